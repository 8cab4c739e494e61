// Pieces of the code upgrade: a produced drive that runs its normal
// firmware gets new firmware and a new boot, and what its first production
// learned (bad blocks, wear, the table block) is reused instead of scanning
// the NAND again.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "boot/TabTypes.h"
#include "platform/wintypes.h"

class CBaseFlashConf;
class CBasicCMD;
class CCodeManage;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;
struct _STR_EXTEND_FLASH_INFO;

// The drive's UDP as its normal firmware keeps it in RAM.
constexpr DWORD DRIVE_UDP_SIZE = 8296;

// The UDP through a buffer read; false while the drive runs its boot or scan
// code, on a failed read, or when the text at byte 4 is not exactly
// "TarqUDP". out is DRIVE_UDP_SIZE bytes.
bool ReadDriveUdp(CCodeManage* code, BYTE* out, _STR_DISK_PARAM* rec);
// The read and the tag check alone.
bool ReadUdpBuffer(CBasicCMD* cmd, BYTE* out);

// Every upgrading port writes the same BadBlkTab.dat files of the flash-model
// folder; this lock keeps one writer per file at a time.
std::mutex& LastBadBlkTabLock();

// One BadBlkTab.dat per present channel/CE below the flash-model folder
// (\data\LastData\Pindrel\CHANNEL_c\CE_e\): per LUN, one byte per block of
// the part, 0xFD for a block whose status is above DATA_CLST_ECC_MODE,
// else 0; a LUN that is off stays 0xFF. Each file is written whole (a
// temporary file renamed over it), under LastBadBlkTabLock.
void SaveLastBadBlkTab(CBaseFlashConf* flash, const _STR_EXTEND_FLASH_INFO* ext, const _STR_DEVICE_INFO* dev);

// The table block the algorithm build reports, one entry per plane: a new
// map appended to perPlane, each entry a copy of the first entry of the first
// map at (channel, CE, LUN of at; block at.dwBlock + plane), with no data and
// no pages. False when there is no first entry or no plane count.
bool ExpandTabBlkToPlanes(CBaseFlashConf* flash, const std::vector<TAB_MAP>& maps, std::vector<TAB_MAP>& perPlane,
                          const ALG_BLK_ADDR& at);

class CLogManage;
class CMultiProduction;
class CSSDErrorCode;
struct _STR_FLOW_STATUS;
// The upgrade's steps inside the flow's frame; the caller sends the result.
// Every failure records its index (the failing part's first error before it
// where there is one).
void RunUpgradeCode(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log,
                    const std::string& logName);
