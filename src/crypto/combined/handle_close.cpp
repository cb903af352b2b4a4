// SKF_CloseHandle: the end of a session-key, hash or agreement handle. The object is removed from
// the registry, wiped and freed; the value stays dead. A null or unknown value, or a handle of
// another kind (an application or container), is left alone. Always SAR_OK.
#include "services/handles.h"
#include "skf.h"
#include "token/log.h"

namespace {

const HandleKind kClosableKinds[] = {kSessionKeyHandle, kDigestHandle, kAgreementHandle};

}  // namespace

extern "C" ULONG SKF_CloseHandle(HANDLE hHandle) {
  WriteLog("SKF_CloseHandle begin, hHandle=%p", hHandle);
  for (HandleKind kind : kClosableKinds) {
    if (Handle_Destroy(hHandle, kind) == 0) break;
  }
  return WriteLogEnd("SKF_CloseHandle", SAR_OK);
}
