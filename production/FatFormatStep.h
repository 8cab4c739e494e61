// Partitioning and formatting a finished drive with FAT32, so that it reaches
// the customer ready to use. The formatter library does the work on the
// drive's block node; this side fills its parameter record, retries while
// the disk is busy, and (for the flow) makes sure the disk number still
// names the port's drive before anything is destroyed.
#pragma once

#include <memory>
#include <string>

#include "outside/Fanwold/FatOperateInter.h"
#include "platform/wintypes.h"

class CBasicCMD;
class CLogManage;
class CSSDErrorCode;

constexpr int FAT_FORMAT_ATTEMPTS = 12;
constexpr DWORD FAT_FORMAT_RETRY_WAIT_MS = 500;
constexpr short FAT_FORMAT_ERR_INDEX = 164;  // module "drenvik"
constexpr short FAT_REOPEN_ERR_INDEX = 68;   // formatted, but the drive did not open again
constexpr DWORD FAT_SYS_TEXT_LEN = 2000;

// The formatter as the step uses it; the library's class behind it by
// default, a stand-in in tests.
class IFatFormatter {
  public:
    virtual ~IFatFormatter() = default;
    virtual int Init(FORMAT_FILE_SYS::_FAT_PARAM param) = 0;
    virtual int FormatDisk(unsigned char diskNumber, unsigned int& firstSector, const char* reserved1,
                           const char* reserved2, unsigned int& sectorCount) = 0;
    // text: FAT_SYS_TEXT_LEN bytes.
    virtual int GetSysFmtExitCode(char* text) = 0;
    virtual int GetLastError() = 0;
};
std::unique_ptr<IFatFormatter> MakeFanwoldFormatter();

// The parameter record: version 1, the sector count in its low (40) and high
// (44) halves, layout 6; every other byte 0.
FORMAT_FILE_SYS::_FAT_PARAM MakeFatParam(ULONGLONG sectors);

// Init, then up to 12 attempts while the formatter reports busy (2), 500 ms
// of the station clock apart. 0 formatted, 1 Init refused, else the last
// error type; description and sysExitCode hold the last failed attempt's
// system format step. formatter null: the library's.
int FormatDiskFat(std::string& description, BYTE diskNumber, ULONGLONG sectors, int& sysExitCode,
                  IFatFormatter* formatter = nullptr);

// What the flow's formatting step works with.
struct FatFormatInput {
    CBasicCMD* cmd = nullptr;       // the port's command object, open
    BYTE diskNumber = 0;
    bool openByNumber = false;      // the device name is empty (first byte 0 or 0xFF)
    CSSDErrorCode* err = nullptr;
    CLogManage* log = nullptr;
    IFatFormatter* formatter = nullptr;  // null: the library's
};

// The step: reads the IDENTIFY page now through the command object; its
// 64-bit capacity (words 100-103) must fit the formatter's MBR partition
// (below 2^32 sectors); the disk number must still name this drive, idle
// (platform/diskguard.h); then the drive is closed hard, formatted and
// reopened. A failure before the reopen records index 164, a failed reopen
// 68; each logs why and gives false.
bool RunFatFormatStep(const FatFormatInput& in);
