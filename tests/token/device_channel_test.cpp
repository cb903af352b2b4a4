/*
 * Tests the functions that reach the token library directly: listing readers, opening and closing,
 * and reading the descriptor, the answer to reset and the reader information. Fields of the
 * scripted token set what the library reports, and counters on it show what was released. Output
 * buffers are filled with a marker first, so that a write past the end or after a failure becomes
 * visible.
 */
#include "token/device_channel.h"

#include <chrono>
#include <cstring>
#include <string>

#include "scripted_token.h"

namespace {

class ReaderListTest : public ScriptedTokenTest {
 protected:
  std::string List(uint32_t capacity = 256, int32_t expected = 0) {
    std::string text(capacity, 'z');
    // If the call left the length unset, 999 would make substr return the filling as well, and the
    // comparison would fail.
    uint32_t length = 999;
    EXPECT_EQ(ZQ_ListReaders(text.data(), capacity, &length), expected);
    return expected == 0 ? text.substr(0, length) : "";
  }
};

TEST_F(ReaderListTest, NamesEachFollowedByANul) {
  Token().readers = {"R1", "R2"};
  // The length 6 is given because the string would otherwise end at the first NUL. It counts both
  // names with their NULs.
  EXPECT_EQ(List(), std::string("R1\0R2\0", 6));
  EXPECT_EQ(Token().destroyed_lists, 1);
  uint32_t length = 0;
  // A null buffer of size 0 asks only for the length needed.
  EXPECT_EQ(ZQ_ListReaders(nullptr, 0, &length), 0);
  EXPECT_EQ(length, 6u);
}

TEST_F(ReaderListTest, NoReadersIsAnEmptySuccess) {
  Token().null_reader_list = true;
  EXPECT_EQ(List(), "");
  // Without a list from the library there is nothing to destroy.
  EXPECT_EQ(Token().destroyed_lists, 0);

  Token().null_reader_list = false;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(List(), "");
  // A list that exists but is empty makes the call last at least 80 ms before it reports success.
  // The steady clock keeps changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(Token().destroyed_lists, 1);
}

TEST_F(ReaderListTest, NamesThatDoNotFitWholeAreLeftOut) {
  const std::string a(200, 'a'), b(100, 'b'), c(54, 'c');
  // The text is limited to 256 bytes. a takes 201 with its NUL, b would bring it to 302 and is
  // skipped, and c with 55 fills it exactly. Later names are thus still tried after one that did
  // not fit.
  Token().readers = {a, b, c};
  EXPECT_EQ(List(), a + '\0' + c + '\0');
  Token().readers = {std::string(255, 'x'), "y"};
  EXPECT_EQ(List(), std::string(255, 'x') + '\0');
  // With its NUL this name needs 257 bytes, so it can never fit, and the short one behind it is
  // listed.
  Token().readers = {std::string(256, 'x'), "y"};
  EXPECT_EQ(List(), std::string("y\0", 2));
}

// An empty name would end the text early.
TEST_F(ReaderListTest, EmptyNamesAreLeftOut) {
  Token().readers = {"", "R1", "", "R2", ""};
  EXPECT_EQ(List(), std::string("R1\0R2\0", 6));
  Token().readers = {""};
  EXPECT_EQ(List(), "");
}

TEST_F(ReaderListTest, ATextLongerThanTheBufferFails) {
  Token().readers = {"R1", "R2"};
  // One byte less than the 6 needed. A small buffer makes the whole call fail instead of dropping
  // names, even though R1 alone would fit.
  List(5, -1);
  EXPECT_EQ(ZQ_ListReaders(nullptr, 0, nullptr), -1);
}

class ChannelTest : public ScriptedTokenTest {};

TEST_F(ChannelTest, OpenAndClose) {
  Token().readers = {"R1"};
  EXPECT_EQ(ZQ_OpenByPath("R1"), ScriptedHandle());
  EXPECT_EQ(ZQ_OpenByPath(nullptr), nullptr);
  // The reader exists under this name, but 256 characters are refused; 255 is also the longest
  // name the list can hold.
  Token().readers = {std::string(256, 'R')};
  EXPECT_EQ(ZQ_OpenByPath(Token().readers[0].c_str()), nullptr);
  Token().readers = {"R1"};
  Token().open_status = 0x6A82;
  EXPECT_EQ(ZQ_OpenByPath("R1"), nullptr);

  EXPECT_EQ(ZQ_Close(handle_), 0);
  EXPECT_EQ(CloseDevice(handle_), 0);
  EXPECT_EQ(ZQ_Close(nullptr), 0);
  // Closing a null handle succeeds without reaching the library, so only the two real closes are
  // recorded.
  EXPECT_EQ(Token().closed, (std::vector<void *>{handle_, handle_}));
}

class DescriptorTest : public ScriptedTokenTest {
 protected:
  // The decoded bytes, or "error" when the read fails (then nothing may have been written).
  std::string Read(const std::string &text) {
    Token().descriptor_text = text;
    uint8_t out[kDeviceDescriptorSize];
    memset(out, 0xEE, sizeof out);
    uint32_t length = 99;
    if (ZQ_ReadDescriptor(handle_, out, &length) != 0) {
      EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0xEE)) << text;
      EXPECT_EQ(length, 99u);
      return "error";
    }
    return HexText(out, length, true);
  }
};

TEST_F(DescriptorTest, DecodesDigitPairs) {
  EXPECT_EQ(Read("3F0A"), "3F0A");
  // A last digit without a partner is dropped, not reported as an error.
  EXPECT_EQ(Read("3F0A1"), "3F0A");
  EXPECT_EQ(Read(""), "");
  // Letters past F are digits of value 16 to 35: G0 is 16 x 16 modulo 256, Z1 16 x 35 + 1.
  EXPECT_EQ(Read("G0Z1"), "0031");
  EXPECT_EQ(Read(std::string(64, 'A')), std::string(64, 'A'));
}

TEST_F(DescriptorTest, RefusesOtherCharacters) {
  // Lower-case letters are refused although upper-case ones past F are accepted.
  EXPECT_EQ(Read("3f0a"), "error");
  EXPECT_EQ(Read("3F 0A"), "error");
  Token().descriptor_status = 0x6F00;
  EXPECT_EQ(Read("3F0A"), "error");
}

TEST_F(DescriptorTest, CorrectsByte12OnlyWhenItIsThere) {
  // These are bytes 0 to 11, so the next pair is byte 12. DF there is changed to E0, while E0 and
  // DE stay as they are.
  const std::string head = "000102030405060708090A0B";
  EXPECT_EQ(Read(head + "DF0D"), head + "E00D");
  EXPECT_EQ(Read(head + "E00D"), head + "E00D");
  EXPECT_EQ(Read(head + "DE"), head + "DE");
  EXPECT_EQ(Read(head), head);
}

TEST_F(DescriptorTest, FindsTheBytesAfterTheFirstZeroByte) {
  const Bytes d = Hex("41 00 01 02 03 04 00");
  // The first zero byte is at index 1, so the tail starts at 2 and has 7 - 2 = 5 bytes. Asking for
  // 4 or 5 succeeds, 6 gives -1.
  EXPECT_EQ(DeviceDescriptor_FindTail(d.data(), d.size(), 4), 2);
  EXPECT_EQ(DeviceDescriptor_FindTail(d.data(), d.size(), 5), 2);
  EXPECT_EQ(DeviceDescriptor_FindTail(d.data(), d.size(), 6), -1);
  // Cut to one byte, the descriptor has no zero byte left to search from.
  EXPECT_EQ(DeviceDescriptor_FindTail(d.data(), 1, 0), -1);
}

class AtrTest : public ScriptedTokenTest {};

TEST_F(AtrTest, CopiesTheAnswerToResetClampedTo32Bytes) {
  // The four extra bytes show whether a reported length of 40 leads to a write past the 32.
  uint8_t atr[kAtrSize + 4];
  memset(atr, 0xEE, sizeof atr);
  Token().atr = Sequence(32, 1);
  Token().atr_len = 40;
  EXPECT_EQ(ZQ_ReadAtr(handle_, atr), 0);
  EXPECT_EQ(Bytes(atr, atr + sizeof atr), Join({Sequence(32, 1), Bytes(4, 0xEE)}));

  memset(atr, 0xEE, sizeof atr);
  // A negative length counts as nothing to copy and is still a success.
  Token().atr_len = -5;
  EXPECT_EQ(ZQ_ReadAtr(handle_, atr), 0);
  EXPECT_EQ(atr[0], 0xEE);

  Token().reset_status = 0x6F00;
  EXPECT_EQ(ZQ_ReadAtr(handle_, atr), -300);
  EXPECT_EQ(ZQ_ReadAtr(handle_, nullptr), -300);
}

TEST(ReaderInfoTest, PresetAndMaxApduLen) {
  uint8_t info[kReaderInfoSize];
  memset(info, 0xEE, sizeof info);
  ReaderInfo_Preset(info);
  EXPECT_EQ(Bytes(info, info + 8), Hex("00 02 00 00 00 00 00 00"));
  EXPECT_EQ(ReaderInfo_MaxApduLen(info), 134u);
  // The two bytes are read with the low one first: 10 01 is 0x0110 = 272.
  info[344] = 0x10;
  info[345] = 0x01;
  EXPECT_EQ(ReaderInfo_MaxApduLen(info), 0x110u);
}

}  // namespace
