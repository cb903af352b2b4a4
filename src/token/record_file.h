// Record files: a transparent EF holding one record as a 2-byte big-endian length followed by
// the record, read and written whole in 128-byte pieces. Both work on the EF that the caller
// selected just before, under the machine-wide mutex. The piece walks beneath them serve every
// READ BINARY and UPDATE BINARY of more than one piece.
#ifndef ZERB_TOKEN_RECORD_FILE_H
#define ZERB_TOKEN_RECORD_FILE_H

#include <cstdint>

#include "token/token_library.h"

// The piece of one READ BINARY or UPDATE BINARY.
constexpr uint32_t kRecordPiece = 128;
// The stored length of a file that holds no record.
constexpr uint32_t kRecordNeverWritten = 0xFFFF;
constexpr int32_t kMaxRecordLen = 0xFFFE;
// What ZQ_WriteRecordFile answers when its first command, the length, failed: no byte of the
// file was overwritten.
constexpr int32_t kRecordKept = -2;

// READ BINARY (CLA 00) of length bytes from offset of the EF selected now, in pieces of 128
// bytes, each answered whole. 0 with *count = length; -1 with *count the bytes read before the
// failing piece. A length of 0 sends nothing; a range that ends past the 16-bit offsets of the
// commands, or a missing buffer, is refused unsent.
int32_t ZQ_ReadBinaryPieces(DEVHANDLE handle, uint32_t offset, uint8_t *out, uint32_t length,
                            uint32_t *count);
// The same with UPDATE BINARY, counting bytes written.
int32_t ZQ_UpdateBinaryPieces(DEVHANDLE handle, uint32_t offset, const uint8_t *data,
                              uint32_t length, uint32_t *count);

// Writes the length and then the record: 0; kRecordKept when the length was not written; -1 for
// a length outside 0 to 0xFFFE or missing data (unsent), or a later command that fails (pieces
// already written stay).
int32_t ZQ_WriteRecordFile(DEVHANDLE handle, const uint8_t *data, int32_t length);
// Reads the stored length into length and, when buffer is given, the record into it: 0, or -1
// for a file never written, a record longer than capacity (its length is stored), an answer
// shorter than asked or a command that fails. A null buffer asks for the length only.
int32_t ZQ_ReadRecordFile(DEVHANDLE handle, uint8_t *buffer, uint32_t capacity, uint32_t *length);

// ZQ_ReadRecordPart answers this when the part asked for does not lie whole within the stored
// record: only the length was read.
constexpr int32_t kRecordPartOutside = 1;

// Reads the stored length into length and the len bytes (1 to kRecordPiece) at offset within the
// record into out, without the rest of the record: one READ BINARY from the file's start when the
// length and the part fit one piece, else the length and then, when the part lies within the
// record, the part. 0; kRecordPartOutside (out untouched); or -1 (out untouched) for a file never
// written, a record longer than capacity (its length is stored), an answer shorter than asked, a
// command that fails or a part that no record can hold.
int32_t ZQ_ReadRecordPart(DEVHANDLE handle, uint32_t capacity, uint32_t offset, uint8_t *out,
                          uint32_t len, uint32_t *length);

#endif
