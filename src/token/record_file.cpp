#include "token/record_file.h"

#include <cstring>

#include "token/apdu_exchange.h"
#include "token/card_commands.h"
#include "token/zq_result.h"

static bool Succeeded(int32_t result, uint16_t status) {
  return result >= 0 && status == kSwSuccess;
}

static int32_t UpdateAt(DEVHANDLE handle, uint32_t offset, const uint8_t *data, uint32_t len) {
  uint16_t status = 0;
  int32_t result = ZQ_UpdateBinary(handle, 0x00, static_cast<uint8_t>(offset >> 8),
                                   static_cast<uint8_t>(offset), len, data, &status);
  return Succeeded(result, status) ? kZqOk : kZqFail;
}

// Reads exactly len bytes at offset; a shorter answer fails.
static int32_t ReadAt(DEVHANDLE handle, uint32_t offset, uint8_t *out, uint32_t len) {
  uint16_t status = 0;
  int32_t result =
      ZQ_ReadBinary(handle, 0x00, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                    nullptr, static_cast<uint8_t>(len), out, len, &status);
  return Succeeded(result, status) && static_cast<uint32_t>(result) == len ? kZqOk : kZqFail;
}

static uint32_t PieceAt(uint32_t done, uint32_t total) {
  return total - done > kRecordPiece ? kRecordPiece : total - done;
}

int32_t ZQ_WriteRecordFile(DEVHANDLE handle, const uint8_t *data, int32_t length) {
  if (length < 0 || length > kMaxRecordLen || (length > 0 && data == nullptr)) return kZqFail;
  const uint32_t total = static_cast<uint32_t>(length);
  const uint8_t prefix[2] = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  if (UpdateAt(handle, 0, prefix, sizeof prefix) != kZqOk) return kZqFail;
  for (uint32_t done = 0; done < total;) {
    uint32_t piece = PieceAt(done, total);
    if (UpdateAt(handle, 2 + done, data + done, piece) != kZqOk) return kZqFail;
    done += piece;
  }
  return kZqOk;
}

// The stored length in the first two bytes of the file: false for a file never written.
static bool StoredLength(const uint8_t prefix[2], uint32_t *length) {
  const uint32_t total = 256u * prefix[0] + prefix[1];
  if (total == kRecordNeverWritten) return false;
  *length = total;
  return true;
}

int32_t ZQ_ReadRecordFile(DEVHANDLE handle, uint8_t *buffer, uint32_t capacity, uint32_t *length) {
  if (length == nullptr) return kZqFail;
  uint8_t prefix[2];
  if (ReadAt(handle, 0, prefix, sizeof prefix) != kZqOk) return kZqFail;
  uint32_t total = 0;
  if (!StoredLength(prefix, &total)) return kZqFail;
  *length = total;
  if (buffer == nullptr) return kZqOk;
  if (total > capacity) return kZqFail;
  for (uint32_t done = 0; done < total;) {
    uint32_t piece = PieceAt(done, total);
    if (ReadAt(handle, 2 + done, buffer + done, piece) != kZqOk) return kZqFail;
    done += piece;
  }
  return kZqOk;
}

int32_t ZQ_ReadRecordPart(DEVHANDLE handle, uint32_t capacity, uint32_t offset, uint8_t *out,
                          uint32_t len, uint32_t *length) {
  if (out == nullptr || length == nullptr || len == 0 || len > kRecordPiece) return kZqFail;
  if (offset > static_cast<uint32_t>(kMaxRecordLen) - len) return kZqFail;
  const uint32_t end = offset + len;
  uint8_t head[kRecordPiece];
  const bool one_read = 2 + end <= sizeof head;
  if (ReadAt(handle, 0, head, one_read ? 2 + end : 2) != kZqOk) return kZqFail;
  uint32_t total = 0;
  if (!StoredLength(head, &total)) return kZqFail;
  *length = total;
  if (total > capacity) return kZqFail;
  if (end > total) return kRecordPartOutside;
  const uint8_t *part = head + 2 + offset;
  if (!one_read) {
    if (ReadAt(handle, 2 + offset, head, len) != kZqOk) return kZqFail;
    part = head;
  }
  memcpy(out, part, len);
  return kZqOk;
}
