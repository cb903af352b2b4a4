/*
 * Zeroed heap storage for secrets; size 0 still allocates one byte, so null means failure.
 */
#include "platform/secret.h"

#include <stdlib.h>

SecretHeap::SecretHeap(size_t n) : bytes(static_cast<uint8_t *>(calloc(1, n == 0 ? 1 : n))) {
  length = bytes != nullptr ? n : 0;
}

SecretHeap::~SecretHeap() {
  Secret_Wipe(bytes, length);
  free(bytes);
}
