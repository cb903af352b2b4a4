// The data EFs of the file services: entry i of the file index owns the transparent EF
// 0x0021 + i of the file area, made with 64 bytes more than the size asked for. All routines work
// in the DF selected now, under the caller's hold of the machine-wide mutex.
#ifndef ZERB_SERVICES_DATA_FILES_H
#define ZERB_SERVICES_DATA_FILES_H

#include <cstdint>

#include "token/token_library.h"

// What ZQ_DeleteDataFile answers when the token keeps the EF (DELETE FILE answered 6D00).
constexpr int32_t kDataFileKept = 1;

// With qirm 1: SELECT DF 0xDFEA under the current application DF, whatever the token answers (a
// token without it stays in the application DF). Any other value: nothing. Returns 0.
int32_t ZQ_SelectFileDir(DEVHANDLE dev, uint8_t qirm);

// External authentication, then CREATE FILE of the data EF of entry index with size + 64 bytes.
// 0 on 9000; -1 for a refused authentication, any other answer, or a size whose EF would not fit
// 16 bits (unsent).
int32_t ZQ_CreateDataFile(DEVHANDLE dev, uint32_t index, uint32_t size);

// External authentication, then DELETE FILE of the data EF of entry index: 0 when it is gone
// (9000, or 6A82: it was gone already), kDataFileKept for 6D00, -1 for anything else.
int32_t ZQ_DeleteDataFile(DEVHANDLE dev, uint32_t index);

// SELECT of the data EF of entry index, then READ BINARY or UPDATE BINARY from offset in pieces
// of 128 bytes. 0 with *count = length; -1 with *count the bytes moved before the failing step.
// A read of 0 bytes sends nothing and succeeds; a write of 0 bytes needs the SELECT. A range that
// ends past the 16-bit offsets of the commands moves no data.
int32_t ZQ_ReadDataFile(DEVHANDLE dev, uint32_t index, uint32_t offset, uint32_t length,
                        uint8_t *buffer, uint32_t *count);
int32_t ZQ_WriteDataFile(DEVHANDLE dev, uint32_t index, uint32_t offset, const uint8_t *data,
                         uint32_t length, uint32_t *count);

// Overwrites the first length bytes of the data EF of entry index with zeros: 0 or -1.
int32_t ZQ_ZeroDataFile(DEVHANDLE dev, uint32_t index, uint32_t length);

#endif
