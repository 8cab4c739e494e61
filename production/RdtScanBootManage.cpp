/*
 * Prepares one channel/CE/LUN of a drive to boot and, for the RDT scan, to hold the scan's
 * records. MakeRdtBootTable groups the boot points by block, reads the drive's earlier record,
 * settles four block lists (S boot, R info, D data, W logs), marks S as the good blocks and builds
 * the boot table, then has WriteRdtInfoArea erase, program and verify the area. The block
 * qualities in the SLC record are shared state: block choice reads them, and SetQualityByBlkList
 * overwrites them afterwards, so the order matters. The lists also pass through files under the
 * RDT_INFO folder, which must be set first. MakeFlyCodeBootTable is the shorter path, taking its
 * blocks from boot indexes already found.
 */
#include "production/RdtScanBootManage.h"

#include <algorithm>
#include <cstring>

#include "boot/AlgBlkManage.h"
#include "boot/AnalyBadCol.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/BlkStatus.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "flashconf/PindrelTag.h"
#include "platform/profile.h"
#include "production/BadBlkInherit.h"
#include "production/StepErrorSince.h"
#include "scan/BaseEnvir.h"
#include "scan/BlankCheck.h"
#include "scan/NorScanEnvir.h"
#include "scan/ScanRequests.h"

using rdtboot::BlockList;
namespace Info = TarqRdtForm::Info;

namespace {

constexpr char kBootBlkFile[] = "\\BootBlk.bin";
constexpr char kRdtInfoBlkFile[] = "\\RdtInfoBlk.bin";
constexpr char kOrgBadBlkFile[] = "\\OrgBadBlk.bin";
constexpr char kWearTabBlkFile[] = "\\WearTabBlk.bin";
constexpr std::size_t kStatusLen = 512;
constexpr std::size_t kVendorRecordLen = 512;

bool Holds(const BlockList& list, DWORD block) { return std::find(list.begin(), list.end(), block) != list.end(); }

// A group is named by the block of its first page, so row 1030 with 256 pages a block gives block
// 4. The group must not be empty and realPages must not be 0; MakeRdtBootTable rejects a zero page
// count before it forms groups.
DWORD GroupBlock(const BlockGroup& g, DWORD realPages) { return g.front().front().dwPage / realPages; }

// An empty file succeeds with an empty buffer and a missing one fails, so callers can tell
// "nothing logged" from "no file". The old content of out is replaced, which lets one buffer serve
// several files.
bool LoadWhole(const std::string& path, std::vector<BYTE>& out) {
    if (!PublicW32::IsFileExist(path)) return false;
    const ULONGLONG len = PublicW32::GetFileLength(path.c_str());
    out.assign(static_cast<std::size_t>(len), 0);
    return len == 0 || PublicW32::LoadFileToBuff(path.c_str(), out.data(), static_cast<DWORD>(len));
}

// Replaces the file; a folder that cannot be made skips it.
void SaveReplacing(const std::string& path, const BYTE* data, std::size_t len) {
    if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(path))) return;
    PublicW32::SaveBuffToFile(path.c_str(), data, len, true);
}

}  // namespace

// CeDir and the parent folder used for DiskInfo.bin and ParamLog.bin derive from this path, so it
// has to be set before lists are saved or the area is written.
void CRDTScanBootManage::SetRdtInfoDir(const std::string& portName) {
    m_rdtInfoDir = PublicW32::GetModulePath() + "\\UI_3\\log\\" + portName + "\\RDT_INFO";
}

std::string CRDTScanBootManage::CeDir() const {
    return m_rdtInfoDir + "\\ch" + std::to_string(m_chNo) + "_ce" + std::to_string(m_ceNo);
}

BYTE CRDTScanBootManage::ScanType() const { return CSettingConf::GetInstance()->GetScanType(); }

bool CRDTScanBootManage::ChangeIdFlash() const {
    return !CExtendFlashConf::GetInstance()->GetChangeIdFrom(m_pBasicFlashInfo->GetFlashId().c_str()).empty();
}

// The plane count depends on a setting as well as on the flash, so everything that groups blocks
// by plane asks here and gets the same answer.
BYTE CRDTScanBootManage::Planes() const {
    return m_pBasicFlashInfo->GetPlaneNum(CSettingConf::GetInstance()->IsRdtTestAndLlf());
}

// Only the pointers are kept, so both block managers must outlive the block choice that consults
// them.
void CRDTScanBootManage::SetRunBlocks(const CAlgBlkManage* tables, const CAlgBlkManage* nandBoot) {
    m_pRunTabBlks = tables;
    m_pRunBootBlks = nandBoot;
}

// Tests the whole plane group around the block, not just the block: with 4 planes, block 10 checks
// blocks 8 to 11. A null manager reserves nothing, and a plane count of 0 is taken as 1 to keep
// the division valid.
bool CRDTScanBootManage::PlaneGroupIn(const CAlgBlkManage* blocks, DWORD block) const {
    if (blocks == nullptr) return false;
    const DWORD p = std::max<DWORD>(Planes(), 1);
    for (DWORD b = block / p * p; b < block / p * p + p; ++b)
        if (blocks->IsBlkExist({m_chNo, m_ceNo, m_lunNo, 0, b, 0})) return true;
    return false;
}

// Prefers the error the command object raised after the snapshot, which says more than the step's
// general code; the fallback is used when no such error arose.
void CRDTScanBootManage::RecordCmdError(const CStepErrorSince& since, short fallback) {
    std::string key;
    short code = 0;
    if (since.Arisen(key, code))
        RecordError(key, code);
    else
        RecordBootError(fallback);
}

// Records nothing when the environment is not a CBaseEnvir or holds no error, so callers that need
// an error in every case add their own afterwards.
void CRDTScanBootManage::RecordEnvirError(scan::CNorScanEnvir* envir) {
    if (auto* base = dynamic_cast<scan::CBaseEnvir*>(envir); base != nullptr && base->GetFirstErrorCode() != 0)
        RecordError(base->GetFirstErrorKey(), static_cast<short>(base->GetFirstErrorCode()));
}

// ---- block lists -------------------------------------------------------------------------

int CRDTScanBootManage::SetQualityByBlkList(const BlockList& list) {
    // Overwrites the quality of every block of the LUN: 0 for the listed ones, 0xFF for the rest.
    // The measured qualities are lost, so ChooseRdtBlocks, which compares them with a threshold,
    // must run before this.
    CLunDevInfo* lun = GetLunDevInfo(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo);
    if (lun == nullptr) {
        RecordBootError(RDT_BOOT_ERR_NO_LUN);
        return 0;
    }
    for (std::size_t j = 0; j < lun->blocks.size(); ++j) lun->blocks[j].byFlag = Holds(list, j) ? 0 : 0xFF;
    return 1;
}

int CRDTScanBootManage::SetQualityByBootPaints(const std::vector<AnalysisLayerDef::_BOOT_PAINT>& paints) {
    BlockList list;
    // Block lists hold 16-bit numbers. A larger block is dropped because the cast would turn it
    // into another block, 0x10005 into 5 for example. If no paint matches this LUN, the list is
    // empty and every block ends up at 0xFF.
    for (const auto& p : paints)
        if (p.byChannel == m_chNo && p.byCe == m_ceNo && p.byLun == m_lunNo && p.dwBlock <= 0xFFFF)
            list.push_back(static_cast<WORD>(p.dwBlock));
    return SetQualityByBlkList(list);
}

int CRDTScanBootManage::MakeFlyCodeBootTable(const std::vector<AnalysisLayerDef::_BOOT_PAINT>& paints, TAB_MAP& out) {
    // The qualities must be set before the table is built, as they are how the chosen blocks are
    // passed on; MakeBootTable takes no block list.
    if (SetQualityByBootPaints(paints) == 0) return 0;
    if (MakeBootTable(out) == 0) {
        RecordBootError(RDT_BOOT_ERR_BOOT_TABLE);
        return 0;
    }
    return 1;
}

// Two blocks share a plane group when their numbers divide to the same value: with 4 planes, 9 and
// 11 both give 2, while 12 gives 3. A plane count of 0 matches nothing.
bool CRDTScanBootManage::IsSamePlaneGroup(const BlockList& list, DWORD block) {
    const DWORD p = Planes();
    if (p == 0) return false;
    for (WORD b : list)
        if (b / p == block / p) return true;
    return false;
}

bool CRDTScanBootManage::LoadRdtBlkFiles(const std::string& folder, Lists& l) {
    const std::string dir =
        folder + "\\RDT_INFO\\ch" + std::to_string(m_chNo) + "_ce" + std::to_string(m_ceNo);
    // Loading stops at the first list that fails, so on false the earlier lists may already be
    // filled and the caller must not use them.
    return rdtboot::LoadBlockList(dir + kBootBlkFile, l.S) && rdtboot::LoadBlockList(dir + kRdtInfoBlkFile, l.R) &&
           rdtboot::LoadBlockList(dir + kOrgBadBlkFile, l.D) && rdtboot::LoadBlockList(dir + kWearTabBlkFile, l.W);
}

bool CRDTScanBootManage::SaveRdtBlkFiles(const Lists& l) {
    // A run replaces its own lists: appending behind an earlier run's would
    // leave that run's first entries at the front, where the logs read them.
    const std::string dir = CeDir();
    // WriteRdtInfoArea reads the first entry of each list back from these files, so they have to
    // be saved before it runs, also when the lists were loaded from another folder.
    return rdtboot::SaveBlockList(dir + kBootBlkFile, l.S) && rdtboot::SaveBlockList(dir + kRdtInfoBlkFile, l.R) &&
           rdtboot::SaveBlockList(dir + kOrgBadBlkFile, l.D) && rdtboot::SaveBlockList(dir + kWearTabBlkFile, l.W);
}

// Walks the block groups in order and fills S, then R, then D, and takes W out of D. With S
// already filled the boot phase is skipped, which is how a changed-ID drive picks its boot blocks
// from one grouping and its area blocks from another. bootOnly stops after S. Returns 1, or 0 with
// an error recorded.
int CRDTScanBootManage::ChooseRdtBlocks(Lists& l, const std::vector<BlockGroup>& groups, scan::CNorScanEnvir* envir,
                                        CBasicCMD* cmd, const rdtboot::AreaPages& pages, bool bootOnly) {
    if (!IsValidLun(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo) ||
        GetLunDevInfo(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo) == nullptr) {
        RecordBootError(RDT_BOOT_ERR_NO_LUN);
        return 0;
    }
    const CLunDevInfo* lun = GetLunDevInfo(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo);
    const _STR_FLASH_PARAM& fp = Fp();
    const DWORD R = fp.wRealPageOfBlock;
    const DWORD lunBlocks = static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun;
    // Lower quality values are better and the limit is 60 percent of the table ECC, rounded down:
    // with byTabEcc 40, T is 24, so a block at 23 passes and one at 24 does not. Blocks beyond the
    // record count as 0xFF.
    const WORD T = static_cast<WORD>(m_pBootCfgInfo->byTabEcc * 6 / 10);
    auto quality = [&](DWORD b) -> DWORD { return b < lun->blocks.size() ? lun->blocks[b].byFlag : 0xFF; };
    // Keeps off the blocks named in the drive's previous record, so that it is not overwritten by
    // the choice itself. Without a valid record no block is excluded here.
    auto usedBefore = [&](DWORD b) {
        return m_prevRdtInfoValid != 0 &&
               (b == LeLoad16(m_prevRdtInfo.data(), Info::INFO_BLOCK) ||
                b == LeLoad16(m_prevRdtInfo.data(), Info::ORG_LAST_BLOCK));
    };
    // Every page tried reloads the scan environment from the settings: the
    // choice reads one version of them, each file checked against the disk once.
    const plat::ProfileReadScope oneVersion;
    scan::BlankCheckContext ctx;
    scan::BlankCheckInit(ctx, envir, cmd, m_pBasicFlashInfo);
    // 1 erased, 0 not, -1 the test could not run.
    auto erased = [&](DWORD b, DWORD pageCount) {
        int result = 0;
        if (scan::CheckPageErased(ctx, m_chNo, m_ceNo, m_lunNo, static_cast<WORD>(b), pageCount, result) == 0)
            return -1;
        return result == 1 ? 1 : 0;
    };

    // Used as it stands when S came in filled: the area walk then starts at the second group.
    // Otherwise the boot phase moves it to the first group it did not look at.
    std::size_t next = 1;
    if (l.S.empty()) {
        // Each boot block holds a whole boot (index, table and code): the
        // boot-point search afterwards looks for the configured number of
        // boot blocks among those chosen here, so the walk completes a copy
        // for each of them, whatever number of table copies a block holds.
        // Copied out first: the packed record's fields may lie unaligned,
        // and std::max binds references to them.
        const DWORD tableCopies = m_pBootCfgInfo->byBootTabNum;
        const DWORD bootBlocks = m_pBootCfgInfo->dwBootBlkNum;
        const DWORD copiesWanted = std::max(tableCopies, bootBlocks);
        DWORD copies = 0, copyPages = 0;
        std::size_t g = 0;
        for (; g < groups.size() && copies < copiesWanted; ++g) {
            const DWORD b = GroupBlock(groups[g], R);
            // The checks on known data come first because the erase test has to read the flash for
            // each block that gets that far.
            if (b >= lunBlocks || quality(b) >= T || usedBefore(b) || PlaneGroupIn(m_pRunTabBlks, b)) continue;
            const int e = erased(b, static_cast<DWORD>(groups[g].size()));
            if (e < 0) {
                RecordBootError(RDT_BOOT_ERR_ERASE_TEST);
                return 0;
            }
            // A block that is merely not erased is passed over, while a test that could not run
            // ends the choice, since the blocks after it could not be judged either.
            if (e == 0) continue;
            l.S.push_back(static_cast<WORD>(b));
            copyPages += static_cast<DWORD>(groups[g].size());
            // A copy may span several blocks, and pages left over in its last block do not count
            // towards the next copy. With pages.boot 300 and 128 pages a group, the sums are 128,
            // 256 and 384, so three blocks make one copy and the next starts again at 0.
            if (copyPages >= pages.boot) {
                ++copies;
                copyPages = 0;
            }
        }
        if (copies < copiesWanted) {
            RecordBootError(RDT_BOOT_ERR_NO_LUN);
            return 0;
        }
        next = g;
    }
    if (bootOnly) return 1;

    // Blocks 0 to 3 stay the boot ROM's; a block beside a boot block in its
    // plane group would be erased with it by a multi-plane erase.
    auto areaBlock = [&](DWORD b, const BlockList& avoid) {
        return b >= rdtboot::kBootRomBlocks && b < lunBlocks && !IsSamePlaneGroup(avoid, b) && !usedBefore(b) &&
               !PlaneGroupIn(m_pRunTabBlks, b) && !PlaneGroupIn(m_pRunBootBlks, b);
    };
    // Takes groups until their pages cover wanted. It advances the shared next, so a group used or
    // rejected in the info phase is not looked at again in the data phase. slcPages counts a block
    // by its SLC pages instead of by the group's size, and the erase test covers that same number
    // of pages.
    auto fillPhase = [&](DWORD wanted, const BlockList& avoid, BlockList& into, bool slcPages, short shortErr) {
        DWORD sum = 0;
        for (; next < groups.size() && sum < wanted; ++next) {
            const DWORD b = GroupBlock(groups[next], R);
            if (!areaBlock(b, avoid)) continue;
            const DWORD count = slcPages ? fp.wSlcPageOfBlock : static_cast<DWORD>(groups[next].size());
            // The snapshot must be taken before the test, so that only an error raised by this
            // test, not an older one, replaces the fallback.
            const CStepErrorSince beforeCheck(cmd);
            const int e = erased(b, count);
            if (e < 0) {
                RecordCmdError(beforeCheck, RDT_BOOT_ERR_ERASE_TEST);
                return false;
            }
            if (e == 0) continue;
            into.push_back(static_cast<WORD>(b));
            sum += count;
        }
        if (sum < wanted) {
            RecordBootError(shortErr);
            return false;
        }
        return true;
    };
    if (pages.info > 0 && !fillPhase(pages.info, l.S, l.R, false, RDT_BOOT_ERR_INFO_BLOCKS)) return 0;
    if (pages.org > 0) {
        // Data blocks must stay out of the plane groups of both the boot and the info blocks,
        // hence the joined list.
        BlockList avoid = l.S;
        avoid.insert(avoid.end(), l.R.begin(), l.R.end());
        if (!fillPhase(pages.org, avoid, l.D, true, RDT_BOOT_ERR_DATA_BLOCKS)) return 0;
    }
    // The logs share the data blocks: each one offers its SLC pages less those set aside for the
    // bad-block map. With 100 SLC pages, pages.org 10 and pages.wear 150, the sum goes 90, 180, so
    // W gets the first two blocks of D.
    if (pages.wear > 0 && pages.org > 0) {
        WORD sum = 0;
        for (WORD b : l.D) {
            if (sum >= pages.wear) break;
            l.W.push_back(b);
            sum = static_cast<WORD>(sum + fp.wSlcPageOfBlock - pages.org);
        }
        if (sum < pages.wear) {
            RecordBootError(RDT_BOOT_ERR_WEAR_BLOCKS);
            return 0;
        }
    }
    return 1;
}

// ---- the drive's record ------------------------------------------------------------------

int CRDTScanBootManage::ReadPrevRdtInfo(scan::CNorScanEnvir* envir, CBasicCMD* cmd) {
    m_prevRdtInfoValid = 0;
    if (envir == nullptr || cmd == nullptr) return 0;
    envir->ReloadEnvir(0);
    std::array<BYTE, kVendorRecordLen> req{};
    req[0] = TarqRdtForm::kInfoRequest;
    req[Info::REQ_SUBCODE] = Info::kReadForm;
    req[Info::REQ_CHANNEL] = m_chNo;
    req[Info::REQ_CE] = m_ceNo;
    LeStore16(req.data(), Info::REQ_KIND, 4);
    m_prevRdtInfo.fill(0);
    if (cmd->ExecVendorCmd(req.data(), m_prevRdtInfo.data(), Info::SIZE) == 0) return 0;
    // Both tags must match before any block number in the record is used; a buffer that merely
    // came back filled is not enough.
    m_prevRdtInfoValid = LeLoad32(m_prevRdtInfo.data(), Info::TAG0_AT) == Info::TAG0 &&
                         LeLoad32(m_prevRdtInfo.data(), Info::TAG1_AT) == Info::TAG1;
    return m_prevRdtInfoValid;
}

// Sends the record for the given row, then reads it back with the same request switched to the
// read form. Success means the bytes returned equal m_rdtInfo, not just that both commands went
// through.
int CRDTScanBootManage::SendRdtInfo(scan::CNorScanEnvir* envir, CBasicCMD* cmd, DWORD row) {
    envir->ReloadEnvir(0);
    std::array<BYTE, kVendorRecordLen> req{};
    req[0] = TarqRdtForm::kInfoRequest;
    req[Info::REQ_SUBCODE] = Info::kWriteForm;
    req[Info::REQ_CHANNEL] = m_chNo;
    req[Info::REQ_CE] = m_ceNo;
    LeStore16(req.data(), Info::REQ_KIND, 4);
    LeStore32(req.data(), Info::REQ_ROW, row);
    // The command gets a copy because its buffer parameter is writable; m_rdtInfo must stay
    // unchanged as the reference for the comparison below.
    std::array<BYTE, Info::SIZE> sent = m_rdtInfo;
    if (cmd->ExecVendorCmd(req.data(), sent.data(), Info::SIZE) == 0) return 0;
    req[Info::REQ_SUBCODE] = Info::kReadForm;
    std::array<BYTE, Info::SIZE> back{};
    if (cmd->ExecVendorCmd(req.data(), back.data(), Info::SIZE) == 0) return 0;
    return back == m_rdtInfo ? 1 : 0;
}

// ---- pages -------------------------------------------------------------------------------

int CRDTScanBootManage::EraseBlock(scan::CNorScanEnvir* envir, CBasicCMD* cmd, DWORD block) {
    _STR_SCAN_REQ req;
    BYTE* q = req.raw.data();
    q[ScanReq::CHANNEL] = m_chNo;
    q[ScanReq::CE] = m_ceNo;
    q[ScanReq::LUN] = m_lunNo;
    LeStore32(q, ScanReq::SECTORS, 1);
    // The scan request addresses pages, so the block number is turned into the row of its first
    // page.
    LeStore32(q, ScanReq::PAGE_ADDR, block * Fp().wRealPageOfBlock);
    LeStore16(q, ScanReq::PLUGIN_MARK, 1);
    q[ScanReq::ERASE_MARK] = 1;
    LeStore32(q, ScanReq::MODE, 1);
    BYTE cmdBlock[SCAN_CMD_SIZE] = {};
    if (envir->BuildScanCmd(&req, cmdBlock) == 0) return 0;
    BYTE status[kStatusLen] = {};
    if (cmd->ExecFlashCmd(cmdBlock, status, sizeof status) == 0) return 0;
    // A command that ran is not yet an erased block: the status byte is judged for this flash, and
    // only verdict 0 counts as success.
    std::int16_t verdict = 0;
    JudgeEraseStatus(status[0], Fp().szFlashName, verdict);
    return verdict == 0 ? 1 : 0;
}

// Programs one page and compares it with a read through the same command block. It returns 0
// without touching the flash when the length is 0 or exceeds kPageBytes.
int CRDTScanBootManage::WriteVerifyPage(scan::CNorScanEnvir* envir, CBasicCMD* cmd, const BYTE* data, DWORD len,
                                        DWORD row) {
    const DWORD R = Fp().wRealPageOfBlock;
    const DWORD L2 = TarqRdtForm::LunBlockSpan(static_cast<DWORD>(Fp().wBlockOfLun) + Fp().wExtendBlockOfLun);
    if (R == 0 || len == 0 || len > rdtboot::kPageBytes) return 0;
    // Rows run on across LUNs, so the row is split into a LUN and a row within it. If R is 256 and
    // L2 is 4096, span is 1,048,576 and row 1,048,586 becomes LUN 1, row 10. The product is formed
    // in 64 bits so that it cannot wrap.
    const ULONGLONG span = ULONGLONG{R} * L2;
    const DWORD r = static_cast<DWORD>(row % span);
    const DWORD sectors = (len + 511) / 512;
    _STR_SCAN_REQ req;
    BYTE* q = req.raw.data();
    q[ScanReq::CHANNEL] = m_chNo;
    q[ScanReq::CE] = m_ceNo;
    q[ScanReq::LUN] = static_cast<BYTE>(row / span);
    LeStore16(q, ScanReq::SECTORS, static_cast<WORD>(sectors));
    LeStore32(q, ScanReq::PAGE_ADDR, (r / R) * R + r % R);
    LeStore32(q, ScanReq::SECTOR_FLAG, 1);
    BYTE cmdBlock[SCAN_CMD_SIZE] = {};
    if (envir->BuildScanCmd(&req, cmdBlock) == 0) return 0;
    if (envir->ReloadEnvir(0) == 0) {
        RecordEnvirError(envir);
        return 0;
    }
    // Transfers go in whole 512-byte sectors: 1000 bytes are sent as 1024 with zeros behind them.
    // The comparison covers only the caller's 1000 bytes.
    std::vector<BYTE> out(sectors * 512, 0), back(sectors * 512, 0);
    std::memcpy(out.data(), data, len);
    if (cmd->WriteFlash(cmdBlock, out.data(), static_cast<DWORD>(out.size())) == 0) return 0;
    if (cmd->ReadFlash(cmdBlock, back.data(), static_cast<DWORD>(back.size())) == 0) return 0;
    return std::memcmp(back.data(), data, len) == 0 ? 1 : 0;
}

// Cuts the record into pages, puts each on the next free page of the blocks and appends its row to
// rows in record order. On failure, pages already written stay written and their rows stay in the
// list. cmdErrFirst lets the command's own error take the place of writeFail.
int CRDTScanBootManage::WritePages(scan::CNorScanEnvir* envir, CBasicCMD* cmd, const std::vector<BYTE>& record,
                                   const BlockList& blocks, std::vector<DWORD>& used, std::vector<DWORD>& rows,
                                   short noPage, short writeFail, bool cmdErrFirst) {
    for (std::size_t at = 0; at < record.size(); at += rdtboot::kPageBytes) {
        const DWORD row = rdtboot::NextFreePage(Fp(), blocks, used);
        // Row 0 is the sign that no free page is left, so it can never be a target here.
        if (row == 0) {
            RecordBootError(noPage);
            return 0;
        }
        const DWORD len = static_cast<DWORD>(std::min<std::size_t>(rdtboot::kPageBytes, record.size() - at));
        const CStepErrorSince beforeWrite(cmd);
        if (WriteVerifyPage(envir, cmd, record.data() + at, len, row) == 0) {
            if (cmdErrFirst)
                RecordCmdError(beforeWrite, writeFail);
            else
                RecordBootError(writeFail);
            return 0;
        }
        rows.push_back(row);
    }
    return 1;
}

// Counts, for each plane, the 512-byte units that the bad-column analysis yields for a page at the
// table ECC. PickRdtInfoPages turns these counts into page capacities.
bool CRDTScanBootManage::CountPlaneUnits(std::vector<DWORD>& units) {
    const BYTE planes = Planes();
    const McuConf::_STR_ECC_MODE* ecc =
        CMcuConf::GetInstance()->FindEccMode(static_cast<std::int16_t>(m_pBootCfgInfo->byTabEcc));
    if (planes == 0 || ecc == nullptr) return false;
    units.assign(planes, 0);
    const CAnalyBadCol analyse(m_pBasicFlashInfo, m_pSlcDevInfo);
    for (BYTE p = 0; p < planes; ++p) {
        const BAD_COL_PARAM param{512, ecc->wValue3, 0, 0, 0, 0, 1};
        BAD_COL_MAP map;
        if (analyse.Analyze(param, MakeLunKey(m_chNo, m_ceNo, m_lunNo, p), map) == 0) return false;
        units[p] = static_cast<DWORD>(map.size());
    }
    return true;
}

// Lists the rows the info record would occupy in each group whose block is in R, walking pages
// until the rest fits. With 4096 usable bytes a page and a 10,000-byte record, 5904 and then 1808
// bytes remain, so the third page is the last. WriteRdtInfoArea sends the record to the last row
// found.
bool CRDTScanBootManage::PickRdtInfoPages(const std::vector<BlockGroup>& groups, const BlockList& R,
                                          std::vector<DWORD>& rows) {
    std::vector<DWORD> units;
    if (!CountPlaneUnits(units)) return false;
    const DWORD realPages = Fp().wRealPageOfBlock;
    for (const BlockGroup& g : groups) {
        const DWORD b = GroupBlock(g, realPages);
        if (!Holds(R, b)) continue;
        const WORD capacity = static_cast<WORD>(units[b % units.size()] * 512);
        DWORD remaining = Info::SIZE;
        for (const PageGroup& pg : g) {
            const DWORD row = pg.front().dwPage;
            // Page groups can name the same row more than once, and it is listed once.
            if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
            if (capacity >= remaining) break;
            remaining -= capacity;
        }
    }
    return !rows.empty();
}

// ---- the RDT area ------------------------------------------------------------------------

int CRDTScanBootManage::WriteRdtInfoArea(CBadBlkInherit& inherit, scan::CNorScanEnvir* envir,
                                         const std::vector<BlockGroup>& groups, CBasicCMD* cmd, const Lists& l) {
    // Runs in a fixed order: gather and size the records, erase, write the map, logs and bin page,
    // then send the info record. The info record comes last because it holds the rows that the
    // other pages were given.
    if (envir == nullptr || cmd == nullptr) return 0;
    CSettingConf* s = CSettingConf::GetInstance();
    const _STR_FLASH_PARAM& fp = Fp();
    const std::string ceDir = CeDir();
    const std::string portDir = PublicW32::GetParentPath(m_rdtInfoDir);

    // Every record of a round is made and sized before anything is erased, so
    // that a round the record cannot describe leaves the drive untouched.
    const BYTE* map = inherit.BadBlkMap(m_chNo, m_ceNo);
    const DWORD n = (static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun) * fp.byLunOfChip;
    // One byte per block over all LUNs, rounded up to whole pages. The copy takes the shorter of
    // the two lengths, so blocks the inherited map does not cover, or a missing map, leave zeros.
    std::vector<BYTE> org((n + rdtboot::kPageBytes - 1) / rdtboot::kPageBytes * rdtboot::kPageBytes, 0);
    if (map != nullptr) std::memcpy(org.data(), map, std::min<DWORD>(n, inherit.MapLength(m_chNo, m_ceNo)));
    std::vector<std::vector<BYTE>> logs;
    // Wear tables are optional, but once there are some, this channel/CE must have an entry or the
    // area is not written. The wear record goes first in logs, which the WearTab.bin save below
    // relies on.
    if (!inherit.WearTables().empty()) {
        const scan::RdtRecordEntry* e = scan::RdtTableEntry(inherit.WearTables(), m_chNo, m_ceNo);
        if (e == nullptr) return 0;
        logs.push_back(rdtboot::WearRecord(e->data.data(), e->dwLen));
    }
    std::vector<BYTE> bytes;
    if (!LoadWhole(portDir + "\\DiskInfo.bin", bytes)) return 0;
    logs.push_back(rdtboot::LogRecord("DLOG", bytes.data(), static_cast<DWORD>(bytes.size())));
    WORD first[4] = {};
    const char* listFiles[4] = {kBootBlkFile, kRdtInfoBlkFile, kOrgBadBlkFile, kWearTabBlkFile};
    for (int i = 0; i < 4; ++i) {
        BYTE two[2];
        // Only the first block number of each list goes into the log; it is read from the files
        // that MakeRdtBootTable has just saved.
        if (!PublicW32::LoadFileToBuff((ceDir + listFiles[i]).c_str(), two, 2)) return 0;
        first[i] = LeLoad16(two, 0);
    }
    logs.push_back(rdtboot::BlockListLog(first));
    if (!LoadWhole(portDir + "\\ParamLog.bin", bytes)) return 0;
    logs.push_back(rdtboot::LogRecord("CLOG", bytes.data(), static_cast<DWORD>(bytes.size())));
    std::size_t logPages = 0;
    // Rounded up for each record separately, because every record starts on a page of its own: two
    // records one byte longer than a page need four pages, not three.
    for (const auto& r : logs) logPages += (r.size() + rdtboot::kPageBytes - 1) / rdtboot::kPageBytes;
    if (org.size() / rdtboot::kPageBytes > Info::kOrgRowSlots || logPages > Info::kWearRowSlots) {
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }
    if (fp.wRealPageOfBlock == 0) {
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }

    _STR_FLASH_OP_REQ op;
    if (envir->SetFlashOpEnvir(&op) == 0) {
        RecordEnvirError(envir);
        RecordBootError(RDT_BOOT_ERR_FLASH_OP);
        return 0;
    }
    // W is not added because ChooseRdtBlocks takes it from D, and a block listed in both would be
    // erased twice.
    BlockList erase = l.R;
    erase.insert(erase.end(), l.D.begin(), l.D.end());
    // The choice of blocks avoids the old info block, so without this it would not be erased and
    // the old record would stay on the drive beside the new one.
    if (m_prevRdtInfoValid != 0) erase.push_back(LeLoad16(m_prevRdtInfo.data(), Info::INFO_BLOCK));
    for (WORD b : erase) {
        const CStepErrorSince beforeErase(cmd);
        if (EraseBlock(envir, cmd, b) == 0) {
            RecordCmdError(beforeErase, RDT_BOOT_ERR_ERASE);
            if (beforeErase.CmdErrorArose()) RecordBootError(RDT_BOOT_ERR_ERASE);
            return 0;
        }
    }

    // The pages go once; every boot-table copy gets the record sent again, as
    // programming a page twice without an erase is not something NAND allows.
    SaveReplacing(ceDir + "\\OrgBlkInfo.bin", org.data(), org.size());
    if (!logs.empty() && !inherit.WearTables().empty()) SaveReplacing(ceDir + "\\WearTab.bin", logs[0].data(), logs[0].size());
    // The same used list goes through all three kinds of write, because the logs in W and the bin
    // page in D draw on the same blocks and must not be given a page twice.
    std::vector<DWORD> used, t, u, infoRows;
    if (WritePages(envir, cmd, org, l.D, used, t, RDT_BOOT_ERR_DATA_BLOCKS, RDT_BOOT_ERR_DATA_WRITE, true) == 0)
        return 0;
    for (const auto& r : logs)
        if (WritePages(envir, cmd, r, l.W, used, u, RDT_BOOT_ERR_WEAR_BLOCKS, RDT_BOOT_ERR_LOG_WRITE, false) == 0)
            return 0;
    _STR_BIN_THRESH bin;
    s->GetBinThresh(&bin);
    const CLunDevInfo* lun = GetLunDevInfo(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo);
    const std::vector<BYTE> binPage = [&] {
        std::vector<BYTE> page(rdtboot::kPageBytes, 0);
        const std::vector<BYTE> block = rdtboot::BinCfgBlock(bin, lun != nullptr ? lun->characters.data() : nullptr);
        std::memcpy(page.data(), block.data(), block.size());
        return page;
    }();
    std::vector<DWORD> binRows;
    if (WritePages(envir, cmd, binPage, l.D, used, binRows, RDT_BOOT_ERR_DATA_BLOCKS, RDT_BOOT_ERR_DATA_WRITE, true) ==
        0)
        return 0;
    if (!PickRdtInfoPages(groups, l.R, infoRows)) {
        RecordBootError(RDT_BOOT_ERR_INFO_BLOCKS);
        return 0;
    }

    _STR_RDT_PARAM rdt;
    s->GetRdtParam(&rdt);
    _STR_EXTEND_FLASH_INFO ext{};
    CExtendFlashConf::GetInstance()->CopyFlashInfo(s->GetFlashSelect(), &ext, m_pBasicFlashInfo->GetFlashId().c_str());
    rdtboot::InfoInputs in;
    in.orgRows = t;
    in.wearRows = u;
    // The bin record is exactly one page, so its first row is its only one.
    in.binRow = binRows.front();
    in.infoRow = infoRows.back();
    in.realPages = fp.wRealPageOfBlock;
    // The scratch area holds one input per channel/CE with 16 CE slots a channel: channel 1, CE 2
    // uses entry 18.
    in.udpInput = inherit.Scratch() + (std::size_t{m_chNo} * 16 + m_ceNo) * Info::UDP_INPUT_SIZE;
    in.inheritValue = inherit.BadBlkCount(m_chNo, m_ceNo);
    in.firstBootBlock = l.S.empty() ? WORD{0} : l.S.front();
    in.planes = Planes();
    const std::string select = s->GetFlashSelect();
    if (std::strcmp(fp.szFlashName, "2CB47832AA04") == 0 || std::strcmp(fp.szFlashName, "2CB47832AA05") == 0) {
        std::string layer;
        GetB0KBLayerTag(select, layer);
        in.layer = layer == "28" ? 28 : 48;
    }
    const std::string tag = GetPindrelTag(select);
    // 128 is looked for before 96, so a tag containing both counts as 128; a tag with neither
    // gives 0.
    in.modelLayers = tag.find("128") != std::string::npos ? 128 : tag.find("96") != std::string::npos ? 96 : 0;
    in.changeId = ChangeIdFlash();
    in.proCacheEn = ext.byRdtProCacheEn;

    const DWORD rounds = std::max<DWORD>(1, m_pBootCfgInfo->byBootTabNum);
    for (DWORD round = 0; round < rounds; ++round) {
        if (!rdtboot::BuildRdtInfo(in, rdt, m_rdtInfo.data())) {
            RecordBootError(BOOT_ERR_LAYOUT);
            return 0;
        }
        SaveReplacing(ceDir + "\\RdtInfo.bin", m_rdtInfo.data(), m_rdtInfo.size());
        const std::string maxSlc = m_rdtInfoDir + "\\MaxSlcBlk.bin";
        // This file belongs to the port, not to one channel/CE: the first to get here writes it
        // and an existing one is kept.
        if (!PublicW32::IsFileExist(maxSlc)) SaveReplacing(maxSlc, inherit.Scratch(), CBadBlkInherit::kScratchSize);
        // The version goes in after RdtInfo.bin was saved, so the file shows the record as built
        // and the drive gets it with the version. Each round builds the record anew before setting
        // it again.
        rdtboot::SetRdtInfoVersion(m_rdtInfo.data(), s->GetSubVer());
        if (SendRdtInfo(envir, cmd, in.infoRow) == 0) {
            RecordBootError(RDT_BOOT_ERR_SEND_INFO);
            return 0;
        }
    }
    return 1;
}

// ---- the whole boot ----------------------------------------------------------------------

int CRDTScanBootManage::MakeRdtBootTable(CBadBlkInherit& inherit, CBasicCMD* cmd, scan::CNorScanEnvir* envir,
                                         TAB_MAP& out) {
    if (m_pBasicFlashInfo == nullptr || m_pBootCfgInfo == nullptr || m_pSlcDevInfo == nullptr) return 0;
    const _STR_FLASH_PARAM& fp = Fp();
    if (fp.wRealPageOfBlock == 0 || Planes() == 0) {
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }
    std::vector<_STR_BOOT_POINT> points;
    if (GetBootPoint(points) == 0) return 0;
    LoadFlashCfg(points);
    const std::vector<BlockGroup> G = GroupBootPoints(points, fp.wRealPageOfBlock);
    const bool changeId = ChangeIdFlash();
    std::vector<BlockGroup> G2;
    // On a changed-ID drive the boot points are fetched again after LoadFlashCfg. Boot blocks are
    // chosen from the first grouping G, while the area's blocks and info rows come from G2.
    if (changeId) {
        std::vector<_STR_BOOT_POINT> points2;
        if (GetBootPoint(points2) == 0) return 0;
        G2 = GroupBootPoints(points2, fp.wRealPageOfBlock);
    }
    // Must come before the choice of blocks, which avoids the blocks this record names. Its result
    // is not checked, since a drive without a record is a normal case.
    ReadPrevRdtInfo(envir, cmd);
    const BYTE scanType = ScanType();
    DWORD codeBytes = 0;
    for (const auto& [core, items] : m_codeMap.segMap)
        for (const auto& item : items) codeBytes += item.dwDataLen;
    rdtboot::AreaPages pages;
    if (!rdtboot::CalcAreaPages(fp, codeBytes, scanType == 5, pages)) {
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }

    Lists l;
    if (scanType == 6) {
        if (!LoadRdtBlkFiles(inherit.DataDir(), l)) return 0;
    } else if (changeId) {
        if (ChooseRdtBlocks(l, G, envir, cmd, pages, true) == 0) return 0;
        if (ChooseRdtBlocks(l, G2, envir, cmd, pages, false) == 0) return 0;
    } else if (ChooseRdtBlocks(l, G, envir, cmd, pages, false) == 0) {
        return 0;
    }
    // Checked for loaded and chosen lists alike, before they are saved or the drive is written.
    for (const BlockList* list : {&l.S, &l.R, &l.D, &l.W})
        if (list->size() > rdtboot::kMaxListEntries) {
            RecordBootError(BOOT_ERR_LAYOUT);
            return 0;
        }
    SaveRdtBlkFiles(l);
    // Only the boot blocks may count as good while the table is built; otherwise it could be laid
    // out on info or data blocks.
    if (SetQualityByBlkList(l.S) == 0) return 0;
    if (MakeBootTable(out) == 0) {
        RecordBootError(RDT_BOOT_ERR_BOOT_TABLE);
        return 0;
    }
    if (scanType == 5) return 1;
    // The area's blocks become good only now, after the boot table is fixed. W needs no joining
    // when it was chosen here, as its blocks are already in D.
    BlockList joined = l.S;
    joined.insert(joined.end(), l.R.begin(), l.R.end());
    joined.insert(joined.end(), l.D.begin(), l.D.end());
    if (SetQualityByBlkList(joined) == 0) return 0;
    return WriteRdtInfoArea(inherit, envir, changeId ? G2 : G, cmd, l);
}

// Builds the parameter image in m_rdtUdpImage and returns the builder's result. The image is
// cleared first, so a null input leaves zeros and not an earlier image. The input must hold at
// least LUN_TABLE_SIZE bytes, as the cast below drops any length check.
int CRDTScanBootManage::BuildRdtUdp(const BYTE* input, const std::vector<TAB_MAP>* tabMaps) {
    m_rdtUdpImage.fill(0);
    if (input == nullptr || m_pBasicFlashInfo == nullptr) return 0;
    scan::CRDTScanUdpManage udp;
    udp.SetFlashConf(m_pBasicFlashInfo);
    auto& image = *reinterpret_cast<BYTE(*)[scan::RdtUdp::SIZE]>(m_rdtUdpImage.data());
    const auto& table = *reinterpret_cast<const BYTE(*)[scan::RdtUdp::LUN_TABLE_SIZE]>(input);
    const int built = udp.BuildRdtScanUdp(image, m_pSlcDevInfo, table, tabMaps);
    // Saved whatever the builder returned, so the file can also hold the image of a failed build.
    SaveReplacing(m_rdtInfoDir + "\\RDT_UDP.bin", m_rdtUdpImage.data(), m_rdtUdpImage.size());
    return built;
}
