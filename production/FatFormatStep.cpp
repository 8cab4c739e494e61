/*
 * Puts a FAT32 file system on the drive and hands the drive back open. The step reads the identify
 * data first, because both the size check and the guard against formatting a wrong disk depend on
 * it. Only then does it close the device, run the formatter by disk number with retries while the
 * disk is busy, and reopen it. Failures pass through one helper that records and logs them. The
 * formatter sits behind an interface, so a caller can supply its own.
 */
#include "production/FatFormatStep.h"

#include <cstdio>
#include <vector>

#include "common/ErrorCode.h"
#include "common/LogManage.h"
#include "deviceio/BasicCMD.h"
#include "platform/clock.h"
#include "platform/diskguard.h"
#include "production/SataLog.h"

namespace {

constexpr const char* kTag = "!CMultiProduction::NormalMpFlow";
constexpr const char* kDrenvik = "drenvik";

// Forwards each call to the one library object it holds, so the exit code and last error belong to
// the format just tried.
class CFanwoldFormatter : public IFatFormatter {
  public:
    int Init(FORMAT_FILE_SYS::_FAT_PARAM param) override { return fat_.Init(param); }
    int FormatDisk(unsigned char diskNumber, unsigned int& firstSector, const char* reserved1, const char* reserved2,
                   unsigned int& sectorCount) override {
        return fat_.FormatDisk(diskNumber, firstSector, reserved1, reserved2, sectorCount);
    }
    int GetSysFmtExitCode(char* text) override { return fat_.GetSysFmtExitCode(text); }
    int GetLastError() override { return static_cast<int>(fat_.GetLastError()); }

  private:
    FORMAT_FILE_SYS::CFatOperateInter fat_;
};

// Returns false in every case so that a caller can record, log and leave in one statement; both
// the error store and the log may be null.
bool Refuse(const FatFormatInput& in, const std::string& text, int line, short index = FAT_FORMAT_ERR_INDEX) {
    if (in.err != nullptr) in.err->SetErrorCode(kDrenvik, index);
    if (in.log != nullptr) in.log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, text, static_cast<WORD>(index), line);
    return false;
}

}  // namespace

std::unique_ptr<IFatFormatter> MakeFanwoldFormatter() { return std::make_unique<CFanwoldFormatter>(); }

FORMAT_FILE_SYS::_FAT_PARAM MakeFatParam(ULONGLONG sectors) {
    using FORMAT_FILE_SYS::_FAT_PARAM;
    _FAT_PARAM p;
    p.SetU32(_FAT_PARAM::kOffVersion, _FAT_PARAM::kVersion);
    // The 64-bit count is split over two fields: 0x100000005 sectors would give low 5 and high 1.
    p.SetU32(_FAT_PARAM::kOffSectorsLow, static_cast<std::uint32_t>(sectors));
    p.SetU32(_FAT_PARAM::kOffSectorsHigh, static_cast<std::uint32_t>(sectors >> 32));
    p.SetU32(_FAT_PARAM::kOffLayout, _FAT_PARAM::kLayoutMbrFat32);
    return p;
}

int FormatDiskFat(std::string& description, BYTE diskNumber, ULONGLONG sectors, int& sysExitCode,
                  IFatFormatter* formatter) {
    // Declared outside the branch so that a formatter made here lives until the function returns.
    std::unique_ptr<IFatFormatter> own;
    if (formatter == nullptr) {
        own = MakeFanwoldFormatter();
        formatter = own.get();
    }
    // The formatter reports failure as zero, while this function returns 0 for success; a failed
    // Init gives 1 and leaves description and sysExitCode untouched.
    if (!formatter->Init(MakeFatParam(sectors))) return 1;
    for (int attempt = 1;; ++attempt) {
        unsigned int first = 0, count = 0;
        if (formatter->FormatDisk(diskNumber, first, "", "", count)) return 0;
        plat::Sleep(FAT_FORMAT_RETRY_WAIT_MS);
        std::vector<char> text(FAT_SYS_TEXT_LEN, 0);
        sysExitCode = formatter->GetSysFmtExitCode(text.data());
        // Forces a terminator into the last byte, so the conversion to a string stops within the
        // buffer.
        text.back() = 0;
        description = text.data();
        const int error = formatter->GetLastError();
        // Only a busy disk is tried again, up to FAT_FORMAT_ATTEMPTS in total; any other error
        // ends the loop at once, with the texts of this last attempt.
        if (error != FORMAT_FILE_SYS::FMT_BUSY || attempt >= FAT_FORMAT_ATTEMPTS) return error;
    }
}

bool RunFatFormatStep(const FatFormatInput& in) {
    if (in.cmd == nullptr) return Refuse(in, "FormatDiskFat: no drive", __LINE__);
    BYTE page[512] = {};
    if (!in.cmd->ReadIdentifyData(page, sizeof page)) return Refuse(in, "FormatDiskFat: IDENTIFY read fail", __LINE__);
    const ULONGLONG sectors = SataLogCapacity(page);
    // One MBR partition addresses 32-bit sectors: a larger drive would be
    // formatted to a wrong size.
    if (sectors >= 0x100000000ull)
        return Refuse(in, "FormatDiskFat: " + std::to_string(sectors) + " sectors exceed an MBR partition", __LINE__);
    // Checks the disk number against the serial the open drive itself reported. Any verdict but
    // Allowed ends the step while the device is still open and nothing has been written.
    const plat::GuardVerdict verdict = plat::GuardDestructive(in.diskNumber, plat::IdentifySerial(page), "FormatDiskFat");
    if (verdict != plat::GuardVerdict::Allowed)
        return Refuse(in, std::string("FormatDiskFat refused: ") + plat::GuardVerdictName(verdict), __LINE__);

    // The formatter reaches the disk by its number, not through cmd, so the handle is given up
    // first; the identify read above must therefore stay ahead of this.
    in.cmd->ForceCloseDevice();
    std::string description;
    int sysExitCode = 0;
    const int result = FormatDiskFat(description, in.diskNumber, sectors, sysExitCode, in.formatter);
    if (result != 0) {
        char line[2300];
        std::snprintf(line, sizeof line, "CreateNewDiskPartition fail, errCode:%d, sysErrCode:%d, Err Description:%s.\r\n",
                      result, sysExitCode, description.c_str());
        return Refuse(in, line, __LINE__);
    }
    // A failed reopen gets its own index, which tells it apart from a failed format: here the file
    // system has already been made.
    if (!in.cmd->OpenDevice(in.diskNumber, "", in.openByNumber ? 1 : 0))
        return Refuse(in, "FormatDiskFat: the drive did not reopen", __LINE__, FAT_REOPEN_ERR_INDEX);
    return true;
}
