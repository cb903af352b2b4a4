// SKF_CloseHandle ends session-key and hash handles, whose values are refused afterwards, and
// leaves every other value alone: null, never handed out, or a handle of another kind.
#include <gtest/gtest.h>

#include "crypto/base/session_key.h"
#include "scripted_token.h"
#include "services/containers/con_handle.h"
#include "services/handles.h"
#include "skf.h"

namespace {

using CloseHandleTest = ScriptedTokenTest;

TEST_F(CloseHandleTest, EndsSessionKeyAndHashHandles) {
  const uint8_t key[16] = {1, 2, 3};
  HANDLE session = SessionKey_Make(SGD_SM4_ECB, key, sizeof key, handle_);
  ASSERT_NE(session, nullptr);
  HANDLE hash = nullptr;
  ASSERT_EQ(SKF_DigestInit(handle_, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);

  // The local variables keep the old values after the close, so the checks below present stale
  // handles.
  EXPECT_EQ(SKF_CloseHandle(session), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
  SessionKeyObject object;
  // The session key is looked up by its object type in the handle table, the hash through a public
  // call that has to refuse it.
  EXPECT_FALSE(Handle_Get(session, &object));
  BYTE data[4] = {0};
  EXPECT_EQ(SKF_DigestUpdate(hash, data, 4), SAR_INVALIDHANDLEERR);
  EXPECT_TRUE(Sent().empty()) << "closing sends nothing";
}

TEST_F(CloseHandleTest, AgreementHandlesAreClosedToo) {
  const uint8_t record[64] = {7};
  // The record goes straight into the handle table, so no key agreement has to run first. Reading
  // it back with the same kind and size leaves the closed handle as the reason for the -1.
  HANDLE agreement = Handle_Create(kAgreementHandle, record, sizeof record);
  ASSERT_NE(agreement, nullptr);
  EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);
  uint8_t out[64];
  EXPECT_EQ(Handle_Read(agreement, kAgreementHandle, out, sizeof out), -1);
}

TEST_F(CloseHandleTest, AnyOtherValueIsLeftAlone) {
  HCONTAINER container = ConHandle_Make(0xDF11, handle_, "App", "Con");
  ASSERT_NE(container, nullptr);
  int on_stack = 0;
  const HANDLE values[] = {nullptr,
                           container,
                           handle_,
                           &on_stack,
                           reinterpret_cast<HANDLE>(1),
                           reinterpret_cast<HANDLE>(~uintptr_t{0})};
  // The answer is SAR_OK for a foreign value too, so the code alone can't show that nothing was
  // closed; the container is looked up afterwards for that.
  for (HANDLE value : values) EXPECT_EQ(SKF_CloseHandle(value), SAR_OK);
  ConHandle record;
  EXPECT_TRUE(Handle_Get(container, &record)) << "a container handle is not freed here";
  // This succeeds only while the container handle is still live, and it releases what the test
  // made.
  EXPECT_TRUE(ConHandle_Close(container));
}

}  // namespace
