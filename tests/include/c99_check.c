/* Compiled as strict C99 with every warning an error: the public header must work from C. The
 * checks are at compile time; the program only has to run. No export is called or referenced. */
#include <stddef.h>

#include "skf.h"

#define C_ASSERT(name, cond) typedef char name[(cond) ? 1 : -1]

C_ASSERT(ulong_is_32_bits, sizeof(ULONG) == 4 && (ULONG)-1 > 0);
C_ASSERT(bool_is_32_bits, sizeof(BOOL) == 4 && (BOOL)-1 < 0);
C_ASSERT(handle_is_a_pointer, sizeof(HANDLE) == sizeof(void *));
C_ASSERT(devinfo_size, sizeof(DEVINFO) == 294);
C_ASSERT(devinfo_auth_alg, offsetof(DEVINFO, DevAuthAlgId) == 210);
C_ASSERT(cipher_head, offsetof(ECCCIPHERBLOB, Cipher) == 164);
C_ASSERT(envelope_cipher, offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208);
C_ASSERT(param_size, sizeof(BLOCKCIPHERPARAM) == 44);

/* A C compiler refuses a redeclaration whose prototype differs from the header's. */
ULONG SKF_CancelWaitForDevEvent(void);
ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize);
ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,
                        PECCCIPHERBLOB pCipherText, BYTE *pbPlainText, ULONG *pulPlainTextLen);

int main(void) {
  DEVINFO info;
  BLOCKCIPHERPARAM param = {{0}, 16, SKF_PADDING_PKCS7, 0};
  ECCCIPHERBLOB cipher;
  HCONTAINER container = NULL;

  info.Version.major = 1;
  info.AlgSymCap = SGD_SM4_ECB | SGD_SM4_CBC;
  cipher.CipherLen = 0;
  return (container == NULL && param.IVLen == 16 && info.AlgSymCap == 0x403 &&
          cipher.CipherLen == 0 && TRUE != FALSE)
             ? 0
             : 1;
}
