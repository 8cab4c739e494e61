// How the thread manager builds a production record's channel and CE models
// from the drive watcher's presence maps (0 present, 0xFF absent): the
// channel count and every channel and CE byte are reset, then each present
// channel is counted and marked, and each of its present CEs marked; the CE
// count becomes the number of present CEs of the last present channel that
// has any (a channel without one leaves the count as it was).
#pragma once

#include "drivewatch/DiskInfo.h"
#include "drivemodel/DiskParam.h"

void ApplyPresenceMap(_STR_DISK_PARAM& rec, const BYTE (&chMap)[DISK_INFO_CHANNELS],
                      const BYTE (&ceMap)[DISK_INFO_CHANNELS][DISK_INFO_CES]);

// The drive's fields of a production record, taken from the watcher's record:
// identity, command object, window, RDT fields, the presence maps, all 128
// flash-ID texts and the first present CE's ID as the first valid flash ID.
void TakeDriveFields(_STR_DISK_PARAM& rec, const _STR_DISK_INFO& info);
