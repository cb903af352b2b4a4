// The certificate exports: each container keeps its encryption certificate in EF 0xEF01 and its
// signature certificate in EF 0xEF02 of its directory, as record files; the ConEntry flags say
// which are stored. The bytes are kept as given, never parsed.
#include "services/layout/card_steps.h"
#include "services/containers/con_target.h"
#include "services/layout/layout.h"
#include "services/pins/shared_maps.h"
#include "services/export_frame.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"
#include "token/record_file.h"

namespace {

// The certificate EF holds the record's 2-byte length and the certificate.
constexpr ULONG kCertMax = kCertEfSize - 2;

uint16_t CertFid(BOOL bSignFlag) {
  return bSignFlag != 0 ? kFidSignCert : kFidEncCert;
}

uint8_t *CertFlag(ConEntry &entry, BOOL bSignFlag) {
  return bSignFlag != 0 ? entry.SignCertPresent : entry.EncCertPresent;
}

// The flag is stored only after the certificate. A write that fails after its length went in
// has overwritten part of the certificate stored before: its flag is then cleared rather than
// left over a damaged record. A write whose length did not go in left the stored one whole.
ULONG ImportLocked(ConTarget *target, BOOL bSignFlag, const BYTE *cert, ULONG len) {
  const ULONG loaded = ConTarget_Load(target);
  if (loaded != SAR_OK) return loaded;
  if (!ConTarget_SelectDir(*target)) return SAR_FAIL;
  if (!CardStep_SelectEf(target->con.Dev, CertFid(bSignFlag))) return SAR_FAIL;
  uint8_t *flag = CertFlag(ConTarget_Entry(target), bSignFlag);
  const int32_t written = ZQ_WriteRecordFile(target->con.Dev, cert, static_cast<int32_t>(len));
  if (written == kRecordKept) return SAR_FAIL;
  if (written != 0) {
    if (Load32Le(flag) != 0) {
      Store32Le(flag, 0);
      ConTarget_SaveRecord(*target);
      ClearKeyInfo_ToMap();
    }
    return SAR_FAIL;
  }
  Store32Le(flag, 1);
  if (!ConTarget_SaveRecord(*target)) return SAR_FAIL;
  ClearKeyInfo_ToMap();
  return SAR_OK;
}

ULONG ExportLocked(ConTarget *target, BOOL bSignFlag, BYTE *out, ULONG *pulCertLen) {
  const ULONG loaded = ConTarget_Load(target);
  if (loaded != SAR_OK) return loaded;
  if (!ConTarget_SelectDir(*target)) return SAR_FAIL;
  if (Load32Le(CertFlag(ConTarget_Entry(target), bSignFlag)) == 0) return SAR_FAIL;
  const DEVHANDLE dev = target->con.Dev;
  if (!CardStep_SelectEf(dev, CertFid(bSignFlag))) return SAR_FAIL;
  // A size query reads the record's length only.
  const bool query = out == nullptr;
  uint8_t cert[kCertBufferLen];
  uint32_t stored = 0;
  if (ZQ_ReadRecordFile(dev, query ? nullptr : cert, query ? 0 : sizeof cert, &stored) != 0) {
    return SAR_FAIL;
  }
  return OutputBuffer_Deliver(kOutputPlusOneSizeKept, cert, stored, out, pulCertLen);
}

}  // namespace

extern "C" ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                       ULONG ulCertLen) {
  WriteLog("SKF_ImportCertificate begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pbCert == nullptr) return SAR_INVALIDPARAMERR;
  if (ulCertLen > kCertMax) return SAR_INDATALENERR;
  const ULONG result =
      ExportFrame_Locked([&] { return ImportLocked(&target, bSignFlag, pbCert, ulCertLen); });
  return WriteLogEnd("SKF_ImportCertificate", result);
}

extern "C" ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                       ULONG *pulCertLen) {
  WriteLog("SKF_ExportCertificate begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return ExportLocked(&target, bSignFlag, pbCert, pulCertLen); });
}
