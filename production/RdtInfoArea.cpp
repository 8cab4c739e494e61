/*
 * Lays out the pages that the RDT boot needs on the drive and builds the byte images stored there.
 * CalcAreaPages sizes the parts, and NextFreePage hands out page rows from a block list kept on
 * disk as 16-bit little-endian numbers. The rows chosen for the records then go into BuildRdtInfo,
 * which writes them, with the test parameters, into the info record. SetRdtInfoVersion has to come
 * after that, because building refills the whole record. The other builders produce self-contained
 * buffers and share no state.
 */
#include "production/RdtInfoArea.h"

#include <algorithm>
#include <cstring>

#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/SettingRecords.h"
#include "deviceio/TarqRdtForm.h"
#include "flashconf/BaseFlashConf.h"

namespace rdtboot {

namespace Info = TarqRdtForm::Info;
namespace Param = TarqRdtForm::Param;

namespace {

DWORD CeilDiv(DWORD a, DWORD b) { return (a + b - 1) / b; }

void Put16(BYTE* p, std::size_t at, DWORD v) { LeStore16(p, at, static_cast<WORD>(v)); }
void Put32(BYTE* p, std::size_t at, DWORD v) { LeStore32(p, at, v); }

}  // namespace

// Returns false with out untouched when the page size is zero, but with out already filled when a
// count exceeds 255.
bool CalcAreaPages(const _STR_FLASH_PARAM& fp, DWORD codeBytes, bool scanType5, AreaPages& out) {
    // The WORD cast limits the page size to 16 bits: 32 sectors give 16384 bytes, while 128
    // sectors wrap to 0 and are refused below.
    const DWORD p = static_cast<WORD>(fp.bySectorOfPage * 512u);
    if (p == 0) return false;
    const DWORD n = (static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun) * fp.byLunOfChip;
    // The boot set is counted twice. With 16384-byte pages and 100000 code bytes, that is 2 * (1 +
    // 7 + 1) = 18 pages.
    out.boot = 2 * (CeilDiv(32, p) + CeilDiv(codeBytes, p) + CeilDiv(120, p));
    out.info = scanType5 ? 0 : CeilDiv(Info::SIZE, p);
    out.org = scanType5 ? 0 : CeilDiv(n + 4, kPageBytes);
    out.wear = CeilDiv(2 * n + 12, kPageBytes) + 4;
    return out.boot <= 255 && out.info <= 255 && out.org <= 255 && out.wear <= 255;
}

// Entries are appended, so out keeps what it already held. An empty file succeeds and adds
// nothing; an odd length or too many entries fails before anything is added.
bool LoadBlockList(const std::string& path, BlockList& out) {
    if (!PublicW32::IsFileExist(path)) return false;
    const ULONGLONG len = PublicW32::GetFileLength(path.c_str());
    if (len % 2 != 0 || len / 2 > kMaxListEntries) return false;
    std::vector<BYTE> bytes(static_cast<std::size_t>(len));
    if (len != 0 && !PublicW32::LoadFileToBuff(path.c_str(), bytes.data(), static_cast<DWORD>(len))) return false;
    for (std::size_t i = 0; i < bytes.size(); i += 2) out.push_back(LeLoad16(bytes.data(), i));
    return true;
}

bool SaveBlockList(const std::string& path, const BlockList& list) {
    PublicW32::CreateMultiDir(PublicW32::GetParentPath(path));
    std::vector<BYTE> bytes(list.size() * 2);
    for (std::size_t i = 0; i < list.size(); ++i) Put16(bytes.data(), 2 * i, list[i]);
    return PublicW32::SaveBuffToFile(path.c_str(), bytes.data(), bytes.size(), true);
}

// Takes the first unused page in list order and records it in used, so the caller must pass the
// same used list each time to avoid getting a row twice. Returns 0 when no page is left.
DWORD NextFreePage(const _STR_FLASH_PARAM& fp, const BlockList& blocks, std::vector<DWORD>& used) {
    for (WORD b : blocks)
        for (DWORD j = 0; j < fp.wPageOfBlock; ++j) {
            // Rows are spaced by wRealPageOfBlock although only wPageOfBlock pages are tried:
            // block 5, page 3 with 512 real pages is row 2563.
            const DWORD row = DWORD{b} * fp.wRealPageOfBlock + j;
            if (std::find(used.begin(), used.end(), row) != used.end()) continue;
            used.push_back(row);
            return row;
        }
    return 0;
}

// An 8-byte header of tag and length precedes the table, and zeros pad the record to whole
// kPageBytes units. table may be null when len is 0.
std::vector<BYTE> WearRecord(const BYTE* table, DWORD len) {
    std::vector<BYTE> r(CeilDiv(len + 8, kPageBytes) * kPageBytes, 0);
    std::memcpy(r.data(), "WEAR", 4);
    Put32(r.data(), 4, len);
    if (len != 0) std::memcpy(r.data() + 8, table, len);
    return r;
}

std::vector<BYTE> LogRecord(const char (&tag)[5], const BYTE* data, DWORD len) {
    std::vector<BYTE> r(std::size_t{len} + 12, 0);
    std::memcpy(r.data(), tag, 4);
    Put32(r.data(), 4, len);
    if (len != 0) std::memcpy(r.data() + 8, data, len);
    // The XOR covers tag, length and data but not itself, so it must be computed last. Eight data
    // bytes give a 20-byte record with the check value at offset 16.
    Put32(r.data(), len + 8, PublicW32::CalcXorByte(r.data(), len + 8));
    return r;
}

std::vector<BYTE> BlockListLog(const WORD (&first)[4]) {
    BYTE entries[8];
    for (std::size_t i = 0; i < 4; ++i) Put16(entries, 2 * i, first[i]);
    static const char kTag[5] = "ALOG";
    return LogRecord(kTag, entries, sizeof entries);
}

std::vector<BYTE> BinCfgBlock(const _STR_BIN_THRESH& bin, const BYTE* lunInfo) {
    std::vector<BYTE> b(kBinCfgSize, 0);
    Put32(b.data(), 0, 255);
    if (lunInfo != nullptr) std::memcpy(b.data() + 196, lunInfo + kLunInfoText, kLunInfoTextLen);
    DWORD modes = 0;
    for (std::size_t i = 0; i < BIN_THRESH_BIN_COUNT; ++i) {
        Put16(b.data(), 228 + 2 * i, bin.BADBLK_THRESH[i]);
        Put16(b.data(), 248 + 2 * i, bin.PROG_BADBLK_THRESH[i]);
        Put16(b.data(), 268 + 2 * i, bin.READ_BADBLK_THRESH[i]);
        const BYTE mode = bin.PLAN_MODE[i];
        // Each bin takes two bits, so mode 3 in bin 2 adds 48. A mode outside 1 to 3 leaves its
        // bits at zero.
        if (mode >= 1 && mode <= 3) modes |= DWORD{mode} << (2 * i);
    }
    Put32(b.data(), 288, modes);
    b[292] = bin.LED_MODE;
    return b;
}

void InitRdtInfo(BYTE* rec) {
    // Fields not written later read as 0xFF, which is how a null udpInput shows in the record.
    std::memset(rec, 0xFF, Info::SIZE);
    Put32(rec, Info::TAG0_AT, Info::TAG0);
    Put32(rec, Info::TAG1_AT, Info::TAG1);
    for (std::size_t loc : {Info::SLC_LOC, Info::TLC_LOC}) {
        Put16(rec, loc, 0);
        rec[loc + 2] = 0;
    }
    rec[218] = 0;
    Put32(rec, 224, 0);
    Put16(rec, 314, 0xFFFF);
    // BuildRdtInfo leaves this marker in place, so a freshly built record still counts as
    // incomplete.
    Put32(rec, Info::END_MARKER, Info::kIncompleteMarker);
    Put16(rec, 386, 0);
}

bool BuildRdtInfo(const InfoInputs& in, const _STR_RDT_PARAM& rdt, BYTE* rec) {
    // Checked before rec is touched: too many rows would run past their slots, and realPages is a
    // divisor below.
    if (in.orgRows.size() > Info::kOrgRowSlots || in.wearRows.size() > Info::kWearRowSlots || in.realPages == 0)
        return false;
    InitRdtInfo(rec);
    for (std::size_t i = 0; i < in.orgRows.size(); ++i) Put32(rec, Info::ORG_ROWS + 4 * i, in.orgRows[i]);
    for (std::size_t i = 0; i < in.wearRows.size(); ++i) Put32(rec, Info::WEAR_ROWS + 4 * i, in.wearRows[i]);
    Put32(rec, Info::BIN_ROW, in.binRow);
    rec[Info::ORG_ROW_COUNT] = static_cast<BYTE>(in.orgRows.size());
    rec[Info::WEAR_ROW_COUNT] = static_cast<BYTE>(in.wearRows.size());
    // Dividing a row by the pages per block drops the page part: row 2563 with 512 pages is block
    // 5.
    Put16(rec, Info::INFO_BLOCK, in.infoRow / in.realPages);
    Put16(rec, Info::ORG_LAST_BLOCK, in.orgRows.empty() ? 0xFFFFu : in.orgRows.back() / in.realPages);

    BYTE* p = rec + Info::PARAM;
    auto flag = [](DWORD v) { return static_cast<BYTE>(v != 0 ? 1 : 0); };
    // A zero threshold is stored as the largest value; the failure counts further down keep their
    // zero.
    auto orAll = [](DWORD v) { return v == 0 ? 0xFFFFFFFFu : v; };
    p[Param::REF_MODE] = flag(rdt.REF_MODE);
    p[Param::WRITE_READ_SQ] = flag(rdt.WRITE_READ_SQ);
    p[Param::IS_ERASE] = static_cast<BYTE>(rdt.IS_ERASE);
    p[Param::IS_PROGRAM] = static_cast<BYTE>(rdt.IS_PROGRAM);
    p[Param::IS_READ] = static_cast<BYTE>(rdt.IS_READ);
    Put16(p, Param::SLC_LOOP, rdt.SLC_LOOP);
    Put16(p, Param::TLC_LOOP, rdt.TLC_LOOP);
    Put32(p, Param::SLC_ECC_TH, orAll(rdt.SLC_ECC_TH));
    Put32(p, Param::TLC_ECC_TH, orAll(rdt.TLC_ECC_TH));
    Put32(p, Param::TEMP_TH, orAll(rdt.TEMP_TH));
    Put32(p, Param::ERASE_FAIL_CNT_TH, rdt.ERASE_FAIL_CNT_TH);
    Put32(p, Param::PROGRAM_FAIL_CNT_TH, rdt.PROGRAM_FAIL_CNT_TH);
    Put32(p, Param::READ_FAIL_CNT_TH, rdt.READ_FAIL_CNT_TH);
    Put32(p, Param::TOTAL_FAIL_CNT_TH, rdt.TOTAL_FAIL_CNT_TH);
    Put32(p, Param::BAD_BLOCK_CNT_TH, rdt.BAD_BLOCK_CNT_TH);
    p[Param::LED_MODE] = flag(rdt.LED_MODE);
    rec[Info::CHANGE_ID] = in.changeId ? 1 : 0;
    rec[Info::PRO_CACHE] = in.proCacheEn;
    p[Param::VDT_CNT_TH] = rdt.VDT_CNT_TH;

    if (in.udpInput != nullptr) std::memcpy(rec + Info::UDP_INPUT, in.udpInput, Info::UDP_INPUT_SIZE);
    Put32(rec, Info::INHERIT_VALUE, in.inheritValue);
    Put16(rec, Info::FIRST_BOOT_BLOCK, in.firstBootBlock);
    rec[Info::PLANES] = in.planes;
    rec[Info::LAYER] = in.layer;
    rec[Info::MODEL_LAYERS] = in.modelLayers;
    return true;
}

void SetRdtInfoVersion(BYTE* rec, const std::string& subVer) {
    // Clearing first pads a short version with zeros. A longer one is cut to VERSION_SIZE, and
    // then no terminating zero remains.
    std::memset(rec + Info::VERSION, 0, Info::VERSION_SIZE);
    std::memcpy(rec + Info::VERSION, subVer.data(), std::min(subVer.size(), Info::VERSION_SIZE));
}

}  // namespace rdtboot
