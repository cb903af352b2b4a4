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

// A request on its way through the pieces: where CBC chains, the link, and the IV of the next
// piece.
struct BulkJob {
  const CipherRequest &request;
  Chaining chaining;
  BulkLink link;
  SecretBytes<kCipherIvSize> iv;
};

// The longest input that the routines' signed lengths can name; a negative length comes to the
// core above it.
constexpr uint32_t kMaxBulkLen = 0x7FFFFFFF;

// The one check of a request and its output, before anything is sent.
bool ArgumentsTaken(const CipherRequest &r, const CipherOutput &out) {
  if (r.key.data == nullptr || out.written == nullptr || r.in.len > kMaxBulkLen) return false;
  if (r.in.len % kCipherBlock != 0 || out.size < r.in.len) return false;
  if (r.alg.mode == SymMode::kCbc && (r.iv.data == nullptr || r.iv.len < kCipherIvSize)) {
    return false;
  }
  return r.in.len == 0 || (r.in.data != nullptr && out.data != nullptr);
}

// One cipher command over n bytes: the key, the IV when given, the data; its answer must be
// exactly n bytes, which go to out.
bool Exchange(const BulkJob &job, uint8_t ins, const uint8_t *iv, const uint8_t *data, uint32_t n,
              uint8_t *out) {
  const CipherRequest &r = job.request;
  const uint32_t head = kCipherKeySize + (iv != nullptr ? kCipherIvSize : 0);
  ApduWriter command({kClaProprietary, ins, static_cast<uint8_t>(r.direction), r.p2},
                     job.link.extended ? ApduForm::kExtended : ApduForm::kShort, head + n);
  command.Data(r.key.data, kCipherKeySize);
  if (iv != nullptr) command.Data(iv, kCipherIvSize);
  command.Data(data, n);
  command.Le(n);
  return Card_Send(r.dev, command, Answer::Exactly(out, n)).ok();
}

// A piece chained on the token; the next IV is its last cipher block, taken from the input
// before the answer may overwrite it.
bool OnTokenPiece(BulkJob *job, const uint8_t *piece, uint32_t n, uint8_t *out) {
  SecretBytes<kCipherIvSize> next;
  const bool decrypt = job->request.direction == CipherDirection::kDecrypt;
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
  const bool decrypt = job->request.direction == CipherDirection::kDecrypt;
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
      // n is not passed on, because RunPieces cuts pieces of exactly one block for this chaining.
      return OnHostBlock(job, piece, out);
  }
  return false;
}

// The core of both families: the checked input in pieces of one chunk (a block when chained on
// the host); the last piece holds the rest. In CBC the job starts from the request's IV.
int32_t RunPieces(BulkJob *job, const CipherOutput &out) {
  const CipherRequest &r = job->request;
  const uint32_t chunk = job->chaining == Chaining::kOnHost ? kCipherBlock : job->link.chunk;
  if (chunk == 0 || chunk % kCipherBlock != 0) return kZqFail;
  const bool chained = job->chaining != Chaining::kNone;
  if (chained) memcpy(job->iv.data(), r.iv.data, kCipherIvSize);
  for (uint32_t done = 0; done < r.in.len;) {
    const uint32_t n = r.in.len - done < chunk ? r.in.len - done : chunk;
    if (!AppMutex_TakeTurn() || !Piece(job, r.in.data + done, n, out.data + done)) return kZqFail;
    done += n;
  }
  if (chained && out.next_iv != nullptr) memcpy(out.next_iv, job->iv.data(), kCipherIvSize);
  *out.written = r.in.len;
  return 0;
}

// The request of the token routines' own entries, which name the algorithm by its byte: the core
// reads the mode and the byte, not the family. Their signed length becomes the core's; a negative
// one comes above what the core takes.
CipherRequest EntryRequest(DEVHANDLE dev, CipherDirection direction, SymMode mode, uint8_t p2,
                           const uint8_t *key, const uint8_t *iv, const uint8_t *in, int32_t len) {
  const SymAlg alg = {SymFamily::kSm1, mode, p2};
  return {dev,
          direction,
          alg,
          p2,
          {key, kCipherKeySize},
          {iv, iv != nullptr ? kCipherIvSize : 0},
          0,
          {in, static_cast<uint32_t>(len)}};
}

// The reader's MaxApduLen, or 0 when the token library does not answer 9000.
uint32_t ReaderMaxApduLen(DEVHANDLE dev) {
  const TokenLibrary *lib = BoundTokenLibrary();
  if (lib == nullptr || lib->ZQ_GetReaderInfo == nullptr) return 0;
  uint8_t info[kReaderInfoSize];
  // Has to run before the library call, which receives the same buffer.
  ReaderInfo_Preset(info);
  if (lib->ZQ_GetReaderInfo(dev, info) != kTokenLibraryOk) return 0;
  return ReaderInfo_MaxApduLen(info);
}

}  // namespace

uint32_t Bulk_ExtendedChunk(uint32_t max_apdu_len) {
  if (max_apdu_len < kMinExtendedApduLen) return 0;
  // Taking off three blocks after rounding down leaves 48 to 63 bytes, enough for the 41 around
  // the data. Before the cap, 4096 gives 256 - 3 = 253 blocks, or 4048 bytes. The early return
  // matters too: below 48 the unsigned subtraction would wrap.
  const uint32_t chunk = (max_apdu_len / kCipherBlock - 3) * kCipherBlock;
  return chunk < kMaxChunk ? chunk : kMaxChunk;
}

BulkLink Bulk_Probe(DEVHANDLE dev, uint32_t short_chunk) {
  static const uint8_t kZeros[2 * kCipherBlock] = {};
  // Same layout as an ECB command from Exchange: the first 16 zeros stand as the key, the other 16
  // as a single block. The answer's bytes are dropped, as only success counts.
  ApduWriter probe({kClaProprietary, kInsEcb, 0x00, 0x00}, ApduForm::kExtended, sizeof kZeros);
  probe.Data(kZeros, sizeof kZeros);
  probe.Le(kCipherBlock);
  const bool probe_ok = Card_Send(dev, probe, Answer::Discard()).ok();
  const uint32_t chunk = Bulk_ExtendedChunk(ReaderMaxApduLen(dev));
  // Both are required: the token must accept an extended command and the reader must report enough
  // room for a chunk.
  if (probe_ok && chunk > 0) return {true, chunk};
  return {false, short_chunk};
}

int32_t Bulk_MultiPart(const CipherRequest &request, const CipherOutput &out) {
  if (!ArgumentsTaken(request, out)) return kZqFail;
  const bool cbc = request.alg.mode == SymMode::kCbc;
  BulkJob job = {request, Chaining::kNone, {}, {}};
  job.link = Bulk_Probe(request.dev, cbc ? kShortBlockChunk : kShortEcbChunk);
  if (cbc) job.chaining = job.link.extended ? Chaining::kOnToken : Chaining::kOnHost;
  return RunPieces(&job, out);
}

int32_t Bulk_OneCall(const CipherRequest &request, BulkLink link, const CipherOutput &out) {
  if (!ArgumentsTaken(request, out)) return kZqFail;
  const bool cbc = request.alg.mode == SymMode::kCbc;
  BulkJob job = {request, cbc ? Chaining::kOnToken : Chaining::kNone, link, {}};
  return RunPieces(&job, out);
}

int32_t ZQ_EcbEncrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t *in, int32_t len,
                      uint8_t *out, uint32_t *out_len, uint8_t alg) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kEncrypt, SymMode::kEcb, alg, key, nullptr, in, len);
  return Bulk_MultiPart(r, {out, r.in.len, out_len, nullptr});
}

int32_t ZQ_EcbDecrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t *in, int32_t len,
                      uint8_t *out, uint32_t *out_len, uint8_t alg) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kDecrypt, SymMode::kEcb, alg, key, nullptr, in, len);
  return Bulk_MultiPart(r, {out, r.in.len, out_len, nullptr});
}

int32_t ZQ_CbcEncrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t iv[16], const uint8_t *in,
                      int32_t len, uint8_t *out, uint32_t *out_len, uint8_t mode) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kEncrypt, SymMode::kCbc, mode, key, iv, in, len);
  return Bulk_MultiPart(r, {out, r.in.len, out_len, nullptr});
}

int32_t ZQ_CbcDecrypt(DEVHANDLE dev, const uint8_t key[16], uint8_t iv[16], const uint8_t *in,
                      int32_t len, uint8_t *out, uint32_t *out_len, uint8_t mode) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kDecrypt, SymMode::kCbc, mode, key, iv, in, len);
  return Bulk_MultiPart(r, {out, r.in.len, out_len, iv});
}

int32_t ZQEX_SM1Encrypt(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                        const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len,
                        uint8_t alg) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kEncrypt, SymMode::kEcb, alg, key, nullptr, in, len);
  return Bulk_OneCall(r, {sup_long, chunk}, {out, r.in.len, out_len, nullptr});
}

int32_t ZQEX_SM1Decrypt(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                        const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len,
                        uint8_t alg) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kDecrypt, SymMode::kEcb, alg, key, nullptr, in, len);
  return Bulk_OneCall(r, {sup_long, chunk}, {out, r.in.len, out_len, nullptr});
}

int32_t ZQEX_SM1EncryptCbc(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                           const uint8_t iv[16], const uint8_t *in, int32_t len, uint8_t *out,
                           uint32_t *out_len, uint8_t mode) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kEncrypt, SymMode::kCbc, mode, key, iv, in, len);
  return Bulk_OneCall(r, {sup_long, chunk}, {out, r.in.len, out_len, nullptr});
}

int32_t ZQEX_SM1DecryptCbc(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                           const uint8_t iv[16], const uint8_t *in, int32_t len, uint8_t *out,
                           uint32_t *out_len, uint8_t mode) {
  const CipherRequest r =
      EntryRequest(dev, CipherDirection::kDecrypt, SymMode::kCbc, mode, key, iv, in, len);
  return Bulk_OneCall(r, {sup_long, chunk}, {out, r.in.len, out_len, nullptr});
}
