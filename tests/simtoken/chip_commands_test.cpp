// The rest of the command set: the block ciphers, the card information, GET RESPONSE, the
// length and class rules every command shares.
#include "simtoken_test_support.h"

namespace {

// GB/T 32907 example: key and plaintext 0123456789ABCDEFFEDCBA9876543210.
const char kSm4Key[] = "0123456789ABCDEFFEDCBA9876543210";
const char kSm4Cipher[] = "681EDF34D206965E86B3E94F536E4246";

using ChipCommands = TokenTest;

Reply ecb(void *h, uint8_t p1, uint8_t p2, const Bytes &key, const Bytes &data) {
  Bytes cmd = {0x80, 0xF3, p1, p2, static_cast<uint8_t>(16 + data.size())};
  cmd = cat(cat(cmd, key), data);
  cmd.push_back(static_cast<uint8_t>(data.size()));
  return send_apdu(h, cmd);
}

Reply cbc(void *h, uint8_t p1, uint8_t p2, const Bytes &key, const Bytes &iv, const Bytes &data) {
  Bytes cmd = {0x80, 0xF1, p1, p2, static_cast<uint8_t>(32 + data.size())};
  cmd = cat(cat(cat(cmd, key), iv), data);
  cmd.push_back(static_cast<uint8_t>(data.size()));
  return send_apdu(h, cmd);
}

TEST_F(ChipCommands, Sm4IsTheRealAlgorithm) {
  void *h = create_open("T");
  Bytes key = Hex(kSm4Key);
  run_steps(
      h, {
             {(std::string("80F3000220") + kSm4Key + kSm4Key + "10").c_str(), 0x9000, kSm4Cipher},
             {(std::string("80F3010220") + kSm4Key + kSm4Cipher + "10").c_str(), 0x9000, kSm4Key},
             // The algorithm is P2 & 7F: the CBC mode byte in an ECB command is SM4-ECB.
             {(std::string("80F3008220") + kSm4Key + kSm4Key + "10").c_str(), 0x9000, kSm4Cipher},
         });
  // CBC chains each block from the one before.
  Bytes iv = Hex("000102030405060708090A0B0C0D0E0F");
  Bytes plain = cat(Hex(kSm4Key), Hex("00112233445566778899AABBCCDDEEFF"));
  Reply c = cbc(h, 0x00, 0x82, key, iv, plain);
  ASSERT_EQ(c.sw, 0x9000);
  Bytes x1(16), x2(16);
  for (int i = 0; i < 16; ++i) x1[i] = plain[i] ^ iv[i];
  Reply b1 = ecb(h, 0x00, 0x02, key, x1);
  for (int i = 0; i < 16; ++i) x2[i] = plain[16 + i] ^ b1.data[i];
  Reply b2 = ecb(h, 0x00, 0x02, key, x2);
  EXPECT_EQ(HexText(c.data, true), HexText(cat(b1.data, b2.data), true));
  EXPECT_EQ(HexText(cbc(h, 0x01, 0x82, key, iv, c.data).data, true), HexText(plain, true));
}

TEST_F(ChipCommands, TheStandInsAreDistinctDeterministicBlockCiphers) {
  void *h = create_open("T");
  Bytes key = Hex(kSm4Key);
  Bytes data(48, 0x5A);
  Bytes out[3];
  for (uint8_t alg = 0; alg < 3; ++alg) {
    Reply r = ecb(h, 0x00, alg, key, data);
    ASSERT_EQ(r.sw, 0x9000);
    EXPECT_EQ(r.data, ecb(h, 0x00, alg, key, data).data);
    EXPECT_EQ(ecb(h, 0x01, alg, key, r.data).data, data);
    Bytes iv(16, 0x33);
    Reply c = cbc(h, 0x00, 0x80 | alg, key, iv, data);
    EXPECT_EQ(cbc(h, 0x01, 0x80 | alg, key, iv, c.data).data, data);
    out[alg] = r.data;
  }
  EXPECT_NE(out[0], out[1]);
  EXPECT_NE(out[0], out[2]);
  EXPECT_NE(out[1], out[2]);
  // A 128-bit block cipher: equal blocks in, equal blocks out (ECB), 16 bytes each.
  EXPECT_EQ(Bytes(out[0].begin(), out[0].begin() + 16),
            Bytes(out[0].begin() + 16, out[0].begin() + 32));
}

TEST_F(ChipCommands, CipherLengthsAndParameters) {
  void *h = create_open("T");
  std::string key = kSm4Key;
  run_steps(h, {
                   {("80F3000218" + key + "0001020304050607" + "08").c_str(), 0x6700, ""},
                   {("80F3000220" + key + key + "08").c_str(), 0x6700, ""},
                   {("80F3000220" + key + key).c_str(), 0x6700, ""},
                   {("80F3000320" + key + key + "10").c_str(), 0x6A86, ""},
                   {("80F3020220" + key + key + "10").c_str(), 0x6A86, ""},
                   {("80F3000210" + key + "00").c_str(), 0x6700, ""},
                   {("80F1000220" + key + key + "10").c_str(), 0x6700, ""},
                   {("80F3000220" + key + key + "00").c_str(), 0x9000, kSm4Cipher},
               });
}

TEST_F(ChipCommands, ExtendedLengthDependsOnTheTokenKind) {
  std::string probe = "80F30000000020" + std::string(64, '0') + "0010";
  void *ext = create_open("E", "--max-apdu 134");
  void *shrt = create_open("S", "--extended no");
  run_steps(ext, {{probe.c_str(), 0x9000, "*16"}});
  run_steps(shrt, {{probe.c_str(), 0x6700, ""}});
  // The longest command the reader takes is MaxApduLen: 7 + 16 + 96 + 2 = 121 fits, 137 not.
  std::string fits = "80F30002000070" + std::string(kSm4Key) + std::string(192, '0') + "0060";
  std::string too_long = "80F30002000080" + std::string(kSm4Key) + std::string(224, '0') + "0070";
  run_steps(ext, {{fits.c_str(), 0x9000, "*96"}, {too_long.c_str(), 0x6700, ""}});
  // Short commands stay accepted whatever MaxApduLen says.
  std::string short_cmd = "80F30002F0" + std::string(kSm4Key) + std::string(448, '0') + "E0";
  run_steps(ext, {{short_cmd.c_str(), 0x9000, "*224"}});
}

TEST_F(ChipCommands, CardInformationCarriesSpaceAndByte9) {
  void *h = create_open("T", "--total-space 131328 --card-info9 39");
  Reply r = apdu(h, "BFC800000F");
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 15u);
  EXPECT_EQ(r.data[5], 0x01);
  EXPECT_EQ(r.data[6], 0x00);
  EXPECT_EQ(r.data[7] & 0x03, 0x02);
  EXPECT_EQ(r.data[9], '9');
  auto free_space = [](const Bytes &c) {
    return 65536u * ((c[7] >> 4) & 3) + 256u * c[13] + c[14];
  };
  uint32_t before = free_space(r.data);
  EXPECT_GT(before, 130000u);
  ASSERT_EQ(ext_auth(h), 0x9000);
  ASSERT_EQ(apdu(h, "80E000030D00210400000000000000000000").sw, 0x9000);
  EXPECT_EQ(free_space(apdu(h, "BFC800000F").data), before - 1024 - 32);
  run_steps(h, {{"BFC800000E", 0x6700, ""}, {"BFC801000F", 0x6A86, ""}});
}

TEST_F(ChipCommands, UnknownInstructionsClassesAndFraming) {
  void *h = create_open("T");
  run_steps(h, {
                   {"00CA000000", 0x6D00, ""},
                   {"80D01A1B00", 0x6D00, ""},
                   {"80A4000000", 0x6D00, ""},
                   {"A0A4000000", 0x6E00, ""},
                   {"04B0000004", 0x6E00, ""},
                   {"00A400", 0x6700, ""},
                   {"00B000000501", 0x6700, ""},
                   {"00A4000000", 0x9000, ""},
               });
}

TEST_F(ChipCommands, ResponsesComeThroughGetResponseOnThatKind) {
  void *h = create_open("G", "--get-response 2");
  run_steps(h, {
                   {"00C0000008", 0x6985, ""},
                   {"0084000008", 0x6108, ""},
                   {"00C0000008", 0x6108, ""},
                   {"00C0000008", 0x9000, "*8"},
                   {"00C0000008", 0x6985, ""},
                   // Another command drops what was held back.
                   {"0084000004", 0x6104, ""},
                   {"00A4000000", 0x9000, ""},
                   {"00C0000004", 0x6985, ""},
                   // Commands without response data answer at once.
                   {"0084000008", 0x6108, ""},
                   {"00C0000008", 0x6108, ""},
                   {"00C0000004", 0x6104, "*4"},
                   {"00C0000004", 0x9000, "*4"},
               });
  void *once = create_open("H", "--get-response 1");
  run_steps(once, {{"8022010002", 0x6102, ""}, {"00C0000002", 0x9000, "0101"}});
}

}  // namespace
