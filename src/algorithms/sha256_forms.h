// The forms of the SHA-256 compression behind the routines of sha256.h. The portable form runs
// anywhere; on x86-64 the SHA form runs the rounds and the message schedule through the
// processor's SHA-256 instructions. The routines of sha256.h use the best form of the processor,
// chosen at their first use.
#ifndef ZERB_ALGORITHMS_SHA256_FORMS_H
#define ZERB_ALGORITHMS_SHA256_FORMS_H

#include <cstddef>
#include <cstdint>

struct Sha256Form {
  const char *name;
  // Compresses count consecutive 64-byte blocks into the state words H0..H7.
  void (*blocks)(uint32_t state[8], const uint8_t *data, size_t count);
};

// The forms; the SHA form is null where the processor lacks its instructions.
const Sha256Form *Sha256PortableForm();
const Sha256Form *Sha256ShaForm();

// The form the routines of sha256.h use.
const Sha256Form *Sha256ActiveForm();

// For tests and the benchmark: makes the routines of sha256.h use the form given, or choose the
// best one again at their next use when form is null.
void Sha256UseForm(const Sha256Form *form);

// The round constants K0..K63, which every form adds to the message words.
extern const uint32_t kSha256K[64];

#endif
