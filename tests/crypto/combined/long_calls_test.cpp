// Long calls that take their turns with the machine-wide lock: while one process draws many
// random bytes or encrypts a long message on the token, another process's export gets in within
// a fraction of a second instead of waiting for the whole call (or failing at the lock's time-out).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "sim_tokens.h"
#include "skf.h"

namespace {

constexpr char kName[] = "Long";
constexpr ULONG kLongLen = 16u << 20;

class LongCallTest : public SimTokens {
 protected:
  // A formatted token that refuses the configured key, so that SM1 runs on it (or takes it, so
  // that SM4 runs on the host); no trace, whose lines would slow the long calls down. With more,
  // another kind of token.
  void MakeToken(const std::vector<std::string> &more = {}, bool accepts_ext_auth = false) {
    Create(kName, accepts_ext_auth, more);
    ASSERT_TRUE(Tool({"trace", kName, "off"}));
    ASSERT_EQ(SKF_ConnectDev(Text(kName), &dev_), SAR_OK);
    ASSERT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_OK);
  }
  void TearDown() override {
    if (dev_ != nullptr) SKF_DisConnectDev(dev_);
    SimTokens::TearDown();
  }

  // Runs call in a child process on a connection of its own and, while it runs, has this process
  // ask for the device information three times: each answer comes within a second.
  void ExpectTurnsBeside(const std::function<ULONG(DEVHANDLE)> &call) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      DEVHANDLE own = nullptr;
      const char ok = SKF_ConnectDev(Text(kName), &own) == SAR_OK ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1 || ok != 'y') _exit(1);
      _exit(call(own) == SAR_OK ? 0 : 2);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');
    usleep(100 * 1000);
    for (int i = 0; i < 3; ++i) {
      DEVINFO info;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << i;
    }
    // The long call was still running all the while.
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }

  DEVHANDLE dev_ = nullptr;
};

TEST_F(LongCallTest, OthersGetInWhileManyRandomBytesAreDrawn) {
  MakeToken();
  ExpectTurnsBeside([](DEVHANDLE dev) {
    std::vector<BYTE> out(kLongLen);
    return SKF_GenRandom(dev, out.data(), kLongLen);
  });
}

// A reader that takes short extended commands only: one block a command.
TEST_F(LongCallTest, OthersGetInWhileALongMessageIsEncrypted) {
  MakeToken({"--max-apdu", "64"});
  ExpectTurnsBeside([](DEVHANDLE dev) -> ULONG {
    BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HANDLE session = nullptr;
    if (SKF_SetSymmKey(dev, key, SGD_SM1_ECB, &session) != SAR_OK) return SAR_FAIL;
    BLOCKCIPHERPARAM param = {};
    if (SKF_EncryptInit(session, param) != SAR_OK) return SAR_FAIL;
    std::vector<BYTE> in(kLongLen, 0x5A), out(kLongLen);
    ULONG len = kLongLen;
    return SKF_Encrypt(session, in.data(), kLongLen, out.data(), &len);
  });
}

// A token that takes the configured key, so that SM4 runs on the host: its pieces take turns too.
TEST_F(LongCallTest, OthersGetInWhileTheHostEncryptsALongMessage) {
  MakeToken({}, true);
  // Made before the child starts, so that its call runs at once: about two seconds of SM4-CBC.
  constexpr ULONG kHostLen = 384u << 20;
  std::vector<BYTE> in(kHostLen, 0x5A), out(kHostLen + 16);
  ExpectTurnsBeside([&](DEVHANDLE dev) -> ULONG {
    BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HANDLE session = nullptr;
    if (SKF_SetSymmKey(dev, key, SGD_SM4_CBC, &session) != SAR_OK) return SAR_FAIL;
    BLOCKCIPHERPARAM param = {};
    param.IVLen = 16;
    if (SKF_EncryptInit(session, param) != SAR_OK) return SAR_FAIL;
    ULONG len = kHostLen + 16;
    return SKF_Encrypt(session, in.data(), kHostLen, out.data(), &len);
  });
}

}  // namespace
