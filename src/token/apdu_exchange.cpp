#include "token/apdu_exchange.h"

#include <stdlib.h>
#include <string.h>

#include "token/log.h"
#include "token/zq_result.h"

// A status that stands for a token library that wrote more than the area can take.
static constexpr uint16_t kSwAreaOverrun = 0xFFFF;

// One call of ZQ_ApduT0 that receives behind the total bytes already in the area.
static uint16_t Transmit(const TokenLibrary *lib, DEVHANDLE handle, const uint8_t *command,
                         uint16_t command_len, uint8_t *area, uint32_t *total) {
  uint16_t received = 0;
  uint16_t sw = lib->ZQ_ApduT0(handle, command, command_len, area + *total, &received, 1);
  // Counted even when the token library reports a fault, so that the wipe reaches it.
  if (received > kExchangeArea - *total) return kSwAreaOverrun;
  *total += received;
  return sw;
}

// Fetches pending data while the status is 61xx; returns the last status.
static uint16_t FetchPendingData(const TokenLibrary *lib, DEVHANDLE handle, uint16_t sw,
                                 uint8_t *area, uint32_t *total) {
  for (uint32_t round = 0; (sw >> 8) == kSw1MoreData; ++round) {
    uint8_t le = static_cast<uint8_t>(sw & 0xFF);
    uint32_t wanted = le == 0 ? 256 : le;
    if (round == kMaxGetResponseRounds || wanted > kExchangeArea - *total) return kSwAreaOverrun;
    const uint8_t get_response[5] = {0x00, 0xC0, 0x00, 0x00, le};
    WriteLogHex(get_response, sizeof get_response);
    sw = Transmit(lib, handle, get_response, sizeof get_response, area, total);
  }
  return sw;
}

int32_t ZQ_Application_Manager(DEVHANDLE handle, uint16_t command_len, const uint8_t *command,
                               uint8_t *response, uint32_t capacity, uint16_t *status) {
  if (command == nullptr || command_len == 0) return kZqFail;
  const TokenLibrary *lib = BoundTokenLibrary();
  if (lib == nullptr) return kZqTokenFail;
  // The area lives on the heap: 64 KiB would crowd the small stacks of callers' threads.
  uint8_t *area = static_cast<uint8_t *>(malloc(kExchangeArea));
  if (area == nullptr) return kZqTokenFail;
  uint32_t total = 0;
  WriteLogHex(command, command_len);
  uint16_t sw = Transmit(lib, handle, command, command_len, area, &total);
  sw = FetchPendingData(lib, handle, sw, area, &total);
  int32_t result = kZqTokenFail;
  if ((sw >> 8) != kSw1TokenLibraryFault) {
    uint32_t copied = response == nullptr ? 0 : (total < capacity ? total : capacity);
    if (copied > 0) memcpy(response, area, copied);
    WriteLogHex(area, total);
    if (status != nullptr) *status = sw;
    result = static_cast<int32_t>(copied);
  }
  // Responses carry keys and plain texts.
  explicit_bzero(area, total);
  free(area);
  return result;
}
