/*
 * Erases blocks of a drive while leaving its table blocks and marked bad blocks alone.
 * SwitchCodeForTable switches the drive's code, then walks the LUNs and erases block by block up
 * to each zone end. After that it either erases the super blocks of a given list, which
 * CollectEraseList prepares, or switches to the scan code and has EraseFirstDieBlkRange clear the
 * upper range of the first die. The first failure ends the work with 0, and what was erased by
 * then stays erased.
 */
#include "production/TableBlockErase.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "OfficialAlg/BuildTable.h"
#include "WrAlgTabManage/BasicWrTab.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "production/StepErrorSince.h"
#include "scan/NorScanEnvir.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtInfoManage.h"
#include "scan/ScanRequests.h"
#include "scan/TableEnvir.h"

namespace {

constexpr BYTE kMpKindSimulated = 6;
constexpr std::size_t kStatusLen = 256;

_STR_TAB_ADDR_INFO ErasePiece(const _STR_FLASH_PARAM& p, BYTE planes, BYTE ch, BYTE ce, BYTE lun, DWORD block) {
    _STR_TAB_ADDR_INFO piece;
    piece.dwLen = 512;
    piece.dwTabKind = 255;
    piece.adwRes24[1] = p.dwMaxBytePerPage;
    piece.wDmaLen = 512;
    piece.byEccMode = 24;
    piece.byCh = ch;
    piece.byCe = ce;
    piece.byLun = lun;
    // With 4 planes, block 1027 lies in plane 3. A plane count of 0 gives plane 0 instead of a
    // division by zero.
    piece.byPlane = static_cast<BYTE>(planes != 0 ? block % planes : 0);
    piece.dwBlock = block;
    // The row is the block's first page: block 10 at 1152 pages per block is row 11520.
    piece.dwRowAgain = block * p.wRealPageOfBlock;
    return piece;
}

// A block the record calls bad: failed or factory-marked, by a scan or by
// the RDT verdicts. Erasing it fails its status (ending the step) and would
// wipe a factory mark; no table lives there.
bool MarkedBad(const CLunDevInfo* lun, DWORD block) {
    // Without a record for the block nothing speaks against erasing it.
    if (lun == nullptr || block >= lun->blocks.size()) return false;
    const BYTE flag = lun->blocks[block].byFlag;
    // The range test relies on the RDT marks being numbered consecutively from ERASE to ORIGINAL;
    // a new mark placed between them would count as bad.
    return flag == BLK_STATUS_BAD || (flag >= RdtMark::ERASE && flag <= RdtMark::ORIGINAL);
}

}  // namespace

int EraseFirstDieBlkRange(CBaseFlashConf* flash, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBasicCMD* cmd,
                          const _STR_EXTEND_FLASH_INFO* ext, DWORD a, DWORD b, const std::string& envirName) {
    if (flash == nullptr || first == nullptr || cmd == nullptr) return 0;
    scan::CTarqNorScanEnvir envir(cmd, envirName);
    envir.InitEnvir(flash, ext, first, second);
    // LUN 0 of the first enabled CE of the first enabled channel.
    BYTE ch = 0xFF, ce = 0xFF;
    // 0xFF means nothing found yet and also ends the outer loop after the first hit. The counts
    // are capped at the array sizes, so a damaged record cannot lead past them.
    for (BYTE c = 0; c < std::min(first->model.byChannelNum, DEV_MAX_CHANNEL) && ch == 0xFF; ++c) {
        if (first->model.abyChannelOff[c] != 0) continue;
        for (BYTE e = 0; e < std::min(GetCeNum(c, first), DEV_MAX_CE); ++e)
            if (first->model.atCe[c].abyCeOff[e] == 0) {
                ch = c;
                ce = e;
                break;
            }
    }
    if (ch == 0xFF || !IsValidLun(first, ch, ce, 0)) return 0;
    const _STR_FLASH_PARAM& p = flash->m_tFlashParam;
    const DWORD planes = std::max<DWORD>(p.byPlaneNum, 1);
    // The range is widened to whole plane groups, with b itself excluded: with 4 planes, a = 10
    // and b = 21 the loop runs from 8 to 24 and issues commands for 8, 12, 16 and 20.
    const DWORD end = planes * ((b + planes - 1) / planes);
    for (DWORD m = planes * (a / planes); m < end; m += planes) {
        if (envir.SwitchLunEnvir(ch, ce, 0, 0, 1, 0) == 0) return 0;
        _STR_SCAN_REQ req{};
        BYTE* r = req.raw.data();
        r[ScanReq::CHANNEL] = ch;
        r[ScanReq::CE] = ce;
        r[ScanReq::LUN] = 0;
        // The address is a page number, the first page of the group's first block.
        LeStore32(r, ScanReq::PAGE_ADDR, m * p.wRealPageOfBlock);
        r[ScanReq::PLUGIN_MARK] = 1;
        LeStore16(r, ScanReq::ERASE_MARK, 1);
        LeStore32(r, ScanReq::MODE, 1);
        r[40] = r[41] = r[45] = r[46] = 1;
        std::array<BYTE, SCAN_CMD_SIZE> block{};
        envir.BuildScanCmd(&req, block.data());
        std::array<BYTE, kStatusLen> status{};
        if (cmd->ExecFlashCmd(block.data(), status.data(), kStatusLen) == 0) return 0;
    }
    return 1;
}

int SwitchCodeForTable(CCodeManage* code, CBaseFlashConf* flash, CErrorCode* err, scan::ITableEnvir* envir,
                       const _STR_EXTEND_FLASH_INFO* ext, _STR_DEVICE_INFO* slc, CBasicCMD* cmd, int rangeFlag,
                       const tableerase::ZoneEnds& zones, const std::vector<_STR_RDT_INFO_BLK>& rdtList,
                       const std::string& logName, const std::vector<tableerase::EraseEntry>& eraseList) {
    if (code == nullptr || flash == nullptr || slc == nullptr || cmd == nullptr) return 0;
    code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
    // Has to be taken before the switch, so that an error held from earlier is not reported as the
    // reason the switch failed.
    const CStepErrorSince since(cmd, code);
    if (!code->SwitchToWriteBootAlgTableScan()) {
        since.RecordOr(err, "CodeManage", 16);
        return 0;
    }
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf->GetMpType() != kMpKindSimulated && envir != nullptr) envir->ClearEnvirCache();
    std::vector<_STR_LUN_BLK_LIST> keep;
    // The blocks to spare are gathered before the first erase.
    CollectBlkByStatus(flash, slc, keep);
    CBasicWrTab wr(std::string(), std::string(), cmd, envir);
    const _STR_FLASH_PARAM& p = flash->m_tFlashParam;
    const BYTE planes = p.byPlaneNum;
    const DWORD blocks = static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun);
    // Blocks beyond a zone end are erased only when the RDT list names them.
    std::unordered_set<DWORD> rdtBlocks;
    // Kept by number alone: a block the list names for one die passes the zone limit on the others
    // too.
    for (const _STR_RDT_INFO_BLK& e : rdtList) rdtBlocks.insert(e.dwBlock);
    DWORD zmin = std::numeric_limits<DWORD>::max();
    bool ok = true;
    ForEachPopulated(slc, [&](BYTE ch, BYTE ce, BYTE lun) {
        // Flat index with 16 CEs per channel and 16 LUNs per CE: channel 1, CE 2, LUN 0 is entry
        // 288. A position beyond the list gets zone end 0.
        const std::size_t at = (std::size_t{ch} * 16 + ce) * 16 + lun;
        const DWORD z = at < zones.size() ? zones[at] : 0;
        // The smallest zone end of all LUNs becomes the start of the final range erase.
        zmin = std::min(zmin, z);
        const std::vector<WORD>* tables = nullptr;
        for (const _STR_LUN_BLK_LIST& l : keep)
            if (l.byCh == ch && l.byCe == ce && l.byLun == lun) tables = &l.blocks;
        const CLunDevInfo* rec = GetLunDevInfo(slc, ch, ce, lun);
        for (DWORD i = 0; i < blocks; ++i) {
            // The zone end itself is still erased: with z = 100, blocks 0 to 100 are taken and 101
            // only if the RDT list has it.
            if (i > z && rdtBlocks.count(i) == 0) continue;
            if (tables != nullptr && std::find(tables->begin(), tables->end(), static_cast<WORD>(i)) != tables->end())
                continue;
            if (MarkedBad(rec, i)) continue;
            if (!wr.EraseBlk(ErasePiece(p, planes, ch, ce, lun, i))) {
                // Returning leaves only the lambda, so ok carries the failure out to the function.
                ok = false;
                return false;
            }
        }
        return true;
    });
    if (!ok) return 0;
    if (!conf->GetIsEraseAllBlk() && rangeFlag == 0) {
        // An entry stands for one block in each plane: super block 5 with 4 planes covers blocks
        // 20 to 23.
        for (const tableerase::EraseEntry& e : eraseList)
            for (BYTE k = 0; k < planes; ++k)
                if (!wr.EraseBlk(ErasePiece(p, planes, e.ch, e.ce, e.lun, e.superBlock * planes + k))) return 0;
        return 1;
    }
    // The range erase sends its commands through the scan environment, so the scan code has to be
    // running first.
    if (!code->SwitchCode(E_SCAN_CODE)) return 0;
    return EraseFirstDieBlkRange(flash, slc, slc, cmd, ext, zmin, blocks, logName);
}

std::vector<tableerase::EraseEntry> tableerase::CollectEraseList(const CBuildTable& build) {
    std::vector<LUN_ENTRY> blocks;
    build.CollectEraseBlkList(blocks);
    std::vector<EraseEntry> out;
    out.reserve(blocks.size());
    // The braces fill EraseEntry by position, so this order must follow its fields; dwVal is used
    // as the super block number.
    for (const LUN_ENTRY& e : blocks) out.push_back({e.byCh, e.byCe, e.byLun, e.dwVal});
    return out;
}
