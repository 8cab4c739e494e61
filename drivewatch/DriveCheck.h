// The test a drive passes before the operator program hears of it: its
// command object, vendor mode and identify, the controller model, a boot
// loader brought into the scan firmware, its flash IDs, its port. Each test
// runs on a thread of its own and writes only its own record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drivewatch/DiskInfo.h"
#include "drivewatch/PortLocator.h"

class CBasicCMD;

namespace drivewatch {

// What a test needs of the watcher.
struct CheckContext {
    int low = 0;
    int high = 0;
    BYTE protocol = 0;
    int optionFlags = 0;
    HWND hWnd = nullptr;
    std::string mcuName;       // the configured controller model
    bool usbCfgDel = false;    // let the bridge plug-in prepare the drive first
    bool usbBus = false;       // the drive sits on a USB bus
    bool hasLetter = false;    // the drive has a volume letter
    int locateMode = 0;
    // The watcher accepted the drive before in its present attachment, not
    // running the RDT-scan code then: that code running now was started by
    // the station's own reads, not by an RDT test of the drive.
    bool acceptedBefore = false;
    // Log lines (function, message, error line?).
    std::function<void(const std::string&, const std::string&, bool)> log;
    // Shows a box to the operator without waiting for the answer.
    std::function<void(const std::string&)> notice;
    // The bridge plug-in's answer for a drive: 0 ready.
    std::function<int(int)> quenrid;
    // Locates the record (port and key).
    std::function<void(_STR_DISK_INFO&)> locate;
    // Reports the record with WM_DISK_EVENT kind 0.
    std::function<void(_STR_DISK_INFO&)> report;
};

// A new command object for the range, Init done; nullptr for a range without
// a family or a failed Init.
CBasicCMD* CreateCmd(BYTE protocol, int low, int high, const char* letters, int value);

// The chip-type code of the drive's firmware project (the project table),
// kNoProject when identify fails or no row matches.
int GetProjectType(CBasicCMD& cmd, const CheckContext& ctx);
// The controller's efuse word.
bool ReadEfuse(int project, CBasicCMD& cmd, std::uint32_t& word);
// Whether the controller variant suits the configured range.
bool IsAllowedMp(int project, CBasicCMD& cmd, int low, int high, const CheckContext& ctx);

// The firmware kind from identify: SSD keywords BOOT, RDTCODE, CODE; others
// RDT, CODE; 0 when identify fails; prev when nothing matches.
std::int32_t GetCodeType(CBasicCMD& cmd, int low, int high, std::int32_t prev);
// 1-4 from the extended status, 255 without a valid marker.
int GetRdtState(CBasicCMD& cmd, _STR_DISK_INFO& rec);

// The flash ID as 12 hex digits into the 17-byte entry (0xFF behind the 0
// byte); true when a section of the flash description names it and it
// equals the reference (an empty reference takes it).
bool ToStrID(const BYTE id[6], char* entry, const std::string& iniHostPath, std::string& reference,
             const CheckContext& ctx);

// The re-checks that option flags ask for: false when a flag's test fails
// the drive. firmware texts of identify, the identify block's word at 80.
bool PassesOptionChecks(int optionFlags, bool usbBus, bool hasLetter, const std::string& fw1, const std::string& fw2,
                        WORD word80);

// The scan firmware image of the SSD families: loaded once per process
// under a lock, a failed load tried again next time; a file over 1 MiB is
// refused. Empty when there is none.
std::vector<BYTE> ScanImage(const std::string& hostPath);
// Forgets the loaded image (tests).
void ResetScanImage();

// True when the drive can be read: it runs a firmware, or its boot loader
// took the scan firmware.
bool LoadScan(_STR_DISK_INFO& rec, CBasicCMD*& cmd, const CheckContext& ctx);
// The flash IDs of an SSD-family drive into the record.
bool GetDiskModel(_STR_DISK_INFO& rec, CBasicCMD& cmd, const CheckContext& ctx);

// The bridge plug-in "\VEZI\DLL\Quenrid.dll" below toolRoot for a drive
// (libQuenrid.so in that folder, found whatever the folder's case): 0 when
// the file is absent (nothing to prepare) or the plug-in answers ready; 1
// when it cannot be loaded, is a link, is not owned by this user or root,
// or can be written by group or others.
int CallQuenridFunc(int diskNumber, const std::string& toolRoot);

// The SSD families' test of the drive of rec (pCmd null on entry). True:
// accepted and reported; false: to be dropped (pCmd may hold an object the
// caller deletes).
bool SsdCheckDiskValidity(_STR_DISK_INFO& rec, const CheckContext& ctx);

// The test of the other families' drives: command object, open (by letter
// for bridges and test boards), firmware project and controller variant,
// code type, scan firmware, flash IDs, own port in locate mode 2, port.
bool CheckDiskValidity(_STR_DISK_INFO& rec, const CheckContext& ctx);

}  // namespace drivewatch
