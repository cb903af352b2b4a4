// The file index InfData of an application and the file area that holds it: the application's
// directory, or its sub-directory 0xDFEA when bQIRM is set and the token has one. A file that the
// area's index does not hold is looked for again in the application directory's own index. All
// steps run under the caller's hold of the machine-wide mutex.
#ifndef ZERB_SERVICES_FILE_INDEX_H
#define ZERB_SERVICES_FILE_INDEX_H

#include <cstdint>

#include "services/layout/layout.h"
#include "skf.h"

// The index of one call, as read from the token, and where it came from.
struct FileArea {
  DEVHANDLE dev;
  uint16_t app_fid;
  InfData index;
  uint32_t length;  // the stored record length, which the index is written back with
  bool own_index;   // read from the application directory itself by the second lookup
};

// SELECT MF (answer not looked at), then the application directory: true when it is selected.
bool FileArea_SelectApp(DEVHANDLE dev, uint16_t app_fid);

// Selects the file area under the application directory selected now, then its EF 0xEF02, and
// reads the index: SAR_OK or SAR_FAIL.
ULONG FileArea_Load(FileArea *area, DEVHANDLE dev, uint16_t app_fid);

// The entry of the registered file name in the loaded index; when it has none, the application
// directory's own index is read into area and searched. SAR_OK with *entry, SAR_FILE_NOT_EXIST,
// or SAR_FAIL for a step that failed.
ULONG FileArea_Find(FileArea *area, const char *name, uint32_t *entry);

// Back into the directory of the index after work in the application directory: the file area
// again, unless the index is the application directory's own.
void FileArea_Reenter(const FileArea &area);

// Writes the index back into EF 0xEF02, selected now (Write) or selected again first (Save).
bool FileArea_Write(const FileArea &area);
bool FileArea_Save(const FileArea &area);

#endif
