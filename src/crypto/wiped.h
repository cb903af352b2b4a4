// A host copy of a secret (a key object, a running hash state) that is wiped when it goes out of
// scope, on every way out of the function that holds it.
#ifndef ZERB_CRYPTO_WIPED_H
#define ZERB_CRYPTO_WIPED_H

#include <cstring>
#include <type_traits>

template <typename T>
struct Wiped {
  static_assert(std::is_trivially_copyable<T>::value, "only plain records are wiped bytewise");

  Wiped() : value() {}
  ~Wiped() { explicit_bzero(&value, sizeof value); }
  Wiped(const Wiped &) = delete;
  Wiped &operator=(const Wiped &) = delete;

  T value;
};

#endif
