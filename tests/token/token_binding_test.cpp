// The binding of the token library, against real shared objects. The binding lives for the whole
// process, so its life cycle is one test, step by step.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/library_frame.h"
#include "token/apdu_exchange.h"
#include "token/device_channel.h"
#include "token/serial_number.h"
#include "token/token_library.h"

namespace {

// Puts a copy of the file at path under a new inode, as installing a file does, so that a module
// still mapped from the old file is never changed under it.
void Install(const std::string &from, const std::string &path) {
  std::string staging = path + ".new";
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(staging, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(rename(staging.c_str(), path.c_str()), 0);
}

int32_t ListReaders(std::string *text) {
  char buffer[kReaderTextArea];
  uint32_t length = 0;
  int32_t result = ZQ_ListReaders(buffer, sizeof buffer, &length);
  if (result == 0 && text != nullptr) text->assign(buffer, length);
  return result;
}

bool IsLoaded(const std::string &path) {
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
}

TEST(TokenBindingTest, BindsOnceWhenAllTenEntryPointsResolveAndNeverBefore) {
  char dir_template[] = "/tmp/zerb-binding-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/" + kTokenLibraryFileName;
  snprintf(TokenLibraryPath, sizeof TokenLibraryPath, "%s", path.c_str());

  // Unbound: nothing reaches a token.
  const uint8_t command[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  uint16_t status = 0;
  EXPECT_EQ(ZQ_Application_Manager(&status, 5, command, nullptr, 0, &status), -300);
  uint8_t descriptor[kDeviceDescriptorSize];
  uint32_t length = 0;
  EXPECT_EQ(ZQ_ReadDescriptor(&status, descriptor, &length), -300);
  EXPECT_EQ(ZQ_Close(&status), 0);

  // No file: every call fails.
  EXPECT_EQ(ListReaders(nullptr), -1);
  EXPECT_EQ(ListReaders(nullptr), -1);
  EXPECT_EQ(ZQ_OpenByPath("R1"), nullptr);

  // An entry point missing (one that is never called): refused and released.
  Install(STAND_IN_INCOMPLETE, path);
  EXPECT_EQ(ListReaders(nullptr), -1);
  EXPECT_EQ(ZQ_OpenByPath("R1"), nullptr);
  EXPECT_EQ(BoundTokenLibrary(), nullptr);
  EXPECT_FALSE(IsLoaded(path));

  // The complete file: threads that call at once all get the one binding.
  Install(STAND_IN_COMPLETE, path);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<int32_t> results(8, 99);
  std::vector<std::string> texts(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 8) {
      }
      results[i] = ListReaders(&texts[i]);
    });
  }
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_EQ(texts[i], std::string("R1\0R2\0", 6));
  }
  const TokenLibrary *bound = BoundTokenLibrary();
  ASSERT_NE(bound, nullptr);
  EXPECT_NE(bound->module, nullptr);
  EXPECT_NE(bound->ZQ_GetDeviceName, nullptr);

  // Bound for good: the file may go, calls go on through the loaded module.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(BindTokenLibrary(), bound);
  DEVHANDLE handle = ZQ_OpenByPath("R1");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ZQ_OpenByPath("R3"), nullptr);
  uint8_t response[4] = {};
  EXPECT_EQ(ZQ_Application_Manager(handle, 5, command, response, sizeof response, &status), 2);
  EXPECT_EQ(status, 0x9000);
  EXPECT_EQ(response[1], 0xA4);
  char serial[kSerialNumberSize];
  EXPECT_EQ(ZQ_ReadSerialNumber(handle, serial), 0);
  EXPECT_STREQ(serial, "23456789");
  uint8_t atr[kAtrSize] = {};
  EXPECT_EQ(ZQ_ReadAtr(handle, atr), 0);
  EXPECT_EQ(atr[0], 0x3B);
  EXPECT_EQ(CloseDevice(handle), 0);
  rmdir(dir_template);
}

}  // namespace
