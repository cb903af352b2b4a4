// The token file across processes: one chip for every process, updates under the lock, and a
// process killed in the middle of a command.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>

#include "simtoken_test_support.h"

namespace {

class TokenPersistence : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    h_ = create_open("T");
    ASSERT_EQ(ext_auth(h_), 0x9000);
    // EF 0030 of 1024 bytes, selected.
    ASSERT_EQ(apdu(h_, "80E000030D00300400000000000000000000").sw, 0x9000);
  }

  // Runs fn in a child process; returns its pid.
  template <typename Fn>
  pid_t spawn(Fn fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      fn();
      _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
  }

  static int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  void *h_ = nullptr;
};

Bytes update_cmd(uint16_t off, const Bytes &data) {
  Bytes cmd = {0x00, 0xD6, static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(off),
               static_cast<uint8_t>(data.size())};
  return cat(cmd, data);
}

Bytes read_cmd(uint16_t off, uint8_t len) {
  return Bytes{0x00, 0xB0, static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(off), len};
}

TEST_F(TokenPersistence, EveryProcessSeesTheSameChip) {
  EXPECT_EQ(send_apdu(h_, read_cmd(0, 2)).data, Hex("FFFF"));
  pid_t child = spawn([this] {
    void *other = nullptr;
    ASSERT_EQ(token_lib().open_path("T", &other), 0x9000);
    // The selection made by the parent is the chip's: this process writes into EF 0030.
    EXPECT_EQ(send_apdu(other, update_cmd(0, Hex("1234"))).sw, 0x9000);
    EXPECT_EQ(send_apdu(other, Hex("0084000008")).sw, 0x9000);
  });
  ASSERT_EQ(wait_for(child), 0);
  EXPECT_EQ(send_apdu(h_, read_cmd(0, 2)).data, Hex("1234"));
}

TEST_F(TokenPersistence, UpdatesOfSeveralProcessesAreAllKept) {
  constexpr int kProcesses = 4;
  constexpr int kUpdates = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(spawn([this, p] {
      void *h = h_;  // two use the parent's handle, two open their own
      if (p % 2 == 1) {
        ASSERT_EQ(token_lib().open_path("T", &h), 0x9000);
      }
      for (int i = 0; i < kUpdates; ++i) {
        uint16_t off = static_cast<uint16_t>(p * kUpdates + i);
        ASSERT_EQ(send_apdu(h, update_cmd(off, Bytes{static_cast<uint8_t>(p + 1)})).sw, 0x9000);
        ASSERT_EQ(send_apdu(h, Hex("0084000008")).sw, 0x9000);
      }
    }));
  }
  for (pid_t c : children) EXPECT_EQ(wait_for(c), 0);
  for (int p = 0; p < kProcesses; ++p) {
    Reply r = send_apdu(h_, read_cmd(static_cast<uint16_t>(p * kUpdates), kUpdates));
    EXPECT_EQ(r.data, Bytes(kUpdates, static_cast<uint8_t>(p + 1))) << p;
  }
}

TEST_F(TokenPersistence, AKillDuringACommandLeavesTheTokenAsBefore) {
  ASSERT_EQ(send_apdu(h_, update_cmd(0, Hex("11223344"))).sw, 0x9000);
  ASSERT_EQ(run_tool("fault T stall 1 20000"), 0);
  pid_t child = spawn([this] { send_apdu(h_, Hex("80E000030D00310010000000000000000000")); });
  usleep(700 * 1000);
  kill(child, SIGKILL);
  int status = wait_for(child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(run_tool("fault T clear"), 0);
  // Neither the new EF nor its selection: EF 0030 is still the current file.
  EXPECT_EQ(send_apdu(h_, read_cmd(0, 4)).data, Hex("11223344"));
  EXPECT_EQ(apdu(h_, "00A4020002 0031").sw, 0x6A82);
  // The same command, left to finish, does commit.
  ASSERT_EQ(run_tool("fault T stall 1 100"), 0);
  EXPECT_EQ(apdu(h_, "80E000030D00310010000000000000000000").sw, 0x9000);
  EXPECT_EQ(apdu(h_, "00A4020002 0031").sw, 0x9000);
}

TEST_F(TokenPersistence, RandomKillsNeverTearTheToken) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 12; ++round) {
    pid_t child = spawn([this] {
      for (uint8_t v = 0;; ++v) {
        send_apdu(h_, update_cmd(0, Bytes(128, v)));
        send_apdu(h_, Hex("80E000030D00400100000000000000000000"));
        send_apdu(h_, Hex("80E40000020040"));
        send_apdu(h_, Hex("0084000008"));
      }
    });
    usleep(2000 + rng() % 30000);
    kill(child, SIGKILL);
    wait_for(child);
    // Whatever the child was doing, the token reads as one whole state.
    ASSERT_EQ(apdu(h_, "00A4000000").sw, 0x9000);
    ASSERT_EQ(apdu(h_, "00A4020002 0030").sw, 0x9000);
    Reply r = send_apdu(h_, read_cmd(0, 128));
    ASSERT_EQ(r.sw, 0x9000);
    EXPECT_EQ(r.data, Bytes(128, r.data[0])) << round;
  }
}

TEST_F(TokenPersistence, ADamagedHeaderFallsBackToTheOtherCopy) {
  ASSERT_EQ(send_apdu(h_, update_cmd(0, Hex("5566"))).sw, 0x9000);
  ASSERT_EQ(apdu(h_, "00A4000000").sw, 0x9000);
  int fd = ::open((dir_ + "/T").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  Bytes junk(64, 0x5A);
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 16), 64);
  EXPECT_EQ(apdu(h_, "00A4020002 0030").sw, 0x9000);
  EXPECT_EQ(send_apdu(h_, read_cmd(0, 2)).data, Hex("5566"));
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 16), 64);
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096 + 16), 64);
  close(fd);
  EXPECT_EQ(apdu(h_, "00A4000000").sw, 0xFF03);
  uint32_t count = 7;
  EXPECT_EQ(token_lib().get_reader_list(&count, 0), nullptr);
  EXPECT_EQ(count, 0u);
}

// The whole file as it is now, and a write of it back.
Bytes file_bytes(const std::string &path) {
  Bytes all;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return all;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
  fclose(f);
  return all;
}

bool put_file_bytes(const std::string &path, const Bytes &all) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = pwrite(fd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size());
  return close(fd) == 0 && ok;
}

// Damage to the tree image that a weak checksum lets through (bits that cancel, words swapped)
// makes the token unreadable to a process that loads it, rather than a different chip.
TEST_F(TokenPersistence, DamageToTheTreeImageIsSeen) {
  Bytes pattern(128);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  // The current image holds the tree with EF 0030's data (the one before it is overwritten).
  ASSERT_EQ(send_apdu(h_, update_cmd(0, pattern)).sw, 0x9000);
  ASSERT_EQ(send_apdu(h_, update_cmd(128, pattern)).sw, 0x9000);
  const std::string path = dir_ + "/T";
  const Bytes intact = file_bytes(path);
  std::vector<size_t> images;
  static const char kTreeMagic[] = "ZERBTRE1";
  for (size_t i = 0; i + 8 <= intact.size(); ++i)
    if (memcmp(intact.data() + i, kTreeMagic, 8) == 0) images.push_back(i);
  ASSERT_FALSE(images.empty());

  struct Flip {
    size_t offset;  // from the start of each image
    uint8_t mask;
  };
  struct Case {
    const char *what;
    std::vector<Flip> flips;
    bool swap_words;  // the words at 200 and 232 change places
  };
  const Case cases[] = {
      {"one bit", {{40, 0x01}}, false},
      {"the top bits of two words 32 bytes apart", {{263, 0x80}, {295, 0x80}}, false},
      {"the top bits of neighbouring words", {{263, 0x80}, {271, 0x80}}, false},
      {"the same bit of 16 words in a row", {}, false},
      {"two words swapped", {}, true},
  };
  for (const Case &c : cases) {
    Bytes damaged = intact;
    for (size_t start : images) {
      std::vector<Flip> flips = c.flips;
      if (flips.empty() && !c.swap_words)
        for (size_t w = 0; w < 16; ++w) flips.push_back(Flip{256 + 8 * w + 3, 0x10});
      for (const Flip &f : flips) damaged[start + f.offset] ^= f.mask;
      if (c.swap_words)
        std::swap_ranges(damaged.begin() + start + 200, damaged.begin() + start + 208,
                         damaged.begin() + start + 232);
    }
    ASSERT_NE(damaged, intact) << c.what;
    ASSERT_TRUE(put_file_bytes(path, damaged));
    std::string out;
    EXPECT_NE(run_tool("show T", &out), 0) << c.what << ": " << out;
    ASSERT_TRUE(put_file_bytes(path, intact));
    EXPECT_EQ(run_tool("show T", &out), 0) << out;
  }
}

// The file gives back the room of a tree that shrank once both images are small again.
TEST_F(TokenPersistence, TheFileShrinksWithTheTree) {
  const std::string path = dir_ + "/T";
  auto file_size = [&] {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  };
  const size_t before = file_size();
  ASSERT_EQ(apdu(h_, "80E000030D00414000000000000000000000").sw, 0x9000);
  EXPECT_GE(file_size(), before + 0x4000);
  ASSERT_EQ(apdu(h_, "80E40000020041").sw, 0x9000);
  ASSERT_EQ(apdu(h_, "00A4020002 0030").sw, 0x9000);
  ASSERT_EQ(send_apdu(h_, update_cmd(0, Hex("0102"))).sw, 0x9000);
  EXPECT_LE(file_size(), before + 4096);
  // What is left reads whole in another process.
  pid_t child = spawn([] {
    void *h = nullptr;
    ASSERT_EQ(token_lib().open_path("T", &h), 0x9000);
    EXPECT_EQ(send_apdu(h, read_cmd(0, 2)).data, Hex("0102"));
  });
  EXPECT_EQ(wait_for(child), 0);
}

// Once a command is committed, the file keeps no copy of what it replaced: neither the data a
// write overwrote (in the tree image before) nor a temporary key that a new one replaced (in the
// header page before).
TEST_F(TokenPersistence, WhatTheChipReplacedIsGoneFromTheFile) {
  const std::string path = dir_ + "/T";
  auto holds = [&](const Bytes &bytes) {
    const Bytes all = file_bytes(path);
    return std::search(all.begin(), all.end(), bytes.begin(), bytes.end()) != all.end();
  };
  Bytes old_data(64);
  for (size_t i = 0; i < old_data.size(); ++i) old_data[i] = static_cast<uint8_t>(i * 13 + 5);
  ASSERT_EQ(send_apdu(h_, update_cmd(0, old_data)).sw, 0x9000);
  ASSERT_TRUE(holds(old_data));
  ASSERT_EQ(send_apdu(h_, update_cmd(0, Bytes(64, 0x77))).sw, 0x9000);
  EXPECT_FALSE(holds(old_data));
  EXPECT_EQ(send_apdu(h_, read_cmd(0, 64)).data, Bytes(64, 0x77));

  ASSERT_EQ(apdu(h_, "8032C08000").sw, 0x9000);
  const Reply d = apdu(h_, "8034000120");
  ASSERT_EQ(d.data.size(), 32u);
  ASSERT_TRUE(holds(d.data));
  ASSERT_EQ(apdu(h_, "8032C08000").sw, 0x9000);
  EXPECT_FALSE(holds(d.data));
  EXPECT_NE(apdu(h_, "8034000120").data, d.data);
}

TEST_F(TokenPersistence, StateOutlivesHandlesAndProcesses) {
  ASSERT_EQ(send_apdu(h_, update_cmd(5, Hex("ABCDEF"))).sw, 0x9000);
  ASSERT_EQ(token_lib().close_port(h_), 0x9000);
  pid_t child = spawn([] {
    void *h = nullptr;
    ASSERT_EQ(token_lib().open_path("T", &h), 0x9000);
    EXPECT_EQ(send_apdu(h, read_cmd(5, 3)).data, Hex("ABCDEF"));
  });
  EXPECT_EQ(wait_for(child), 0);
}

}  // namespace
