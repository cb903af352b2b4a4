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

#endif
