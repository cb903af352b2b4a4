// Containers on a formatted simulated token: applications with chosen create rights, the user PIN
// cached, and the token's own view of the container slots.
#ifndef ZERB_TESTS_CONTAINER_FIXTURE_H
#define ZERB_TESTS_CONTAINER_FIXTURE_H

#include <string>
#include <vector>

#include "app_fixture.h"

// ConEntry fields, as offsets into the 148-byte slot.
enum SlotField : uint32_t {
  kKeyType = 0,
  kEncCertPresent = 4,
  kEncKeyPresent = 8,
  kSignCertPresent = 12,
  kSignKeyPresent = 16,
};
constexpr uint32_t kConNameAt = 20;

class ContainerTest : public AppTokenTest {
 protected:
  // SKF_CreateApplication with the fixture's PINs and these create rights.
  ULONG CreateApp(const std::string &name, ULONG rights, HAPPLICATION *app);
  // Device authentication, then CreateApp, asserting both.
  HAPPLICATION AppWithRights(const std::string &name, ULONG rights);
  // AppWithRights with the user-PIN rights and the user PIN verified, so that it sits in the cache.
  HAPPLICATION LoggedInApp(const std::string &name = "App");
  // On a token that takes the configured key: an application with four container places, made by
  // having the token refuse the key once at the start of its creation. The user PIN is cached.
  HAPPLICATION FourSlotApp(const std::string &name = "Four");

  HCONTAINER NewContainer(HAPPLICATION app, const std::string &name);
  std::vector<std::string> ConNames(HAPPLICATION app);
  uint32_t ConFidOf(HCONTAINER con);
  ULONG TypeOf(HCONTAINER con);
  ULONG PropertyOf(HCONTAINER con);

  // Writes a u32 field of container slot k of application number n with plain commands, the way
  // a key service or another library would.
  void WriteSlotField(uint32_t n, uint32_t k, SlotField field, uint32_t value);
  // The 148 bytes of container slot k of application number n, read with plain commands.
  Bytes ReadSlot(uint32_t n, uint32_t k);
  // Replaces the EF 0xEF01 of application number n with one of 2048 bytes that holds record, the
  // way a token laid out by another tool may hold an AppInfoRecord of any length.
  void StoreAppRecord(uint32_t n, const Bytes &record);
};

// An application with its user PIN cached and a container "Keys" in it, open for each test and
// closed at its end.
class KeysContainerTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    app_ = LoggedInApp();
    con_ = NewContainer(app_, "Keys");
  }
  void TearDown() override {
    SKF_CloseContainer(con_);
    SKF_CloseApplication(app_);
    ContainerTest::TearDown();
  }

  HAPPLICATION app_ = nullptr;
  HCONTAINER con_ = nullptr;
};

// The name stored in a slot that ReadSlot gave.
std::string SlotName(const Bytes &slot);

#endif
