// The forms of SM4 behind the routines of sm4.h. The table form runs anywhere but indexes its
// tables with key- and data-dependent bytes; on x86-64 the constant-time forms take the S-box
// through the AES instruction, four blocks at a time with AES-NI, eight with VAES and AVX2. The
// routines of sm4.h use the best form of the processor, chosen at their first use.
#ifndef ZERB_ALGORITHMS_SM4_FORMS_H
#define ZERB_ALGORITHMS_SM4_FORMS_H

#include <cstdint>

// Whole blocks with round keys from SM4KeySchedule (in the order of the direction wanted); out may
// be in. For CBC, chain holds the chaining value in and out.
struct SM4Form {
  const char *name;
  // The S-box on each of the four bytes of a word: the key schedule's substitution.
  uint32_t (*sbox_word)(uint32_t word);
  void (*ecb)(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32]);
  void (*cbc_encrypt)(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32],
                      uint8_t chain[16]);
  void (*cbc_decrypt)(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32],
                      uint8_t chain[16]);
};

// The forms; the constant-time ones are null where the processor lacks their instructions.
const SM4Form *SM4TableForm();
const SM4Form *SM4AesNiForm();
const SM4Form *SM4VaesForm();

// The form the routines of sm4.h use.
const SM4Form *SM4ActiveForm();

// For tests and the benchmark: makes the routines of sm4.h use the form given, or choose the best
// one again at their next use when form is null.
void SM4UseForm(const SM4Form *form);

// The S-box of the standard, which the table form uses.
extern const uint8_t kSM4Sbox[256];

#endif
