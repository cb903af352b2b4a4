#include "apdu.h"

namespace simtoken {

static bool parse_extended(const uint8_t *cmd, size_t len, Apdu *a) {
  uint32_t n = (static_cast<uint32_t>(cmd[5]) << 8) | cmd[6];
  a->extended = true;
  if (len == 7) {  // header, 00, Le
    a->has_le = true;
    a->le = n == 0 ? 65536 : n;
    return true;
  }
  if (n == 0) return false;
  a->lc = n;
  a->data = cmd + 7;
  if (len == 7 + n) return true;
  if (len != 9 + n) return false;
  uint32_t le = (static_cast<uint32_t>(cmd[7 + n]) << 8) | cmd[8 + n];
  a->has_le = true;
  a->le = le == 0 ? 65536 : le;
  return true;
}

bool apdu_parse(const uint8_t *cmd, size_t len, Apdu *a) {
  *a = Apdu{};
  if (len < 4) return false;
  a->cla = cmd[0];
  a->ins = cmd[1];
  a->p1 = cmd[2];
  a->p2 = cmd[3];
  a->length = len;
  if (len == 4) return true;
  if (len == 5) {
    a->p3_only = true;
    a->has_le = true;
    a->le = cmd[4] == 0 ? 256 : cmd[4];
    return true;
  }
  if (cmd[4] == 0) return len >= 7 && parse_extended(cmd, len, a);
  a->lc = cmd[4];
  a->data = cmd + 5;
  if (len == 5 + a->lc) return true;
  if (len != 6 + a->lc) return false;
  a->has_le = true;
  a->le = cmd[5 + a->lc] == 0 ? 256 : cmd[5 + a->lc];
  return true;
}

bool apdu_no_body(const Apdu &apdu) {
  return apdu.length == 4 || (apdu.p3_only && apdu.le == 256);
}

}  // namespace simtoken
