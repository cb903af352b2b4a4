// The header declares exactly the 88 exports of the library, each a function returning ULONG.
// The checks use the declarations only (nothing is called), so they hold before the functions
// are implemented.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"

namespace {

// One list of names drives both the compile-time and the run-time checks. SKF_EXPORTS applies a
// macro to each name: CHECK_DECLARED turns the list into static assertions on the declared types,
// and NAME_STRING turns it into the strings of kExports. The tests then check that table for its
// size and for duplicates, and compare it with the names ExportedNamesIn scans from the header's
// text. A listed name that the header lacks stops the build, while a marked function that the list
// lacks fails the comparison at run time. The list puts no separators between entries, so X must
// supply its own.
#define SKF_EXPORTS(X)                               \
  /* devices */                                      \
  X(SKF_WaitForDevEvent)                             \
  X(SKF_CancelWaitForDevEvent)                       \
  X(SKF_EnumDev)                                     \
  X(SKF_ConnectDev)                                  \
  X(SKF_DisConnectDev)                               \
  X(SKF_GetDevState)                                 \
  X(SKF_SetLabel)                                    \
  X(SKF_GetDevInfo)                                  \
  X(SKF_LockDev)                                     \
  X(SKF_UnlockDev)                                   \
  X(SKF_Transmit)                                    \
  X(SKF_FormatCard)                                  \
  /* access control */                               \
  X(SKF_ChangeDevAuthKey)                            \
  X(SKF_DevAuth)                                     \
  X(SKF_ChangePIN)                                   \
  X(SKF_GetPINInfo)                                  \
  X(SKF_VerifyPIN)                                   \
  X(SKF_UnblockPIN)                                  \
  X(SKF_ClearSecureState)                            \
  /* applications */                                 \
  X(SKF_CreateApplication)                           \
  X(SKF_EnumApplication)                             \
  X(SKF_DeleteApplication)                           \
  X(SKF_OpenApplication)                             \
  X(SKF_CloseApplication)                            \
  /* files */                                        \
  X(SKF_CreateFile)                                  \
  X(SKF_DeleteFile)                                  \
  X(SKF_EnumFiles)                                   \
  X(SKF_GetFileInfo)                                 \
  X(SKF_ReadFile)                                    \
  X(SKF_WriteFile)                                   \
  /* containers and certificates */                  \
  X(SKF_CreateContainer)                             \
  X(SKF_DeleteContainer)                             \
  X(SKF_OpenContainer)                               \
  X(SKF_CloseContainer)                              \
  X(SKF_EnumContainer)                               \
  X(SKF_GetContianerType)                            \
  X(SKF_GetContainerType)                            \
  X(SKF_GetContianerProperty)                        \
  X(SKF_ImportCertificate)                           \
  X(SKF_ExportCertificate)                           \
  /* RSA */                                          \
  X(SKF_GenExtRSAKey)                                \
  X(SKF_GenRSAKeyPair)                               \
  X(SKF_ImportRSAKeyPair)                            \
  X(SKF_RSASignData)                                 \
  X(SKF_RSAVerify)                                   \
  X(SKF_RSAExportSessionKey)                         \
  X(SKF_ExtRSAPubKeyOperation)                       \
  X(SKF_ExtRSAPriKeyOperation)                       \
  X(SKF_GetRsaType)                                  \
  X(SKF_PriRsaDecrypt)                               \
  X(SKF_PrvRsaKeyDecrypt)                            \
  X(SKFEX_RSADecrypt)                                \
  /* SM2 */                                          \
  X(SKF_GenECCKeyPair)                               \
  X(SKF_ImportECCKeyPair)                            \
  X(SKF_ECCSignData)                                 \
  X(SKF_ECCVerify)                                   \
  X(SKF_ECCExportSessionKey)                         \
  X(SKF_ExtECCEncrypt)                               \
  X(SKF_ExtECCDecrypt)                               \
  X(SKF_ExtECCSign)                                  \
  X(SKF_ExtECCVerify)                                \
  X(SKF_GenerateAgreementDataWithECC)                \
  X(SKF_GenerateKeyWithECC)                          \
  X(SKF_GenerateAgreementDataAndKeyWithECC)          \
  X(SKF_GenExtEccKey)                                \
  X(SKF_PrvKeyDecrypt)                               \
  X(SKFEX_ECCDecrypt)                                \
  /* keys, ciphers, digests, MACs, random numbers */ \
  X(SKF_ExportPublicKey)                             \
  X(SKF_ImportSessionKey)                            \
  X(SKF_SetSymmKey)                                  \
  X(SKF_EncryptInit)                                 \
  X(SKF_Encrypt)                                     \
  X(SKF_EncryptUpdate)                               \
  X(SKF_EncryptFinal)                                \
  X(SKF_DecryptInit)                                 \
  X(SKF_Decrypt)                                     \
  X(SKF_DecryptUpdate)                               \
  X(SKF_DecryptFinal)                                \
  X(SKF_DigestInit)                                  \
  X(SKF_Digest)                                      \
  X(SKF_DigestUpdate)                                \
  X(SKF_DigestFinal)                                 \
  X(SKF_MacInit)                                     \
  X(SKF_Mac)                                         \
  X(SKF_MacUpdate)                                   \
  X(SKF_MacFinal)                                    \
  X(SKF_CloseHandle)                                 \
  X(SKF_GenRandom)

// Left undefined on purpose: only the specialization for function types has a member named type,
// so anything else stops the compilation.
template <typename F>
struct ResultOf;
// Matches a plain function type and picks out its return type: for ULONG(BOOL, LPSTR, ULONG *) R
// is ULONG. A function with a C-style ellipsis does not match.
template <typename R, typename... Args>
struct ResultOf<R(Args...)> {
  using type = R;
};

// decltype does not use the function, so no definition is needed to link this test.
template <typename F>
constexpr bool IsExportFunction() {
  // The && does not keep ResultOf from being instantiated, so a name that is no function gives a
  // compile error here instead of the assertion's message. Typedefs are resolved before the
  // comparison, so another name for ULONG's underlying type passes as well.
  return std::is_function<F>::value && std::is_same<typename ResultOf<F>::type, ULONG>::value;
}
// The semicolon belongs to the macro because the list has none between its entries. The
// assertion's message is the export's name.
#define CHECK_DECLARED(name) static_assert(IsExportFunction<decltype(name)>(), #name);
// Expands to one assertion for each name. A name the header does not declare already fails inside
// decltype, before any test runs.
SKF_EXPORTS(CHECK_DECLARED)

#define NAME_STRING(name) #name,
const std::vector<std::string> kExports = {SKF_EXPORTS(NAME_STRING)};

// The cast matters where char is signed: a byte of 0x80 or above would reach isalnum as a negative
// number, which is undefined behaviour.
bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The names of the functions that the header marks for export ("SKF_API ULONG name(").
std::vector<std::string> ExportedNamesIn(const std::string &text) {
  // Names are kept in header order and repeated if declared twice, so the caller has to sort them
  // before comparing.
  std::vector<std::string> names;
  const std::string mark = "SKF_API";
  // For "SKF_API ULONG SKF_EnumDev(" at position 0, i goes from 7 to 8 past the space, to 13 after
  // ULONG and to 14 at the name; the name ends at 25, where the parenthesis stands. A continue
  // still runs the step, so the search resumes one character after the last mark.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    size_t i = at + mark.size();
    // Moves i itself, captured by reference, and stops at the end of the text. Line breaks count
    // as space, so a declaration split over lines is still read.
    auto skip_space = [&] {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    skip_space();
    // Skips marks that begin no such declaration, such as the macro's own definition. At the end
    // of the text compare sees an empty piece and reports a difference; it would throw only for i
    // beyond the size, which skip_space never produces.
    if (text.compare(i, 5, "ULONG") != 0) continue;
    i += 5;
    skip_space();
    size_t start = i;
    while (i < text.size() && IsIdentifierChar(text[i])) ++i;
    std::string name = text.substr(start, i - start);
    skip_space();
    // The parenthesis separates a function from a variable or other use of the mark. The bounds
    // test comes first because the name may run to the end of the text.
    if (!name.empty() && i < text.size() && text[i] == '(') names.push_back(name);
  }
  return names;
}

// A name listed twice would still compile, since a static assertion may be repeated; the set drops
// the copy and its size then falls short.
TEST(SkfHeaderDeclarations, TableHoldsEightyEightDistinctNames) {
  // The number is written out so that adding or removing an export takes a deliberate change here
  // as well as in the list.
  EXPECT_EQ(kExports.size(), 88u);
  EXPECT_EQ(std::set<std::string>(kExports.begin(), kExports.end()).size(), kExports.size());
}

TEST(SkfHeaderDeclarations, HeaderExportsExactlyTheTable) {
  // The header is read as text when the test runs, so ZERB_PUBLIC_HEADER must expand to a path
  // that can be opened then.
  std::ifstream in(ZERB_PUBLIC_HEADER);
  ASSERT_TRUE(in) << ZERB_PUBLIC_HEADER;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. The stream-buffer iterators keep white space, which the scan relies on to step
  // between words.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::vector<std::string> declared = ExportedNamesIn(text);
  // A copy, because kExports is const and sorting works in place. With both sides sorted the order
  // in the header does not matter, yet a function declared twice still shows as a difference.
  std::vector<std::string> expected = kExports;
  std::sort(declared.begin(), declared.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(declared, expected);
}

}  // namespace
