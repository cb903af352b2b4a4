#include "crypto/rsa/rsa_card.h"

#include <utility>

#include "algorithms/reverse_bytes.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/apdu_exchange.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/zq_result.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsRead = 0xD8;
constexpr uint8_t kInsWrite = 0xD2;
constexpr uint8_t kInsPrivateOp = 0xF8;
constexpr uint8_t kInsPublicOp = 0xF6;
// In P1 of a generation: 2048 bits.
constexpr uint8_t kLongKey = 0x40;

// P2 of the reads and writes.
enum RsaPart : uint8_t {
  // Parts 01 and 02 go with the public files, 03 to 07 with the private ones; the temporary pair
  // is read through the same numbers under P1 00. The private exponent has no number here.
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

// A 256-byte number needs the extended form, which only these routines send; every shorter one
// goes through the short builders of the card layer.
bool IsLong(uint32_t len) {
  return len >= kRsaMaxLen;
}

// Sends a long command whose answer is a number of exactly len bytes, turned round into out; out
// is untouched when the answer is not whole.
bool SendForNumber(DEVHANDLE dev, const ApduWriter &command, uint8_t *out, uint32_t len) {
  if (!Card_Send(dev, command, Answer::Exactly(out, len)).ok()) return false;
  ReverseBytes(out, len);
  return true;
}

bool Generate(DEVHANDLE dev, uint8_t p1, uint8_t p2) {
  return ZQ_GenRsaKeyPair(dev, p1, p2).ok();
}

// Writes a number of len bytes, most significant byte first, as the chip takes it.
bool WriteNumber(DEVHANDLE dev, uint8_t p1, uint8_t part, const uint8_t *value, uint32_t len) {
  if (!IsLong(len)) return ZQ_ImportRsaKeyPart(dev, kCla, p1, part, len, value).ok();
  ApduWriter command({kCla, kInsWrite, p1, part}, ApduForm::kExtended, len);
  command.Data(value, len, DataOrder::kReversed);
  return Card_Send(dev, command, Answer::Discard()).ok();
}

// Reads a number of exactly len bytes into out, most significant byte first; out is untouched
// when the answer is not whole.
bool ReadNumber(DEVHANDLE dev, uint8_t p1, uint8_t part, uint8_t *out, uint32_t len) {
  if (!IsLong(len)) {
    const Answer whole = Answer::Exactly(out, len);
    return ZQ_ExportRsaKeyPart(dev, kCla, p1, part, nullptr, static_cast<uint8_t>(len), whole).ok();
  }
  ApduWriter command({kCla, kInsRead, p1, part}, ApduForm::kExtended, 0);
  command.Le(len);
  return SendForNumber(dev, command, out, len);
}

// n, then e, of the selected public file.
bool ReadPublic(DEVHANDLE dev, uint32_t bits, RsaPublicRecord *pub) {
  // Stores the size that is really read, so that bits agrees with the length of n. If a read
  // fails, what was stored before it stays in pub.
  pub->bits = bits == kRsaBits1024 ? kRsaBits1024 : kRsaBits2048;
  return ReadNumber(dev, kPublicFilePart, kPartN, pub->n, Rsa_KeyBytes(bits)) &&
         ReadNumber(dev, kPublicFilePart, kPartE, pub->e, kRsaExponentLen);
}

// An operation of the chip: its instruction, and the builder of its short form.
struct RsaOperation {
  uint8_t ins;
  CardResult (*send_short)(DEVHANDLE, uint8_t, uint32_t, const uint8_t *, Answer);
};
constexpr RsaOperation kPrivateOp = {kInsPrivateOp, ZQ_RsaPrivateOp};
constexpr RsaOperation kPublicOp = {kInsPublicOp, ZQ_RsaPublicOp};

bool Operate(DEVHANDLE dev, const RsaOperation &op, uint32_t k, const uint8_t *in, uint8_t *out) {
  if (k != Rsa_KeyBytes(kRsaBits1024) && k != Rsa_KeyBytes(kRsaBits2048)) return false;
  if (!IsLong(k)) return op.send_short(dev, kSelectedKey, k, in, Answer::Exactly(out, k)).ok();
  ApduWriter command({kCla, op.ins, kSelectedKey, 0x00}, ApduForm::kExtended, k);
  command.Data(in, k, DataOrder::kReversed);
  command.Le(k);
  return SendForNumber(dev, command, out, k);
}

int32_t Result(bool ok) {
  return ok ? kZqOk : kZqFail;
}

}  // namespace

int32_t ZQ_CreateRsaKeyFiles(DEVHANDLE dev, uint32_t bits) {
  if (ZQ_AuthDir(dev) != 0) return kZqFail;
  const uint8_t size = bits == kRsaBits1024 ? kRsaKeyFile1024 : kRsaKeyFile2048;
  static const uint16_t kFiles[] = {kFidRsaEncPublic, kFidRsaEncPrivate, kFidRsaSignPublic,
                                    kFidRsaSignPrivate};
  for (const uint16_t fid : kFiles) {
    if (CardStep_SelectEf(dev, fid)) continue;
    const bool is_public = fid == kFidRsaEncPublic || fid == kFidRsaSignPublic;
    const CreateFileData file =
        is_public ? CreateFileData_RsaPublic(fid, size) : CreateFileData_RsaPrivate(fid, size);
    if (!CardStep_CreateFile(dev, file)) return kZqFail;
  }
  return 0;
}

int32_t ZQ_GenContainerRsaKey(DEVHANDLE dev, uint32_t bits, int32_t sign, RsaPublicRecord *pub) {
  const uint16_t pub_fid = sign != 0 ? kFidRsaSignPublic : kFidRsaEncPublic;
  const uint16_t priv_fid = sign != 0 ? kFidRsaSignPrivate : kFidRsaEncPrivate;
  const uint8_t size = bits == kRsaBits1024 ? 0 : kLongKey;
  if (!Generate(dev, static_cast<uint8_t>(LowByte(pub_fid) | size), LowByte(priv_fid)))
    return kZqFail;
  return Result(CardStep_SelectEf(dev, pub_fid) && ReadPublic(dev, bits, pub));
}

int32_t ZQ_GenExtRsaKey(DEVHANDLE dev, uint32_t bits, RsaPrivateRecord *pair) {
  const uint8_t size = bits == kRsaBits1024 ? 0 : kLongKey;
  if (!Generate(dev, static_cast<uint8_t>(kTemporaryPair | size), kTemporaryPair)) return kZqFail;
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
  if (!Generate(dev, kTemporaryPair, kTemporaryPair)) return kZqFail;
  return taken;
}

int32_t ZQ_ExportRsaPublicKey(DEVHANDLE dev, uint32_t key_type, int32_t sign,
                              RsaPublicRecord *pub) {
  if (!CardStep_SelectEf(dev, sign != 0 ? kFidRsaSignPublic : kFidRsaEncPublic)) return kZqFail;
  const uint32_t bits = key_type == kKeyTypeRsa1024 ? kRsaBits1024 : kRsaBits2048;
  return Result(ReadPublic(dev, bits, pub));
}

int32_t ZQ_ImportRsaKeyPair(DEVHANDLE dev, const RsaPrivateRecord &pair) {
  if (!CardStep_SelectEf(dev, kFidRsaEncPublic)) return kZqFail;
  if (!WriteNumber(dev, kPublicFilePart, kPartE, pair.e, kRsaExponentLen)) return kZqFail;
  if (!WriteNumber(dev, kPublicFilePart, kPartN, pair.n, Rsa_KeyBytes(pair.bits))) return kZqFail;
  if (!CardStep_SelectEf(dev, kFidRsaEncPrivate)) return kZqFail;
  return RsaCard_WritePrivateParts(dev, pair);
}

int32_t RsaCard_LoadPublic(DEVHANDLE dev, uint32_t bits, const uint8_t *n, const uint8_t *e) {
  const uint16_t fid = bits == kRsaBits1024 ? kFidRootRsa1024Public : kFidRootRsa2048Public;
  // The scratch file stays selected on success, so RsaCard_PublicOp can follow at once with this
  // key.
  return Result(CardStep_SelectEf(dev, fid) &&
                WriteNumber(dev, kPublicFilePart, kPartE, e, kRsaExponentLen) &&
                WriteNumber(dev, kPublicFilePart, kPartN, n, Rsa_KeyBytes(bits)));
}

int32_t RsaCard_WritePrivateParts(DEVHANDLE dev, const RsaPrivateRecord &pair) {
  // Each part is half the modulus: 64 bytes for 1024 bits, 128 for 2048. The caller selects the
  // file, which lets one routine serve any private key file.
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
  return Result(Operate(dev, kPrivateOp, k, in, out));
}

int32_t RsaCard_PublicOp(DEVHANDLE dev, uint32_t k, const uint8_t *in, uint8_t *out) {
  return Result(Operate(dev, kPublicOp, k, in, out));
}
