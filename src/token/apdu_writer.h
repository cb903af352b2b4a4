// The command writer: every command APDU that the library forms is written here, into an area
// that is wiped when the writer leaves its scope (commands carry PINs, keys and cryptograms).
//
// A writer is made with the header, the form and the number of data bytes (Lc) to follow; the
// data then go in, in one or more pieces, and Le last. The forms:
//   case 1   CLA INS P1 P2 00                 (neither data nor Le: P3 00, as T=0 carries it)
//   case 2S  CLA INS P1 P2 Le                 case 2E  CLA INS P1 P2 00 Le(2)
//   case 3S  CLA INS P1 P2 Lc data            case 3E  CLA INS P1 P2 00 Lc(2) data
//   case 4S  CLA INS P1 P2 Lc data Le         case 4E  CLA INS P1 P2 00 Lc(2) data Le(2)
// Two-byte fields are high byte first. Le n asks for n bytes: 256 (65536 in the extended form)
// travels as 00 (00 00), and so does 0.
//
// The writer refuses a command that its form cannot carry, and stays refused from then on (ok()
// false; the exchange sends nothing for it):
//   - short form: Lc above 255, Le above 256;
//   - extended form: Lc above 65535, Le above 65536, a command longer than the 65535 bytes that
//     the token library takes in one call;
//   - data beyond the Lc declared (so any data when Lc is 0), missing data (null with a length),
//     data after Le, a second Le.
// A command is complete when all Lc data bytes are in; only a complete command is sent.
//
// Short commands are formed in the writer itself. Extended ones in an area of the calling
// thread, taken on its first extended command and kept until the thread ends (callers' threads
// may have small stacks, and a fresh 64 KiB area for every command would cost more than the
// command); a second extended writer alive on the same thread is refused.
#ifndef ZERB_TOKEN_APDU_WRITER_H
#define ZERB_TOKEN_APDU_WRITER_H

#include <cstdint>

#include "platform/secret.h"

constexpr uint32_t kMaxShortLc = 255;
constexpr uint32_t kMaxShortLe = 256;
constexpr uint32_t kMaxExtendedLc = 0xFFFF;
constexpr uint32_t kMaxExtendedLe = 0x10000;
// The longest command of either form.
constexpr uint32_t kShortCommandArea = 4 + 1 + kMaxShortLc + 1;
constexpr uint32_t kMaxCommandLen = 0xFFFF;

enum class ApduForm : uint8_t { kShort, kExtended };
// Data as given, or last byte first (RSA numbers travel least significant byte first).
enum class DataOrder : uint8_t { kAsGiven, kReversed };

struct ApduHeader {
  uint8_t cla, ins, p1, p2;
};

struct ApduWriter {
  ApduWriter(ApduHeader header, ApduForm form, uint32_t lc);
  ~ApduWriter();
  ApduWriter(const ApduWriter &) = delete;
  ApduWriter &operator=(const ApduWriter &) = delete;

  // Appends len data bytes.
  void Data(const uint8_t *data, uint32_t len, DataOrder order = DataOrder::kAsGiven);
  // Appends Le asking for n bytes.
  void Le(uint32_t n);

  // Nothing was refused so far.
  bool ok() const { return !refused_; }
  // Nothing was refused and every declared data byte is in.
  bool complete() const { return !refused_ && data_left_ == 0; }
  // The command as formed so far (its header, Lc and data so far, Le once given).
  const uint8_t *bytes() const { return area_; }
  uint32_t size() const { return length_; }

 private:
  void Refuse();
  bool Fits(uint32_t n) const { return n <= capacity_ - length_; }

  SecretBytes<kShortCommandArea> short_area_;
  uint8_t *area_;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t data_left_ = 0;
  ApduForm form_;
  bool has_lc_ = false;
  bool le_put_ = false;
  bool refused_ = false;
  bool thread_area_ = false;
};

#endif
