// The digest export's line of zerb-bench.
#ifndef ZERB_BENCH_BENCH_DIGEST_EXPORT_H
#define ZERB_BENCH_BENCH_DIGEST_EXPORT_H

#include <cstdint>

// Measures SKF_Digest (SM3, len bytes of data) through the export on a fresh simulated token
// against the SM3 routine alone and prints one line; out takes the 32-byte digests.
void BenchDigestExport(uint8_t *data, uint32_t len, uint8_t *out);

#endif
