/*
 * Collects a drive's identity texts and SMART values into one record and appends it as a line to a
 * CSV table. SaveSmartInfo starts the record with InitSmartSummary, ReadSmartSummary fetches three
 * pages and hands those it got to FillSmartSummary, and BuildSmartInfoLine turns the result into
 * text. The start values matter: a counter no page supplies keeps its absent mark and becomes an
 * empty cell, so the record has to be initialised before it is filled. The ports share nothing but
 * the file, which is touched under one lock.
 */
#include "production/SmartInfoFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>

#include "common/CsvText.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/ProtocolAnalyze.h"
#include "common/PublicFun.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/DiskParam.h"

namespace smartinfo {
// The 24 column names stand in the order of the fields array in BuildSmartInfoLine, so a column is
// added or moved in both places. A hex escape swallows hex digits that follow it directly, so any
// name starting with 0-9 or A-F must not come straight after one; here a comma or another
// character stands between.
const char HEADER[] =
    "PortNo,\xd7\xb4\xcc\xac,\xb2\xfa\xc6\xb7\xc3\xfb\xb3\xc6,\xb3\xa7\xc9\xcc\xc3\xfb\xb3\xc6,"
    "MP\xb0\xe6\xb1\xbe\xba\xc5,FlashID,\xd6\xc6\xd4\xec\xca\xb1\xbc\xe4,SN \xba\xc5,\xb9\xcc\xbc\xfe,"
    "\xc8\xdd\xc1\xbf(GB),\xce\xc2\xb6\xc8(\xa1\xe6),\xb6\xc1\xc8\xa1\xd7\xdc\xbc\xc6(GB),"
    "\xd0\xb4\xc8\xeb\xd7\xdc\xbc\xc6(GB),\xcd\xa8\xb5\xe7\xb4\xce\xca\xfd,\xcd\xa8\xb5\xe7\xca\xb1\xbc\xe4(H),"
    "05,B2,B5,B6,C3,C4,C5,C6,C7\r\n";
}  // namespace smartinfo

namespace {

// Marks a counter without a value. A raw value whose low 32 bits are all ones gives the same
// number and is shown as absent too.
constexpr std::int32_t kAbsent = -1;
constexpr std::size_t kFwTextLen = 40;

// The mutex is a function-local static, so it is built on first use, once, even when several ports
// get here together.
std::mutex& FileLock() {
    static std::mutex m;
    return m;
}

// A zero-ended text of at most n bytes.
std::string TextAt(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }
std::string TextAt(const BYTE* p, std::size_t n) { return TextAt(reinterpret_cast<const char*>(p), n); }

// Copies at most 63 bytes into the zeroed 64-byte field, so the text is always ended: a
// 70-character name keeps its first 63.
void PutText(char (&dst)[smartinfo::TEXT_LEN], const std::string& text) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, text.data(), std::min(text.size(), sizeof dst - 1));
}

std::string TrimEnd(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The attribute's 32-bit raw value; -1 when the page has none.
std::int32_t Attr(const BYTE* smart, BYTE id) {
    const ULONGLONG raw = GetSmartAttrRawValue(id, smart);
    if (raw == 0xFFFFFFFFull) return kAbsent;
    // Only the low 32 bits are kept: a raw value of 0x100000005 becomes 5.
    return static_cast<std::int32_t>(static_cast<DWORD>(raw));
}

// A byte total in 32-byte units as GB, in unsigned 32-bit arithmetic.
std::int32_t Gb(const BYTE* smart, BYTE id) {
    const std::int32_t v = Attr(smart, id);
    if (v == kAbsent) return kAbsent;
    // For example 6400 units give 6400 * 32 / 1024 = 200. The division drops the remainder, so 31
    // units (992 / 1024) show as 0.
    return static_cast<std::int32_t>(static_cast<DWORD>(v) * 32u / 1024u);
}

std::string Num(std::int32_t v) { return v == kAbsent ? std::string() : std::to_string(v); }

}  // namespace

// The zero fill makes each text empty. The temperature has its own mark, 0xFF, because its field
// is an unsigned byte and cannot hold -1.
void InitSmartSummary(_STR_SMART_SUMMARY& rec) {
    std::memset(&rec, 0, sizeof rec);
    rec.port = 0xFF;
    rec.capacityGb = 0;
    rec.temperature = 0xFF;
    for (std::int32_t* v : {&rec.readGb, &rec.writtenGb, &rec.powerCycles, &rec.powerOnHours, &rec.attr05,
                            &rec.attrB2, &rec.attrB5, &rec.attrB6, &rec.attrC3, &rec.attrC4, &rec.attrC5,
                            &rec.attrC6, &rec.attrC7})
        *v = kAbsent;
}

// The block is searched as two texts, each ending at its first zero byte or at its limit, so a "G"
// at byte 39 followed by a "0" at byte 40 does not count.
bool IsFlyCodeRunning(const BYTE* info) {
    return TextAt(info, kFwTextLen).find("G0") != std::string::npos ||
           TextAt(info + kFwTextLen, smartinfo::PAGE_LEN - kFwTextLen).find("G0") != std::string::npos;
}

bool IsFlyCodeRunning(_STR_DISK_PARAM* disk) {
    if (disk == nullptr || disk->pCmd == nullptr) return false;
    std::array<BYTE, smartinfo::PAGE_LEN> info{};
    // A drive that does not answer counts as not running its firmware and is listed as "ROM Mode".
    if (disk->pCmd->IdentifyDevice(info.data(), static_cast<DWORD>(info.size())) == 0) return false;
    return IsFlyCodeRunning(info.data());
}

void FillSmartSummary(_STR_SMART_SUMMARY& rec, BYTE port, const char* flashId, bool flyCode, const BYTE* identify,
                      const BYTE* smart, const BYTE* ram) {
    rec.port = port;
    if (flashId != nullptr) PutText(rec.flashId, TextAt(flashId, DISK_FLASH_ID_LEN));
    PutText(rec.status, flyCode ? "Fly Code" : "ROM Mode");
    // Without the firmware the pages are not used even when passed in; the other fields keep their
    // start values.
    if (!flyCode) return;
    if (identify != nullptr) {
        char text[smartinfo::TEXT_LEN] = {};
        GetIdentifyModelName(identify, text);
        PutText(rec.productName, TextAt(text, sizeof text));
        // The one buffer serves all the texts, so it is cleared before each getter; otherwise the
        // tail of a longer text could show behind a shorter one.
        std::memset(text, 0, sizeof text);
        GetIdentifyVendorSpecific(identify, text);
        PutText(rec.vendorName, TextAt(text, sizeof text));
        std::memset(text, 0, sizeof text);
        GetIdentifySerialNo(identify, text);
        PutText(rec.serialNo, TextAt(text, sizeof text));
        std::memset(text, 0, sizeof text);
        GetIdentifyFirmwareVer(identify, text);
        PutText(rec.firmware, TextAt(text, sizeof text));
        std::string date;
        GetIdentifyDateText(identify, date);
        PutText(rec.makeTime, date);
        ULONGLONG sectors = 0;
        GetIdentifyLba48(identify, &sectors);
        // Half a KiB per 512-byte sector, then KiB to GiB: 1000215216 sectors give about 476.94.
        rec.capacityGb = static_cast<double>(sectors) * 0.5 / 1024 / 1024;
    }
    if (smart != nullptr) {
        // The 8-bit field keeps the first raw byte only.
        const ULONGLONG t = GetSmartAttrRawValue(194, smart);
        // A first byte of 0xFF equals the absent mark and leaves the cell empty.
        if (t != 0xFFFFFFFFull) rec.temperature = static_cast<BYTE>(t & 0xFF);
        rec.readGb = Gb(smart, 241);
        rec.writtenGb = Gb(smart, 242);
        rec.powerCycles = Attr(smart, 12);
        rec.powerOnHours = Attr(smart, 9);
        rec.attr05 = Attr(smart, 5);
        // The ids are decimal while the fields carry them in hexadecimal: 178 is B2, 199 is C7.
        rec.attrB2 = Attr(smart, 178);
        rec.attrB5 = Attr(smart, 181);
        rec.attrB6 = Attr(smart, 182);
        rec.attrC3 = Attr(smart, 195);
        rec.attrC4 = Attr(smart, 196);
        rec.attrC5 = Attr(smart, 197);
        rec.attrC6 = Attr(smart, 198);
        rec.attrC7 = Attr(smart, 199);
    }
    if (ram != nullptr)
        PutText(rec.mpVersion, TextAt(ram + smartinfo::MP_VERSION_AT, smartinfo::PAGE_LEN - smartinfo::MP_VERSION_AT));
}

void ReadSmartSummary(_STR_DISK_PARAM* disk, _STR_SMART_SUMMARY& rec) {
    if (disk == nullptr) return;
    const bool fly = IsFlyCodeRunning(disk);
    std::array<BYTE, smartinfo::PAGE_LEN> identify{};
    std::array<BYTE, smartinfo::PAGE_LEN> smart{};
    std::array<BYTE, smartinfo::PAGE_LEN> ram{};
    // Each page has its own flag, so one failed read costs only the columns of that page.
    bool haveIdentify = false, haveSmart = false;
    if (fly && disk->pCmd != nullptr) {
        CBasicCMD* cmd = disk->pCmd;
        haveIdentify = cmd->ReadIdentifyData(identify.data(), static_cast<DWORD>(identify.size())) != 0;
        haveSmart = cmd->VendorDataIn(smart.data(), static_cast<DWORD>(smart.size())) != 0;
        BYTE header[8] = {};
        LeStore32(header, 0, smartinfo::RAM_ADDR);
        LeStore16(header, 4, 1);
        // The read's result is not looked at: a failed read leaves the block zero.
        if (cmd->ReadBuffer(header, ram.data(), static_cast<DWORD>(ram.size())) == 0) ram.fill(0);
    }
    // The RAM block is passed even after a failed read; its zeros then give an empty version text.
    FillSmartSummary(rec, disk->byPortNo, disk->szFlashId, fly, haveIdentify ? identify.data() : nullptr,
                     haveSmart ? smart.data() : nullptr, fly ? ram.data() : nullptr);
}

std::string BuildSmartInfoLine(const _STR_SMART_SUMMARY& r) {
    const auto text = [](const char (&f)[smartinfo::TEXT_LEN], bool trim) {
        std::string s = TextAt(f, sizeof f);
        return CsvCell(trim ? TrimEnd(s) : s);
    };
    char cap[64];
    const auto res = std::to_chars(cap, cap + sizeof cap, r.capacityGb, std::chars_format::fixed, 2);
    // A number too long for the 64-character buffer makes to_chars fail, and the cell then reads
    // 0.00.
    const std::string capText = res.ec == std::errc() ? std::string(cap, res.ptr) : std::string("0.00");
    std::string b2;
    if (r.attrB2 != kAbsent) {
        // Eight hex digits are the most a DWORD needs, so this conversion cannot run out of room;
        // a value of 31 becomes 0x1f.
        char buf[16];
        const auto h = std::to_chars(buf, buf + sizeof buf, static_cast<DWORD>(r.attrB2), 16);
        b2 = "0x" + std::string(buf, h.ptr);
    }
    const std::string fields[smartinfo::FIELD_COUNT] = {
        std::to_string(r.port), text(r.status, true), text(r.productName, true), text(r.vendorName, true),
        text(r.mpVersion, false), text(r.flashId, false), text(r.makeTime, false), text(r.serialNo, true),
        text(r.firmware, true), capText, r.temperature == 0xFF ? std::string() : std::to_string(r.temperature),
        Num(r.readGb), Num(r.writtenGb), Num(r.powerCycles), Num(r.powerOnHours), Num(r.attr05), b2,
        Num(r.attrB5), Num(r.attrB6), Num(r.attrC3), Num(r.attrC4), Num(r.attrC5), Num(r.attrC6), Num(r.attrC7)};
    std::string line;
    for (std::size_t i = 0; i < smartinfo::FIELD_COUNT; ++i) {
        if (i != 0) line.push_back(',');
        line += fields[i];
    }
    return line + "\r\n";
}

void SaveSmartInfo(_STR_DISK_PARAM* disk) {
    _STR_SMART_SUMMARY rec;
    InitSmartSummary(rec);
    ReadSmartSummary(disk, rec);
    // The drive is read and the line built before the lock is taken, so a slow drive does not hold
    // up the other ports.
    const std::string line = BuildSmartInfoLine(rec);
    const std::string path = PublicW32::GetModulePath() + smartinfo::FILE_PATH;
    const std::lock_guard<std::mutex> lock(FileLock());
    // A file without lines gets the header first, once its folder exists. The results of both
    // writes are ignored, so a failure here does not reach the caller.
    if (CountTextLines(path) == 0 && PublicW32::CreateMultiDir(PublicW32::GetParentPath(path)))
        PublicW32::SaveBuffToFile(path.c_str(), smartinfo::HEADER, std::strlen(smartinfo::HEADER), true);
    PublicW32::SaveBuffToFile(path.c_str(), line.data(), line.size(), false);
}
