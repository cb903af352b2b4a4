/*
 * Wraps the calls of the token library that list readers, open and close a token, and fetch its
 * descriptor and answer-to-reset. Listing and opening bind the library on demand, while the calls
 * that take a handle use only a library already bound. What the library returns lands in local
 * buffers first and reaches the caller's memory after the checks have passed.
 */
#include "token/device_channel.h"

#include <time.h>

#include <cstring>

#include "token/zq_result.h"

bool ReaderName_Fits(const char *name) {
  return strnlen(name, kMaxReaderNameLen + 1) <= kMaxReaderNameLen;
}

// Appends each name that fits whole, with its NUL, to the area; returns the text's length. An
// empty name is left out: its NUL would end the text.
static uint32_t GatherReaderNames(char **list, uint32_t count, char area[kReaderTextArea]) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char *name = list[i];
    if (name == nullptr || !ReaderName_Fits(name)) continue;
    const size_t len = strlen(name);
    // A name too long for the room left is skipped, not cut, and the loop goes on, so a shorter
    // one after it can still be added. The 1 counts the NUL.
    if (len == 0 || used + len + 1 > kReaderTextArea) continue;
    memcpy(area + used, name, len + 1);
    used += static_cast<uint32_t>(len) + 1;
  }
  return used;
}

// A token library that has not yet counted its readers gets one short pause.
static void PauseForReaders() {
  struct timespec pause = {0, 80 * 1000000L};
  nanosleep(&pause, nullptr);
}

int32_t ZQ_ListReaders(char *buffer, uint32_t capacity, uint32_t *length) {
  if (length == nullptr) return kZqFail;
  const TokenLibrary *lib = BindTokenLibrary();
  if (lib == nullptr) return kZqFail;
  uint32_t count = 0;
  char **list = lib->ZQ_GetReaderList(&count, 0);
  *length = 0;
  if (list == nullptr) return kZqOk;
  // The count is read again after the pause: the token library may fill it in late.
  if (count == 0) PauseForReaders();
  char area[kReaderTextArea] = {};
  uint32_t used = count == 0 ? 0 : GatherReaderNames(list, count, area);
  // The names were copied into area above, so the list can go back to the library before the
  // capacity check below can return.
  lib->ZQ_DestroyReaderList(list);
  *length = used;
  if (buffer == nullptr) return kZqOk;
  // The length is already stored here, so a caller whose buffer is too small learns the size to
  // provide.
  if (used > capacity) return kZqFail;
  memcpy(buffer, area, used);
  return kZqOk;
}

DEVHANDLE ZQ_OpenByPath(const char *reader_name) {
  if (reader_name == nullptr || !ReaderName_Fits(reader_name)) return nullptr;
  const TokenLibrary *lib = BindTokenLibrary();
  if (lib == nullptr) return nullptr;
  void *handle = nullptr;
  if (lib->ZQ_OpenPath(reader_name, &handle) != kTokenLibraryOk) return nullptr;
  return handle;
}

int32_t ZQ_Close(DEVHANDLE handle) {
  const TokenLibrary *lib = BoundTokenLibrary();
  if (lib != nullptr && handle != nullptr) lib->ZQ_ClosePort(handle);
  return kZqOk;
}

int32_t CloseDevice(DEVHANDLE handle) {
  ZQ_Close(handle);
  return kZqOk;
}

// '0' to '9' and 'A' to 'Z' (10 to 35) are digits of the descriptor text; -1 for anything else.
static int DescriptorDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

int32_t ZQ_ReadDescriptor(DEVHANDLE handle, uint8_t out[kDeviceDescriptorSize], uint32_t *length) {
  const TokenLibrary *lib = BoundTokenLibrary();
  if (out == nullptr || length == nullptr || lib == nullptr) return kZqTokenFail;
  char text[kDescriptorTextSize] = {};
  if (lib->ZQ_GetDescriptor(handle, text) != kTokenLibraryOk) return kZqTokenFail;
  // Two characters make one byte; the division drops an odd last character.
  uint32_t n = static_cast<uint32_t>(strnlen(text, kDescriptorTextSize - 1)) / 2;
  uint8_t bytes[kDeviceDescriptorSize];
  for (uint32_t i = 0; i < n; ++i) {
    int high = DescriptorDigit(text[2 * i]);
    int low = DescriptorDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return kZqTokenFail;
    // Digits above F carry into the upper half: "1F" gives 16 + 15 = 0x1F, and "1G" gives 16 + 16
    // = 0x20.
    bytes[i] = static_cast<uint8_t>(16 * high + low);
  }
  if (n > 12 && bytes[12] == 0xDF) bytes[12] = 0xE0;
  memcpy(out, bytes, n);
  *length = n;
  return kZqOk;
}

int32_t DeviceDescriptor_FindTail(const uint8_t *descriptor, uint32_t length, uint32_t count) {
  if (descriptor == nullptr) return -1;
  const void *zero = memchr(descriptor, 0, length);
  if (zero == nullptr) return -1;
  uint32_t offset = static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - descriptor) + 1;
  // The zero byte lies within length, so offset is at most length and the subtraction cannot wrap.
  // With length 20 and the zero at index 7, offset is 8 and count may be up to 12.
  if (count > length - offset) return -1;
  return static_cast<int32_t>(offset);
}

int32_t ZQ_ReadAtr(DEVHANDLE handle, uint8_t out[kAtrSize]) {
  const TokenLibrary *lib = BoundTokenLibrary();
  if (out == nullptr || lib == nullptr) return kZqTokenFail;
  uint8_t atr[kAtrSize] = {};
  int16_t atr_len = 0;
  if (lib->ZQ_ResetCard(handle, atr, &atr_len, 0) != kTokenLibraryOk) return kZqTokenFail;
  // A negative length counts as 0. Bytes of out beyond the reported length keep what the caller
  // had there.
  size_t n = atr_len < 0 ? 0 : static_cast<size_t>(atr_len);
  memcpy(out, atr, n < kAtrSize ? n : kAtrSize);
  return kZqOk;
}
