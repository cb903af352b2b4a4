// Pins the widths of the basic types and the size and field offsets of every record, the binary
// layout that callers compiled against other builds of this interface rely on.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <gtest/gtest.h>

#include "skf.h"

namespace {

// Static assertions fix the widths, sizes and offsets, so a changed record stops the build; the
// constants are compared at run time from tables, so a failing test can list every wrong value by
// name. PIN_SIZE and PIN_OFFSET cover the records, IntegerOf the integer typedefs, and VALUE fills
// the NamedValue tables that ExpectValues walks. Within a record each offset is the previous one
// plus that field's width, with no padding, so inserting or widening a field shifts everything
// after it.
#define PIN_SIZE(T, n) static_assert(sizeof(T) == (n), #T " size")
// Adjacent string literals join, so a failure names the field, for example "DEVINFO.Label".
#define PIN_OFFSET(T, field, off) static_assert(offsetof(T, field) == (off), #T "." #field)

// Size alone cannot tell LONG from ULONG, hence the test of the sign. The exact underlying type
// stays free: int and long both qualify where they have the required width.
template <typename T, std::size_t width, bool is_signed>
constexpr bool IntegerOf() {
  return std::is_integral<T>::value && sizeof(T) == width && std::is_signed<T>::value == is_signed;
}

static_assert(IntegerOf<INT8, 1, true>(), "INT8");
static_assert(IntegerOf<INT16, 2, true>(), "INT16");
static_assert(IntegerOf<INT32, 4, true>(), "INT32");
static_assert(IntegerOf<UINT8, 1, false>(), "UINT8");
static_assert(IntegerOf<UINT16, 2, false>(), "UINT16");
static_assert(IntegerOf<UINT32, 4, false>(), "UINT32");
static_assert(IntegerOf<BYTE, 1, false>(), "BYTE");
// Only the size is checked, since the signedness of plain char depends on the platform.
static_assert(sizeof(CHAR) == 1, "CHAR");
static_assert(IntegerOf<SHORT, 2, true>(), "SHORT");
static_assert(IntegerOf<USHORT, 2, false>(), "USHORT");
static_assert(IntegerOf<BOOL, 4, true>(), "BOOL");
// On 64-bit Linux long has 8 bytes, so LONG and ULONG cannot be typedefs of long types there.
static_assert(IntegerOf<LONG, 4, true>(), "LONG");
static_assert(IntegerOf<ULONG, 4, false>(), "ULONG");
static_assert(IntegerOf<UINT, 4, false>(), "UINT");
static_assert(IntegerOf<WORD, 2, false>(), "WORD");
static_assert(IntegerOf<DWORD, 4, false>(), "DWORD");
static_assert(IntegerOf<FLAGS, 4, false>(), "FLAGS");
static_assert(std::is_same<LPSTR, CHAR *>::value, "LPSTR");
// The four handle types are all void *, so the compiler accepts one in place of another and a
// mix-up can only be noticed at run time.
static_assert(std::is_same<HANDLE, void *>::value, "HANDLE");
static_assert(std::is_same<DEVHANDLE, void *>::value, "DEVHANDLE");
static_assert(std::is_same<HAPPLICATION, void *>::value, "HAPPLICATION");
static_assert(std::is_same<HCONTAINER, void *>::value, "HCONTAINER");
static_assert(TRUE == 1 && FALSE == 0, "TRUE and FALSE");

PIN_SIZE(VERSION, 2);
PIN_OFFSET(VERSION, major, 0);
PIN_OFFSET(VERSION, minor, 1);

// The sum of the fields without padding: text fields of 64, 64, 32 and 32 bytes follow the 2-byte
// version and end at 194, and the 64 reserved bytes from 230 end at 294.
PIN_SIZE(DEVINFO, 294);
PIN_OFFSET(DEVINFO, Version, 0);
PIN_OFFSET(DEVINFO, Manufacturer, 2);
PIN_OFFSET(DEVINFO, Issuer, 66);
PIN_OFFSET(DEVINFO, Label, 130);
PIN_OFFSET(DEVINFO, SerialNumber, 162);
PIN_OFFSET(DEVINFO, HWVersion, 194);
PIN_OFFSET(DEVINFO, FirmwareVersion, 196);
// 198 is no multiple of 4; natural alignment would move this field to 200. The record must
// therefore stay packed, and the address of such a field may be unaligned.
PIN_OFFSET(DEVINFO, AlgSymCap, 198);
PIN_OFFSET(DEVINFO, AlgAsymCap, 202);
PIN_OFFSET(DEVINFO, AlgHashCap, 206);
PIN_OFFSET(DEVINFO, DevAuthAlgId, 210);
PIN_OFFSET(DEVINFO, TotalSpace, 214);
PIN_OFFSET(DEVINFO, FreeSpace, 218);
PIN_OFFSET(DEVINFO, MaxECCBufferSize, 222);
PIN_OFFSET(DEVINFO, MaxBufferSize, 226);
PIN_OFFSET(DEVINFO, Reserved, 230);

PIN_SIZE(FILEATTRIBUTE, 44);
PIN_OFFSET(FILEATTRIBUTE, FileName, 0);
PIN_OFFSET(FILEATTRIBUTE, FileSize, 32);
PIN_OFFSET(FILEATTRIBUTE, ReadRights, 36);
PIN_OFFSET(FILEATTRIBUTE, WriteRights, 40);

// The modulus field has the full 256 bytes whatever BitLen says: 8 + 256 = 264, plus 4 for the
// exponent gives 268.
PIN_SIZE(RSAPUBLICKEYBLOB, 268);
PIN_OFFSET(RSAPUBLICKEYBLOB, AlgID, 0);
PIN_OFFSET(RSAPUBLICKEYBLOB, BitLen, 4);
PIN_OFFSET(RSAPUBLICKEYBLOB, Modulus, 8);
PIN_OFFSET(RSAPUBLICKEYBLOB, PublicExponent, 264);

// The first 268 bytes are laid out like RSAPUBLICKEYBLOB. The private exponent takes 256 bytes,
// then five fields of 128 follow: 524 + 5 * 128 = 1164.
PIN_SIZE(RSAPRIVATEKEYBLOB, 1164);
PIN_OFFSET(RSAPRIVATEKEYBLOB, AlgID, 0);
PIN_OFFSET(RSAPRIVATEKEYBLOB, BitLen, 4);
PIN_OFFSET(RSAPRIVATEKEYBLOB, Modulus, 8);
PIN_OFFSET(RSAPRIVATEKEYBLOB, PublicExponent, 264);
PIN_OFFSET(RSAPRIVATEKEYBLOB, PrivateExponent, 268);
PIN_OFFSET(RSAPRIVATEKEYBLOB, Prime1, 524);
PIN_OFFSET(RSAPRIVATEKEYBLOB, Prime2, 652);
PIN_OFFSET(RSAPRIVATEKEYBLOB, Prime1Exponent, 780);
PIN_OFFSET(RSAPRIVATEKEYBLOB, Prime2Exponent, 908);
PIN_OFFSET(RSAPRIVATEKEYBLOB, Coefficient, 1036);

// Each coordinate has room for 512 bits, 64 bytes, so 4 + 64 + 64 = 132.
PIN_SIZE(ECCPUBLICKEYBLOB, 132);
PIN_OFFSET(ECCPUBLICKEYBLOB, BitLen, 0);
PIN_OFFSET(ECCPUBLICKEYBLOB, XCoordinate, 4);
PIN_OFFSET(ECCPUBLICKEYBLOB, YCoordinate, 68);

PIN_SIZE(ECCPRIVATEKEYBLOB, 68);
PIN_OFFSET(ECCPRIVATEKEYBLOB, BitLen, 0);
PIN_OFFSET(ECCPRIVATEKEYBLOB, PrivateKey, 4);

// 164 bytes of head, then CipherLen bytes of cipher, of which the declaration holds one.
PIN_SIZE(ECCCIPHERBLOB, 165);
// A record with n cipher bytes needs 164 + n bytes, which is sizeof - 1 + n: 180 for n = 16. The
// odd size of 165 also shows the packing, as alignment to 4 would round it to 168.
PIN_OFFSET(ECCCIPHERBLOB, XCoordinate, 0);
PIN_OFFSET(ECCCIPHERBLOB, YCoordinate, 64);
PIN_OFFSET(ECCCIPHERBLOB, HASH, 128);
PIN_OFFSET(ECCCIPHERBLOB, CipherLen, 160);
PIN_OFFSET(ECCCIPHERBLOB, Cipher, 164);

PIN_SIZE(ECCSIGNATUREBLOB, 128);
PIN_OFFSET(ECCSIGNATUREBLOB, r, 0);
PIN_OFFSET(ECCSIGNATUREBLOB, s, 64);

// 372 bytes of head, then the CipherLen bytes of the session-key cipher.
PIN_SIZE(ENVELOPEDKEYBLOB, 373);
// The embedded records count with their full sizes: 76 + 132 = 208 for PubKey, and 208 + 165 =
// 373. The cipher record has to come last because its data runs on past the declared end.
PIN_OFFSET(ENVELOPEDKEYBLOB, Version, 0);
PIN_OFFSET(ENVELOPEDKEYBLOB, ulSymmAlgID, 4);
PIN_OFFSET(ENVELOPEDKEYBLOB, ulBits, 8);
PIN_OFFSET(ENVELOPEDKEYBLOB, cbEncryptedPriKey, 12);
PIN_OFFSET(ENVELOPEDKEYBLOB, PubKey, 76);
PIN_OFFSET(ENVELOPEDKEYBLOB, ECCCipherBlob, 208);
// The nested offsets add up: 208 + 160 = 368 for the length and 208 + 164 = 372 for the first
// cipher byte, so a 16-byte cipher makes the whole 388 bytes.
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, CipherLen) == 368,
              "ENVELOPEDKEYBLOB.ECCCipherBlob.CipherLen");
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher) == 372,
              "ENVELOPEDKEYBLOB.ECCCipherBlob.Cipher");

// SKF_EncryptInit takes this record by value, so a different size would change the call itself and
// not only the data behind a pointer.
PIN_SIZE(BLOCKCIPHERPARAM, 44);
PIN_OFFSET(BLOCKCIPHERPARAM, IV, 0);
PIN_OFFSET(BLOCKCIPHERPARAM, IVLen, 32);
PIN_OFFSET(BLOCKCIPHERPARAM, PaddingType, 36);
PIN_OFFSET(BLOCKCIPHERPARAM, FeedBitLen, 40);

// Status codes and algorithm identifiers are part of the binary interface too.
struct NamedValue {
  const char *name;
  // What the header defines; expected is the number written out in the table. Brace initialization
  // refuses narrowing, so a constant that does not fit 32 unsigned bits fails to compile.
  uint32_t actual;
  uint32_t expected;
};
// #name keeps the constant's spelling while the second use expands to its value. Calling VALUE
// through another macro would expand the name first and lose the spelling.
#define VALUE(name, expected) \
  { #name, name, expected }

// Being constexpr, the table also demands that every code is a compile-time constant. A code new
// in the header is not noticed until it gets a row here.
constexpr NamedValue kStatusCodes[] = {
    VALUE(SAR_OK, 0),
    VALUE(SAR_FAIL, 0x0A000001),
    VALUE(SAR_NOTSUPPORTYETERR, 0x0A000003),
    VALUE(SAR_FILEERR, 0x0A000004),
    VALUE(SAR_INVALIDHANDLEERR, 0x0A000005),
    VALUE(SAR_INVALIDPARAMERR, 0x0A000006),
    VALUE(SAR_NAMELENERR, 0x0A000009),
    VALUE(SAR_MODULUSLENERR, 0x0A00000B),
    VALUE(SAR_INDATALENERR, 0x0A000010),
    VALUE(SAR_RSAMODULUSLENERR, 0x0A000016),
    VALUE(SAR_BUFFER_TOO_SMALL, 0x0A000020),
    VALUE(SAR_NOT_EVENTERR, 0x0A000022),
    VALUE(SAR_PIN_INCORRECT, 0x0A000024),
    VALUE(SAR_PIN_LOCKED, 0x0A000025),
    VALUE(SAR_PIN_INVALID, 0x0A000026),
    VALUE(SAR_PIN_LEN_RANGE, 0x0A000027),
    VALUE(SAR_USER_TYPE_INVALID, 0x0A00002A),
    VALUE(SAR_APPLICATION_NAME_INVALID, 0x0A00002B),
    VALUE(SAR_APPLICATION_EXISTS, 0x0A00002C),
    VALUE(SAR_USER_NOT_LOGGED_IN, 0x0A00002D),
    VALUE(SAR_APPLICATION_NOT_EXISTS, 0x0A00002E),
    VALUE(SAR_FILE_ALREADY_EXIST, 0x0A00002F),
    VALUE(SAR_NO_ROOM, 0x0A000030),
    VALUE(SAR_FILE_NOT_EXIST, 0x0A000031),
};

// Values need not be unique: SGD_SM3 and SKF_ALG_VENDOR_3DES are both 1, so a number has meaning
// only together with the parameter that carries it. The SM4 modes combine as bits: 0x401 | 0x402 =
// 0x403.
constexpr NamedValue kAlgorithmIds[] = {
    VALUE(SGD_SM1_ECB, 0x00000101),   VALUE(SGD_SM1_CBC, 0x00000102),
    VALUE(SGD_SM1_MAC, 0x00000110),   VALUE(SGD_SSF33_ECB, 0x00000201),
    VALUE(SGD_SSF33_CBC, 0x00000202), VALUE(SGD_SSF33_MAC, 0x00000210),
    VALUE(SGD_SM4_ECB, 0x00000401),   VALUE(SGD_SM4_CBC, 0x00000402),
    VALUE(SGD_SM4_MAC, 0x00000410),   VALUE(SGD_RSA, 0x00010000),
    VALUE(SGD_SM2, 0x00020100),       VALUE(SGD_SM2_1, 0x00020200),
    VALUE(SGD_SM2_2, 0x00020400),     VALUE(SGD_SM2_3, 0x00020800),
    VALUE(SGD_SM3, 0x00000001),       VALUE(SGD_SHA1, 0x00000002),
    VALUE(SGD_SHA256, 0x00000004),    VALUE(SKF_ALG_VENDOR_3DES, 0x00000001),
};

// Several of these set the array lengths checked above: MAX_IV_LEN matches the 32 bytes before
// IVLen, and 512 bits match the 64 bytes of a coordinate. Changing one means checking the records
// too.
constexpr NamedValue kConstants[] = {
    VALUE(MAX_RSA_MODULUS_LEN, 256),
    VALUE(MAX_RSA_EXPONENT_LEN, 4),
    VALUE(ECC_MAX_XCOORDINATE_BITS_LEN, 512),
    VALUE(ECC_MAX_YCOORDINATE_BITS_LEN, 512),
    VALUE(ECC_MAX_MODULUS_BITS_LEN, 512),
    VALUE(MAX_IV_LEN, 32),
    VALUE(DEV_ABSENT_STATE, 0),
    VALUE(DEV_PRESENT_STATE, 1),
    VALUE(DEV_UNKNOW_STATE, 2),
    VALUE(SKF_DEV_EVENT_INSERTED, 1),
    VALUE(SKF_DEV_EVENT_REMOVED, 2),
    VALUE(ADMIN_TYPE, 0),
    VALUE(USER_TYPE, 1),
    VALUE(SECURE_NEVER_ACCOUNT, 0x00),
    VALUE(SECURE_ADM_ACCOUNT, 0x01),
    VALUE(SECURE_USER_ACCOUNT, 0x10),
    VALUE(SECURE_ANYONE_ACCOUNT, 0xFF),
    VALUE(SKF_CONTAINER_TYPE_EMPTY, 0),
    VALUE(SKF_CONTAINER_TYPE_RSA, 1),
    VALUE(SKF_CONTAINER_TYPE_ECC, 2),
    VALUE(SKF_PADDING_NONE, 0),
    VALUE(SKF_PADDING_PKCS7, 1),
};

// Taking the array by reference lets the compiler deduce n, which the range-based loop needs; a
// pointer would lose the length.
template <std::size_t n>
void ExpectValues(const NamedValue (&table)[n]) {
  // EXPECT_EQ carries on after a mismatch, so one run reports every wrong entry, each with its
  // name.
  for (const NamedValue &v : table) EXPECT_EQ(v.actual, v.expected) << v.name;
}

TEST(SkfHeaderLayout, StatusCodesHaveTheirValues) {
  ExpectValues(kStatusCodes);
}

TEST(SkfHeaderLayout, AlgorithmIdentifiersHaveTheirValues) {
  ExpectValues(kAlgorithmIds);
}

TEST(SkfHeaderLayout, ConstantsHaveTheirValues) {
  ExpectValues(kConstants);
}

}  // namespace
