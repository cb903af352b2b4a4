// The ten entry points: the reader list, handles, the descriptor, the answer-to-reset, the
// reader information, the response bounds, removal, faults, the trace and threads.
#include <fcntl.h>

#include <thread>

#include "simtoken_test_support.h"

namespace {

using TokenLibrary = TokenTest;

// Hands the list over to the caller when raw is given, who must then destroy it and must also pass
// count_out, which is written without a null check. Otherwise the list is released here once the
// names are copied.
std::vector<std::string> list_readers(char ***raw = nullptr, uint32_t *count_out = nullptr) {
  // The odd start value shows that the library itself writes the count: a null list must come with
  // a written 0.
  uint32_t count = 0xDEAD;
  char **list = token_lib().get_reader_list(&count, 0);
  std::vector<std::string> names;
  for (uint32_t i = 0; list != nullptr && i < count; ++i) names.push_back(list[i]);
  if (raw != nullptr) {
    *raw = list;
    *count_out = count;
  } else if (list != nullptr) {
    token_lib().destroy_reader_list(list);
  }
  if (list == nullptr) {
    EXPECT_EQ(count, 0u);
  }
  return names;
}

// R2 is created before R1 but expected after it, so the order is that of the names and not of
// creation.
TEST_F(TokenLibrary, ReaderListReadsAsPointersAndAs260ByteSlots) {
  EXPECT_TRUE(list_readers().empty());
  create("R2");
  create("R1");
  // Hidden files, side files and files that are no token are not readers.
  int fd = ::open((dir_ + "/junk").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "not a token", 11), 11);
  close(fd);
  fd = ::open((dir_ + "/.hidden").c_str(), O_WRONLY | O_CREAT, 0600);
  close(fd);
  char **list = nullptr;
  uint32_t count = 0;
  std::vector<std::string> names = list_readers(&list, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(names, (std::vector<std::string>{"R1", "R2"}));
  // Callers may step through the names by pointer or by a fixed stride from list[0], so the slots
  // must lie 260 bytes apart in one block.
  EXPECT_EQ(list[1], list[0] + 260);
  EXPECT_STREQ(list[0] + 260, "R2");
  EXPECT_EQ(token_lib().destroy_reader_list(list), 0x9000);
  // An array the library did not hand out must be refused, not freed.
  char *fake[1] = {nullptr};
  EXPECT_NE(token_lib().destroy_reader_list(fake), 0x9000);
}

TEST_F(TokenLibrary, HandlesAreCheckedAgainstTheLibrarysTable) {
  void *h = create_open("T");
  void *none = nullptr;
  EXPECT_NE(token_lib().open_path("missing", &none), 0x9000);
  EXPECT_NE(token_lib().open_path("../T", &none), 0x9000);
  // The handle is still open here, so 0xFF05 answers the null arguments. A bad handle gives
  // 0xFF01, as the calls after close_port show.
  EXPECT_EQ(token_lib().apdu(h, nullptr, 5, nullptr, nullptr, 1), 0xFF05);
  uint8_t resp[16];
  // Starts at 7 so that the later check for 0 proves that a refused call resets the length.
  uint16_t len = 7;
  EXPECT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  EXPECT_EQ(token_lib().close_port(h), 0x9000);
  const uint8_t cmd[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  EXPECT_EQ(token_lib().apdu(h, cmd, 5, resp, &len, 1), 0xFF01);
  EXPECT_EQ(len, 0);
  // This value was never handed out, so the library has to look it up rather than follow it as a
  // pointer.
  EXPECT_EQ(token_lib().apdu(reinterpret_cast<void *>(0x1234), cmd, 5, resp, &len, 1), 0xFF01);
  EXPECT_EQ(token_lib().close_port(h), 0xFF01);
  // Every open makes a handle of its own; they share the one chip.
  void *a = open("T");
  void *b = open("T");
  EXPECT_NE(a, b);
  EXPECT_NE(a, h);
  // Authentication goes through a, the file is created through b and read through a again. This
  // works only if access rights and the current file belong to the chip and not to the handle.
  ASSERT_EQ(ext_auth(a), 0x9000);
  EXPECT_EQ(apdu(b, "80E000030D00300010000000000000000000").sw, 0x9000);
  EXPECT_EQ(apdu(a, "00B0000001").sw, 0x9000);
}

// The serial number sits in the descriptor with its low byte first: 123456789 is 0x075BCD15 and
// appears as 15CD5B07.
TEST_F(TokenLibrary, DescriptorIsUpperCaseHexWithTheSerialNumber) {
  void *h = create_open("T", "--serial 123456789");
  char text[65];
  // With no zero byte in the buffer beforehand, the string comparison holds only if the library
  // writes the terminator.
  memset(text, 'x', sizeof text);
  ASSERT_EQ(token_lib().get_descriptor(h, text), 0x9000);
  EXPECT_STREQ(text, "5A45524201020015CD5B0701E0");
  void *df = create_open("D", "--descriptor-df");
  ASSERT_EQ(token_lib().get_descriptor(df, text), 0x9000);
  // The text is 13 bytes in 26 digits, so position 24 is the last byte: E0 by default, DF with
  // this option.
  EXPECT_EQ(std::string(text).substr(24), "DF");
  void *raw = create_open("X", "--descriptor 0A0B000102030405060708");
  ASSERT_EQ(token_lib().get_descriptor(raw, text), 0x9000);
  EXPECT_STREQ(text, "0A0B000102030405060708");
}

TEST_F(TokenLibrary, ResetGivesTheAtrAndClearsTheVolatileState) {
  void *h = create_open("T");
  ASSERT_EQ(ext_auth(h), 0x9000);
  run_steps(h,
            {{"80E000030D00300010000000000000000000", 0x9000, ""}, {"00B0000001", 0x9000, "FF"}});
  uint8_t atr[32];
  int16_t atr_len = -1;
  ASSERT_EQ(token_lib().reset_card(h, atr, &atr_len, 0), 0x9000);
  EXPECT_GT(atr_len, 1);
  EXPECT_LE(atr_len, 32);
  EXPECT_EQ(atr[0], 0x3B);
  // The reset drops the current file (6986), leaves no challenge to authenticate against (6985)
  // and takes back the right to create files (6982). File 0030 itself survives and can be selected
  // again.
  run_steps(h, {
                   {"00B0000001", 0x6986, ""},
                   {"0082000008 0000000000000000", 0x6985, ""},
                   {"80E000030D00310010000000000000000000", 0x6982, ""},
                   {"00A4020002 0030", 0x9000, ""},
               });
}

TEST_F(TokenLibrary, ReaderInfoFillsOnlyMaxApduLen) {
  for (uint32_t max : {134u, 261u, 2048u}) {
    void *h = create_open("T" + std::to_string(max), "--max-apdu " + std::to_string(max));
    uint8_t info[384];
    // The fill pattern makes a write outside the one expected field visible.
    memset(info, 0xA5, sizeof info);
    ASSERT_EQ(token_lib().get_reader_info(h, info), 0x9000);
    uint32_t got = 0;
    memcpy(&got, info + 344, 4);
    EXPECT_EQ(got, max);
    for (size_t i = 0; i < sizeof info; ++i) {
      // The field takes bytes 344 to 347; the bytes on both sides must keep the pattern.
      if (i < 344 || i >= 348) {
        ASSERT_EQ(info[i], 0xA5) << i;
      }
    }
  }
}

TEST_F(TokenLibrary, ResponsesNeverExceedLe) {
  void *h = create_open("T");
  ASSERT_EQ(ext_auth(h), 0x9000);
  ASSERT_EQ(apdu(h, "80E000030D00300010000000000000000000").sw, 0x9000);
  struct Case {
    const char *command;
    uint16_t written;
  };
  // Le 00 asks for up to 256 bytes, but the file holds 16, so 16 come back. The update carries one
  // data byte and no Le, so it returns none.
  for (const Case &c : {Case{"00B0000004", 4}, Case{"0084000004", 4}, Case{"00D600000101", 0},
                        Case{"00B0000000", 16}, Case{"8022010002", 2}}) {
    uint8_t resp[300];
    memset(resp, 0xEE, sizeof resp);
    uint16_t len = 0xFFFF;
    Bytes cmd = Hex(c.command);
    token_lib().apdu(h, cmd.data(), static_cast<uint16_t>(cmd.size()), resp, &len, 1);
    EXPECT_EQ(len, c.written) << c.command;
    // Starts at the expected length, so even one byte written past the response is caught.
    for (size_t i = c.written; i < sizeof resp; ++i) ASSERT_EQ(resp[i], 0xEE) << c.command;
  }
}

TEST_F(TokenLibrary, APulledOrRemovedTokenAnswersFfxx) {
  void *h = create_open("T");
  ASSERT_EQ(run_tool("remove T"), 0);
  EXPECT_EQ(apdu(h, "00A4000000").sw, 0xFF02);
  // A new token of the same name is a different one: the old handle must not reach it, while a
  // fresh open does.
  create("T");
  EXPECT_EQ(apdu(h, "00A4000000").sw, 0xFF02);
  void *again = open("T");
  EXPECT_EQ(apdu(again, "00A4000000").sw, 0x9000);
  EXPECT_EQ(list_readers(), std::vector<std::string>{"T"});
}

TEST_F(TokenLibrary, FaultsFailCutOrPullTheKthCommand) {
  void *h = create_open("T");
  ASSERT_EQ(ext_auth(h), 0x9000);
  // The count starts with the next command, so the second one fails. It is not carried out either:
  // the 6A82 of the third step is the chip's own answer, because file 0030 was never created.
  ASSERT_EQ(run_tool("fault T fail 2 6A82"), 0);
  run_steps(h, {
                   {"00A4000000", 0x9000, ""},
                   {"80E000030D00300010000000000000000000", 0x6A82, ""},
                   {"00A4020002 0030", 0x6A82, ""},
               });
  ASSERT_EQ(run_tool("fault T fail 1 FF07"), 0);
  run_steps(h, {{"0084000008", 0xFF07, ""}, {"0084000008", 0x9000, "*8"}});
  ASSERT_EQ(run_tool("fault T short 1 3"), 0);
  run_steps(h, {{"0084000008", 0x9000, "*3"}, {"00A4010002 0001", 0x6A82, ""}});
  // The same SELECT got 6A82 one step earlier and now gets 9000 without data, so this fault sets
  // the status as well as cutting the response.
  ASSERT_EQ(run_tool("fault T short 1 0"), 0);
  run_steps(h, {{"00A4010002 0001", 0x9000, ""}});
  // Unlike fail, pull lets the counted command finish: the second still returns its 8 bytes, and
  // the token is gone from the third on.
  ASSERT_EQ(run_tool("fault T pull 2"), 0);
  run_steps(h,
            {{"00A4000000", 0x9000, ""}, {"0084000008", 0x9000, "*8"}, {"00A4000000", 0xFF02, ""}});
  EXPECT_TRUE(list_readers().empty());
  void *none = nullptr;
  EXPECT_EQ(token_lib().open_path("T", &none), 0xFF02);
  // Put back, the token is powered up afresh; handles from before stay dead.
  ASSERT_EQ(run_tool("insert T"), 0);
  void *again = open("T");
  run_steps(again, {{"80E000030D00310010000000000000000000", 0x6982, ""}});
  EXPECT_EQ(apdu(h, "00A4000000").sw, 0xFF02);
  std::string out;
  ASSERT_EQ(run_tool("fault T fail 5 6A82", &out), 0);
  ASSERT_EQ(run_tool("fault T clear"), 0);
  // Six commands run past the fifth, where the cleared fault would have struck.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(apdu(again, "00A4000000").sw, 0x9000);
}

TEST_F(TokenLibrary, TraceRecordsTheExactExchanges) {
  void *h = create_open("T");
  ASSERT_EQ(run_tool("trace T on"), 0);
  apdu(h, "00A4000000");
  apdu(h, "00A4020002EF01");
  apdu(h, "8022010002");
  // An injected status must be traced as the caller saw it, hence the FF01 in the last line
  // expected.
  ASSERT_EQ(run_tool("fault T fail 1 FF01"), 0);
  apdu(h, "00B0000002");
  ASSERT_EQ(run_tool("trace T off"), 0);
  // Sent after tracing was turned off, so it must be missing below, while the earlier lines can
  // still be shown.
  apdu(h, "00A4000000");
  std::string out;
  ASSERT_EQ(run_tool("trace T show", &out), 0);
  EXPECT_EQ(out,
            "00A4000000 -> 9000\n"
            "00A4020002EF01 -> 6A82\n"
            "8022010002 -> 9000 0101\n"
            "00B0000002 -> FF01\n");
  ASSERT_EQ(run_tool("trace T clear"), 0);
  ASSERT_EQ(run_tool("trace T show", &out), 0);
  EXPECT_EQ(out, "");
}

// Each thread writes 200 single bytes into its own range, 800 in all, which fits the 1024-byte
// file. The updates name no file and rely on the one selected by its creation, so nothing the
// threads send may change the selection.
TEST_F(TokenLibrary, ThreadsShareTheChipSafely) {
  void *setup = create_open("T");
  ASSERT_EQ(ext_auth(setup), 0x9000);
  ASSERT_EQ(apdu(setup, "80E000030D00300400000000000000000000").sw, 0x9000);
  std::vector<void *> hs;
  for (int t = 0; t < 4; ++t) hs.push_back(open("T"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &hs] {
      for (int i = 0; i < 200; ++i) {
        // For t = 3 and i = 199 this is 799, or 0x031F, sent as the bytes 03 and 1F.
        uint16_t off = static_cast<uint16_t>(t * 200 + i);
        Bytes cmd = {0x00,
                     0xD6,
                     static_cast<uint8_t>(off >> 8),
                     static_cast<uint8_t>(off),
                     1,
                     static_cast<uint8_t>(t + 1)};
        EXPECT_EQ(send_apdu(hs[t], cmd).sw, 0x9000);
        EXPECT_EQ(send_apdu(hs[t], Hex("0084000008")).data.size(), 8u);
      }
    });
  }
  // The threads hold hs by reference, and the check below needs all their writes, so they are
  // joined first.
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    Bytes cmd = {0x00, 0xB0, static_cast<uint8_t>((t * 200) >> 8), static_cast<uint8_t>(t * 200),
                 200};
    // A new file reads as FF, so a lost update shows up as a byte that differs from t + 1.
    EXPECT_EQ(send_apdu(setup, cmd).data, Bytes(200, static_cast<uint8_t>(t + 1)));
  }
}

TEST_F(TokenLibrary, TheUnusedEntryPointsWork) {
  create("A");
  create("B");
  void *h = nullptr;
  // Ports count from 0 in the order of the list, so 1 is B and 2, tried at the end, does not
  // exist.
  ASSERT_EQ(token_lib().open_port(1, &h), 0x9000);
  handles_.push_back(h);
  char name[8];
  // One byte has no room for "B" and its terminator. The call fails but sets len to the 2 bytes
  // needed, and the second call succeeds with that.
  uint32_t len = 1;
  EXPECT_NE(token_lib().get_device_name(h, name, &len), 0x9000);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(token_lib().get_device_name(h, name, &len), 0x9000);
  EXPECT_STREQ(name, "B");
  EXPECT_NE(token_lib().open_port(2, &h), 0x9000);
}

}  // namespace
