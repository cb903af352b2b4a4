// The session-key cipher lines of zerb-bench.
#ifndef ZERB_BENCH_BENCH_CIPHER_EXPORT_H
#define ZERB_BENCH_BENCH_CIPHER_EXPORT_H

#include <cstdint>

// SKF_Encrypt with SM4-ECB over len bytes on the token path, on simulated tokens whose readers
// report MaxApduLen 134, 261 and 2048: the commands it sends and its time. Then SKF_Encrypt with
// SM4-ECB and SM4-CBC on the software path (a token that sets bQIRM) against the SM4 routines
// alone. out takes len + 16 bytes. Run before anything else sets bQIRM.
void BenchCipherExport(uint8_t *data, uint32_t len, uint8_t *out);

#endif
