// Command APDUs as ISO/IEC 7816-4 frames them: the short and the extended form.
#ifndef SIMTOKEN_APDU_H
#define SIMTOKEN_APDU_H

#include <cstddef>
#include <cstdint>

namespace simtoken {

struct Apdu {
  uint8_t cla;
  uint8_t ins;
  uint8_t p1;
  uint8_t p2;
  const uint8_t *data;  // lc bytes
  uint32_t lc;
  bool has_le;
  uint32_t le;   // 1 to 65536 when has_le (a short 00 is 256, an extended 0000 is 65536)
  bool p3_only;  // five bytes: header and P3 alone (P3 00 also reads as "no data")
  bool extended;
  size_t length;  // bytes of the whole command
};

// Splits a command into its fields; false when its length fits no form.
bool apdu_parse(const uint8_t *cmd, size_t len, Apdu *out);

// True for a command without data whose P3, if sent, is 00 (a case-1 command).
bool apdu_no_body(const Apdu &apdu);

}  // namespace simtoken

#endif
