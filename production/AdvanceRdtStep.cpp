/*
 * Gathers what an earlier RDT run left on the drive into the tables, counts and device records the
 * caller handed over, then saves the table for a later re-run. GetRdtAdvanceInfo drives this: with
 * recurrence set it loads the saved copy, otherwise it reads the RDT pool, and it turns to the
 * stored advance data only when the pool cannot be read. RefreshRdtThresholds and
 * StoreRdtSummaryInLuns serve it on the way and work in place on the caller's objects.
 * AddAdvanceMapBlks stands apart and shares no state with them.
 */
#include "production/AdvanceRdtStep.h"

#include <array>
#include <cstring>
#include <unordered_set>

#include "boot/AlgBlkManage.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "drivemodel/RdtStatistic.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "platform/logsink.h"
#include "production/BadBlkInherit.h"
#include "production/FlowInput.h"
#include "production/RdtResultCheck.h"
#include "scan/AdvanceDataManager.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtInfoManage.h"

namespace {

namespace P = TarqRdtForm::Param;
// The scan types this step treats apart: type 4 ends it at once, and types 1 and 2 rule out taking
// over the logical write count.
constexpr BYTE kScanTypeFast = 1;
constexpr BYTE kScanTypeEraseHigh = 2;
constexpr BYTE kScanTypeErase = 4;
constexpr char kFlowTag[] = "CMultiProduction::NormalMpFlow";

void Trace(CLogManage* log, const std::string& first, const std::string& second) {
    if (log != nullptr) log->WriteDebugLog(LOG_TRACE, "", first, second, 0, 0);
}

}  // namespace

// Works on the raw bytes of each record, so the caller's table itself changes. A table with fewer
// than four channels or CEs is walked only as far as it goes.
void RefreshRdtThresholds(const _STR_DISK_PARAM* disk, scan::RdtRecordTable& table) {
    _STR_RDT_PARAM cur{};
    CSettingConf::GetInstance()->GetRdtParam(&cur);
    for (std::size_t ch = 0; ch < 4 && ch < table.size(); ++ch) {
        for (std::size_t ce = 0; ce < 4 && ce < table[ch].size(); ++ce) {
            if (!IsPresentChCe(disk, ch, ce)) continue;
            scan::RdtRecordEntry& e = table[ch][ce];
            if (!e.Present()) continue;
            const auto at = RdtParamBlockAt(e);
            if (!at) {
                plat::WriteLogLine("RDT thresholds: record of CH" + std::to_string(ch) + " CE" + std::to_string(ce) +
                                   " holds no parameter block; left as it is");
                continue;
            }
            // The offset found above is relative to the start of the record; the P:: offsets count
            // from the parameter block, not from the record.
            BYTE* p = e.data.data() + *at;
            LeStore32(p, P::SLC_ECC_TH, cur.SLC_ECC_TH);
            LeStore32(p, P::TLC_ECC_TH, cur.TLC_ECC_TH);
            LeStore32(p, P::TEMP_TH, cur.TEMP_TH);
            LeStore32(p, P::ERASE_FAIL_CNT_TH, cur.ERASE_FAIL_CNT_TH);
            LeStore32(p, P::PROGRAM_FAIL_CNT_TH, cur.PROGRAM_FAIL_CNT_TH);
            LeStore32(p, P::READ_FAIL_CNT_TH, cur.READ_FAIL_CNT_TH);
            LeStore32(p, P::TOTAL_FAIL_CNT_TH, cur.TOTAL_FAIL_CNT_TH);
            LeStore32(p, P::BAD_BLOCK_CNT_TH, cur.BAD_BLOCK_CNT_TH);
            // The cache-program switch (byte 79) has no setting: the record keeps its own.
            p[P::VDT_CNT_TH] = cur.VDT_CNT_TH;
            // The word fills the last four bytes, so a 512-byte record takes it at 508. It is
            // computed from the bytes as they now stand and therefore has to follow the last
            // threshold store.
            LeStore32(e.data.data(), e.dwLen - 4, scan::RdtRecordXor(e.data.data(), e.dwLen));
        }
    }
}

// Walks the LUN list of devA and drops those devB does not hold. Both records get the same block,
// zero outside the summary; a null argument leaves both unchanged.
void StoreRdtSummaryInLuns(_STR_DEVICE_INFO* devB, _STR_DEVICE_INFO* devA, const BYTE* summary32) {
    if (devA == nullptr || devB == nullptr || summary32 == nullptr) return;
    static_assert(LUN_CHARACTER_LEN + 4 == advrdt::SUMMARY_BLOCK_LEN);
    std::array<BYTE, LUN_CHARACTER_LEN> block{};
    std::memcpy(block.data() + advrdt::SUMMARY_AT, summary32, TarqRdtForm::Summary::TEXT_SIZE);
    for (const _STR_CH_CE_LUN& p : GetValidChCeLunList(devA)) {
        if (!IsValidLun(devB, p.byCh, p.byCe, p.byLun)) continue;
        CLunDevInfo* a = GetLunDevInfo(devA, p.byCh, p.byCe, p.byLun);
        CLunDevInfo* b = GetLunDevInfo(devB, p.byCh, p.byCe, p.byLun);
        if (a == nullptr || b == nullptr) continue;
        for (CLunDevInfo* lun : {b, a}) {
            lun->characters = block;
            // Cleared together with the block, so that no hash of the former characters stays
            // beside the new ones.
            lun->dwCharactersHash = 0;
        }
    }
}

void AddAdvanceMapBlks(const adv::AllocMap& map, CAlgBlkManage& blocks) {
    std::size_t rows = 0;
    for (const auto& [ch, elements] : map)
        for (const adv::UnitAlloc& el : elements) rows += el.indexRows.size();
    std::unordered_set<ULONGLONG> seen;  // (first four bytes, block)
    seen.reserve(rows);
    for (const auto& [ch, elements] : map) {
        for (const adv::UnitAlloc& el : elements) {
            for (const TAB_PAGE_ADDR& row : el.indexRows) {
                // The LUN key goes into the upper half: key 0x00010002 with block 0x30 gives
                // 0x0001000200000030. Rows that differ only in later fields, such as two pages of
                // one block, share that key, and the first row met is the one registered.
                if (!seen.insert(ULONGLONG{row.dwLunKey} << 32 | row.dwBlock).second) continue;
                ALG_BLK_ADDR addr{};
                static_assert(sizeof(TAB_PAGE_ADDR) >= 12 && sizeof(ALG_BLK_ADDR) == 12);
                std::memcpy(&addr, &row, sizeof addr);
                blocks.AddBlk(advrdt::ADVANCE_BLOCK_KIND, addr);
            }
        }
    }
}

bool GetRdtAdvanceInfo(const AdvanceRdtInputs& in) {
    CSettingConf* conf = CSettingConf::GetInstance();
    const BYTE scanType = conf->GetScanType();
    // Comes before the pointer check, so for this type no output is written and nothing is saved.
    if (scanType == kScanTypeErase) return true;
    // Only the pointers used without a further test are demanded here; mirror, adv, envir and log
    // are tested where they are needed.
    if (in.disk == nullptr || in.advanceRdt == nullptr || in.stat == nullptr || in.lgWrCnt == nullptr ||
        in.inheritFail == nullptr || in.blockList == nullptr || in.rdt == nullptr || in.flash == nullptr)
        return false;
    CBasicCMD* cmd = in.disk->pCmd;
    if (conf->GetIsRecurrence()) {
        const bool simulated = cmd != nullptr && cmd->IsRealDevice() == 0;
        // A failed load is only traced: the step goes on to the save below with whatever the table
        // holds.
        if (!LoadAdvanceRdtInfo(in.disk->byPhyDiskNo, simulated, *in.advanceRdt, FLOW_INPUT_ADVANCE_RDT))
            Trace(in.log, kFlowTag, "Recurrence RdtInfo Fail");
    } else {
        scan::RdtRecordTable records;
        bool advanceRead = false;
        if (in.rdt->ReadRdtPoolInfo(in.disk->tChannelModel, in.disk->tCeModel, records)) {
            if (!records.empty()) {
                // Only the caller's copy gets the current thresholds; records keeps the stored
                // ones, and the summary and the bad-block count below are taken from it.
                CopyBufferTable(records, *in.advanceRdt);
                RefreshRdtThresholds(in.disk, *in.advanceRdt);
            }
            std::array<BYTE, TarqRdtForm::Summary::TEXT_SIZE> summary{};
            CopyRdtSummary(records, summary.data());
            StoreRdtSummaryInLuns(in.devB, in.devA, summary.data());
        } else {
            Trace(in.log, kFlowTag, "GetRdtAdvanceInfo");
            auto udp = std::make_unique<UNIVERSAL_DISK_PARAM_T>();
            const bool udpRead = in.mirror != nullptr && in.mirror->GetUdp(*udp);
            scan::RdtRecordTable list;
            // The advance data is read through the table environment: without one there is none to read.
            if (in.adv != nullptr && in.envir != nullptr &&
                in.adv->GetAdvanceRdtInfo(udpRead ? udp.get() : nullptr, in.code, in.envir, list)) {
                advanceRead = true;
                in.advanceRdt->clear();
                RefreshRdtThresholds(in.disk, list);
                CopyBufferTable(list, *in.advanceRdt);
                // Here both tables carry the current thresholds, unlike after a pool read.
                CopyBufferTable(*in.advanceRdt, records);
                // The device records are restored only when the drive's stored plane number equals
                // that of the present flash.
                if (udpRead && udp->Byte(advrdt::UDP_PLANE_NUM_AT) == in.flash->GetPlaneNum(0)) {
                    if (!in.adv->RestoreAdvanceDeviceInfo(in.envir, in.devA, nullptr, in.code) ||
                        !in.adv->RestoreAdvanceDeviceInfo(in.envir, in.devB, nullptr, in.code))
                        return false;
                }
            }
        }
        if (!in.rdt->GetBadBlkNumFromRdtAdvanceInfo(*in.blockList, records, in.flash->GetPlaneNum(0), in.stat)) {
            Trace(in.log, "GetInheritInfo", "GetBadBlkNumFromRdtAdvanceInfo Fail");
            return false;
        }
        // Program failures up to the allowance count as read failures.
        const std::int64_t allowance =
            PublicW32::IIniFile(PublicW32::GetModulePath() + advrdt::SETTING_INI).GetInt64("OPTION", "SPECIAL_PARAM", 0);
        // With an allowance of 5, 3 program failures move to readBad and programBad becomes 0,
        // while 6 stay where they are. The comparison is unsigned, so a setting of -1 lets any
        // count through.
        if (static_cast<DWORD>(in.stat->programBad) <= static_cast<DWORD>(allowance)) {
            in.stat->readBad += in.stat->programBad;
            in.stat->programBad = 0;
        }
        *in.lgWrCnt = advrdt::NO_LG_WR_CNT;
        // The mirror data is asked first, the advance data only if it was read above. The failure
        // flag is raised only when that second source was tried and gave nothing.
        if (scanType != kScanTypeFast && scanType != kScanTypeEraseHigh && conf->GetIsInheritLgWrCnt()) {
            C4KAlgMirrorDataMgr::u64 n = 0;
            if (in.mirror != nullptr && in.mirror->GetLgWrCont(n)) {
                *in.lgWrCnt = n;
            } else if (advanceRead) {
                // The low half comes first: {5, 1} gives 0x100000005.
                DWORD halves[2] = {};
                if (in.adv->GetLgWrContFromAdvanceData(halves))
                    *in.lgWrCnt = ULONGLONG{halves[1]} << 32 | halves[0];
                else
                    *in.inheritFail = 1;
            }
        }
    }
    // Reached from the recurrence branch too, so a re-run writes the table out again.
    if (!SaveAdvanceRdtInfo(*in.advanceRdt, FLOW_INPUT_ADVANCE_RDT, in.log)) {
        Trace(in.log, kFlowTag, "SaveRdtInfo Fail");
        return false;
    }
    return true;
}
