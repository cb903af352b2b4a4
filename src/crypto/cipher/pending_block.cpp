/*
 * Splits the held and new bytes at a 16-byte boundary and moves them. A caller first gets a split
 * for its direction, which changes nothing, then hands it to Pending_Take with the same key and
 * data, whose lengths the two counts must add up to.
 */
#include "crypto/cipher/pending_block.h"

#include <cstring>

#include "crypto/cipher/cipher_key.h"

namespace {

// The held and new bytes together, in 64 bits so that no sum wraps.
bool Total(const SessionKeyObject &key, uint32_t len, uint32_t *total) {
  const uint64_t t = static_cast<uint64_t>(key.BufferedLen) + len;
  // A count above 16 is refused because Pending_Take would read past PendingBlock with it.
  if (key.BufferedLen > kSessionKeyBlockSize || t > kCipherMaxLen) return false;
  *total = static_cast<uint32_t>(t);
  return true;
}

}  // namespace

bool Pending_SplitEncrypt(const SessionKeyObject &key, uint32_t len, PendingSplit *split) {
  uint32_t t = 0;
  if (!Total(key, len, &t)) return false;
  split->held = t % kSessionKeyBlockSize;
  split->whole = t - split->held;
  return true;
}

bool Pending_SplitDecrypt(const SessionKeyObject &key, uint32_t len, PendingSplit *split) {
  uint32_t t = 0;
  if (!Total(key, len, &t)) return false;
  const uint32_t rest = t % kSessionKeyBlockSize;
  // With 5 held and 27 new bytes (32), decryption passes 16 and holds 16, where encryption passes
  // 32 and holds none.
  split->held = t == 0 ? 0 : (rest == 0 ? kSessionKeyBlockSize : rest);
  split->whole = t - split->held;
  return true;
}

void Pending_Take(SessionKeyObject *key, const uint8_t *data, const PendingSplit &split,
                  uint8_t *whole) {
  // The joined bytes: the held ones first, then the data.
  const uint32_t held_before = key->BufferedLen;
  // Collected aside, since the rest can come from PendingBlock itself, which is cleared below: 5
  // held and 3 new bytes give whole 0 and held 8.
  uint8_t next[kSessionKeyBlockSize] = {0};
  for (uint32_t i = 0; i < split.held; ++i) {
    const uint32_t at = split.whole + i;
    next[i] = at < held_before ? key->PendingBlock[at] : data[at - held_before];
  }
  if (whole != nullptr && split.whole > 0) {
    const uint32_t from_held = held_before < split.whole ? held_before : split.whole;
    memcpy(whole, key->PendingBlock, from_held);
    memcpy(whole + from_held, data, split.whole - from_held);
  }
  memset(key->PendingBlock, 0, sizeof key->PendingBlock);
  memcpy(key->PendingBlock, next, split.held);
  key->BufferedLen = split.held;
  Secret_Wipe(next, sizeof next);
}

bool Pending_PaddedBlock(const SessionKeyObject &key, uint8_t block[kSessionKeyBlockSize]) {
  const uint32_t held = key.BufferedLen;
  if (held >= kSessionKeyBlockSize) return false;
  memcpy(block, key.PendingBlock, held);
  // 13 held bytes are followed by three bytes of value 3; none held gives sixteen of value 16.
  memset(block + held, static_cast<int>(kSessionKeyBlockSize - held), kSessionKeyBlockSize - held);
  return true;
}
