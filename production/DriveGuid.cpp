/*
 * Makes one GUID per present LUN through a library loaded at run time, writes them as identity
 * records into two device records, and logs them with the run's result. LoadGuidDll comes first,
 * because the GUID block needs its function pointer and device record. The key-word table must be
 * read before StoreLunIdentityRecords overwrites the old data, and CreateDriveGuid keeps that
 * order. SaveGuidLog reuses the blocks already made and builds the ones that are absent. All state
 * sits in _STR_DRIVE_GUID until FreeGuidDll releases it.
 */
#include "production/DriveGuid.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "common/Checksum.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/dynlib.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "drivemodel/FlowFlashConf.h"

using namespace guidrec;

namespace {

constexpr const char* kGuidLibStationPath = "\\public\\DLL\\Release\\VaqGUID\\VaqGUID.dll";
constexpr const char* kGuidLogFileName = "key_word_info_tab.bin";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal digits of text as a number; 0 without a digit, the
// largest value of T when they do not fit.
template <typename T>
T LeadingNumber(const std::string& text) {
    T value = 0;
    for (char c : text) {
        if (!IsDigit(c)) break;
        const T d = static_cast<T>(c - '0');
        // Tests before multiplying, so the value cannot wrap. For a DWORD at 429496729, a next
        // digit 5 still fits and gives 4294967295, while a 6 returns the largest value.
        if (value > (std::numeric_limits<T>::max() - d) / 10) return std::numeric_limits<T>::max();
        value = static_cast<T>(value * 10 + d);
    }
    return value;
}

void PutLe64(BYTE* p, ULONGLONG v) { LeStore64(p, 0, v); }

// A text field cut to len bytes, the rest zero.
void PutText(BYTE* p, const std::string& text, std::size_t len) {
    // Zeroing the whole field first pads a short text; a text of len bytes or more fills the field
    // and leaves no terminator.
    std::memset(p, 0, len);
    std::memcpy(p, text.data(), std::min(text.size(), len));
}

void PutMarks(BYTE* p) {
    static constexpr BYTE kMarks[MARKS_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p, kMarks, MARKS_LEN);
}

std::string FlashNameText(const CBaseFlashConf* pFlash) {
    const char* name = pFlash->m_tFlashParam.szFlashName;
    // The bounded length allows for a name that fills its field without a terminator.
    return std::string(name, strnlen(name, FLASH_PARAM_NAME_LEN));
}

// The offsets are parameters because the identity record and the log record place the same three
// numbers differently. The first takes 8 bytes, the other two 4 each.
void PutVersion(BYTE* p, std::size_t verOff, std::size_t minorOff, std::size_t buildOff) {
    const std::string version = GetToolVersionText();
    PutLe64(p + verOff, GuidVersionDigits(version));
    CdbFields::PutLe32(p + minorOff, GuidMinorNumber(version));
    CdbFields::PutLe32(p + buildOff, GuidBuildNumber(version));
}

// Returns false so that a caller can store the reason and leave in one statement; pGuid must not
// be null.
bool Fail(_STR_DRIVE_GUID* pGuid, std::string why) {
    pGuid->strFailReason = std::move(why);
    return false;
}

std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &tm);
    return text;
}

void WriteLogFile(const std::string& path, const BYTE* data) {
    PublicW32::CreateMultiDir(PublicW32::GetParentPath(path));
    // A failed write leaves the run's result as it is.
    (void)PublicW32::SaveBuffToFile(path.c_str(), data, LOG_LEN, true);
}

}  // namespace

bool GetGuidControllerCode(int mcuType, BYTE* code) {
    for (const auto& entry : kMcuGuidCodes) {
        if (entry.nMcuType != mcuType) continue;
        std::memcpy(code, entry.code.data(), CODE_LEN);
        return true;
    }
    // Without a match the caller's code bytes stay as they were.
    return false;
}

_STR_DRIVE_GUID::_STR_DRIVE_GUID() = default;
// Harmless after an explicit FreeGuidDll, which leaves the handle null.
_STR_DRIVE_GUID::~_STR_DRIVE_GUID() { FreeGuidDll(this); }

std::string GetToolVersionText() {
    const CSettingConf* conf = CSettingConf::GetInstance();
    return conf->GetMainVer() + "." + conf->GetSubVer();
}

ULONGLONG GuidVersionDigits(const std::string& version) {
    std::string digits;
    // Without an 'A', find gives npos and substr takes the whole text. "3.12A05" yields the digits
    // 312.
    for (char c : version.substr(0, version.find('A'))) {
        if (IsDigit(c)) digits += c;
    }
    return LeadingNumber<ULONGLONG>(digits);
}

DWORD GuidMinorNumber(const std::string& version) {
    const std::size_t dot = version.rfind('.');
    if (dot == std::string::npos) return 0;
    // Three characters at most are looked at: "1.2045" gives 204, and "1.24B7_15" gives 24.
    return LeadingNumber<DWORD>(version.substr(dot + 1, 3));
}

DWORD GuidBuildNumber(const std::string& version) {
    const std::size_t bar = version.rfind('_');
    if (bar == std::string::npos) return 0;
    // "1.24B7_15" gives 15; a text after the bar that starts with a non-digit gives 0.
    return LeadingNumber<DWORD>(version.substr(bar + 1));
}

std::string GuidLibraryPath() { return plat::LibraryHostPath(PublicW32::GetModulePath() + kGuidLibStationPath); }

bool LoadGuidDll(const std::string& flashId, _STR_DEVICE_INFO* pDevInfo, _STR_DRIVE_GUID* pGuid,
                 CSSDErrorCode* pErr) {
    if (pGuid == nullptr) return false;
    pGuid->pDevInfo = pDevInfo;
    pGuid->pErr = pErr;

    // Made anew on each call, so another flash ID takes effect even when the library is already
    // held.
    pGuid->pFlashConf = MakeFlowFlashConf(flashId);

    if (pGuid->hGuidLib == nullptr) {
        std::string why;
        const std::string path = GuidLibraryPath();
        pGuid->hGuidLib = plat::LoadLibrary(path, &why);
        if (pGuid->hGuidLib == nullptr) return Fail(pGuid, "cannot load " + path + ": " + why);
        pGuid->pfnCreateGuid =
            reinterpret_cast<PFN_CreateVaqGuid>(plat::GetProcAddress(pGuid->hGuidLib, kCreateVaqGuidName));
        if (pGuid->pfnCreateGuid == nullptr) return Fail(pGuid, path + " has no " + kCreateVaqGuidName);
    }
    // Set only here, at the end: after a failed first load it stays 0 and SaveGuidLog returns at
    // once.
    pGuid->nEnabled = 1;
    return true;
}

void FreeGuidDll(_STR_DRIVE_GUID* pGuid) {
    if (pGuid == nullptr) return;
    pGuid->pGuidBlock.reset();
    pGuid->pKeyWordTable.reset();
    pGuid->pFlashConf.reset();
    // The function pointer is cleared before the library goes, so no pointer into unloaded code
    // remains. The log record, production count and fail reason are kept.
    pGuid->pfnCreateGuid = nullptr;
    if (pGuid->hGuidLib != nullptr) plat::FreeLibrary(pGuid->hGuidLib);
    pGuid->hGuidLib = nullptr;
    pGuid->nEnabled = 0;
}

bool MakeLunGuids(_STR_DRIVE_GUID* pGuid, const BYTE* vendorCode, const BYTE* controllerCode, BYTE* guidBlock) {
    if (pGuid == nullptr || guidBlock == nullptr) return false;
    if (pGuid->pfnCreateGuid == nullptr) return Fail(pGuid, "the GUID library is not loaded");
    std::size_t n = 0;
    for (const _STR_CH_CE_LUN& pos : GetValidChCeLunList(pGuid->pDevInfo)) {
        (void)pos;
        // Checked before the write: 32 LUNs fill the 1024 bytes exactly, and a 33rd would run past
        // them.
        if (n == GUID_SLOTS) return Fail(pGuid, "more than 32 LUNs present");
        // GUIDs are packed in list order, whatever the LUN's position: the third present LUN gets
        // bytes 64 to 95.
        pGuid->pfnCreateGuid(vendorCode, controllerCode, guidBlock + n * GUID_LEN);
        ++n;
    }
    return true;
}

bool BuildGuidBlock(_STR_DRIVE_GUID* pGuid) {
    if (pGuid == nullptr || pGuid->pDevInfo == nullptr) return false;
    // Zeroed, so that slots beyond the present LUNs carry nothing stale.
    auto block = std::make_unique<BYTE[]>(BLOCK_LEN);

    const CSettingConf* conf = CSettingConf::GetInstance();
    BYTE vendor[CODE_LEN] = {};
    const _STR_SERIAL_NO_INFO serial = conf->GetSerialNoInfo();
    // Keeps the copy below from reading past the settings field.
    static_assert(sizeof(serial.VENDOR_SPECIFIC) >= CODE_LEN);
    std::memcpy(vendor, serial.VENDOR_SPECIFIC, CODE_LEN);
    BYTE controller[CODE_LEN] = {};
    const int mcuType = conf->GetMcuType();
    if (!GetGuidControllerCode(mcuType, controller))
        return Fail(pGuid, "no GUID controller code for MCU type " + std::to_string(mcuType));

    // A block whose build failed is dropped: nothing half-made is later
    // stored in the drive or written to the log.
    if (!MakeLunGuids(pGuid, vendor, controller, block.get())) return false;
    pGuid->pGuidBlock = std::move(block);
    return true;
}

void BuildKeyWordTable(_STR_DRIVE_GUID* pGuid) {
    if (pGuid == nullptr) return;
    // Allocated before the device record is tested, so a zeroed table exists even without one;
    // FillGuidLogRecord refuses to run without a table.
    pGuid->pKeyWordTable = std::make_unique<BYTE[]>(BLOCK_LEN);
    if (pGuid->pDevInfo == nullptr) return;
    std::size_t n = 0;
    for (const _STR_CH_CE_LUN& pos : GetValidChCeLunList(pGuid->pDevInfo)) {
        // LUNs past the 32nd are left out here without an error, whereas MakeLunGuids fails on
        // them.
        if (n == GUID_SLOTS) break;
        const CLunDevInfo* lun = GetLunDevInfo(pGuid->pDevInfo, pos.byCh, pos.byCe, pos.byLun);
        if (lun == nullptr) continue;
        // Bytes 4 to 35 are where BuildLunIdentityRecord puts the GUID, so a LUN that already
        // carries such a record gives its previous GUID.
        std::memcpy(pGuid->pKeyWordTable.get() + n * GUID_LEN, lun->characters.data() + KEY_WORD_FIRST, GUID_LEN);
        // Overwritten for each LUN, so the last one read decides the count.
        pGuid->byProductionCount = lun->characters[ID_COUNT];
        ++n;
    }
}

void BuildLunIdentityRecord(CBaseFlashConf* pFlashConf, const BYTE* guid, BYTE productionCount, BYTE* out) {
    // Bytes 68 to 486, between the marks and the version, get no value later and stay 0. They are
    // hashed too.
    std::memset(out, 0, ID_LEN);
    std::memcpy(out + ID_GUID_HEAD, guid + 15, 4);
    std::memcpy(out + ID_GUID, guid, GUID_LEN);
    if (pFlashConf != nullptr) {
        PutText(out + ID_FLASH_NAME, FlashNameText(pFlashConf), FLASH_NAME_LEN);
        PutText(out + ID_FLASH_FIELD5, pFlashConf->GetFlashTypeField5(), FLASH_FIELD5_LEN);
    }
    PutMarks(out + ID_MARKS);
    PutVersion(out, ID_VERSION, ID_MINOR, ID_BUILD);
    // Counts this run in; a count of 255 wraps to 0.
    out[ID_COUNT] = static_cast<BYTE>(productionCount + 1);
    // Must come last: it covers the 504 bytes before it, so a later change to them would no longer
    // match the hash.
    CdbFields::PutLe32(out + ID_HASH, PublicW32::CalcHash33(out, static_cast<WORD>(ID_HASH), HASH_SEED));
}

bool StoreLunIdentityRecords(const BYTE* guidBlock, _STR_DRIVE_GUID* pGuid, _STR_DEVICE_INFO* pA,
                             _STR_DEVICE_INFO* pB) {
    // The LUN keeps the first 504 bytes in its character array and the hash in a field of its own,
    // so the two lengths have to agree.
    static_assert(ID_HASH == LUN_CHARACTER_LEN);
    std::size_t n = 0;
    for (const _STR_CH_CE_LUN& pos : GetValidChCeLunList(pA)) {
        // Slots are used up only by LUNs present in both records. If the second LUN of pA is
        // absent from pB, the third takes slot 1.
        if (!IsValidLun(pB, pos.byCh, pos.byCe, pos.byLun)) continue;
        CLunDevInfo* a = GetLunDevInfo(pA, pos.byCh, pos.byCe, pos.byLun);
        CLunDevInfo* b = GetLunDevInfo(pB, pos.byCh, pos.byCe, pos.byLun);
        if (a == nullptr || b == nullptr) continue;
        if (n == GUID_SLOTS) return Fail(pGuid, "more than 32 LUNs present in both records");
        BYTE record[ID_LEN];
        BuildLunIdentityRecord(pGuid->pFlashConf.get(), guidBlock + n * GUID_LEN, pGuid->byProductionCount, record);
        // Both device records get the same bytes, so they agree on GUID, count and hash.
        for (CLunDevInfo* lun : {a, b}) {
            std::memcpy(lun->characters.data(), record, LUN_CHARACTER_LEN);
            lun->dwCharactersHash = CdbFields::GetLe32(record + ID_HASH);
        }
        ++n;
    }
    return true;
}

bool CreateDriveGuid(_STR_DRIVE_GUID* pGuid, _STR_DEVICE_INFO* pA, _STR_DEVICE_INFO* pB) {
    if (pGuid == nullptr || pA == nullptr || pB == nullptr) return false;
    // The old identity data is read before the new records overwrite it.
    if (!pGuid->pKeyWordTable) BuildKeyWordTable(pGuid);
    // An existing block is reused, so the drive and the log carry the same GUIDs.
    if (!pGuid->pGuidBlock && !BuildGuidBlock(pGuid)) return false;
    return StoreLunIdentityRecords(pGuid->pGuidBlock.get(), pGuid, pA, pB);
}

bool FillGuidLogRecord(_STR_DRIVE_GUID* pGuid, DWORD resultCode) {
    // Both tables have to exist already; this function builds neither.
    if (pGuid == nullptr || !pGuid->pGuidBlock || !pGuid->pKeyWordTable) return false;
    BYTE* r = pGuid->logRecord.data();
    std::memset(r, 0, LOG_LEN);
    std::memcpy(r + LOG_GUID_HEAD, pGuid->pGuidBlock.get() + 15, 4);
    std::memcpy(r + LOG_GUID_BLOCK, pGuid->pGuidBlock.get(), BLOCK_LEN);
    std::memcpy(r + LOG_KEY_WORDS, pGuid->pKeyWordTable.get(), BLOCK_LEN);
    if (pGuid->pFlashConf != nullptr) {
        PutText(r + LOG_FLASH_NAME, FlashNameText(pGuid->pFlashConf.get()), FLASH_NAME_LEN);
        PutText(r + LOG_FLASH_FIELD5, pGuid->pFlashConf->GetFlashTypeField5(), FLASH_FIELD5_LEN);
        const _STR_FLASH_PARAM& fp = pGuid->pFlashConf->m_tFlashParam;
        const DWORD channels = pGuid->pDevInfo != nullptr ? pGuid->pDevInfo->model.byValidChannelNum : 0;
        // The field is 32 bits wide: the byte count wraps on large drives.
        const DWORD capacity = channels * fp.bySectorOfPage * DWORD{fp.wPageOfBlock} * fp.byLunOfChip *
                               (DWORD{fp.wBlockOfLun} + fp.wExtendBlockOfLun) * 512u;
        // Example of the wrap: 8 channels x 32 sectors x 1152 pages x 1 LUN x 1000 blocks x 512 is
        // 150,994,944,000 bytes, stored as 671,088,640.
        CdbFields::PutLe32(r + LOG_CAPACITY, capacity);
    }
    PutMarks(r + LOG_MARKS);
    PutVersion(r, LOG_VERSION, LOG_MINOR, LOG_BUILD);
    CdbFields::PutLe32(r + LOG_RESULT, resultCode);
    r[LOG_PASS] = resultCode == 0 ? 1 : 0;
    r[LOG_COUNT] = static_cast<BYTE>(pGuid->byProductionCount + 1);
    // The 504 bytes span the 4-byte head and 500 bytes of the GUID block: fifteen whole GUIDs and
    // 20 bytes of the sixteenth.
    CdbFields::PutLe32(r + LOG_HASH, PublicW32::CalcHash33(r, static_cast<WORD>(LOG_HASHED_LEN), HASH_SEED));
    return true;
}

void SaveGuidLog(_STR_DRIVE_GUID* pGuid, const std::string& logFolder, DWORD resultCode, const std::string& serial) {
    if (pGuid == nullptr || pGuid->nEnabled == 0) return;
    if (!PublicW32::IsDirExist(logFolder)) PublicW32::CreateMultiDir(logFolder);
    // After CreateDriveGuid the table holds the data from before the overwrite; otherwise it is
    // read from the LUNs now.
    if (!pGuid->pKeyWordTable) BuildKeyWordTable(pGuid);
    if (!pGuid->pGuidBlock && !BuildGuidBlock(pGuid)) return;
    if (!FillGuidLogRecord(pGuid, resultCode)) return;
    const BYTE scanType = CSettingConf::GetInstance()->GetScanType();
    // For these two scan types the record is filled in memory but no file is written.
    if (scanType == 3 || scanType == 6) return;

    // Either kind of separator counts, so none is doubled when the folder already ends with one.
    const bool endsWithSep = !logFolder.empty() && (logFolder.back() == '\\' || logFolder.back() == '/');
    WriteLogFile(logFolder + (endsWithSep ? "" : "\\") + kGuidLogFileName, pGuid->logRecord.data());
    if (serial.empty()) return;
    // The serial becomes a folder name: only the safe form may reach the path.
    WriteLogFile(PublicW32::GetModulePath() + "\\UI_3\\log\\GuidLog\\" + SafeNameForPath(serial) + "\\" +
                     LocalTimeStamp() + ".bin",
                 pGuid->logRecord.data());
}
