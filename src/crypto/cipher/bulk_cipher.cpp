#include "crypto/cipher/bulk_cipher.h"

#include <cstring>

#include "platform/app_mutex.h"
#include "platform/secret.h"
#include "token/apdu_exchange.h"
#include "token/apdu_writer.h"
#include "token/zq_result.h"

namespace {

constexpr uint8_t kClaProprietary = 0x80;
constexpr uint8_t kInsEcb = 0xF3;
constexpr uint8_t kInsCbc = 0xF1;
// An answer of one chunk stays below 32 KiB, and the longest command (CBC: header, Lc, key, IV,
// the chunk and Le) within what one command may be.
static_assert(kMaxChunk % kCipherBlock == 0 && kMaxChunk < 0x8000, "answer bound");
static_assert(kMaxChunk + 41 <= kMaxCommandLen, "command bound");

// Where CBC chains: nowhere (ECB), on the token (80 F1 with the IV), or on the host (80 F3 with
// the mode byte, one block per command).
enum class Chaining : uint8_t { kNone, kOnToken, kOnHost };

struct BulkJob {
  DEVHANDLE dev;
  CipherDirection direction;
  Chaining chaining;
  uint8_t p2;
  BulkLink link;
  const uint8_t *key;
  SecretBytes<kCipherIvSize> iv;  // the IV of the next piece
};

// The one check of a caller's arguments, before anything is sent.
bool ArgumentsTaken(const uint8_t *key, const uint8_t *in, int32_t len, const uint8_t *out,
                    const uint32_t *out_len) {
  if (key == nullptr || out_len == nullptr || len < 0) return false;
  if (len % static_cast<int32_t>(kCipherBlock) != 0) return false;
  return len == 0 || (in != nullptr && out != nullptr);
}

// One cipher command over n bytes: the key, the IV when given, the data; its answer must be
// exactly n bytes, which go to out.
bool Exchange(const BulkJob &job, uint8_t ins, const uint8_t *iv, const uint8_t *data, uint32_t n,
              uint8_t *out) {
  const uint32_t head = kCipherKeySize + (iv != nullptr ? kCipherIvSize : 0);
  ApduWriter command({kClaProprietary, ins, static_cast<uint8_t>(job.direction), job.p2},
                     job.link.extended ? ApduForm::kExtended : ApduForm::kShort, head + n);
  command.Data(job.key, kCipherKeySize);
  if (iv != nullptr) command.Data(iv, kCipherIvSize);
  command.Data(data, n);
  command.Le(n);
  return Card_Send(job.dev, command, Answer::Exactly(out, n)).ok();
}

// A piece chained on the token; the next IV is its last cipher block, taken from the input
// before the answer may overwrite it.
bool OnTokenPiece(BulkJob *job, const uint8_t *piece, uint32_t n, uint8_t *out) {
  SecretBytes<kCipherIvSize> next;
  const bool decrypt = job->direction == CipherDirection::kDecrypt;
  if (decrypt) memcpy(next.data(), piece + n - kCipherBlock, kCipherBlock);
  if (!Exchange(*job, kInsCbc, job->iv.data(), piece, n, out)) return false;
  if (!decrypt) memcpy(next.data(), out + n - kCipherBlock, kCipherBlock);
  memcpy(job->iv.data(), next.data(), kCipherIvSize);
  return true;
}

void Xor(uint8_t *to, const uint8_t *with) {
  for (uint32_t i = 0; i < kCipherBlock; ++i) to[i] ^= with[i];
}

// One block chained on the host.
bool OnHostBlock(BulkJob *job, const uint8_t *block, uint8_t *out) {
  SecretBytes<kCipherBlock> sent;
  SecretBytes<kCipherBlock> answer;
  memcpy(sent.data(), block, kCipherBlock);
  const bool decrypt = job->direction == CipherDirection::kDecrypt;
  if (!decrypt) Xor(sent.data(), job->iv.data());
  if (!Exchange(*job, kInsEcb, nullptr, sent.data(), kCipherBlock, answer.data())) return false;
  if (decrypt) Xor(answer.data(), job->iv.data());
  memcpy(out, answer.data(), kCipherBlock);
  memcpy(job->iv.data(), decrypt ? sent.data() : answer.data(), kCipherIvSize);
  return true;
}

bool Piece(BulkJob *job, const uint8_t *piece, uint32_t n, uint8_t *out) {
  switch (job->chaining) {
    case Chaining::kNone:
      return Exchange(*job, kInsEcb, nullptr, piece, n, out);
    case Chaining::kOnToken:
      return OnTokenPiece(job, piece, n, out);
    case Chaining::kOnHost:
      return OnHostBlock(job, piece, out);
  }
  return false;
}

// The core of every routine: the checked data in pieces of one chunk (a block when chained on
// the host); the last piece holds the rest.
int32_t RunPieces(BulkJob *job, const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len) {
  const uint32_t chunk = job->chaining == Chaining::kOnHost ? kCipherBlock : job->link.chunk;
  if (chunk == 0 || chunk % kCipherBlock != 0) return kZqFail;
  const uint32_t total = static_cast<uint32_t>(len);
  for (uint32_t done = 0; done < total;) {
    const uint32_t n = total - done < chunk ? total - done : chunk;
    if (!AppMutex_TakeTurn() || !Piece(job, in + done, n, out + done)) return kZqFail;
    done += n;
  }
  *out_len = total;
  return 0;
}

struct Request {
  DEVHANDLE dev;
  CipherDirection direction;
  uint8_t p2;
  const uint8_t *key;
  const uint8_t *iv;  // null in ECB
};

int32_t MultiPart(const Request &r, const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len,
                  uint8_t *iv_back) {
  if (!ArgumentsTaken(r.key, in, len, out, out_len)) return kZqFail;
  const bool cbc = r.iv != nullptr;
  BulkJob job = {r.dev, r.direction, Chaining::kNone, r.p2, {}, r.key, {}};
  job.link = Bulk_Probe(r.dev, cbc ? kShortBlockChunk : kShortEcbChunk);
  if (cbc) {
    job.chaining = job.link.extended ? Chaining::kOnToken : Chaining::kOnHost;
    memcpy(job.iv.data(), r.iv, kCipherIvSize);
  }
  const int32_t result = RunPieces(&job, in, len, out, out_len);
  if (result == 0 && iv_back != nullptr) memcpy(iv_back, job.iv.data(), kCipherIvSize);
  return result;
}

int32_t OneCall(const Request &r, BulkLink link, const uint8_t *in, int32_t len, uint8_t *out,
                uint32_t *out_len) {
  if (!ArgumentsTaken(r.key, in, len, out, out_len)) return kZqFail;
  BulkJob job = {r.dev, r.direction, Chaining::kNone, r.p2, link, r.key, {}};
  if (r.iv != nullptr) {
    job.chaining = Chaining::kOnToken;
    memcpy(job.iv.data(), r.iv, kCipherIvSize);
  }
  return RunPieces(&job, in, len, out, out_len);
}

// The reader's MaxApduLen, or 0 when the token library does not answer 9000.
uint32_t ReaderMaxApduLen(DEVHANDLE dev) {
  const TokenLibrary *lib = BoundTokenLibrary();
  if (lib == nullptr || lib->ZQ_GetReaderInfo == nullptr) return 0;
  uint8_t info[kReaderInfoSize];
  ReaderInfo_Preset(info);
  if (lib->ZQ_GetReaderInfo(dev, info) != kTokenLibraryOk) return 0;
  return ReaderInfo_MaxApduLen(info);
}

}  // namespace

uint32_t Bulk_ExtendedChunk(uint32_t max_apdu_len) {
  if (max_apdu_len < kMinExtendedApduLen) return 0;
  const uint32_t chunk = (max_apdu_len / kCipherBlock - 3) * kCipherBlock;
  return chunk < kMaxChunk ? chunk : kMaxChunk;
}

BulkLink Bulk_Probe(DEVHANDLE dev, uint32_t short_chunk) {
  static const uint8_t kZeros[2 * kCipherBlock] = {};
  ApduWriter probe({kClaProprietary, kInsEcb, 0x00, 0x00}, ApduForm::kExtended, sizeof kZeros);
  probe.Data(kZeros, sizeof kZeros);
  probe.Le(kCipherBlock);
  const bool probe_ok = Card_Send(dev, probe, Answer::Discard()).ok();
  const uint32_t chunk = Bulk_ExtendedChunk(ReaderMaxApduLen(dev));
  if (probe_ok && chunk > 0) return {true, chunk};
  return {false, short_chunk};
}

int32_t ZQ_EcbEncrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t *in, int32_t len,
                      uint8_t *out, uint32_t *out_len, uint8_t alg) {
  return MultiPart({dev, CipherDirection::kEncrypt, alg, key, nullptr}, in, len, out, out_len,
                   nullptr);
}

int32_t ZQ_EcbDecrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t *in, int32_t len,
                      uint8_t *out, uint32_t *out_len, uint8_t alg) {
  return MultiPart({dev, CipherDirection::kDecrypt, alg, key, nullptr}, in, len, out, out_len,
                   nullptr);
}

int32_t ZQ_CbcEncrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t iv[16], const uint8_t *in,
                      int32_t len, uint8_t *out, uint32_t *out_len, uint8_t mode) {
  if (iv == nullptr) return kZqFail;
  return MultiPart({dev, CipherDirection::kEncrypt, mode, key, iv}, in, len, out, out_len, nullptr);
}

int32_t ZQ_CbcDecrypt(DEVHANDLE dev, const uint8_t key[16], uint8_t iv[16], const uint8_t *in,
                      int32_t len, uint8_t *out, uint32_t *out_len, uint8_t mode) {
  if (iv == nullptr) return kZqFail;
  return MultiPart({dev, CipherDirection::kDecrypt, mode, key, iv}, in, len, out, out_len, iv);
}

int32_t ZQEX_SM1Encrypt(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                        const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len,
                        uint8_t alg) {
  return OneCall({dev, CipherDirection::kEncrypt, alg, key, nullptr}, {sup_long, chunk}, in, len,
                 out, out_len);
}

int32_t ZQEX_SM1Decrypt(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                        const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len,
                        uint8_t alg) {
  return OneCall({dev, CipherDirection::kDecrypt, alg, key, nullptr}, {sup_long, chunk}, in, len,
                 out, out_len);
}

int32_t ZQEX_SM1EncryptCbc(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                           const uint8_t iv[16], const uint8_t *in, int32_t len, uint8_t *out,
                           uint32_t *out_len, uint8_t mode) {
  if (iv == nullptr) return kZqFail;
  return OneCall({dev, CipherDirection::kEncrypt, mode, key, iv}, {sup_long, chunk}, in, len, out,
                 out_len);
}

int32_t ZQEX_SM1DecryptCbc(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                           const uint8_t iv[16], const uint8_t *in, int32_t len, uint8_t *out,
                           uint32_t *out_len, uint8_t mode) {
  if (iv == nullptr) return kZqFail;
  return OneCall({dev, CipherDirection::kDecrypt, mode, key, iv}, {sup_long, chunk}, in, len, out,
                 out_len);
}
