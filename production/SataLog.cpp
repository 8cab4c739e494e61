/*
 * Writes the log image, zero fill and an optional version record behind the user capacity. Both
 * public entry points build a temporary Writer and differ only in its log pointer and the flag
 * given to Run. Run first does the work that needs no drive (pointers, address range, template and
 * merge), then switches the firmware, then writes the area. Writes go through WriteRawVerify, so a
 * piece counts only after its read-back matches. The first failure ends the run with its code in
 * err; pieces already written stay on the drive.
 */
#include "production/SataLog.h"

#include <algorithm>
#include <cstring>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/PindrelTag.h"

namespace {

constexpr const char* kTag = "!CMultiProduction::WriteSataLog";
constexpr const char* kFunc = "WriteSataLog";
constexpr const char* kDrenvik = "drenvik";

// Stores by shifting, so the result does not depend on the host's byte order or on alignment:
// 0x12345678 becomes 78 56 34 12.
void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Lives for one call and owns nothing; the pointers must stay valid until Run returns. err and log
// may be null, while Run checks identify, cmd and code before using them.
struct Writer {
    const BYTE* identify;
    CSSDErrorCode* err;
    CBasicCMD* cmd;
    CCodeManage* code;
    ULONGLONG capacity;
    CLogManage* log;  // only the normal flow's step logs

    void Trace(const char* text) const {
        if (log != nullptr) log->WriteDebugLog(LOG_TRACE, "", kTag, text, 0, 0);
    }
    // Returns false so that a caller can log and leave in one statement. It does not touch err;
    // the caller must have set the code already.
    bool Fail(const char* text, WORD number, int line) const {
        if (log != nullptr) log->WriteDebugLog(LOG_ERROR, kDrenvik, kFunc, text, number, line);
        return false;
    }
    // Sets err before logging, so a run without a log still reports its reason.
    bool FailIndex(const char* text, int line) const {
        if (err != nullptr) err->SetErrorCode(kDrenvik, SATA_LOG_ERR_INDEX);
        return Fail(text, SATA_LOG_ERR_INDEX, line);
    }

    bool SwitchToNormalCode() const {
        if (code->IsFWProType("CODE")) return true;
        code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
        if (code->SwitchToCodeEx()) return true;
        // The code manager's own error when it kept one, else the command
        // object's, else the switch's own number.
        std::string part = code->GetPartNameOfFirstErr();
        // Zero counts as "nothing recorded". Part name and number are taken from the same object
        // each time, so the reported pair stays matched.
        WORD number = code->GetFirstErrorCode();
        if (number == 0) {
            part = cmd->GetPartNameOfFirstErr();
            number = cmd->GetFirstErrorCode();
        }
        if (number == 0) {
            part = "CodeManage";
            number = 16;
        }
        if (err != nullptr) err->SetErrorCode(part, static_cast<short>(number));
        return Fail("switch sata log flycode fail !", number, __LINE__);
    }

    // The area: the image, then zeros, in verified pieces of at most 32
    // sectors; a piece never runs past the image's end.
    bool WriteArea(const std::vector<BYTE>& image) const {
        // Counts whole sectors only; BuildSataLogImage pads the image to a multiple of 512, so no
        // tail is lost.
        const DWORD s = static_cast<DWORD>(image.size() / 512);
        // The narrowing is exact because Run has already checked the range: a capacity of
        // 0xFFFFFC00 puts the area's last sector at 0xFFFFFFFF.
        const DWORD base = static_cast<DWORD>(capacity);
        std::vector<BYTE> zeros(SATA_LOG_PIECE_SECTORS * 512, 0);
        for (DWORD e = 0; e < SATA_LOG_AREA_SECTORS;) {
            DWORD n;
            const BYTE* data;
            if (e < s) {
                // A 600-sector image goes out as 18 pieces of 32 and one of 24; the zeros follow
                // as 13 pieces of 32 and one of 8. An image longer than the area is cut at the
                // area's end.
                n = std::min({s - e, SATA_LOG_PIECE_SECTORS, SATA_LOG_AREA_SECTORS - e});
                data = image.data() + static_cast<std::size_t>(e) * 512;
            } else {
                n = std::min(SATA_LOG_PIECE_SECTORS, SATA_LOG_AREA_SECTORS - e);
                data = zeros.data();
            }
            RawCmdRecord rec = MakeRawCmdRecord(1, base + e, static_cast<WORD>(n));
            if (!WriteRawVerify(cmd, n * 512, rec.data(), data)) return FailIndex("LogicWrite fail !", __LINE__);
            e += n;
        }
        return true;
    }

    bool Run(bool withVersion) const {
        if (cmd == nullptr || code == nullptr || identify == nullptr) return FailIndex("no drive to write", __LINE__);
        // The drive addresses the area with 32-bit sector numbers: an area it
        // cannot reach would land inside the user data.
        if (capacity + SATA_LOG_AREA_SECTORS - 1 > 0xFFFFFFFFull)
            return FailIndex("sata log area beyond 32-bit sectors", __LINE__);
        // The template before any drive access: without it nothing gets written.
        std::vector<BYTE> image;
        const std::string path = PublicW32::GetModulePath() + kSataLogTemplate;
        if (!BuildSataLogImage(path, identify, image)) return FailIndex("SataLog.bin missing or short", __LINE__);

        Trace("SwitchCode.\r\n");
        // The switch has stored its own error by now, so it must not be replaced with the area's
        // index.
        if (!SwitchToNormalCode()) return false;
        Trace("BuildSataLog.\r\n");
        Trace("begin write sata log.\r\n");
        if (!WriteArea(image)) return false;
        if (!withVersion) return true;

        // The version sector lies inside the area, so this record has to follow WriteArea, which
        // would otherwise overwrite it.
        std::string version = BuildSataLogVersion(CSettingConf::GetInstance()->GetMcuType(), GetMpVerStr());
        // One sector carries the record; a longer text would not be read back whole.
        if (version.empty() || version.size() > 512) return FailIndex("LogicWrite fail !", __LINE__);
        RawCmdRecord rec = MakeRawCmdRecord(1, static_cast<DWORD>(capacity) + SATA_LOG_VERSION_SECTOR, 1);
        // The record names one full sector, but the length is that of the text, so only the text's
        // bytes are compared.
        if (!WriteRawVerify(cmd, static_cast<DWORD>(version.size()), rec.data(),
                            reinterpret_cast<const BYTE*>(version.data())))
            return FailIndex("LogicWrite fail !", __LINE__);
        return true;
    }
};

}  // namespace

// Value initialisation leaves bytes 4 to 7 zero. Mode 1, sector 0x1000, count 32 gives 01 00 00
// 00, four zeros, 00 10 00 00, 20 00.
RawCmdRecord MakeRawCmdRecord(DWORD mode, DWORD lba, WORD sectors) {
    RawCmdRecord r{};
    Put32(r.data(), mode);
    Put32(r.data() + 8, lba);
    r[12] = static_cast<BYTE>(sectors);
    r[13] = static_cast<BYTE>(sectors >> 8);
    return r;
}

// The caller must keep length in step with the sector count inside the record; the two are not
// compared here.
bool WriteRawVerify(CBasicCMD* cmd, DWORD length, BYTE* rawRecord, const BYTE* data) {
    if (cmd == nullptr || rawRecord == nullptr || data == nullptr || length == 0) return false;
    // The command set takes a writable buffer; the caller's bytes stay untouched.
    std::vector<BYTE> out(data, data + length);
    if (!cmd->WriteRawCmd(rawRecord, out.data(), length)) return false;
    // Starting from zeros makes a read that succeeds without delivering anything differ from
    // non-zero data.
    std::vector<BYTE> back(length, 0);
    if (!cmd->ReadRawCmd(rawRecord, back.data(), length)) return false;
    return std::memcmp(back.data(), data, length) == 0;
}

// Goes from word 103 down to word 100, so the last word read ends up lowest: word 100 = 0x5678 and
// word 101 = 0x1234 give 0x12345678. The page must not be null.
ULONGLONG SataLogCapacity(const BYTE* identify) {
    ULONGLONG v = 0;
    for (int w = 3; w >= 0; --w)
        v = (v << 16) | static_cast<ULONGLONG>(identify[200 + 2 * w] | (identify[201 + 2 * w] << 8));
    return v;
}

std::string BuildSataLogVersion(int mcuType, const std::string& mpVersion) {
    const char* model = "";
    switch (mcuType) {
        case 3: model = "VaqTarqXT"; break;
        case 4: model = "VaqVoskXT"; break;
        case 5: model = "VaqPellXT"; break;
        default: break;
    }
    return model + mpVersion;
}

bool BuildSataLogImage(const std::string& templatePath, const BYTE* identify, std::vector<BYTE>& image) {
    image.clear();
    if (identify == nullptr || !PublicW32::IsFileExist(templatePath)) return false;
    const ULONGLONG len = PublicW32::GetFileLength(templatePath.c_str());
    // The merge writes up to the last byte of SATA_LOG_IMAGE_MIN_SIZE; a short
    // template would have it write past the image.
    if (len < SATA_LOG_IMAGE_MIN_SIZE || len > 0x7FFFFFFFull) return false;
    // Rounds up to whole sectors: 307201 bytes take 601 sectors, and the unused tail stays zero.
    std::vector<BYTE> buf(((len + 511) / 512) * 512, 0);
    if (!PublicW32::LoadFileToBuff(templatePath.c_str(), buf.data(), static_cast<DWORD>(len))) return false;
    BYTE page[IDENTIFY_PAGE_SIZE];
    // The merge gets a local copy, so the caller's page cannot change. identify must hold
    // IDENTIFY_PAGE_SIZE bytes.
    std::memcpy(page, identify, sizeof(page));
    ParseIdentifyData(buf.data(), page);
    // Handed over only after load and merge, so the caller never sees a half-built image.
    image = std::move(buf);
    return true;
}

bool WriteSataLog(const BYTE* identify, CSSDErrorCode* err, CBasicCMD* cmd, CCodeManage* code, ULONGLONG capacity,
                  CLogManage* log) {
    return Writer{identify, err, cmd, code, capacity, log}.Run(true);
}

bool UpdateSataLog(const BYTE* identify, CSSDErrorCode* err, CBasicCMD* cmd, CCodeManage* code, ULONGLONG capacity) {
    return Writer{identify, err, cmd, code, capacity, nullptr}.Run(false);
}
