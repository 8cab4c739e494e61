// The product update of a finished drive: what the host sees of it is
// rewritten (model name, vendor text, serial number in the IDENTIFY page
// kept in the drive's SATA-log area), and on request its SMART record is
// cleared, the disk taken offline, reopened and every user sector released.
//
// The destructive steps (offline, release) name the disk by its number; they
// run only after the disk guard has seen that the number still denotes this
// drive, and the release only when the reopened drive answers with the
// serial read before the update or the one the update wrote.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CBasicCMD;
class CCodeManage;
class CLogManage;
class CMultiProduction;
class CSSDErrorCode;
struct _STR_DISK_PARAM;
struct _STR_FLOW_STATUS;
struct _STR_UPDATE_TOOL_CFG;

// Error indexes of the update.
enum : short {
    // Its own: 48, the normal flow's, also stands for a failed recurrence input.
    UPD_ERR_NO_SERIAL = 181,
    UPD_ERR_OFFLINE = 67,
    UPD_ERR_OPEN = 68,
    UPD_ERR_SMART_WRITE = 129,
    UPD_ERR_RELEASE = 133,
    UPD_ERR_REOPEN = 134,
    UPD_ERR_IDENTIFY_READ = 135,
    UPD_ERR_PRODUCT_TEXT = 207,  // a name, vendor text or serial missing or too long for its field
};

// The SMART record lies this many sectors behind the user capacity.
constexpr ULONGLONG UPD_SMART_SECTOR_OFFSET = 555;
// Open attempts after the disk went offline, and the wait after each failure.
constexpr int UPD_REOPEN_ATTEMPTS = 20;
constexpr DWORD UPD_REOPEN_WAIT_MS = 20;
// The bound on taking the disk offline.
constexpr unsigned UPD_OFFLINE_TIMEOUT_MS = 30000;

// The 48-bit sector count of words 100-103.
ULONGLONG IdentifyCapacity(const BYTE* page);

// Patches the page as the settings ask: name and vendor text, then the
// port's next update serial, then the integrity byte. A missing name or
// vendor text shows its message; such a text, a name above 40, a vendor text
// above 32 or a serial above 20 characters records UPD_ERR_PRODUCT_TEXT;
// no serial records UPD_ERR_NO_SERIAL. False leaves the page unpatched.
bool CheckProductInput(BYTE* page, const _STR_UPDATE_TOOL_CFG& cfg, BYTE port, CSSDErrorCode* err,
                       CLogManage* log = nullptr);

// Switches to the normal code when the drive runs another, then writes a
// zero sector over the SMART record at capacity + 555. A capacity whose
// SMART sector the 32-bit address cannot hold records UPD_ERR_SMART_WRITE.
bool SwitchUpdateCode(CCodeManage* code, CBasicCMD* cmd, ULONGLONG capacity, CSSDErrorCode* err);

// OpenDevice by the record's disk number; shared when it names no device.
int OpenProductionDisk(_STR_DISK_PARAM* rec);

// Close, offline (guarded, bounded: UPD_ERR_OFFLINE), device name cleared,
// up to 20 opens (UPD_ERR_REOPEN), the reopened drive's serial checked
// against the two known ones (UPD_ERR_REOPEN), the guard, then the release
// of sectors 0 .. capacity - 1 (UPD_ERR_RELEASE).
bool OfflineAndReopenDisk(CMultiProduction* mp, ULONGLONG capacity, const std::string& serialBefore,
                          const std::string& serialWritten, CSSDErrorCode* err, CLogManage* log = nullptr);

// The update's steps inside the flow's frame; the caller sends the result.
// Nothing is written when no switch is set; a drive reporting no capacity is
// refused before any write (UPD_ERR_IDENTIFY_READ).
void RunUpdateProduct(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log);
