#include "token/apdu_exchange.h"

#include <stdlib.h>
#include <string.h>

#include "token/log.h"

namespace {

// A status that stands for a token library that brought more than the area can take.
constexpr uint16_t kSwAreaOverrun = 0xFFFF;
static_assert(Sw_IsTokenLibraryFault(kSwAreaOverrun), "an overrun fails as the library's fault");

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
  Secret_Wipe(areas.receive, received);
  if (!fits) return kSwAreaOverrun;
  *total += received;
  return sw;
}

// Fetches pending data while the status is 61xx; returns the last status.
uint16_t FetchPendingData(const TokenLibrary *lib, DEVHANDLE handle, uint16_t sw,
                          const Areas &areas, uint32_t *total) {
  for (uint32_t round = 0; Sw_IsMoreData(sw); ++round) {
    const uint32_t wanted = Sw_Sw2(sw) == 0 ? kMaxShortLe : Sw_Sw2(sw);
    if (round == kMaxGetResponseRounds || wanted > kExchangeArea - *total) return kSwAreaOverrun;
    ApduWriter get_response({0x00, 0xC0, 0x00, 0x00}, ApduForm::kShort, 0);
    get_response.Le(wanted);
    WriteLogHex(get_response.bytes(), get_response.size());
    sw = Transmit(lib, handle, get_response.bytes(), static_cast<uint16_t>(get_response.size()),
                  areas, total);
  }
  return sw;
}

// A whole response: total bytes gathered in areas.response with the final status.
struct Gathered {
  int32_t result;
  uint32_t total;
  uint16_t sw;
};

// Sends the command and gathers its whole response; kZqOk, or kZqTokenFail for the token
// library's failure. The caller wipes the total bytes of areas.response.
Gathered Gather(DEVHANDLE handle, const uint8_t *command, uint16_t command_len, Areas *areas) {
  const TokenLibrary *lib = BoundTokenLibrary();
  if (lib == nullptr || !TakeAreas(areas)) return {kZqTokenFail, 0, 0};
  uint32_t total = 0;
  WriteLogHex(command, command_len);
  uint16_t sw = Transmit(lib, handle, command, command_len, *areas, &total);
  sw = FetchPendingData(lib, handle, sw, *areas, &total);
  if (Sw_IsTokenLibraryFault(sw)) return {kZqTokenFail, total, sw};
  WriteLogHex(areas->response, total);
  return {kZqOk, total, sw};
}

// The checked delivery of a whole response to the caller's answer.
CardResult Deliver(const Gathered &g, const uint8_t *gathered, const Answer &answer) {
  if (g.result != kZqOk) return CardResult_Failed(g.result);
  if (!Sw_IsSuccess(g.sw)) return {kZqOk, g.sw, 0};
  if (g.total < answer.min || g.total > answer.max) return CardResult_Failed(kZqFail);
  if (answer.out != nullptr && g.total > 0) memcpy(answer.out, gathered, g.total);
  return {kZqOk, g.sw, g.total};
}

}  // namespace

CardResult Card_Send(DEVHANDLE handle, const ApduWriter &command, Answer answer) {
  if (!command.complete() || command.size() > kMaxCommandLen) return CardResult_Failed(kZqFail);
  Areas areas = {};
  const Gathered g = Gather(handle, command.bytes(), static_cast<uint16_t>(command.size()), &areas);
  const CardResult result = Deliver(g, areas.response, answer);
  if (areas.response != nullptr) Secret_Wipe(areas.response, g.total);
  return result;
}

int32_t ZQ_Application_Manager(DEVHANDLE handle, uint16_t command_len, const uint8_t *command,
                               uint8_t *response, uint32_t capacity, uint16_t *status) {
  if (command == nullptr || command_len == 0) return kZqFail;
  Areas areas = {};
  const Gathered g = Gather(handle, command, command_len, &areas);
  int32_t result = g.result;
  if (result == kZqOk && response != nullptr && g.total > capacity) result = kZqFail;
  if (result == kZqOk) {
    if (response != nullptr && g.total > 0) memcpy(response, areas.response, g.total);
    if (status != nullptr) *status = g.sw;
    result = static_cast<int32_t>(g.total);
  }
  if (areas.response != nullptr) Secret_Wipe(areas.response, g.total);
  return result;
}
