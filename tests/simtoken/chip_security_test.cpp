// The chip's security commands at command level: GET CHALLENGE, EXTERNAL AUTHENTICATE, WRITE
// KEY, the PIN mode, VERIFY, CHANGE PIN, RELOAD PIN and the MAC-protected key rewrite.
#include <functional>

#include "simtoken_test_support.h"

namespace {

const char kCardPin[] = "123456789012";
const char kAdminKey[] = "000102030405060708090A0B0C0D0E0F";

// The block goes to test_des through raw pointers, so key and block must each hold at least eight
// bytes; nothing here checks their length. With encrypt set to false the same call decrypts.
Bytes des(const Bytes &key, const Bytes &block, bool encrypt = true) {
  uint8_t out[8];
  test_des(key.data(), block.data(), out, encrypt);
  return Bytes(out, out + 8);
}

// Reads exactly the first eight bytes of both inputs by unchecked index, so shorter inputs are not
// allowed and extra bytes are ignored.
Bytes xor8(const Bytes &a, const Bytes &b) {
  Bytes r(8);
  for (int i = 0; i < 8; ++i) r[i] = a[i] ^ b[i];
  return r;
}

// ISO/IEC 9797-1 MAC algorithm 3 from the initial value over whole blocks: first 4 bytes.
Bytes mac3(const Bytes &key, const Bytes &iv, const Bytes &msg) {
  // The 16-byte key is cut into halves: K1 chains the blocks, while K2 enters just once, in the
  // closing step.
  Bytes k1(key.begin(), key.begin() + 8);
  Bytes k2(key.begin() + 8, key.end());
  Bytes s = iv;
  // No padding is added here, so msg must already be a multiple of eight bytes. rewrite_command
  // sees to that: 5 header bytes, 19 data bytes and 8 padding bytes make 32, which is four blocks.
  for (size_t off = 0; off < msg.size(); off += 8)
    s = des(k1, xor8(s, Bytes(msg.begin() + off, msg.begin() + off + 8)));
  // Decrypting with K2 and encrypting again with K1 turns the last block into two-key triple DES;
  // without it the result would be a plain single-DES CBC MAC.
  s = des(k1, des(k2, s, false));
  return Bytes(s.begin(), s.begin() + 4);
}

class ChipSecurity : public TokenTest {
 protected:
  // An application DF AD01 with its key file: user PIN (3 tries) and administrator keys 1A
  // and 01 (5 tries).
  void *make_app(const std::string &name, const std::string &options = "") {
    void *h = create_open(name, options);
    EXPECT_EQ(ext_auth(h), 0x9000);
    // The order matters: the DF comes first, then the key file inside it, then the records that
    // need the file. In each record the seventh data byte is the try limit, 03 for the PIN and 05
    // for both keys. The c_str() pointers stay valid until this full expression ends, so the steps
    // must be used up within this call.
    run_steps(
        h,
        {
            {"80E000010DAD01E80000000000000100000F", 0x9000, ""},
            {"80E0000B08001401000120000F", 0x9000, ""},
            {(std::string("80D40014101F001A010F0F0300") + kCardPin + "FFFF").c_str(), 0x9000, ""},
            {(std::string("80D4001418011A00000000050") + "0" + kAdminKey).c_str(), 0x9000, ""},
            {(std::string("80D400141801010000000005") + "00" + kAdminKey).c_str(), 0x9000, ""},
        });
    return h;
  }

  // The six descriptor bytes after its first zero byte, byte 12 read as E0 when it is DF
  // unless raw is asked for.
  Bytes descriptor_bytes(void *h, bool raw = false) {
    // Room for 64 hex digits and the terminator, which decodes to at most 32 bytes.
    char text[65] = {0};
    EXPECT_EQ(token_lib().get_descriptor(h, text), 0x9000);
    Bytes d = Hex(text);
    // The replacement comes before the search, so it counts by the position in the whole
    // descriptor and not by the position among the six bytes returned.
    if (!raw && d.size() > 12 && d[12] == 0xDF) d[12] = 0xE0;
    // The bound leaves six bytes after the zero: in a 32-byte descriptor the last index tried is
    // 25, which yields bytes 26 to 31.
    for (size_t i = 0; i + 6 < d.size(); ++i)
      if (d[i] == 0) return Bytes(d.begin() + i + 1, d.begin() + i + 7);
    ADD_FAILURE() << "descriptor without a zero byte";
    // Six zero bytes keep the indexing in pin_key valid after the failure has been recorded.
    return Bytes(6);
  }

  // K2 of the encrypted PIN commands for a challenge c and card PIN.
  Bytes pin_key(const Bytes &d, const Bytes &c, const Bytes &pin, int x, int y, int z) {
    // x, y and z are indexes into the challenge. VERIFY passes 2, 0, 1, so the block is the six
    // descriptor bytes each XORed with c[2], then c[0]^c[2] and c[1]^c[2]. CHANGE PIN passes 5, 6,
    // 7 and so needs all eight challenge bytes.
    Bytes block(8);
    for (int i = 0; i < 6; ++i) block[i] = d[i] ^ c[x];
    block[6] = c[y] ^ c[x];
    block[7] = c[z] ^ c[x];
    // The six PIN bytes and two challenge bytes make up the eight-byte DES key; a PIN of another
    // length would break this.
    Bytes k1 = cat(pin, Bytes{c[3], c[4]});
    return des(k1, block);
  }

  // The PIN itself is not sent. It goes into K2, and the data field is the challenge encrypted
  // under K2, so a wrong PIN shows up as a wrong cryptogram. P1 01 marks this form, where the
  // plain one has 00.
  Bytes verify_command(void *h, const Bytes &pin, const Bytes &c, bool raw_descriptor = false) {
    Bytes k2 = pin_key(descriptor_bytes(h, raw_descriptor), c, pin, 2, 0, 1);
    return cat(Hex("0020010008"), des(k2, c));
  }

  uint16_t verify_encrypted(void *h, const Bytes &pin, bool raw_descriptor = false) {
    // The descriptor is read after this, inside verify_command, so the challenge has to survive
    // that read.
    Reply c = apdu(h, "0084000008");
    return send_apdu(h, verify_command(h, pin, c.data, raw_descriptor)).sw;
  }

  Bytes change_command(void *h, const Bytes &old_pin, const Bytes &new_pin, const Bytes &c) {
    Bytes k2 = pin_key(descriptor_bytes(h), c, old_pin, 5, 6, 7);
    // The 16 bytes are encrypted as two separate blocks without chaining, and the new PIN
    // straddles them. Changing 123456789012 to 987654321098 gives 12 34 56 78 90 12 FF 98 and 76
    // 54 32 10 98 FF FF FF.
    Bytes p = cat(cat(old_pin, Bytes{0xFF}), cat(new_pin, Hex("FFFFFF")));
    Bytes data =
        cat(des(k2, Bytes(p.begin(), p.begin() + 8)), des(k2, Bytes(p.begin() + 8, p.end())));
    return cat(Hex("805E810010"), data);
  }

  Bytes reload_mac(const Bytes &key, const Bytes &pin) {
    // The MAC key is the XOR of the two key halves. For kAdminKey, 00..07 against 08..0F gives
    // eight bytes of 08.
    Bytes k1 = xor8(Bytes(key.begin(), key.begin() + 8), Bytes(key.begin() + 8, key.end()));
    // The six PIN bytes with 80 00 fill exactly one block, so a single DES call is the whole MAC.
    Bytes c = des(k1, cat(pin, Hex("8000")));
    return Bytes(c.begin(), c.begin() + 4);
  }

  Bytes rewrite_command(uint8_t id, const Bytes &mac_key, const Bytes &new_key, const Bytes &c) {
    Bytes data = cat(Bytes{0x01, id, 0x00}, new_key);
    // Lc 17 is 23: the 19 bytes of data plus the 4 MAC bytes appended at the end. The MAC covers
    // this header too, so the Lc in it must be the final one.
    Bytes header = Hex("84D4011417");
    Bytes msg = cat(cat(header, data), Hex("8000000000000000"));
    // The four-byte challenge is filled with zeros to an eight-byte initial value. A challenge
    // longer than eight bytes would make the subtraction wrap.
    Bytes iv = cat(c, Bytes(8 - c.size(), 0));
    return cat(cat(header, data), mac3(mac_key, iv, msg));
  }

  uint16_t rewrite_admin_key(void *h, uint8_t id, const Bytes &mac_key, const Bytes &new_key) {
    Reply c = apdu(h, "0084000004");
    EXPECT_EQ(c.sw, 0x9000);
    return send_apdu(h, rewrite_command(id, mac_key, new_key, c.data)).sw;
  }
};

TEST_F(ChipSecurity, GetChallengeGivesFourOrEightBytes) {
  void *h = create_open("T");
  run_steps(h, {
                   {"0084000004", 0x9000, "*4"},
                   {"0084000008", 0x9000, "*8"},
                   {"0084000010", 0x6700, ""},
                   {"0084000000", 0x6700, ""},
                   {"0084000108", 0x6A86, ""},
               });
  // Two challenges in a row must differ, otherwise a cryptogram could be used a second time.
  EXPECT_NE(apdu(h, "0084000008").data, apdu(h, "0084000008").data);
}

TEST_F(ChipSecurity, ExternalAuthenticateChecksTheLastChallenge) {
  void *accept = create_open("A");
  void *refuse = create_open("R", "--ext-auth refuse");
  // This has to come before any GET CHALLENGE on the token, since 6985 here stands for the absence
  // of a challenge.
  EXPECT_EQ(apdu(accept, "008200000800000000000000 00").sw, 0x6985);
  EXPECT_EQ(ext_auth(accept), 0x9000);
  EXPECT_EQ(ext_auth(refuse), 0x6300);
  // The challenge survives commands that do not use it; the next GET CHALLENGE replaces it.
  Reply c = apdu(accept, "0084000008");
  const uint8_t key[8] = ZERB_EXT_AUTH_KEY_INIT;
  Bytes crypt = des(Bytes(key, key + 8), c.data);
  run_steps(accept, {{"00A4000000", 0x9000, ""}, {"BFC800000F", 0x9000, "*15"}});
  EXPECT_EQ(send_apdu(accept, cat(Hex("0082000008"), crypt)).sw, 0x9000);
  c = apdu(accept, "0084000008");
  crypt = des(Bytes(key, key + 8), c.data);
  // The answer is dropped on purpose: crypt was computed for the challenge before this one, so it
  // must now be refused with 6300.
  apdu(accept, "0084000008");
  EXPECT_EQ(send_apdu(accept, cat(Hex("0082000008"), crypt)).sw, 0x6300);
  // The refused attempt has just used up the challenge, yet these two get 6700 and 6A86 rather
  // than 6985: length and parameters are checked before the challenge is looked for.
  EXPECT_EQ(apdu(accept, "0082000007 00000000000000").sw, 0x6700);
  EXPECT_EQ(apdu(accept, "0082000108 0000000000000000").sw, 0x6A86);
}

// Each command that proves something with the challenge uses it up, whether it passes or not:
// the same command again, or the right one after a refused one, finds no challenge. Each case
// rewrites nothing for good (the PIN and the key stay), so that only the challenge decides.
TEST_F(ChipSecurity, AChallengeServesOneCommandAcceptedOrNot) {
  const Bytes pin = Hex(kCardPin);
  const Bytes admin = Hex(kAdminKey);
  const uint8_t key[8] = ZERB_EXT_AUTH_KEY_INIT;
  struct Case {
    const char *what;
    const char *options;
    const char *get_challenge;
    // Builds the command for a given challenge. The lambdas capture pin, admin and key by
    // reference, so they must not be used after this test body ends.
    std::function<Bytes(void *, const Bytes &)> command;
  };
  const Case cases[] = {
      {"external authenticate", "", "0084000008",
       [&](void *, const Bytes &c) { return cat(Hex("0082000008"), des(Bytes(key, key + 8), c)); }},
      {"encrypted verify", "--pin-mode 00", "0084000008",
       [&](void *h, const Bytes &c) { return verify_command(h, pin, c); }},
      {"encrypted change pin", "--pin-mode 08", "0084000008",
       [&](void *h, const Bytes &c) { return change_command(h, pin, pin, c); }},
      {"key rewrite under a mac", "", "0084000004",
       [&](void *, const Bytes &c) { return rewrite_command(0x01, admin, admin, c); }},
  };
  int n = 0;
  for (const Case &k : cases) {
    // Every case gets a token of its own, T1 to T4, so tries lost in one case cannot disturb the
    // next.
    void *h = make_app("T" + std::to_string(++n), k.options);
    Reply c = apdu(h, k.get_challenge);
    Bytes command = k.command(h, c.data);
    EXPECT_EQ(send_apdu(h, command).sw, 0x9000) << k.what;
    EXPECT_EQ(send_apdu(h, command).sw, 0x6985) << k.what << ": replayed";
    c = apdu(h, k.get_challenge);
    command = k.command(h, c.data);
    Bytes wrong = command;
    // The last byte belongs to the cryptogram or the MAC in all four cases, so the command keeps a
    // valid length and fails on its proof alone.
    wrong.back() ^= 0x01;
    uint16_t refused = send_apdu(h, wrong).sw;
    EXPECT_NE(refused, 0x9000) << k.what;
    // 6985 would mean that no challenge was found; the refusal must come from the wrong proof, or
    // the following check would show nothing.
    EXPECT_NE(refused, 0x6985) << k.what;
    EXPECT_EQ(send_apdu(h, command).sw, 0x6985) << k.what << ": after a refusal";
    // A fresh challenge serves again.
    c = apdu(h, k.get_challenge);
    EXPECT_EQ(send_apdu(h, k.command(h, c.data)).sw, 0x9000) << k.what;
  }
}

TEST_F(ChipSecurity, ARefusalNeitherCancelsASuccessNorLocks) {
  void *h = create_open("T");
  ASSERT_EQ(ext_auth(h), 0x9000);
  for (int i = 0; i < 12; ++i) {
    // Each wrong try needs a fresh challenge, or it would end in 6985 instead of being compared
    // and refused with 6300.
    apdu(h, "0084000008");
    EXPECT_EQ(apdu(h, "00820000080102030405060708").sw, 0x6300);
  }
  // Creating a file still works after twelve refusals, so the earlier authentication holds; the
  // success below shows that the refusals did not add up to a lock.
  EXPECT_EQ(apdu(h, "80E000030D00300010000000000000000000").sw, 0x9000);
  EXPECT_EQ(ext_auth(h), 0x9000);
}

TEST_F(ChipSecurity, TheDeviceKeyAuthenticatesThroughTheChipsOwnSsf33) {
  for (const char *kind : {"--ext-auth refuse", "--ext-auth accept"}) {
    // Skips the 11 characters of "--ext-auth ", leaving "refuse" or "accept" as the token name.
    std::string name = kind + 11;
    void *h = create_open(name, std::string(kind) + " --device-key abcde");
    Reply c = apdu(h, "0084000008");
    // The five-character device key is filled with zeros to 16 bytes.
    Bytes key = cat(Bytes{'a', 'b', 'c', 'd', 'e'}, Bytes(11, 0));
    Reply r =
        send_apdu(h, cat(cat(cat(Hex("80F3000020"), key), c.data), cat(Bytes(8, 0), Hex("10"))));
    ASSERT_EQ(r.sw, 0x9000);
    ASSERT_EQ(r.data.size(), 16u);
    // The 16-byte cipher block is folded to the eight bytes that EXTERNAL AUTHENTICATE takes by
    // XORing its halves. Its input was the eight-byte challenge followed by eight zero bytes.
    Bytes fold =
        xor8(Bytes(r.data.begin(), r.data.begin() + 8), Bytes(r.data.begin() + 8, r.data.end()));
    EXPECT_EQ(send_apdu(h, cat(Hex("0082000008"), fold)).sw, 0x9000) << kind;
    EXPECT_EQ(apdu(h, "80E000030D00300010000000000000000000").sw, 0x9000) << kind;
  }
}

TEST_F(ChipSecurity, WriteKeyReplacesTheDeviceKeyInTheMfOnly) {
  void *h = create_open("R", "--ext-auth refuse --device-key old");
  // Authenticates with the key given, enciphering a fresh challenge on the chip and folding the
  // result, and returns the final status so that both success and refusal can be expected.
  auto device_auth = [&](const Bytes &key) {
    Reply c = apdu(h, "0084000008");
    Reply r =
        send_apdu(h, cat(cat(cat(Hex("80F3000020"), key), c.data), cat(Bytes(8, 0), Hex("10"))));
    Bytes fold =
        xor8(Bytes(r.data.begin(), r.data.begin() + 8), Bytes(r.data.begin() + 8, r.data.end()));
    return send_apdu(h, cat(Hex("0082000008"), fold)).sw;
  };
  Bytes old_key = cat(Bytes{'o', 'l', 'd'}, Bytes(13, 0));
  Bytes new_key = Hex("00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(send_apdu(h, cat(Hex("80D4010013000000"), new_key)).sw, 0x6982);
  ASSERT_EQ(device_auth(old_key), 0x9000);
  run_steps(h, {{"80E000010DAD01E80000000000000100000F", 0x9000, ""}});
  // The DF just created is current now, so the same command that works in the MF answers 6985. The
  // MF must be selected again before the real write.
  EXPECT_EQ(send_apdu(h, cat(Hex("80D4010013000000"), new_key)).sw, 0x6985);
  EXPECT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  EXPECT_EQ(send_apdu(h, cat(Hex("80D4010012000000"), Bytes(15, 0))).sw, 0x6700);
  EXPECT_EQ(send_apdu(h, cat(Hex("80D4010013000000"), new_key)).sw, 0x9000);
  EXPECT_EQ(device_auth(old_key), 0x6300);
  EXPECT_EQ(device_auth(new_key), 0x9000);
}

TEST_F(ChipSecurity, KeyRecordsNeedTheExternalAuthentication) {
  void *h = make_app("T");
  uint8_t atr[32];
  int16_t atr_len = 0;
  // The reset drops the authentication that make_app needed, so the first key record below meets a
  // missing right.
  ASSERT_EQ(token_lib().reset_card(h, atr, &atr_len, 0), 0x9000);
  // Without the authentication a well-formed record gets 6982, but a wrong length or P2 still gets
  // 6700 or 6A86, so those checks come before the access check.
  run_steps(h, {
                   {"00A4010002AD01", 0x9000, ""},
                   {"80D40014101F001A010F0F0300123456789012FFFF", 0x6982, ""},
                   {"80D40014 0F 1F001A010F0F0300123456789012FF", 0x6700, ""},
                   {"80D40015101F001A010F0F0300123456789012FFFF", 0x6A86, ""},
               });
  ASSERT_EQ(ext_auth(h), 0x9000);
  // Now that the right is there, the content decides: type byte 1E instead of 1F gives 6A80, and
  // in the MF there is no key file to write to, hence 6A82.
  run_steps(h, {
                   {"80D40014101E001A010F0F0300123456789012FFFF", 0x6A80, ""},
                   {"00A4000000", 0x9000, ""},
                   {"80D40014101F001A010F0F0300123456789012FFFF", 0x6A82, ""},
               });
}

TEST_F(ChipSecurity, PlainVerifyCountsTriesAndBlocks) {
  void *h = make_app("T");
  // The low digit of 63Cx is the number of tries left. A correct PIN sets it back to three, which
  // is why 63C2 comes round again. Once it reaches zero even the correct PIN gets 6983, while a
  // bad length or P1 is still reported as such.
  run_steps(h, {
                   {"0020000006123456789012", 0x9000, ""},
                   {"0020000006000000000000", 0x63C2, ""},
                   {"0020000006000000000000", 0x63C1, ""},
                   {"0020000006123456789012", 0x9000, ""},
                   {"0020000006000000000000", 0x63C2, ""},
                   {"0020000006000000000000", 0x63C1, ""},
                   {"0020000006000000000000", 0x63C0, ""},
                   {"0020000006123456789012", 0x6983, ""},
                   {"00200000051234567890", 0x6700, ""},
                   {"0020020006123456789012", 0x6A86, ""},
               });
}

TEST_F(ChipSecurity, VerifyAddressesTheNearestApplicationPin) {
  void *h = make_app("T");
  // DF 111C and the key file inside it have no PIN of their own, so VERIFY falls back to the PIN
  // of AD01 above them. From the MF no PIN is found, hence 6A88.
  run_steps(h, {
                   {"80E000010DDF111C0000000000000100000F", 0x9000, ""},
                   {"0020000006123456789012", 0x9000, ""},
                   {"80E000190A000B0101000001000000", 0x9000, ""},
                   {"0020000006123456789012", 0x9000, ""},
                   {"00A4000000", 0x9000, ""},
                   {"0020000006123456789012", 0x6A88, ""},
               });
}

TEST_F(ChipSecurity, PlainChangePinChecksTheOldPin) {
  void *h = make_app("T");
  // The data is the old PIN, FF and the new PIN, 13 bytes. A wrong old PIN costs a try just as
  // VERIFY does, and a separator other than FF gives 6A80. The last step shows that the refused
  // changes left the PIN alone.
  run_steps(h, {
                   {"805E01000D123456789012FF111111111111", 0x9000, ""},
                   {"0020000006123456789012", 0x63C2, ""},
                   {"0020000006111111111111", 0x9000, ""},
                   {"805E01000D123456789012FF222222222222", 0x63C2, ""},
                   {"805E01000D111111111111EE222222222222", 0x6A80, ""},
                   {"805E01000C111111111111FF2222222222", 0x6700, ""},
                   {"805E02000D111111111111FF222222222222", 0x6A86, ""},
                   {"0020000006111111111111", 0x9000, ""},
               });
}

TEST_F(ChipSecurity, ReloadPinNeedsTheMacOfAdministratorKey01) {
  void *h = make_app("T");
  Bytes key = Hex(kAdminKey);
  Bytes pin = Hex("444444444444");
  // The PIN is blocked first, so that the reload is seen to restore its tries as well as its
  // value.
  run_steps(h, {
                   {"0020000006000000000000", 0x63C2, ""},
                   {"0020000006000000000000", 0x63C1, ""},
                   {"0020000006000000000000", 0x63C0, ""},
               });
  Bytes cmd = cat(Hex("805E00000A"), pin);
  EXPECT_EQ(send_apdu(h, cat(cmd, Hex("00000000"))).sw, 0x63C4);
  EXPECT_EQ(send_apdu(h, cat(cmd, reload_mac(key, pin))).sw, 0x9000);
  run_steps(h, {
                   {"0020000006000000000000", 0x63C2, ""},
                   {"0020000006444444444444", 0x9000, ""},
               });
  // The count starts at 63C4 again although one try was lost above, because the correct MAC in
  // between restored key 01's five tries. After the sixth refusal the correct MAC is of no use
  // either.
  for (uint16_t sw : {0x63C4, 0x63C3, 0x63C2, 0x63C1, 0x63C0, 0x6983})
    EXPECT_EQ(send_apdu(h, cat(cmd, Hex("00000000"))).sw, sw);
  EXPECT_EQ(send_apdu(h, cat(cmd, reload_mac(key, pin))).sw, 0x6983);
}

TEST_F(ChipSecurity, AdministratorKeyRewriteIsCheckedWithMacAlgorithm3) {
  void *h = make_app("T");
  Bytes old_key = Hex(kAdminKey);
  Bytes new_key = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
  EXPECT_EQ(rewrite_admin_key(h, 0x01, old_key, old_key), 0x9000);  // the administrator PIN check
  EXPECT_EQ(rewrite_admin_key(h, 0x01, old_key, new_key), 0x9000);
  EXPECT_EQ(rewrite_admin_key(h, 0x01, old_key, old_key), 0x63C4);
  // Besides proving the new key, this success restores the try that the old key has just cost.
  EXPECT_EQ(rewrite_admin_key(h, 0x01, new_key, new_key), 0x9000);
  // RELOAD PIN now takes the new key 01; key 1A keeps the old one.
  Bytes pin = Hex("555555555555");
  EXPECT_EQ(send_apdu(h, cat(cat(Hex("805E00000A"), pin), reload_mac(new_key, pin))).sw, 0x9000);
  EXPECT_EQ(rewrite_admin_key(h, 0x1A, old_key, old_key), 0x9000);
  EXPECT_EQ(rewrite_admin_key(h, 0x07, old_key, old_key), 0x6A88);
  // Needs the full five tries, which the successful uses of key 01 above have left it. Refusals
  // run from 63C4 to 63C0, then the key is blocked and the correct MAC gets 6983.
  for (uint16_t sw : {0x63C4, 0x63C3, 0x63C2, 0x63C1, 0x63C0, 0x6983})
    EXPECT_EQ(rewrite_admin_key(h, 0x01, old_key, old_key), sw);
  EXPECT_EQ(rewrite_admin_key(h, 0x01, new_key, new_key), 0x6983);
  EXPECT_EQ(apdu(h, "84D4011416" + std::string(44, '0')).sw, 0x6700);
}

TEST_F(ChipSecurity, PinModeAnswerAndTheFormItAllows) {
  struct Case {
    const char *option;
    const char *answer;
    bool encrypted;
  };
  for (const Case &c :
       {Case{"plain", "0101", false}, Case{"00", "0100", true}, Case{"08", "0108", true}}) {
    void *h = make_app(std::string("M") + c.option, std::string("--pin-mode ") + c.option);
    run_steps(h, {{"8022010002", 0x9000, c.answer}, {"8022000002", 0x6A86, ""}});
    EXPECT_EQ(apdu(h, "0020000006123456789012").sw, c.encrypted ? 0x6985 : 0x9000) << c.option;
    // With a challenge at hand, the 6985 below can only come from the PIN mode, not from a missing
    // challenge.
    apdu(h, "0084000008");
    if (!c.encrypted) {
      EXPECT_EQ(apdu(h, "00200100080011223344556677").sw, 0x6985);
    }
  }
}

TEST_F(ChipSecurity, EncryptedVerifyAndChangeUseChallengeAndDescriptor) {
  void *h = make_app("T", "--pin-mode 00");
  Bytes pin = Hex(kCardPin);
  EXPECT_EQ(verify_encrypted(h, pin), 0x9000);
  EXPECT_EQ(verify_encrypted(h, Hex("000000000000")), 0x63C2);
  // This success restores the try just lost, so that the old PIN gets 63C2 again after the change.
  EXPECT_EQ(verify_encrypted(h, pin), 0x9000);
  Bytes new_pin = Hex("987654321098");
  Reply c = apdu(h, "0084000008");
  EXPECT_EQ(send_apdu(h, change_command(h, pin, new_pin, c.data)).sw, 0x9000);
  EXPECT_EQ(verify_encrypted(h, pin), 0x63C2);
  EXPECT_EQ(verify_encrypted(h, new_pin), 0x9000);
}

TEST_F(ChipSecurity, TheChipReadsDescriptorByte12DfAsE0) {
  void *h = make_app("T", "--pin-mode 08 --descriptor-df");
  char text[65] = {0};
  ASSERT_EQ(token_lib().get_descriptor(h, text), 0x9000);
  EXPECT_EQ(std::string(text).substr(24, 2), "DF");
  // With the raw DF the derived K2 differs and the chip sees a wrong PIN, which costs a try. That
  // also shows byte 12 lies among the six bytes used.
  EXPECT_EQ(verify_encrypted(h, Hex(kCardPin), true), 0x63C2);
  EXPECT_EQ(verify_encrypted(h, Hex(kCardPin)), 0x9000);
}

}  // namespace
