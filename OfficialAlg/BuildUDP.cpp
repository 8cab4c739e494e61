/*
 * Fills two parameter images of a drive, G3 in Build and G0 in BuildG0, from the zone plan, device
 * records, settings, flash record and loaded code. Both start with NewImage, which renews an image
 * owned by the object and points the caller's list at it, then gather values into plain input
 * structs for the FillUdp functions. Those return a result whose text goes to the log through
 * Fail, and the first failing step ends the build. Build also reads per-LUN counts from the table
 * builder, so the tables have to be built before it runs. The G3 checksum follows the last fill
 * and precedes saving. The list points into the object's memory, so the object must outlive its
 * use.
 */
#include "OfficialAlg/BuildUDP.h"

#include <algorithm>
#include <cstring>

#include "OfficialAlg/AddrMapManage.h"
#include "OfficialAlg/BuildBindRecord.h"
#include "OfficialAlg/BuildTable.h"
#include "flashconf/PindrelTag.h"
#include "OfficialAlg/udp/UdpFiles.h"
#include "OfficialAlg/zone/Zone.h"
#include "boot/AlgBlkManage.h"
#include "codemanage/CodeManage.h"
#include "common/LogManage.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDL.h"
#include "flashconf/McuConf.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"

namespace {

// Limits both the identifier check and the copy of the model text, so an accepted identifier is
// never cut. The ATA identify data gives the model number the same 40 characters.
constexpr std::size_t MODEL_ROOM = 40;

// The logical (channel, LUN index) slots of a record's first four channels
// and LUN indices, each with its physical place; a channel or LUN that does
// not resolve ends the scan of that channel.
struct LogSlot {
    BYTE logCh, logLun, ch, ce, lun;
    // Gives 0 to 15, because LogicalSlots keeps both numbers below 4: channel 2 with LUN index 3
    // gives 11. The per-LUN arrays of the geometry input use this index.
    std::size_t Index() const { return std::size_t{logCh} * 4 + logLun; }
};
std::vector<LogSlot> LogicalSlots(const _STR_DEVICE_INFO* dev) {
    std::vector<LogSlot> out;
    for (BYTE lc = 0; lc < 4; ++lc) {
        const BYTE ch = GetPhyChNo(dev, lc);
        // The first logical channel without a physical one ends the whole scan, not just its own
        // row, so the result holds channels from 0 upward without a gap.
        if (ch == 0xFF) break;
        for (BYTE ll = 0; ll < 4; ++ll) {
            // Both start as unresolved, and either one at 0xFF after the lookup ends this
            // channel's LUNs. The next channel is still scanned.
            BYTE ce = 0xFF, lun = 0xFF;
            LogToPhyLunNo(dev, lc, ll, ce, lun);
            if (ce == 0xFF || lun == 0xFF) break;
            out.push_back({lc, ll, ch, ce, lun});
        }
    }
    return out;
}

// Turns a physical address into the logical channel and LUN index of the given record; the block
// number passes through unchanged. The address must belong to the same device record, or the
// numbers name another LUN.
UDP_LOG_BLK ToLogBlk(const _STR_DEVICE_INFO* dev, BYTE ch, BYTE ce, BYTE lun, DWORD blk) {
    return {GetLogChNo(dev, ch), PhyToLogLunNo(dev, ch, ce, lun), blk};
}

// A text cut to its room (no terminator needed: the record is zeroed).
void PutText(char* dst, std::size_t room, const std::string& s) {
    std::memcpy(dst, s.data(), std::min(room, s.size()));
}

// Accepts 1 to 40 characters from the listed ranges, so "AB-12.3" passes while "A B" and "a/b" do
// not. The ranges are spelled out, which keeps the answer independent of the locale and refuses
// bytes outside ASCII.
bool IsPlainIdentifier(const std::string& s) {
    if (s.empty() || s.size() > MODEL_ROOM) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

}  // namespace

// The maps and the extended record are copied, but m_in keeps the pointers as given, so what they
// point to must stay alive through Build and BuildG0.
CBuildUDP::CBuildUDP(const BUILD_UDP_INPUT& in) : m_in(in) {
    if (in.pSlcMap != nullptr) m_slcMap = *in.pSlcMap;
    if (in.pTlcMap != nullptr) m_tlcMap = *in.pTlcMap;
    if (in.pExt != nullptr) {
        // Without a record from the caller, the one named by the flash selection is looked up. The
        // result is not checked here, so a missing flash does not stop construction.
        m_ext = *in.pExt;
    } else if (in.pExtFlash != nullptr && in.pSettings != nullptr) {
        const std::string select = in.pSettings->GetFlashSelect();
        (void)in.pExtFlash->CopyFlashInfo(select, &m_ext, nullptr);
    }
    if (in.pFlash != nullptr) m_flashName = FieldText(in.pFlash->m_tFlashParam.szFlashName, FLASH_PARAM_NAME_LEN);
}

CBuildUDP::~CBuildUDP() = default;

// The last code follows each failure while the first one sticks. Zero marks "no error yet", so a
// real code must not be 0.
void CBuildUDP::SetError(WORD code) {
    m_wLastErr = code;
    if (m_wFirstErr == 0) m_wFirstErr = code;
}

// Gives false so that a step can log and return in one statement. With code 0 the line is logged
// but the recorded error codes stay as they were, which is how BuildG0 reports most of its
// failures.
bool CBuildUDP::Fail(WORD code, const char* step, const std::string& why) {
    if (code != 0) SetError(code);
    if (m_in.pLog != nullptr)
        m_in.pLog->WriteDebugLog(LOG_ERROR, __FILE__, "CBuildUDP", std::string(step) + ": " + why, code, __LINE__);
    return false;
}

namespace {

// One table-block map as slots by physical channel x 4 + entry, with the
// erase counts of the record the map goes with.
bool MapSlots(const UDP_TAB_BLK_MAP& map, const _STR_DEVICE_INFO* dev, const STR_BIND_RECORD* bind, BYTE planes,
              UDP_TAB_BLK_SLOTS& slots, std::string& why) {
    for (const auto& [ch, entries] : map) {
        const BYTE logCh = GetLogChNo(dev, ch);
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const ALG_BLK_ADDR& a = entries[e];
            // Checked before the slot is indexed: with both numbers at most 3 the highest index is
            // 3 x 4 + 3 = 15. On failure the slots filled so far remain, so the caller must drop
            // them.
            if (ch >= 4 || e >= 4) {
                why = "table block of channel " + std::to_string(ch) + " entry " + std::to_string(e) +
                      " lies outside the 16 slots";
                return false;
            }
            // The position in the channel's list serves as the logical CE index, and the CE is
            // resolved from it, not read from the entry's address. The order of the entries
            // therefore matters.
            const BYTE ce = logCh == 0xFF ? 0xFF : GetPhyCeNo(dev, logCh, static_cast<BYTE>(e));
            if (ce == 0xFF) {
                why = "channel " + std::to_string(ch) + " has no CE of logical index " + std::to_string(e);
                return false;
            }
            UDP_TAB_BLK_SLOT& s = slots[std::size_t{ch} * 4 + e];
            s.present = true;
            s.byLun = a.byLun;
            // The slot keeps the low 16 bits of the block number. The erase-count lookup below
            // masks the block the same way, so both refer to the same block.
            s.wBlk = static_cast<WORD>(a.dwBlock);
            s.wThird = static_cast<WORD>(a.dwPage);
            const T_BADBLK_BINDMAP_DATA* bm = bind != nullptr ? &bind->map : nullptr;
            // Without a bind record there is no count to look up, and 0xFFFF is stored in its
            // place.
            s.wEraseCnt = bm == nullptr ? 0xFFFF
                                        : static_cast<WORD>(GetBlkEraseCnt(
                                              dev, *bm, {MakeLunKey(ch, ce, a.byLun, 0), a.dwBlock & 0xFFFF}, planes));
        }
    }
    return true;
}

// Replaces the image by a zeroed one and leaves the list with the one entry
// that describes it: a list never points at an image of an earlier build.
template <class Image>
Image& NewImage(std::unique_ptr<Image>& image, UDP_TAB_LIST& list) {
    image = std::make_unique<Image>();
    // The entry borrows the new image's bytes. They stay valid until the next build of the same
    // image or the end of this object, and lists copied from an earlier build dangle from here on.
    list.assign(1, UDP_TAB_ENTRY{image->bytes.data(), static_cast<DWORD>(image->bytes.size()), 0, 2048});
    return *image;
}

std::vector<WORD> MapBlocks(const UDP_TAB_BLK_MAP& map) {
    std::vector<WORD> out;
    for (const auto& [ch, entries] : map)
        for (const ALG_BLK_ADDR& a : entries) out.push_back(static_cast<WORD>(a.dwBlock));
    return out;
}

}  // namespace

// Each step ends the build with its own code when it fails, and a missing input shares the code of
// block map B. The output record is written only at the very end, so after a failure it still
// holds what the caller put there.
bool CBuildUDP::Build(UDP_TAB_LIST& list, CBuildTable* pBuildTable, UDP_BUILD_OUT& out, const UDP_TAB_BLK_MAP& mapA,
                      const UDP_TAB_BLK_MAP& mapB, const UDP_ZONE_BLK_CNT& zoneCnt) {
    UNIVERSAL_DISK_PARAM_T& udp = NewImage(m_pG3, list);

    const BUILD_UDP_INPUT& in = m_in;
    if (in.pZone == nullptr || in.pFlash == nullptr || in.pSettings == nullptr || in.pMcu == nullptr ||
        in.pDevA == nullptr || in.pDevB == nullptr || pBuildTable == nullptr)
        return Fail(UDP_ERR_BLK_MAP_B, "Build", "an input is missing");
    const CZone& zone = *in.pZone;
    CSettingConf& set = *in.pSettings;
    const _STR_FLASH_PARAM& f = in.pFlash->m_tFlashParam;
    const BYTE P = f.byPlaneNum;
    const DWORD NB = f.wTotalBlock;
    // A record handed in by the caller takes precedence over the one in the settings.
    const _STR_FAE_SET fae = in.pFae != nullptr ? *in.pFae : set.GetFaeSet();
    const _STR_CLST_INFO& ci = m_ext.tClstInfo;

    udp.Fill(UdpG3::RESERVED_ZERO, UdpG3::RESERVED_ZERO_SIZE, 0);

    // Block map B.
    std::string why;
    UDP_TAB_BLK_SLOTS slotsB{};
    // Map B must be resolved with device record B, as map A is with record A in the header step;
    // the channel and CE numbers of one record need not fit the other.
    if (!MapSlots(mapB, in.pDevB, in.pBind, P, slotsB, why)) return Fail(UDP_ERR_BLK_MAP_B, "block map B", why);
    if (UDP_STEP_RESULT r = FillUdpBlkMapB(udp, slotsB, NB); !r) return Fail(UDP_ERR_BLK_MAP_B, "block map B", r.why);

    // Table-block region.
    DWORD maxTabEnd = 0;
    if (!zone.GetMaxTabZoneBlkNo(maxTabEnd))
        return Fail(UDP_ERR_TAB_BLK, "table-block region", "the zone plan has no table zone");
    BYTE CH = 0, CE = 0, LUN = 0;
    GetValidChCeLunNum(in.pDevB, CH, CE, LUN);
    const BYTE tS = GetFirstValidMapVal(m_slcMap), dS = GetFirstValidMapVal(m_tlcMap);
    // The sectors of a data cluster and of a table cluster are DMA count times DMA length; 8 DMAs
    // of length 4 give 32. The products are narrowed to a byte, so they have to stay below 256.
    const BYTE D = static_cast<BYTE>(ci.byDmaCntOfDataClst * ci.wDataClstDmaLen);
    const BYTE T = static_cast<BYTE>(ci.byDmaCntOfTabClst * ci.wTabClstDmaLen);
    const DWORD PA = GetAlignedPagesPerBlk(in.pFlash);
    {
        UDP_TAB_BLK_INPUT tb;
        // The four widths are channels, LUNs per channel, pages and table clusters per page. The
        // zone end is the last block number, hence the + 1: an end of 9 with 256 aligned pages
        // gives 2560 pages. With 32 table sectors per page and clusters of 8 the last width is 4;
        // a cluster size of 0 gives 0 and avoids the division.
        tb.widths = {CH, DWORD{CE} * LUN, PA * (maxTabEnd + 1), T == 0 ? 0u : DWORD{tS} / T};
        tb.dwAlignedPages = PA;
        const ZONE_RESERVED_BLK& r1 = zone.m_firstReserved;
        const ZONE_RESERVED_BLK& r2 = zone.m_secondReserved;
        tb.firstReserved = ToLogBlk(in.pDevA, r1.byCh, r1.byCe, r1.byLun, r1.dwBlk);
        tb.secondReserved = ToLogBlk(in.pDevA, r2.byCh, r2.byCe, r2.byLun, r2.dwBlk);
        if (in.pBind != nullptr)
            tb.wFirstReservedEraseCnt = static_cast<WORD>(GetBlkEraseCnt(
                in.pDevA, in.pBind->map, {MakeLunKey(r1.byCh, r1.byCe, r1.byLun, 0), r1.dwBlk}, P));
        tb.byDebugMode = set.GetDebugMode();
        tb.dwVirtualGroupCnt = in.pBind != nullptr ? in.pBind->dwVirtualGroupCnt : 0;
        tb.byTabClstSectors = T;
        tb.byPlanes = P;
        for (const LUN_ENTRY& b : zone.m_bindBlkList)
            tb.bindBlks.push_back(ToLogBlk(in.pDevA, b.byCh, b.byCe, b.byLun, b.dwVal));
        if (UDP_STEP_RESULT r = FillUdpTabBlkRegion(udp, tb); !r)
            return Fail(UDP_ERR_TAB_BLK, "table-block region", r.why);
    }

    FillUdpReservedAreas(udp);

    // Super-index and tuning region.
    {
        UDP_SUPER_INDEX_INPUT si;
        for (const LUN_ENTRY& b : zone.m_superIndexList)
            si.superIndexBlks.push_back(ToLogBlk(in.pDevA, b.byCh, b.byCe, b.byLun, b.dwVal));
        si.byPlanes = P;
        si.tuning = {m_ext.byAlgFtlRdBlkCntThre, m_ext.byAlgRdBlkMoveThre, m_ext.byAlgSlcOpenBlkStopWrThre,
                     m_ext.byAlgXlcOpenBlkStopWrThre};
        std::copy_n(m_ext.awAlgFclTlcPrgSegCnt4Plane, 16, si.segCnt4Plane.begin());
        std::copy_n(m_ext.awAlgFclTlcPrgSegCnt2Plane, 16, si.segCnt2Plane.begin());
        std::copy_n(m_ext.awAlgFclTlcPrgSegCnt1Plane, 16, si.segCnt1Plane.begin());
        const UDP_STEP_RESULT r = FillUdpSuperIndexRegion(udp, si);
        if (!r) return Fail(UDP_ERR_SUPER_INDEX, "super-index region", r.why);
        // A successful step can still carry a text; it is then a warning and the build goes on.
        if (!r.why.empty() && in.pLog != nullptr)
            in.pLog->WriteDebugLog(LOG_WARNING, __FILE__, "CBuildUDP", r.why, 0, __LINE__);
    }

    // Flash-driver block.
    {
        if (in.pFdl == nullptr || in.pCode == nullptr)
            return Fail(UDP_ERR_FDL, "flash-driver block", "no flash descriptor or code manager");
        const BYTE core = set.GetCsBtCoreType();
        CODE_TYPE codeType;
        // Only 0, 2 and 3 select a code type. Another value ends the build, since the block needs
        // the RAM address of that code.
        switch (core) {
            case 2: codeType = E_MP_DUAL_UDP; break;
            case 0: codeType = E_MP_SINGLE_UDP; break;
            case 3: codeType = E_MP_GOCACHE_UDP; break;
            default: return Fail(UDP_ERR_FDL, "flash-driver block", "CS_BT_CORE_TYPE " + std::to_string(core));
        }
        UDP_FDL_INPUT fi;
        if (!in.pCode->GetCodeRamAddr(codeType, fi.dwCodeRamAddr))
            return Fail(UDP_ERR_FDL, "flash-driver block",
                        "no RAM address of code type " + std::to_string(int{codeType}));
        const McuConf::_STR_ECC_MODE* ecc = in.pMcu->FindEccMode(static_cast<std::int16_t>(ci.wDataClstEccMode));
        if (ecc == nullptr)
            return Fail(UDP_ERR_FDL, "flash-driver block",
                        "no ECC-mode entry for DATA_CLST_ECC_MODE " + std::to_string(ci.wDataClstEccMode));
        fi.byEccThird = static_cast<BYTE>(ecc->wCode);
        fi.tabBlksA = MapBlocks(mapA);
        fi.tabBlksB = MapBlocks(mapB);
        fi.byDataSectors = dS;
        fi.byTabSectors = tS;
        for (BYTE lc = 0; lc < 4; ++lc) fi.runtimeCh[lc] = GetPhyChNo(in.pDevA, lc);
        // Each entry starts as 0xFF, so the rows of physical channels that no logical channel uses
        // stay marked as absent.
        for (auto& m : fi.phyCeOfLogCe) m.fill(0xFF);
        for (auto* maps : {&fi.phyCeOfLogLun, &fi.phyLunOfLogLun})
            for (auto& m : *maps) m.fill(0xFF);
        for (BYTE lc = 0; lc < 4; ++lc) {
            const BYTE ch = fi.runtimeCh[lc];
            // The physical channel is the row index of four-row tables, so an unresolved channel
            // (0xFF) must be skipped here. Later logical channels are still read, unlike in
            // LogicalSlots.
            if (ch >= 4) continue;
            for (BYTE e = 0; e < 4; ++e) fi.phyCeOfLogCe[ch][e] = GetPhyCeNo(in.pDevA, lc, e);
            for (BYTE ll = 0; ll < 16; ++ll) {
                BYTE ce = 0xFF, lun = 0xFF;
                LogToPhyLunNo(in.pDevA, lc, ll, ce, lun);
                // Rows go by physical channel and columns by logical LUN index: if logical channel
                // 0 sits on physical channel 2, its LUNs fill row 2. A LUN that does not resolve
                // leaves 0xFF in both tables.
                fi.phyCeOfLogLun[ch][ll] = ce;
                fi.phyLunOfLogLun[ch][ll] = lun;
            }
        }
        _STR_DRIVER_PARAM dp;
        set.GetDriverParam(dp);
        fi.wDataClstDmaLen = ci.wDataClstDmaLen;
        fi.wTabClstDmaLen = ci.wTabClstDmaLen;
        fi.byDataUserLen = set.GetDatazoneUserDataLen();
        fi.byTabUserLen = set.GetTabzoneUserDataLen();
        fi.byD = D;
        fi.byT = T;
        fi.byChannels = CH;
        fi.byCes = CE;
        fi.byLuns = LUN;
        // The timing and pad values below come from two places: those read from dp belong to the
        // settings' driver parameters, those read from m_ext to the extended flash record.
        // Changing one source leaves the other's values untouched.
        fi.dwDevHwJointBuffSectCnt = m_ext.dwDevHwJointBuffSectCnt;
        fi.dwAleCleTiming = dp.ALE_CLE_TIMING;
        fi.dwDdrTimingCfg = dp.DDR_TIMING_CFG;
        fi.dwPadSselCtrl = m_ext.dwPadSselCtrl;
        fi.dwPadPeCtrl4 = dp.PAD_PE_CTRL4;
        fi.dwSysClkSourSel = dp.SYS_CLK_SOUR_SEL;
        fi.dwSysClkPeriod = dp.SYS_CLK_PERIOD;
        fi.dwPadTselCtrl = m_ext.dwPadTselCtrl;
        fi.dwDqsDelayCtrl = m_ext.dwDqsDelayCtrl;
        fi.phyXcfgd = {dp.PHY_XCFGD0, dp.PHY_XCFGD1, dp.PHY_XCFGD2, dp.PHY_XCFGD3};
        fi.phyXcfga = {dp.PHY_XCFGA0, dp.PHY_XCFGA1, dp.PHY_XCFGA2, dp.PHY_XCFGA3};
        fi.dwPhyParamEn = dp.PHY_PARAM_EN;
        fi.dwAll00Threshold = dp.ALL_00_THRESHOLD;
        fi.dwAllFfThreshold = dp.ALL_FF_THRESHOLD;
        fi.byFlashCrcMode = m_ext.byFlashCrcMode;
        fi.dwCpmTrxClkPeriod = m_ext.dwCpmTrxClkPeriod;
        fi.dwCpmTrxClkSourSel = m_ext.dwCpmTrxClkSourSel;
        fi.byVdtLevel = fae.VDT_LEVEL;
        fi.byPadFlashOdt = m_ext.byPadFlashOdt;
        fi.byFlashDiffSignalEn = m_ext.byFlashDiffSignalEn;
        fi.flashName = m_flashName;
        fi.wRetrySValue = m_ext.wRetrySValue;
        fi.byRdtProCacheEn = m_ext.byRdtProCacheEn;
        fi.bySnapReadEn = m_ext.bySnapReadEn;
        fi.byRdtIgnorProStsEn = m_ext.byRdtIgnorProStsEn;
        if (UDP_STEP_RESULT r = FillUdpFdlBlock(udp, *in.pFdl, fi); !r)
            return Fail(UDP_ERR_FDL, "flash-driver block", r.why);
    }

    // Geometry region.
    {
        UDP_GEOMETRY_INPUT g;
        g.byDmaCntOfDataClst = ci.byDmaCntOfDataClst;
        g.wDataClstDmaLen = ci.wDataClstDmaLen;
        g.byDmaCntOfTabClst = ci.byDmaCntOfTabClst;
        g.wTabClstDmaLen = ci.wTabClstDmaLen;
        g.byPlanes = P;
        g.dwLunBlkCnt = NB;
        g.dwAlignedPages = PA;
        g.dwSlcLayoutPages = in.pFlash->IsED3() ? f.wRealPageOfBlock : f.wSlcPageOfBlock;
        g.byDataSectors = dS;
        g.byTabSectors = tS;
        g.byChannels = CH;
        g.byCes = CE;
        g.byLuns = LUN;
        g.byLunOfChip = f.byLunOfChip;
        g.dwMaxTabZoneEnd = maxTabEnd;
        g.wSlcPageOfBlk = f.wSlcPageOfBlock;
        g.wPageOfBlk = f.wPageOfBlock;
        g.wAlgUsePageOfBlk = m_ext.wAlgUsePageOfBlk;
        // The results of both lookups are dropped, so a plan without a cache or DWA zone does not
        // end the build; the maxima are preset to 0 for that case.
        DWORD maxCache = 0, maxDwa = 0;
        (void)zone.GetMaxCacheZoneBlkNo(maxCache);
        (void)zone.GetMaxDwaBlkNo(maxDwa);
        g.dwMaxCacheEnd = maxCache;
        g.dwMaxDwaEnd = maxDwa;
        g.dwFirstLunCacheGood = zone.GetCacheZoneGoodBlkCnt();
        for (const LogSlot& s : LogicalSlots(in.pDevA)) {
            // Two indices run side by side: the zone plan's arrays go by physical place, the
            // geometry arrays by logical slot. Logical channel 1 with LUN index 2 lands in entry 6
            // wherever the LUN physically sits.
            const DWORD zs = ZoneSlot(s.ch, s.ce, s.lun);
            const std::size_t i = s.Index();
            g.tabZoneEnd[i] = zone.m_tabRange[zs].last;
            // An empty cache or DWA range has no last block to copy, so the entry keeps its
            // initial value. The table zone's end is copied without this test.
            if (!zone.m_cacheRange[zs].Empty()) g.cacheZoneEnd[i] = zone.m_cacheRange[zs].last;
            if (!zone.m_dwaRange[zs].Empty()) g.dwaLast[i] = zone.m_dwaRange[zs].last;
            for (const LUN_ENTRY& e : zone.m_lunBlkCntList)
                if (e.byCh == s.ch && e.byCe == s.ce && e.byLun == s.lun) g.lunBlkCnt[i] = e.dwVal;
            // Takes logical numbers, unlike the zone lists around it, and returns what the
            // wear-table build counted, so BuildTable must have run first.
            const DWORD good = pBuildTable->OutsideCacheCnt(s.logCh, s.logLun);
            DWORD reserved = 0;
            for (const LUN_ENTRY& e : zone.m_reservedList)
                if (e.byCh == s.ch && e.byCe == s.ce && e.byLun == s.lun) ++reserved;
            // The reserved blocks are added to the per-LUN count but not to the maximum: 900 good
            // blocks with 3 reserved store 903 here and compare as 900 below.
            g.goodBlks[i] = good + reserved;
            g.dwMaxGoodBlks = std::max(g.dwMaxGoodBlks, good);
            // Splits the logical LUN index into CE index and LUN within the CE: with 2 LUNs per
            // CE, index 3 becomes CE 1, LUN 1. The lower bound of 1 prevents a division by zero
            // when no LUN was counted.
            const BYTE ceIdx = static_cast<BYTE>(s.logLun / std::max<BYTE>(LUN, 1));
            g.dwaGood.push_back({s.logCh, ceIdx, static_cast<BYTE>(s.logLun % std::max<BYTE>(LUN, 1)),
                                 zone.GetDwaGoodBlkCnt(s.ch, s.ce, s.lun)});
        }
        g.slcAlgDebug = set.GetEnableSlcAlgDebug();
        g.dwOpSeqBindBlk = fae.OP_SEQ_BIND_BLK;
        g.dwDzCacheExitTh = fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH;
        g.dwDzTlcExitTh = fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH;
        g.dwFreeBlkCntMax = fae.ALG_FREE_BLK_CNT_MAX;
        g.dwWasteBlkCntMax = fae.ALG_WASTE_BLK_CNT_MAX;
        g.dwaWearZero = m_ext.dwSetDwaBlkWearThreadBeZero != 0;
        g.wDwaThresholdH = m_ext.wDwaThresholdH;
        g.flashSelect = set.GetFlashSelect();
        g.wWearClassDat = m_ext.wWideOfWearClassInDatZone;
        g.wWearClassTab = m_ext.wWideOfWearClassInTabZone;
        g.wWearClassCache = m_ext.wWideOfWearClassInCacheZone;
        g.dwDwaAreaCfgEn = m_ext.dwDwaAreaCfgEn;
        g.dwDwaAreaSize = m_ext.dwDwaAreaSize;
        g.flashTypeText = in.pFlash->m_strTypeFlashId;
        g.dwTlcOpAddrType = f.byTlcOpAddrType;
        g.byK2BadBlkQueueMark = m_ext.byAlgK2BadBlkQueueMark;
        if (UDP_STEP_RESULT r = FillUdpGeometry(udp, g); !r) return Fail(UDP_ERR_GEOMETRY, "geometry region", r.why);
    }

    // LDPC matrix: a missing matrix leaves the region zero.
    (void)LoadUdpLdpcMatrix(udp, *in.pMcu, ci.wDataClstEccMode, GetMatrixFolder());

    // Read before the header because the header carries it; a refused capacity ends the build
    // before the checksum is set or a file is written.
    DWORD secCap = 0;
    if (!pBuildTable->GetSecCap(secCap))
        return Fail(UDP_ERR_SEC_CAP, "sector capacity", "the table builder gives no capacity");

    // Header.
    {
        const _STR_OTHER_CID oc = set.GetOtherCid();
        const _STR_SERIAL_NO_INFO sn = set.GetSerialNoInfo();
        UDP_HEADER_INPUT h;
        h.mcuType = set.GetMcuType();
        // The sub-version is appended as text, so "1.23" gives "8.1.23".
        h.mpVer = "8." + set.GetSubVer();
        h.productionDate = sn.PRODUCTION_DATE;
        h.fixDeviceTemp = oc.IS_FIX_DEVICE_TEMP != 0;
        h.maxTempAt54 = oc.IS_MAX_TEMP_AT_54 != 0;
        h.byAdjustTemp = static_cast<BYTE>(oc.ADJUST_TEMP);
        h.byMaxTemperature = static_cast<BYTE>(oc.MAX_TEMPERATURE);
        h.llf = set.GetIsLlf();
        h.rdtTest = set.GetIsRdtTest();
        h.zoneCnt = zoneCnt;
        if (!MapSlots(mapA, in.pDevA, in.pBind, P, h.slotsA, why)) return Fail(UDP_ERR_HEADER, "header", why);
        h.dwLunBlkCnt = NB;
        h.flashName = m_flashName;
        h.flashSelect = set.GetFlashSelect();
        // The block map is optional; without it the header gets an empty list of used blocks.
        if (in.pBlkMap != nullptr)
            for (const ALG_BLK_ADDR& a : in.pBlkMap->GetUsedBlkList()) {
                UDP_ALG_BLK b;
                b.blk = ToLogBlk(in.pDevA, a.byCh, a.byCe, a.byLun, a.dwBlock);
                const CLunDevInfo* rec = GetLunDevInfo(in.pDevA, a.byCh, a.byCe, a.byLun);
                // The wear count is taken only when the LUN has a record that reaches this block.
                // Otherwise the entry keeps its initial count but is still listed.
                if (rec != nullptr && a.dwBlock < rec->blocks.size()) b.wEraseCnt = rec->blocks[a.dwBlock].wWearCnt;
                h.usedAlgBlks.push_back(b);
            }
        h.dwRealPageOfBlk = f.wRealPageOfBlock;
        h.byPlanes = P;
        h.wCustomerInfo = fae.CUSTOMER_INFO;
        h.dwSecCap = secCap;
        if (UDP_STEP_RESULT r = FillUdpHeader(udp, h); !r) return Fail(UDP_ERR_HEADER, "header", r.why);
        // Has to follow every fill, the LDPC matrix included, because a later change to the image
        // would no longer match the sum.
        SetUdpChecksum(udp);
    }

    // In an RDT test no G3 file is written, but the image is complete and the list still points at
    // it.
    if (!set.GetIsRdtTest() && !SaveUdpG3Files(udp, ReadUdpFileSettings(set)))
        return Fail(UDP_ERR_SAVE, "saving", std::string("could not write ") + UDP_G3_FILE + " and " +
                                                UDP_PARTITION_FILE + " in " + set.GetFlashUdpPath());

    // Read back from the finished image, so the caller gets the same value the image holds.
    out.dwUserSecCnt = udp.DWord(368);
    return true;
}

// The capacity comes from the caller and is not computed here. Only running out of serial numbers
// records an error code; other failures just log and return false.
bool CBuildUDP::BuildG0(UDP_TAB_LIST& list, DWORD secCap, DWORD bindArg) {
    T_G0_UDP& g0 = NewImage(m_pG0, list);

    const BUILD_UDP_INPUT& in = m_in;
    if (in.pSettings == nullptr || in.pFlash == nullptr || in.pDisk == nullptr || in.pDevA == nullptr ||
        in.pCode == nullptr)
        return Fail(0, "BuildG0", "an input is missing");
    CSettingConf& set = *in.pSettings;
    const _STR_DISK_PARAM& disk = *in.pDisk;
    const _STR_FLASH_PARAM& f = in.pFlash->m_tFlashParam;
    const _STR_OTHER_CID oc = set.GetOtherCid();
    const _STR_FAE_SET fae = in.pFae != nullptr ? *in.pFae : set.GetFaeSet();
    _STR_DRIVER_PARAM dp;
    set.GetDriverParam(dp);

    UDP_G0_INPUT g;
    g.dwSecCap = secCap;
    g.bySmartC7 = oc.SMART_C7;
    g.bySmartC3 = oc.SMART_C3;
    g.bySmartC4 = oc.SMART_C4;
    g.bySmartC5 = oc.SMART_C5;
    g.bySmartC6 = oc.SMART_C6;
    g.bySmart05 = oc.SMART_05;
    g.bySmartA3 = oc.SMART_A3;
    g.bySmartB5 = oc.SMART_B5;
    g.bySmartB6 = oc.SMART_B6;
    g.bySmartA9 = oc.SMART_A9;
    g.fixDeviceTemp = oc.IS_FIX_DEVICE_TEMP != 0;
    g.maxTempAt54 = oc.IS_MAX_TEMP_AT_54 != 0;
    g.byAdjustTemp = static_cast<BYTE>(oc.ADJUST_TEMP);
    g.byMaxTemperature = static_cast<BYTE>(oc.MAX_TEMPERATURE);
    g.phyXcfgd = {dp.PHY_XCFGD0, dp.PHY_XCFGD1, dp.PHY_XCFGD2, dp.PHY_XCFGD3};
    g.phyXcfga = {dp.PHY_XCFGA0, dp.PHY_XCFGA1, dp.PHY_XCFGA2, dp.PHY_XCFGA3};
    _STR_LUN_ADDR_RANGE range{};
    CalcLunAddrRange(disk.tChannelModel.byChannelNum, disk.tCeModel.byCeNum, &f, range);
    // Counts the blocks of enabled LUNs only: 8 LUNs of 1024 blocks give 8192.
    g.dwTotalBlks = GetEnabledLunCnt(in.pDevA) * DWORD{f.wTotalBlock};
    g.dwLunGapBlks = range.dwDriveGap;
    g.byVendorParam0 = fae.VENDOR_PARAM0;
    g.wD2h = fae.D2H;
    g.virtualPlaneBind = set.GetIsVirtualPlaenBindBlk();
    g.dwBindArg = bindArg;
    g.llf = set.GetIsLlf();
    g.rdtTest = set.GetIsRdtTest();
    g.dwScanType = set.GetScanType();
    g.dwPhyBistcr = dp.PHY_BISTCR;

    const int mcu = set.GetMcuType();
    // Tested before a serial number is requested, so an unsupported controller type does not ask
    // for one.
    if (mcu < 3 || mcu > 5) return Fail(0, "BuildG0", "controller type " + std::to_string(mcu));

    std::string serial;
    if (set.GetNextSerialNo(&serial, disk.byPortNo) == 0)
        return Fail(UDP_ERR_NO_SERIAL, "BuildG0", "no serial number left for port " + std::to_string(disk.byPortNo));

    const BYTE core = set.GetCsBtCoreType();
    // 3 selects the cache variant, 0 and 1 the single-core one, and everything else the dual-core
    // one, so this choice has no failing value.
    const CODE_TYPE idType = core == 3 ? E_MP_GOCACHE_IDENTIFY
                             : core <= 1 ? E_MP_SINGLE_IDENTIFY
                                         : E_MP_DUAL_IDENTIFY;
    CODE_DATA_INFO code;
    // The template is read from byte 512 on, so the code must cover those 512 bytes plus a whole
    // IDENTIFY block; a shorter one would be read past its end.
    if (!in.pCode->GetCodeDataInfo(idType, code) || code.pData == nullptr ||
        code.dwLen < 512 + UdpG0::IDENTIFY_SIZE)
        return Fail(0, "BuildG0",
                    "identify code " + std::to_string(int{idType}) + " has no IDENTIFY template from byte 512");

    // The zeroing matters: PutText writes no terminator and leaves the rest of a field alone. The
    // template pointer borrows the code manager's data, which must stay in place until
    // BuildIdentifyData has run.
    _STR_IDENTIFY_PARAM ip{};
    ip.pTemplate = code.pData + 512;
    // The identify data reports 2048 sectors fewer than the capacity stored in g.dwSecCap: 1000000
    // becomes 997952.
    ip.dwCapacity = secCap - 2048;
    ip.bTrim = set.GetIsSupportTrim();
    _STR_PROTOCOL_PARAM proto;
    set.GetProtocol(proto);
    ip.bNcq = proto.IS_SUPPORT_NCQ;
    ip.bSecurity = set.GetIsSupportSecurity();
    ip.bHipm = set.GetEnableHipm();
    ip.bDipm = set.GetEnableDipm();
    ip.bDevSlp = set.GetIsSupportDevslp();
    ip.dMaxSataSpeed = set.GetMaxSataSpeed();
    const _STR_SERIAL_NO_INFO sn = set.GetSerialNoInfo();
    // Copying at most one byte less than the field keeps its last byte zero, so even a cut text
    // stays terminated. The other sizeof - 1 copies below rely on the same.
    PutText(ip.szWwn, sizeof ip.szWwn - 1, FieldText(sn.WWN, sizeof sn.WWN));
    PutText(ip.szSerialNo, sizeof ip.szSerialNo - 1, serial);
    // With logs moved, the operator may name the drive by its assigned serial
    // text; only a plain identifier may become the model text, never a path.
    std::string model = FieldText(sn.MODEL_NAME, sizeof sn.MODEL_NAME);
    if (set.GetMoveLogTo()) {
        const std::string assigned = FieldText(disk.assignedSerialNo, sizeof disk.assignedSerialNo);
        // An empty assigned text silently leaves MODEL_NAME in place. A refused one does so with a
        // warning that gives its length and not its content.
        if (IsPlainIdentifier(assigned))
            model = assigned;
        else if (!assigned.empty() && in.pLog != nullptr)
            in.pLog->WriteDebugLog(LOG_WARNING, __FILE__, "CBuildUDP",
                                   "assigned serial text of " + std::to_string(assigned.size()) +
                                       " characters is not a plain identifier; model text from MODEL_NAME",
                                   0, __LINE__);
    }
    PutText(ip.szModelName, MODEL_ROOM, model);
    PutText(ip.szFirmwareVer, sizeof ip.szFirmwareVer - 1, FieldText(sn.FIRMWARE_VERSION, sizeof sn.FIRMWARE_VERSION));
    PutText(ip.szVendorSpecific, sizeof ip.szVendorSpecific - 1,
            FieldText(sn.VENDOR_SPECIFIC, sizeof sn.VENDOR_SPECIFIC));
    ip.bySelector = mcu == 4 ? 1 : 0;
    const std::string subVer = set.GetSubVer();
    // Drops the first three characters, so "01.234" gives "234". A text of three or fewer leaves
    // the field zero.
    if (subVer.size() > 3) PutText(ip.szSubVer, sizeof ip.szSubVer - 1, subVer.substr(3));
    ip.bySscDisabled = set.GetDisableSsc() ? 1 : 0;
    PutText(ip.szFlashId, sizeof ip.szFlashId - 1, FieldText(disk.szFlashId, sizeof disk.szFlashId));
    BYTE ch = 0, ce = 0, lun = 0;
    GetValidChCeLunNum(in.pDevA, ch, ce, lun);
    ip.byChannelNum = ch;
    ip.byCeNum = ce;
    std::string date;
    // Removes the dashes and keeps the remaining characters in order.
    for (char c : sn.PRODUCTION_DATE)
        if (c != '-') date += c;
    PutText(ip.szProductDate, sizeof ip.szProductDate - 1, date);
    ip.bRzat = proto.IS_RZAT;
    ip.bDrat = proto.IS_DRAT;
    // Writes into the G0 input, so the parameters must be complete before this call and FillUdpG0
    // has to come after it.
    BuildIdentifyData(g.identify.data(), ip);

    if (UDP_STEP_RESULT r = FillUdpG0(g0, g); !r) return Fail(0, "BuildG0", r.why);
    // Unlike the G3 files, this one is written in an RDT test as well.
    if (!SaveUdpG0File(g0, ReadUdpFileSettings(set)))
        return Fail(0, "BuildG0", std::string("could not write ") + UDP_G0_FILE + " in " + set.GetFlashUdpPath());
    return true;
}
