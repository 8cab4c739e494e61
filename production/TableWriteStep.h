// The table-writing step every flow that puts tables on a drive ends its
// building with: the drive in the firmware that writes tables, the table
// environment prepared from the UDP the build made, every table of the maps
// written and read back, and the blocks the tables left partly written (boot,
// code and RDT blocks) handed to the firmware as open blocks to resolve.
//
// Runs on the port's thread.
#pragma once

#include <string>
#include <vector>

#include "OfficialAlg/BuildUDP.h"
#include "boot/TabTypes.h"
#include "platform/wintypes.h"

class CBaseFlashConf;
class CBasicCMD;
class CCodeManage;
class CErrorCode;
class CLogManage;
class CSettingConf;
class CWrAlgTabManage;
namespace scan {
class ITableEnvir;
}

// The open-block lists: [channel 0-3][CE 0-3][LUN 0-3], 456 bytes a slot.
namespace OpenBlk {
constexpr std::size_t SLOT_LEN = 456;
constexpr std::size_t LIST_LEN = 4 * 4 * 4 * SLOT_LEN;  // 29184
constexpr std::size_t MAX_BLOCKS = 64;
constexpr std::size_t BLOCKS = 0;        // u16[64] block numbers
constexpr std::size_t FREE_PAGES = 128;  // u16[64] first free page
constexpr std::size_t SLC_PAGES = 256;   // u16[64] SLC_PAGE_OF_BLOCK
constexpr std::size_t COUNT = 384;       // u8
constexpr std::size_t USER_DATA = 388;   // 64 bytes
constexpr std::size_t USER_LEN = 452;    // u8
constexpr BYTE REQ_LIST_A = 0x20;
constexpr BYTE REQ_RESULT = 0x21;
constexpr BYTE REQ_LIST_B = 0x23;
}  // namespace OpenBlk

struct WRITE_TAB_INPUT {
    CBaseFlashConf* flash = nullptr;
    CErrorCode* err = nullptr;
    const UDP_TAB_LIST* udpList = nullptr;  // may be empty or null
    CBasicCMD* cmd = nullptr;
    std::string logName;                    // the run's, for the failure dump
    scan::ITableEnvir* envir = nullptr;
    CLogManage* log = nullptr;
    CCodeManage* code = nullptr;
    CWrAlgTabManage* writer = nullptr;
};

// The whole step; result receives the firmware's per-CE open-block results
// (len bytes, at most 16). Failures record 18 (switch, after the command
// set's error or ("CodeManage", 16)), 10 (writing, with the firmware's
// failed-write parameters dumped) or 45 (open blocks); the caller records
// its own index after false.
bool WriteTab(const WRITE_TAB_INPUT& in, const std::vector<TAB_MAP>& maps, BYTE* result, DWORD len);

// The table environment's descriptor block from the first UDP entry whose
// third word is 0, for ALG_TYPE 0 and 1 and not for MP kind 6. An entry too
// short for the descriptor block is skipped and logged. The environment's
// twelve input words stay as its Init set them.
void SetTabEnvirFromUdp(const UDP_TAB_LIST& list, scan::ITableEnvir* envir, CSettingConf* conf, CLogManage* log);

// The open blocks of the maps' boot, code and RDT pieces (kinds below 11 and
// above 60) to the firmware: list B (0x23, the pieces of kinds up to 9 of a
// flash with CHANGE_ID_FROM) and list A (0x20), then the result (0x21) into
// result. A piece beyond channel, CE or LUN 3 or a 65th open block of a slot
// refuses the whole list before anything is sent (45). A result byte of 1,
// a failed request (the command set's error, else 45) or missing user data
// (45): false.
bool ResolveOpenBlk(const std::vector<TAB_MAP>& maps, BYTE* result, CBasicCMD* cmd, CBaseFlashConf* flash, DWORD len,
                    const std::string& logName, CErrorCode* err, CLogManage* log = nullptr);

// The lists ResolveOpenBlk sends, built from the maps: false (with why) when
// a piece has no slot or a slot overflows, or the user data cannot be read.
bool BuildOpenBlkLists(const std::vector<TAB_MAP>& maps, WORD slcPages, bool changeId, std::vector<BYTE>& listA,
                       std::vector<BYTE>& listB, std::string& why);

// The firmware's failed-write parameters (2048 bytes of controller memory)
// into UI_3\log\<logName>\writeTabFail_origial\FWEWRFailParam.bin of the
// tool folder, overwriting; nothing when the folder cannot be made.
void SaveWriteTabFailParam(CBasicCMD* cmd, const std::string& logName);
