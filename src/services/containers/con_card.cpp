#include "services/containers/con_card.h"

#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/card_auth.h"
#include "token/card_commands.h"

namespace {

// A directory left from a deleted container is emptied; otherwise the directory is made. Either
// way it is the current directory afterwards.
bool PrepareDir(DEVHANDLE dev, uint16_t con_fid) {
  if (!CardStep_SelectDf(dev, con_fid)) {
    return CardStep_CreateFile(dev, CreateFileData_ConDir(con_fid));
  }
  if (ZQ_AuthDir(dev) != 0) return false;
  return ZQ_EraseDir(dev).ok();
}

}  // namespace

int32_t ZQ_CreateContainer(DEVHANDLE dev, uint16_t con_fid) {
  if (ZQ_AuthDir(dev) != 0) return -1;
  if (!PrepareDir(dev, con_fid)) return -1;
  if (!CardStep_CreateFile(dev, CreateFileData_Ef(kFidEncCert, kCertEfSize))) return -1;
  if (!CardStep_CreateFile(dev, CreateFileData_Ef(kFidSignCert, kCertEfSize))) return -1;
  return 0;
}
