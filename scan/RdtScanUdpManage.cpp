/*
 * Builds one fixed-layout byte image that scan firmware reads, drawing on the settings, the flash
 * configuration, the device record and the tables the caller passes in. BuildRdtScanUdp runs the
 * work: it gathers the inputs once, then hands each helper a pointer to the section it fills. The
 * geometry step has to succeed before the row masks, because it leaves the block, row and plane
 * figures that they reuse. The image is edited in place, so bytes that no step writes keep what
 * the caller had there. A result of 0 can leave some sections already written, so the image is
 * usable only when the result is 1.
 */
#include "scan/RdtScanUdpManage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "boot/TabTypes.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "flashconf/McuConf.h"
#include "platform/profile.h"
#include "scan/BaseEnvir.h"

namespace scan {

using CdbFields::PutLe16;
using CdbFields::PutLe32;
using namespace RdtUdp;

namespace {

// The sections lie end to end and fill the image exactly.
constexpr std::size_t kSectionEnds[][2] = {
    {ZERO, HEADER},           {HEADER, CE_MAP},          {CE_MAP, RDT_OP},         {RDT_OP, REG_CFG},
    {REG_CFG, FLASH_OP},      {FLASH_OP, GEOMETRY},      {GEOMETRY, ROW_MASKS},    {ROW_MASKS, PROG_CQ},
    {PROG_CQ, ERASE_CQ},      {ERASE_CQ, READ_CQ},       {READ_CQ, READ_STATUS_CQ}, {READ_STATUS_CQ, TWO_PLANE_DATAOUT},
    {TWO_PLANE_DATAOUT, FEATURE_SET}, {FEATURE_SET, MODE_SWITCH}, {MODE_SWITCH, PER_LUN}, {PER_LUN, WORDLINE_MAP},
    {WORDLINE_MAP, SCAN_CIRCLES}, {SCAN_CIRCLES, KIND_TAG}, {KIND_TAG, TAB_MAP_BLOCKS}, {TAB_MAP_BLOCKS, ALG_PARAM},
    {ALG_PARAM, FLASH_EX_PARAM}, {FLASH_EX_PARAM, SIZE}};
// Entry i is the byte size of pair i above, so a new section needs an entry at the same position
// in both tables. For example, HEADER to CE_MAP is the second pair and must span 72 bytes.
constexpr std::size_t kSectionSizes[] = {8192, 72, 16, 84, 144, 8, 40, 8, 632, 8, 8,
                                         2,    3,  9,  8,  1030, 16388, 8, 4, 512, 40, 40};
constexpr bool LayoutHolds() {
    for (std::size_t i = 0; i < std::size(kSectionEnds); ++i)
        if (kSectionEnds[i][1] - kSectionEnds[i][0] != kSectionSizes[i]) return false;
    return true;
}
// The helpers below use literal offsets inside their sections, so a moved section start has to
// stop the build here and not shift fields silently.
static_assert(LayoutHolds());
// FillWordLineMap copies the whole struct over the section, so a larger struct would run into
// SCAN_CIRCLES.
static_assert(sizeof(_STR_WORDLINE_MAP) == SCAN_CIRCLES - WORDLINE_MAP);
// FillAlgParam's last field is four bytes at offset 36 and so ends exactly at 40.
static_assert(FLASH_EX_PARAM - ALG_PARAM == 40 && KIND_TAG - SCAN_CIRCLES == 8);

// Searched for as a substring of the flash name, whereas the name below must match the whole flash
// name.
constexpr char kFlashWithEightyEightWl[] = "ECDE88BF90C6";
constexpr char kFlashWithOwnWlMap[] = "2CB47832AA04";

// The channel and CE models of the device record: counts, then a flag per
// channel and per (channel, CE), 0 present and 0xFF absent.
struct ChCeModel {
    BYTE channels = 0;
    BYTE ces = 0;  // the most present CEs on one channel
    BYTE chOff[DEV_MAX_CHANNEL];
    BYTE ceOff[DEV_MAX_CHANNEL][DEV_MAX_CE];

    // Everything starts out absent, so a null record yields zero counts and flags that are all
    // 0xFF.
    explicit ChCeModel(const _STR_DEVICE_INFO* d) {
        std::memset(chOff, 0xFF, sizeof chOff);
        std::memset(ceOff, 0xFF, sizeof ceOff);
        if (d == nullptr) return;
        const _STR_DEVICE_MODEL& m = d->model;
        // The recorded counts are clamped to the array sizes here and for the CEs below, which
        // keeps the indexes in range whatever the record says.
        const BYTE chNum = std::min(m.byChannelNum, DEV_MAX_CHANNEL);
        for (BYTE ch = 0; ch < chNum; ++ch) {
            // A channel that is off is skipped whole: its CEs stay absent even if the record marks
            // them present.
            if (m.abyChannelOff[ch] != 0) continue;
            chOff[ch] = 0;
            ++channels;
            const BYTE ceNum = std::min(m.atCe[ch].byCeNum, DEV_MAX_CE);
            BYTE present = 0;
            for (BYTE ce = 0; ce < ceNum; ++ce)
                if (m.atCe[ch].abyCeOff[ce] == 0) {
                    ceOff[ch][ce] = 0;
                    ++present;
                }
            // This is a maximum, not a sum: channels with 2 and 4 present CEs give 4.
            ces = std::max(ces, present);
        }
    }
};

// Number of halvings that bring v down to 1, at most 32.
DWORD Halvings(DWORD v) {
    // Rounds down, so 1024 and 1152 both give 10, while 0 and 1 give 0.
    DWORD n = 0;
    while (v > 1 && n < 32) {
        v >>= 1;
        ++n;
    }
    return n;
}

// The smallest k from 0 with 2^k >= v, below 32.
DWORD BitsFor(DWORD v) {
    // Rounds up, unlike Halvings: 3 and 4 both give 2, while 0 and 1 give 0.
    DWORD k = 0;
    while (k < 31 && (1ull << k) < v) ++k;
    return k;
}

// All ones but `width` bits from bit `from`.
DWORD MaskOut(DWORD from, DWORD width) {
    // Worked out in 64 bits so that a field reaching past bit 31 is cut by the cast and does not
    // overflow the shift. From 10 with width 2 gives 0xFFFFF3FF; width 0 clears nothing.
    const unsigned long long field = ((1ull << width) - 1) << from;
    return static_cast<DWORD>(~field);
}

void LogCut(const std::string& what) {
    CLogManage("").WriteDebugLog(LOG_WARNING, "", "RDT-scan UDP", what, 0, 0);
}

void FillHeader(BYTE* h) {
    CSettingConf* s = CSettingConf::GetInstance();
    h[HDR_IS_RDT_TEST] = s->GetIsRdtTest() ? 1 : 0;
    std::string version = s->GetMainVer() + "." + s->GetSubVer();
    // Overlong text is logged and shortened, and the build goes on. Keeping one byte back leaves a
    // zero after the text, since the field is cleared before the copy.
    if (version.size() > HDR_VERSION_LEN - 1) {
        LogCut("version text \"" + version + "\" cut to 31 characters");
        version.resize(HDR_VERSION_LEN - 1);
    }
    std::memset(h + HDR_VERSION, 0, HDR_VERSION_LEN);
    std::memcpy(h + HDR_VERSION, version.data(), version.size());
    PutLe32(h + HDR_MAGIC, 60000);
}

void FillCeMap(const ChCeModel& model, BYTE* m) {
    // The sense flips here: the model marks present with 0, the image with 1. Channel 1, CE 2
    // lands in byte 6.
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 4; ++ce)
            m[ch * 4 + ce] = (model.chOff[ch] == 0 && model.ceOff[ch][ce] == 0) ? 1 : 0;
}

void FillRegBlock(const _STR_RDT_PARAM& rdt, const _STR_EXTEND_FLASH_INFO& x, BYTE* r) {
    // Has to come first, as it would wipe the registers. Offsets 44 to 79 and 112 to 143 get no
    // value in this function itself, so they hold 0xFF wherever the two helpers write nothing.
    std::memset(r, 0xFF, FLASH_OP - REG_CFG);
    PutLe32(r + 0, rdt.REG_NF_CFG);
    PutLe32(r + 4, rdt.REG_FIO_SPOP_CTRL);
    PutLe32(r + 8, rdt.REG_DDR_TIMING_CFG);
    PutLe32(r + 12, x.dwRegAleCleTimCfg);
    PutLe32(r + 16, rdt.REG_MCU_CFG_CLE);
    PutLe32(r + 20, rdt.REG_MCU_CFG_ALE);
    PutLe32(r + 24, rdt.REG_CHK_ST_RB_CNT);
    PutLe32(r + 28, rdt.REG_CHK_CQ_CTRL);
    PutLe32(r + 32, rdt.REG_BAD_COL_CTRL);
    PutLe32(r + 36, rdt.REG_BAD_COL_INFO_BADDR);
    PutLe32(r + 40, rdt.REG_ECC_FUNC_SEL);
    FillRegCfgPads(x, r);
    PutLe32(r + 80, rdt.REG_EN_CTRL);
    PutLe32(r + 84, rdt.REG_ECC_CTRL);
    PutLe32(r + 88, x.byRdtRegBchMode);
    PutLe32(r + 92, rdt.REG_DMA2_LEN_CFG);
    PutLe32(r + 96, rdt.REG_DMA2_RAND_CTRL);
    PutLe32(r + 100, rdt.REG_DMA2_RAND_SEED);
    PutLe32(r + 104, rdt.REG_USER_DATA_EN);
    PutLe32(r + 108, 1);
    FillRegCfgPhy(r);
}

// The geometry's inputs that the row masks reuse.
struct Geometry {
    DWORD blocks = 0;   // B
    DWORD rows = 0;     // R
    DWORD planes = 0;   // P
    DWORD lunSpan = 0;  // Q
};

// False on a zero divisor or no MCU ECC entry for the RDT BCH mode: the
// firmware would divide by the same values, so no image is better than one
// with made-up fields.
bool FillGeometry(CBaseFlashConf& conf, const _STR_RDT_PARAM& rdt, const _STR_EXTEND_FLASH_INFO& x,
                  const ChCeModel& model, Geometry& g, BYTE* f) {
    const _STR_FLASH_PARAM& fp = conf.m_tFlashParam;
    g.blocks = static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun;
    g.rows = fp.wRealPageOfBlock;
    // The plane count depends on a settings mode, so the same flash can give different per-plane
    // figures and masks.
    g.planes = conf.GetPlaneNum(CSettingConf::GetInstance()->IsRdtTestAndLlf());
    g.lunSpan = LunRowSpan(g.blocks);
    const DWORD sectors = fp.bySectorOfPage;
    const DWORD len = rdt.REG_DMA2_LEN_CFG;
    // One register value is split into three: bits 9 to 15 here, then bits 16 to 23 and bits 24 to
    // 31. For 0x01080400 they are 2, 8 and 1.
    const BYTE u = static_cast<BYTE>((len >> 9) & 0x7F);
    const BYTE x16 = static_cast<BYTE>(len >> 16);
    const BYTE d24 = static_cast<BYTE>(len >> 24);
    // u and d24 are divisors further down, and planes divides the block count. This check and the
    // next come before the first write, so a refusal leaves the section untouched.
    if (g.planes == 0 || u == 0 || d24 == 0) return false;
    const McuConf::_STR_ECC_MODE* ecc = CMcuConf::GetInstance()->FindEccMode(static_cast<std::int16_t>(x.byRdtRegBchMode));
    if (ecc == nullptr) return false;

    // Bytes 3, 4 and 39 are not set below and keep this 0xFF.
    std::memset(f, 0xFF, ROW_MASKS - GEOMETRY);
    f[0] = model.channels;
    f[1] = model.ces;
    f[2] = fp.byLunOfChip;
    f[5] = static_cast<BYTE>(g.planes);
    PutLe16(f + 6, fp.wPageOfBlock);
    PutLe16(f + 8, static_cast<WORD>(g.rows));
    PutLe16(f + 10, static_cast<WORD>(g.rows * g.planes));
    PutLe32(f + 12, g.rows);
    PutLe32(f + 16, g.rows * g.lunSpan);
    PutLe16(f + 20, static_cast<WORD>(g.blocks));
    f[22] = static_cast<BYTE>(sectors);
    f[23] = u;
    f[24] = fp.byPageOfWl == 3 ? 3 : 2;
    f[25] = static_cast<BYTE>(g.planes);
    // Integer division: blocks left over when the planes do not divide evenly are dropped.
    PutLe16(f + 26, static_cast<WORD>(g.blocks / g.planes));
    const bool special = std::strstr(fp.szFlashName, kFlashWithEightyEightWl) != nullptr;
    PutLe16(f + 28, special ? WORD{88} : fp.wWlOfBlock);
    PutLe16(f + 30, static_cast<WORD>(sectors * 512));
    // The page bytes beyond the 512-byte sectors: 18592 bytes with 32 sectors leave 2208.
    PutLe16(f + 32, static_cast<WORD>(fp.dwMaxBytePerPage - sectors * 512));
    PutLe16(f + 34, x16);
    PutLe16(f + 36, fp.wSlcPageOfBlock);
    // The firmware works these out in bytes; the truncations are its.
    const BYTE a = static_cast<BYTE>(sectors / u);
    const BYTE b = static_cast<BYTE>(a / d24);
    const BYTE e = static_cast<BYTE>(ecc->wValue3);
    // Each product is cut to a byte before it is subtracted, and the result is cut again. With 32
    // sectors, u 2, d24 1, x16 8 and e 120, a and b are 16; 1920 becomes 128 and the other product
    // is 128, so 18592 - 256 = 18336 is stored as 160. Widening any step can change the stored
    // byte.
    f[38] = static_cast<BYTE>(fp.dwMaxBytePerPage - static_cast<BYTE>(e * a) - static_cast<BYTE>(x16 * b));
    return true;
}

void FillRowMasks(const Geometry& g, BYTE lunsPerChip, BYTE* m) {
    // Both masks are ones except for a cleared field, whose position is rounded down and whose
    // width is rounded up. With 1024 rows and 4 planes, the second mask clears bits 10 and 11.
    PutLe32(m + 0, MaskOut(Halvings(g.rows * g.lunSpan), BitsFor(lunsPerChip)));
    PutLe32(m + 4, MaskOut(Halvings(g.rows), BitsFor(g.planes)));
}

void FillFlashOp(const _STR_RDT_PARAM& rdt, BYTE* o) {
    o[0] = rdt.IS_MULTI_PLANE;
    o[1] = rdt.IS_INTERLEAVE;
    o[2] = rdt.IS_MULTI_CH;
    o[3] = rdt.IS_READ_COL;
    o[4] = rdt.IS_WRITE_COL;
    o[5] = 0xFF;
    o[6] = 0xFF;
}

void FillWordLineMap(CBaseFlashConf& conf, BYTE* w) {
    std::memset(w, 0xFF, SCAN_CIRCLES - WORDLINE_MAP);
    _STR_WORDLINE_MAP map;
    if (std::strcmp(conf.m_tFlashParam.szFlashName, kFlashWithOwnWlMap) == 0) {
        // This part's scan firmware wants the map of the selected variant,
        // which the production configuration may not have loaded.
        const _STR_FLASH_SELECT select =
            GetFlashSelect(kFlashWithOwnWlMap, CSettingConf::GetInstance()->GetFlashSelect());
        std::string cqPath, wlPath, typePath, iniPath;
        GetFlashCfgPaths(select, cqPath, wlPath, typePath, iniPath);
        // A temporary configuration built from the selected variant's paths; the map is assigned
        // to a local before this object is destroyed at the end of the block.
        auto fresh = std::make_unique<CBaseFlashConf>(kFlashWithOwnWlMap, typePath, iniPath, cqPath, wlPath);
        map = fresh->m_WordLineMap.GetWordLineMap();
    } else {
        map = conf.m_WordLineMap.GetWordLineMap();
    }
    std::memcpy(w, &map, sizeof map);
}

void FillCommandQueues(CBaseFlashConf& conf, const _STR_EXTEND_FLASH_INFO& x, BYTE* image) {
    // Loaded once, so all the command sections below come from the same set.
    const _STR_FLASH_CQ cq = LoadEnvirCq(&conf);
    BYTE* p = image + PROG_CQ;
    std::memset(p, 0xFF, ERASE_CQ - PROG_CQ);
    std::memcpy(p, cq.abyCq, 18);
    // Three tables of 192 bytes at the same offsets in source and image. They lie end to end and
    // finish at 632, the section's size; bytes 18 to 55 stay 0xFF.
    for (std::size_t table : {56u, 248u, 440u}) std::memcpy(p + table, cq.abyCq + table, 12 * 16);
    FillEraseCq(cq, image + ERASE_CQ);
    // Must follow FillEraseCq, because it replaces whatever that call left in bytes 3 to 7. Byte 7
    // of the read section is treated the same way.
    std::memset(image + ERASE_CQ + 3, 0xFF, 5);
    FillReadCq(cq, image + READ_CQ);
    image[READ_CQ + 7] = 0xFF;
    FillReadStatusCq(cq, image + READ_STATUS_CQ);
    FillTwoPlaneDataout(cq, image + TWO_PLANE_DATAOUT);
    FillFeatureSet(cq, image + FEATURE_SET);
    FillModeSwitch(cq, &x, image + MODE_SWITCH);
}

void FillPerLun(const BYTE (&lunTable)[LUN_TABLE_SIZE], BYTE* l) {
    const bool bind = CSettingConf::GetInstance()->GetIsVirtualPlaenBindBlk();
    std::memset(l, 0, WORDLINE_MAP - PER_LUN);
    // With binding on, the whole section stays zero and the LUN table is not read.
    l[0] = bind ? 0 : 1;
    if (bind) return;
    // Each four-byte table entry is narrowed to its low 16 bits, so 0x00010005 is stored as
    // 0x0005.
    for (std::size_t i = 0; i < LUN_TABLE_SIZE / 4; ++i)
        PutLe16(l + 4 + 2 * i, static_cast<WORD>(CdbFields::GetLe32(lunTable + 4 * i)));
}

// Kind-0 entries only; a later one replaces an earlier one in its slot.
bool FillTabMapBlocks(const std::vector<TAB_MAP>& maps, BYTE* t) {
    for (const TAB_MAP& map : maps)
        for (const _STR_TAB_MAP_ENTRY& e : map) {
            // Other kinds are passed over before the range check, so they cannot make the build
            // fail.
            if (e.dwTabKind != 0) continue;
            // Only channels and CEs 0 to 3 have a slot; anything else is a
            // table the firmware could never find.
            if (e.byCh >= 4 || e.byCe >= 4 || e.pData == nullptr) return false;
            // Four CEs per channel: channel 1, CE 2 goes to slot 6. pData must supply a full
            // block, and slots without an entry keep their earlier bytes.
            std::memcpy(t + (e.byCh * 4u + e.byCe) * TAB_MAP_BLOCK_SIZE, e.pData, TAB_MAP_BLOCK_SIZE);
        }
    return true;
}

void FillAlgParam(const _STR_EXTEND_FLASH_INFO& x, BYTE* a) {
    CSettingConf* s = CSettingConf::GetInstance();
    const _STR_FAE_SET fae = s->GetFaeSet();
    const bool bind = s->GetIsVirtualPlaenBindBlk();
    PutLe16(a + 0, x.byAlgRdBlkMoveThre);
    PutLe16(a + 2, x.wDwaThresholdH);
    PutLe16(a + 4, x.wAlgPeScaleOfSlcTlc);
    PutLe16(a + 6, fae.DZ_TLC_RECY_OP_BLK_PERCENTAGE);
    PutLe16(a + 8, fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH);
    PutLe16(a + 10, fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH);
    PutLe16(a + 12, fae.OP_SEQ_BIND_BLK);
    PutLe16(a + 14, fae.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH);
    PutLe16(a + 16, fae.TAB_OP_BLK);
    PutLe16(a + 18, fae.ALG_FREE_BLK_CNT_MAX);
    PutLe16(a + 20, fae.ALG_WASTE_BLK_CNT_MAX);
    // Written only with binding on; otherwise bytes 22 and 23 keep the caller's content.
    if (bind) PutLe16(a + 22, static_cast<WORD>(x.dwAlgMaxVirtualPlaneBindBlkNum));
    a[24] = x.bySnapReadEn;
    a[25] = static_cast<BYTE>(x.dwJudgeBadBlkBySlcProgStatus);
    a[26] = static_cast<BYTE>(x.dwJudgeBadBlkByTlcProgStatus);
    a[27] = static_cast<BYTE>(x.dwJudgeBadBlkBySlcEraseStatus);
    a[28] = static_cast<BYTE>(x.dwJudgeBadBlkByTlcEraseStatus);
    a[29] = static_cast<BYTE>(x.dwJudgeBadBlkBySlcCacheProgStatus);
    a[30] = static_cast<BYTE>(x.dwJudgeBadBlkByTlcCacheProgStatus);
    a[31] = x.dwNeedWlRowAddrConversion == 1 ? 1 : 0;
    const _STR_CAPACITY_INFO cap = s->GetCapacity();
    const WORD size = static_cast<WORD>(cap.CAP_TYPE == 2 ? cap.MANUAL_DISK_SIZE : cap.SELECT_DISK_SIZE);
    // A size of zero is written as 0xFFFF, so the image never holds 0 in this field.
    PutLe16(a + 32, size == 0 ? WORD{0xFFFF} : size);
    // Three states: 0 without binding, 1 with binding, 2 with binding that also needs plane
    // alignment.
    a[34] = bind ? (x.dwAlgVirtualBindNeedPlaneAlign != 0 ? 2 : 1) : 0;
    // Only bit 0 changes. The upper seven bits come from the image as passed in, so the caller
    // must have initialised it.
    a[35] = static_cast<BYTE>((a[35] & 0xFE) | (s->GetIsWriteSataLog() ? 1 : 0));
    PutLe32(a + 36, x.dwMaxRowAddrVal);
}

}  // namespace

int CRDTScanUdpManage::BuildRdtScanUdp(BYTE (&image)[SIZE], const _STR_DEVICE_INFO* devInfo,
                                       const BYTE (&lunTable)[LUN_TABLE_SIZE], const std::vector<TAB_MAP>* tabMaps) {
    if (m_pFlashConf == nullptr) return 0;
    CBaseFlashConf& conf = *m_pFlashConf;
    CSettingConf* s = CSettingConf::GetInstance();
    // One version of the settings for the whole image.
    const plat::ProfileReadScope oneVersion;
    const ChCeModel model(devInfo);
    _STR_EXTEND_FLASH_INFO x{};
    // Nothing has been written up to here, so a failure at this point leaves the image as it was.
    if (!CExtendFlashConf::GetInstance()->CopyFlashInfo(s->GetFlashSelect(), &x, conf.GetFlashId().c_str())) return 0;
    _STR_RDT_PARAM rdt;
    s->GetRdtParam(&rdt);

    std::memset(image + ZERO, 0, HEADER - ZERO);
    FillHeader(image + HEADER);
    FillCeMap(model, image + CE_MAP);
    FillRegBlock(rdt, x, image + REG_CFG);
    Geometry g;
    // Normal plus extended blocks, the same total that FillGeometry works out for itself;
    // FillRdtOp and the last section need it too.
    const DWORD lunBlocks = static_cast<DWORD>(conf.m_tFlashParam.wBlockOfLun) + conf.m_tFlashParam.wExtendBlockOfLun;
    if (!FillRdtOp(x, lunBlocks, conf.m_tFlashParam.wPageOfBlock, image + RDT_OP)) return 0;
    if (!FillGeometry(conf, rdt, x, model, g, image + GEOMETRY)) return 0;
    // Relies on g, which holds only zeros until FillGeometry has filled it.
    FillRowMasks(g, conf.m_tFlashParam.byLunOfChip, image + ROW_MASKS);
    FillFlashOp(rdt, image + FLASH_OP);
    FillWordLineMap(conf, image + WORDLINE_MAP);
    FillCommandQueues(conf, x, image);
    const _STR_FAE_SET fae = s->GetFaeSet();
    std::memcpy(image + SCAN_CIRCLES, fae.RDT_SCAN_CIRCLE, FAE_RDT_SCAN_CIRCLE_COUNT);
    FillPerLun(lunTable, image + PER_LUN);
    if (s->GetIsLlf()) {
        // A null list is accepted and leaves the slots alone, but a list with an unplaceable
        // kind-0 entry ends the build.
        if (tabMaps != nullptr && !FillTabMapBlocks(*tabMaps, image + TAB_MAP_BLOCKS)) return 0;
        FillAlgParam(x, image + ALG_PARAM);
        // Set last, so the flag appears only once the table blocks and the parameters are in
        // place. Without this mode, both sections and the flag byte keep the caller's bytes.
        image[HEADER + HDR_LLF_BUILT] = LLF_BUILT;
    }
    PutLe32(image + KIND_TAG, s->GetIsSpiRdt() ? 0u : KIND_TAG_RDT);
    // Cleared first so that any byte the next call does not write is zero.
    std::memset(image + FLASH_EX_PARAM, 0, SIZE - FLASH_EX_PARAM);
    FillRdtFlashExParam(conf.m_tFlashParam, lunBlocks, image + FLASH_EX_PARAM);
    return 1;
}

}  // namespace scan
