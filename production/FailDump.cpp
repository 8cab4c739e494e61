/*
 * Closes a download run in three separate steps: dumping controller memory after a failure,
 * telling the drive the result, and keeping the packed log. The dump starts from the identify
 * block, whose text both names the output folder and shows whether boot code is running, then
 * reads each region in pieces and writes it to a file. The result report builds its own code
 * manager and must get through its setup and the code switch before the command goes out. The
 * steps share no state in this code.
 */
#include "production/FailDump.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/CdbFields.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/path.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"

using namespace faildump;

namespace {

constexpr std::size_t kIdentLen = 512;
constexpr std::size_t kTextAt2 = 40;
constexpr DWORD kSector = 512;
constexpr std::size_t kVendorRecordLen = 512;
constexpr BYTE kResultCmd = 0x80;
constexpr short kErrExtendInfo = 2;
constexpr short kErrCodeInit = 17;
constexpr short kErrSwitchTabCode = 18;

// A text of the identify block: up to its NUL, at most the bytes up to limit.
std::string IdentText(const BYTE* block, std::size_t at, std::size_t limit) {
    // A text may fill its field without a NUL, so the length is capped: the text at 0 takes at
    // most 40 bytes and the one at 40 at most 472, which keeps both inside the block.
    const char* p = reinterpret_cast<const char*>(block + at);
    return std::string(p, strnlen(p, limit - at));
}

// Reads a region piece by piece into buf; false at the first failed piece.
bool ReadRegion(CBasicCMD* cmd, DWORD address, std::vector<BYTE>& buf) {
    // Only the last piece may be short: the 0x13000 register bytes go as 0x8000, 0x8000 and
    // 0x3000.
    for (DWORD off = 0; off < buf.size(); off += PIECE) {
        const DWORD piece = std::min<DWORD>(PIECE, static_cast<DWORD>(buf.size()) - off);
        BYTE head[8] = {};
        CdbFields::PutLe32(head, address + off);
        // The request counts sectors, rounded up, while the read itself takes bytes: 0x8000 bytes
        // make 64 sectors and 0x3000 make 24.
        CdbFields::PutLe16(head + 4, static_cast<WORD>((piece + kSector - 1) / kSector));
        if (!cmd->ReadBuffer(head, buf.data() + off, piece)) return false;
    }
    return true;
}

void WriteDump(const std::string& folder, const char* file, const std::vector<BYTE>& buf) {
    if (!PublicW32::CreateMultiDir(folder)) return;
    PublicW32::SaveBuffToFile((folder + "\\" + file).c_str(), buf.data(), buf.size(), true);
}

}  // namespace

std::string FailDumpFolder(const std::string& logFolder, const std::string& firmwareText) {
    std::string name = SafeNameForPath(firmwareText);
    if (name.empty()) name = "fw";
    return logFolder + "\\" + name;
}

bool SaveMpFailDeviceRam(CBasicCMD* cmd, const std::string& logFolder) {
    if (cmd == nullptr || !PublicW32::IsDirExist(logFolder)) return false;
    std::array<BYTE, kIdentLen> ident{};
    if (!cmd->IdentifyDevice(ident.data(), static_cast<DWORD>(ident.size()))) return false;
    const std::string text0 = IdentText(ident.data(), 0, kTextAt2);
    const std::string text40 = IdentText(ident.data(), kTextAt2, ident.size());
    const std::string folder = FailDumpFolder(logFolder, text0);
    // Either text may carry the mark, at any position, but only in capitals.
    const bool boot = text0.find("BOOT") != std::string::npos || text40.find("BOOT") != std::string::npos;
    if (!boot) {
        std::vector<BYTE> reg(REG_LEN, 0);
        if (!ReadRegion(cmd, REG_ADDR, reg)) return false;
        // Written before the memory region is read, so a failure there still leaves the register
        // dump on disk.
        WriteDump(folder, REG_FILE, reg);
    }
    std::vector<BYTE> mem(MEM_LEN, 0);
    if (!ReadRegion(cmd, MEM_ADDR, mem)) return false;
    WriteDump(folder, MEM_FILE, mem);
    return true;
}

bool SendMpResult(CMultiProduction* mp, bool pass, CSSDErrorCode* err) {
    const _STR_DISK_PARAM* disk = mp != nullptr ? mp->GetDiskParam() : nullptr;
    if (disk == nullptr) return false;
    // The error store is optional; without it a failure shows only in the return value.
    const auto record = [&](const std::string& key, short code) {
        if (err != nullptr) err->SetErrorCode(key, code);
    };
    CCodeManage code(std::string(), 0);
    _STR_EXTEND_FLASH_INFO ext{};
    if (!GetExtendFlashInfo(CSettingConf::GetInstance()->GetFlashSelect(),
                            FieldText(disk->szFlashId, DISK_FLASH_ID_LEN), &ext)) {
        record("drenvik", kErrExtendInfo);
        return false;
    }
    // 1 only for a channel count of 2 with a CE count of 1; counts of 2 and 2, or 1 and 1, give 0.
    const int singleCe = disk->tChannelModel.byChannelNum == 2 && disk->tCeModel.byCeNum == 1 ? 1 : 0;
    if (!code.Init(&ext, disk->pCmd, singleCe, 0, 0)) {
        record(code.GetPartNameOfFirstErr(), static_cast<short>(code.GetFirstErrorCode()));
        record("drenvik", kErrCodeInit);
        return false;
    }
    if (!code.SwitchCode(E_WRITE_TAB_CODE)) {
        record(code.GetPartNameOfFirstErr(), static_cast<short>(code.GetFirstErrorCode()));
        record("drenvik", kErrSwitchTabCode);
        return false;
    }
    // Both blocks start zeroed, so apart from the command byte and the pass flag the drive
    // receives only zeros.
    std::array<BYTE, kVendorRecordLen> req{};
    std::array<BYTE, kVendorRecordLen> data{};
    req[0] = kResultCmd;
    data[0] = pass ? 1 : 0;
    return disk->pCmd != nullptr && disk->pCmd->ExecVendorCmd(req.data(), data.data(), static_cast<DWORD>(data.size()));
}

void RenameFailLog(const std::string& packedPath, CLogManage* log, bool fail) {
    if (log == nullptr) return;
    const std::string folder = log->GetLogPath();
    // The suffix joins the folder path without a separator, so the file lands beside the folder
    // and outlives its deletion: a folder ending in \run1 gives \run1_fail.bin.
    const std::string finalName = folder + (fail ? "_fail.bin" : ".bin");
    // The copy has to come before the deletion, since a packed log lying inside the folder would
    // go with it.
    if (PublicW32::IsFileExist(packedPath)) PublicW32::CopyFileToPath(packedPath, finalName);
    if (PublicW32::IsStrictlyInside(folder, "\\UI_3\\log")) PublicW32::DeleteDirectory(folder);
}
