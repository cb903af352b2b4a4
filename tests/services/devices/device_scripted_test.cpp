// The device exports against an in-process token whose answers the tests choose: exact sizes,
// responses at the edge of the areas, failures in single card steps, and the order of the card
// steps of concurrent callers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <thread>

#include "lock_holder.h"
#include "scripted_token.h"
#include "services/devices/device_info.h"
#include "services/layout/layout.h"
#include "skf.h"

namespace {

// ConnectDev sends exactly this command first, and the connection test compares it byte for byte.
const Bytes kSelectMf = {0x00, 0xA4, 0x00, 0x00, 0x00};
const Bytes kSelectDevDir = {0x00, 0xA4, 0x02, 0x00, 0x02, 0xEF, 0x01};
const Bytes kGetCardInfo = {0xBF, 0xC8, 0x00, 0x00, 0x0F};

// A token with the device directory EF and card information that the tests set; unknown
// commands answer 6D00.
struct DevDirCard {
  // The length is two bytes, high byte first, and doesn't count itself. A read at offset 0
  // therefore starts with the length, and the record begins at offset 2.
  Bytes ef;  // the EF's bytes: length, then the record
  Bytes card_info = Bytes(15, 0);
  // Any other value makes each READ BINARY fail while the selects and the card information still
  // succeed, which puts the failure in the middle of an export's card steps.
  uint16_t read_sw = 0x9000;

  // Compares whole commands, so a select that differs in one byte falls through to 6D00. READ
  // BINARY is the exception: its offset and length are taken from the command.
  ScriptedResponse Answer(const Bytes &a) {
    if (a == kSelectMf || a == kSelectDevDir) return {{}, 0x9000};
    if (a == kGetCardInfo) return {card_info, 0x9000};
    if (a.size() == 5 && a[0] == 0x00 && a[1] == 0xB0) {
      // P1 is the high byte and P2 the low one: 00 B0 01 04 10 reads 16 bytes from offset 0x0104 =
      // 260. An Le of 0 asks for 256 bytes, as in any short command.
      const size_t offset = static_cast<size_t>(a[2]) << 8 | a[3];
      const size_t le = a[4] == 0 ? 256 : a[4];
      // A read that would run past the EF gives no bytes at all, not a shortened answer. With the
      // default read_sw that is an empty response under 9000.
      if (read_sw != 0x9000 || offset + le > ef.size()) return {{}, read_sw};
      return {Bytes(ef.begin() + offset, ef.begin() + offset + le), 0x9000};
    }
    return {{}, 0x6D00};
  }
};

// Builds the EF that DevDirCard serves. The record is zeroed first, so its fields other than the
// label hold zero bytes.
Bytes DevDirEf(const char *label) {
  DevDirRecord record = {};
  FieldText_Store(record.Label, label);
  Bytes ef(2 + sizeof record);
  ef[0] = sizeof record >> 8;
  ef[1] = sizeof record & 0xFF;
  memcpy(ef.data() + 2, &record, sizeof record);
  return ef;
}

// One reader "R1", whose descriptor gives the serial number from the four bytes behind its first
// zero byte: 15 CD 5B 07.
class ScriptedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedToken_Install();
    Token().readers = {"R1"};
    Token().descriptor_text = "4142430015CD5B07";
  }

  // Swaps the answer function under the token's lock, so that a command being answered on another
  // thread can't meet a half-changed function.
  static void Respond(std::function<ScriptedResponse(const Bytes &)> respond) {
    std::lock_guard<std::mutex> hold(ScriptedToken_Lock());
    Token().respond = std::move(respond);
  }

  static void SetReaders(std::vector<std::string> readers) {
    std::lock_guard<std::mutex> hold(ScriptedToken_Lock());
    Token().readers = std::move(readers);
  }

  // The list is copied while the lock is still held, so callers can compare it without locking.
  static std::vector<void *> Closed() {
    std::lock_guard<std::mutex> hold(ScriptedToken_Lock());
    return Token().closed;
  }

  // The handle that the first connection gets. Tests of other exports pass it directly, without
  // connecting first, so that their sent commands hold no connection steps.
  static DEVHANDLE Dev() { return ScriptedHandle(0); }
};

// ---- Name lists.

struct EnumCase {
  std::vector<std::string> readers;
  BOOL present;
  std::string list;  // the whole list, every NUL included
};

class EnumDevTest : public ScriptedDeviceTest, public ::testing::WithParamInterface<EnumCase> {};

// For the list "R1" NUL NUL of 4 bytes: the size query answers 5, a buffer of 4 is enough and
// gives back 4, and a buffer of 3 is refused.
TEST_P(EnumDevTest, SizeQueryExactBufferAndOneByteShort) {
  const EnumCase &c = GetParam();
  SetReaders(c.readers);
  const ULONG len = static_cast<ULONG>(c.list.size());

  ULONG size = 0;
  ASSERT_EQ(SKF_EnumDev(c.present, nullptr, &size), SAR_OK);
  // The query answers one byte more than the list takes, while the call that fills the buffer
  // reports the true length.
  EXPECT_EQ(size, len + 1);

  std::string buffer(len + 8, 'x');
  size = len;
  ASSERT_EQ(SKF_EnumDev(c.present, &buffer[0], &size), SAR_OK);
  EXPECT_EQ(size, len);
  EXPECT_EQ(buffer.substr(0, len), c.list);
  // The byte right behind the list must stay untouched, although the query had asked for room for
  // it.
  EXPECT_EQ(buffer[len], 'x');

  std::string short_buffer(len, 'x');
  // For the one-byte lists this passes a size of 0 with a real buffer, which must be refused and
  // not be taken for a size query. A refused call leaves both the size and the buffer as they
  // were.
  size = len - 1;
  EXPECT_EQ(SKF_EnumDev(c.present, &short_buffer[0], &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, len - 1);
  EXPECT_EQ(short_buffer, std::string(len, 'x'));
}

// The lengths are given because a string built from the literal alone would stop at its first NUL.
// "R1" NUL "Reader Two" NUL NUL counts 3 + 11 + 1 = 15. With FALSE the list is two NULs even
// though a reader is there; with no readers and TRUE it is one.
INSTANTIATE_TEST_SUITE_P(
    Lists, EnumDevTest,
    ::testing::Values(EnumCase{{"R1"}, TRUE, std::string("R1\0\0", 4)},
                      EnumCase{{}, TRUE, std::string("\0", 1)},
                      EnumCase{{"R1", "Reader Two"}, TRUE, std::string("R1\0Reader Two\0\0", 15)},
                      EnumCase{{"R1"}, FALSE, std::string("\0\0", 2)},
                      // Empty reader names are left out, as they would end the list.
                      EnumCase{{"R1", "", "R2"}, TRUE, std::string("R1\0R2\0\0", 7)},
                      EnumCase{{"", "R1"}, TRUE, std::string("R1\0\0", 4)},
                      EnumCase{{""}, TRUE, std::string("\0", 1)}));

TEST_F(ScriptedDeviceTest, EnumDevWithoutSizeIsRefused) {
  char buffer[8];
  EXPECT_EQ(SKF_EnumDev(TRUE, buffer, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(ScriptedDeviceTest, DevStateIsPresentOnlyForAListedName) {
  SetReaders({"R1", "Reader Two"});
  // The absent names are near misses: a prefix of R1, an extension of it, another case, and the
  // empty name. A comparison by prefix or without case would report them as present.
  const std::map<std::string, ULONG> expected = {
      {"R1", DEV_PRESENT_STATE}, {"Reader Two", DEV_PRESENT_STATE}, {"R", DEV_ABSENT_STATE},
      {"R12", DEV_ABSENT_STATE}, {"r1", DEV_ABSENT_STATE},          {"", DEV_ABSENT_STATE}};
  for (const auto &e : expected) {
    // Starting from 77 shows a call that returns SAR_OK without writing the state.
    ULONG state = 77;
    ASSERT_EQ(SKF_GetDevState(const_cast<char *>(e.first.c_str()), &state), SAR_OK);
    EXPECT_EQ(state, e.second) << e.first;
  }
  ULONG state = 0;
  EXPECT_EQ(SKF_GetDevState(nullptr, &state), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetDevState(const_cast<char *>("R1"), nullptr), SAR_INVALIDPARAMERR);
}

// ---- Connection.

TEST_F(ScriptedDeviceTest, ConnectToAnUnknownReaderSendsNothing) {
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(SKF_ConnectDev(const_cast<char *>("R9"), &dev), SAR_FAIL);
  EXPECT_EQ(dev, nullptr);
  EXPECT_TRUE(ScriptedToken_Sent().empty());
}

TEST_F(ScriptedDeviceTest, ConnectClosesTheHandleWhenTheMfDoesNotAnswer) {
  // Each command is refused, so a connection that went on after the failed select would show as
  // more than one sent command.
  Respond([](const Bytes &) { return ScriptedResponse{{}, 0x6A82}; });
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(SKF_ConnectDev(const_cast<char *>("R1"), &dev), SAR_FAIL);
  EXPECT_EQ(dev, nullptr);
  const auto sent = ScriptedToken_Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].apdu, kSelectMf);
  EXPECT_EQ(Closed(), std::vector<void *>{Dev()});
}

TEST_F(ScriptedDeviceTest, ConnectChecksArgumentsFirst) {
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(SKF_ConnectDev(nullptr, &dev), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ConnectDev(const_cast<char *>("R1"), nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DisConnectDev(nullptr), SAR_INVALIDHANDLEERR);
  // Locking and unlocking accept a null handle and report success, unlike disconnecting, which
  // refuses it.
  EXPECT_EQ(SKF_LockDev(nullptr, 0), SAR_OK);
  EXPECT_EQ(SKF_UnlockDev(nullptr), SAR_OK);
  EXPECT_TRUE(ScriptedToken_Sent().empty());
  EXPECT_TRUE(Closed().empty());
}

// A caller's name is measured no further than the longest reader name (255 characters) and
// refused beyond it, before the token library sees it: an unterminated name that ends at a page
// nobody may read is never read to its end.
class UnterminatedName {
 public:
  explicit UnterminatedName(size_t len) : len_(len) {
    const long page = sysconf(_SC_PAGESIZE);
    // Rounds len up to whole pages. With pages of 4096 bytes, 256 gives 4096 and 10000 gives
    // 12288, so the longer name starts at byte 2288 of the mapping.
    pages_ = (len + page - 1) / page * page;
    base_ = static_cast<char *>(
        mmap(nullptr, pages_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // page_ is still 0 here, which tells name() and the destructor that there is no mapping.
    if (base_ == MAP_FAILED) return;
    mprotect(base_ + pages_, page, PROT_NONE);
    // The fill has no zero byte, so a search for the terminator runs into the unreadable page and
    // crashes the test unless it is bounded.
    memset(base_, 'N', pages_);
    page_ = page;
  }
  ~UnterminatedName() {
    if (page_ != 0) munmap(base_, pages_ + page_);
  }
  // The len name bytes, the last one right before the unreadable page.
  char *name() const { return page_ != 0 ? base_ + pages_ - len_ : nullptr; }

 private:
  size_t len_;
  size_t pages_ = 0;
  long page_ = 0;
  char *base_ = nullptr;
};

TEST_F(ScriptedDeviceTest, DeviceNamesAreMeasuredWithABound) {
  const std::string longest(255, 'R');
  const std::string too_long(256, 'R');
  SetReaders({longest});
  // 256 is the first length refused, and 10000 makes the name span several pages of the usual 4096
  // bytes.
  for (size_t len : {256u, 10000u}) {
    UnterminatedName unterminated(len);
    ASSERT_NE(unterminated.name(), nullptr);
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(SKF_ConnectDev(unterminated.name(), &dev), SAR_INVALIDPARAMERR) << len;
    EXPECT_EQ(dev, nullptr);
    ULONG state = 77;
    EXPECT_EQ(SKF_GetDevState(unterminated.name(), &state), SAR_INVALIDPARAMERR) << len;
    EXPECT_EQ(state, 77u);
  }
  DEVHANDLE dev = nullptr;
  // This name does have its terminator, so it is refused for its length alone.
  EXPECT_EQ(SKF_ConnectDev(const_cast<char *>(too_long.c_str()), &dev), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(ScriptedToken_Sent().empty());

  // The bound must not cut into valid names: 255 characters still match the listed reader, for the
  // state as well as for the connection.
  ULONG state = 0;
  ASSERT_EQ(SKF_GetDevState(const_cast<char *>(longest.c_str()), &state), SAR_OK);
  EXPECT_EQ(state, DEV_PRESENT_STATE);
  ASSERT_EQ(SKF_ConnectDev(const_cast<char *>(longest.c_str()), &dev), SAR_OK);
  EXPECT_EQ(dev, Dev());
  EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);
}

// ---- Device information.

TEST_F(ScriptedDeviceTest, DevInfoWritesOnlyItsValueBytes) {
  // The token keeps the answer function after this body ends, so the function shares ownership of
  // the card.
  auto card = std::make_shared<DevDirCard>();
  card->ef = DevDirEf("My Token");
  card->card_info[5] = 0x01;
  card->card_info[6] = 0x00;
  // The low half of byte 7 goes on top of bytes 5 and 6: 0x20100 = 131328 in total. The high half
  // goes on top of bytes 13 and 14: 0x10304, less the reserve of 256, leaves 66052 free.
  card->card_info[7] = 0x12;  // total bits 17-16: 2; free bits 17-16: 1
  card->card_info[13] = 0x03;
  card->card_info[14] = 0x04;
  Respond([card](const Bytes &a) { return card->Answer(a); });

  DEVINFO info;
  // The 0xCC fill shows which bytes the export writes. Text fields are written up to their NUL and
  // no further: "ZERB" takes bytes 0 to 4, so byte 5 keeps the fill.
  memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(SKF_GetDevInfo(Dev(), &info), SAR_OK);
  EXPECT_EQ(info.Version.major, 1);
  EXPECT_EQ(info.Version.minor, 0);
  EXPECT_STREQ(info.Manufacturer, "ZERB");
  EXPECT_EQ(static_cast<uint8_t>(info.Manufacturer[5]), 0xCC);
  EXPECT_STREQ(info.Issuer, "ZERB");
  EXPECT_STREQ(info.Label, "My Token");
  EXPECT_EQ(static_cast<uint8_t>(info.Label[9]), 0xCC);
  // 15 CD 5B 07 read low byte first is 0x075BCD15 = 123456789, of which the last eight digits
  // appear here.
  EXPECT_STREQ(info.SerialNumber, "23456789");
  EXPECT_EQ(static_cast<uint8_t>(info.SerialNumber[9]), 0xCC);
  EXPECT_EQ(info.HWVersion.major, 1);
  EXPECT_EQ(info.FirmwareVersion.major, 1);
  // DEVINFO is packed: its numbers are copied out before the checks take references.
  EXPECT_EQ(ULONG{info.AlgSymCap}, 0x703u);
  EXPECT_EQ(ULONG{info.AlgAsymCap}, 0x30E00u);
  EXPECT_EQ(ULONG{info.AlgHashCap}, 1u);
  EXPECT_EQ(ULONG{info.DevAuthAlgId}, 0x201u);
  EXPECT_EQ(ULONG{info.TotalSpace}, 131328u);
  EXPECT_EQ(ULONG{info.FreeSpace}, 65536u + 0x0304u - 256u);
  EXPECT_EQ(ULONG{info.MaxECCBufferSize}, 160u);
  EXPECT_EQ(ULONG{info.MaxBufferSize}, 4000u);
  for (BYTE b : info.Reserved) EXPECT_EQ(b, 0xCC);
}

TEST_F(ScriptedDeviceTest, DevInfoWritesNothingWhenACardStepFails) {
  auto card = std::make_shared<DevDirCard>();
  card->ef = DevDirEf("Label");
  card->read_sw = 0x6B00;
  Respond([card](const Bytes &a) { return card->Answer(a); });
  DEVINFO info;
  memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(SKF_GetDevInfo(Dev(), &info), SAR_FAIL);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
  // Checks the whole structure, so a field filled in before the failing read would be found,
  // wherever it lies.
  for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0xCC) << i;

  EXPECT_EQ(SKF_GetDevInfo(nullptr, &info), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_GetDevInfo(Dev(), nullptr), SAR_INVALIDPARAMERR);
}

// The card information is 15 bytes: a shorter or longer answer is no card information.
TEST_F(ScriptedDeviceTest, DevInfoFailsForCardInformationOfAnotherLength) {
  // 14 and 16 are the nearest wrong lengths, and 0 is a successful answer without data.
  for (size_t len : {0, 14, 16}) {
    auto card = std::make_shared<DevDirCard>();
    card->ef = DevDirEf("Label");
    card->card_info = Bytes(len, 0x01);
    Respond([card](const Bytes &a) { return card->Answer(a); });
    DEVINFO info;
    memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(SKF_GetDevInfo(Dev(), &info), SAR_FAIL) << len;
    EXPECT_EQ(info.Label[0], static_cast<CHAR>(0xCC)) << len;
  }
}

// The c fields are named after their index in the card information; total and free are the
// expected byte counts.
struct SpaceCase {
  uint8_t c5, c6, c7, c13, c14;
  uint32_t total, free;
};

TEST(CardInfoSpace, TotalAndFreeSpace) {
  const SpaceCase cases[] = {
      {0x01, 0x00, 0x02, 0x00, 0x00, 131328, 0},       // free counter below the reserve
      {0x00, 0x00, 0x00, 0x00, 0x80, 0, 0},            // 128: stops at 0, no wrap
      {0x00, 0x00, 0x00, 0x01, 0x00, 0, 0},            // exactly the reserve
      {0x00, 0x00, 0x00, 0x01, 0x01, 0, 1},            // one byte above it
      {0xFF, 0xFF, 0x33, 0xFF, 0xFF, 262143, 261887},  // every bit set
  };
  for (const SpaceCase &c : cases) {
    uint8_t info[kCardInfoSize] = {};
    info[5] = c.c5;
    info[6] = c.c6;
    info[7] = c.c7;
    info[13] = c.c13;
    info[14] = c.c14;
    EXPECT_EQ(CardInfo_TotalSpace(info), c.total);
    EXPECT_EQ(CardInfo_FreeSpace(info), c.free);
  }
}

// ---- SKF_Transmit.

TEST_F(ScriptedDeviceTest, TransmitHandsBackTheResponseWithTheStatusLowByteFirst) {
  Respond([](const Bytes &a) {
    if (a == Bytes{0x00, 0x84, 0x00, 0x00, 0x03}) return ScriptedResponse{{1, 2, 3}, 0x9000};
    return ScriptedResponse{{}, 0x6D00};
  });
  BYTE command[] = {0x00, 0x84, 0x00, 0x00, 0x03};
  BYTE out[8] = {};
  ULONG len = sizeof out;
  ASSERT_EQ(SKF_Transmit(Dev(), command, sizeof command, out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{1, 2, 3, 0x00, 0x90}));
  EXPECT_EQ(ScriptedToken_Sent().back().apdu, Bytes(command, command + sizeof command));

  BYTE refused[] = {0x80, 0x99, 0x00, 0x00, 0x00};
  // The first call left 5 in len, so the room has to be stated again. A refusal by the card is
  // still SAR_OK: the caller gets the two status bytes and judges them.
  len = sizeof out;
  ASSERT_EQ(SKF_Transmit(Dev(), refused, sizeof refused, out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0x00, 0x6D}));
}

TEST_F(ScriptedDeviceTest, TransmitBoundsTheResponseByItsArea) {
  // The answer function reads this variable at each command, so changing it between calls changes
  // the next response.
  size_t answer_len = 0;
  Respond([&answer_len](const Bytes &) {
    return ScriptedResponse{Bytes(answer_len, 0xA5), 0x9000};
  });
  BYTE command[] = {0x00, 0xB0, 0x00, 0x00, 0x00, 0xA0, 0x01};
  // 40960 data bytes and 2 status bytes are the most a response may have. The 16 bytes behind them
  // show a write beyond that.
  std::vector<BYTE> out(40962 + 16, 0x11);

  answer_len = 40960;
  ULONG len = static_cast<ULONG>(out.size());
  ASSERT_EQ(SKF_Transmit(Dev(), command, sizeof command, out.data(), &len), SAR_OK);
  EXPECT_EQ(len, 40962u);
  EXPECT_EQ(out[40959], 0xA5);
  EXPECT_EQ(out[40960], 0x00);
  EXPECT_EQ(out[40961], 0x90);
  EXPECT_EQ(out[40962], 0x11);

  // One byte more fails although the caller's buffer of 40978 bytes could hold it, so the bound is
  // the library's own. Neither the buffer nor the length may change then.
  answer_len = 40961;
  std::fill(out.begin(), out.end(), 0x11);
  len = static_cast<ULONG>(out.size());
  EXPECT_EQ(SKF_Transmit(Dev(), command, sizeof command, out.data(), &len), SAR_FAIL);
  EXPECT_EQ(len, out.size());
  EXPECT_EQ(out[0], 0x11);
}

// Applications call from threads of their own, whose stacks may be small: no export keeps its
// response areas on the stack.
TEST_F(ScriptedDeviceTest, TransmitRunsOnAThreadWithASmallStack) {
  Respond([](const Bytes &) { return ScriptedResponse{Bytes(256, 0x5A), 0x9000}; });
  struct Call {
    ULONG result;
    ULONG len;
    BYTE out[300];
  } call = {};
  call.len = sizeof call.out;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // std::thread can't set a stack size, hence the pthread calls. One response area of 40962 bytes
  // would take over 40 percent of these 98304.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 96 * 1024), 0);
  pthread_t thread;
  // The lambda captures nothing, as it must convert to a plain function pointer; arguments and
  // results travel through the Call, which is read after the join.
  auto run = [](void *arg) -> void * {
    Call *c = static_cast<Call *>(arg);
    BYTE command[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
    c->result = SKF_Transmit(ScriptedHandle(0), command, sizeof command, c->out, &c->len);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &call), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(call.result, SAR_OK);
  EXPECT_EQ(call.len, 258u);
}

TEST_F(ScriptedDeviceTest, TransmitRefusalsSendNothing) {
  // The buffer really has 65536 bytes, so the refused length doesn't overstate it. Bad lengths
  // give SAR_INVALIDPARAMERR, while a null pointer of any kind gives SAR_INVALIDHANDLEERR.
  std::vector<BYTE> command(65536, 0x00);
  BYTE out[16];
  ULONG len = sizeof out;
  EXPECT_EQ(SKF_Transmit(Dev(), command.data(), 65536, out, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Transmit(Dev(), command.data(), 0, out, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Transmit(nullptr, command.data(), 5, out, &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_Transmit(Dev(), nullptr, 5, out, &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_Transmit(Dev(), command.data(), 5, nullptr, &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_Transmit(Dev(), command.data(), 5, out, nullptr), SAR_INVALIDHANDLEERR);
  EXPECT_TRUE(ScriptedToken_Sent().empty());
}

TEST_F(ScriptedDeviceTest, TransmitFailsWhenTheTokenLibraryFails) {
  // Unlike the 6D00 above, which reaches the caller as status bytes under SAR_OK, this answer
  // turns into SAR_FAIL and leaves the length alone.
  Respond([](const Bytes &) { return ScriptedResponse{{}, 0xFF01}; });
  BYTE command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  BYTE out[16];
  ULONG len = sizeof out;
  EXPECT_EQ(SKF_Transmit(Dev(), command, sizeof command, out, &len), SAR_FAIL);
  EXPECT_EQ(len, sizeof out);
}

// ---- The lock.

// Card steps of one export never interleave with those of another thread: each thread's commands
// come in whole runs of one export's command count.
TEST_F(ScriptedDeviceTest, TwoThreadsNeverInterleaveTheirCardSteps) {
  auto card = std::make_shared<DevDirCard>();
  card->ef = DevDirEf("Label");
  Respond([card](const Bytes &a) {
    // The pause stretches each card step, so that two threads without a common lock would almost
    // surely mix their commands.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return card->Answer(a);
  });
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(Dev(), &info), SAR_OK);
  // The command count of one export is measured, not fixed, so the test holds when the export's
  // steps change. The list is then cleared to leave the threads' commands alone in it.
  const size_t per_call = ScriptedToken_Sent().size();
  ASSERT_GT(per_call, 3u);
  ScriptedToken_ClearSent();

  constexpr int kCalls = 15;
  auto worker = [] {
    DEVINFO mine;
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(SKF_GetDevInfo(Dev(), &mine), SAR_OK);
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();

  const auto sent = ScriptedToken_Sent();
  ASSERT_EQ(sent.size(), 2 * kCalls * per_call);
  size_t run = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    ++run;
    // A run ends at the last command or where the next one comes from another thread. One thread
    // may win the lock several times in a row, so multiples pass: with 5 commands per call, runs
    // of 5 or 10 are whole, and one of 3 is a broken call.
    if (i + 1 == sent.size() || sent[i + 1].thread != sent[i].thread) {
      EXPECT_EQ(run % per_call, 0u) << "commands interleaved before command " << i + 1;
      run = 0;
    }
  }
}

// A connection that cannot have the lock sends nothing and closes the handle it opened.
TEST_F(ScriptedDeviceTest, ConnectWithoutTheLockClosesItsHandle) {
  const pid_t holder = LockHolder_Start();
  ASSERT_GT(holder, 0);
  const auto start = std::chrono::steady_clock::now();
  DEVHANDLE dev = nullptr;
  const ULONG result = SKF_ConnectDev(const_cast<char *>("R1"), &dev);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The holder is killed before the checks, so that the lock is free again whatever they find.
  LockHolder_Kill(holder);
  EXPECT_EQ(result, SAR_FAIL);
  EXPECT_EQ(dev, nullptr);
  // The connection waits nearly ten seconds or more for the lock before it gives up, and this test
  // takes as long.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_TRUE(ScriptedToken_Sent().empty());
  EXPECT_EQ(Closed(), std::vector<void *>{Dev()});
}

}  // namespace
