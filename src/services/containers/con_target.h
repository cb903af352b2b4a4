// Reaching the container of a container handle on the token: the road of every export that takes
// an HCONTAINER (certificates, container type, keys).
#ifndef ZERB_SERVICES_CON_TARGET_H
#define ZERB_SERVICES_CON_TARGET_H

#include <cstdint>

#include "services/containers/con_handle.h"
#include "services/layout/layout.h"
#include "skf.h"

struct ConTarget {
  ConHandle con;         // a copy of the handle's record
  uint32_t app_number;   // 1..8, from ConFid
  uint16_t app_fid;      // AD0n
  uint32_t slot;         // 0..7, from ConFid; checked against the record by ConTarget_Load
  AppInfoRecord record;  // the application record, read by ConTarget_Load
  uint32_t length;       // its stored length
};

// Before the mutex: the handle's record and the application and slot its ConFid names. False
// (the caller answers SAR_INVALIDHANDLEERR) when handle is not a live container handle, holds no
// device or holds a ConFid that no container can have.
bool ConTarget_FromHandle(HCONTAINER handle, ConTarget *target);

// Under the caller's hold of the machine-wide mutex: checks that the application's entry is still
// in use and holds the handle's application name (AppEntry_Check), reads its AppInfoRecord (SELECT
// MF, DF AD0n, EF 0xEF01) and checks that the slot lies within the record and still holds the
// handle's container. Answers SAR_OK, with DF AD0n current and its EF 0xEF01 selected;
// SAR_APPLICATION_NOT_EXISTS; SAR_INVALIDHANDLEERR for a slot that is empty, holds another
// container or lies past the record; SAR_FAIL for a failed read.
ULONG ConTarget_Load(ConTarget *target);

// The container's entry in the record read by ConTarget_Load.
ConEntry &ConTarget_Entry(ConTarget *target);

// SELECT of the container directory under the application directory: true on 9000.
bool ConTarget_SelectDir(const ConTarget &target);

// SELECT MF, DF AD0n and EF 0xEF01, each answering 9000, and writes the record back with the
// length read: true on success.
bool ConTarget_SaveRecord(const ConTarget &target);

#endif
