/*
 * Fixes the results of the conversions behind card PINs and serial numbers: a PIN to six bytes of
 * decimal digits, a number to BCD, bytes to hex text. Most tests call a conversion directly on a
 * marked buffer. The serial number tests go the whole way, from the descriptor text of the
 * scripted token to eight decimal digits.
 */
#include <cstring>
#include <string>

#include "scripted_token.h"
#include "token/card_pin.h"
#include "token/encodings.h"
#include "token/serial_number.h"
#include "zerb_settings.h"

namespace {

std::string CardPinOf(const char *pin) {
  uint8_t out[8];
  memset(out, 0xEE, sizeof out);
  Pin_ToCardPin(pin, out);
  // The card PIN is six bytes and a zero after them; the eighth byte must not be touched.
  EXPECT_EQ(out[6], 0) << pin;
  EXPECT_EQ(out[7], 0xEE) << pin;
  char text[13];
  Bytes_ToHex(out, text, 6);
  return text;
}

bool DefaultPinKeys() {
  return strcmp(ZERB_CARD_PIN_KEY_SHORT, "g1ZcacbG") == 0 &&
         strcmp(ZERB_CARD_PIN_KEY_LONG, "M3xzC8Es") == 0;
}

TEST(CardPinTest, KnownValuesForShortAndLongPins) {
  // The literal values hold for one pair of keys only. With other keys this test is skipped, while
  // the ones below compare results with each other or check their digits and still apply.
  if (!DefaultPinKeys()) GTEST_SKIP() << "values for the default PIN keys";
  EXPECT_EQ(CardPinOf("1234"), "636402422483");
  EXPECT_EQ(CardPinOf("12345678"), "576649685649");
  EXPECT_EQ(CardPinOf("123456789"), "565249396095");
  EXPECT_EQ(CardPinOf("abcdefghijklmnop"), "684071638399");
}

TEST(CardPinTest, OnlyTheFirst16CharactersCount) {
  EXPECT_EQ(CardPinOf("abcdefghijklmnopQ"), CardPinOf("abcdefghijklmnop"));
  EXPECT_EQ(CardPinOf("abcdefghijklmnopXYZ"), CardPinOf("abcdefghijklmnopQ"));
  EXPECT_NE(CardPinOf("abcdefghijklmnoQ"), CardPinOf("abcdefghijklmnop"));
  // A null PIN is treated like an empty one.
  EXPECT_EQ(CardPinOf(nullptr), CardPinOf(""));
}

TEST(CardPinTest, EveryNibbleIsADecimalDigit) {
  for (int i = 0; i < 500; ++i) {
    // Odd i gives PINs of 5 to 8 characters and even i PINs of 10 to 16, so short and long ones
    // are both covered.
    std::string pin = std::to_string(i * 7919) + (i % 2 ? "x" : "Yz0123456");
    std::string card_pin = CardPinOf(pin.c_str());
    EXPECT_EQ(card_pin.find_first_not_of("0123456789"), std::string::npos) << pin;
  }
}

TEST(EncodingTest, DwordToBcd) {
  const uint8_t v[4] = {0x15, 0xCD, 0x5B, 0x07};  // 123456789
  uint8_t out[8];
  ASSERT_EQ(Dword_ToBcd(v, 4, 5, out), 0);
  EXPECT_EQ(Bytes(out, out + 5), Hex("01 23 45 67 89"));
  // Too little room is no error: the high digits are dropped and the low four, 6789, remain.
  ASSERT_EQ(Dword_ToBcd(v, 4, 2, out), 0);
  EXPECT_EQ(Bytes(out, out + 2), Hex("67 89"));
  memset(out, 0xEE, sizeof out);
  // Spare room is filled with zeros in front, and nothing is written past the 7 bytes.
  ASSERT_EQ(Dword_ToBcd(v, 4, 7, out), 0);
  EXPECT_EQ(Bytes(out, out + 8), Hex("00 00 01 23 45 67 89 EE"));
  ASSERT_EQ(Dword_ToBcd(v, 1, 1, out), 0);  // 0x15 = 21
  EXPECT_EQ(out[0], 0x21);
  // The number must have 1 to 4 bytes, and the output at least one.
  EXPECT_EQ(Dword_ToBcd(v, 0, 4, out), -300);
  EXPECT_EQ(Dword_ToBcd(v, 5, 4, out), -300);
  EXPECT_EQ(Dword_ToBcd(v, 4, 0, out), -300);
}

TEST(EncodingTest, BytesToHex) {
  const uint8_t bytes[2] = {0x0A, 0xFF};
  char text[5] = "zzzz";
  EXPECT_EQ(Bytes_ToHex(bytes, text, 2), 4);
  EXPECT_STREQ(text, "0AFF");
  EXPECT_EQ(Bytes_ToHex(bytes, text, 0), 0);
  EXPECT_STREQ(text, "");
  // A negative count is handled like 0.
  EXPECT_EQ(Bytes_ToHex(bytes, text, -3), 0);
}

class SerialNumberTest : public ScriptedTokenTest {
 protected:
  std::string Serial(const std::string &descriptor_text) {
    Token().descriptor_text = descriptor_text;
    char out[kSerialNumberSize + 1];
    memset(out, 'z', sizeof out);
    int32_t result = ZQ_ReadSerialNumber(handle_, out);
    if (result != 0) return "error " + std::to_string(result);
    // The size includes the closing NUL, so the byte behind it keeps its marker.
    EXPECT_EQ(out[kSerialNumberSize], 'z');
    return out;
  }
};

TEST_F(SerialNumberTest, LowEightDigitsOfTheNumberAfterTheFirstZeroByte) {
  // The first zero byte is followed by 15 CD 5B 07, low byte first: 123456789. Its last eight
  // digits are the serial number, and the 99 behind it is ignored.
  EXPECT_EQ(Serial("41420015CD5B0799"), "23456789");
  EXPECT_EQ(Serial("000000000000"), "00000000");
  // FFFFFFFF is 4294967295, read as unsigned, of which the last eight digits stay.
  EXPECT_EQ(Serial("11223300FFFFFFFF"), "94967295");
}

TEST_F(SerialNumberTest, NeedsFourBytesAfterAZeroByteWithinTheDescriptor) {
  EXPECT_EQ(Serial("4142434445"), "error -300");
  // Only three bytes follow the zero byte, one too few.
  EXPECT_EQ(Serial("41420015CD5B"), "error -300");
  EXPECT_EQ(Serial(""), "error -300");
  Token().descriptor_status = 0x6F00;
  EXPECT_EQ(Serial("41420015CD5B07"), "error -300");
}

}  // namespace
