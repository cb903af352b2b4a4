// Secrets that wipe themselves: fixed and heap buffers cleared on every way out of their scope,
// and OpenSSL objects that free themselves.
#ifndef ZERB_PLATFORM_SECRET_H
#define ZERB_PLATFORM_SECRET_H

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

// Clears n bytes at p in a way the compiler may not drop (for memory the caller owns).
inline void Secret_Wipe(void *p, size_t n) {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

// N elements of T, zero at the start, wiped when the scope is left. Not copyable.
template <typename T, size_t N>
struct SecretArray {
  static_assert(N > 0, "empty secret");
  static_assert(std::is_trivially_copyable<T>::value, "plain elements only");

  SecretArray() = default;
  ~SecretArray() { Secret_Wipe(items, sizeof items); }
  SecretArray(const SecretArray &) = delete;
  SecretArray &operator=(const SecretArray &) = delete;

  T *data() { return items; }
  const T *data() const { return items; }
  static constexpr size_t size() { return N; }
  T &operator[](size_t i) { return items[i]; }
  const T &operator[](size_t i) const { return items[i]; }

  T items[N] = {};
};

// The usual secret: N bytes.
template <size_t N>
using SecretBytes = SecretArray<uint8_t, N>;

// A plain struct holding secrets (a record read from the token, a challenge), zero at the start
// and wiped when the scope is left.
template <typename T>
struct SecretValue {
  static_assert(std::is_trivially_copyable<T>::value, "plain structs only");

  SecretValue() : value() {}
  ~SecretValue() { Secret_Wipe(&value, sizeof value); }
  SecretValue(const SecretValue &) = delete;
  SecretValue &operator=(const SecretValue &) = delete;

  T value;
};

// A heap buffer of a size known only at run time (up to tens of KiB), zero at the start, wiped and
// freed when the scope is left. ok() is false when the allocation failed: data() is then null and
// size() zero.
struct SecretHeap {
  explicit SecretHeap(size_t n);
  ~SecretHeap();
  SecretHeap(const SecretHeap &) = delete;
  SecretHeap &operator=(const SecretHeap &) = delete;

  bool ok() const { return bytes != nullptr; }
  uint8_t *data() { return bytes; }
  const uint8_t *data() const { return bytes; }
  size_t size() const { return length; }

 private:
  uint8_t *bytes;
  size_t length;
};

// OpenSSL objects that free themselves. BIGNUMs and points are cleared before they are freed, as
// they may hold private keys and agreed points.
template <typename T, void (*Free)(T *)>
struct OsslFree {
  void operator()(T *p) const { Free(p); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY, EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EvpCipherCtxPtr =
    std::unique_ptr<EVP_CIPHER_CTX, OsslFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OsslFree<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslFree<BN_CTX, BN_CTX_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OsslFree<EC_GROUP, EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, OsslFree<EC_POINT, EC_POINT_clear_free>>;

#endif
