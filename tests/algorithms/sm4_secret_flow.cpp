// SM4 in each of its forms with the key, the IV and the data marked undefined for valgrind's
// memcheck, which reports every branch and every address that depends on them: run as
//   valgrind --error-exitcode=1 sm4_secret_flow [form id...]
// without ids for every constant-time form, "Table" for the table form, whose look-ups memcheck
// reports. A form that this processor (or valgrind's) lacks is named and passed over. Outside
// valgrind the marks do nothing.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithms/sm4.h"
#include "algorithms/sm4_forms.h"

namespace {

bool Wanted(const char *id, int argc, char **argv) {
  if (argc < 2) return strcmp(id, "Table") != 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], id) == 0) return true;
  }
  return false;
}

// Every routine on len bytes whose key, IV and contents are undefined. The unpadding is left
// out: it takes the length from the last plain byte.
void RunRoutines(int32_t len) {
  std::vector<uint8_t> in(static_cast<size_t>(len) + 16, 0x5A);
  std::vector<uint8_t> out(in.size() + 16);
  uint8_t key[16] = {1, 2, 3};
  uint8_t iv[16] = {4, 5, 6};
  VALGRIND_MAKE_MEM_UNDEFINED(in.data(), in.size());
  VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
  VALGRIND_MAKE_MEM_UNDEFINED(iv, sizeof iv);
  uint32_t out_len = 0;
  for (int padding : {0, 1}) {
    SM4EcbEncrypt(in.data(), len, key, out.data(), &out_len, padding);
    SM4CbcEncrypt(in.data(), len, iv, key, out.data(), &out_len, padding);
  }
  SM4EcbDecrypt(in.data(), len, key, out.data(), &out_len, 0);
  SM4CbcDecrypt(in.data(), len, iv, key, out.data(), &out_len, 0);
  uint32_t rk[32];
  SM4KeySchedule(key, rk, 1);
  SM4Block(in.data(), out.data(), rk);
}

}  // namespace

int main(int argc, char **argv) {
  for (const SM4FormChoice &choice : kSM4Forms) {
    if (!Wanted(choice.id, argc, argv)) continue;
    const SM4Form *form = choice.get();
    if (form == nullptr) {
      printf("%s: not on this processor\n", choice.id);
      continue;
    }
    SM4UseForm(form);
    // One block, one group, a short chunk, a whole chunk and more, of the widest form.
    for (int32_t len : {16, 64, 272, 1024, 2080}) RunRoutines(len);
    printf("%s: ran\n", form->name);
  }
  return 0;
}
