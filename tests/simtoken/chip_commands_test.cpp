// The rest of the command set: the block ciphers, the card information, GET RESPONSE, the
// length and class rules every command shares.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "simtoken_test_support.h"

namespace {

// GB/T 32907 example: key and plaintext 0123456789ABCDEFFEDCBA9876543210.
const char kSm4Key[] = "0123456789ABCDEFFEDCBA9876543210";
// Key and plaintext are the same string, so decrypting this block under kSm4Key gives kSm4Key back
// and these two constants cover both directions.
const char kSm4Cipher[] = "681EDF34D206965E86B3E94F536E4246";

using ChipCommands = TokenTest;

// Sends a short-form ECB command: Lc counts key and data, Le the data alone. 48 bytes of data give
// Lc 40 and Le 30. Lc is one byte, so data may be at most 239 bytes; the cast would silently wrap
// a larger sum.
Reply ecb(void *h, uint8_t p1, uint8_t p2, const Bytes &key, const Bytes &data) {
  Bytes cmd = {0x80, 0xF3, p1, p2, static_cast<uint8_t>(16 + data.size())};
  cmd = cat(cat(cmd, key), data);
  cmd.push_back(static_cast<uint8_t>(data.size()));
  return send_apdu(h, cmd);
}

// As ecb(), but the IV sits between key and data and counts in Lc, which leaves room for 223 bytes
// of data. The caller passes the mode bit 80 in p2 itself.
Reply cbc(void *h, uint8_t p1, uint8_t p2, const Bytes &key, const Bytes &iv, const Bytes &data) {
  Bytes cmd = {0x80, 0xF1, p1, p2, static_cast<uint8_t>(32 + data.size())};
  cmd = cat(cat(cat(cmd, key), iv), data);
  cmd.push_back(static_cast<uint8_t>(data.size()));
  return send_apdu(h, cmd);
}

TEST_F(ChipCommands, Sm4IsTheRealAlgorithm) {
  void *h = create_open("T");
  Bytes key = Hex(kSm4Key);
  // The c_str() pointers refer to temporary strings that live until the end of this whole call
  // expression. Raw pointers collected in an earlier statement would dangle.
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
  // CBC is rebuilt here from single ECB blocks: x1 = P1 xor IV gives C1, then x2 = P2 xor C1 gives
  // C2. The second input can't be formed before the first answer is in.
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
  // Three equal blocks of 16 bytes: the ECB check at the end compares the first two blocks of the
  // answer and needs equal input there.
  Bytes data(48, 0x5A);
  Bytes out[3];
  for (uint8_t alg = 0; alg < 3; ++alg) {
    Reply r = ecb(h, 0x00, alg, key, data);
    ASSERT_EQ(r.sw, 0x9000);
    // The same command sent twice must give the same answer, so the cipher may not depend on state
    // left by the call before.
    EXPECT_EQ(r.data, ecb(h, 0x00, alg, key, data).data);
    EXPECT_EQ(ecb(h, 0x01, alg, key, r.data).data, data);
    Bytes iv(16, 0x33);
    Reply c = cbc(h, 0x00, 0x80 | alg, key, iv, data);
    // Setting bit 80 selects the CBC form of the same algorithm number, so 00, 01 and 02 become
    // 80, 81 and 82.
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
  // In order: 8 data bytes (Lc 18 = 16 + 8), Le 08 for a 16-byte answer, no Le, algorithm 03,
  // direction 02, a key without data, and CBC with key and IV but no data. The last row is
  // accepted: Le 00 in the short form asks for up to 256 bytes, so the 16-byte block fits.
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
  // Extended form: 00, Lc 0020 for key and one block, Le 0010. The whole command is 7 + 32 + 2 =
  // 41 bytes, far below 134, so the refusal by the second token comes from the form and not from
  // the length.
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
  // This command has 5 + 240 + 1 = 246 bytes, well over the 134 that bound the extended form.
  run_steps(ext, {{short_cmd.c_str(), 0x9000, "*224"}});
}

// The bytes differ on every run, so tests using them compare with a result computed from the same
// input, not with fixed text.
Bytes random_data(size_t n) {
  Bytes b(n);
  EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
  return b;
}

// OpenSSL's SM4 in ECB or CBC without padding.
Bytes openssl_sm4(bool cbc, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in) {
  // Input must be whole blocks: with padding off, the final call fails if a partial block is left.
  // The output buffer has a spare block because an update may write up to one block more than it
  // was given.
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0;
  int tail = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                              cbc ? iv.data() : nullptr, encrypt ? 1 : 0),
            1);
  // This has to follow the init call. With padding left on, encryption would append a 16-byte
  // block and decryption would try to strip one, and neither result would match the token's.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The result has the length of a, and b must be at least as long.
Bytes xored(const Bytes &a, const Bytes &b) {
  Bytes r(a);
  for (size_t i = 0; i < r.size(); ++i) r[i] ^= b[i];
  return r;
}

// Big-endian two-byte length for the extended forms: 2016 becomes 07 E0. Values above 65535 would
// lose their high bits.
Bytes two(size_t v) {
  return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The five bulk-cipher commands, byte for byte, for direction p1 and algorithm 02 (SM4):
// extended and short ECB, extended and short CBC, and one block of host-chained CBC (the ECB
// instruction with the CBC mode byte).
Bytes ecb_long(uint8_t p1, const Bytes &key, const Bytes &data) {
  // The 00 after P2 marks the extended form, so Le follows as two bytes without a 00 of its own.
  // For 2000 bytes of data Lc is 2016 (07E0) and Le is 2000 (07D0).
  Bytes c = cat(Bytes{0x80, 0xF3, p1, 0x02, 0x00}, two(data.size() + 16));
  return cat(cat(cat(c, key), data), two(data.size()));
}

Bytes ecb_short(uint8_t p1, const Bytes &key, const Bytes &data) {
  Bytes c = {0x80, 0xF3, p1, 0x02, static_cast<uint8_t>(data.size() + 16)};
  return cat(cat(cat(c, key), data), Bytes{static_cast<uint8_t>(data.size())});
}

Bytes cbc_long(uint8_t p1, const Bytes &key, const Bytes &iv, const Bytes &data) {
  // P2 82 is the CBC bit 80 with algorithm 02. The 32 added to Lc are key and IV.
  Bytes c = cat(Bytes{0x80, 0xF1, p1, 0x82, 0x00}, two(data.size() + 32));
  return cat(cat(cat(cat(c, key), iv), data), two(data.size()));
}

Bytes cbc_short(uint8_t p1, const Bytes &key, const Bytes &iv, const Bytes &data) {
  Bytes c = {0x80, 0xF1, p1, 0x82, static_cast<uint8_t>(data.size() + 32)};
  return cat(cat(cat(cat(c, key), iv), data), Bytes{static_cast<uint8_t>(data.size())});
}

// Lc and Le are fixed at 20 and 10, so block must be exactly 16 bytes. No IV is sent; the caller
// does the XOR, before encrypting or after decrypting.
Bytes host_chained(uint8_t p1, const Bytes &key, const Bytes &block) {
  return cat(cat(cat(Bytes{0x80, 0xF3, p1, 0x82, 0x20}, key), block), Bytes{0x10});
}

TEST_F(ChipCommands, TheFiveBulkCommandFormsAgreeWithOpenSslSm4) {
  void *h = create_open("T");
  Bytes key = random_data(16);
  Bytes iv = random_data(16);
  for (size_t len : {16, 112, 208, 240, 2000}) {
    Bytes plain = random_data(len);
    // ECB ignores the IV passed here.
    Bytes ecb_c = openssl_sm4(false, true, key, iv, plain);
    Bytes cbc_c = openssl_sm4(true, true, key, iv, plain);
    struct Case {
      const char *form;
      Bytes command;
      Bytes answer;
    };
    std::vector<Case> cases = {
        {"ECB long encrypt", ecb_long(0x00, key, plain), ecb_c},
        {"ECB long decrypt", ecb_long(0x01, key, ecb_c), plain},
        {"CBC long encrypt", cbc_long(0x00, key, iv, plain), cbc_c},
        {"CBC long decrypt", cbc_long(0x01, key, iv, cbc_c), plain},
    };
    // CBC sets the limit for both short forms: 208 + 32 = 240 fits the one-byte Lc, 240 + 32 = 272
    // does not. ECB with 240 bytes would need 256, which the cast would turn into Lc 00.
    if (len + 32 <= 255) {
      cases.push_back({"ECB short encrypt", ecb_short(0x00, key, plain), ecb_c});
      cases.push_back({"ECB short decrypt", ecb_short(0x01, key, ecb_c), plain});
      cases.push_back({"CBC short encrypt", cbc_short(0x00, key, iv, plain), cbc_c});
      cases.push_back({"CBC short decrypt", cbc_short(0x01, key, iv, cbc_c), plain});
    }
    for (const Case &c : cases) {
      Reply r = send_apdu(h, c.command);
      EXPECT_EQ(r.sw, 0x9000) << c.form << " " << len;
      EXPECT_EQ(HexText(r.data, true), HexText(c.answer, true)) << c.form << " " << len;
    }
    // Host-chained CBC: one block a command, the chaining done outside.
    Bytes chained;
    Bytes back;
    Bytes prev = iv;
    for (size_t off = 0; off < len; off += 16) {
      Bytes block(plain.begin() + off, plain.begin() + off + 16);
      Reply e = send_apdu(h, host_chained(0x00, key, xored(block, prev)));
      ASSERT_EQ(e.sw, 0x9000);
      Reply d = send_apdu(h, host_chained(0x01, key, e.data));
      ASSERT_EQ(d.sw, 0x9000);
      // Decryption must XOR with the previous ciphertext block, or the IV for the first one, so
      // this comes before prev moves on to the current block.
      back = cat(back, xored(d.data, prev));
      prev = e.data;
      chained = cat(chained, e.data);
    }
    EXPECT_EQ(HexText(chained, true), HexText(cbc_c, true)) << len;
    EXPECT_EQ(HexText(back, true), HexText(plain, true)) << len;
  }
}

TEST_F(ChipCommands, BulkCommandsRefusePartialBlocksAndOverlongForms) {
  void *h = create_open("T", "--max-apdu 134");
  Bytes key = random_data(16);
  Bytes iv = random_data(16);
  // None of these is a multiple of 16, and even the longest command, extended CBC with 79 bytes,
  // is 7 + 111 + 2 = 120 bytes. The refusals therefore come from the partial block and not from
  // the limit of 134.
  for (size_t len : {1, 15, 17, 20, 40, 79}) {
    Bytes data = random_data(len);
    for (uint8_t p1 : {0x00, 0x01}) {
      EXPECT_EQ(send_apdu(h, ecb_long(p1, key, data)).sw, 0x6700) << len;
      EXPECT_EQ(send_apdu(h, ecb_short(p1, key, data)).sw, 0x6700) << len;
      EXPECT_EQ(send_apdu(h, cbc_long(p1, key, iv, data)).sw, 0x6700) << len;
      EXPECT_EQ(send_apdu(h, cbc_short(p1, key, iv, data)).sw, 0x6700) << len;
    }
  }
  EXPECT_EQ(send_apdu(h, host_chained(0x00, key, random_data(16))).sw, 0x9000);
  EXPECT_EQ(send_apdu(h, cat(cat(Hex("80F3008218"), key), random_data(8))).sw, 0x6700);
  // At MaxApduLen 134 the pieces are 80 bytes: 121 bytes for CBC, 137 with one block more.
  EXPECT_EQ(send_apdu(h, cbc_long(0x00, key, iv, random_data(80))).sw, 0x9000);
  EXPECT_EQ(send_apdu(h, cbc_long(0x00, key, iv, random_data(96))).sw, 0x6700);
  // The 96 bytes just refused in the extended form pass in the short one: 5 + 128 + 1 = 134 bytes.
  EXPECT_EQ(send_apdu(h, cbc_short(0x00, key, iv, random_data(96))).sw, 0x9000);
  // A token without extended lengths takes the short forms only.
  void *s = create_open("S", "--extended no");
  // Two whole blocks, so only the extended form can be the reason for the refusals that follow.
  Bytes data = random_data(32);
  EXPECT_EQ(send_apdu(s, ecb_long(0x00, key, data)).sw, 0x6700);
  EXPECT_EQ(send_apdu(s, cbc_long(0x00, key, iv, data)).sw, 0x6700);
  EXPECT_EQ(send_apdu(s, ecb_short(0x00, key, data)).data, openssl_sm4(false, true, key, iv, data));
  EXPECT_EQ(send_apdu(s, cbc_short(0x00, key, iv, data)).data,
            openssl_sm4(true, true, key, iv, data));
}

TEST_F(ChipCommands, BulkAnswersComeWholeOnATokenThatHoldsResponsesBack) {
  void *h = create_open("G", "--get-response 2");
  Bytes key = random_data(16);
  Bytes iv = random_data(16);
  Bytes data = random_data(80);
  const Bytes commands[] = {ecb_long(0x00, key, data), ecb_short(0x01, key, data),
                            cbc_long(0x00, key, iv, data), cbc_short(0x01, key, iv, data),
                            host_chained(0x00, key, Bytes(data.begin(), data.begin() + 16))};
  for (const Bytes &c : commands) {
    Reply r = send_apdu(h, c);
    EXPECT_EQ(r.sw, 0x9000) << HexText(c, true);
    // INS F3 with Lc 20 picks out the host-chained command, whose answer is one block. The
    // extended ECB command has 00 in that byte, and the short one has 60 (16 + 80).
    EXPECT_EQ(r.data.size(), c[1] == 0xF3 && c[4] == 0x20 ? 16u : 80u) << HexText(c, true);
  }
  EXPECT_EQ(HexText(send_apdu(h, ecb_long(0x00, key, data)).data, true),
            HexText(openssl_sm4(false, true, key, iv, data), true));
  // Other answers still come through GET RESPONSE.
  run_steps(h, {{"0084000008", 0x6108, ""}});
}

TEST_F(ChipCommands, CardInformationCarriesSpaceAndByte9) {
  // 131328 is 2 * 65536 + 1 * 256 + 0, which the checks below find as 2 in the low two bits of
  // byte 7, 01 in byte 5 and 00 in byte 6. The option 39 is hexadecimal, the character '9'.
  void *h = create_open("T", "--total-space 131328 --card-info9 39");
  Reply r = apdu(h, "BFC800000F");
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 15u);
  EXPECT_EQ(r.data[5], 0x01);
  EXPECT_EQ(r.data[6], 0x00);
  EXPECT_EQ(r.data[7] & 0x03, 0x02);
  EXPECT_EQ(r.data[9], '9');
  auto free_space = [](const Bytes &c) {
    // Free space is an 18-bit number: bits 4 and 5 of byte 7 on top, then bytes 13 and 14.
    return 65536u * ((c[7] >> 4) & 3) + 256u * c[13] + c[14];
  };
  uint32_t before = free_space(r.data);
  EXPECT_GT(before, 130000u);
  ASSERT_EQ(ext_auth(h), 0x9000);
  ASSERT_EQ(apdu(h, "80E000030D00210400000000000000000000").sw, 0x9000);
  // The command above carries the size 0400, 1024 bytes; the free space drops by that and 32 bytes
  // more.
  EXPECT_EQ(free_space(apdu(h, "BFC800000F").data), before - 1024 - 32);
  run_steps(h, {{"BFC800000E", 0x6700, ""}, {"BFC801000F", 0x6A86, ""}});
}

TEST_F(ChipCommands, UnknownInstructionsClassesAndFraming) {
  void *h = create_open("T");
  // A4 is known under class 00 but answers 6D00 under class 80, while classes A0 and 04 are
  // refused as such with 6E00. The framing rows are a header of three bytes and an Lc of 5 with
  // one data byte. The final select shows that the token still works after the errors.
  run_steps(h, {
                   {"00CA000000", 0x6D00, ""},
                   {"80DA000000", 0x6D00, ""},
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
  // With the option at 2, the first GET RESPONSE only repeats 61xx without data and the second
  // delivers. In the last group, asking for 4 of 8 bytes returns 4 with 6104 for the rest, which
  // the next call fetches without another empty round.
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
  // With the option at 1 the first GET RESPONSE already delivers the data.
  void *once = create_open("H", "--get-response 1");
  run_steps(once, {{"8022010002", 0x6102, ""}, {"00C0000002", 0x9000, "0101"}});
}

}  // namespace
