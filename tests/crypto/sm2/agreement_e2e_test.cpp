// SM2 key agreement end to end on a simulated token, between two containers whose exchange pairs
// the test knows: the sponsor's two steps and the responder's single step, the commands each
// sends, the key both sides agree on against an independent computation, and the codes of every
// check and failure.
#include <openssl/evp.h>

#include <cstring>
#include <functional>

#include "agreement_oracle.h"
#include "crypto/base/session_key.h"
#include "crypto/sm2/agreement.h"
#include "sm2_fixture.h"

namespace {

const Bytes kSponsorId = {'s', 'p', 'o', 'n', 's', 'o', 'r', '@', 'e',
                          'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'n'};  // 18 bytes
const Bytes kResponderId = {'1', '2', '3', '4', '5', '6', '7', '8',
                            '1', '2', '3', '4', '5', '6', '7', '8'};  // 16 bytes

// A short command: the header and the data.
Bytes Command(std::initializer_list<BYTE> header, const Bytes &data) {
  Bytes out(header.size() + data.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

// The simulated chip hands the agreed key out through GET RESPONSE.
const char kKeyResponse[] = "00C0000010";

// The agreement command with its role as the chip gets it: the own ID first.
std::string AgreementCommand(uint32_t role, const AgreementSide &own, const AgreementSide &peer) {
  const uint32_t lc = 199 + static_cast<uint32_t>(own.id.size() + peer.id.size());
  return "80420A0B00" + Hex4(lc) + "01" + Hex4(static_cast<uint32_t>(own.id.size())) +
         Hex4(static_cast<uint32_t>(peer.id.size())) + Hex2(role) + "10" + HexOf(own.id) +
         HexOf(peer.id) + HexOf(peer.temp_pub) + HexOf(peer.pub) +
         HexOf(Bytes(own.temp_pub.begin(), own.temp_pub.begin() + 32)) + HexOf(own.temp_d);
}

// The 16 key bytes behind a session-key handle, with the rest of its object checked.
Bytes SessionKeyOf(HANDLE handle, ULONG alg, DEVHANDLE dev) {
  SessionKeyObject object;
  if (!Handle_Get(handle, &object)) {
    ADD_FAILURE() << "no session key behind the handle";
    return {};
  }
  EXPECT_EQ(object.AlgID, alg);
  EXPECT_EQ(Bytes(object.KeyValue + 16, object.KeyValue + 256), Bytes(240, 0));
  EXPECT_EQ(object.PaddingType + object.IVLen + object.BufferedLen + object.FinalDone, 0u);
  EXPECT_EQ(object.Dev, dev);
  return Bytes(object.KeyValue, object.KeyValue + 16);
}

// The cipher text of plain under the key behind a session-key handle, through the cipher exports,
// without padding (CBC with a fixed IV).
Bytes EncryptWith(HANDLE key, const Bytes &plain) {
  BLOCKCIPHERPARAM param;
  memset(&param, 0, sizeof param);
  for (ULONG i = 0; i < 16; ++i) param.IV[i] = static_cast<BYTE>(0xC0 + i);
  param.IVLen = 16;
  param.PaddingType = SKF_PADDING_NONE;
  EXPECT_EQ(SKF_EncryptInit(key, param), SAR_OK);
  Bytes data = plain;
  Bytes out(plain.size() + 16);
  ULONG len = static_cast<ULONG>(out.size());
  EXPECT_EQ(SKF_Encrypt(key, data.data(), static_cast<ULONG>(data.size()), out.data(), &len),
            SAR_OK);
  out.resize(len);
  return out;
}

// The same in OpenSSL, in the key's mode.
Bytes Sm4Of(const EVP_CIPHER *mode, const Bytes &key, const Bytes &plain) {
  Bytes iv(16);
  for (size_t i = 0; i < 16; ++i) iv[i] = static_cast<BYTE>(0xC0 + i);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 16);
  int len = 0;
  int tail = 0;
  EVP_EncryptInit_ex(ctx, mode, nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

class AgreementTest : public Sm2Test {
 protected:
  void SetUp() override {
    Sm2Test::SetUp();
    peer_con_ = NewContainer(app_, "Peer");
    sponsor_ = Side(con_, 0, kSponsorId);
    responder_ = Side(peer_con_, 1, kResponderId);
  }
  void TearDown() override {
    SKF_CloseContainer(peer_con_);
    Sm2Test::TearDown();
  }

  // The container's exchange pair made on the token, then replaced by a pair of OpenSSL through
  // plain commands (the PIN is verified), so that the test can compute the agreement itself.
  AgreementSide Side(HCONTAINER con, uint32_t slot, const Bytes &id) {
    Generate(con, SGD_SM2_3);
    const OracleKey key = Oracle_NewKey();
    const uint16_t dir = static_cast<uint16_t>(0xDF11 + slot);
    Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
    Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, 0x01});
    EXPECT_EQ(Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, static_cast<BYTE>(dir >> 8),
                        static_cast<BYTE>(dir)}),
              (Bytes{0x00, 0x90}));
    Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x0A});
    EXPECT_EQ(Transmit(Command({0x80, 0x36, 0x20, 0x00, 0x40}, key.pub)), (Bytes{0x00, 0x90}));
    Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x0B});
    EXPECT_EQ(Transmit(Command({0x80, 0x36, 0xA0, 0x01, 0x20}, key.d)), (Bytes{0x00, 0x90}));
    return AgreementSide{key.d, key.pub, {}, {}, id};
  }

  // The sponsor's first step; its temporary pair taken from the object behind the handle.
  HANDLE Start(ULONG alg = SGD_SM4_ECB) {
    ECCPUBLICKEYBLOB temp;
    HANDLE agreement = nullptr;
    Bytes id = sponsor_.id;
    EXPECT_EQ(SKF_GenerateAgreementDataWithECC(con_, alg, &temp, id.data(),
                                               static_cast<ULONG>(id.size()), &agreement),
              SAR_OK);
    AgreementObject object;
    EXPECT_TRUE(Agreement_Get(agreement, &object));
    sponsor_.temp_d.assign(object.TempPriKey, object.TempPriKey + 32);
    sponsor_.temp_pub = PublicOf(temp);
    return agreement;
  }

  // The responder's step against the sponsor's keys and the ID it is told; the responder's
  // temporary public key kept.
  ULONG Respond(const Bytes &sponsor_id, HANDLE *key, ULONG alg = SGD_SM4_ECB) {
    ECCPUBLICKEYBLOB pub = PublicBlob(sponsor_.pub);
    ECCPUBLICKEYBLOB temp = PublicBlob(sponsor_.temp_pub);
    ECCPUBLICKEYBLOB own_temp;
    Bytes id = responder_.id;
    Bytes peer_id = sponsor_id;
    const ULONG r = SKF_GenerateAgreementDataAndKeyWithECC(
        peer_con_, alg, &pub, &temp, &own_temp, id.data(), static_cast<ULONG>(id.size()),
        peer_id.data(), static_cast<ULONG>(peer_id.size()), key);
    if (r == SAR_OK) responder_.temp_pub = PublicOf(own_temp);
    return r;
  }

  // The sponsor's second step with the responder's keys and the ID it is told.
  ULONG Finish(HANDLE agreement, const Bytes &responder_id, HANDLE *key) {
    ECCPUBLICKEYBLOB pub = PublicBlob(responder_.pub);
    ECCPUBLICKEYBLOB temp = PublicBlob(responder_.temp_pub);
    Bytes id = responder_id;
    return SKF_GenerateKeyWithECC(agreement, &pub, &temp, id.data(), static_cast<ULONG>(id.size()),
                                  key);
  }

  HCONTAINER peer_con_ = nullptr;
  AgreementSide sponsor_;
  AgreementSide responder_;
};

INSTANTIATE_TEST_SUITE_P(Accepting, AgreementTest, ::testing::Values(true), KindName);

// The test's own computation: either side's view gives the same key, the sponsor's Z first.
TEST(AgreementOracle, BothViewsAgreeAndTheRolesMatter) {
  const OracleKey a = Oracle_NewKey(), ra = Oracle_NewKey(), b = Oracle_NewKey(),
                  rb = Oracle_NewKey();
  const AgreementSide sponsor = {a.d, a.pub, ra.d, ra.pub, kSponsorId};
  const AgreementSide responder = {b.d, b.pub, rb.d, rb.pub, kResponderId};
  const Bytes key = Oracle_AgreedKey(sponsor, responder, true, 16);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(Oracle_AgreedKey(responder, sponsor, false, 16), key);
  EXPECT_NE(Oracle_AgreedKey(sponsor, responder, false, 16), key);
  EXPECT_EQ(Oracle_AgreedKey(sponsor, responder, true, 48).size(), 48u);
}

// The sponsor's first step: a temporary pair of the token, in the MF, without any PIN.
TEST_P(AgreementTest, TheFirstStepKeepsTheTemporaryPairWithoutAPin) {
  SKF_ClearSecureState(app_);
  ECCPUBLICKEYBLOB temp;
  memset(&temp, 0xEE, sizeof temp);
  HANDLE agreement = nullptr;
  Bytes id = Pattern(32, 5);
  const auto sent = Sent([&] {
    ASSERT_EQ(
        SKF_GenerateAgreementDataWithECC(peer_con_, SGD_SM1_CBC, &temp, id.data(), 32, &agreement),
        SAR_OK);
  });
  ExpectTrace(sent, {"00A4000000", "8032C08000", "8034000040", "8034000120", "8032C08000"});
  EXPECT_EQ(temp.BitLen, 256u);
  const BYTE *bytes = reinterpret_cast<const BYTE *>(&temp);
  EXPECT_EQ(Bytes(bytes + 4, bytes + 36), Bytes(32, 0));
  AgreementObject object;
  ASSERT_TRUE(Agreement_Get(agreement, &object));
  EXPECT_EQ(object.AppFid, 0xAD01);
  EXPECT_EQ(object.ConFid, 0xDF12);
  EXPECT_EQ(object.AlgID, static_cast<uint32_t>(SGD_SM1_CBC));
  EXPECT_EQ(object.IDLen, 32u);
  EXPECT_EQ(Bytes(object.UserID, object.UserID + 32), id);
  EXPECT_EQ(Bytes(object.TempPubKey, object.TempPubKey + 64), PublicOf(temp));
  EXPECT_NE(Bytes(object.TempPriKey, object.TempPriKey + 32), Bytes(32, 0));
  EXPECT_EQ(object.Dev, dev_);
  // A shorter ID leaves the rest of its field zero.
  HANDLE second = nullptr;
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(con_, SGD_SM4_CBC, &temp, id.data(), 3, &second),
            SAR_OK);
  ASSERT_TRUE(Agreement_Get(second, &object));
  EXPECT_EQ(object.ConFid, 0xDF11);
  Bytes kept(id.begin(), id.begin() + 3);
  kept.resize(32, 0);
  EXPECT_EQ(Bytes(object.UserID, object.UserID + 32), kept);
  EXPECT_NE(second, agreement);
  EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(second), SAR_OK);
}

// The responder's single step: the opening of its container, a temporary pair, the PIN, then one
// command of 240 bytes for IDs of 16 and 18 bytes; the sponsor's second step selects the
// directories its object names and sends the command of role 00. Both get the key that the test
// computes from the sponsor's side, the sponsor's Z first.
TEST_P(AgreementTest, SponsorAndResponderAgreeOnTheKeyComputedApart) {
  HANDLE agreement = Start();
  HANDLE responder_key = nullptr;
  ULONG result = SAR_FAIL;
  auto sent = Sent([&] { result = Respond(kSponsorId, &responder_key); });
  ASSERT_EQ(result, SAR_OK);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].size(), 2u * 240u);
  responder_.temp_d = Bytes(32, 0);  // the responder's d is the chip's: only its prefix is known
  const std::string responder_command = AgreementCommand(1, responder_, sponsor_);
  ExpectTrace(
      sent,
      Concat({OpeningTrace(1, 1, 324),
              {"8032C08000", "8034000040", "8034000120", "8032C08000"},
              kPinTrace,
              {responder_command.substr(0, responder_command.size() - 64) + "*", kKeyResponse}}));

  HANDLE sponsor_key = nullptr;
  sent = Sent([&] { ASSERT_EQ(Finish(agreement, kResponderId, &sponsor_key), SAR_OK); });
  ExpectTrace(sent, Concat({{"00A4000000", "00A4010002AD01", "00A4010002DF11"},
                            kPinTrace,
                            {AgreementCommand(0, sponsor_, responder_), kKeyResponse}}));

  const Bytes key = SessionKeyOf(sponsor_key, SGD_SM4_ECB, dev_);
  EXPECT_EQ(SessionKeyOf(responder_key, SGD_SM4_ECB, dev_), key);
  EXPECT_EQ(Oracle_AgreedKey(sponsor_, responder_, true, 16), key);
  // The roles swapped (the responder's Z first) give another key.
  EXPECT_NE(Oracle_AgreedKey(sponsor_, responder_, false, 16), key);
  // Both sides encrypt to the same SM4 cipher text, the one OpenSSL makes with the computed key.
  const Bytes plain = Pattern(48, 3);
  const Bytes cipher = EncryptWith(sponsor_key, plain);
  EXPECT_EQ(cipher.size(), 48u);
  EXPECT_EQ(EncryptWith(responder_key, plain), cipher);
  EXPECT_EQ(Sm4Of(EVP_sm4_ecb(), Oracle_AgreedKey(sponsor_, responder_, true, 16), plain), cipher);

  // The handle completes again with the same temporary key: a second session key, equal.
  HANDLE again = nullptr;
  sent = Sent([&] { ASSERT_EQ(Finish(agreement, kResponderId, &again), SAR_OK); });
  ExpectTrace(sent, Concat({{"00A4000000", "00A4010002AD01", "00A4010002DF11"},
                            kPinTrace,
                            {AgreementCommand(0, sponsor_, responder_), kKeyResponse}}));
  EXPECT_NE(again, sponsor_key);
  EXPECT_EQ(SessionKeyOf(again, SGD_SM4_ECB, dev_), key);
  for (HANDLE h : {agreement, sponsor_key, responder_key, again}) SKF_CloseHandle(h);
}

// Neither side's temporary pair stays in the chip: another connection that only connected reads
// another pair there, after the sponsor's first step (its handle open or closed) and after the
// responder's step, whose own temporary key the agreement command carries.
TEST_P(AgreementTest, NoStepLeavesItsTemporaryPairOnTheChip) {
  HANDLE agreement = Start();
  OracleKey chip = ChipTempKey();
  EXPECT_NE(chip.d, sponsor_.temp_d);
  EXPECT_NE(chip.pub, sponsor_.temp_pub);
  EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);
  EXPECT_NE(ChipTempKey().d, sponsor_.temp_d);
  HANDLE key = nullptr;
  ULONG result = SAR_FAIL;
  const auto sent = Sent([&] { result = Respond(kSponsorId, &key); });
  ASSERT_EQ(result, SAR_OK);
  ASSERT_GE(sent.size(), 2u);
  const std::string &command = sent[sent.size() - 2];
  chip = ChipTempKey();
  EXPECT_NE(HexOf(chip.d), command.substr(command.size() - 64));
  EXPECT_NE(chip.pub, responder_.temp_pub);
  SKF_CloseHandle(key);
}

// A peer's ID that the other side does not use gives another key on either side.
TEST_P(AgreementTest, AWrongPeerIdGivesAnotherKey) {
  HANDLE agreement = Start(SGD_SM4_CBC);
  HANDLE responder_key = nullptr;
  ASSERT_EQ(Respond(kSponsorId, &responder_key, SGD_SM4_CBC), SAR_OK);
  const Bytes key = SessionKeyOf(responder_key, SGD_SM4_CBC, dev_);
  HANDLE right = nullptr, wrong = nullptr;
  ASSERT_EQ(Finish(agreement, kResponderId, &right), SAR_OK);
  Bytes other_id = kResponderId;
  other_id.back() ^= 1;
  ASSERT_EQ(Finish(agreement, other_id, &wrong), SAR_OK);
  EXPECT_EQ(SessionKeyOf(right, SGD_SM4_CBC, dev_), key);
  EXPECT_NE(SessionKeyOf(wrong, SGD_SM4_CBC, dev_), key);
  const Bytes plain = Pattern(16, 9);
  EXPECT_EQ(EncryptWith(right, plain), EncryptWith(responder_key, plain));
  EXPECT_NE(EncryptWith(wrong, plain), EncryptWith(responder_key, plain));
  EXPECT_EQ(Sm4Of(EVP_sm4_cbc(), key, plain), EncryptWith(right, plain));
  // The responder told another sponsor ID: its key is not the sponsor's.
  HANDLE misled = nullptr;
  Bytes short_id(kSponsorId.begin(), kSponsorId.end() - 1);
  ASSERT_EQ(Respond(short_id, &misled, SGD_SM4_CBC), SAR_OK);
  HANDLE sponsor_key = nullptr;
  ASSERT_EQ(Finish(agreement, kResponderId, &sponsor_key), SAR_OK);
  EXPECT_NE(SessionKeyOf(misled, SGD_SM4_CBC, dev_), SessionKeyOf(sponsor_key, SGD_SM4_CBC, dev_));
  for (HANDLE h : {agreement, responder_key, right, wrong, misled, sponsor_key}) SKF_CloseHandle(h);
}

// A refused or partial answer fails the step: nothing is handed out and the caller's record is as
// it was.
TEST_P(AgreementTest, AFailedStepHandsOutNothing) {
  HANDLE agreement = Start();
  const struct {
    const char *what;
    const char *prefix;  // the command the fault hits
    const char *fault;
    const char *arg;
    std::function<ULONG(HANDLE *, ECCPUBLICKEYBLOB *)> call;
  } kCases[] = {
      {"responder: agreement refused", "8042", "fail", "6A80",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *temp) {
         ECCPUBLICKEYBLOB pub = PublicBlob(sponsor_.pub), stemp = PublicBlob(sponsor_.temp_pub);
         Bytes id = kResponderId, sid = kSponsorId;
         return SKF_GenerateAgreementDataAndKeyWithECC(peer_con_, SGD_SM4_ECB, &pub, &stemp, temp,
                                                       id.data(), 16, sid.data(), 18, out);
       }},
      {"responder: 15 key bytes", kKeyResponse, "short", "15",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *temp) {
         ECCPUBLICKEYBLOB pub = PublicBlob(sponsor_.pub), stemp = PublicBlob(sponsor_.temp_pub);
         Bytes id = kResponderId, sid = kSponsorId;
         return SKF_GenerateAgreementDataAndKeyWithECC(peer_con_, SGD_SM4_ECB, &pub, &stemp, temp,
                                                       id.data(), 16, sid.data(), 18, out);
       }},
      {"responder: 31 bytes of temporary private key", "8034000120", "short", "31",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *temp) {
         ECCPUBLICKEYBLOB pub = PublicBlob(sponsor_.pub), stemp = PublicBlob(sponsor_.temp_pub);
         Bytes id = kResponderId, sid = kSponsorId;
         return SKF_GenerateAgreementDataAndKeyWithECC(peer_con_, SGD_SM4_ECB, &pub, &stemp, temp,
                                                       id.data(), 16, sid.data(), 18, out);
       }},
      {"sponsor: 63 bytes of temporary public key", "8034000040", "short", "63",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *temp) {
         Bytes id = kSponsorId;
         return SKF_GenerateAgreementDataWithECC(con_, SGD_SM4_ECB, temp, id.data(), 18, out);
       }},
      {"sponsor: generation refused", "8032", "fail", "6985",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *temp) {
         Bytes id = kSponsorId;
         return SKF_GenerateAgreementDataWithECC(con_, SGD_SM4_ECB, temp, id.data(), 18, out);
       }},
      {"sponsor's end: no key bytes", "8042", "short", "0",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *) {
         responder_.temp_pub = Oracle_NewKey().pub;
         return Finish(agreement, kResponderId, out);
       }},
      {"sponsor's end: 1 key byte", kKeyResponse, "short", "1",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *) {
         responder_.temp_pub = Oracle_NewKey().pub;
         return Finish(agreement, kResponderId, out);
       }},
      {"sponsor's end: container gone", "00A4010002DF11", "fail", "6A82",
       [&](HANDLE *out, ECCPUBLICKEYBLOB *) {
         responder_.temp_pub = Oracle_NewKey().pub;
         return Finish(agreement, kResponderId, out);
       }},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    HANDLE out = nullptr;
    ECCPUBLICKEYBLOB temp;
    const uint32_t at = Position(c.prefix, [&] {
      c.call(&out, &temp);
      SKF_CloseHandle(out);
    });
    ASSERT_GT(at, 0u);
    ASSERT_TRUE(Tool({"fault", name_, c.fault, std::to_string(at), c.arg}));
    out = reinterpret_cast<HANDLE>(1);
    memset(&temp, 0xEE, sizeof temp);
    const auto sent = Sent([&] { EXPECT_EQ(c.call(&out, &temp), SAR_FAIL); });
    EXPECT_EQ(out, reinterpret_cast<HANDLE>(1));
    const BYTE *bytes = reinterpret_cast<const BYTE *>(&temp);
    EXPECT_EQ(Bytes(bytes, bytes + sizeof temp), Bytes(sizeof temp, 0xEE));
    // Nothing is sent after the failing command but, when it was a step of the temporary pair,
    // the pair that replaces it.
    const bool pair_step = StartsWith(c.prefix, "8032") || StartsWith(c.prefix, "8034");
    EXPECT_EQ(sent.size(), at + (pair_step ? 1u : 0u));
    if (pair_step) {
      EXPECT_EQ(sent.back(), "8032C08000");
    }
  }
  SKF_CloseHandle(agreement);
}

// Without a login the first step still works; the final steps answer SAR_USER_NOT_LOGGED_IN, the
// responder's after its temporary pair, and send no agreement.
TEST_P(AgreementTest, TheFinalStepsNeedTheLogin) {
  SKF_ClearSecureState(app_);
  HANDLE agreement = Start();
  responder_.temp_pub = Oracle_NewKey().pub;
  HANDLE out = reinterpret_cast<HANDLE>(1);
  auto sent =
      Sent([&] { EXPECT_EQ(Finish(agreement, kResponderId, &out), SAR_USER_NOT_LOGGED_IN); });
  EXPECT_EQ(sent, (std::vector<std::string>{"00A4000000", "00A4010002AD01", "00A4010002DF11"}));
  sent = Sent([&] { EXPECT_EQ(Respond(kSponsorId, &out), SAR_USER_NOT_LOGGED_IN); });
  // The temporary pair and the one that replaces it.
  EXPECT_EQ(CountPrefix(sent, "8032C080"), 2u);
  EXPECT_EQ(CountPrefix(sent, "8042"), 0u);
  EXPECT_EQ(out, reinterpret_cast<HANDLE>(1));
  SKF_CloseHandle(agreement);
}

// A closed agreement handle is refused, and no handle of another kind is read as one.
TEST_P(AgreementTest, OnlyALiveAgreementHandleCompletes) {
  HANDLE agreement = Start();
  responder_.temp_pub = Oracle_NewKey().pub;
  EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);
  AgreementObject object;
  EXPECT_FALSE(Agreement_Get(agreement, &object));
  HANDLE out = nullptr;
  const auto sent = Sent([&] {
    EXPECT_EQ(Finish(agreement, kResponderId, &out), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(Finish(con_, kResponderId, &out), SAR_INVALIDHANDLEERR);
  });
  EXPECT_TRUE(sent.empty());
}

// Every argument check of the agreement exports, in the order they are made; none sends a
// command.
TEST_P(AgreementTest, ArgumentsAreCheckedInTheirOrderBeforeTheLock) {
  HANDLE agreement = Start();
  ECCPUBLICKEYBLOB pub = PublicBlob(Oracle_NewKey().pub);
  ECCPUBLICKEYBLOB temp = PublicBlob(Oracle_NewKey().pub);
  Bytes ids(65, 'i');
  BYTE *id = ids.data();
  HANDLE out = nullptr;
  HCONTAINER closed = nullptr;
  ASSERT_EQ(SKF_OpenContainer(app_, Text("Peer"), &closed), SAR_OK);
  ASSERT_EQ(SKF_CloseContainer(closed), SAR_OK);
  HANDLE closed_agreement = Start();
  SKF_CloseHandle(closed_agreement);
  const uint8_t key[16] = {};
  HANDLE session = SessionKey_Make(SGD_SM4_ECB, key, 16, dev_);
  HANDLE hash = nullptr;
  ASSERT_EQ(SKF_DigestInit(dev_, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
  const HANDLE app = app_;
  auto start = [&](HCONTAINER con, ULONG alg, ECCPUBLICKEYBLOB *t, BYTE *i, ULONG len, HANDLE *h) {
    return SKF_GenerateAgreementDataWithECC(con, alg, t, i, len, h);
  };
  auto finish = [&](HANDLE a, ECCPUBLICKEYBLOB *p, ECCPUBLICKEYBLOB *t, BYTE *i, ULONG len,
                    HANDLE *h) { return SKF_GenerateKeyWithECC(a, p, t, i, len, h); };
  auto respond = [&](HCONTAINER con, ULONG alg, ECCPUBLICKEYBLOB *p, ECCPUBLICKEYBLOB *t,
                     ECCPUBLICKEYBLOB *own, BYTE *i, ULONG len, BYTE *si, ULONG slen, HANDLE *h) {
    return SKF_GenerateAgreementDataAndKeyWithECC(con, alg, p, t, own, i, len, si, slen, h);
  };
  const struct {
    const char *what;
    std::function<ULONG()> call;
    ULONG code;
  } kCases[] = {
      {"start: null container", [&] { return start(nullptr, SGD_SM4_ECB, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"start: closed container", [&] { return start(closed, SGD_SM4_ECB, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"start: application handle", [&] { return start(app, SGD_SM4_ECB, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"start: agreement handle",
       [&] { return start(agreement, SGD_SM4_ECB, &temp, id, 16, &out); }, SAR_INVALIDHANDLEERR},
      {"start: handle first", [&] { return start(nullptr, 1, nullptr, nullptr, 99, nullptr); },
       SAR_INVALIDHANDLEERR},
      {"start: null ID", [&] { return start(con_, SGD_SM4_ECB, &temp, nullptr, 16, &out); },
       SAR_INVALIDPARAMERR},
      {"start: a MAC algorithm", [&] { return start(con_, SGD_SM4_MAC, &temp, id, 16, &out); },
       SAR_INVALIDPARAMERR},
      {"start: algorithm 1", [&] { return start(con_, 1, &temp, id, 16, &out); },
       SAR_INVALIDPARAMERR},
      {"start: ID of 33", [&] { return start(con_, SGD_SM4_ECB, &temp, id, 33, &out); },
       SAR_INVALIDPARAMERR},
      {"start: null record", [&] { return start(con_, SGD_SM4_ECB, nullptr, id, 16, &out); },
       SAR_INVALIDPARAMERR},
      {"start: null handle out", [&] { return start(con_, SGD_SM4_ECB, &temp, id, 16, nullptr); },
       SAR_INVALIDPARAMERR},
      {"finish: null handle", [&] { return finish(nullptr, &pub, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"finish: closed handle", [&] { return finish(closed_agreement, &pub, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"finish: container handle", [&] { return finish(con_, &pub, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"finish: application handle", [&] { return finish(app, &pub, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"finish: session-key handle", [&] { return finish(session, &pub, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"finish: hash handle", [&] { return finish(hash, &pub, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"finish: device handle", [&] { return finish(dev_, &pub, &temp, id, 16, &out); },
       SAR_INVALIDHANDLEERR},
      {"finish: handle first", [&] { return finish(con_, nullptr, nullptr, nullptr, 99, nullptr); },
       SAR_INVALIDHANDLEERR},
      {"finish: null ID", [&] { return finish(agreement, &pub, &temp, nullptr, 99, &out); },
       SAR_INVALIDPARAMERR},
      {"finish: ID of 65", [&] { return finish(agreement, &pub, &temp, id, 65, &out); },
       SAR_INVALIDPARAMERR},
      {"finish: null key", [&] { return finish(agreement, nullptr, &temp, id, 64, &out); },
       SAR_INVALIDPARAMERR},
      {"finish: null temporary key", [&] { return finish(agreement, &pub, nullptr, id, 64, &out); },
       SAR_INVALIDPARAMERR},
      {"finish: null handle out", [&] { return finish(agreement, &pub, &temp, id, 64, nullptr); },
       SAR_INVALIDPARAMERR},
      {"respond: null container",
       [&] { return respond(nullptr, SGD_SM4_ECB, &pub, &temp, &temp, id, 16, id, 18, &out); },
       SAR_INVALIDHANDLEERR},
      {"respond: closed container",
       [&] { return respond(closed, SGD_SM4_ECB, &pub, &temp, &temp, id, 16, id, 18, &out); },
       SAR_INVALIDHANDLEERR},
      {"respond: agreement handle",
       [&] { return respond(agreement, SGD_SM4_ECB, &pub, &temp, &temp, id, 16, id, 18, &out); },
       SAR_INVALIDHANDLEERR},
      {"respond: handle first",
       [&] {
         return respond(nullptr, 1, nullptr, nullptr, nullptr, nullptr, 99, nullptr, 99, nullptr);
       },
       SAR_INVALIDHANDLEERR},
      {"respond: null ID",
       [&] { return respond(con_, 1, &pub, &temp, &temp, nullptr, 16, id, 18, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: null sponsor ID",
       [&] { return respond(con_, 1, &pub, &temp, &temp, id, 16, nullptr, 18, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: a MAC algorithm",
       [&] { return respond(con_, SGD_SM4_MAC, &pub, &temp, &temp, id, 16, id, 18, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: ID of 65",
       [&] { return respond(con_, SGD_SM1_ECB, &pub, &temp, &temp, id, 65, id, 18, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: sponsor ID of 65",
       [&] { return respond(con_, SGD_SM1_ECB, &pub, &temp, &temp, id, 16, id, 65, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: null sponsor key",
       [&] { return respond(con_, SGD_SM1_ECB, nullptr, &temp, &temp, id, 64, id, 64, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: null sponsor temporary key",
       [&] { return respond(con_, SGD_SM1_ECB, &pub, nullptr, &temp, id, 64, id, 64, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: null record",
       [&] { return respond(con_, SGD_SM1_ECB, &pub, &temp, nullptr, id, 64, id, 64, &out); },
       SAR_INVALIDPARAMERR},
      {"respond: null handle out",
       [&] { return respond(con_, SGD_SM1_ECB, &pub, &temp, &temp, id, 64, id, 64, nullptr); },
       SAR_INVALIDPARAMERR},
  };
  const auto sent = Sent([&] {
    for (const auto &c : kCases) EXPECT_EQ(c.call(), c.code) << c.what;
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(out, nullptr);
  for (HANDLE h : {agreement, session, hash}) SKF_CloseHandle(h);
}

}  // namespace
