// The file exports: up to 20 files per application, registered in the file index with their
// names, sizes and rights, each holding its data in a data EF of its own. The library enforces
// the rights itself: the application's create rights for creating and deleting, a file's read
// and write rights for reading and writing.
#include <algorithm>
#include <cstring>

#include "services/applications/app_target.h"
#include "services/layout/card_steps.h"
#include "services/files/data_files.h"
#include "services/files/file_index.h"
#include "services/layout/layout.h"
#include "services/name_list.h"
#include "services/access/rights_check.h"
#include "services/export_frame.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"

namespace {

constexpr size_t kFileNameMax = 32;
constexpr ULONG kFileSizeMax = 32768;
// A deleted entry whose data EF stayed is reused for a file at least this much smaller.
constexpr uint64_t kReuseMargin = 4;
// GetFileInfo reports a file of this size as kReportedSize.
constexpr uint32_t kReportedAsSmaller = 1088;
constexpr uint32_t kReportedSize = 1024;
constexpr uint32_t kFileListMax = NameList_Room(kDataFileCount, sizeof(InfDataEntry::FileName));
// The data commands address 16-bit offsets: zeroing the first 64 KiB of a data EF clears every
// byte that a read can reach.
constexpr uint64_t kAddressableBytes = 0x10000;

bool FileName_IsValid(const char *name) {
  if (name == nullptr) return false;
  const size_t len = strnlen(name, kFileNameMax + 1);
  return len > 0 && len <= kFileNameMax;
}

// The application's entry must still be in use and hold the handle's name (a handle left from a
// deleted application works neither on its left-over directory nor on an application that took
// its entry); its directory is selected afterwards, under the MF that the check leaves current.
ULONG SelectLiveApp(const AppTarget &t, uint32_t *create_rights) {
  const ULONG exists = AppTarget_Check(t, create_rights);
  if (exists != SAR_OK) return exists;
  return CardStep_SelectDf(t.dev, t.app_fid) ? SAR_OK : SAR_FAIL;
}

// The create rights checked in the application directory, then the index of the file area.
ULONG OpenForCreateRights(const AppTarget &t, FileArea *area) {
  uint32_t rights = 0;
  ULONG result = SelectLiveApp(t, &rights);
  if (result != SAR_OK) return result;
  result = Rights_Check(t.dev, t.number, rights);
  if (result != SAR_OK) return result;
  return FileArea_Load(area, t.dev, t.app_fid);
}

// The application directory, then the index of the file area.
ULONG OpenArea(const AppTarget &t, FileArea *area) {
  const ULONG result = SelectLiveApp(t, nullptr);
  if (result != SAR_OK) return result;
  return FileArea_Load(area, t.dev, t.app_fid);
}

// OpenArea and the file's entry, looked for in both indexes.
ULONG OpenFile(const AppTarget &t, const char *name, FileArea *area, uint32_t *entry) {
  const ULONG result = OpenArea(t, area);
  if (result != SAR_OK) return result;
  return FileArea_Find(area, name, entry);
}

// A PIN that a file's rights ask for is verified in the application directory; the data
// commands then go to the directory that holds the index again.
ULONG CheckFileRights(const AppTarget &t, const FileArea &area, uint32_t rights) {
  if (!Rights_AskForPin(rights)) return SAR_OK;
  if (!FileArea_SelectApp(t.dev, t.app_fid)) return SAR_FAIL;
  const ULONG result = Rights_Check(t.dev, t.number, rights);
  if (result != SAR_OK) return result;
  FileArea_Reenter(area);
  return SAR_OK;
}

struct NewFile {
  const char *name;
  ULONG size;
  ULONG read_rights;
  ULONG write_rights;
};

// A deleted entry whose data EF stayed and holds at least 4 bytes more than asked for.
int32_t FindReusable(const FileArea &area, ULONG size) {
  const uint32_t count = InfData_EntryCount(area.length);
  for (uint32_t i = 0; i < count; ++i) {
    const InfDataEntry &e = area.index.Entry[i];
    if (e.FileExist == 0 && e.FileAlloc != 0 && Load32Le(e.FileLen) >= size + kReuseMargin) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t FindUnallocated(const FileArea &area) {
  const uint32_t count = InfData_EntryCount(area.length);
  for (uint32_t i = 0; i < count; ++i) {
    if (area.index.Entry[i].FileAlloc == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// The bytes of an entry's data EF: the size asked for and the 64 bytes beyond it.
uint64_t DataEfSize(const InfDataEntry &e) {
  return uint64_t{Load32Le(e.FileLen)} + kDataFileExtra;
}

// A data EF left under the entry's identifier is removed and the EF made again.
ULONG MakeDataFile(DEVHANDLE dev, uint32_t entry, ULONG size) {
  if (ZQ_CreateDataFile(dev, entry, size) == 0) return SAR_OK;
  if (ZQ_DeleteDataFile(dev, entry) != 0) return SAR_FAIL;
  return ZQ_CreateDataFile(dev, entry, size) == 0 ? SAR_OK : SAR_FAIL;
}

ULONG CreateFileLocked(const AppTarget &t, const NewFile &file) {
  FileArea area;
  ULONG result = OpenForCreateRights(t, &area);
  if (result != SAR_OK) return result;
  if (InfData_FindFile(&area.index, area.length, file.name) >= 0) return SAR_FILE_ALREADY_EXIST;
  int32_t found = FindReusable(area, file.size);
  const bool make = found < 0;
  if (make) {
    found = FindUnallocated(area);
    if (found < 0) return SAR_NO_ROOM;
    result = MakeDataFile(t.dev, static_cast<uint32_t>(found), file.size);
    if (result != SAR_OK) return result;
  }
  InfDataEntry &e = area.index.Entry[found];
  e.FileExist = 1;
  e.FileAlloc = 1;
  FieldText_Store(e.FileName, file.name);
  if (make) Store32Le(e.FileLen, file.size);
  Store32Le(e.WriteRights, file.write_rights);
  Store32Le(e.ReadRights, file.read_rights);
  Store32Le(e.FileDataLen, 0);
  return FileArea_Save(area) ? SAR_OK : SAR_FAIL;
}

// A data EF that the token keeps is cleared, so that a file that reuses it does not show these
// bytes under other rights. Zeroing makes the EF current: the index is selected again.
ULONG DeleteFileLocked(const AppTarget &t, const char *name) {
  FileArea area;
  ULONG result = OpenForCreateRights(t, &area);
  if (result != SAR_OK) return result;
  uint32_t entry = 0;
  result = FileArea_Find(&area, name, &entry);
  if (result != SAR_OK) return result;
  InfDataEntry &e = area.index.Entry[entry];
  const int32_t deleted = ZQ_DeleteDataFile(t.dev, entry);
  if (deleted < 0) return SAR_FAIL;
  const bool kept = deleted == kDataFileKept;
  if (kept) {
    const uint64_t ef_size = std::min(DataEfSize(e), kAddressableBytes);
    if (ZQ_ZeroDataFile(t.dev, entry, static_cast<uint32_t>(ef_size)) != 0) return SAR_FAIL;
  }
  e.FileExist = 0;
  e.FileAlloc = kept ? 1 : 0;
  Store32Le(e.FileDataLen, 0);
  const bool saved = kept ? FileArea_Save(area) : FileArea_Write(area);
  return saved ? SAR_OK : SAR_FAIL;
}

// The names of the registered files in entry order, each with its NUL, and the closing NUL.
uint32_t FileList_Make(const FileArea &area, char list[kFileListMax]) {
  uint32_t at = 0;
  const uint32_t count = InfData_EntryCount(area.length);
  for (uint32_t i = 0; i < count; ++i) {
    const InfDataEntry &e = area.index.Entry[i];
    if (e.FileExist != 0) NameList_Add(list, &at, e.FileName);
  }
  return NameList_End(list, at);
}

ULONG EnumFilesLocked(const AppTarget &t, LPSTR out, ULONG *pulSize) {
  FileArea area;
  const ULONG result = OpenArea(t, &area);
  if (result != SAR_OK) return result;
  char list[kFileListMax];
  const uint32_t list_len = FileList_Make(area, list);
  return NameList_Answer(list, list_len, out, pulSize);
}

ULONG GetFileInfoLocked(const AppTarget &t, const char *name, FILEATTRIBUTE *info) {
  FileArea area;
  uint32_t entry = 0;
  const ULONG result = OpenFile(t, name, &area, &entry);
  if (result != SAR_OK) return result;
  const InfDataEntry &e = area.index.Entry[entry];
  memset(info->FileName, 0, sizeof info->FileName);
  memcpy(info->FileName, e.FileName, std::min(FieldText_Len(e.FileName), sizeof info->FileName));
  const uint32_t size = Load32Le(e.FileLen);
  info->FileSize = size == kReportedAsSmaller ? kReportedSize : size;
  info->ReadRights = Load32Le(e.ReadRights);
  info->WriteRights = Load32Le(e.WriteRights);
  return SAR_OK;
}

struct ReadRequest {
  const char *name;
  ULONG offset;
  ULONG size;
  BYTE *out;
  ULONG *out_len;  // in: the room in out, when out is given; out: the length read or needed
};

// The length read: size bytes from the offset, cut at the end of the recorded data; size 0
// reads to that end. An offset at or beyond the end reads nothing.
uint32_t ReadLength(const InfDataEntry &e, ULONG offset, ULONG size) {
  const uint32_t data_len = Load32Le(e.FileDataLen);
  const uint32_t available = offset < data_len ? data_len - offset : 0;
  return size != 0 && size <= available ? size : available;
}

ULONG ReadFileLocked(const AppTarget &t, const ReadRequest &r) {
  FileArea area;
  uint32_t entry = 0;
  ULONG result = OpenFile(t, r.name, &area, &entry);
  if (result != SAR_OK) return result;
  const InfDataEntry &e = area.index.Entry[entry];
  result = CheckFileRights(t, area, Load32Le(e.ReadRights));
  if (result != SAR_OK) return result;
  const uint32_t length = ReadLength(e, r.offset, r.size);
  ULONG code = SAR_OK;
  if (!OutputBuffer_Fits(kOutputExact, length, r.out, r.out_len, &code)) return code;
  uint32_t count = 0;
  const int32_t read = ZQ_ReadDataFile(t.dev, entry, r.offset, length, r.out, &count);
  *r.out_len = count;
  WriteLogHex(r.out, count);
  return read == 0 ? SAR_OK : SAR_FAIL;
}

struct WriteRequest {
  const char *name;
  ULONG offset;
  const BYTE *data;
  ULONG size;
};

// The end of the write is bounded by the data EF's own size. The token would refuse only the
// pieces past it, after the earlier ones had overwritten stored bytes: such a write is refused
// whole, before any data command.
ULONG WriteFileLocked(const AppTarget &t, const WriteRequest &w) {
  FileArea area;
  uint32_t entry = 0;
  ULONG result = OpenFile(t, w.name, &area, &entry);
  if (result != SAR_OK) return result;
  InfDataEntry &e = area.index.Entry[entry];
  result = CheckFileRights(t, area, Load32Le(e.WriteRights));
  if (result != SAR_OK) return result;
  if (w.offset > Load32Le(e.FileLen)) return SAR_FILEERR;
  if (uint64_t{w.offset} + w.size > DataEfSize(e)) return SAR_FAIL;
  uint32_t count = 0;
  if (ZQ_WriteDataFile(t.dev, entry, w.offset, w.data, w.size, &count) != 0) return SAR_FAIL;
  Store32Le(e.FileDataLen, w.offset + w.size);
  return FileArea_Save(area) ? SAR_OK : SAR_FAIL;
}

// Runs a locked step for a live handle with a device.
template <typename Step>
ULONG RunLocked(const AppTarget &t, Step step) {
  return ExportFrame_Locked([&] { return t.dev == nullptr ? SAR_INVALIDHANDLEERR : step(); });
}

}  // namespace

extern "C" ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                ULONG ulReadRights, ULONG ulWriteRights) {
  WriteLog("SKF_CreateFile begin, size=%u, read=%#x, write=%#x", ulFileSize, ulReadRights,
           ulWriteRights);
  if (!FileName_IsValid(szFileName)) return SAR_INVALIDPARAMERR;
  AppTarget t;
  if (!AppTarget_FromHandle(hApplication, &t)) return SAR_INVALIDHANDLEERR;
  if (ulFileSize > kFileSizeMax) return SAR_FAIL;
  const NewFile file = {szFileName, ulFileSize, ulReadRights, ulWriteRights};
  const ULONG result = RunLocked(t, [&] { return CreateFileLocked(t, file); });
  return WriteLogEnd("SKF_CreateFile", result);
}

extern "C" ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  WriteLog("SKF_DeleteFile begin");
  if (!FileName_IsValid(szFileName)) return SAR_INVALIDPARAMERR;
  AppTarget t;
  if (!AppTarget_FromHandle(hApplication, &t)) return SAR_INVALIDHANDLEERR;
  const ULONG result = RunLocked(t, [&] { return DeleteFileLocked(t, szFileName); });
  return WriteLogEnd("SKF_DeleteFile", result);
}

extern "C" ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize) {
  WriteLog("SKF_EnumFiles begin");
  AppTarget t;
  if (!AppTarget_FromHandle(hApplication, &t)) return SAR_INVALIDHANDLEERR;
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  const ULONG result = RunLocked(t, [&] { return EnumFilesLocked(t, szFileList, pulSize); });
  return WriteLogEnd("SKF_EnumFiles", result);
}

extern "C" ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                 FILEATTRIBUTE *pFileInfo) {
  WriteLog("SKF_GetFileInfo begin");
  if (pFileInfo == nullptr || !FileName_IsValid(szFileName)) return SAR_INVALIDPARAMERR;
  AppTarget t;
  if (!AppTarget_FromHandle(hApplication, &t)) return SAR_INVALIDHANDLEERR;
  const ULONG result = RunLocked(t, [&] { return GetFileInfoLocked(t, szFileName, pFileInfo); });
  return WriteLogEnd("SKF_GetFileInfo", result);
}

extern "C" ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                              ULONG ulSize, BYTE *pbOutData, ULONG *pulOutLen) {
  WriteLog("SKF_ReadFile begin, offset=%u, size=%u", ulOffset, ulSize);
  if (pulOutLen == nullptr || !FileName_IsValid(szFileName)) return SAR_INVALIDPARAMERR;
  AppTarget t;
  if (!AppTarget_FromHandle(hApplication, &t)) return SAR_INVALIDHANDLEERR;
  const ReadRequest r = {szFileName, ulOffset, ulSize, pbOutData, pulOutLen};
  const ULONG result = RunLocked(t, [&] { return ReadFileLocked(t, r); });
  return WriteLogEnd("SKF_ReadFile", result);
}

extern "C" ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                               BYTE *pbData, ULONG ulSize) {
  WriteLog("SKF_WriteFile begin, offset=%u, size=%u", ulOffset, ulSize);
  if (pbData == nullptr || !FileName_IsValid(szFileName)) return SAR_INVALIDPARAMERR;
  AppTarget t;
  if (!AppTarget_FromHandle(hApplication, &t)) return SAR_INVALIDHANDLEERR;
  WriteLogHex(pbData, ulSize);
  const WriteRequest w = {szFileName, ulOffset, pbData, ulSize};
  const ULONG result = RunLocked(t, [&] { return WriteFileLocked(t, w); });
  return WriteLogEnd("SKF_WriteFile", result);
}
