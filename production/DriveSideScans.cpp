/*
 * Checks the flash through the drive before the main scan: a shallow-erase answer per die, a cache
 * scan, a transfer adjustment over chosen top blocks, and an erase-and-pattern check of such
 * blocks. RdtPreScan chains the first two with the inherited bad-block scan and stops at the first
 * failure. AdjScan and ReadWriteCheck both let RunTopBlockSearch pick one block per plane of the
 * populated LUNs. The drive has to be switched into the right code before it is asked anything,
 * and where an environment is needed it is sent after the switch. The int functions return 1 for a
 * pass and 0 for a failure, and some failures record no error of their own.
 */
#include "production/DriveSideScans.h"

#include <array>
#include <string>

#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "production/BadBlkInherit.h"
#include "production/ScanStage.h"
#include "production/StepErrorSince.h"
#include "scan/BlankCheck.h"
#include "scan/NorScanEnvir.h"
#include "scan/TableEnvir.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr short kErrCodeSwitch = 18;
constexpr short kErrEnvirInit = 46;
constexpr short kErrNoResult = 58;
constexpr short kErrShallowRead = 61;
constexpr short kErrDieFailed = 63;

void Record(CErrorCode* err, const std::string& key, short code) {
    // A null err just drops the record, so callers need no test of their own.
    if (err != nullptr) err->SetErrorCode(key, code);
}

// The first error the switch left: the command set's, else the code
// manager's, else the code manager's own refusal.
void RecordSwitchFailure(CErrorCode* err, const CStepErrorSince& since) {
    since.RecordOr(err, "CodeManage", 16);
    // The general code 18 goes in after the specific cause, as in RecordCodeManager.
    Record(err, kDrenvik, kErrCodeSwitch);
}

int ExecRequest(CBasicCMD* cmd, BYTE opcode, BYTE* data, DWORD len) {
    // The request is a full zeroed buffer with only the opcode set; len describes the data buffer,
    // not the request.
    std::array<BYTE, drivescan::kReplyLen> request{};
    request[0] = opcode;
    return cmd->ExecVendorCmd(request.data(), data, len);
}

}  // namespace

int GoCacheScan(CBasicCMD* cmd, scan::ITableEnvir* envir, CCodeManage* code, CErrorCode* err, CLogManage* log) {
    if (cmd == nullptr || code == nullptr) return 0;
    code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
    // Taken before the switch, so that the errors the switch itself leaves can be told apart.
    const CStepErrorSince since(cmd, code);
    if (!code->SwitchToWriteBootAlgTableScan()) {
        RecordSwitchFailure(err, since);
        return 0;
    }
    if (envir != nullptr) envir->ClearEnvirCache();
    std::array<BYTE, drivescan::kReplyLen> buf{};
    if (ExecRequest(cmd, drivescan::kCacheScanStart, buf.data(), drivescan::kReplyLen) == 0) return 0;
    // The start command's reply is overwritten here; only the result command's reply is judged.
    if (ExecRequest(cmd, drivescan::kCacheScanResult, buf.data(), drivescan::kReplyLen) == 0) return 0;
    // The word at kCheckWordAt must equal the XOR over everything before it. A damaged reply is
    // refused here, before its status is read, and is not logged.
    if (LeLoad32(buf.data(), drivescan::kCheckWordAt) != PublicW32::CalcXorDword(buf.data(), drivescan::kCheckWordAt))
        return 0;
    // A first dword of 0 is a pass; on anything else the reply is saved for diagnosis.
    if (LeLoad32(buf.data(), 0) != 0) {
        if (log != nullptr) log->SaveFileToLog("GoCacheScan.bin", buf.data(), buf.size(), true);
        return 0;
    }
    return 1;
}

int ShallowGrimpell(CCodeManage* code, CErrorCode* err, _STR_DEVICE_INFO* devA, _STR_DEVICE_INFO* devB, BYTE* result,
                    CBasicCMD* cmd, const _STR_EXTEND_FLASH_INFO* ext, scan::ITableEnvir* envir, CLogManage* log,
                    CBaseFlashConf* flash) {
    // A null result has its own error code, while the other null arguments below return 0 with
    // nothing recorded.
    if (result == nullptr) {
        Record(err, kDrenvik, kErrNoResult);
        return 0;
    }
    if (code == nullptr || cmd == nullptr || devA == nullptr || flash == nullptr) return 0;
    const CStepErrorSince beforeSwitch(cmd, code);
    if (!code->SwitchCode(E_WRITE_TAB_CODE)) {
        RecordSwitchFailure(err, beforeSwitch);
        return 0;
    }
    // Used before the command and again after a pass. A null envir counts as success, and the
    // cached copy is dropped each time before the environment is sent.
    const auto initEnvir = [&] {
        if (envir == nullptr) return true;
        envir->ClearEnvirCache();
        if (envir->Init(cmd, devA, devB, flash, ext) != 0) return true;
        Record(err, kDrenvik, kErrEnvirInit);
        return false;
    };
    if (!initEnvir()) return 0;
    // Built from the command object alone, so the code manager's errors play no part; 61 is
    // recorded when the command left none.
    const CStepErrorSince beforeRead(cmd);
    if (ExecRequest(cmd, drivescan::kShallowErase, result, drivescan::kReplyLen) == 0) {
        beforeRead.RecordOr(err, kDrenvik, kErrShallowRead);
        return 0;
    }
    // Saved before it is judged, so the log holds the reply for failed dies as well.
    if (log != nullptr) log->SaveFileToLog("ShallowErase.bin", result, drivescan::kReplyLen, true);

    const BYTE lunOfChip = flash->m_tFlashParam.byLunOfChip;
    int verdict = 1;
    const BYTE chNum = std::min<BYTE>(devA->model.byChannelNum, drivescan::kShallowChannels);
    for (BYTE ch = 0; ch < chNum && verdict != 0; ++ch) {
        if (devA->model.abyChannelOff[ch] != 0) continue;
        const BYTE ceNum = std::min(GetCeNum(ch, devA), DEV_MAX_CE);
        for (BYTE ce = 0; ce < ceNum && verdict != 0; ++ce) {
            if (devA->model.atCe[ch].abyCeOff[ce] != 0) continue;
            const BYTE lunNum = std::min(GetLunNum(ch, ce, devA), DEV_MAX_LUN);
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                if (!IsValidLun(devA, ch, ce, lun)) continue;
                // Numbers the dies of a channel across its CEs: CE 1, LUN 1 on a chip with 2 LUNs
                // is die 3.
                const unsigned die = unsigned{ce} * lunOfChip + lun;
                // A channel has four entries in the reply. Die 4 of channel 0 would land on byte
                // 16, the entry of channel 1, die 0, so it is refused instead of read.
                if (die >= drivescan::kShallowDies) {
                    if (log != nullptr)
                        log->WriteDebugLog(LOG_ERROR, kDrenvik, "ShallowGrimpell",
                                           "die " + std::to_string(die) + " of channel " + std::to_string(ch) +
                                               " is beyond the check's four dies per channel",
                                           0, __LINE__);
                    verdict = 0;
                    break;
                }
                // Each die has a 4-byte entry, of which only the first byte is tested: channel 1,
                // die 2 is byte 4 x (4 + 2) = 24.
                if (result[4 * (4 * ch + die)] == 0xFF) {
                    Record(err, kDrenvik, kErrDieFailed);
                    verdict = 0;
                    // Leaves the LUN loop only; the zero verdict ends the CE and channel loops.
                    break;
                }
            }
        }
    }
    if (verdict == 0) return 0;
    // On a pass the environment is sent once more, and a failure of that second send turns the
    // pass into 0.
    return initEnvir() ? 1 : 0;
}

namespace drivescan {

bool FourWideIndex(BYTE ch, BYTE ce, BYTE plane, std::size_t& at) {
    if (ch >= 4 || ce >= 4 || plane >= 4) return false;
    // Channel 1, CE 2, plane 3 gives 3 + 8 + 16 = 27; the range is 0 to 63. When a coordinate is 4
    // or more, at keeps its old value.
    at = std::size_t{plane} + 4u * ce + 16u * ch;
    return true;
}

std::vector<WORD> TopBlockCandidates(WORD blocksPerLun, BYTE planes, BYTE plane) {
    std::vector<WORD> out;
    // Zero planes would divide by zero below and never end the loop. An empty list makes the
    // search report the plane as failed.
    if (planes == 0 || blocksPerLun < planes) return out;
    // Walks down from the top block group and offers, for each step, that group and the one at
    // half its height. With 10 blocks, 2 planes and plane 1 the list starts 9, 5, 7, 3; a block
    // can appear more than once. The signed type lets c drop below 0 and end the loop.
    for (long c = long{blocksPerLun} - planes; c >= 0; c -= planes) {
        for (long j = 1; j <= 2; ++j) {
            const long f = c / j;
            // Rounding f down to a multiple of planes before adding plane keeps the candidate in
            // the wanted plane: f = 3 with 2 planes and plane 1 gives block 3.
            out.push_back(static_cast<WORD>(plane + f - (f % planes)));
        }
    }
    return out;
}

SearchResult RunTopBlockSearch(const TopBlockSearch& s, const std::function<bool(const TopBlock&)>& found,
                               TopBlock& failedAt) {
    if (s.flash == nullptr || s.devA == nullptr) return SearchResult::TransferFailed;
    const _STR_FLASH_PARAM& p = s.flash->m_tFlashParam;
    const BYTE planes = p.byPlaneNum;
    const WORD blocks = static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun);
    scan::CTarqNorScanEnvir envir(s.cmd, s.envirName);
    envir.InitEnvir(s.flash, s.ext, s.devA, s.devB);
    scan::BlankCheckContext ctx;
    scan::BlankCheckInit(ctx, &envir, s.cmd, s.flash);
    SearchResult result = SearchResult::Done;
    // The outcome travels in result, which is set before each return of false.
    ForEachPopulated(s.devA, [&](BYTE ch, BYTE ce, BYTE lun) {
        const CLunDevInfo* rec = GetLunDevInfo(s.devA, ch, ce, lun);
        for (BYTE k = 0; k < planes; ++k) {
            bool usable = false;
            WORD chosen = 0;
            for (WORD cand : TopBlockCandidates(blocks, planes, k)) {
                if (s.mode == SearchMode::Record) {
                    // A block the record does not hold reads as 0xFF, which fails any threshold up
                    // to 255.
                    const BYTE v = rec != nullptr && !rec->blocks.empty() && cand < rec->blocks.size()
                                       ? rec->blocks[cand].byFlag
                                       : BYTE{0xFF};
                    usable = v < s.threshold;
                } else {
                    int erased = 0;
                    // This mode erases the candidates it tries, so their contents are lost. A
                    // return of 0 is a failed transfer and ends the search, while erased = 0 only
                    // moves on to the next candidate.
                    if (s.cmd == nullptr || scan::EraseBlockAndCheck(ctx, ch, ce, lun, cand, erased) == 0) {
                        result = SearchResult::TransferFailed;
                        return false;
                    }
                    int blank = 0;
                    // Here the threshold goes to the blank check, whereas in record mode it bounds
                    // the block flag.
                    if (erased != 0 && scan::IsPageBlank(ctx, ch, ce, lun, cand, s.threshold, blank) == 0) {
                        result = SearchResult::TransferFailed;
                        return false;
                    }
                    usable = erased != 0 && blank != 0;
                }
                if (usable) {
                    chosen = cand;
                    break;
                }
            }
            if (!usable) {
                // No block was chosen, so the last 0 is only a filler; the position and plane are
                // what the caller uses.
                failedAt = {ch, ce, lun, k, 0};
                result = SearchResult::PlaneFailed;
                return false;
            }
            // The receiver can end the search by returning false, which is reported as Stopped and
            // not as a flash failure.
            if (!found({ch, ce, lun, k, chosen})) {
                result = SearchResult::Stopped;
                return false;
            }
        }
        return true;
    });
    return result;
}

}  // namespace drivescan

namespace {

constexpr short kErrAdjLow = 66;
constexpr short kErrAdjMid = 169;
constexpr short kErrAdjHigh = 170;

void RecordCodeManager(CErrorCode* err, CCodeManage* code) {
    Record(err, code->GetPartNameOfFirstErr(), static_cast<short>(code->GetFirstErrorCode()));
    Record(err, kDrenvik, kErrCodeSwitch);
}

void RecordEnvir(CErrorCode* err, const scan::CBaseEnvir* base) {
    // Records nothing without an environment object or without an error in it.
    if (base != nullptr && base->GetFirstErrorCode() != 0)
        Record(err, base->GetFirstErrorKey(), static_cast<short>(base->GetFirstErrorCode()));
}

}  // namespace

int AdjScan(CErrorCode* err, scan::ITableEnvir* envir, CCodeManage* code, WORD adjLimit, CBaseFlashConf* flash,
            _STR_DEVICE_INFO* devA, _STR_DEVICE_INFO* devB, int searchMode, const _STR_EXTEND_FLASH_INFO* ext,
            CBasicCMD* cmd, WORD threshold, BYTE* result, const std::string& envirName, CLogManage* log) {
    using namespace drivescan;
    if (code == nullptr || cmd == nullptr || flash == nullptr || devA == nullptr || result == nullptr) return 0;
    if (!code->SwitchCode(E_SCAN_CODE)) {
        RecordCodeManager(err, code);
        return 0;
    }
    std::array<BYTE, kAdjListLen> list{};
    std::size_t count = 0;
    bool overflow = false;
    const BYTE lunOfChip = flash->m_tFlashParam.byLunOfChip;
    TopBlockSearch s{cmd, flash, ext, devA, devB, static_cast<SearchMode>(searchMode != 0 ? 1 : 0), threshold,
                     envirName};
    TopBlock failedAt{};
    const SearchResult r = RunTopBlockSearch(
        s,
        [&](const TopBlock& b) {
            // Tested before the entry is written, so the list never outgrows its room.
            if (count >= kAdjMaxBlocks) {
                overflow = true;
                return false;
            }
            // Four bytes per block: channel, die number within the channel, then the block number
            // in little-endian order.
            BYTE* e = list.data() + 4 * count;
            e[0] = b.ch;
            e[1] = static_cast<BYTE>(b.ce * lunOfChip + b.lun);
            LeStore16(e, 2, b.block);
            ++count;
            return true;
        },
        failedAt);
    // Has to be looked at before r, which also reads Stopped in this case and would return without
    // the log line.
    if (overflow) {
        if (log != nullptr)
            log->WriteDebugLog(LOG_ERROR, kDrenvik, "AdjScan",
                               "more than " + std::to_string(kAdjMaxBlocks) + " top blocks: the block list is full",
                               kErrAdjLow, __LINE__);
        return 0;
    }
    if (r == SearchResult::PlaneFailed) {
        std::size_t at = 0;
        // Marks the failed plane in result as a 16-bit word: channel 1, CE 0, plane 1 is index 17,
        // so bytes 34 and 35. A position outside the four-wide grid marks nothing.
        if (FourWideIndex(failedAt.ch, failedAt.ce, failedAt.plane, at)) LeStore16(result, 2 * at, 0xFFFF);
        return 0;
    }
    if (r != SearchResult::Done) return 0;
    LeStore16(list.data(), kAdjCountAt, static_cast<WORD>(count));

    code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
    const CStepErrorSince since(cmd, code);
    // The switch waits until the search is over, because the search works in the scan code entered
    // at the top.
    if (!code->SwitchToWriteBootAlgTableScan()) {
        RecordSwitchFailure(err, since);
        return 0;
    }
    const auto* base = dynamic_cast<const scan::CBaseEnvir*>(envir);
    if (envir != nullptr) {
        envir->ClearEnvirCache();
        if (envir->Init(cmd, devA, devB, flash, ext) == 0) {
            RecordEnvir(err, base);
            Record(err, kDrenvik, kErrEnvirInit);
            return 0;
        }
        // Only an environment of this type has the extra table sent; others go on directly. Its
        // failure records the environment's own error without 46.
        if (auto* tarq = dynamic_cast<scan::CEnvirSetTarq*>(envir); tarq != nullptr && tarq->SendTabEnvir() == 0) {
            RecordEnvir(err, base);
            return 0;
        }
    }
    _STR_TRAN_ADJ adj{};
    CSettingConf::GetInstance()->GetTranAdj(&adj);
    // True only when all four bytes are 1; a null ext gives false. It decides the middle selector
    // byte of the last pass.
    const bool ecc1 = ext != nullptr && [ext] {
        const BYTE* raw = reinterpret_cast<const BYTE*>(ext);
        return raw[1920] == 1 && raw[1921] == 1 && raw[1922] == 1 && raw[1923] == 1;
    }();
    // One row per pass. The middle value of the last row is not sent, since pass 4 puts 1 or 2 in
    // its place.
    static constexpr BYTE kSelectors[5][3] = {{0, 4, 0}, {1, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 0, 0}};
    WORD maxima[2] = {0, 0};
    bool over = false;
    for (int pass = 0; pass < 5; ++pass) {
        // With the random option off, only passes 1 to 3 run, maxima[0] stays 0, and a passing run
        // leaves result untouched.
        if ((pass == 0 || pass == 4) && !adj.IS_ADJ_RANDOM_ENABLE) continue;
        list[kAdjSelectorAt] = kSelectors[pass][0];
        list[kAdjSelectorAt + 1] = pass == 4 ? BYTE(ecc1 ? 1 : 2) : kSelectors[pass][1];
        list[kAdjSelectorAt + 2] = kSelectors[pass][2];
        std::array<BYTE, kReplyLen> request{};
        request[0] = kTransferAdjust;
        std::copy(list.begin(), list.end(), request.begin() + kAdjRequestListAt);
        std::array<BYTE, kAdjReplyLen> reply{};
        if (cmd->ExecVendorCmd(request.data(), reply.data(), kAdjReplyLen) == 0) return 0;
        // Pass 0's reply is what the caller sees unless a later pass replaces it.
        if (pass == 0) std::copy(reply.begin(), reply.end(), result);
        for (std::size_t i = 0; i < kAdjReplyLen / 2; ++i) {
            const WORD v = LeLoad16(reply.data(), 2 * i);
            if (pass <= 1) maxima[pass] = std::max(maxima[pass], v);
            // A value equal to the limit still passes.
            if (v > adjLimit) over = true;
        }
        // over is not reset between passes, so an excess in pass 0 is reported by pass 1. With
        // limit 100 and maxima 120 and 90, pass 1 fails with 66 and result keeps pass 0's reply;
        // with 120 and 130 it takes pass 1's.
        if (!over) continue;
        if (pass == 1) {
            if (maxima[0] < maxima[1]) std::copy(reply.begin(), reply.end(), result);
            Record(err, kDrenvik, kErrAdjLow);
            return 0;
        }
        // Pass 1 has already returned on any earlier excess, so here it comes from the current
        // pass.
        if (pass >= 2) {
            std::copy(reply.begin(), reply.end(), result);
            Record(err, kDrenvik, pass == 4 ? kErrAdjHigh : kErrAdjMid);
            return 0;
        }
    }
    return 1;
}

int ReadWriteCheck(CBaseFlashConf* flash, BYTE* result, CCodeManage* code, CErrorCode* err, _STR_DEVICE_INFO* devA,
                   _STR_DEVICE_INFO* devB, int searchMode, const _STR_EXTEND_FLASH_INFO* ext, CBasicCMD* cmd,
                   WORD threshold, const std::string& envirName) {
    using namespace drivescan;
    constexpr BYTE kMpKindSimulated = 6;
    // Comes before the argument checks: the simulated kind passes without touching the drive or
    // result.
    if (CSettingConf::GetInstance()->GetMpType() == kMpKindSimulated) return 1;
    if (code == nullptr || cmd == nullptr || flash == nullptr || devA == nullptr || result == nullptr) return 0;
    if (!code->SwitchCode(E_SCAN_CODE)) {
        RecordCodeManager(err, code);
        return 0;
    }
    std::vector<TopBlock> blocks;
    TopBlock failedAt{};
    TopBlockSearch s{cmd, flash, ext, devA, devB, static_cast<SearchMode>(searchMode != 0 ? 1 : 0), threshold,
                     envirName};
    // Gathers every block before any is tested, so a failed search leaves result unchanged.
    // Nothing is recorded for it here.
    if (RunTopBlockSearch(s, [&](const TopBlock& b) { blocks.push_back(b); return true; }, failedAt) !=
        SearchResult::Done)
        return 0;
    // The search's own environment ended with that call, so the checks below need a new one.
    scan::CTarqNorScanEnvir envir(cmd, envirName);
    envir.InitEnvir(flash, ext, devA, devB);
    scan::BlankCheckContext ctx;
    scan::BlankCheckInit(ctx, &envir, cmd, flash);
    int verdict = 1;
    for (const TopBlock& b : blocks) {
        int erased = 0;
        // A failed transfer ends the check at once, and marks already set in result stay.
        if (scan::EraseBlockAndCheck(ctx, b.ch, b.ce, b.lun, b.block, erased) == 0) return 0;
        bool bad = erased == 0;
        if (!bad) {
            int good = 0;
            if (scan::CheckPageByPattern(ctx, b.ch, b.ce, b.lun, b.block, kRwCheckPages, 1, good) == 0) return 0;
            bad = good == 0;
        }
        if (bad) {
            // Byte 4 x channel + CE: the four-wide index one level down.
            std::size_t at = 0;
            // Channel 2, CE 1 is byte 9. A channel or CE of 4 or more has no byte, yet the verdict
            // still fails.
            if (FourWideIndex(0, b.ch, b.ce, at)) result[at] = 0xFF;
            // The loop goes on after a bad block, so result shows each failing CE and not just the
            // first.
            verdict = 0;
        }
    }
    return verdict;
}

int RdtPreScan(CCodeManage* code, CErrorCode* err, CBaseFlashConf* flash, _STR_DEVICE_INFO* devA,
               _STR_DEVICE_INFO* devB, BYTE* result, CBasicCMD* cmd, const _STR_EXTEND_FLASH_INFO* ext,
               scan::ITableEnvir* envir, CLogManage* log, CBadBlkInherit& inherit, const ScanStageInputs& scanIn) {
    constexpr short kErrCacheScan = 55;
    constexpr short kErrInheritScan = 16;
    constexpr BYTE kCoreTypeCacheScan = 3;
    const auto trace = [log](const char* text) {
        if (log != nullptr) log->WriteDebugLog(LOG_TRACE, "", "!RdtPreScan", text, 0, 0);
    };
    trace("ShallowGrimpell.\r\n");
    if (ShallowGrimpell(code, err, devA, devB, result, cmd, ext, envir, log, flash) == 0) {
        // Added for each kind of failure in the shallow check, after whatever that check recorded
        // itself.
        Record(err, kDrenvik, kErrDieFailed);
        return 0;
    }
    CSettingConf* conf = CSettingConf::GetInstance();
    // The cache scan runs for this one core type; others go straight to the pretest question.
    if (conf->GetCsBtCoreType() == kCoreTypeCacheScan) {
        trace("GoCacheScan.\r\n");
        if (GoCacheScan(cmd, envir, code, err, log) == 0) {
            Record(err, kDrenvik, kErrCacheScan);
            return 0;
        }
    }
    // Without the pretest setting the inherited bad blocks are not gathered and the result is
    // already a pass.
    if (conf->GetIsPretest()) {
        trace("_badBlkInherit.GetAllInHeritBadBlk.\r\n");
        if (inherit.GetAllInHeritBadBlk(scanIn) == 0) {
            Record(err, kDrenvik, kErrInheritScan);
            return 0;
        }
    }
    return 1;
}
