/*
 * skf-demo DEVICE_KEY [LABEL]: uses the SKF library as an application would. It lists the
 * devices, connects the first one, formats it (the device key authenticates the formatting and
 * stays the device key), reads the device information, sets the label and reads it back. Then it
 * authenticates the device with the device key, creates an application, verifies its user PIN,
 * shows the PIN information, writes a file of the application and reads it back, and creates a
 * container with a signature certificate that it imports and exports again. In that container it
 * generates an SM2 signature pair, signs the SM3 digest (with the signer's Z value) of a message
 * and verifies the signature. In a second container it generates an RSA-2048 signature pair, signs
 * the SHA-256 digest of a message, verifies the signature and exports the public key. At the end it
 * encrypts and decrypts a message with a session key, in one call and in parts.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "skf.h"

/* Prints one step and its status; true when it succeeded. */
static int step(const char *what, ULONG status) {
  if (status == SAR_OK) {
    printf("%-32s ok\n", what);
  } else {
    printf("%-32s failed: 0x%08lX\n", what, (unsigned long)status);
  }
  return status == SAR_OK;
}

static void show_info(const DEVINFO *info) {
  printf("  manufacturer   %.64s\n", info->Manufacturer);
  printf("  issuer         %.64s\n", info->Issuer);
  printf("  label          %.32s\n", info->Label);
  printf("  serial number  %.32s\n", info->SerialNumber);
  printf("  version        %u.%u (hardware %u.%u, firmware %u.%u)\n", info->Version.major,
         info->Version.minor, info->HWVersion.major, info->HWVersion.minor,
         info->FirmwareVersion.major, info->FirmwareVersion.minor);
  printf("  space          %lu bytes, %lu free\n", (unsigned long)info->TotalSpace,
         (unsigned long)info->FreeSpace);
}

/* The device names as one list: each name and its NUL, one more NUL at the end. */
static char *list_devices(void) {
  ULONG size = 0;
  char *names;
  if (!step("SKF_EnumDev (size)", SKF_EnumDev(TRUE, NULL, &size))) return NULL;
  names = calloc(1, size);
  if (names == NULL) return NULL;
  if (!step("SKF_EnumDev", SKF_EnumDev(TRUE, names, &size))) {
    free(names);
    return NULL;
  }
  return names;
}

/* The device-authentication data that the holder of the device key computes: the token's block
 * cipher (SSF33, the key travelling in the command) over a fresh challenge and 8 zero bytes.
 * SKF_Transmit appends the status word low byte first. */
static ULONG device_auth_data(DEVHANDLE dev, const char *key, BYTE data[16]) {
  BYTE get_challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
  BYTE command[38];
  BYTE answer[32];
  ULONG len = sizeof answer;
  size_t key_len = strlen(key);
  ULONG status = SKF_Transmit(dev, get_challenge, sizeof get_challenge, answer, &len);
  if (status != SAR_OK) return status;
  if (len != 10 || answer[8] != 0x00 || answer[9] != 0x90) return SAR_FAIL;
  memset(command, 0, sizeof command);
  command[0] = 0x80;
  command[1] = 0xF3;
  command[4] = 0x20;
  memcpy(command + 5, key, key_len < 16 ? key_len : 16);
  memcpy(command + 21, answer, 8);
  command[37] = 0x10;
  len = sizeof answer;
  status = SKF_Transmit(dev, command, sizeof command, answer, &len);
  memset(command, 0, sizeof command);
  if (status == SAR_OK && (len != 18 || answer[16] != 0x00 || answer[17] != 0x90)) {
    status = SAR_FAIL;
  }
  if (status == SAR_OK) memcpy(data, answer, 16);
  memset(answer, 0, sizeof answer);
  return status;
}

static void show_pin_info(HAPPLICATION app, ULONG type, const char *who) {
  ULONG max = 0, remain = 0;
  BOOL is_default = FALSE;
  if (!step("SKF_GetPINInfo", SKF_GetPINInfo(app, type, &max, &remain, &is_default))) return;
  printf("  %-14s %lu of %lu tries left, %s\n", who, (unsigned long)remain, (unsigned long)max,
         is_default ? "default PIN" : "PIN changed");
}

/* Creates a file that anyone may read and write, writes a text into it and reads it back. */
static int use_file(HAPPLICATION app) {
  char file_name[] = "greeting";
  char text[] = "written by skf-demo";
  BYTE data[64];
  ULONG len = sizeof data;
  char names[64];
  ULONG size = sizeof names;
  if (!step("SKF_CreateFile", SKF_CreateFile(app, file_name, sizeof data, SECURE_ANYONE_ACCOUNT,
                                             SECURE_ANYONE_ACCOUNT))) {
    return 0;
  }
  if (step("SKF_EnumFiles", SKF_EnumFiles(app, names, &size))) {
    printf("  file           %s\n", names);
  }
  if (!step("SKF_WriteFile", SKF_WriteFile(app, file_name, 0, (BYTE *)text, sizeof text - 1))) {
    return 0;
  }
  if (!step("SKF_ReadFile", SKF_ReadFile(app, file_name, 0, 0, data, &len))) return 0;
  printf("  read           %.*s\n", (int)len, (const char *)data);
  return len == sizeof text - 1 && memcmp(data, text, len) == 0;
}

/* Generates the container's SM2 signature pair on the token, hashes a message with SM3 and the
 * signer's Z value (the default signer ID), signs the digest on the token and verifies the
 * signature with the public key. */
static int sign_with_sm2(DEVHANDLE dev, HCONTAINER con) {
  static const char message[] = "a message signed on the token";
  BYTE signer_id[] = "1234567812345678";
  ECCPUBLICKEYBLOB public_key;
  ECCSIGNATUREBLOB signature;
  BYTE digest[32];
  ULONG len = sizeof digest;
  HANDLE hash = NULL;
  int ok;
  memset(&public_key, 0, sizeof public_key);
  memset(&signature, 0, sizeof signature);
  if (!step("SKF_GenECCKeyPair", SKF_GenECCKeyPair(con, SGD_SM2_1, &public_key))) return 0;
  if (!step("SKF_DigestInit",
            SKF_DigestInit(dev, SGD_SM3, &public_key, signer_id, sizeof signer_id - 1, &hash))) {
    return 0;
  }
  ok = step("SKF_Digest", SKF_Digest(hash, (BYTE *)message, sizeof message - 1, digest, &len));
  SKF_CloseHandle(hash);
  ok = ok && len == sizeof digest &&
       step("SKF_ECCSignData", SKF_ECCSignData(con, digest, len, &signature)) &&
       step("SKF_ECCVerify", SKF_ECCVerify(dev, &public_key, digest, len, &signature));
  printf("  SM2 signature  %s\n", ok ? "made on the token and verified" : "not verified");
  return ok;
}

/* One SM4-ECB block encrypted with the session key behind key. */
static int encrypt_block(HANDLE key, const BYTE plain[16], BYTE cipher[16]) {
  BLOCKCIPHERPARAM param;
  BYTE data[16];
  ULONG len = 16;
  memset(&param, 0, sizeof param);
  memcpy(data, plain, sizeof data);
  return SKF_EncryptInit(key, param) == SAR_OK &&
         SKF_Encrypt(key, data, 16, cipher, &len) == SAR_OK && len == 16;
}

/* Agrees an SM2 session key between two containers, each using its exchange pair made on the
 * token: the sponsor (con) hands out its temporary public key and ID, the responder (a second
 * container of the application) answers with its own temporary public key and derives the key, and
 * the sponsor derives it from that answer. The temporary private keys never leave the library.
 * Both keys encrypt a block to the same cipher text. The responder's container is deleted
 * afterwards. */
static int agree_sm2_key(HAPPLICATION app, HCONTAINER con) {
  char peer_name[] = "skf-demo peer";
  BYTE sponsor_id[] = "sponsor@skf-demo";
  BYTE responder_id[] = "responder@skf-demo";
  ECCPUBLICKEYBLOB sponsor_pub, responder_pub, sponsor_temp, responder_temp;
  HCONTAINER peer = NULL;
  HANDLE agreement = NULL, sponsor_key = NULL, responder_key = NULL;
  static const BYTE block[16] = "agreed SM4 key!";
  BYTE sponsor_cipher[16], responder_cipher[16];
  int ok;
  memset(&sponsor_pub, 0, sizeof sponsor_pub);
  memset(&responder_pub, 0, sizeof responder_pub);
  memset(&sponsor_temp, 0, sizeof sponsor_temp);
  memset(&responder_temp, 0, sizeof responder_temp);
  if (!step("SKF_CreateContainer", SKF_CreateContainer(app, peer_name, &peer))) return 0;
  ok = step("SKF_GenECCKeyPair (sponsor)", SKF_GenECCKeyPair(con, SGD_SM2_3, &sponsor_pub)) &&
       step("SKF_GenECCKeyPair (responder)", SKF_GenECCKeyPair(peer, SGD_SM2_3, &responder_pub)) &&
       step("SKF_GenerateAgreementDataWithECC",
            SKF_GenerateAgreementDataWithECC(con, SGD_SM4_ECB, &sponsor_temp, sponsor_id,
                                             sizeof sponsor_id - 1, &agreement)) &&
       step("SKF_GenerateAgreementDataAndKeyWithECC",
            SKF_GenerateAgreementDataAndKeyWithECC(
                peer, SGD_SM4_ECB, &sponsor_pub, &sponsor_temp, &responder_temp, responder_id,
                sizeof responder_id - 1, sponsor_id, sizeof sponsor_id - 1, &responder_key)) &&
       step("SKF_GenerateKeyWithECC",
            SKF_GenerateKeyWithECC(agreement, &responder_pub, &responder_temp, responder_id,
                                   sizeof responder_id - 1, &sponsor_key));
  ok = ok && encrypt_block(sponsor_key, block, sponsor_cipher) &&
       encrypt_block(responder_key, block, responder_cipher) &&
       memcmp(sponsor_cipher, responder_cipher, 16) == 0;
  printf("  SM2 agreement  %s\n", ok ? "the same SM4 key on either side" : "failed");
  SKF_CloseHandle(sponsor_key);
  SKF_CloseHandle(responder_key);
  SKF_CloseHandle(agreement);
  step("SKF_CloseContainer", SKF_CloseContainer(peer));
  /* The responder's container goes again, leaving its place to the next example. */
  step("SKF_DeleteContainer", SKF_DeleteContainer(app, peer_name));
  return ok;
}

/* Creates a container (the cached user PIN allows it), imports a signature certificate into it
 * and exports it again. The certificate bytes are stored as they are: any bytes do. */
static int use_container(DEVHANDLE dev, HAPPLICATION app) {
  char con_name[] = "skf-demo keys";
  BYTE cert[] = {0x30, 0x0B, 0x0C, 0x09, 's', 'k', 'f', '-', 'd', 'e', 'm', 'o', '!'};
  BYTE out[sizeof cert];
  ULONG len = 0;
  ULONG type = 0;
  char names[80];
  ULONG size = sizeof names;
  HCONTAINER con = NULL;
  int ok;
  if (!step("SKF_CreateContainer", SKF_CreateContainer(app, con_name, &con))) return 0;
  if (step("SKF_EnumContainer", SKF_EnumContainer(app, names, &size))) {
    printf("  container      %s\n", names);
  }
  ok = step("SKF_ImportCertificate", SKF_ImportCertificate(con, TRUE, cert, sizeof cert)) &&
       step("SKF_ExportCertificate (size)", SKF_ExportCertificate(con, TRUE, NULL, &len));
  if (ok) {
    /* The size query answers one more than the certificate holds. */
    len = sizeof out;
    ok = step("SKF_ExportCertificate", SKF_ExportCertificate(con, TRUE, out, &len)) &&
         len == sizeof cert && memcmp(out, cert, len) == 0;
    printf("  certificate    %lu bytes, %s\n", (unsigned long)len, ok ? "as imported" : "differs");
  }
  if (ok && step("SKF_GetContainerType", SKF_GetContainerType(con, &type))) {
    printf("  container type %lu (no key pair yet)\n", (unsigned long)type);
  }
  ok = ok && sign_with_sm2(dev, con);
  ok = ok && agree_sm2_key(app, con);
  step("SKF_CloseContainer", SKF_CloseContainer(con));
  return ok;
}

/* In a second container: an RSA-2048 signature pair generated on the token, the SHA-256 digest of
 * a message in its PKCS#1 DigestInfo signed there and verified with the public key, and the
 * public key exported from the container. */
static int sign_with_rsa(DEVHANDLE dev, HAPPLICATION app) {
  static const char message[] = "a message signed with RSA";
  static const BYTE sha256_prefix[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  char con_name[] = "skf-demo rsa";
  RSAPUBLICKEYBLOB public_key;
  RSAPUBLICKEYBLOB exported;
  BYTE signed_data[sizeof sha256_prefix + 32];
  BYTE signature[256];
  ULONG len = 32;
  ULONG sig_len = sizeof signature;
  ULONG blob_len = sizeof exported;
  HCONTAINER con = NULL;
  HANDLE hash = NULL;
  int ok;
  if (!step("SKF_CreateContainer", SKF_CreateContainer(app, con_name, &con))) return 0;
  ok = step("SKF_GenRSAKeyPair", SKF_GenRSAKeyPair(con, 2048, &public_key)) &&
       step("SKF_DigestInit", SKF_DigestInit(dev, SGD_SHA256, NULL, NULL, 0, &hash));
  if (ok) {
    memcpy(signed_data, sha256_prefix, sizeof sha256_prefix);
    ok = step("SKF_Digest", SKF_Digest(hash, (BYTE *)message, sizeof message - 1,
                                       signed_data + sizeof sha256_prefix, &len)) &&
         len == 32;
    SKF_CloseHandle(hash);
  }
  ok = ok &&
       step("SKF_RSASignData",
            SKF_RSASignData(con, signed_data, sizeof signed_data, signature, &sig_len)) &&
       step("SKF_RSAVerify",
            SKF_RSAVerify(dev, &public_key, signed_data, sizeof signed_data, signature, sig_len));
  printf("  RSA signature  %lu bytes, %s\n", (unsigned long)sig_len,
         ok ? "made on the token and verified" : "not verified");
  ok = ok &&
       step("SKF_ExportPublicKey", SKF_ExportPublicKey(con, TRUE, (BYTE *)&exported, &blob_len)) &&
       blob_len == sizeof exported && memcmp(&exported, &public_key, sizeof exported) == 0;
  printf("  RSA public key %lu bits, %s\n", (unsigned long)exported.BitLen,
         ok ? "exported as generated" : "differs");
  step("SKF_CloseContainer", SKF_CloseContainer(con));
  return ok;
}

/* Creates an application after device authentication, verifies its user PIN, shows the PIN
 * information, and uses a file and a container of the application. */
static int use_application(DEVHANDLE dev, char *key) {
  char app_name[] = "skf-demo";
  char admin_pin[] = "admin-1234";
  char user_pin[] = "user-1234";
  char names[300];
  ULONG size = sizeof names;
  BYTE data[16];
  HAPPLICATION app = NULL;
  ULONG tries = 0;
  int ok;
  if (!step("device authentication data", device_auth_data(dev, key, data))) return 0;
  ok = step("SKF_DevAuth", SKF_DevAuth(dev, data, sizeof data));
  memset(data, 0, sizeof data);
  if (!ok) return 0;
  if (!step("SKF_CreateApplication", SKF_CreateApplication(dev, app_name, admin_pin, 10, user_pin,
                                                           10, SECURE_USER_ACCOUNT, &app))) {
    return 0;
  }
  if (step("SKF_EnumApplication", SKF_EnumApplication(dev, names, &size))) {
    printf("  application    %s\n", names);
  }
  ok = step("SKF_VerifyPIN", SKF_VerifyPIN(app, USER_TYPE, user_pin, &tries));
  if (ok) {
    show_pin_info(app, USER_TYPE, "user PIN");
    show_pin_info(app, ADMIN_TYPE, "admin PIN");
    ok = use_file(app) && use_container(dev, app) && sign_with_rsa(dev, app);
  }
  SKF_ClearSecureState(app);
  step("SKF_CloseApplication", SKF_CloseApplication(app));
  return ok;
}

/* Session key: encrypts a message with an SM4-CBC session key in one call and in parts, and
 * decrypts it again the same two ways. Each length pointer holds the size of its buffer. */
static int same_text(const char *what, const BYTE *text, ULONG len, const char *message) {
  int same = len == strlen(message) && memcmp(text, message, len) == 0;
  printf("  %-14s %.*s%s\n", what, (int)len, (const char *)text, same ? "" : " (differs)");
  return same;
}

static int use_session_key(DEVHANDLE dev) {
  static const char message[] = "A message under a session key, longer than one block.";
  const ULONG message_len = sizeof message - 1;
  BYTE key_bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                        0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  BLOCKCIPHERPARAM param;
  BYTE cipher[80];
  BYTE plain[80];
  ULONG cipher_len = 0;
  ULONG part = 0;
  ULONG plain_len = 0;
  HANDLE key = NULL;
  int ok;
  memset(&param, 0, sizeof param);
  memcpy(param.IV, "initial vector16", 16);
  param.IVLen = 16;
  param.PaddingType = 1;
  ok = step("SKF_SetSymmKey", SKF_SetSymmKey(dev, key_bytes, SGD_SM4_CBC, &key));
  memset(key_bytes, 0, sizeof key_bytes);
  if (!ok) return 0;
  /* In one call: the size first, then the cipher text. */
  ok = step("SKF_EncryptInit", SKF_EncryptInit(key, param)) &&
       step("SKF_Encrypt (size)",
            SKF_Encrypt(key, (BYTE *)message, message_len, NULL, &cipher_len)) &&
       cipher_len <= sizeof cipher &&
       step("SKF_Encrypt", SKF_Encrypt(key, (BYTE *)message, message_len, cipher, &cipher_len));
  if (ok) printf("  cipher text    %lu bytes\n", (unsigned long)cipher_len);
  plain_len = sizeof plain;
  ok = ok && step("SKF_DecryptInit", SKF_DecryptInit(key, param)) &&
       step("SKF_Decrypt", SKF_Decrypt(key, cipher, cipher_len, plain, &plain_len)) &&
       same_text("decrypted", plain, plain_len, message);
  /* In parts: the message in two pieces, then the last padded block. */
  if (ok) {
    cipher_len = sizeof cipher;
    ok =
        step("SKF_EncryptInit", SKF_EncryptInit(key, param)) &&
        step("SKF_EncryptUpdate", SKF_EncryptUpdate(key, (BYTE *)message, 20, cipher, &cipher_len));
    part = sizeof cipher - cipher_len;
    ok = ok &&
         step("SKF_EncryptUpdate", SKF_EncryptUpdate(key, (BYTE *)message + 20, message_len - 20,
                                                     cipher + cipher_len, &part));
    cipher_len += part;
    part = sizeof cipher - cipher_len;
    ok = ok && step("SKF_EncryptFinal", SKF_EncryptFinal(key, cipher + cipher_len, &part));
    cipher_len += part;
  }
  if (ok) {
    plain_len = sizeof plain;
    ok = step("SKF_DecryptInit", SKF_DecryptInit(key, param)) &&
         step("SKF_DecryptUpdate", SKF_DecryptUpdate(key, cipher, cipher_len, plain, &plain_len));
    part = sizeof plain - plain_len;
    ok = ok && step("SKF_DecryptFinal", SKF_DecryptFinal(key, plain + plain_len, &part)) &&
         same_text("in parts", plain, plain_len + part, message);
  }
  step("SKF_CloseHandle", SKF_CloseHandle(key));
  return ok;
}

static int run(DEVHANDLE dev, char *key, char *label) {
  DEVINFO info;
  if (!step("SKF_FormatCard", SKF_FormatCard(key))) return 0;
  memset(&info, 0, sizeof info);
  if (!step("SKF_GetDevInfo", SKF_GetDevInfo(dev, &info))) return 0;
  show_info(&info);
  if (!step("SKF_SetLabel", SKF_SetLabel(dev, label))) return 0;
  memset(&info, 0, sizeof info);
  if (!step("SKF_GetDevInfo", SKF_GetDevInfo(dev, &info))) return 0;
  printf("  label          %.32s\n", info.Label);
  if (!use_application(dev, key)) return 0;
  return use_session_key(dev);
}

int main(int argc, char **argv) {
  char *names;
  const char *name;
  DEVHANDLE dev = NULL;
  int ok;
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: skf-demo DEVICE_KEY [LABEL]\n");
    return 2;
  }
  names = list_devices();
  if (names == NULL) return 1;
  for (name = names; *name != '\0'; name += strlen(name) + 1) printf("  device         %s\n", name);
  if (names[0] == '\0') {
    printf("no device present\n");
    free(names);
    return 1;
  }
  ok = step("SKF_ConnectDev", SKF_ConnectDev(names, &dev));
  if (ok) {
    ok = run(dev, argv[1], argc == 3 ? argv[2] : "skf-demo");
    step("SKF_DisConnectDev", SKF_DisConnectDev(dev));
  }
  free(names);
  return ok ? 0 : 1;
}
