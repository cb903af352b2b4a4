// The token library: its ten entry points and the process's binding to them.
#ifndef ZERB_TOKEN_TOKEN_LIBRARY_H
#define ZERB_TOKEN_TOKEN_LIBRARY_H

#include <cstddef>
#include <cstdint>

// The opaque value that ZQ_OpenPath sets for a reader; every card command takes it first.
typedef void *DEVHANDLE;

// The token library's status for success.
constexpr uint16_t kTokenLibraryOk = 0x9000;
// The reader list: entry i points to entry 0 plus kReaderNameSlot x i.
constexpr size_t kReaderNameSlot = 260;
// Text buffer of ZQ_GetDescriptor (64 hexadecimal digits and a NUL) and the ATR buffer.
constexpr size_t kDescriptorTextSize = 65;
constexpr size_t kAtrSize = 32;

extern "C" {
typedef char **(*ZQ_GetReaderList_t)(uint32_t *count, uint32_t reserved);
typedef uint16_t (*ZQ_DestroyReaderList_t)(char **list);
typedef uint16_t (*ZQ_OpenPath_t)(const char *reader_name, void **handle);
typedef uint16_t (*ZQ_ClosePort_t)(void *handle);
typedef uint16_t (*ZQ_ApduT0_t)(void *handle, const uint8_t *command, uint16_t command_len,
                                uint8_t *response, uint16_t *response_len, uint16_t mode);
typedef uint16_t (*ZQ_GetDescriptor_t)(void *handle, char *text);
typedef uint16_t (*ZQ_ResetCard_t)(void *handle, uint8_t *atr, int16_t *atr_len, uint32_t reserved);
typedef uint16_t (*ZQ_GetReaderInfo_t)(void *handle, uint8_t *reader_info);
typedef uint16_t (*ZQ_OpenPort_t)(uint32_t port, void **handle);
typedef uint16_t (*ZQ_GetDeviceName_t)(void *handle, char *name, uint32_t *name_len);
}

// The binding: the loaded module (null for a table installed in-process) and the entry points.
struct TokenLibrary {
  void *module;
  ZQ_GetReaderList_t ZQ_GetReaderList;
  ZQ_DestroyReaderList_t ZQ_DestroyReaderList;
  ZQ_ResetCard_t ZQ_ResetCard;
  ZQ_GetDescriptor_t ZQ_GetDescriptor;
  ZQ_OpenPort_t ZQ_OpenPort;
  ZQ_ClosePort_t ZQ_ClosePort;
  ZQ_ApduT0_t ZQ_ApduT0;
  ZQ_GetDeviceName_t ZQ_GetDeviceName;
  ZQ_OpenPath_t ZQ_OpenPath;
  ZQ_GetReaderInfo_t ZQ_GetReaderInfo;
};

// The binding, made on first use from TokenLibraryPath: null when the file does not load or lacks
// an entry point (the module is then released and the next call starts over). Threads that call
// at once bind once; a binding is published only whole and stays for the life of the process.
const TokenLibrary *BindTokenLibrary();
// The binding when it is made, else null; never binds.
const TokenLibrary *BoundTokenLibrary();
// Publishes a table of entry points in place of a loaded token library (an in-process token for
// tests). The table must stay alive and must not be changed afterwards.
void InstallTokenLibrary(const TokenLibrary *table);

// ReaderInfo, the record that ZQ_GetReaderInfo fills: 384 bytes preset before each call; only
// MaxApduLen, the longest command APDU that the token takes, is read back.
constexpr size_t kReaderInfoSize = 384;
void ReaderInfo_Preset(uint8_t info[kReaderInfoSize]);
uint32_t ReaderInfo_MaxApduLen(const uint8_t info[kReaderInfoSize]);

#endif
