// The rule of the caller's output buffers, for every export that hands a result of known length
// to a buffer with its length pointer: a null buffer asks for the length, a buffer too small gets
// nothing, and a result that fits is copied with its length. The exports differ only in what a
// size query answers and in what a buffer too small is told; each names its form.
#ifndef ZERB_SERVICES_OUTPUT_BUFFER_H
#define ZERB_SERVICES_OUTPUT_BUFFER_H

#include <cstdint>

#include "skf.h"

// What a null buffer is answered: the result's length, or the length plus one.
enum class OutputQuery : uint8_t { kLength, kLengthPlusOne };
// What a buffer too small is told: the length needed, or nothing (its size stays); or the size is
// not read at all, the export's callers giving a buffer with room for every result it has.
enum class OutputShort : uint8_t { kLengthNeeded, kSizeKept, kSizeUnread };

struct OutputForm {
  OutputQuery query;
  OutputShort too_small;
};

// The cipher exports, the digest's final call and the file read.
constexpr OutputForm kOutputExact = {OutputQuery::kLength, OutputShort::kLengthNeeded};
// The key exports and the one-call digest.
constexpr OutputForm kOutputPlusOne = {OutputQuery::kLengthPlusOne, OutputShort::kLengthNeeded};
// The name lists and the certificate export.
constexpr OutputForm kOutputPlusOneSizeKept = {OutputQuery::kLengthPlusOne, OutputShort::kSizeKept};
// The library's own key exports, whose length arguments are only written: 64 and 32 bytes hold the
// temporary pair, 256 every decryption.
constexpr OutputForm kOutputPlusOneSizeUnread = {OutputQuery::kLengthPlusOne,
                                                 OutputShort::kSizeUnread};

// Whether a result of len bytes goes to out, whose size is *size (size is never null). true: it
// fits, nothing is changed. false with *code the answer and nothing written to out: a null out
// gets *size := the form's answer and SAR_OK; a buffer too small gets SAR_BUFFER_TOO_SMALL and
// *size := len when the form tells the length needed. A form whose size is unread takes every
// buffer.
bool OutputBuffer_Fits(const OutputForm &form, uint32_t len, const BYTE *out, ULONG *size,
                       ULONG *code);

// Hands the len bytes at result to out under that form: the answer of OutputBuffer_Fits when they
// do not go, else the bytes copied, *size := len and SAR_OK.
ULONG OutputBuffer_Deliver(const OutputForm &form, const uint8_t *result, uint32_t len, BYTE *out,
                           ULONG *size);

#endif
