// The forms of the SM3 compression behind the routines of sm3.h. The portable form runs
// anywhere; on x86-64 the vector form expands the message in vector registers (AVX-512 VL) while
// the rounds run in general registers with BMI2's rotations. The routines of sm3.h use the best
// form of the processor, chosen at their first use.
#ifndef ZERB_ALGORITHMS_SM3_FORMS_H
#define ZERB_ALGORITHMS_SM3_FORMS_H

#include <cstddef>
#include <cstdint>

struct SM3Form {
  const char *name;
  // Compresses count consecutive 64-byte blocks into the chaining words A..H. tr holds the round
  // constants, each already rotated left by its round number mod 32.
  void (*blocks)(uint32_t state[8], const uint32_t tr[64], const uint8_t *data, size_t count);
};

// The forms; the vector form is null where the processor lacks its instructions.
const SM3Form *SM3PortableForm();
const SM3Form *SM3VectorForm();

// The form the routines of sm3.h use.
const SM3Form *SM3ActiveForm();

// For tests and the benchmark: makes the routines of sm3.h use the form given, or choose the best
// one again at their next use when form is null.
void SM3UseForm(const SM3Form *form);

#endif
