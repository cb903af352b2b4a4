// The forms of SM4 behind the routines of sm4.h. The table form runs anywhere but indexes its
// tables with key- and data-dependent bytes; on x86-64 the constant-time forms take the S-box
// through the processor's instructions for AES's field: the AES instruction, four blocks at a
// time with AES-NI, eight with VAES and AVX2; or GFNI's affine instructions, eight blocks to a
// register with AVX2 and sixteen with AVX-512. The routines of sm4.h use the best form of the
// processor, chosen at their first use.
#ifndef ZERB_ALGORITHMS_SM4_FORMS_H
#define ZERB_ALGORITHMS_SM4_FORMS_H

#include <cstddef>
#include <cstdint>

// Whole blocks with round keys from SM4KeySchedule (in the order of the direction wanted); out may
// be in. For CBC, chain holds the chaining value in and out.
struct SM4Form {
  const char *name;
  // The S-box on each of the four bytes of a word: the key schedule's substitution.
  uint32_t (*sbox_word)(uint32_t word);
  // The round keys in encryption order, in the form's own registers; null where the key schedule
  // goes word by word through sbox_word.
  void (*expand_key)(const uint8_t key[16], uint32_t rk[32]);
  void (*ecb)(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32]);
  void (*cbc_encrypt)(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32],
                      uint8_t chain[16]);
  void (*cbc_decrypt)(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32],
                      uint8_t chain[16]);
  // The stack that the public routines wipe below them after a call in this form: more than its
  // working routines take, and for the forms that leave secrets in vector registers, room for the
  // registers that the dynamic linker saves below a routine when it binds a call of it.
  size_t working_stack;
};

// The forms; the constant-time ones are null where the processor lacks their instructions.
const SM4Form *SM4TableForm();
const SM4Form *SM4AesNiForm();
const SM4Form *SM4VaesForm();
const SM4Form *SM4GfniAvx2Form();
const SM4Form *SM4GfniAvx512Form();

// Every form, the best first, by a name fit for a test's; get gives null where the processor
// lacks the form's instructions.
struct SM4FormChoice {
  const char *id;
  const SM4Form *(*get)();
};
extern const SM4FormChoice kSM4Forms[5];

// The form the routines of sm4.h use.
const SM4Form *SM4ActiveForm();

// For tests and the benchmark: makes the routines of sm4.h use the form given, or choose the best
// one again at their next use when form is null.
void SM4UseForm(const SM4Form *form);

// The S-box of the standard, which the table form uses.
extern const uint8_t kSM4Sbox[256];

// The key schedule's system parameters, and byte j (0 the most significant) of its fixed parameter
// CK(i).
constexpr uint32_t kSM4Fk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};
constexpr uint8_t SM4CkByte(int i, int j) {
  return static_cast<uint8_t>((4 * i + j) * 7);
}

#endif
