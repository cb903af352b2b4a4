#include "token/apdu_writer.h"

#include <stdlib.h>
#include <string.h>

#include "algorithms/reverse_bytes.h"

namespace {

constexpr uint32_t kHeaderLen = 4;
static_assert(kShortCommandArea == 261, "header, Lc, 255 data bytes and Le");

// The calling thread's area for extended commands, released when the thread ends.
struct ThreadCommandArea {
  uint8_t *bytes = nullptr;
  bool in_use = false;
  ~ThreadCommandArea() { free(bytes); }
};

thread_local ThreadCommandArea t_command;

uint8_t *TakeThreadArea() {
  if (t_command.in_use) return nullptr;
  if (t_command.bytes == nullptr) t_command.bytes = static_cast<uint8_t *>(malloc(kMaxCommandLen));
  if (t_command.bytes == nullptr) return nullptr;
  t_command.in_use = true;
  return t_command.bytes;
}

}  // namespace

ApduWriter::ApduWriter(ApduHeader header, ApduForm form, uint32_t lc)
    : area_(short_area_.data()), capacity_(kShortCommandArea), form_(form) {
  const bool extended = form == ApduForm::kExtended;
  if (extended) {
    uint8_t *area = TakeThreadArea();
    if (area == nullptr) {
      // thread_area_ is still false here, so the destructor leaves in_use set for the writer that
      // holds the area.
      Refuse();
      return;
    }
    area_ = area;
    capacity_ = kMaxCommandLen;
    thread_area_ = true;
  }
  area_[0] = header.cla;
  area_[1] = header.ins;
  area_[2] = header.p1;
  area_[3] = header.p2;
  length_ = kHeaderLen;
  if (extended) area_[length_++] = 0x00;
  if (lc > (extended ? kMaxExtendedLc : kMaxShortLc)) {
    Refuse();
    return;
  }
  if (lc == 0) {
    // P3 of a short command without data: 00 until an Le takes its place.
    if (!extended) area_[length_++] = 0x00;
    return;
  }
  const uint32_t lc_len = extended ? 2 : 1;
  // Room for all the data is settled here, so Data checks only data_left_. In the extended form
  // 65535 less the 5 bytes written and 2 of Lc leaves 65528; an Lc of 65529 is refused.
  if (!Fits(lc_len) || lc > capacity_ - length_ - lc_len) {
    Refuse();
    return;
  }
  if (extended) area_[length_++] = static_cast<uint8_t>(lc >> 8);
  area_[length_++] = static_cast<uint8_t>(lc);
  has_lc_ = true;
  data_left_ = lc;
}

ApduWriter::~ApduWriter() {
  Secret_Wipe(area_, length_);
  if (thread_area_) t_command.in_use = false;
}

void ApduWriter::Refuse() {
  Secret_Wipe(area_, length_);
  length_ = 0;
  data_left_ = 0;
  refused_ = true;
}

void ApduWriter::Data(const uint8_t *data, uint32_t len, DataOrder order) {
  if (refused_ || len == 0) return;
  if (data == nullptr || len > data_left_) return Refuse();
  uint8_t *to = area_ + length_;
  memcpy(to, data, len);
  if (order == DataOrder::kReversed) ReverseBytes(to, len);
  length_ += len;
  data_left_ -= len;
}

void ApduWriter::Le(uint32_t n) {
  if (refused_) return;
  const bool extended = form_ == ApduForm::kExtended;
  if (le_put_ || data_left_ > 0 || n > (extended ? kMaxExtendedLe : kMaxShortLe)) return Refuse();
  le_put_ = true;
  if (!extended && !has_lc_) {
    // P3 is already counted in length_, so Le replaces its 00 in place: 8 gives 08, 256 gives 00.
    area_[kHeaderLen] = static_cast<uint8_t>(n);
    return;
  }
  if (!Fits(extended ? 2 : 1)) return Refuse();
  if (extended) area_[length_++] = static_cast<uint8_t>(n >> 8);
  area_[length_++] = static_cast<uint8_t>(n);
}
