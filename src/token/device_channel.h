// The entry points of the token library that carry no command: readers, opening and closing a
// token, its descriptor and its answer-to-reset. Results are those of the card layer (zq_result.h).
#ifndef ZERB_TOKEN_DEVICE_CHANNEL_H
#define ZERB_TOKEN_DEVICE_CHANNEL_H

#include <cstdint>

#include "token/token_library.h"

// Reader-name text: the names in the token library's order, each followed by one NUL, gathered
// in an area of this size; a name that does not fit whole is left out.
constexpr uint32_t kReaderTextArea = 256;
constexpr uint32_t kDeviceDescriptorSize = 32;

// Reader names are at most 255 characters: with its NUL the longest fills the reader text. Longer
// names, and empty ones, are left out of it.
constexpr size_t kMaxReaderNameLen = 255;
static_assert(kMaxReaderNameLen < kReaderTextArea && kMaxReaderNameLen < kReaderNameSlot, "names");
// A caller's device name, measured no further than kMaxReaderNameLen + 1 bytes: true when it ends
// within kMaxReaderNameLen characters (the empty name included). name must not be null.
bool ReaderName_Fits(const char *name);

// Binds the token library when unbound and lists the readers: 0 with the text's length stored
// and, when buffer is given, the text copied to it; -1 when the library cannot be bound or the
// text does not fit capacity. No reader is success with length 0.
int32_t ZQ_ListReaders(char *buffer, uint32_t capacity, uint32_t *length);
// Binds when unbound and opens the token of that reader: its handle, or null (also for a null
// name or one that does not fit).
DEVHANDLE ZQ_OpenByPath(const char *reader_name);
// Closes the handle in the token library (when bound and the handle is not null); always 0.
int32_t ZQ_Close(DEVHANDLE handle);
// ZQ_Close; always 0.
int32_t CloseDevice(DEVHANDLE handle);
// Reads the DeviceDescriptor: 0 with the decoded bytes (at most 32) written to out and their count
// stored, or -300 with nothing written. Byte 12, when present, is corrected from DF to E0.
int32_t ZQ_ReadDescriptor(DEVHANDLE handle, uint8_t out[kDeviceDescriptorSize], uint32_t *length);
// The offset of the count bytes that follow the first zero byte of a descriptor of length bytes,
// or -1 when there is no zero byte with count more bytes behind it.
int32_t DeviceDescriptor_FindTail(const uint8_t *descriptor, uint32_t length, uint32_t count);
// Resets the token: 0 with the answer-to-reset (at most 32 bytes) copied to out, or -300.
int32_t ZQ_ReadAtr(DEVHANDLE handle, uint8_t out[kAtrSize]);

#endif
