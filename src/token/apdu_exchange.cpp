#include "token/apdu_exchange.h"

#include <stdlib.h>
#include <string.h>

#include "token/log.h"
#include "token/zq_result.h"

namespace {

// A status that stands for a token library that brought more than the area can take.
constexpr uint16_t kSwAreaOverrun = 0xFFFF;

static_assert(kExchangeArea > 0xFFFF, "the token library reports at most 65535 bytes a call");

// The exchange areas of the calling thread: the response gathered so far, and the room that
// every call of the token library receives into. Taken on the thread's first command and
// released when the thread ends; on the heap, since callers' threads may have small stacks.
// Each command wipes the bytes it used, so nothing is left in them between commands.
struct ThreadAreas {
  uint8_t *bytes = nullptr;
  ~ThreadAreas() { free(bytes); }
};

thread_local ThreadAreas t_areas;

struct Areas {
  uint8_t *response;
  uint8_t *receive;
};

bool TakeAreas(Areas *areas) {
  if (t_areas.bytes == nullptr) t_areas.bytes = static_cast<uint8_t *>(malloc(2 * kExchangeArea));
  if (t_areas.bytes == nullptr) return false;
  areas->response = t_areas.bytes;
  areas->receive = t_areas.bytes + kExchangeArea;
  return true;
}

// One call of ZQ_ApduT0 into the full receive room; what it brought is appended behind the
// total bytes already gathered, or the call fails the exchange when it does not fit there.
uint16_t Transmit(const TokenLibrary *lib, DEVHANDLE handle, const uint8_t *command,
                  uint16_t command_len, const Areas &areas, uint32_t *total) {
  uint16_t received = 0;
  const uint16_t sw = lib->ZQ_ApduT0(handle, command, command_len, areas.receive, &received, 1);
  const bool fits = received <= kExchangeArea - *total;
  if (fits && received > 0) memcpy(areas.response + *total, areas.receive, received);
  // Responses carry keys and plain texts.
  explicit_bzero(areas.receive, received);
  if (!fits) return kSwAreaOverrun;
  *total += received;
  return sw;
}

// Fetches pending data while the status is 61xx; returns the last status.
uint16_t FetchPendingData(const TokenLibrary *lib, DEVHANDLE handle, uint16_t sw,
                          const Areas &areas, uint32_t *total) {
  for (uint32_t round = 0; (sw >> 8) == kSw1MoreData; ++round) {
    const uint8_t le = static_cast<uint8_t>(sw & 0xFF);
    const uint32_t wanted = le == 0 ? 256 : le;
    if (round == kMaxGetResponseRounds || wanted > kExchangeArea - *total) return kSwAreaOverrun;
    const uint8_t get_response[5] = {0x00, 0xC0, 0x00, 0x00, le};
    WriteLogHex(get_response, sizeof get_response);
    sw = Transmit(lib, handle, get_response, sizeof get_response, areas, total);
  }
  return sw;
}

// The outcome of a whole response of total bytes with its final status.
int32_t Deliver(const uint8_t *gathered, uint32_t total, uint16_t sw, uint8_t *response,
                uint32_t capacity, uint16_t *status) {
  if ((sw >> 8) == kSw1TokenLibraryFault) return kZqTokenFail;
  if (response != nullptr && total > capacity) return kZqFail;
  if (response != nullptr && total > 0) memcpy(response, gathered, total);
  WriteLogHex(gathered, total);
  if (status != nullptr) *status = sw;
  return static_cast<int32_t>(total);
}

}  // namespace

int32_t ZQ_Application_Manager(DEVHANDLE handle, uint16_t command_len, const uint8_t *command,
                               uint8_t *response, uint32_t capacity, uint16_t *status) {
  if (command == nullptr || command_len == 0) return kZqFail;
  const TokenLibrary *lib = BoundTokenLibrary();
  if (lib == nullptr) return kZqTokenFail;
  Areas areas;
  if (!TakeAreas(&areas)) return kZqTokenFail;
  uint32_t total = 0;
  WriteLogHex(command, command_len);
  uint16_t sw = Transmit(lib, handle, command, command_len, areas, &total);
  sw = FetchPendingData(lib, handle, sw, areas, &total);
  const int32_t result = Deliver(areas.response, total, sw, response, capacity, status);
  explicit_bzero(areas.response, total);
  return result;
}
