// A chip for the scripted token that answers the block-cipher commands as a token does: 80 F3
// (ECB) and 80 F1 (CBC), short and extended, P1 00 encrypt / 01 decrypt, P2 & 7F the algorithm
// (02 SM4 through OpenSSL; 00 and 01 stand-in ciphers of their own); whole blocks only. OpenSSL's
// SM4 in ECB and CBC is the tests' oracle.
#ifndef ZERB_TESTS_CRYPTO_CIPHER_CIPHER_CHIP_H
#define ZERB_TESTS_CRYPTO_CIPHER_CIPHER_CHIP_H

#include <cstdint>
#include <vector>

#include "scripted_token.h"

struct CipherChip {
  bool extended = true;  // answers extended commands (the probe among them)
  // The n-th command from 1 (0: none) answers fail_status without running, or its answer is cut
  // by one byte (a 9000 answer shorter than the piece).
  size_t fail_at = 0;
  uint16_t fail_status = 0x6A80;
  size_t short_at = 0;
};

// Installs the scripted token with this chip answering (reader info: 9000, MaxApduLen as given;
// 0 keeps the preset 134).
void CipherChip_Install(const CipherChip &chip, uint32_t max_apdu_len);

// OpenSSL SM4 over whole blocks; cbc with the IV.
Bytes Sm4(bool encrypt, bool cbc, const Bytes &key, const Bytes &iv, const Bytes &data);
// PKCS#7 to 16 bytes.
Bytes Pkcs7(const Bytes &data);

// The parts of a cipher command as sent.
struct CipherCommand {
  uint8_t ins, p1, p2;
  bool extended;
  Bytes key, iv, data;
  uint32_t le;
};
// Parses a command of the chip's shape; false for anything else.
bool CipherCommand_Parse(const Bytes &apdu, CipherCommand *out);
// The probe: 80 F3 00 00 00 00 20, 32 zero bytes, 00 10.
const Bytes &ProbeCommand();

#endif
