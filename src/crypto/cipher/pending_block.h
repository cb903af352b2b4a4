// The held bytes of a message in parts: between calls a session key holds the partial block of
// an encryption (0 to 15 bytes) or the held-back block of a decryption (1 to 16 bytes, so that
// the last block reaches the final call, which reads its padding).
#ifndef ZERB_CRYPTO_CIPHER_PENDING_BLOCK_H
#define ZERB_CRYPTO_CIPHER_PENDING_BLOCK_H

#include <cstdint>

#include "crypto/base/session_key.h"

// The held bytes and len new ones: whole bytes go through the cipher now, held stay behind.
struct PendingSplit {
  uint32_t whole;
  uint32_t held;
};

// The split of an encryption update: every whole block goes through. false when the held and
// new bytes together exceed kCipherMaxLen.
bool Pending_SplitEncrypt(const SessionKeyObject &key, uint32_t len, PendingSplit *split);
// The split of a decryption update: the last whole block, or the partial one, stays behind;
// nothing held and nothing new leaves nothing. false as Pending_SplitEncrypt.
bool Pending_SplitDecrypt(const SessionKeyObject &key, uint32_t len, PendingSplit *split);

// The held bytes followed by the data, as split: the first split.whole bytes to whole (unless it
// is null: the caller then takes them from the data, nothing being held), the rest into the
// key's PendingBlock with BufferedLen set.
void Pending_Take(SessionKeyObject *key, const uint8_t *data, const PendingSplit &split,
                  uint8_t *whole);

// The padded last block of an encryption: the held bytes and 16 - BufferedLen bytes of that
// value. false when a whole block is held (the key was decrypting).
bool Pending_PaddedBlock(const SessionKeyObject &key, uint8_t block[kSessionKeyBlockSize]);

#endif
