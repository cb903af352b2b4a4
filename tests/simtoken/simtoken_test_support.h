// Test support for the simulated token: its token library loaded from the output directory,
// the zerb-token tool, a fresh token directory per test, and commands written as hex text.
#ifndef SIMTOKEN_TEST_SUPPORT_H
#define SIMTOKEN_TEST_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Single DES from OpenSSL's low-level interface, for the cryptograms the tests compute.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>
inline void test_des(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool encrypt) {
  DES_cblock k;
  DES_key_schedule ks;
  memcpy(k, key, 8);
  DES_set_key_unchecked(&k, &ks);
  DES_cblock src;
  DES_cblock dst;
  memcpy(src, in, 8);
  DES_ecb_encrypt(&src, &dst, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  memcpy(out, dst, 8);
}
#pragma GCC diagnostic pop

#include "zerb_settings.h"

#include "hex.h"

inline Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The ten entry points, resolved from the token library in ZERB_OUT_DIR.
struct TokenLib {
  char **(*get_reader_list)(uint32_t *, uint32_t);
  uint16_t (*destroy_reader_list)(char **);
  uint16_t (*open_path)(const char *, void **);
  uint16_t (*close_port)(void *);
  uint16_t (*apdu)(void *, const uint8_t *, uint16_t, uint8_t *, uint16_t *, uint16_t);
  uint16_t (*get_descriptor)(void *, char *);
  uint16_t (*reset_card)(void *, uint8_t *, int16_t *, uint32_t);
  uint16_t (*get_reader_info)(void *, uint8_t *);
  uint16_t (*open_port)(uint32_t, void **);
  uint16_t (*get_device_name)(void *, char *, uint32_t *);
};

inline std::string out_dir() {
  const char *dir = getenv("ZERB_OUT_DIR");
  return dir != nullptr ? dir : ".";
}

template <typename T>
inline void resolve(void *lib, const char *name, T *slot) {
  *slot = reinterpret_cast<T>(dlsym(lib, name));
  if (*slot == nullptr) ADD_FAILURE() << "missing entry point " << name;
}

inline const TokenLib &token_lib() {
  static TokenLib lib = [] {
    TokenLib t{};
    void *h = dlopen((out_dir() + "/SKF_Token_ZERB_x64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      ADD_FAILURE() << dlerror();
      return t;
    }
    resolve(h, "ZQ_GetReaderList", &t.get_reader_list);
    resolve(h, "ZQ_DestroyReaderList", &t.destroy_reader_list);
    resolve(h, "ZQ_OpenPath", &t.open_path);
    resolve(h, "ZQ_ClosePort", &t.close_port);
    resolve(h, "ZQ_ApduT0", &t.apdu);
    resolve(h, "ZQ_GetDescriptor", &t.get_descriptor);
    resolve(h, "ZQ_ResetCard", &t.reset_card);
    resolve(h, "ZQ_GetReaderInfo", &t.get_reader_info);
    resolve(h, "ZQ_OpenPort", &t.open_port);
    resolve(h, "ZQ_GetDeviceName", &t.get_device_name);
    return t;
  }();
  return lib;
}

// Runs zerb-token with the arguments (each single-quoted); returns its exit status and, when
// asked, what it printed.
inline int run_tool(const std::string &args, std::string *output = nullptr) {
  std::string cmd = "'" + out_dir() + "/zerb-token' " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Reply {
  uint16_t sw;
  Bytes data;
};

inline Reply send_apdu(void *h, const Bytes &cmd) {
  uint8_t resp[66000];
  uint16_t len = 0xBEEF;
  uint16_t sw = token_lib().apdu(h, cmd.data(), static_cast<uint16_t>(cmd.size()), resp, &len, 1);
  return Reply{sw, Bytes(resp, resp + len)};
}

// One step of a command table: the command, the status, and the response (hex; "*N" for N
// bytes of any value).
struct Step {
  const char *command;
  uint16_t sw;
  const char *response;
};

inline void run_steps(void *h, const std::vector<Step> &steps) {
  for (const Step &s : steps) {
    Reply r = send_apdu(h, Hex(s.command));
    EXPECT_EQ(r.sw, s.sw) << "command " << s.command;
    if (s.response[0] == '*')
      EXPECT_EQ(r.data.size(), std::stoul(s.response + 1)) << "command " << s.command;
    else
      EXPECT_EQ(HexText(r.data, true), HexText(Hex(s.response), true)) << "command " << s.command;
  }
}

// A fresh token directory for each test; tokens are made with the tool.
class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zerb-simtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ZERB_TOKEN_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (void *h : handles_) token_lib().close_port(h);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  void create(const std::string &name, const std::string &options = "") {
    std::string out;
    ASSERT_EQ(run_tool("create '" + name + "' " + options, &out), 0) << out;
  }

  void *open(const std::string &name) {
    void *h = nullptr;
    EXPECT_EQ(token_lib().open_path(name.c_str(), &h), 0x9000);
    if (h != nullptr) handles_.push_back(h);
    return h;
  }

  void *create_open(const std::string &name, const std::string &options = "") {
    create(name, options);
    return open(name);
  }

  Reply apdu(void *h, const std::string &hex) { return send_apdu(h, Hex(hex)); }

  // EXTERNAL AUTHENTICATE with DES of a fresh challenge under the configured key.
  uint16_t ext_auth(void *h) {
    Reply c = apdu(h, "0084000008");
    EXPECT_EQ(c.sw, 0x9000);
    const uint8_t key[8] = ZERB_EXT_AUTH_KEY_INIT;
    uint8_t crypt[8];
    test_des(key, c.data.data(), crypt, true);
    return send_apdu(h, cat(Hex("0082000008"), Bytes(crypt, crypt + 8))).sw;
  }

  std::string dir_;
  std::vector<void *> handles_;
};

#endif
