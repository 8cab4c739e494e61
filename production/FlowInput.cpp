/*
 * Keeps what a flow ran with, the drive's record as an image and the parameter file, in the run's
 * log folder, and brings it back for a later run from the folder of an earlier test scan. The
 * saving calls write through the log object; the loading calls find their folder by disk number
 * and check what they read before they change the caller's data. Replacing the station's parameter
 * file needs the settings lock and no second live production object. A run given its own parameter
 * file leaves the station's in place and works on a copy in its log folder.
 */
#include "production/FlowInput.h"

#include <cstring>
#include <mutex>

#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "platform/appdata.h"
#include "platform/logsink.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"

namespace {

// The lookup's own result is not used: callers that need to know whether a folder was found test
// the returned string for empty.
std::string TestScanDir(BYTE phyDiskNo, bool simulated) {
    std::string dir;
    GetTestScanDirOfPort(dir, phyDiskNo, simulated);
    return dir;
}

bool ReadDiskImage(const std::string& path, DiskParamImage& image) {
    return PublicW32::LoadFileToBuff(path.c_str(), image.data(), static_cast<DWORD>(image.size()));
}

// A whole file as bytes (NULs included).
bool ReadWholeFile(const std::string& path, std::string& out) {
    const ULONGLONG len = PublicW32::GetFileLength(path.c_str());
    // The loader takes a 32-bit length, so a longer file is refused instead of having its length
    // cut: 0x100000005 bytes would be read as 5.
    if (len > 0xFFFFFFFFULL) return false;
    out.assign(static_cast<std::size_t>(len), '\0');
    return len == 0 || PublicW32::LoadFileToBuff(path.c_str(), out.data(), static_cast<DWORD>(len));
}

// The station's parameter file is read by every port; it is replaced only
// when no other production object is alive to read it mid-run.
bool AnotherProductionLives(const char* who) {
    // The caller's own production object is in this count, so 1 still allows the replacement and 2
    // is the first value that blocks it.
    const unsigned long live = CMultiProduction::LiveCount();
    if (live <= 1) return false;
    plat::WriteLogLine(std::string(who) + ": the station's parameter file is not replaced while " +
                       std::to_string(live) + " production objects live");
    return true;
}

// Gives false in every case, so that the parser can log and leave in one return statement.
bool RefuseAdvanceFile(const std::string& path, const char* what, DWORD value, std::size_t left) {
    plat::WriteLogLine("LoadAdvanceRdtInfo: " + path + ": " + what + " " + std::to_string(value) + " with " +
                       std::to_string(left) + " bytes left");
    return false;
}

}  // namespace

// Accepts text once one line, after leading blanks, opens with a bracketed name of at least one
// character. " [A]" passes, with the brackets at 1 and 3; "[]" does not, as its closing bracket
// directly follows the opening one. Empty text has no such line and gives false.
bool IsParamFileText(const std::string& text) {
    if (text.size() > FLOW_INPUT_MAX_CFG_LEN) return false;
    if (text.find('\0') != std::string::npos) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // On a blank line the search stops at the newline, so b equals end; with only blanks left
        // it gives npos, which is larger. Both fail the b < end test, so a bracket further down is
        // never credited to this line.
        std::size_t b = text.find_first_not_of(" \t", pos);
        if (b < end && text[b] == '[') {
            const std::size_t close = text.find(']', b);
            if (close != std::string::npos && close < end && close > b + 1) return true;
        }
        pos = end + 1;
    }
    return false;
}

// With a record, the live record and the current parameter file are saved. Without one, the pair
// is carried over from the earlier scan's folder. The image is written first, so a false result
// can leave it in the log without its parameter file.
bool SaveMpFlowInput(CLogManage* log, const _STR_DISK_PARAM* rec, BYTE phyDiskNo, bool simulated) {
    if (log == nullptr) return false;
    if (rec != nullptr) {
        const DiskParamImage image = EncodeDiskParam(*rec);
        if (!log->SaveFileToLog(FLOW_INPUT_DISK_INFO, image.data(), image.size(), true)) return false;
        return log->CopyFileToLog(CSettingConf::GetInstance()->GetCfgPath(), FLOW_INPUT_PARAM_LOG);
    }
    const std::string dir = TestScanDir(phyDiskNo, simulated);
    const std::string diskInfo = dir + "\\" + FLOW_INPUT_DISK_INFO;
    if (dir.empty() || !PublicW32::IsFileExist(diskInfo)) return false;
    DiskParamImage image{};
    if (!ReadDiskImage(diskInfo, image)) return false;
    _STR_DISK_PARAM earlier{};
    InitDiskParam(&earlier);
    DecodeDiskParam(image.data(), earlier);
    // The earlier image passes through a record and is encoded anew, not copied byte for byte, so
    // the log receives this encoder's output in both cases.
    const DiskParamImage again = EncodeDiskParam(earlier);
    if (!log->SaveFileToLog(FLOW_INPUT_DISK_INFO, again.data(), again.size(), true)) return false;
    return log->CopyFileToLog(dir + "\\" + FLOW_INPUT_PARAM_LOG, FLOW_INPUT_PARAM_LOG);
}

// The record is decoded last, after every step that can fail, so a false result leaves it
// untouched.
bool RecurrenceMpFlowInput(BYTE phyDiskNo, _STR_DISK_PARAM* rec, bool simulated) {
    if (rec == nullptr || AnotherProductionLives("RecurrenceMpFlowInput")) return false;
    const std::string dir = TestScanDir(phyDiskNo, simulated);
    const std::string diskInfo = dir + "\\" + FLOW_INPUT_DISK_INFO;
    const std::string paramLog = dir + "\\" + FLOW_INPUT_PARAM_LOG;
    // Both files are read before anything changes, so a missing or
    // unreadable one leaves the record and the station as they were.
    if (dir.empty() || !PublicW32::IsFileExist(diskInfo) || !PublicW32::IsFileExist(paramLog)) return false;
    DiskParamImage image{};
    if (!ReadDiskImage(diskInfo, image)) return false;
    std::string cfgText;
    if (!ReadWholeFile(paramLog, cfgText)) return false;

    CSettingConf* conf = CSettingConf::GetInstance();
    {
        std::lock_guard<std::recursive_mutex> lock(CSettingConf::SettingsLock());
        // Counted again under the lock, because another production object may have started while
        // the two files were being read.
        if (AnotherProductionLives("RecurrenceMpFlowInput")) return false;
        // These four are this run's own choices. They are taken before the replacement and set
        // again after it, so that the earlier run's file cannot change them.
        const BYTE scanType = conf->GetScanType();
        const BYTE mpType = conf->GetMpType();
        const bool recurrence = conf->GetIsRecurrence();
        const bool needLog = conf->GetIsNeedLogFile();
        if (!plat::ReplaceFileContent(conf->GetCfgPath(), cfgText)) return false;
        conf->SetMpType(mpType);
        conf->SetScanType(scanType);
        conf->SetIsRecurrence(recurrence);
        conf->SetIsNeedLogFile(needLog);
    }

    // The live identity stays: the port, disk and device of this run, and
    // (never in an image) its command object and window.
    const BYTE port = rec->byPortNo;
    const BYTE disk = rec->byPhyDiskNo;
    char devName[DISK_DEV_NAME_LEN];
    std::memcpy(devName, rec->szDevName, sizeof(devName));
    // Decoding writes over the live record in place, which is why port, disk and device name had
    // to be put aside first.
    DecodeDiskParam(image.data(), *rec);
    rec->byPortNo = port;
    rec->byPhyDiskNo = disk;
    std::memcpy(rec->szDevName, devName, sizeof(devName));
    return true;
}

// Stores both buffers as given, without decoding or a text check. The image comes without a
// length, so it must hold diskimg::LEN bytes; cfg may be null only when cfgLen is 0.
bool SaveMpFlowInputBuffers(const BYTE* diskImage, CLogManage* log, const BYTE* cfg, DWORD cfgLen) {
    if (diskImage == nullptr || log == nullptr || (cfg == nullptr && cfgLen != 0)) return false;
    if (!log->SaveFileToLog(FLOW_INPUT_DISK_INFO, diskImage, diskimg::LEN, true)) return false;
    return log->SaveFileToLog(FLOW_INPUT_PARAM_LOG, cfg, cfgLen, true);
}

void GetMpFlowInputPaths(CLogManage* log, std::string& diskInfoPath, std::string& paramLogPath) {
    const std::string dir = log != nullptr ? log->GetLogPath() : std::string();
    diskInfoPath = dir + "\\" + FLOW_INPUT_DISK_INFO;
    paramLogPath = dir + "\\" + FLOW_INPUT_PARAM_LOG;
}

std::string RunMpCfgPath(CLogManage* log) {
    return log != nullptr ? log->GetLogPath() + "\\" + FLOW_INPUT_RUN_CFG : std::string();
}

// The image is encoded before the text is checked, so diskImageOut is already filled when a later
// step gives false. It must have room for a whole encoded image.
bool BackUpMpCfg(const BYTE* cfg, DWORD cfgLen, const _STR_DISK_PARAM* rec, BYTE* diskImageOut, CLogManage* log) {
    if (cfg == nullptr || rec == nullptr || diskImageOut == nullptr || log == nullptr) return false;
    EncodeDiskParam(*rec, diskImageOut);
    // Built with an explicit length, so a NUL inside the buffer stays in the text and the check
    // below can find it.
    const std::string text(reinterpret_cast<const char*>(cfg), cfgLen);
    if (!IsParamFileText(text)) {
        plat::WriteLogLine("BackUpMpCfg: the image of " + std::to_string(cfgLen) +
                           " bytes is no parameter file (NUL byte, over 1 MiB or no section)");
        return false;
    }

    // The station's choices, read from the station's file before the run's
    // own takes its place on this thread.
    CSettingConf* conf = CSettingConf::GetInstance();
    const BYTE scanType = conf->GetScanType();
    _STR_DRIVER_PARAM driver;
    conf->GetDriverParam(driver);
    const _STR_SERIAL_NO_INFO serial = conf->GetSerialNoInfo();
    const bool recurrence = conf->GetIsRecurrence();

    const std::string runCfg = RunMpCfgPath(log);
    if (!PublicW32::CreateMultiDir(log->GetLogPath())) return false;
    if (!PublicW32::CopyFileToPath(conf->GetCfgPath(), log->GetLogPath() + "\\" + FLOW_INPUT_CFG_BACKUP)) return false;
    if (!plat::ReplaceFileContent(runCfg, text)) return false;

    // The MP kind lives in the private configuration, which stays the
    // station's: only the parameter file's keys are written.
    const CSettingConf::RunParamFile run(runCfg);
    // These calls must come after run is constructed: with it in place they write the run's file,
    // before it they would write the station's.
    conf->SetScanType(scanType);
    conf->SetIsRecurrence(recurrence);
    conf->SetDriverParam(driver);
    // Read back from the run's file so that only the default firmware version is taken from the
    // station; the other serial number settings stay as the run's file has them.
    _STR_SERIAL_NO_INFO now = conf->GetSerialNoInfo();
    std::memcpy(now.DEFAULT_FW_VER, serial.DEFAULT_FW_VER, sizeof(now.DEFAULT_FW_VER));
    conf->SetSerialNoInfo(&now);
    return true;
}

// Writes a 32-bit channel count, then for each channel an entry count, and for each entry a length
// and its bytes, all counts little-endian. One channel with one 3-byte entry takes 4 + 4 + 4 + 3 =
// 15 bytes.
bool SaveAdvanceRdtInfo(const AdvanceRdtList& list, const std::string& fileName, CLogManage* log) {
    if (log == nullptr) return false;
    std::vector<BYTE> out;
    const auto put32 = [&out](DWORD v) {
        BYTE b[4];
        CdbFields::PutLe32(b, v);
        out.insert(out.end(), b, b + 4);
    };
    put32(static_cast<DWORD>(list.size()));
    for (const auto& channel : list) {
        put32(static_cast<DWORD>(channel.size()));
        for (const AdvanceRdtEntry& e : channel) {
            // The length written must match the bytes that follow, or the loader would lose its
            // place. An entry claiming 10 bytes but holding 6 is written as 6.
            const DWORD len = static_cast<DWORD>(std::min<std::size_t>(e.dwLen, e.data.size()));
            put32(len);
            out.insert(out.end(), e.data.begin(), e.data.begin() + len);
        }
    }
    return log->SaveFileToLog(fileName, out.data(), out.size(), true);
}

// The list is cleared at the start and filled only after the whole file has parsed, so a false
// result leaves it empty, not half loaded.
bool LoadAdvanceRdtInfo(BYTE phyDiskNo, bool simulated, AdvanceRdtList& list, const std::string& fileName) {
    list.clear();
    const std::string path = TestScanDir(phyDiskNo, simulated) + "\\" + fileName;
    if (!PublicW32::IsFileExist(path)) return false;
    std::string file;
    if (!ReadWholeFile(path, file)) return false;
    const BYTE* p = reinterpret_cast<const BYTE*>(file.data());
    std::size_t left = file.size();
    // Moves p and left together, so left stays the number of bytes from p to the end of the file;
    // with fewer than 4 bytes it changes neither.
    const auto take32 = [&](DWORD& v) {
        if (left < 4) return false;
        v = CdbFields::GetLe32(p);
        p += 4;
        left -= 4;
        return true;
    };
    // Every count is checked against the bytes left before anything is
    // sized by it: each list needs at least its 4-byte count, each entry its
    // 4-byte length.
    AdvanceRdtList out;
    DWORD channels = 0;
    if (!take32(channels)) return RefuseAdvanceFile(path, "no channel count", 0, left);
    // In a 12-byte file 8 bytes follow the count, so at most 2 channels fit and a count of 3 is
    // refused. Dividing left avoids the 32-bit product, which would wrap to 0 for a count of
    // 0x40000000.
    if (channels > left / 4) return RefuseAdvanceFile(path, "channel count", channels, left);
    out.resize(channels);
    for (auto& channel : out) {
        DWORD entries = 0;
        if (!take32(entries)) return RefuseAdvanceFile(path, "no entry count", 0, left);
        if (entries > left / 4) return RefuseAdvanceFile(path, "entry count", entries, left);
        channel.resize(entries);
        for (AdvanceRdtEntry& e : channel) {
            DWORD len = 0;
            if (!take32(len)) return RefuseAdvanceFile(path, "no entry length", 0, left);
            // A length equal to left is valid: it is the last entry ending exactly at the end of
            // the file.
            if (len > left) return RefuseAdvanceFile(path, "entry length", len, left);
            e.dwLen = len;
            e.data.assign(p, p + len);
            p += len;
            left -= len;
        }
    }
    list = std::move(out);
    return true;
}
