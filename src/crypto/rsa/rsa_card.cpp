#include "crypto/rsa/rsa_card.h"

#include <utility>

#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/apdu_exchange.h"
#include "token/card_auth.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsGenerate = 0xD0;
constexpr uint8_t kInsRead = 0xD8;
constexpr uint8_t kInsWrite = 0xD2;
constexpr uint8_t kInsPrivateOp = 0xF8;
constexpr uint8_t kInsPublicOp = 0xF6;
// P1 of the reads and writes: a part of the selected public or private file, or of the
// temporary pair.
constexpr uint8_t kPublicFilePart = 0x20;
constexpr uint8_t kPrivateFilePart = 0xA0;
constexpr uint8_t kTemporaryPart = 0x00;
// P1 of the operations: the key of the selected file.
constexpr uint8_t kSelectedKey = 0x40;
// In P1 of a generation: 2048 bits; the temporary pair (with P2 80).
constexpr uint8_t kLongKey = 0x40;
constexpr uint8_t kTemporaryPair = 0x80;

// P2 of the reads and writes.
enum RsaPart : uint8_t {
  kPartE = 0x01,
  kPartN = 0x02,
  kPartP = 0x03,
  kPartQ = 0x04,
  kPartQinv = 0x05,
  kPartDp = 0x06,
  kPartDq = 0x07,
};

uint8_t LowByte(uint16_t fid) {
  return static_cast<uint8_t>(fid);
}

// A 256-byte number needs the extended form; every shorter one goes in a short command.
ApduForm FormFor(uint32_t len) {
  return len < kRsaMaxLen ? ApduForm::kShort : ApduForm::kExtended;
}

bool Generate(DEVHANDLE dev, uint8_t p1, uint8_t p2) {
  ApduWriter command({kCla, kInsGenerate, p1, p2}, ApduForm::kShort, 0);
  return Card_Send(dev, command, Answer::Discard()).ok();
}

// Writes a number of len bytes, most significant byte first, as the chip takes it.
bool WriteNumber(DEVHANDLE dev, uint8_t p1, uint8_t part, const uint8_t *value, uint32_t len) {
  ApduWriter command({kCla, kInsWrite, p1, part}, FormFor(len), len);
  command.Data(value, len, DataOrder::kReversed);
  return Card_Send(dev, command, Answer::Discard()).ok();
}

// Reads a number of exactly len bytes into out, most significant byte first; out is untouched
// when the answer is not whole.
bool ReadNumber(DEVHANDLE dev, uint8_t p1, uint8_t part, uint8_t *out, uint32_t len) {
  ApduWriter command({kCla, kInsRead, p1, part}, FormFor(len), 0);
  command.Le(len);
  if (!Card_Send(dev, command, Answer::Exactly(out, len)).ok()) return false;
  ReverseBytes(out, len);
  return true;
}

// n, then e, of the selected public file.
bool ReadPublic(DEVHANDLE dev, uint32_t bits, RsaPublicRecord *pub) {
  pub->bits = bits == kRsaBits1024 ? kRsaBits1024 : kRsaBits2048;
  return ReadNumber(dev, kPublicFilePart, kPartN, pub->n, Rsa_KeyBytes(bits)) &&
         ReadNumber(dev, kPublicFilePart, kPartE, pub->e, kRsaExponentLen);
}

bool Operate(DEVHANDLE dev, uint8_t ins, uint32_t k, const uint8_t *in, uint8_t *out) {
  if (k != Rsa_KeyBytes(kRsaBits1024) && k != Rsa_KeyBytes(kRsaBits2048)) return false;
  ApduWriter command({kCla, ins, kSelectedKey, 0x00}, FormFor(k), k);
  command.Data(in, k, DataOrder::kReversed);
  command.Le(k);
  if (!Card_Send(dev, command, Answer::Exactly(out, k)).ok()) return false;
  ReverseBytes(out, k);
  return true;
}

int32_t Result(bool ok) {
  return ok ? 0 : -1;
}

}  // namespace

void ReverseBytes(uint8_t *bytes, uint32_t len) {
  for (uint32_t i = 0, j = len; i + 1 < j; ++i, --j) {
    const uint8_t b = bytes[i];
    bytes[i] = bytes[j - 1];
    bytes[j - 1] = b;
  }
}

int32_t ZQ_CreateRsaKeyFiles(DEVHANDLE dev, uint32_t bits) {
  if (ZQ_AuthDir(dev) != 0) return -1;
  const uint8_t size = bits == kRsaBits1024 ? kRsaKeyFile1024 : kRsaKeyFile2048;
  static const uint16_t kFiles[] = {kFidRsaEncPublic, kFidRsaEncPrivate, kFidRsaSignPublic,
                                    kFidRsaSignPrivate};
  for (const uint16_t fid : kFiles) {
    if (CardStep_SelectEf(dev, fid)) continue;
    const bool is_public = fid == kFidRsaEncPublic || fid == kFidRsaSignPublic;
    const CreateFileData file =
        is_public ? CreateFileData_RsaPublic(fid, size) : CreateFileData_RsaPrivate(fid, size);
    if (!CardStep_CreateFile(dev, file)) return -1;
  }
  return 0;
}

int32_t ZQ_GenContainerRsaKey(DEVHANDLE dev, uint32_t bits, int32_t sign, RsaPublicRecord *pub) {
  const uint16_t pub_fid = sign != 0 ? kFidRsaSignPublic : kFidRsaEncPublic;
  const uint16_t priv_fid = sign != 0 ? kFidRsaSignPrivate : kFidRsaEncPrivate;
  const uint8_t size = bits == kRsaBits1024 ? 0 : kLongKey;
  if (!Generate(dev, static_cast<uint8_t>(LowByte(pub_fid) | size), LowByte(priv_fid))) return -1;
  return Result(CardStep_SelectEf(dev, pub_fid) && ReadPublic(dev, bits, pub));
}

int32_t ZQ_GenExtRsaKey(DEVHANDLE dev, uint32_t bits, RsaPrivateRecord *pair) {
  const uint8_t size = bits == kRsaBits1024 ? 0 : kLongKey;
  if (!Generate(dev, static_cast<uint8_t>(kTemporaryPair | size), kTemporaryPair)) return -1;
  const uint32_t k = Rsa_KeyBytes(bits);
  const uint32_t half = k / 2;
  return Result(ReadNumber(dev, kTemporaryPart, kPartN, pair->n, k) &&
                ReadNumber(dev, kTemporaryPart, kPartE, pair->e, kRsaExponentLen) &&
                ReadNumber(dev, kTemporaryPart, kPartDp, pair->dp, half) &&
                ReadNumber(dev, kTemporaryPart, kPartDq, pair->dq, half) &&
                ReadNumber(dev, kTemporaryPart, kPartP, pair->p, half) &&
                ReadNumber(dev, kTemporaryPart, kPartQ, pair->q, half) &&
                ReadNumber(dev, kTemporaryPart, kPartQinv, pair->qinv, half));
}

int32_t ZQ_TakeExtRsaKey(DEVHANDLE dev, uint32_t bits, RsaPrivateRecord *pair) {
  const int32_t taken = ZQ_GenExtRsaKey(dev, bits, pair);
  if (!Generate(dev, kTemporaryPair, kTemporaryPair)) return -1;
  return taken;
}

int32_t ZQ_ExportRsaPublicKey(DEVHANDLE dev, uint32_t key_type, int32_t sign,
                              RsaPublicRecord *pub) {
  if (!CardStep_SelectEf(dev, sign != 0 ? kFidRsaSignPublic : kFidRsaEncPublic)) return -1;
  const uint32_t bits = key_type == kKeyTypeRsa1024 ? kRsaBits1024 : kRsaBits2048;
  return Result(ReadPublic(dev, bits, pub));
}

int32_t ZQ_ImportRsaKeyPair(DEVHANDLE dev, const RsaPrivateRecord &pair) {
  if (!CardStep_SelectEf(dev, kFidRsaEncPublic)) return -1;
  if (!WriteNumber(dev, kPublicFilePart, kPartE, pair.e, kRsaExponentLen)) return -1;
  if (!WriteNumber(dev, kPublicFilePart, kPartN, pair.n, Rsa_KeyBytes(pair.bits))) return -1;
  if (!CardStep_SelectEf(dev, kFidRsaEncPrivate)) return -1;
  return RsaCard_WritePrivateParts(dev, pair);
}

int32_t RsaCard_LoadPublic(DEVHANDLE dev, uint32_t bits, const uint8_t *n, const uint8_t *e) {
  const uint16_t fid = bits == kRsaBits1024 ? kFidRootRsa1024Public : kFidRootRsa2048Public;
  return Result(CardStep_SelectEf(dev, fid) &&
                WriteNumber(dev, kPublicFilePart, kPartE, e, kRsaExponentLen) &&
                WriteNumber(dev, kPublicFilePart, kPartN, n, Rsa_KeyBytes(bits)));
}

int32_t RsaCard_WritePrivateParts(DEVHANDLE dev, const RsaPrivateRecord &pair) {
  const uint32_t half = Rsa_KeyBytes(pair.bits) / 2;
  return Result(WriteNumber(dev, kPrivateFilePart, kPartP, pair.p, half) &&
                WriteNumber(dev, kPrivateFilePart, kPartQ, pair.q, half) &&
                WriteNumber(dev, kPrivateFilePart, kPartQinv, pair.qinv, half) &&
                WriteNumber(dev, kPrivateFilePart, kPartDp, pair.dp, half) &&
                WriteNumber(dev, kPrivateFilePart, kPartDq, pair.dq, half));
}

int32_t RsaCard_OverwritePrivateParts(DEVHANDLE dev, const RsaPrivateRecord &pair) {
  const uint32_t half = Rsa_KeyBytes(pair.bits) / 2;
  const std::pair<RsaPart, const uint8_t *> parts[] = {{kPartP, pair.p},
                                                       {kPartQ, pair.q},
                                                       {kPartQinv, pair.qinv},
                                                       {kPartDp, pair.dp},
                                                       {kPartDq, pair.dq}};
  bool all = true;
  for (const auto &part : parts) {
    all = WriteNumber(dev, kPrivateFilePart, part.first, part.second, half) && all;
  }
  return Result(all);
}

int32_t RsaCard_PrivateOp(DEVHANDLE dev, uint32_t k, const uint8_t *in, uint8_t *out) {
  return Result(Operate(dev, kInsPrivateOp, k, in, out));
}

int32_t RsaCard_PublicOp(DEVHANDLE dev, uint32_t k, const uint8_t *in, uint8_t *out) {
  return Result(Operate(dev, kInsPublicOp, k, in, out));
}
