// Single vendor-command checks around the scan stages, under the
// table-writing scan code: the cache scan and the shallow erase check of
// every die. Each records its failure in the flow's error store under
// "drenvik" (or the command set's own first error) and returns 0; the
// callers add their own index.
#pragma once

#include "platform/wintypes.h"

class CBaseFlashConf;
class CBasicCMD;
class CCodeManage;
class CErrorCode;
class CLogManage;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
namespace scan {
class ITableEnvir;
}

namespace drivescan {
constexpr BYTE kCacheScanStart = 0x5C;
constexpr BYTE kCacheScanResult = 0x5D;
constexpr BYTE kShallowErase = 0x5E;
constexpr DWORD kReplyLen = 512;
constexpr DWORD kCheckWordAt = 508;
// The shallow check reads channels 0-3, dies 0-3: four bytes each.
constexpr BYTE kShallowChannels = 4;
constexpr BYTE kShallowDies = 4;
}  // namespace drivescan

// Starts the cache scan (0x5C) and judges its result (0x5D): 1 only for a
// result word of 0 under a sound check word. A failing result is kept as
// GoCacheScan.bin in the flow's log folder.
int GoCacheScan(CBasicCMD* cmd, scan::ITableEnvir* envir, CCodeManage* code, CErrorCode* err, CLogManage* log);

// The shallow erase check (0x5E) into result (512 bytes, also kept as
// ShallowErase.bin): 0 when a checked die of record A is marked failed
// (63), or lies beyond the four dies per channel the reply holds (logged).
int ShallowGrimpell(CCodeManage* code, CErrorCode* err, _STR_DEVICE_INFO* devA, _STR_DEVICE_INFO* devB, BYTE* result,
                    CBasicCMD* cmd, const _STR_EXTEND_FLASH_INFO* ext, scan::ITableEnvir* envir, CLogManage* log,
                    CBaseFlashConf* flash);
