// The device, access-control, application, file, container, certificate, SM2, key-agreement and
// RSA exports, the public-key export and session-key import, and the digest, random-number,
// session-key, cipher and handle-close exports, against a hostile token: every command is answered
// with a random status word and random data, with random 61xx chains, while the exports are called
// with valid-looking and edge arguments. Whatever the token answers, no export may crash, write
// past a caller's buffer, return anything but a SAR code, or report more bytes than it wrote. Every
// run is driven by a fixed seed, and the number of calls is counted, so a failure repeats with the
// seed that the message gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/sm2/agreement.h"
#include "scripted_token.h"
#include "services/pins/access_state.h"
#include "skf.h"

namespace {

// Rounds per seed; each round calls every export once, in an order of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 1500;
#else
constexpr int kRounds = 3000;
#endif
const uint32_t kSeeds[] = {1, 2, 3, 4, 0x5EED, 0xC0FFEE, 20240601, 0xDEADBEEF};

uint32_t Pick(std::mt19937 &rng, uint32_t lo, uint32_t hi) {
  return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
}

// ---- The token.

// The SM2 agreement, an extended command without Le, answers its 16-byte key.
constexpr uint8_t kInsAgreement = 0x42;
constexpr size_t kAgreedKeyBytes = 16;

// The most data a command asks for: its Le (00 standing for 256, an extended 00 00 for 65536);
// none for a command without Le; anything a short response can carry for a command of another
// shape.
size_t ExpectedLength(const Bytes &apdu) {
  if (apdu.size() <= 4) return 0;
  if (apdu[1] == kInsAgreement) return kAgreedKeyBytes;
  if (apdu[4] == 0 && apdu.size() >= 9) {
    const size_t lc = static_cast<size_t>(apdu[5]) << 8 | apdu[6];
    const size_t le = static_cast<size_t>(apdu[apdu.size() - 2]) << 8 | apdu.back();
    if (lc != 0 && apdu.size() == 9 + lc) return le == 0 ? 65536 : le;
  }
  if (apdu.size() == 5) return apdu[4] == 0 ? 256 : apdu[4];
  const size_t lc = apdu[4];
  if (lc != 0 && apdu.size() == 5 + lc) return 0;
  if (lc != 0 && apdu.size() == 6 + lc) return apdu.back() == 0 ? 256 : apdu.back();
  return 256;
}

bool IsGetResponse(const Bytes &apdu) {
  return apdu.size() == 5 && apdu[0] == 0x00 && apdu[1] == 0xC0;
}

// Answers each command with a status drawn from 9000, 61xx, 63Cx, 6A82, 6D00, FFxx and others,
// and data of a random length up to the command's Le, sometimes exactly Le and, outside GET
// RESPONSE, sometimes the 256 bytes that the token library's area always takes; rarely far more. A
// 61xx starts a chain of a few GET RESPONSE rounds, now and then one longer than the library
// follows. So that the exports get past their first record, the token keeps what UPDATE BINARY
// wrote into each EF (by directory and EF) and often answers READ BINARY with it. How often it
// cooperates is drawn per round.
class HostileToken {
 public:
  explicit HostileToken(uint32_t seed) : rng_(seed) {}

  // A round of calls: mostly hostile, one in three calm enough that long card sequences get
  // through, so that handles made then meet hostile answers later.
  void NewRound() {
    const bool calm = Pick(rng_, 0, 2) == 0;
    success_percent_ = calm ? 99 : Pick(rng_, 30, 80);
    exact_percent_ = calm ? 99 : Pick(rng_, 20, 60);
    echo_percent_ = calm ? 100 : Pick(rng_, 30, 90);
  }

  ScriptedResponse Answer(const Bytes &apdu) {
    const bool get_response = IsGetResponse(apdu);
    const size_t le = ExpectedLength(apdu);
    if (get_response && chain_left_ > 0) {
      --chain_left_;
      return {Data(le, true), MoreData()};
    }
    Remember(apdu);
    const uint16_t status = Status();
    if (status >> 8 == 0x61) chain_left_ = Percent(3) ? 300 : Pick(rng_, 0, 3);
    return {Echo(apdu, le) ? Stored(apdu, le) : Data(le, get_response), status};
  }

  // The answers outside the commands: the reader's opening, descriptor and reset.
  void Unsettle(ScriptedToken &token) {
    token.open_status = Percent(90) ? 0x9000 : Status();
    token.descriptor_status = Percent(90) ? 0x9000 : Status();
    token.descriptor_text = Descriptor();
    token.reset_status = Percent(90) ? 0x9000 : Status();
    token.atr = RandomBytes(Pick(rng_, 0, 32));
    token.atr_len = static_cast<int16_t>(Percent(80) ? token.atr.size() : Pick(rng_, 0, 0xFFFF));
    token.null_reader_list = Percent(3);
    token.reader_info_status = Percent(80) ? 0x9000 : Status();
    const uint32_t sizes[] = {0, 1, 63, 64, 79, 134, 261, 2048, 41008, 65535, 0xFFFFFFFF};
    token.max_apdu_len = Percent(90) ? sizes[Pick(rng_, 0, 10)] : Pick(rng_, 0, 0xFFFFFFFF);
  }

 private:
  // The files by directory and EF identifier: the EF's bytes from offset 0.
  typedef std::pair<uint16_t, uint16_t> FileKey;

  static size_t Offset(const Bytes &apdu) { return static_cast<size_t>(apdu[2]) << 8 | apdu[3]; }

  // Follows SELECT and keeps what UPDATE BINARY writes.
  void Remember(const Bytes &apdu) {
    if (apdu.size() < 5 || apdu[0] != 0x00) return;
    if (apdu[1] == 0xA4 && apdu[2] == 0x00) current_ = {0x3F00, 0x3F00};
    if (apdu[1] == 0xA4 && apdu.size() == 7) {
      const uint16_t fid = static_cast<uint16_t>(apdu[5] << 8 | apdu[6]);
      current_ = apdu[2] == 0x02 ? FileKey{current_.first, fid} : FileKey{fid, fid};
    }
    if (apdu[1] == 0xD6 && apdu.size() == 5u + apdu[4]) {
      Bytes &file = files_[current_];
      const size_t at = Offset(apdu);
      if (file.size() < at + apdu[4]) file.resize(at + apdu[4]);
      std::copy(apdu.begin() + 5, apdu.end(), file.begin() + at);
    }
  }

  bool Echo(const Bytes &apdu, size_t le) {
    if (apdu.size() != 5 || apdu[0] != 0x00 || apdu[1] != 0xB0) return false;
    const auto file = files_.find(current_);
    return file != files_.end() && Offset(apdu) + le <= file->second.size() &&
           Percent(echo_percent_);
  }

  Bytes Stored(const Bytes &apdu, size_t le) {
    const Bytes &file = files_[current_];
    return Bytes(file.begin() + Offset(apdu), file.begin() + Offset(apdu) + le);
  }

  bool Percent(uint32_t p) { return Pick(rng_, 0, 99) < p; }

  Bytes RandomBytes(size_t n) {
    Bytes out(n);
    for (uint8_t &b : out) b = static_cast<uint8_t>(Pick(rng_, 0, 255));
    return out;
  }

  Bytes Data(size_t le, bool get_response) {
    // Now and then far more than asked, up to what the token library can report, GET RESPONSE
    // included.
    if (Pick(rng_, 0, 999) == 0) {
      return Bytes(Pick(rng_, static_cast<uint32_t>(le) + 1, 0xFFFF), Pick(rng_, 0, 255));
    }
    const uint32_t r = Pick(rng_, 0, 99);
    if (r < exact_percent_) return RandomBytes(le);
    if (r < exact_percent_ + 5 && !get_response) return RandomBytes(256);
    return RandomBytes(Pick(rng_, 0, static_cast<uint32_t>(le)));
  }

  uint16_t MoreData() { return static_cast<uint16_t>(0x6100 | Pick(rng_, 0, 255)); }

  uint16_t Status() {
    if (Percent(success_percent_)) return 0x9000;
    switch (Pick(rng_, 0, 6)) {
      case 0:
        return MoreData();
      case 1:
        return static_cast<uint16_t>(0x63C0 | Pick(rng_, 0, 15));
      case 2:
        return 0x6A82;
      case 3:
        return 0x6D00;
      case 4:
        return static_cast<uint16_t>(0xFF00 | Pick(rng_, 0, 255));
      case 5:
        return Percent(50) ? 0x6982 : 0x6700;
      default:
        return static_cast<uint16_t>(Pick(rng_, 0, 0xFFFF));
    }
  }

  // Hexadecimal text that mostly holds a zero byte and a serial number behind it; sometimes
  // odd, too long or not hexadecimal at all.
  std::string Descriptor() {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const uint32_t len = Pick(rng_, 0, 66);
    for (uint32_t i = 0; i < len; ++i) text += kDigits[Pick(rng_, 0, 15)];
    if (Percent(70) && len >= 12) text.replace(Pick(rng_, 0, len - 12) & ~1u, 2, "00");
    if (Percent(5) && !text.empty()) text[Pick(rng_, 0, len - 1)] = 'x';
    return text;
  }

  std::mt19937 rng_;
  uint32_t success_percent_ = 50;
  uint32_t exact_percent_ = 50;
  uint32_t echo_percent_ = 50;
  uint32_t chain_left_ = 0;
  FileKey current_ = {0x3F00, 0x3F00};
  std::map<FileKey, Bytes> files_;
};

// ---- The caller's side.

constexpr size_t kGuardLen = 32;
constexpr uint8_t kFill = 0xA5;

// A caller's buffer of size bytes with guard bytes behind it; an output buffer starts filled
// with kFill.
class Buffer {
 public:
  explicit Buffer(size_t size) : size_(size), bytes_(size + kGuardLen, kFill) {}
  Buffer(const void *content, size_t size) : Buffer(size) {
    if (size > 0) memcpy(bytes_.data(), content, size);
  }

  BYTE *bytes() { return bytes_.data(); }
  char *text() { return reinterpret_cast<char *>(bytes_.data()); }
  size_t size() const { return size_; }
  bool GuardIntact() const { return UntouchedFrom(size_); }
  // Nothing from offset on, guard included, was written (for output buffers).
  bool UntouchedFrom(size_t offset) const {
    return std::all_of(bytes_.begin() + std::min(offset, size_), bytes_.end(),
                       [](uint8_t b) { return b == kFill; });
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

bool IsSarCode(ULONG code) {
  return code == SAR_OK || (code >= SAR_FAIL && code <= SAR_REACH_MAX_CONTAINER_COUNT);
}

// Makes the arguments of one call, keeps the handles that the exports hand out, and collects
// what a call did wrong.
class Caller {
 public:
  explicit Caller(uint32_t seed) : rng_(seed) {}

  void BeginCall() { buffers_.clear(); }
  // The first buffer whose guard was written, or -1.
  int BrokenGuard() const {
    for (size_t i = 0; i < buffers_.size(); ++i) {
      if (!buffers_[i]->GuardIntact()) return static_cast<int>(i);
    }
    return -1;
  }
  void Fault(const std::string &what) {
    if (fault_.empty()) fault_ = what;
  }
  const std::string &fault() const { return fault_; }

  uint32_t Pick(uint32_t lo, uint32_t hi) { return ::Pick(rng_, lo, hi); }
  bool OneIn(uint32_t n) { return Pick(1, n) == 1; }
  template <typename T>
  T Of(std::initializer_list<T> values) {
    return values.begin()[Pick(0, static_cast<uint32_t>(values.size() - 1))];
  }

  // An output buffer of size bytes.
  Buffer *Out(size_t size) {
    buffers_.push_back(std::make_unique<Buffer>(size));
    return buffers_.back().get();
  }
  // An input buffer holding content.
  Buffer *In(const void *content, size_t size) {
    buffers_.push_back(std::make_unique<Buffer>(content, size));
    return buffers_.back().get();
  }
  char *Text(const std::string &s) { return In(s.c_str(), s.size() + 1)->text(); }
  // Random bytes of len, or null once in 10.
  BYTE *Data(ULONG len) {
    if (OneIn(10)) return nullptr;
    Bytes content(len);
    for (uint8_t &b : content) b = static_cast<uint8_t>(Pick(0, 255));
    return In(content.data(), len)->bytes();
  }

  // A name or PIN: mostly one of a few plausible ones, so that what one call creates another
  // finds; else null, empty, at the edges of the fields, or far too long.
  char *Name() {
    if (Pick(0, 99) < 75) return Text(Of<const char *>({"App1", "App2", "Con1", "File1"}));
    if (OneIn(12)) return nullptr;
    const size_t len = Of<size_t>({0, 1, 4, 8, 16, 31, 32, 33, 48, 63, 64, 65, 300});
    return Text(Chars(len));
  }
  char *Pin() {
    if (Pick(0, 99) < 75) return Text(Of<const char *>({"123456", "88888888"}));
    if (OneIn(12)) return nullptr;
    return Text(Chars(Of<size_t>({0, 1, 3, 5, 6, 8, 9, 15, 16, 17, 32, 300})));
  }
  std::string Chars(size_t len) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    std::string s;
    for (size_t i = 0; i < len; ++i) s += kChars[Pick(0, sizeof kChars - 2)];
    return s;
  }

  // A count: zero, small, at a byte edge, large or all ones.
  ULONG Count() {
    return Of<ULONG>({0, 1, 2, 15, 16, 17, 255, 256, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0x10000,
                      Pick(0, 4096), 0x7FFFFFFF, 0xFFFFFFFF});
  }
  // A buffer length the caller can really have: zero, tiny, around a piece or a field, large.
  ULONG Capacity() {
    return Of<ULONG>({0, 1, 2, 3, 8, 16, 33, 127, 128, 129, 256, 257, Pick(0, 4096), 40962, 70000});
  }
  // A ULONG (or BOOL) output, or null once in 8.
  ULONG *Ulong() { return OneIn(8) ? nullptr : reinterpret_cast<ULONG *>(Out(4)->bytes()); }
  // A ULONG in/out value holding value, never null.
  ULONG *Size(ULONG value) { return reinterpret_cast<ULONG *>(In(&value, sizeof value)->bytes()); }
  // An output handle, or null once in 8.
  HANDLE *HandleOut() {
    return OneIn(8) ? nullptr : reinterpret_cast<HANDLE *>(Out(sizeof(HANDLE))->bytes());
  }

  // Handles: live ones most of the time when there are any, else closed or garbage values and
  // handles of another kind.
  size_t Connections() const { return devs_.size(); }
  DEVHANDLE Dev() {
    if (!devs_.empty() && !OneIn(5)) return devs_[Pick(0, devs_.size() - 1)];
    return Of<DEVHANDLE>({nullptr, ScriptedHandle(0), ScriptedHandle(1), Garbage(), Other()});
  }
  HAPPLICATION App() { return Live(apps_); }
  HCONTAINER Con() { return Live(cons_); }
  HANDLE Digest() { return Live(digests_); }
  HANDLE Agreement() { return Live(agreements_); }
  HANDLE SessionKey() { return Live(keys_); }
  // The handle to close: seldom a live one, so that handles live for a few rounds.
  HANDLE ToClose(const std::vector<HANDLE> &pool) { return OneIn(10) ? Live(pool) : Dead(); }

  // What an export handed out.
  void Opened(std::vector<HANDLE> &pool, HANDLE *out, ULONG result) {
    if (result != SAR_OK || out == nullptr) return;
    if (*out == nullptr) return Fault("success without a handle");
    closed_.erase(std::remove(closed_.begin(), closed_.end(), *out), closed_.end());
    pool.push_back(*out);
  }
  void Connected(DEVHANDLE *out, ULONG result) {
    if (result == SAR_OK && out != nullptr) devs_.push_back(*out);
  }
  // A close of a live handle succeeds, any other fails.
  void Closed(std::vector<HANDLE> &pool, HANDLE h, ULONG result) {
    const auto at = std::find(pool.begin(), pool.end(), h);
    const bool live = at != pool.end();
    if (live != (result == SAR_OK)) {
      return Fault(live ? "close of a live handle failed" : "close of a dead handle succeeded");
    }
    if (!live) return;
    pool.erase(at);
    closed_.push_back(h);
  }
  // SKF_CloseHandle answers SAR_OK for any value; a live handle is dead afterwards.
  void ClosedAlways(std::vector<HANDLE> &pool, HANDLE h, ULONG result) {
    if (result != SAR_OK) return Fault("SKF_CloseHandle failed");
    const auto at = std::find(pool.begin(), pool.end(), h);
    if (at == pool.end()) return;
    pool.erase(at);
    closed_.push_back(h);
  }
  void Disconnected(DEVHANDLE h, ULONG result) {
    const auto at = std::find(devs_.begin(), devs_.end(), h);
    if (result == SAR_OK && at != devs_.end()) devs_.erase(at);
  }

  // A buffer that an export filled, with the length it reported: after a success the length
  // fits the buffer and nothing behind it was written; a buffer refused as too small is
  // untouched.
  void Sized(ULONG result, const Buffer *out, ULONG *len) {
    if (out == nullptr || len == nullptr) return;
    if (result == SAR_OK && *len > out->size()) return Fault("reported length beyond the buffer");
    if (result == SAR_OK && !out->UntouchedFrom(*len)) return Fault("wrote behind its length");
    if (result == SAR_BUFFER_TOO_SMALL && !out->UntouchedFrom(0)) {
      return Fault("wrote into a buffer it refused");
    }
  }

  std::vector<HANDLE> apps_;
  std::vector<HANDLE> cons_;
  std::vector<HANDLE> digests_;
  std::vector<HANDLE> agreements_;

  // No container gets far on this token: now and then an agreement handle as the sponsor's first
  // step leaves it, on the scripted device, with the user PIN cached, so that the sponsor's second
  // step meets the token.
  void SeedAgreement() {
    AgreementObject object = {};
    object.AppFid = Of<uint16_t>({0xAD01, 0xAD02, 0xAD08, 0xAD09, 0});
    object.ConFid = Of<uint16_t>({0xDF11, 0xDF12, 0xDF21, 0});
    object.AlgID = SGD_SM4_ECB;
    object.IDLen = Of<uint32_t>({0, 16, 32});
    for (uint8_t &b : object.UserID) b = static_cast<uint8_t>(Pick(0, 255));
    for (uint8_t &b : object.TempPubKey) b = static_cast<uint8_t>(Pick(0, 255));
    for (uint8_t &b : object.TempPriKey) b = static_cast<uint8_t>(Pick(0, 255));
    object.Dev = OneIn(10) ? nullptr : ScriptedHandle(0);
    const HANDLE made = Agreement_Make(object);
    if (made != nullptr) agreements_.push_back(made);
    PinCache_Store(UserPinCache, ScriptedHandle(0), Pick(1, 2), "123456");
  }
  std::vector<HANDLE> keys_;

  // Closes what is still open.
  void CloseAll() {
    for (HANDLE h : digests_) SKF_CloseHandle(h);
    for (HANDLE h : agreements_) SKF_CloseHandle(h);
    for (HANDLE h : keys_) SKF_CloseHandle(h);
    digests_.clear();
    agreements_.clear();
    keys_.clear();
    for (HANDLE h : cons_) SKF_CloseContainer(h);
    for (HANDLE h : apps_) SKF_CloseApplication(h);
    for (DEVHANDLE h : devs_) SKF_DisConnectDev(h);
    cons_.clear();
    apps_.clear();
    devs_.clear();
  }

 private:
  HANDLE Live(const std::vector<HANDLE> &pool) {
    if (!pool.empty() && !OneIn(4)) return pool[Pick(0, pool.size() - 1)];
    return Dead();
  }
  // A closed handle, garbage, or a live handle of another kind.
  HANDLE Dead() {
    if (!closed_.empty() && OneIn(3)) return closed_[Pick(0, closed_.size() - 1)];
    return Of<HANDLE>({nullptr, Garbage(), Other(), ScriptedHandle(0)});
  }
  HANDLE Garbage() {
    return Of<HANDLE>({reinterpret_cast<HANDLE>(1), reinterpret_cast<HANDLE>(0xDEADBEEF),
                       reinterpret_cast<HANDLE>(~uintptr_t{0}), &rng_});
  }
  // A live handle of any kind.
  HANDLE Other() {
    std::vector<HANDLE> all(apps_);
    all.insert(all.end(), cons_.begin(), cons_.end());
    all.insert(all.end(), digests_.begin(), digests_.end());
    all.insert(all.end(), agreements_.begin(), agreements_.end());
    all.insert(all.end(), keys_.begin(), keys_.end());
    return all.empty() ? Garbage() : all[Pick(0, all.size() - 1)];
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::vector<DEVHANDLE> devs_;
  std::vector<HANDLE> closed_;
  std::string fault_;
};

// A sized output: a buffer of a random capacity and its length, or either of them null.
struct SizedOut {
  Buffer *buffer;
  ULONG *len;
  BYTE *bytes() const { return buffer != nullptr ? buffer->bytes() : nullptr; }
  char *text() const { return buffer != nullptr ? buffer->text() : nullptr; }
};

SizedOut MakeSizedOut(Caller &c) {
  const ULONG capacity = c.Capacity();
  Buffer *buffer = c.OneIn(5) ? nullptr : c.Out(capacity);
  ULONG *len = c.OneIn(10) ? nullptr : c.Size(capacity);
  return {buffer, len};
}

// The output of the library's own key exports, whose lengths are only written: a buffer of the
// room their callers give (64 or 32 bytes for the temporary pair, 256 for a decryption), or null,
// and a length holding anything.
SizedOut MakeRoomOut(Caller &c, ULONG room) {
  Buffer *buffer = c.OneIn(5) ? nullptr : c.Out(room);
  ULONG *len = c.OneIn(10) ? nullptr : c.Size(c.Count());
  return {buffer, len};
}

// A device name of the scripted readers, or one it does not have; now and then 10000 bytes
// without a NUL.
char *ReaderName(Caller &c) {
  if (c.OneIn(10)) return nullptr;
  if (c.OneIn(20)) return c.In(std::string(10000, 'R').data(), 10000)->text();
  return c.Text(c.Of<const char *>({"R1", "R1", "R2", "R3", "", "r1", "R1 "}));
}

// Two WaitForDevEvent arguments are always kept valid; the third is made to fail, so that the
// call returns at once instead of waiting for a device.
ULONG WaitWithBadArgument(Caller &c) {
  char *name = c.Out(64)->text();
  ULONG *len = c.Size(64);
  DWORD *event = c.Ulong();
  switch (c.Pick(0, 2)) {
    case 0:
      name = nullptr;
      break;
    case 1:
      *len = c.Pick(0, 7);
      break;
    default:
      event = nullptr;
      break;
  }
  return SKF_WaitForDevEvent(name, c.OneIn(10) ? nullptr : len, event);
}

// An SM2 record the caller fills with random bytes, or null once in 10.
template <typename Record>
Record *EccIn(Caller &c) {
  return reinterpret_cast<Record *>(c.Data(sizeof(Record)));
}
// An SM2 record for the export to fill, or null once in 8.
template <typename Record>
Record *EccOut(Caller &c) {
  return c.OneIn(8) ? nullptr : reinterpret_cast<Record *>(c.Out(sizeof(Record))->bytes());
}
// A private key whose BitLen is mostly 256.
ECCPRIVATEKEYBLOB *PrivateKeyIn(Caller &c) {
  ECCPRIVATEKEYBLOB *key = EccIn<ECCPRIVATEKEYBLOB>(c);
  if (key != nullptr && !c.OneIn(5)) key->BitLen = 256;
  return key;
}
// A cipher text of random bytes whose CipherLen the record holds, or one beyond what the
// export takes (and does not read); null once in 10.
PECCCIPHERBLOB CipherIn(Caller &c) {
  const ULONG len = c.Of<ULONG>({16, 0, 1, 255, 256, 257, 0xFFFFFFFF});
  BYTE *blob = c.Data(offsetof(ECCCIPHERBLOB, Cipher) + std::min<ULONG>(len, 256));
  if (blob != nullptr) memcpy(blob + offsetof(ECCCIPHERBLOB, CipherLen), &len, sizeof len);
  return reinterpret_cast<PECCCIPHERBLOB>(blob);
}

// An RSA record the caller fills with random bytes, whose BitLen is mostly one the chip has, or
// null once in 10.
template <typename Record>
Record *RsaIn(Caller &c) {
  Record *key = reinterpret_cast<Record *>(c.Data(sizeof(Record)));
  if (key == nullptr) return key;
  key->BitLen = c.OneIn(5) ? c.Of<ULONG>({0, 1536, 4096, 0xFFFFFFFF}) : c.Of<ULONG>({1024, 2048});
  return key;
}
// An RSA record for the export to fill, or null once in 8.
template <typename Record>
Record *RsaOut(Caller &c) {
  return c.OneIn(8) ? nullptr : reinterpret_cast<Record *>(c.Out(sizeof(Record))->bytes());
}
// Input of len bytes; a length beyond any key comes with a short buffer, which the export must
// refuse unread.
BYTE *RsaData(Caller &c, ULONG len) {
  return c.Data(len <= 4096 ? len : 16);
}
// An input length of the RSA decryptions: the two the token takes, others up to 256, beyond.
ULONG VendorRsaLen(Caller &c) {
  return c.Of<ULONG>({128, 256, 128, 256, 0, 200, 255, 257, 0xFFFFFFFF});
}
ULONG RsaBits(Caller &c) {
  return c.Of<ULONG>({1024, 2048, 1024, 2048, 0, 1536, 4096});
}

// An enveloped key of random bytes with a chosen algorithm, either form of the encrypted key,
// and a CipherLen the record holds or one beyond what the export takes; null once in 10.
PENVELOPEDKEYBLOB EnvelopeIn(Caller &c) {
  const ULONG len = c.Of<ULONG>({16, 32, 0, 1, 256, 257, 0xFFFFFFFF});
  const size_t at = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob);
  BYTE *blob = c.Data(at + offsetof(ECCCIPHERBLOB, Cipher) + std::min<ULONG>(len, 256));
  if (blob == nullptr) return nullptr;
  const ULONG alg = c.Of<ULONG>({SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM1_ECB, 1, 0});
  memcpy(blob + offsetof(ENVELOPEDKEYBLOB, ulSymmAlgID), &alg, sizeof alg);
  if (c.OneIn(2)) memset(blob + offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey), 0, 32);
  memcpy(blob + at + offsetof(ECCCIPHERBLOB, CipherLen), &len, sizeof len);
  return reinterpret_cast<PENVELOPEDKEYBLOB>(blob);
}

// An ID of the length given: bytes the caller really has up to the longest ID, a short buffer
// behind a length that the export must refuse unread.
BYTE *SignerId(Caller &c, ULONG len) {
  return c.Data(len <= 8191 ? len : 16);
}

// An agreement ID of the length given: bytes the caller really has up to the longest ID, a short
// buffer behind a length that the export must refuse unread.
BYTE *AgreementId(Caller &c, ULONG len) {
  return c.Data(len <= 64 ? len : 16);
}

ULONG AgreementIdLen(Caller &c) {
  return c.Of<ULONG>({0, 16, 18, 32, 32, 33, 64, 65, 0xFFFFFFFF});
}

ULONG AgreementAlg(Caller &c) {
  return c.Of<ULONG>({SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM1_ECB, SGD_SSF33_CBC, SGD_SM4_MAC, 1});
}

// Cipher parameters: an IV length around the 16 and 32 bytes of the fields or beyond them, and
// a padding type of none, PKCS#7 or any other value.
BLOCKCIPHERPARAM CipherParam(Caller &c) {
  BLOCKCIPHERPARAM param;
  for (BYTE &b : param.IV) b = static_cast<BYTE>(c.Pick(0, 255));
  param.IVLen = c.Of<ULONG>({16, 16, 0, 8, 32, 33, 0xFFFFFFFF});
  param.PaddingType = c.Of<ULONG>({0, 1, 1, 7});
  param.FeedBitLen = c.Count();
  return param;
}

// A cipher call with data: lengths around the blocks and the pieces, data the caller has.
template <typename Export>
ULONG CipherWithData(Caller &c, Export call) {
  const ULONG len = c.OneIn(4) ? c.Of<ULONG>({0, 1, 15, 16, 17, 31, 32, 33, 48}) : c.Capacity();
  BYTE *data = c.Data(len);
  const SizedOut out = MakeSizedOut(c);
  const ULONG r = call(c.SessionKey(), data, len, out.bytes(), out.len);
  c.Sized(r, out.buffer, out.len);
  return r;
}

template <typename Export>
ULONG CipherFinal(Caller &c, Export call) {
  const SizedOut out = MakeSizedOut(c);
  const ULONG r = call(c.SessionKey(), out.bytes(), out.len);
  c.Sized(r, out.buffer, out.len);
  return r;
}

struct ExportCall {
  const char *name;
  std::function<ULONG(Caller &)> call;
};

const std::vector<ExportCall> &Exports() {
  static const std::vector<ExportCall> kExports = {
      // Devices.
      {"SKF_EnumDev",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_EnumDev(c.Of<BOOL>({TRUE, FALSE, 7}), out.text(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_GetDevState", [](Caller &c) { return SKF_GetDevState(ReaderName(c), c.Ulong()); }},
      {"SKF_WaitForDevEvent", WaitWithBadArgument},
      {"SKF_CancelWaitForDevEvent", [](Caller &) { return SKF_CancelWaitForDevEvent(); }},
      {"SKF_ConnectDev",
       [](Caller &c) {
         // A new connection forgets the device authentication: while one stands, the call
         // mostly names no reader.
         DEVHANDLE *dev = c.HandleOut();
         char *name = c.Connections() > 0 && !c.OneIn(6) ? c.Text("R0") : ReaderName(c);
         const ULONG r = SKF_ConnectDev(name, dev);
         c.Connected(dev, r);
         return r;
       }},
      {"SKF_DisConnectDev",
       [](Caller &c) {
         // Rarely, so that the handles made on a connection get some use.
         if (!c.OneIn(8)) return SKF_DisConnectDev(nullptr);
         const DEVHANDLE dev = c.Dev();
         const ULONG r = SKF_DisConnectDev(dev);
         c.Disconnected(dev, r);
         return r;
       }},
      {"SKF_SetLabel", [](Caller &c) { return SKF_SetLabel(c.Dev(), c.Name()); }},
      {"SKF_GetDevInfo",
       [](Caller &c) {
         DEVINFO *info =
             c.OneIn(8) ? nullptr : reinterpret_cast<DEVINFO *>(c.Out(sizeof(DEVINFO))->bytes());
         return SKF_GetDevInfo(c.Dev(), info);
       }},
      {"SKF_LockDev", [](Caller &c) { return SKF_LockDev(c.Dev(), c.Count()); }},
      {"SKF_UnlockDev", [](Caller &c) { return SKF_UnlockDev(c.Dev()); }},
      {"SKF_Transmit",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({0, 1, 4, 5, 6, c.Pick(0, 300), 261, 0x10000});
         BYTE *command = c.Data(len);
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_Transmit(c.Dev(), command, len, out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_FormatCard", [](Caller &c) { return SKF_FormatCard(c.Name()); }},
      // Access control.
      {"SKF_ChangeDevAuthKey",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({0, 8, 16, 17, 32, c.Pick(0, 64)});
         return SKF_ChangeDevAuthKey(c.Dev(), c.Data(len), c.OneIn(10) ? c.Count() : len);
       }},
      {"SKF_DevAuth",
       [](Caller &c) {
         const ULONG len = c.OneIn(5) ? c.Pick(0, 32) : 16;
         return SKF_DevAuth(c.Dev(), c.Data(len), len);
       }},
      {"SKF_ChangePIN",
       [](Caller &c) {
         return SKF_ChangePIN(c.App(), c.Of<ULONG>({ADMIN_TYPE, USER_TYPE, 2, 0xFFFFFFFF}), c.Pin(),
                              c.Pin(), c.Ulong());
       }},
      {"SKF_GetPINInfo",
       [](Caller &c) {
         return SKF_GetPINInfo(c.App(), c.Of<ULONG>({ADMIN_TYPE, USER_TYPE, 2}), c.Ulong(),
                               c.Ulong(), reinterpret_cast<BOOL *>(c.Ulong()));
       }},
      {"SKF_VerifyPIN",
       [](Caller &c) {
         return SKF_VerifyPIN(c.App(), c.Of<ULONG>({ADMIN_TYPE, USER_TYPE, 5}), c.Pin(), c.Ulong());
       }},
      {"SKF_UnblockPIN",
       [](Caller &c) { return SKF_UnblockPIN(c.App(), c.Pin(), c.Pin(), c.Ulong()); }},
      {"SKF_ClearSecureState", [](Caller &c) { return SKF_ClearSecureState(c.App()); }},
      // Applications.
      {"SKF_CreateApplication",
       [](Caller &c) {
         HANDLE *app = c.HandleOut();
         const ULONG r = SKF_CreateApplication(
             c.Dev(), c.Name(), c.Pin(), c.Of<DWORD>({0, 1, 10, 10, 15, 16, 255, 256, 0xFFFFFFFF}),
             c.Pin(), c.Of<DWORD>({0, 3, 10, 15, 255}),
             c.Of<DWORD>(
                 {SECURE_NEVER_ACCOUNT, SECURE_USER_ACCOUNT, SECURE_ANYONE_ACCOUNT, 0xFFFFFFFF}),
             app);
         c.Opened(c.apps_, app, r);
         return r;
       }},
      {"SKF_EnumApplication",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_EnumApplication(c.Dev(), out.text(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_DeleteApplication", [](Caller &c) { return SKF_DeleteApplication(c.Dev(), c.Name()); }},
      {"SKF_OpenApplication",
       [](Caller &c) {
         HANDLE *app = c.HandleOut();
         const ULONG r = SKF_OpenApplication(c.Dev(), c.Name(), app);
         c.Opened(c.apps_, app, r);
         return r;
       }},
      {"SKF_CloseApplication",
       [](Caller &c) {
         const HAPPLICATION app = c.ToClose(c.apps_);
         const ULONG r = SKF_CloseApplication(app);
         c.Closed(c.apps_, app, r);
         return r;
       }},
      // Files.
      {"SKF_CreateFile",
       [](Caller &c) {
         return SKF_CreateFile(c.App(), c.Name(),
                               c.Of<ULONG>({0, 1, c.Pick(0, 32768), 32768, 32769, 0xFFFFFFFF}),
                               c.Count(), c.Count());
       }},
      {"SKF_DeleteFile", [](Caller &c) { return SKF_DeleteFile(c.App(), c.Name()); }},
      {"SKF_EnumFiles",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_EnumFiles(c.App(), out.text(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_GetFileInfo",
       [](Caller &c) {
         FILEATTRIBUTE *info =
             c.OneIn(8) ? nullptr
                        : reinterpret_cast<FILEATTRIBUTE *>(c.Out(sizeof(FILEATTRIBUTE))->bytes());
         return SKF_GetFileInfo(c.App(), c.Name(), info);
       }},
      {"SKF_ReadFile",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r =
             SKF_ReadFile(c.App(), c.Name(), c.Count(), c.Count(), out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_WriteFile",
       [](Caller &c) {
         const ULONG len = c.Capacity();
         return SKF_WriteFile(c.App(), c.Name(), c.Count(), c.Data(len), len);
       }},
      // Containers.
      {"SKF_CreateContainer",
       [](Caller &c) {
         HANDLE *con = c.HandleOut();
         const ULONG r = SKF_CreateContainer(c.App(), c.Name(), con);
         c.Opened(c.cons_, con, r);
         return r;
       }},
      {"SKF_DeleteContainer", [](Caller &c) { return SKF_DeleteContainer(c.App(), c.Name()); }},
      {"SKF_OpenContainer",
       [](Caller &c) {
         HANDLE *con = c.HandleOut();
         const ULONG r = SKF_OpenContainer(c.App(), c.Name(), con);
         c.Opened(c.cons_, con, r);
         return r;
       }},
      {"SKF_CloseContainer",
       [](Caller &c) {
         const HCONTAINER con = c.ToClose(c.cons_);
         const ULONG r = SKF_CloseContainer(con);
         c.Closed(c.cons_, con, r);
         return r;
       }},
      {"SKF_EnumContainer",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_EnumContainer(c.App(), out.text(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_GetContianerType", [](Caller &c) { return SKF_GetContianerType(c.Con(), c.Ulong()); }},
      {"SKF_GetContainerType", [](Caller &c) { return SKF_GetContainerType(c.Con(), c.Ulong()); }},
      {"SKF_GetContianerProperty",
       [](Caller &c) { return SKF_GetContianerProperty(c.Con(), c.Ulong()); }},
      // Certificates.
      {"SKF_ImportCertificate",
       [](Caller &c) {
         const ULONG len = c.Capacity();
         return SKF_ImportCertificate(c.Con(), c.Of<BOOL>({TRUE, FALSE, -1}), c.Data(len), len);
       }},
      {"SKF_ExportCertificate",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r =
             SKF_ExportCertificate(c.Con(), c.Of<BOOL>({TRUE, FALSE, 2}), out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      // SM2.
      {"SKF_GenECCKeyPair",
       [](Caller &c) {
         return SKF_GenECCKeyPair(c.Con(), c.Of<ULONG>({SGD_SM2_1, SGD_SM2_3, SGD_SM2, SGD_SM2_2}),
                                  EccOut<ECCPUBLICKEYBLOB>(c));
       }},
      {"SKF_ECCSignData",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({32, 32, 0, 31, 33, 0xFFFFFFFF});
         return SKF_ECCSignData(c.Con(), c.Data(std::min<ULONG>(len, 64)), len,
                                EccOut<ECCSIGNATUREBLOB>(c));
       }},
      {"SKF_ECCVerify",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({32, 20, 0, 1, 191, 192, 288});
         return SKF_ECCVerify(c.Dev(), EccIn<ECCPUBLICKEYBLOB>(c), c.Data(len), len,
                              EccIn<ECCSIGNATUREBLOB>(c));
       }},
      {"SKF_ExtECCEncrypt",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({16, 1, 0, 160, 161, 255});
         BYTE *cipher =
             c.OneIn(8) ? nullptr : c.Out(offsetof(ECCCIPHERBLOB, Cipher) + len)->bytes();
         return SKF_ExtECCEncrypt(c.Dev(), EccIn<ECCPUBLICKEYBLOB>(c), c.Data(len), len,
                                  reinterpret_cast<PECCCIPHERBLOB>(cipher));
       }},
      {"SKF_ExtECCDecrypt",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r =
             SKF_ExtECCDecrypt(c.Dev(), PrivateKeyIn(c), CipherIn(c), out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_ExtECCSign",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({32, 32, 0, 31, 33});
         return SKF_ExtECCSign(c.Dev(), PrivateKeyIn(c), c.Data(len), len,
                               EccOut<ECCSIGNATUREBLOB>(c));
       }},
      {"SKF_ECCExportSessionKey",
       [](Caller &c) {
         HANDLE *key = c.HandleOut();
         BYTE *cipher = c.OneIn(8) ? nullptr : c.Out(offsetof(ECCCIPHERBLOB, Cipher) + 16)->bytes();
         const ULONG r = SKF_ECCExportSessionKey(
             c.Con(), c.Of<ULONG>({SGD_SM4_ECB, SGD_SM1_CBC, SGD_SSF33_ECB, SGD_SM4_MAC, 1}),
             EccIn<ECCPUBLICKEYBLOB>(c), reinterpret_cast<PECCCIPHERBLOB>(cipher), key);
         // Session keys join the handles that SKF_CloseHandle ends.
         c.Opened(c.digests_, key, r);
         return r;
       }},
      {"SKF_ExtECCVerify",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({32, 32, 0, 20, 33});
         return SKF_ExtECCVerify(c.Dev(), EccIn<ECCPUBLICKEYBLOB>(c), c.Data(len), len,
                                 EccIn<ECCSIGNATUREBLOB>(c));
       }},
      // SM2 key agreement.
      {"SKF_GenerateAgreementDataWithECC",
       [](Caller &c) {
         HANDLE *agreement = c.HandleOut();
         const ULONG id_len = AgreementIdLen(c);
         const ULONG r =
             SKF_GenerateAgreementDataWithECC(c.Con(), AgreementAlg(c), EccOut<ECCPUBLICKEYBLOB>(c),
                                              AgreementId(c, id_len), id_len, agreement);
         c.Opened(c.agreements_, agreement, r);
         return r;
       }},
      {"SKF_GenerateKeyWithECC",
       [](Caller &c) {
         if (c.OneIn(3)) c.SeedAgreement();
         HANDLE *key = c.HandleOut();
         const ULONG id_len = AgreementIdLen(c);
         const ULONG r = SKF_GenerateKeyWithECC(c.Agreement(), EccIn<ECCPUBLICKEYBLOB>(c),
                                                EccIn<ECCPUBLICKEYBLOB>(c), AgreementId(c, id_len),
                                                id_len, key);
         c.Opened(c.keys_, key, r);
         return r;
       }},
      {"SKF_GenerateAgreementDataAndKeyWithECC",
       [](Caller &c) {
         HANDLE *key = c.HandleOut();
         const ULONG id_len = AgreementIdLen(c);
         const ULONG sponsor_id_len = AgreementIdLen(c);
         const ULONG r = SKF_GenerateAgreementDataAndKeyWithECC(
             c.Con(), AgreementAlg(c), EccIn<ECCPUBLICKEYBLOB>(c), EccIn<ECCPUBLICKEYBLOB>(c),
             EccOut<ECCPUBLICKEYBLOB>(c), AgreementId(c, id_len), id_len,
             AgreementId(c, sponsor_id_len), sponsor_id_len, key);
         c.Opened(c.keys_, key, r);
         return r;
       }},
      // RSA.
      {"SKF_GenExtRSAKey",
       [](Caller &c) {
         return SKF_GenExtRSAKey(c.Dev(), RsaBits(c), RsaOut<RSAPRIVATEKEYBLOB>(c));
       }},
      {"SKF_GenRSAKeyPair",
       [](Caller &c) {
         return SKF_GenRSAKeyPair(c.Con(), RsaBits(c), RsaOut<RSAPUBLICKEYBLOB>(c));
       }},
      {"SKF_RSASignData",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({32, 51, 0, 117, 118, 245, 246, 0xFFFFFFFF});
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_RSASignData(c.Con(), RsaData(c, len), len, out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_RSAVerify",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({32, 51, 0, 245, 300});
         const ULONG sig_len = c.Of<ULONG>({128, 256, 127, 255, 257, 0, 0xFFFFFFFF});
         return SKF_RSAVerify(c.Dev(), RsaIn<RSAPUBLICKEYBLOB>(c), RsaData(c, len), len,
                              RsaData(c, sig_len), sig_len);
       }},
      {"SKF_RSAExportSessionKey",
       [](Caller &c) {
         HANDLE *key = c.HandleOut();
         const SizedOut out = MakeSizedOut(c);
         const ULONG r =
             SKF_RSAExportSessionKey(c.Con(), c.Of<ULONG>({SGD_SM4_ECB, SGD_SM1_CBC, 7}),
                                     RsaIn<RSAPUBLICKEYBLOB>(c), out.bytes(), out.len, key);
         c.Sized(r, out.buffer, out.len);
         c.Opened(c.digests_, key, r);
         return r;
       }},
      {"SKF_ExtRSAPubKeyOperation",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({128, 256, 100, 0, 129, 257, 0xFFFFFFFF});
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_ExtRSAPubKeyOperation(c.Dev(), RsaIn<RSAPUBLICKEYBLOB>(c),
                                                   RsaData(c, len), len, out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_ExtRSAPriKeyOperation",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({128, 256, 200, 0, 129, 257, 0xFFFFFFFF});
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_ExtRSAPriKeyOperation(c.Dev(), RsaIn<RSAPRIVATEKEYBLOB>(c),
                                                   RsaData(c, len), len, out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_ImportRSAKeyPair",
       [](Caller &c) {
         const ULONG wrapped_len = c.Of<ULONG>({128, 256, 0, 200, 300, 0xFFFFFFFF});
         const ULONG len = c.Of<ULONG>({0, 16, 640, 1216, 2048, 2049, 0xFFFFFFFF});
         return SKF_ImportRSAKeyPair(c.Con(),
                                     c.Of<ULONG>({SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM1_ECB, 1, 0}),
                                     RsaData(c, wrapped_len), wrapped_len, RsaData(c, len), len);
       }},
      // Public keys and session keys of either family.
      {"SKF_ExportPublicKey",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r =
             SKF_ExportPublicKey(c.Con(), c.Of<BOOL>({TRUE, FALSE, 2}), out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_ImportSessionKey",
       [](Caller &c) {
         HANDLE *key = c.HandleOut();
         const ULONG len = c.Of<ULONG>({128, 256, 180, 164, 163, 420, 421, 0, 0xFFFFFFFF});
         const ULONG r = SKF_ImportSessionKey(c.Con(), c.Of<ULONG>({SGD_SM4_ECB, SGD_SM1_CBC, 1}),
                                              RsaData(c, len), len, key);
         c.Opened(c.digests_, key, r);
         return r;
       }},
      // The library's own key exports.
      {"SKF_GetRsaType", [](Caller &c) { return SKF_GetRsaType(c.Con(), c.Ulong()); }},
      {"SKF_GenExtEccKey",
       [](Caller &c) {
         const SizedOut pub = MakeRoomOut(c, 64);
         const SizedOut priv = MakeRoomOut(c, 32);
         const ULONG r = SKF_GenExtEccKey(c.Dev(), pub.bytes(), pub.len, priv.bytes(), priv.len);
         c.Sized(r, pub.buffer, pub.len);
         c.Sized(r, priv.buffer, priv.len);
         return r;
       }},
      {"SKF_PrvKeyDecrypt",
       [](Caller &c) {
         const SizedOut out = MakeRoomOut(c, 256);
         const ULONG r =
             SKF_PrvKeyDecrypt(c.Con(), c.Of<DWORD>({2, 1, 0}), CipherIn(c), out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_ImportECCKeyPair",
       [](Caller &c) { return SKF_ImportECCKeyPair(c.Con(), EnvelopeIn(c)); }},
      {"SKFEX_ECCDecrypt",
       [](Caller &c) {
         const SizedOut out = MakeRoomOut(c, 256);
         const ULONG r =
             SKFEX_ECCDecrypt(c.Con(), c.Of<DWORD>({2, 1, 0}), CipherIn(c), out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_PriRsaDecrypt",
       [](Caller &c) {
         const ULONG len = VendorRsaLen(c);
         const SizedOut out = MakeRoomOut(c, 256);
         const ULONG r = SKF_PriRsaDecrypt(c.Con(), c.Of<BOOL>({TRUE, FALSE, -1}), RsaData(c, len),
                                           len, out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_PrvRsaKeyDecrypt",
       [](Caller &c) {
         const ULONG len = VendorRsaLen(c);
         const SizedOut out = MakeRoomOut(c, 256);
         const ULONG r = SKF_PrvRsaKeyDecrypt(c.Con(), c.Of<DWORD>({2, 1, 0}), RsaData(c, len), len,
                                              out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKFEX_RSADecrypt",
       [](Caller &c) {
         const ULONG len = VendorRsaLen(c);
         const SizedOut out = MakeRoomOut(c, 256);
         const ULONG r = SKFEX_RSADecrypt(c.Con(), RsaData(c, len), len, out.bytes(), out.len,
                                          c.Of<ULONG>({2, 1, 0}));
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      // Random numbers, digests and the end of a handle.
      {"SKF_GenRandom",
       [](Caller &c) {
         const ULONG len = c.Of<ULONG>({0, 1, 7, 8, 9, 13, 16, 17, 255, 256, c.Pick(0, 1024)});
         Buffer *out = c.OneIn(10) ? nullptr : c.Out(len);
         return SKF_GenRandom(c.Dev(), out != nullptr ? out->bytes() : nullptr, len);
       }},
      {"SKF_DigestInit",
       [](Caller &c) {
         HANDLE *hash = c.HandleOut();
         ECCPUBLICKEYBLOB *key =
             c.OneIn(3) ? nullptr
                        : reinterpret_cast<ECCPUBLICKEYBLOB *>(c.Data(sizeof(ECCPUBLICKEYBLOB)));
         const ULONG id_len = c.Of<ULONG>({0, 1, 16, 32, 33, 8191, 8192, 0xFFFFFFFF});
         const ULONG r =
             SKF_DigestInit(c.Dev(), c.Of<ULONG>({SGD_SM3, SGD_SM3, SGD_SHA1, SGD_SHA256, 3}), key,
                            SignerId(c, id_len), id_len, hash);
         c.Opened(c.digests_, hash, r);
         return r;
       }},
      {"SKF_Digest",
       [](Caller &c) {
         const ULONG len = c.Capacity();
         BYTE *data = c.Data(len);
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_Digest(c.Digest(), data, len, out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      {"SKF_DigestUpdate",
       [](Caller &c) {
         const ULONG len = c.Capacity();
         return SKF_DigestUpdate(c.Digest(), c.Data(len), len);
       }},
      {"SKF_DigestFinal",
       [](Caller &c) {
         const SizedOut out = MakeSizedOut(c);
         const ULONG r = SKF_DigestFinal(c.Digest(), out.bytes(), out.len);
         c.Sized(r, out.buffer, out.len);
         return r;
       }},
      // Session keys and ciphers.
      {"SKF_SetSymmKey",
       [](Caller &c) {
         HANDLE *key = c.HandleOut();
         const ULONG alg = c.Of<ULONG>({SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM1_ECB, SGD_SM1_CBC,
                                        SGD_SSF33_ECB, SGD_SSF33_CBC, SGD_SM4_MAC, 1, 0x103});
         const ULONG r = SKF_SetSymmKey(c.Dev(), c.Data(16), alg, key);
         c.Opened(c.keys_, key, r);
         return r;
       }},
      {"SKF_EncryptInit",
       [](Caller &c) { return SKF_EncryptInit(c.SessionKey(), CipherParam(c)); }},
      {"SKF_DecryptInit",
       [](Caller &c) { return SKF_DecryptInit(c.SessionKey(), CipherParam(c)); }},
      {"SKF_Encrypt", [](Caller &c) { return CipherWithData(c, SKF_Encrypt); }},
      {"SKF_EncryptUpdate", [](Caller &c) { return CipherWithData(c, SKF_EncryptUpdate); }},
      {"SKF_EncryptFinal", [](Caller &c) { return CipherFinal(c, SKF_EncryptFinal); }},
      {"SKF_Decrypt", [](Caller &c) { return CipherWithData(c, SKF_Decrypt); }},
      {"SKF_DecryptUpdate", [](Caller &c) { return CipherWithData(c, SKF_DecryptUpdate); }},
      {"SKF_DecryptFinal", [](Caller &c) { return CipherFinal(c, SKF_DecryptFinal); }},
      {"SKF_CloseHandle",
       [](Caller &c) {
         const uint32_t which = c.Pick(0, 3);
         std::vector<HANDLE> &pool = which == 0 ? c.agreements_ : which == 1 ? c.digests_ : c.keys_;
         const HANDLE h = c.ToClose(pool);
         const ULONG r = SKF_CloseHandle(h);
         c.ClosedAlways(pool, h, r);
         return r;
       }},
  };
  return kExports;
}

TEST(HostileTokenTable, CallsEveryExportOfTheListOnce) {
  EXPECT_EQ(Exports().size(), 84u);
  std::vector<std::string> names;
  for (const ExportCall &e : Exports()) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

class HostileTokenTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ScriptedToken_Install();
    Token().readers = {"R1", "", "R2"};
  }
};

TEST_P(HostileTokenTest, ExportsStaySoundWhateverTheTokenAnswers) {
  const uint32_t seed = GetParam();
  auto token = std::make_shared<HostileToken>(seed);
  Token().respond = [token](const Bytes &apdu) { return token->Answer(apdu); };
  Caller c(seed);
  std::vector<size_t> order(Exports().size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle(seed);
  for (int round = 0; round < kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    token->NewRound();
    for (size_t index : order) {
      const ExportCall &e = Exports()[index];
      token->Unsettle(Token());
      c.BeginCall();
      const ULONG result = e.call(c);
      std::ostringstream where;
      where << "seed " << seed << ", round " << round << ", " << e.name << " returned 0x"
            << std::hex << result;
      ASSERT_TRUE(IsSarCode(result)) << where.str();
      ASSERT_EQ(c.BrokenGuard(), -1) << where.str() << ": guard bytes written";
      ASSERT_EQ(c.fault(), "") << where.str();
    }
    ScriptedToken_ClearSent();
  }
  c.CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileTokenTest, ::testing::ValuesIn(kSeeds));

}  // namespace
