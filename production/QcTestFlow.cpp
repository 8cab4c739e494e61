/*
 * Checks a drive against the QC configuration by comparing its IDENTIFY and SMART pages with
 * expected values. RunQcChecks loads the configuration and runs the checks in order, sending a
 * step message after each one that passes and returning at the first that does not. Each check
 * opens the drive through the disk record's command object, reads one page and hands it to a
 * mismatch function. The mismatch functions work on the page bytes alone and give 0 or an error
 * index, which Fail stores in the error object. That error object is the sole carrier of the
 * verdict, since RunQcChecks returns nothing.
 */
#include "production/QcTestFlow.h"

#include <array>
#include <cstring>

#include "common/ErrorCode.h"
#include "common/Idema.h"
#include "common/LogManage.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"
#include "production/ProgressReport.h"

namespace {

using Page = std::array<BYTE, IDENTIFY_PAGE_SIZE>;

// The low byte comes first: bytes 0x34 0x12 give 0x1234.
WORD Word(const BYTE* page, int w) { return WORD(page[2 * w] | (page[2 * w + 1] << 8)); }
BYTE Bit(WORD value, int bit) { return BYTE((value >> bit) & 1); }

// A fixed-width page text: up to its first zero byte.
std::string Field(const char* chars, std::size_t width) { return std::string(chars, strnlen(chars, width)); }

std::string TrimEndBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The SMART slots whose six raw bytes must all be 0, with their indexes.
struct SmartSlot {
    int slot;
    short index;
};
// The indexes cannot be computed from the slots (15 gives 146, 21 gives 148), so each pair is
// listed. Table order decides which index is reported when several slots are nonzero.
constexpr SmartSlot kSmartSlots[] = {{1, 139},  {2, 140},  {7, 141},  {8, 142},  {9, 143},  {10, 144},
                                     {14, 145}, {15, 146}, {21, 148}, {22, 149}, {23, 150}, {24, 151},
                                     {25, 152}, {27, 153}, {28, 154}, {29, 155}};
constexpr std::size_t kSmartEntryBase = 2, kSmartEntrySize = 12, kSmartRawOffset = 5, kSmartRawSize = 6;

// Null when the run, its disk record or the command object is missing; OpenDrive turns that into a
// failed open.
CBasicCMD* Cmd(CMultiProduction* mp) {
    _STR_DISK_PARAM* rec = mp != nullptr ? mp->GetDiskParam() : nullptr;
    return rec != nullptr ? rec->pCmd : nullptr;
}

// Opens by disk number alone, sharing when the record names no device.
bool OpenDrive(CMultiProduction* mp) {
    CBasicCMD* cmd = Cmd(mp);
    if (cmd == nullptr) return false;
    const _STR_DISK_PARAM& rec = *mp->GetDiskParam();
    // The cast matters where char is signed: a 0xFF byte would otherwise compare as -1 and never
    // equal 0xFF.
    const BYTE first = BYTE(rec.szDevName[0]);
    return cmd->OpenDevice(rec.byPhyDiskNo, "", first == 0 || first == 0xFF ? 1 : 0) != 0;
}

// The constant false lets a check record its index and return in one statement.
bool Fail(CSSDErrorCode* err, short index) {
    if (err != nullptr) err->SetErrorCode("drenvik", index);
    return false;
}

}  // namespace

std::string QcModelText(const BYTE* page) {
    char buf[40];
    GetIdentifyModelName(page, buf);
    // Field stops at the buffer's width, so a text that fills all 40 bytes needs no terminator.
    return TrimEndBlanks(Field(buf, sizeof(buf)));
}

std::string QcVendorText(const BYTE* page) {
    char buf[32];
    GetIdentifyVendorSpecific(page, buf);
    return TrimEndBlanks(Field(buf, sizeof(buf)));
}

std::string QcSerialText(const BYTE* page) {
    char buf[20];
    GetIdentifySerialNo(page, buf);
    return TrimEndBlanks(Field(buf, sizeof(buf)));
}

std::string QcCapacityText(const BYTE* page) {
    ULONGLONG sectors = 0;
    // Word 103 is shifted in first and ends up highest. With word 100 = 0x1234, word 101 = 1 and
    // the others 0, the result is 0x11234 sectors.
    for (int i = 3; i >= 0; --i) sectors = (sectors << 16) | Word(page, 100 + i);
    return SectorsGibText(sectors);
}

std::string QcMakeTimeText(const BYTE* page) {
    char buf[20];
    // Each byte prints as its two hex digits: 0x12 0x34 0x56 0x78 becomes "1234/56/78".
    FormatToBuf20(buf, "%02x%02x/%02x/%02x", page[304], page[305], page[306], page[307]);
    return buf;
}

std::string QcFwVersionText(const BYTE* page) {
    char buf[8];
    GetIdentifyFirmwareVer(page, buf);
    return Field(buf, sizeof(buf));
}

std::string QcFlashCeText(const BYTE* page) {
    // 0x42 gives 4 x 2 = "8"; the largest product, 15 x 15 = 225, still fits a byte.
    const unsigned product = BYTE((page[303] >> 4) * (page[303] & 0x0F));
    return std::to_string(product);
}

// The order of the tests, not of the index numbers, decides what is reported: a drive differing in
// both serial and capacity gives 112, not 110.
short QcBasisMismatch(const BYTE* page, const _STR_QC_COMMON_CFG& cfg) {
    if (cfg.IS_PRODUCT_NAME && QcModelText(page) != cfg.PRODUCT_NAME) return 108;
    if (cfg.IS_VENDOR_NAME && QcVendorText(page) != cfg.VENDOR_NAME) return 109;
    if (cfg.IS_SN_PREFIX) {
        const std::string sn = QcSerialText(page);
        // Searching for an empty string succeeds in every serial, so an empty setting is handled
        // apart and demands an empty serial. A non-empty one may stand anywhere in the serial.
        const bool ok = cfg.SN_PREFIX.empty() ? sn.empty() : sn.find(cfg.SN_PREFIX) != std::string::npos;
        if (!ok) return 112;
    }
    // Compared as text, so the setting needs the same two decimals: 976773168 sectors read
    // "465.76", and "465.8" would differ.
    if (cfg.IS_DISK_CAPACITY && QcCapacityText(page) != cfg.DISK_CAPACITY) return 110;
    if (cfg.IS_MAKE_TIME && QcMakeTimeText(page) != cfg.MAKE_TIME) return 113;
    if (cfg.IS_FW_VERSION && QcFwVersionText(page) != cfg.FW_VERSION) return 111;
    if (cfg.IS_MP_VERSION) {
        std::string v;
        GetFwVersionText(page, v);
        if (v != cfg.MP_VERSION) return 114;
    }
    if (cfg.IS_FLASH_ID) {
        std::string id;
        GetIdentifyIdText(page, id);
        if (id != cfg.FLASH_ID) return 115;
    }
    if (cfg.IS_FLASH_CE && QcFlashCeText(page) != cfg.FLASH_CE) return 117;
    return 0;
}

short QcSmartMismatch(const BYTE* smartPage) {
    for (const SmartSlot& s : kSmartSlots) {
        // Slot 7 starts at 2 + 12 x 7 = 86 and its raw bytes are 91 to 96; a nonzero one among
        // them returns 141.
        const BYTE* raw = smartPage + kSmartEntryBase + kSmartEntrySize * s.slot + kSmartRawOffset;
        for (std::size_t i = 0; i < kSmartRawSize; ++i)
            if (raw[i] != 0) return s.index;
    }
    return 0;
}

short QcCidMismatch(const BYTE* page, const _STR_QC_COMMON_CFG& cfg) {
    struct Item {
        BOOL enabled;
        BYTE value;
        BYTE expected;
        short index;
    };
    // Byte 294 is 1 when the drive's spread-spectrum clocking is disabled.
    const Item items[] = {
        {cfg.IS_HIPM, Bit(Word(page, 76), 9), cfg.HIPM, 122},
        {cfg.IS_DIPM, Bit(Word(page, 78), 3), cfg.DIPM, 123},
        {cfg.IS_DISABLE_SSC, BYTE(page[294] == 1 ? 1 : 0), cfg.DISABLE_SSC, 124},
        {cfg.IS_SUPPORT_DEV_SLP, Bit(Word(page, 78), 8), cfg.SUPPORT_DEV_SLP, 125},
        {cfg.IS_SUPPORT_TRIM, Bit(Word(page, 169), 0), cfg.SUPPORT_TRIM, 126},
        {cfg.IS_SUPPORT_SECURITY, Bit(Word(page, 82), 1), cfg.SUPPORT_SECURITY, 127},
    };
    // With word 76 = 0x0200, bit 9 is 1, so an enabled HIPM item expecting 0 returns 122. Disabled
    // items are skipped whatever their value.
    for (const Item& it : items)
        if (it.enabled && it.value != it.expected) return it.index;
    return 0;
}

bool QcBasisParamCheck(CMultiProduction* mp, CSSDErrorCode* err, const _STR_QC_COMMON_CFG& cfg) {
    CBasicCMD* cmd = Cmd(mp);
    if (cmd != nullptr) cmd->ForceCloseDevice();
    // A null command object fails here, which is why cmd is used unchecked below.
    if (!OpenDrive(mp)) return Fail(err, QC_ERR_OPEN);
    Page page{};
    if (!cmd->ReadIdentifyData(page.data(), DWORD(page.size()))) return Fail(err, QC_ERR_IDENTIFY_READ);
    if (const short index = QcBasisMismatch(page.data(), cfg)) {
        cmd->CloseDevice();
        return Fail(err, index);
    }
    return true;
}

bool QcSmartInfoCheck(CMultiProduction* mp, CSSDErrorCode* err) {
    CBasicCMD* cmd = Cmd(mp);
    if (cmd != nullptr) cmd->ForceCloseDevice();
    if (!OpenDrive(mp)) return Fail(err, QC_ERR_OPEN);
    std::array<BYTE, SMART_PAGE_SIZE> smart{};
    if (!cmd->VendorDataIn(smart.data(), DWORD(smart.size()))) return Fail(err, QC_ERR_SMART_READ);
    const short index = QcSmartMismatch(smart.data());
    // The comparison used the local copy, so the device can be closed before the verdict, on a
    // match and a difference alike.
    cmd->CloseDevice();
    return index == 0 || Fail(err, index);
}

bool QcCidInfoCheck(CMultiProduction* mp, CSSDErrorCode* err, const _STR_QC_COMMON_CFG& cfg) {
    if (!OpenDrive(mp)) return Fail(err, QC_ERR_OPEN);
    Page page{};
    if (!Cmd(mp)->ReadIdentifyData(page.data(), DWORD(page.size()))) return Fail(err, QC_ERR_IDENTIFY_READ);
    const short index = QcCidMismatch(page.data(), cfg);
    return index == 0 || Fail(err, index);
}

void RunQcChecks(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log) {
    _STR_QC_COMMON_CFG cfg;
    CSettingConf::GetInstance()->GetQcCommonConfig(&cfg);
    auto trace = [log](const char* step) {
        if (log != nullptr) log->WriteDebugLog(LOG_TRACE, "", "!QcTest", step, 0, 0);
    };
    // Takes the line as a parameter so that the log names the check that failed rather than this
    // lambda. It reads err without a null test, so a caller passing a log must pass err too.
    auto failed = [log, err](int line) {
        if (log != nullptr)
            log->WriteDebugLog(LOG_ERROR, "drenvik", "!QcTest", "QC check failed", err->GetLastErrorCode(), line);
    };
    trace("QC basis parameter check");
    if (!QcBasisParamCheck(mp, err, cfg)) return failed(__LINE__);
    ReportQcBasisParamCheck(mp, st);
    // With SMART disabled its step message is left out as well: the window gets kind 30, then kind
    // 32.
    if (cfg.IS_SMART) {
        trace("QC SMART check");
        if (!QcSmartInfoCheck(mp, err)) return failed(__LINE__);
        ReportQcSmartInfoCheck(mp, st);
    }
    trace("QC CID check");
    if (!QcCidInfoCheck(mp, err, cfg)) return failed(__LINE__);
    ReportQcCidInfoCheck(mp, st);
}
