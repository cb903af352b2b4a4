// SHA-1 in parts uses OpenSSL's SHA1_* routines, the one form whose state is plain data; OpenSSL 3
// marks them deprecated but keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "algorithms/sha1.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

static_assert(sizeof(SHA_CTX) == sizeof(Sha1Context), "Sha1Context holds OpenSSL's SHA-1 state");

int32_t Sha1Digest(const uint8_t *data, uint32_t len, uint8_t *output, uint32_t *output_len) {
  uint8_t value[EVP_MAX_MD_SIZE] = {0};
  unsigned int value_len = 0;
  if (EVP_Digest(data, len, value, &value_len, EVP_sha1(), nullptr) != 1 || value_len != 20) {
    return -1;
  }
  memcpy(output, value, value_len);
  *output_len = value_len;
  return 0;
}

// The state moves through a SHA_CTX of the call, so that the words are never read through a
// pointer of another type.
int32_t Sha1Init(Sha1Context *ctx) {
  SHA_CTX state;
  const int ok = SHA1_Init(&state);
  memcpy(ctx->words, &state, sizeof state);
  explicit_bzero(&state, sizeof state);
  return ok == 1 ? 0 : -1;
}

int32_t Sha1Update(Sha1Context *ctx, const uint8_t *data, uint32_t len) {
  SHA_CTX state;
  memcpy(&state, ctx->words, sizeof state);
  const int ok = SHA1_Update(&state, data, len);
  memcpy(ctx->words, &state, sizeof state);
  explicit_bzero(&state, sizeof state);
  return ok == 1 ? 0 : -1;
}

int32_t Sha1Final(Sha1Context *ctx, uint8_t output[20]) {
  SHA_CTX state;
  memcpy(&state, ctx->words, sizeof state);
  uint8_t value[SHA_DIGEST_LENGTH];
  const int ok = SHA1_Final(value, &state);
  if (ok == 1) memcpy(output, value, sizeof value);
  explicit_bzero(value, sizeof value);
  explicit_bzero(&state, sizeof state);
  explicit_bzero(ctx, sizeof *ctx);
  return ok == 1 ? 0 : -1;
}
