/*
 * Reads back what the scan firmware stored about the drive's NAND and turns it into scan
 * parameters, lists of occupied blocks and bad-block counts. An information query goes through
 * SwitchGetRdtInfoEnvir, which loads the firmware, sends the environment and stores the command
 * set's change count, so that a later query can skip all this while the count still matches. The
 * base class walks channels and CEs and reaches the drive through the virtual GetRdtInfo, which
 * CSataRdtInfoManage implements as a vendor command. GetBadBlkNumFromRdtAdvanceInfo works on a
 * record table such as ReadRdtPoolInfo builds, so the table has to be read first. Errors reach the
 * error store only while m_bSetErr is on.
 */
#include "scan/RdtInfoManage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "codemanage/CodeManage.h"
#include "codemanage/CodePath.h"
#include "common/ErrorCode.h"
#include "common/SettingConf.h"
#include "common/FileOp/FileOp.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/CdbFields.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/BaseEnvir.h"
#include "scan/RdtJudge.h"
#include "scan/RdtPageRead.h"

namespace {

using CdbFields::GetLe16;
using CdbFields::GetLe32;

constexpr BYTE kDontOfflineScanCmd = TarqRdtForm::kNoOfflineScanRequest;
constexpr BYTE kRdtInfoCmd = TarqRdtForm::kInfoRequest;
// Both vendor requests built here use a zero-filled record of this size, so a byte that is not set
// explicitly goes out as 0.
constexpr std::size_t kVendorRecordLen = 512;
constexpr char kRdtScanName[] = "RDT_SCAN";

}  // namespace

// Neither pointer nor length is checked: b must reach past the highest Param offset read. Fields
// of out that are not assigned keep their old values, so a caller can pre-load defaults and
// overlay the block on them.
void RdtParamFromBlock(const BYTE* b, _STR_RDT_PARAM& out, bool fromInfoBlock) {
    namespace P = TarqRdtForm::Param;
    // Any non-zero byte is stored as 1, so a 5 in the block still compares equal to 1 later.
    out.REF_MODE = b[P::REF_MODE] != 0 ? 1 : 0;
    out.WRITE_READ_SQ = b[P::WRITE_READ_SQ];
    out.IS_ERASE = b[P::IS_ERASE];
    out.IS_PROGRAM = b[P::IS_PROGRAM];
    out.IS_READ = b[P::IS_READ];
    // The block holds the loop counts as 16-bit little-endian words while the record keeps one
    // byte: the bytes 03 00 give 3.
    out.SLC_LOOP = static_cast<BYTE>(GetLe16(b + P::SLC_LOOP));
    out.TLC_LOOP = static_cast<BYTE>(GetLe16(b + P::TLC_LOOP));
    out.SLC_ECC_TH = GetLe16(b + P::SLC_ECC_TH);
    out.TLC_ECC_TH = GetLe16(b + P::TLC_ECC_TH);
    out.TEMP_TH = b[P::TEMP_TH];
    out.ERASE_FAIL_CNT_TH = b[P::ERASE_FAIL_CNT_TH];
    out.PROGRAM_FAIL_CNT_TH = b[P::PROGRAM_FAIL_CNT_TH];
    out.READ_FAIL_CNT_TH = b[P::READ_FAIL_CNT_TH];
    out.TOTAL_FAIL_CNT_TH = b[P::TOTAL_FAIL_CNT_TH];
    out.BAD_BLOCK_CNT_TH = b[P::BAD_BLOCK_CNT_TH];
    out.wFlashClock = GetLe16(b + P::FLASH_CLOCK);
    out.LED_MODE = b[P::LED_MODE];
    if (fromInfoBlock) out.SCAN_RETRY_EN = b[P::SCAN_RETRY_EN];
    out.byCacheProgram = b[P::CACHE_PROGRAM];
    out.VDT_CNT_TH = b[P::VDT_CNT_TH];
}

CRDTInfoManage::CRDTInfoManage() : m_pErrCode(std::make_unique<CErrorCode>()) {}

CRDTInfoManage::~CRDTInfoManage() = default;

// m_bSetErr starts at 0, so a new manager drops its errors until the owner turns the switch on.
// The code that records a first error again then depends on what was stored while it was on.
void CRDTInfoManage::SetErrorCode(WORD code, const std::string& part) {
    if (m_bSetErr != 0 && m_pErrCode) m_pErrCode->SetErrorCode(part, static_cast<short>(code));
}

std::string CRDTInfoManage::GetPartNameOfFirstErr() const {
    return m_pErrCode ? m_pErrCode->GetFirstErrorKey() : std::string();
}

short CRDTInfoManage::GetFirstErrorCode() const { return m_pErrCode ? m_pErrCode->GetFirstErrorCode() : 0; }

void CRDTInfoManage::RecordCmdError(WORD fallback) {
    if (m_pBasicCmd != nullptr && m_pBasicCmd->GetFirstErrorCode() != 0)
        SetErrorCode(m_pBasicCmd->GetFirstErrorCode(), m_pBasicCmd->GetPartNameOfFirstErr());
    else
        SetErrorCode(fallback, RDT_ERR_KEY);
}

void CRDTInfoManage::RecordCodeError(WORD fallback) {
    if (m_pCodeManage && m_pCodeManage->GetFirstErrorCode() != 0)
        SetErrorCode(m_pCodeManage->GetFirstErrorCode(), m_pCodeManage->GetPartNameOfFirstErr());
    else
        SetErrorCode(fallback, RDT_ERR_KEY);
}

void CRDTInfoManage::WriteLog(int level, const std::string& text) {
    if (m_strLogPath.empty() || m_logRefused) return;
    // Only a log that is there already grows: the file is never created here.
    if (m_log == nullptr) m_log = std::make_unique<plat::HeldAppendFile>(m_strLogPath);
    if (!m_log->Append(codemanage::LocalStamp(false) + ":" + (level == 0 ? "Trace:" : "Error:") + text, false))
        m_logRefused = true;
}

// With 40 stored, a count still at 40 means the environment stands, and 41 means another command
// went out since. A count that cannot be read is treated as not kept, which costs an extra switch
// but never trusts an unknown state.
bool CRDTInfoManage::EnvirKept() const {
    ULONGLONG now = 0;
    return m_envirChanges && m_pBasicCmd != nullptr && m_pBasicCmd->GetChangeCount(now) && now == *m_envirChanges;
}

// The caller must sample kept before its own command, because that command may move the count. If
// the stored count was 40 and the query raised it to 41, 41 is stored here and the next query
// still skips the switch. With kept false the mark is cleared, so a foreign command that came
// earlier is not hidden by the new count.
void CRDTInfoManage::KeepEnvirThroughOwnQuery(bool kept) {
    ULONGLONG now = 0;
    if (kept && m_pBasicCmd != nullptr && m_pBasicCmd->GetChangeCount(now))
        m_envirChanges = now;
    else
        m_envirChanges.reset();
}

bool CRDTInfoManage::SwitchGetRdtInfoEnvir() {
    WriteLog(0, "CRDTInfo:!SwitchGetRdtInfoEnvir:start.\r\n");
    if (EnvirKept()) return true;
    // Cleared before any work starts, so a failure in either step below leaves no mark and the
    // next call begins again with the firmware.
    m_envirChanges.reset();
    if (!LoadRDTScan()) {
        SetErrorCode(RdtErr::LOAD_SCAN, RDT_ERR_KEY);
        return false;
    }
    // Must follow LoadRDTScan, since the sections are meant for the scan firmware.
    if (!SetEnvir()) {
        SetErrorCode(RdtErr::ENVIR, RDT_ERR_KEY);
        return false;
    }
    // The count is taken after the last section was sent, so it covers the commands of the switch
    // itself. If it cannot be read the call still succeeds, and the next query switches again.
    KeepEnvirThroughOwnQuery(true);
    return true;
}

bool CRDTInfoManage::LoadRDTScan() {
    WriteLog(0, "CRDTInfo:!LoadRDTScan:start.");
    if (!m_pCodeManage) {
        SetErrorCode(RdtErr::NO_CODE_MGR, RDT_ERR_KEY);
        WriteLog(1, "CRDTInfo:!LoadRDTScan:invalid code manage obj!\r\n");
        return false;
    }
    if (m_pCodeManage->IsFWProType(kRdtScanName)) {
        WriteLog(0, "CRDTInfo:!LoadRDTScan:current is RDT scan.");
    } else if (!m_pCodeManage->SwitchCode(E_SCAN_CODE)) {
        RecordCodeError(RdtErr::SWITCH_SCAN);
        WriteLog(1, "CRDTInfo:!LoadRDTScan:switch RDT scan fail!\r\n");
        return false;
    }
    // Sent even when the scan firmware was already running. A null command object ends here too,
    // since SetDontOfflineScan then returns 0.
    if (!SetDontOfflineScan(m_pBasicCmd)) {
        RecordCmdError(RdtErr::SWITCH_SCAN);
        WriteLog(1, "CRDTInfo:!LoadRDTScan:set don't off-line scan fail!\r\n");
        return false;
    }
    return true;
}

bool CRDTInfoManage::SetEnvir() {
    WriteLog(0, "CRDTInfo:!SetEnvir:start.\r\n");
    CBaseFlashConf* conf = FlashConf();
    if (conf == nullptr || m_pBasicCmd == nullptr) {
        SetErrorCode(RdtErr::ENVIR, RDT_ERR_KEY);
        return false;
    }
    const _STR_FLASH_CQ cq = scan::LoadEnvirCq(conf);

    // The sections in sending order; the mode switch differs from the one the
    // scan environments prepare (byte 4 is 1, bytes 6 and 7 are 0) and the
    // program section carries the whole program part of the record.
    struct Section {
        WORD type;
        const char* name;
        std::vector<BYTE> bytes;
    };
    std::vector<Section> sections;
    // Each section starts zero-filled, so bytes its filler leaves alone are sent as 0. The
    // returned pointer aims into the section's own buffer, and each one is used up before the next
    // add call.
    const auto add = [&](WORD type, const char* name, DWORD size) -> BYTE* {
        sections.push_back({type, name, std::vector<BYTE>(size, 0)});
        return sections.back().bytes.data();
    };
    scan::FillRegCfg(cq, m_exFlashInfo, add(0x100, "T_RDT_REG_CFG", 144));
    BYTE* mode = add(0x104, "T_MODE_SWITCH", 8);
    scan::FillModeSwitch(cq, &m_exFlashInfo, mode);
    // These three writes come after FillModeSwitch so that its values cannot replace them.
    mode[4] = 1;
    mode[6] = 0;
    mode[7] = 0;
    scan::FillFeatureSet(cq, add(0x10A, "T_FEATURE_SET", 9));
    scan::FillReadCq(cq, add(0x107, "T_READ_CQ_CMD", 8));
    BYTE* prog = add(0x205, "T_PROG_CQ_CMD", 632);
    std::memcpy(prog, cq.abyCq, 632);
    // Clears the 38 bytes at offsets 18 to 55 of the copied record; offsets 0 to 17 and 56 to 631
    // are sent as loaded.
    std::memset(prog + 18, 0, 56 - 18);
    scan::FillEraseCq(cq, add(0x106, "T_ERASE_CQ_CMD", 8));
    scan::FillReadStatusCq(cq, add(0x108, "T_READ_STATUS_CQ_CMD", 2));
    scan::FillTwoPlaneDataout(cq, add(0x109, "T_TWO_PLANE_DATAOUT", 3));

    for (Section& s : sections) {
        // The section type travels little-endian in the first two bytes: 0x10A becomes 0A 01 00
        // 00.
        BYTE header[4] = {static_cast<BYTE>(s.type), static_cast<BYTE>(s.type >> 8), 0, 0};
        // A result of 0 is a refusal. Sections sent before it stay in the drive, but the switch is
        // not marked as kept, so a retry sends the whole set again from the first.
        if (m_pBasicCmd->WriteEx(header, s.bytes.data(), static_cast<DWORD>(s.bytes.size())) == 0) {
            RecordCmdError(RdtErr::ENVIR);
            WriteLog(1, std::string("CRDTInfo:!SetEnvir:set ") + s.name + " envir fail!\r\n");
            return false;
        }
    }
    return true;
}

// Adds two or three entries per enabled CE: one record block, the map block, and the other record
// block when it differs from the first. With 1152 pages per block, record blocks 5 and 7 and a map
// row of 2304, the entries are 5, 2 and 7; were both record blocks 5, they would be 5 and 2. The
// map block is not compared with the others.
bool CRDTInfoManage::GetAllRdtInfo(const _STR_DEVICE_INFO& devInfo, std::vector<_STR_RDT_INFO_BLK>& out) {
    const _STR_DEVICE_MODEL& m = devInfo.model;
    const WORD realPages = m_flashParam.wRealPageOfBlock;
    std::array<BYTE, RdtInfo::SIZE> info{};
    // The model's counts are capped by the DEV_MAX limits, so an oversized count cannot push the
    // index beyond them.
    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        const _STR_DEV_CE_BLOCK& ces = m.atCe[ch];
        for (BYTE ce = 0; ce < ces.byCeNum && ce < DEV_MAX_CE; ++ce) {
            if (ces.abyCeOff[ce] != 0) continue;
            if (!GetRdtInfo(ch, ce, info.data())) return false;
            const auto push = [&](DWORD block) { out.push_back({ch, ce, 0, block, 0}); };
            const WORD first = GetLe16(info.data() + RdtInfo::RECORD_BLOCK2);
            push(first);
            // A page count of 0 in the configuration leaves the map block at 0
            // instead of dividing by zero.
            push(realPages != 0 ? GetLe32(info.data() + RdtInfo::MAP_ROWS) / realPages : 0);
            const WORD third = GetLe16(info.data() + RdtInfo::RECORD_BLOCK);
            if (third != first) push(third);
        }
    }
    return true;
}

bool CRDTInfoManage::GetRdtInfoRecord(_STR_CHANNEL_MODEL chModel, _STR_CE_MODEL ceModel, _STR_RDT_PARAM* out) {
    if (!SwitchGetRdtInfoEnvir()) {
        SetErrorCode(RdtErr::SWITCH_SCAN, RDT_ERR_KEY);
        return false;
    }
    // Only the first present pair is read: every CE ran the same scan.
    for (BYTE ch = 0; ch < 8; ++ch) {
        if (chModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (ceModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            std::array<BYTE, RdtInfo::SIZE> info{};
            // Calls the environment check once more, which returns early as long as the change
            // count has not moved since the switch above.
            if (!GetRdtInfo(ch, ce, info.data())) {
                SetErrorCode(RdtErr::INFO_REQUEST, RDT_ERR_KEY);
                return false;
            }
            // A null out is accepted: the query still runs and its success is reported, but no
            // parameters are delivered.
            if (out != nullptr) RdtParamFromBlock(info.data() + RdtInfo::PARAM, *out, true);
            return true;
        }
    }
    return false;
}

scan::RdtGeometry CRDTInfoManage::Geometry() const { return scan::RdtGeometryOf(m_flashParam, m_flashParam.byPlaneNum); }

bool CRDTInfoManage::ReadRdtPoolInfo(_STR_CHANNEL_MODEL chModel, _STR_CE_MODEL ceModel, scan::RdtRecordTable& records) {
    if (!SwitchGetRdtInfoEnvir()) return false;
    if (BuildRdtRecordTable(chModel, ceModel, *this, records)) return true;
    // The build's own first error, recorded again as the step's.
    if (m_pErrCode && m_pErrCode->GetFirstErrorCode() != 0)
        SetErrorCode(static_cast<WORD>(m_pErrCode->GetFirstErrorCode()), m_pErrCode->GetFirstErrorKey());
    return false;
}

// Overlays each present record's parameters on the current settings, judges its blocks one LUN at
// a time and adds the verdicts to stat and list. A false return partway through leaves the counts
// and entries of the CEs and LUNs already finished, so the caller must not use either as a
// complete result.
bool CRDTInfoManage::GetBadBlkNumFromRdtAdvanceInfo(std::vector<scan::RdtBlkEntry>& list,
                                                    const scan::RdtRecordTable& records, BYTE planeNum,
                                                    _STR_RDT_STATISTIC* stat) {
    if (stat == nullptr) return false;
    // Only this counter is reset here; the caller is responsible for the starting state of the
    // rest of stat.
    stat->originalBad = 0;
    _STR_RDT_PARAM cur;
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf != nullptr) conf->GetRdtParam(&cur);
    const bool useCur = conf != nullptr && conf->GetIsUseCurRdtThreshold();
    const bool virtualBind = conf != nullptr && conf->GetIsVirtualPlaenBindBlk();
    // planeNum is used only by the grouped count, so 0 is accepted while virtual binding is on.
    if (!virtualBind && planeNum == 0) {
        scan::LogRdtRefusal("GetBadBlkNumFromRdtAdvanceInfo: plane count", 0);
        return false;
    }
    bool first = true;
    for (std::size_t ch = 0; ch < std::min<std::size_t>(8, records.size()); ++ch) {
        for (std::size_t ce = 0; ce < std::min<std::size_t>(16, records[ch].size()); ++ce) {
            const scan::RdtRecordEntry* e = scan::RdtTableEntry(records, ch, ce);
            if (e == nullptr) continue;
            scan::RdtRecordView v;
            if (!scan::ParseRdtRecord(*e, v)) return false;
            // Starts from a fresh copy for each record, so nothing carries over from the previous
            // CE. What the record does not supply, SCAN_RETRY_EN among it, stays at the current
            // setting.
            _STR_RDT_PARAM p = cur;
            RdtParamFromBlock(v.Param(), p, false);
            // Only the two ECC thresholds go back to the settings: with 60 in the record and 40
            // configured, 40 is used, while loop counts and fail limits remain those of the
            // recorded scan.
            if (useCur) {
                p.SLC_ECC_TH = cur.SLC_ECC_TH;
                p.TLC_ECC_TH = cur.TLC_ECC_TH;
            }
            // Temperature and scan time describe the run as a whole in stat, so they come from the
            // first present record and later ones do not overwrite them.
            if (first) {
                stat->temperature = v.Header()[TarqRdtForm::Header::TEMPERATURE];
                stat->scanSeconds = GetLe32(v.Header() + TarqRdtForm::Header::SCAN_SECONDS);
                first = false;
            }
            const BYTE bch = static_cast<BYTE>(ch);
            const BYTE bce = static_cast<BYTE>(ce);
            // Each LUN is judged and counted in a table of its own: the
            // table's entries are block numbers, so one shared by the CE's
            // LUNs counts a block bad on two of them once, and a LUN's
            // verdict stands for the other's block.
            for (DWORD lun = 0; lun < std::max<DWORD>(Geometry().luns, 1); ++lun) {
                scan::RdtBlkTable table = scan::MakeRdtBlkTable(bch, bce, Geometry().blocks);
                // The map is judged into the table first and the two status areas follow into the
                // same table, so the count below sees one combined verdict per block.
                if (!JudgeRdtBlk(*this, bch, bce, v.Map(), v.mapLen, table, lun)) return false;
                for (int mode = 0; mode < 2; ++mode) {
                    const DWORD areaLen = mode == 0 ? v.slcLen : v.tlcLen;
                    const BYTE* area = mode == 0 ? v.Slc() : v.Tlc();
                    // The locations depend on both the parameters and the length of the area, so
                    // they are worked out separately for mode 0 (SLC) and mode 1 (TLC).
                    const auto loc = scan::RdtAreaLoc(p, areaLen);
                    WORD avg = 0;
                    if (!GetBadBlkFromRdtStatus(avg, *this, bch, bce, p, loc.data(), area, areaLen, mode, table, lun))
                        return false;
                }
                // Read after the judges have run, because they receive the table itself and the
                // count must match its final size.
                const DWORD n = static_cast<DWORD>(table.size());
                const bool ok = virtualBind ? CountRdtBlkEntries(*stat, list, *this, bch, bce, n, table, &v)
                                            : CountRdtPlaneGroups(*stat, list, *this, bch, bce, n, table, &v, planeNum);
                if (!ok) return false;
            }
        }
    }
    return true;
}

DWORD CSataRdtInfoManage::GroupPlaneNum() const {
    return m_pFlashConf != nullptr ? m_pFlashConf->GetPlaneNum(0) : m_flashParam.byPlaneNum;
}

// Both pointers are borrowed and must outlive the manager. The flash parameters are copied, so a
// later change in flashConf does not reach m_flashParam.
CSataRdtInfoManage::CSataRdtInfoManage(CBaseFlashConf* flashConf, CBasicCMD* cmd, const std::string& logPath) {
    m_pBasicCmd = cmd;
    m_pFlashConf = flashConf;
    if (flashConf != nullptr) m_flashParam = flashConf->m_tFlashParam;
    m_strLogPath = logPath;
    m_pCodeManage = std::make_unique<CCodeManage>(std::string(), 0);
    CExtendFlashConf* ext = CExtendFlashConf::GetInstance();
    const std::string flashName = flashConf != nullptr ? flashConf->GetFlashId() : std::string();
    // Has to run before Init below, which is handed m_exFlashInfo.
    if (ext != nullptr) ext->CopyFlashInfo(std::string(), &m_exFlashInfo, flashName.c_str());
    if (!m_pCodeManage->Init(&m_exFlashInfo, cmd, 0, 0, 0)) {
        std::fputs("CRDTInfo:CRDTInfo init CodeManage fail!\n", stdout);
        m_pCodeManage.reset();
    }
}

CSataRdtInfoManage::~CSataRdtInfoManage() = default;

// Folds "no block" and "no answer" into false; a caller that must tell them apart uses
// QueryRdtInfo.
bool CSataRdtInfoManage::GetRdtInfo(BYTE ch, BYTE ce, BYTE* out) { return QueryRdtInfo(ch, ce, out) == InfoHeld::Block; }

CSataRdtInfoManage::InfoHeld CSataRdtInfoManage::QueryRdtInfo(BYTE ch, BYTE ce, BYTE* out) {
    if (!SwitchGetRdtInfoEnvir()) return InfoHeld::NoAnswer;
    // Sampled after the switch and before the command, since the command itself may change the
    // count.
    const bool kept = EnvirKept();
    std::array<BYTE, kVendorRecordLen> rec{};
    rec[0] = kRdtInfoCmd;
    rec[1] = 1;
    rec[4] = ch;
    rec[5] = ce;
    rec[6] = 4;
    std::array<BYTE, RdtInfo::SIZE> reply{};
    const int ok = m_pBasicCmd != nullptr ? m_pBasicCmd->ExecVendorCmd(rec.data(), reply.data(), RdtInfo::SIZE) : 0;
    // A failed query may have left the drive anywhere: switched again next time.
    KeepEnvirThroughOwnQuery(kept && ok != 0);
    // The reply lands in a local buffer and is copied only when both tags match, so out stays
    // untouched for None and NoAnswer. When given, out must have room for RdtInfo::SIZE bytes.
    if (ok != 0 && GetLe32(reply.data()) == RdtInfo::TAG0 && GetLe32(reply.data() + 4) == RdtInfo::TAG1) {
        if (out != nullptr) std::memcpy(out, reply.data(), reply.size());
        return InfoHeld::Block;
    }
    // Reached by both remaining outcomes, so a drive that answered without a block also records an
    // error while recording is on.
    RecordCmdError(RdtErr::INFO_REQUEST);
    return ok != 0 ? InfoHeld::None : InfoHeld::NoAnswer;
}

// Stops at the first CE that holds a block or does not answer. Since a None reply records an
// error, a true result can still leave one in the store.
bool CSataRdtInfoManage::HoldsNoRdtInfo(const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel) {
    bool any = false;
    for (BYTE ch = 0; ch < 8; ++ch) {
        if (chModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (ceModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            if (QueryRdtInfo(ch, ce, nullptr) != InfoHeld::None) return false;
            any = true;
        }
    }
    return any;
}

// Unlike QueryRdtInfo it does not switch the environment, so the caller must have done that. It
// does not renew the kept mark either: if the read moves the change count, the next query switches
// again. After a false return out may hold the 0xFF fill or data without the mark.
bool CSataRdtInfoManage::ReadDebugLog(BYTE* out, BYTE ch, BYTE ce, WORD block) {
    namespace D = TarqRdtForm::DebugLog;
    if (out == nullptr) return false;
    std::memset(out, 0xFF, D::SIZE);
    // Rows count pages across blocks: with 1152 pages per block, block 3 starts at row 3456 and
    // D::PAGE is added to that. Widening to DWORD first keeps the product of two 16-bit values
    // from overflowing a signed int.
    const DWORD row = DWORD{m_flashParam.wRealPageOfBlock} * block + D::PAGE;
    std::array<BYTE, TarqRdtForm::ReadCmd::SIZE> req{};
    if (!BuildRdtReadCmd(req.data(), m_flashParam, row, ch, ce, m_exFlashInfo, D::SIZE)) return false;
    // Written after BuildRdtReadCmd so that the debug log's own sector count is the one that is
    // sent.
    CdbFields::PutLe16(req.data() + TarqRdtForm::ReadCmd::SECTORS, D::SECTORS);
    if (m_pBasicCmd == nullptr || m_pBasicCmd->ReadFlash(req.data(), out, D::SIZE) == 0) return false;
    return std::memcmp(out, D::MARK, D::MARK_LEN) == 0;
}

bool CSataRdtInfoManage::MarkRdtBadBlocks(BYTE ch, BYTE ce, const BYTE* map, DWORD mapLen,
                                          std::vector<scan::RdtBlkEntry>& list) {
    // The judge runs only once the switch has succeeded. No LUN is passed, so JudgeRdtBlk works
    // with its default one.
    if (SwitchGetRdtInfoEnvir() && JudgeRdtBlk(*this, ch, ce, map, mapLen, list)) return true;
    if (m_pErrCode && m_pErrCode->GetFirstErrorCode() != 0)
        SetErrorCode(static_cast<WORD>(m_pErrCode->GetFirstErrorCode()), m_pErrCode->GetFirstErrorKey());
    return false;
}

int SetDontOfflineScan(CBasicCMD* cmd) {
    // A missing command object gives the same 0 as a failed command, so callers need a single
    // test.
    if (cmd == nullptr) return 0;
    std::array<BYTE, kVendorRecordLen> rec{};
    rec[0] = kDontOfflineScanCmd;
    return cmd->ExecVendorCmd(rec.data(), nullptr, 0);
}
