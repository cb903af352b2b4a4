// The private key of an imported pair leaves no copy in freed memory: every block freed during
// SKF_ImportRSAKeyPair is searched for its private numbers, in either byte order. The program
// sees each block before it goes back: the library's free() through --wrap=free, OpenSSL's (the
// decoder, the numbers of the checks) through the memory functions it is given before its first
// allocation.
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "rsa_fixture.h"

namespace {

// Windows of the private numbers: what a freed block must not hold.
constexpr size_t kWindow = 16;
constexpr size_t kMaxNeedles = 12;

struct FreeWatch {
  bool on = false;
  BYTE needles[kMaxNeedles][kWindow] = {};
  size_t count = 0;
  size_t blocks = 0;       // blocks freed while watching
  size_t with_secret = 0;  // of them, those holding a window
};
FreeWatch g_watch;

}  // namespace

// The libc free() behind the wrapped name.
extern "C" void __real_free(void *p);

namespace {

void Inspect(void *p) {
  if (!g_watch.on || p == nullptr) return;
  const size_t n = malloc_usable_size(p);
  ++g_watch.blocks;
  for (size_t i = 0; i < g_watch.count; ++i) {
    if (memmem(p, n, g_watch.needles[i], kWindow) != nullptr) {
      ++g_watch.with_secret;
      return;
    }
  }
}

void *WatchedMalloc(size_t n, const char *, int) {
  return malloc(n);
}
// A reallocation as a move: the old block is freed as realloc() may free it.
void *WatchedRealloc(void *p, size_t n, const char *, int) {
  if (p == nullptr) return malloc(n);
  void *moved = malloc(n);
  if (moved == nullptr) return nullptr;
  memcpy(moved, p, std::min(n, malloc_usable_size(p)));
  Inspect(p);
  __real_free(p);
  return moved;
}
void WatchedFree(void *p, const char *, int) {
  Inspect(p);
  __real_free(p);
}

// Before anything of OpenSSL runs.
__attribute__((constructor)) void HookOpenSsl() {
  CRYPTO_set_mem_functions(WatchedMalloc, WatchedRealloc, WatchedFree);
}

}  // namespace

extern "C" void __wrap_free(void *p) {
  Inspect(p);
  __real_free(p);
}

namespace {

// The middle 16 bytes of a number, most significant byte first and last.
void AddNeedles(const Bytes &number) {
  ASSERT_GE(number.size(), kWindow);
  Bytes window(number.begin() + static_cast<ptrdiff_t>((number.size() - kWindow) / 2),
               number.begin() + static_cast<ptrdiff_t>((number.size() + kWindow) / 2));
  for (int order = 0; order < 2; ++order) {
    ASSERT_LT(g_watch.count, kMaxNeedles);
    memcpy(g_watch.needles[g_watch.count++], window.data(), kWindow);
    std::reverse(window.begin(), window.end());
  }
}

class RsaImportWipeTest : public RsaTest {
 protected:
  // Runs step with every freed block searched for the private numbers of key.
  void Watch(const RsaOracleKey &key, const std::function<void()> &step) {
    g_watch = FreeWatch{};
    for (const Bytes *number : {&key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
      AddNeedles(*number);
    }
    g_watch.on = true;
    step();
    g_watch.on = false;
  }
};

// The search finds a key that OpenSSL frees unwiped, so that its silence below means something.
TEST(RsaImportWipeSelfTest, TheWatchSeesAKeyFreedUnwiped) {
  const RsaOracleKey &key = Oracle_RsaKey(1024);
  g_watch = FreeWatch{};
  AddNeedles(key.p);
  void *block = OPENSSL_malloc(key.der.size());
  ASSERT_NE(block, nullptr);
  memcpy(block, key.der.data(), key.der.size());
  g_watch.on = true;
  OPENSSL_free(block);
  void *own = malloc(key.p.size());
  ASSERT_NE(own, nullptr);
  memcpy(own, key.p.data(), key.p.size());
  // Through a pointer the compiler cannot see through, so that the block is really freed.
  void (*volatile release)(void *) = free;
  release(own);
  g_watch.on = false;
  EXPECT_EQ(g_watch.blocks, 2u);
  EXPECT_EQ(g_watch.with_secret, 2u);
}

struct ImportPath {
  const char *what;
  ULONG alg;
  size_t key_len;
  std::function<Bytes(DEVHANDLE dev, const Bytes &key, const Bytes &der)> envelope;
};

const ImportPath kPaths[] = {
    {"SM4-ECB on the host", SGD_SM4_ECB, 16,
     [](DEVHANDLE, const Bytes &key, const Bytes &der) {
       return Oracle_Sm4EcbEncrypt(key, der, true);
     }},
    {"triple DES on the host", 1, 24,
     [](DEVHANDLE, const Bytes &key, const Bytes &der) {
       Bytes filled = der;
       filled.resize((der.size() + 8) / 8 * 8, 0xEE);
       return Oracle_CipherEncrypt("DES-EDE3-ECB", key, Bytes(), filled, false);
     }},
    {"SSF33-ECB on the token", SGD_SSF33_ECB, 16,
     [](DEVHANDLE dev, const Bytes &key, const Bytes &der) {
       return TokenEncrypt(dev, SGD_SSF33_ECB, key, der, 1);
     }},
};

TEST_P(RsaImportWipeTest, NoFreedBlockHoldsTheImportedPrivateKey) {
  HCONTAINER wide = NewContainer(app_, "Wide");
  for (const ULONG bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    HCONTAINER con = bits == 1024 ? con_ : wide;
    const RSAPUBLICKEYBLOB sign_pub = GenerateRsa(con, bits);
    int index = 0;
    for (const ImportPath &path : kPaths) {
      SCOPED_TRACE(path.what);
      const RsaOracleKey &key = Oracle_RsaKey(bits, index++);
      const Bytes session = RandomBytes(path.key_len);
      Bytes wrapped = Oracle_RsaEncrypt(sign_pub, session);
      Bytes encrypted = path.envelope(dev_, session, key.der);
      ASSERT_FALSE(encrypted.empty());
      Watch(key, [&] {
        EXPECT_EQ(
            SKF_ImportRSAKeyPair(con, path.alg, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                 encrypted.data(), static_cast<ULONG>(encrypted.size())),
            SAR_OK);
      });
      EXPECT_GT(g_watch.blocks, 0u);
      EXPECT_EQ(g_watch.with_secret, 0u) << "of " << g_watch.blocks << " freed blocks";
      EXPECT_EQ(ModulusOf(ExportRsa(con, FALSE)), key.n);
    }
  }
  SKF_CloseContainer(wide);
}

INSTANTIATE_TEST_SUITE_P(Accepting, RsaImportWipeTest, ::testing::Values(true), KindName);

}  // namespace
