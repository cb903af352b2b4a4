#include "services/containers/con_handle.h"

#include <cstring>

#include "services/handles.h"

HCONTAINER ConHandle_Make(uint16_t con_fid, DEVHANDLE dev, const char *name) {
  if (name == nullptr || strnlen(name, sizeof(ConEntry::ConName)) >= sizeof(ConEntry::ConName)) {
    return nullptr;
  }
  void *object = Handle_Create(kContainerHandle, sizeof(ConHandle));
  if (object == nullptr) return nullptr;
  ConHandle *con = static_cast<ConHandle *>(object);
  FieldText_Store(con->ConName, name);
  con->ConFid = con_fid;
  con->Reserved = 0;
  con->Dev = dev;
  return object;
}

bool ConHandle_Get(HCONTAINER handle, ConHandle *out) {
  return Handle_Read(handle, kContainerHandle, out, sizeof(ConHandle)) == 0;
}

bool ConHandle_Close(HCONTAINER handle) {
  return Handle_Destroy(handle, kContainerHandle) == 0;
}
