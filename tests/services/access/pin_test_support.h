// Test support for the PIN tests: the shared PIN map made as the other component would make it,
// and the fake pinentry program with its script and log (tests/platform).
#ifndef ZERB_TESTS_SERVICES_PIN_TEST_SUPPORT_H
#define ZERB_TESTS_SERVICES_PIN_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../platform/fake_pinentry_log.h"
#include "services/pins/shared_maps.h"

// PinMap for one test: made on request with a PIN (or empty), removed when the test ends.
class TestPinMap {
 public:
  ~TestPinMap() { Remove(); }

  void Remove() {
    if (made_) shm_unlink(kPinMapName);
    made_ = false;
  }

  void Make(const std::string &pin) {
    const int fd = shm_open(kPinMapName, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << kPinMapName << " exists already; remove /dev/shm" << kPinMapName;
    made_ = true;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kPinMapLen)), 0);
    close(fd);
    Put(pin);
  }

  void Put(const std::string &pin) {
    ASSERT_LT(pin.size(), kPinMapLen);
    std::vector<char> bytes(kPinMapLen, 0);
    pin.copy(bytes.data(), pin.size());
    const int fd = shm_open(kPinMapName, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // The PIN text at the start of the map.
  std::string Pin() const {
    std::vector<char> bytes(kPinMapLen, 0);
    const int fd = shm_open(kPinMapName, O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
  }

 private:
  bool made_ = false;
};

#endif
