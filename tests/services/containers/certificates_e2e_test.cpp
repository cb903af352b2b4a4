// The certificate exports end to end on a simulated token: the two record files of a container,
// their presence flags, the size rules and a write that fails over a stored certificate.
#include <gtest/gtest.h>

#include <cstring>

#include "container_fixture.h"

namespace {

class CertificateTest : public KeysContainerTest {
 protected:
  ULONG Import(BOOL sign, Bytes cert) {
    return SKF_ImportCertificate(con_, sign, cert.data(), static_cast<ULONG>(cert.size()));
  }
  // The stored certificate, through a size query and an export into a buffer of that size.
  Bytes Export(BOOL sign) {
    ULONG len = 0;
    EXPECT_EQ(SKF_ExportCertificate(con_, sign, nullptr, &len), SAR_OK);
    Bytes cert(len + 8, 0xEE);
    ULONG given = len;
    EXPECT_EQ(SKF_ExportCertificate(con_, sign, cert.data(), &given), SAR_OK);
    EXPECT_EQ(given + 1, len);
    cert.resize(given);
    return cert;
  }
  bool Exportable(BOOL sign) {
    ULONG len = 0;
    return SKF_ExportCertificate(con_, sign, nullptr, &len) == SAR_OK;
  }
};

INSTANTIATE_TEST_SUITE_P(Accepting, CertificateTest, ::testing::Values(true), KindName);

TEST_P(CertificateTest, TheLargestCertificateFitsItsFile) {
  const Bytes largest = Pattern(2046, 1);
  ASSERT_EQ(Import(TRUE, largest), SAR_OK);
  EXPECT_EQ(Export(TRUE), largest);
  const auto sent = Sent([&] { EXPECT_EQ(Import(FALSE, Pattern(2047, 2)), SAR_INDATALENERR); });
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(Exportable(FALSE));
  EXPECT_EQ(Export(TRUE), largest);
}

// The size query answers one more than the length; the export itself answers the length.
TEST_P(CertificateTest, ABufferOneByteShortIsLeftUntouched) {
  const Bytes cert = Pattern(700, 9);
  ASSERT_EQ(Import(FALSE, cert), SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF_ExportCertificate(con_, FALSE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 701u);
  Bytes out(700, 0xEE);
  ULONG given = 699;
  EXPECT_EQ(SKF_ExportCertificate(con_, FALSE, out.data(), &given), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(given, 699u);
  EXPECT_EQ(out, Bytes(700, 0xEE));
  given = 700;
  ASSERT_EQ(SKF_ExportCertificate(con_, FALSE, out.data(), &given), SAR_OK);
  EXPECT_EQ(given, 700u);
  EXPECT_EQ(out, cert);
}

TEST_P(CertificateTest, AnEmptyCertificateIsStored) {
  BYTE none[1] = {0x30};
  ASSERT_EQ(SKF_ImportCertificate(con_, TRUE, none, 0), SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF_ExportCertificate(con_, TRUE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 1u);
  BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  len = sizeof out;
  ASSERT_EQ(SKF_ExportCertificate(con_, TRUE, out, &len), SAR_OK);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(out[0], 0xEE);
}

TEST_P(CertificateTest, TheTwoCertificatesAreKeptApart) {
  const Bytes sign = Pattern(300, 3), enc = Pattern(40, 4);
  ASSERT_EQ(Import(TRUE, sign), SAR_OK);
  EXPECT_FALSE(Exportable(FALSE));
  // Any nonzero flag means the signature certificate.
  ULONG len = 0;
  EXPECT_EQ(SKF_ExportCertificate(con_, 2, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 301u);
  ASSERT_EQ(Import(FALSE, enc), SAR_OK);
  EXPECT_EQ(Export(TRUE), sign);
  EXPECT_EQ(Export(FALSE), enc);
  const Bytes slot = ReadSlot(1, 0);
  EXPECT_EQ(slot[kEncCertPresent], 1);
  EXPECT_EQ(slot[kSignCertPresent], 1);
  // A new import replaces the certificate, a shorter one included.
  const Bytes shorter = Pattern(5, 5);
  ASSERT_EQ(Import(TRUE, shorter), SAR_OK);
  EXPECT_EQ(Export(TRUE), shorter);
}

TEST_P(CertificateTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  ULONG len = 0;
  BYTE cert[1] = {0};
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_ImportCertificate(nullptr, TRUE, cert, 1), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportCertificate(app_, TRUE, cert, 1), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportCertificate(con_, TRUE, nullptr, 1), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ExportCertificate(nullptr, TRUE, nullptr, &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ExportCertificate(con_, TRUE, cert, nullptr), SAR_INVALIDPARAMERR);
  });
  EXPECT_TRUE(sent.empty());
}

// Exporting a certificate that was never stored reads nothing from its file.
TEST_P(CertificateTest, AMissingCertificateIsNotRead) {
  ULONG len = 10;
  BYTE out[10];
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_ExportCertificate(con_, FALSE, nullptr, &len), SAR_FAIL);
    EXPECT_EQ(SKF_ExportCertificate(con_, TRUE, out, &len), SAR_FAIL);
  });
  EXPECT_EQ(CountPrefix(sent, "00A4020002EF02"), 0u);
  EXPECT_EQ(len, 10u);
}

// The certificates need no PIN.
TEST_P(CertificateTest, ImportAndExportAskForNoPin) {
  SKF_ClearSecureState(app_);
  const Bytes cert = Pattern(20, 6);
  const auto sent = Sent([&] {
    EXPECT_EQ(Import(FALSE, cert), SAR_OK);
    EXPECT_EQ(Export(FALSE), cert);
  });
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
}

// A write that fails part way may have damaged the certificate stored before: its flag is
// cleared instead of left over the damaged record.
TEST_P(CertificateTest, AFailedWriteOverAStoredCertificateClearsItsFlag) {
  const Bytes old_cert = Pattern(400, 7);
  ASSERT_EQ(Import(TRUE, old_cert), SAR_OK);
  // The second piece of the certificate's record: the first one has gone through by then.
  uint32_t at = 0;
  const auto probe = Sent([&] { ASSERT_EQ(Import(TRUE, old_cert), SAR_OK); });
  for (size_t i = 0, pieces = 0; i < probe.size(); ++i) {
    if (StartsWith(probe[i], "00D6") && ++pieces == 2) at = static_cast<uint32_t>(i + 1);
  }
  ASSERT_GT(at, 0u);
  FailCommand(at, "6581");
  EXPECT_EQ(Import(TRUE, Pattern(400, 8)), SAR_FAIL);
  EXPECT_FALSE(Exportable(TRUE));
  EXPECT_EQ(ReadSlot(1, 0)[kSignCertPresent], 0);
  ULONG type = 9;
  EXPECT_EQ(SKF_GetContianerType(con_, &type), SAR_OK);
  EXPECT_EQ(type, 0u);
  // A new import stores the certificate and its flag again.
  ASSERT_EQ(Import(TRUE, old_cert), SAR_OK);
  EXPECT_EQ(Export(TRUE), old_cert);
}

// A write whose first command, the record's length, fails has overwritten nothing: the stored
// certificate keeps its flag and is exported as it was, whatever the failure.
TEST_P(CertificateTest, AFailedFirstCommandKeepsTheStoredCertificate) {
  const Bytes old_cert = Pattern(400, 7);
  ASSERT_EQ(Import(TRUE, old_cert), SAR_OK);
  const uint32_t at = Position("00D6", [&] { ASSERT_EQ(Import(TRUE, old_cert), SAR_OK); });
  for (const char *sw : {"6A80", "6581", "FF04"}) {
    SCOPED_TRACE(sw);
    FailCommand(at, sw);
    const auto sent = Sent([&] { EXPECT_EQ(Import(TRUE, Pattern(400, 8)), SAR_FAIL); });
    EXPECT_EQ(CountPrefix(sent, "00D6"), 1u);
    EXPECT_EQ(ReadSlot(1, 0)[kSignCertPresent], 1);
    EXPECT_EQ(Export(TRUE), old_cert);
  }
}

// A failed write where no certificate was stored leaves the flag clear; the other certificate
// keeps its own.
TEST_P(CertificateTest, AFailedFirstWriteLeavesTheFlagsAsTheyWere) {
  const Bytes enc = Pattern(64, 1);
  ASSERT_EQ(Import(FALSE, enc), SAR_OK);
  const uint32_t at = Position("00D6", [&] { ASSERT_EQ(Import(TRUE, Pattern(64, 2)), SAR_OK); });
  ASSERT_EQ(SKF_DeleteContainer(app_, Text("Keys")), SAR_OK);
  SKF_CloseContainer(con_);
  con_ = NewContainer(app_, "Keys");
  ASSERT_EQ(Import(FALSE, enc), SAR_OK);
  FailCommand(at, "6581");
  EXPECT_EQ(Import(TRUE, Pattern(64, 3)), SAR_FAIL);
  EXPECT_FALSE(Exportable(TRUE));
  EXPECT_EQ(Export(FALSE), enc);
}

// A container made again in the same slot starts with neither certificate.
TEST_P(CertificateTest, ARebuiltContainerHasNoCertificates) {
  ASSERT_EQ(Import(TRUE, Pattern(10, 1)), SAR_OK);
  ASSERT_EQ(Import(FALSE, Pattern(10, 2)), SAR_OK);
  ASSERT_EQ(SKF_DeleteContainer(app_, Text("Keys")), SAR_OK);
  SKF_CloseContainer(con_);
  con_ = NewContainer(app_, "Keys");
  EXPECT_FALSE(Exportable(TRUE));
  EXPECT_FALSE(Exportable(FALSE));
  // The files were made anew: they hold no record.
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, 0x01});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xDF, 0x11});
  for (BYTE fid : {0x01, 0x02}) {
    Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0xEF, fid});
    const Bytes prefix = Transmit({0x00, 0xB0, 0x00, 0x00, 0x02});
    ASSERT_EQ(prefix.size(), 4u);
    EXPECT_NE(Bytes(prefix.begin(), prefix.begin() + 2), (Bytes{0x00, 0x0A}));
  }
}

}  // namespace
