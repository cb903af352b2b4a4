#include "services/pins/shared_maps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Each test makes the maps it needs as the other component would, and removes them again in
// TearDown, which runs also when an assertion failed.
class SharedMapsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (made_pin_map_) shm_unlink(kPinMapName);
    if (made_key_info_map_) shm_unlink(kKeyInfoMapName);
  }

  // Creates the object (it must not exist yet) with size bytes of fill and the given mode.
  void Make(const char *name, size_t size, uint8_t fill, mode_t mode = 0600) {
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name << " exists already or cannot be made; remove /dev/shm" << name;
    (name == std::string(kPinMapName) ? made_pin_map_ : made_key_info_map_) = true;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    const std::vector<uint8_t> bytes(size, fill);
    ASSERT_EQ(pwrite(fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
    close(fd);
  }

  // Gives the object to another user; false when this process may not.
  static bool GiveAway(const char *name) {
    const int fd = shm_open(name, O_RDWR, 0);
    if (fd < 0) return false;
    const bool given = fchown(fd, 65534, 65534) == 0;
    close(fd);
    return given;
  }

  static std::vector<uint8_t> Content(const char *name) {
    const int fd = shm_open(name, O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    struct stat info = {};
    fstat(fd, &info);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return bytes;
  }

  static void Put(const char *name, const void *data, size_t len) {
    const int fd = shm_open(name, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data, len, 0), static_cast<ssize_t>(len));
    close(fd);
  }

  bool made_pin_map_ = false;
  bool made_key_info_map_ = false;
};

TEST_F(SharedMapsTest, MissingMaps) {
  char pin[kPinMapLen];
  EXPECT_EQ(GetPin_FromMap(pin), -2);
  EXPECT_EQ(SetPin_ToMap("123456"), -1);
  EXPECT_EQ(ClearPin_ToMap(), -1);
  EXPECT_EQ(ClearKeyInfo_ToMap(), -1);
}

TEST_F(SharedMapsTest, EmptyPinMap) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, kPinMapLen, 0));
  char pin[kPinMapLen];
  EXPECT_EQ(GetPin_FromMap(pin), -1);
}

TEST_F(SharedMapsTest, SetPinThenGetPinHandsBackTheSameText) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, 64, 0xAA));
  ASSERT_EQ(SetPin_ToMap("12345678"), 0);
  char pin[kPinMapLen];
  ASSERT_EQ(GetPin_FromMap(pin), 0);
  EXPECT_STREQ(pin, "12345678");

  // The PIN and its NUL, the rest of the first 32 bytes zero, the bytes after untouched.
  const std::vector<uint8_t> bytes = Content(kPinMapName);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "12345678");
  for (size_t i = 8; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (size_t i = 32; i < 64; ++i) EXPECT_EQ(bytes[i], 0xAA) << i;

  // A shorter PIN leaves nothing of the longer one behind.
  ASSERT_EQ(SetPin_ToMap("abc"), 0);
  EXPECT_EQ(Content(kPinMapName)[4], 0);
}

TEST_F(SharedMapsTest, PinLengthLimits) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, kPinMapLen, 0));
  const std::string longest(31, '7'), too_long(32, '8');
  ASSERT_EQ(SetPin_ToMap(longest.c_str()), 0);
  char pin[kPinMapLen];
  ASSERT_EQ(GetPin_FromMap(pin), 0);
  EXPECT_EQ(std::string(pin), longest);

  EXPECT_EQ(SetPin_ToMap(too_long.c_str()), -1);
  EXPECT_EQ(SetPin_ToMap(nullptr), -1);
  ASSERT_EQ(GetPin_FromMap(pin), 0);
  EXPECT_EQ(std::string(pin), longest);
}

// A PIN written by the other component that fills all 32 bytes without a NUL is no PIN.
TEST_F(SharedMapsTest, PinWithoutNulCountsAsEmpty) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, 48, 0));
  const std::string unterminated(32, '9');
  ASSERT_NO_FATAL_FAILURE(Put(kPinMapName, unterminated.data(), unterminated.size()));
  char pin[kPinMapLen];
  memset(pin, 0x11, sizeof(pin));
  EXPECT_EQ(GetPin_FromMap(pin), -1);
  for (char c : pin) EXPECT_EQ(c, 0x11);
}

TEST_F(SharedMapsTest, ClearPinZeroesTheFirst32BytesOnly) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, 100, 0xAA));
  ASSERT_EQ(ClearPin_ToMap(), 0);
  const std::vector<uint8_t> bytes = Content(kPinMapName);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (size_t i = 32; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xAA) << i;
  char pin[kPinMapLen];
  EXPECT_EQ(GetPin_FromMap(pin), -1);
}

TEST_F(SharedMapsTest, ClearKeyInfoInvalidatesTheKeyArea) {
  ASSERT_NO_FATAL_FAILURE(Make(kKeyInfoMapName, kKeyInfoMapLen + 16, 0x55));
  ASSERT_EQ(ClearKeyInfo_ToMap(), 0);
  const std::vector<uint8_t> bytes = Content(kKeyInfoMapName);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
  size_t nonzero = 0;
  for (size_t i = 8; i < kKeyInfoMapLen; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  for (size_t i = kKeyInfoMapLen; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0x55) << i;
}

// A map smaller than what the library writes counts as missing and is left as it is.
TEST_F(SharedMapsTest, MapsTooSmallCountAsMissing) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, kPinMapLen - 1, '5'));
  ASSERT_NO_FATAL_FAILURE(Make(kKeyInfoMapName, kKeyInfoMapLen - 1, 0x55));
  char pin[kPinMapLen];
  EXPECT_EQ(GetPin_FromMap(pin), -2);
  EXPECT_EQ(SetPin_ToMap("123456"), -1);
  EXPECT_EQ(ClearPin_ToMap(), -1);
  EXPECT_EQ(ClearKeyInfo_ToMap(), -1);
  EXPECT_EQ(Content(kPinMapName), std::vector<uint8_t>(kPinMapLen - 1, '5'));
  EXPECT_EQ(Content(kKeyInfoMapName), std::vector<uint8_t>(kKeyInfoMapLen - 1, 0x55));
}

TEST_F(SharedMapsTest, EmptyObjectCountsAsMissing) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, 0, 0));
  char pin[kPinMapLen];
  EXPECT_EQ(GetPin_FromMap(pin), -2);
}

// The names are machine-wide: a map that other users may open could be read or planted by them.
TEST_F(SharedMapsTest, MapOpenToOtherUsersIsNotUsed) {
  for (mode_t mode : {0644, 0640, 0604, 0660, 0606, 0666}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, kPinMapLen, 0, mode));
    ASSERT_NO_FATAL_FAILURE(Put(kPinMapName, "planted", 8));
    char pin[kPinMapLen];
    EXPECT_EQ(GetPin_FromMap(pin), -2);
    EXPECT_EQ(SetPin_ToMap("123456"), -1);
    EXPECT_EQ(ClearPin_ToMap(), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Content(kPinMapName).data())), "planted");
    shm_unlink(kPinMapName);
    made_pin_map_ = false;
  }
  ASSERT_NO_FATAL_FAILURE(Make(kKeyInfoMapName, kKeyInfoMapLen, 0x55, 0644));
  EXPECT_EQ(ClearKeyInfo_ToMap(), -1);
  EXPECT_EQ(Content(kKeyInfoMapName)[0], 0x55);
}

TEST_F(SharedMapsTest, MapOfAnotherUserIsNotUsed) {
  ASSERT_NO_FATAL_FAILURE(Make(kPinMapName, kPinMapLen, 0));
  ASSERT_NO_FATAL_FAILURE(Put(kPinMapName, "planted", 8));
  if (!GiveAway(kPinMapName)) GTEST_SKIP() << "only a privileged user can give the map away";
  char pin[kPinMapLen];
  EXPECT_EQ(GetPin_FromMap(pin), -2);
  EXPECT_EQ(SetPin_ToMap("123456"), -1);
  EXPECT_EQ(ClearPin_ToMap(), -1);
}

}  // namespace
