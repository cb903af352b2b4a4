/*
 * Stores and fetches a length-prefixed record in the currently selected file through READ BINARY
 * and UPDATE BINARY. Whole-record calls handle the 2-byte length themselves and pass the rest to
 * the piece walks, which split a range and stop at the first command that fails. Reading a part
 * bypasses the walks, as it needs two commands at most. No file is selected here, so the caller's
 * selection must hold until a call returns.
 */
#include "token/record_file.h"

#include <cstring>

#include "token/card_commands.h"
#include "token/zq_result.h"

namespace {

// READ BINARY and UPDATE BINARY carry the offset in P1 and P2.
constexpr uint64_t kBinaryOffsetEnd = 0x10000;
constexpr uint32_t kLengthPrefix = 2;

// The sum is taken in 64 bits, so a large offset cannot wrap past the check. An end of exactly
// 0x10000 is allowed, as the last byte is then at 0xFFFF, the highest offset that P1 and P2 can
// carry.
bool RangeFits(uint32_t offset, uint32_t length) {
  return static_cast<uint64_t>(offset) + length <= kBinaryOffsetEnd;
}

// P1 and P2 of READ BINARY and UPDATE BINARY.
uint8_t OffsetHigh(uint32_t offset) {
  return static_cast<uint8_t>(offset >> 8);
}
uint8_t OffsetLow(uint32_t offset) {
  return static_cast<uint8_t>(offset);
}

// The next piece is a full one or what remains: a total of 300 is moved as 128, 128 and 44. done
// must not exceed total, or the subtraction wraps.
uint32_t PieceAt(uint32_t done, uint32_t total) {
  return total - done > kRecordPiece ? kRecordPiece : total - done;
}

// One piece at offset; a read must be answered with exactly the bytes asked for.
bool ReadPiece(DEVHANDLE handle, uint32_t offset, uint8_t *out, uint32_t len) {
  return ZQ_ReadBinary(handle, 0x00, OffsetHigh(offset), OffsetLow(offset), nullptr,
                       static_cast<uint8_t>(len), Answer::Exactly(out, len))
      .ok();
}

bool UpdatePiece(DEVHANDLE handle, uint32_t offset, const uint8_t *data, uint32_t len) {
  return ZQ_UpdateBinary(handle, 0x00, OffsetHigh(offset), OffsetLow(offset), len, data).ok();
}

// Walks length bytes from offset in pieces, each moved by step(offset, done, piece).
template <typename Step>
int32_t WalkPieces(uint32_t offset, uint32_t length, uint32_t *count, Step step) {
  *count = 0;
  while (*count < length) {
    const uint32_t piece = PieceAt(*count, length);
    if (!step(offset + *count, *count, piece)) return kZqFail;
    *count += piece;
  }
  return kZqOk;
}

}  // namespace

int32_t ZQ_ReadBinaryPieces(DEVHANDLE handle, uint32_t offset, uint8_t *out, uint32_t length,
                            uint32_t *count) {
  *count = 0;
  if (length == 0) return kZqOk;
  if (out == nullptr || !RangeFits(offset, length)) return kZqFail;
  return WalkPieces(offset, length, count, [&](uint32_t at, uint32_t done, uint32_t piece) {
    return ReadPiece(handle, at, out + done, piece);
  });
}

int32_t ZQ_UpdateBinaryPieces(DEVHANDLE handle, uint32_t offset, const uint8_t *data,
                              uint32_t length, uint32_t *count) {
  *count = 0;
  if (length == 0) return kZqOk;
  if (data == nullptr || !RangeFits(offset, length)) return kZqFail;
  return WalkPieces(offset, length, count, [&](uint32_t at, uint32_t done, uint32_t piece) {
    return UpdatePiece(handle, at, data + done, piece);
  });
}

int32_t ZQ_WriteRecordFile(DEVHANDLE handle, const uint8_t *data, int32_t length) {
  if (length < 0 || length > kMaxRecordLen || (length > 0 && data == nullptr)) return kZqFail;
  const uint32_t total = static_cast<uint32_t>(length);
  const uint8_t prefix[kLengthPrefix] = {static_cast<uint8_t>(total >> 8),
                                         static_cast<uint8_t>(total)};
  // Once this command succeeds the new length is in the file, so a later failure is reported as
  // kZqFail and no longer as kRecordKept.
  if (!UpdatePiece(handle, 0, prefix, sizeof prefix)) return kRecordKept;
  uint32_t written = 0;
  // The longest record, 0xFFFE bytes behind the 2-byte prefix, ends at exactly 0x10000 and so just
  // passes the range check.
  return ZQ_UpdateBinaryPieces(handle, kLengthPrefix, data, total, &written);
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
  uint8_t prefix[kLengthPrefix];
  if (!ReadPiece(handle, 0, prefix, sizeof prefix)) return kZqFail;
  uint32_t total = 0;
  if (!StoredLength(prefix, &total)) return kZqFail;
  *length = total;
  if (buffer == nullptr) return kZqOk;
  if (total > capacity) return kZqFail;
  uint32_t read = 0;
  return ZQ_ReadBinaryPieces(handle, kLengthPrefix, buffer, total, &read);
}

int32_t ZQ_ReadRecordPart(DEVHANDLE handle, uint32_t capacity, uint32_t offset, uint8_t *out,
                          uint32_t len, uint32_t *length) {
  if (out == nullptr || length == nullptr || len == 0 || len > kRecordPiece) return kZqFail;
  // len is at most kRecordPiece here, so the subtraction cannot go below zero, and offset + len
  // below cannot overflow.
  if (offset > static_cast<uint32_t>(kMaxRecordLen) - len) return kZqFail;
  const uint32_t end = offset + len;
  uint8_t head[kRecordPiece];
  // With offset 100 and len 26 the prefix and part end at byte 128 and one read brings both; with
  // len 27 they end at 129 and the part is read separately.
  const bool one_read = 2 + end <= sizeof head;
  if (!ReadPiece(handle, 0, head, one_read ? 2 + end : 2)) return kZqFail;
  uint32_t total = 0;
  if (!StoredLength(head, &total)) return kZqFail;
  *length = total;
  if (total > capacity) return kZqFail;
  if (end > total) return kRecordPartOutside;
  const uint8_t *part = head + 2 + offset;
  if (!one_read) {
    // head can be overwritten because the stored length is already in total. The part then starts
    // at head itself, not behind a prefix.
    if (!ReadPiece(handle, 2 + offset, head, len)) return kZqFail;
    part = head;
  }
  memcpy(out, part, len);
  return kZqOk;
}
