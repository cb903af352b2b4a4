#include "crypto/rsa/rsa_der.h"

namespace {

constexpr uint8_t kLongForm = 0x80;
constexpr uint8_t kHighBit = 0x80;
// Lengths of one or two bytes cover everything the reader is given (at most 64 KiB).
constexpr uint32_t kMaxLengthBytes = 2;

// The length of an element at r (its tag read): short form below 128, else the long form with
// the fewest bytes; *header := the bytes of the length itself.
bool ReadLength(const DerReader &r, uint32_t *length, uint32_t *header) {
  if (r.left == 0) return false;
  const uint8_t first = r.at[0];
  if ((first & kLongForm) == 0) {
    *length = first;
    *header = 1;
    return true;
  }
  const uint32_t count = first & ~kLongForm;
  if (count == 0 || count > kMaxLengthBytes || count >= r.left) return false;
  uint32_t value = 0;
  for (uint32_t i = 1; i <= count; ++i) value = value << 8 | r.at[i];
  // The shortest form: no leading zero byte, and the long form only from 128 up.
  if (r.at[1] == 0 || value < kLongForm) return false;
  *length = value;
  *header = 1 + count;
  return true;
}

}  // namespace

bool Der_Next(DerReader *reader, uint8_t tag, DerReader *content) {
  if (reader->left == 0 || reader->at[0] != tag) return false;
  const DerReader after_tag = {reader->at + 1, reader->left - 1};
  uint32_t length = 0;
  uint32_t header = 0;
  if (!ReadLength(after_tag, &length, &header)) return false;
  if (length > after_tag.left - header) return false;
  content->at = after_tag.at + header;
  content->left = length;
  reader->at = content->at + length;
  reader->left = after_tag.left - header - length;
  return true;
}

bool Der_NextUnsigned(DerReader *reader, uint32_t max, DerReader *number) {
  DerReader r = *reader;
  DerReader content = {};
  if (!Der_Next(&r, kDerInteger, &content) || content.left == 0) return false;
  if ((content.at[0] & kHighBit) != 0) return false;
  if (content.at[0] == 0 && content.left > 1) {
    // A zero byte only where the next one would read as a sign.
    if ((content.at[1] & kHighBit) == 0) return false;
    ++content.at;
    --content.left;
  } else if (content.at[0] == 0) {
    content.left = 0;
  }
  if (content.left > max) return false;
  *number = content;
  *reader = r;
  return true;
}
