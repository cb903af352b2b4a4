// The frame of every export that works on a token: its card steps run under the machine-wide
// mutex, held across all of them (and a PIN prompt among them) and given back on every way out.
#ifndef ZERB_SERVICES_EXPORT_FRAME_H
#define ZERB_SERVICES_EXPORT_FRAME_H

#include "platform/app_mutex.h"
#include "skf.h"

// Runs step (a callable returning a SAR code) with the mutex held and answers its code; SAR_FAIL,
// with nothing run and nothing sent, when the mutex cannot be taken.
template <typename Step>
ULONG ExportFrame_Locked(Step &&step) {
  const AppMutexHold hold;
  if (!hold.held()) return SAR_FAIL;
  return step();
}

// ExportFrame_Locked for a long call whose card steps each stand alone: other processes take turns
// with the mutex between its steps (AppMutexTurns, taken before the mutex). SAR_FAIL, with nothing
// run, when the turns or the mutex cannot be had.
template <typename Step>
ULONG ExportFrame_LockedWithTurns(Step &&step) {
  const AppMutexTurns turns;
  if (!turns.held()) return SAR_FAIL;
  return ExportFrame_Locked(step);
}

#endif
