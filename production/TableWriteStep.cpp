/*
 * Writes the merged table maps to the flash and then has the device deal with the blocks left
 * partly written. WriteTab leads the sequence: it switches to the table-writing code if needed,
 * prepares the scan environment from the UDP image, hands the maps to the writer and finally calls
 * ResolveOpenBlk. That step derives its lists from the same maps, so they must not change between
 * the write and the resolve. A writer failure saves a parameter dump read from the device before
 * the step returns.
 */
#include "production/TableWriteStep.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "OfficialAlg/udp/UdpImage.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/StepErrorSince.h"
#include "scan/TableEnvir.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr const char* kTag = "!CMultiProduction::WriteTab";
constexpr short kErrSwitch = 18;
constexpr short kErrWrite = 10;
constexpr short kErrOpenBlk = 45;
constexpr short kCodeManageSwitch = 16;
constexpr BYTE kMpTypeSim = 6;
constexpr BYTE kMpTypeNoOpenBlk = 5;
// Requests of kinds 11 to 60 are left out of the open-block lists; kinds up to 9 go to list B when
// the flash ID is changed.
constexpr DWORD kFirstAlgKind = 11;
constexpr DWORD kLastAlgKind = 60;
constexpr DWORD kLastCodeKind = 9;
constexpr DWORD kFailParamLen = 2048;
constexpr DWORD kFailParamAddr = 0x00443148;

void Trace(CLogManage* log, const std::string& text) {
    if (log != nullptr) log->WriteDebugLog(LOG_TRACE, "", kTag, text, 0, 0);
}
void Error(CLogManage* log, const std::string& text, short code, int line) {
    if (log != nullptr) log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, text, static_cast<WORD>(code), line);
}

// Builds a request that is zero except for its first byte, the command code. Lists going out and
// the reply coming in both use this call; len is the size of data, not of the request.
bool Send(CBasicCMD* cmd, BYTE code, BYTE* data, DWORD len) {
    std::array<BYTE, 512> req{};
    req[0] = code;
    return cmd->ExecVendorCmd(req.data(), data, len) != 0;
}

}  // namespace

// Finds the last request of each block and lists the block if pages remain after it. The lists are
// cleared first, and on a false result they may be partly filled, so they are only fit to send
// after true.
bool BuildOpenBlkLists(const std::vector<TAB_MAP>& maps, WORD slcPages, bool changeId, std::vector<BYTE>& listA,
                       std::vector<BYTE>& listB, std::string& why) {
    listA.assign(OpenBlk::LIST_LEN, 0);
    listB.assign(OpenBlk::LIST_LEN, 0);
    const CSettingConf* conf = CSettingConf::GetInstance();
    for (const TAB_MAP& m : maps) {
        for (auto it = m.begin(); it != m.end(); ++it) {
            const _STR_TAB_ADDR_INFO& r = *it;
            // Skipped requests still take part in the neighbour test below, so a block whose last
            // request is of a skipped kind isn't listed on account of an earlier one.
            if (r.dwLen == 0 || (r.dwTabKind >= kFirstAlgKind && r.dwTabKind <= kLastAlgKind)) continue;
            const auto next = std::next(it);
            // This depends on the map keeping a block's requests adjacent and in page order; the
            // last one then marks how far the block is written.
            const bool closes = next == m.end() || next->byCh != r.byCh || next->byCe != r.byCe ||
                                next->byLun != r.byLun || next->dwBlock != r.dwBlock;
            // With 192 pages per block, a last request on page 191 fills the block and it is
            // passed over; one on page 99 leaves it open.
            if (!closes || r.dwPage + 1 >= slcPages) continue;
            const std::string where = "CH" + std::to_string(r.byCh) + " CE" + std::to_string(r.byCe) + " LUN" +
                                      std::to_string(r.byLun) + " block " + std::to_string(r.dwBlock);
            // The slot index below has room for 4 x 4 x 4 dies only, so a larger address would
            // write outside the list.
            if (r.byCh > 3 || r.byCe > 3 || r.byLun > 3) {
                why = "open block beyond the lists: " + where;
                return false;
            }
            std::vector<BYTE>& list = changeId && r.dwTabKind <= kLastCodeKind ? listB : listA;
            // CH1 CE2 LUN3 gives slot (1 x 4 + 2) x 4 + 3 = 27.
            BYTE* slot = list.data() + ((std::size_t{r.byCh} * 4 + r.byCe) * 4 + r.byLun) * OpenBlk::SLOT_LEN;
            // A reference into the slot itself, so the increment below updates the list that is
            // sent.
            BYTE& count = slot[OpenBlk::COUNT];
            // A count of 0 means the slot is still untouched, so the user data is read once per
            // slot, and only for dies that have an open block.
            if (count == 0) {
                if (!conf->GetOpenBlkUserData(slot + OpenBlk::USER_DATA)) {
                    why = "OPEN_BLK_USER_DATA unreadable";
                    return false;
                }
                slot[OpenBlk::USER_LEN] = conf->GetTabzoneUserDataLen();
            }
            // Checked before the stores, since one more entry would run past the slot's arrays.
            if (count >= OpenBlk::MAX_BLOCKS) {
                why = "more than 64 open blocks: " + where;
                return false;
            }
            // Three parallel arrays of 16-bit values share one index: entry 3 sits 6 bytes into
            // each. FREE_PAGES receives the page after the last request, so a last page of 99 is
            // stored as 100.
            LeStore16(slot, OpenBlk::BLOCKS + 2u * count, static_cast<WORD>(r.dwBlock));
            LeStore16(slot, OpenBlk::FREE_PAGES + 2u * count, static_cast<WORD>(r.dwPage + 1));
            LeStore16(slot, OpenBlk::SLC_PAGES + 2u * count, slcPages);
            ++count;
        }
    }
    return true;
}

// Sends the lists and then asks for the outcome, in that order. Every failure past the null check
// logs and records an error; a null cmd or flash returns false without either.
bool ResolveOpenBlk(const std::vector<TAB_MAP>& maps, BYTE* result, CBasicCMD* cmd, CBaseFlashConf* flash, DWORD len,
                    const std::string& logName, CErrorCode* err, CLogManage* log) {
    (void)logName;
    if (cmd == nullptr || flash == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();
    const _STR_EXTEND_FLASH_INFO* ext =
        CExtendFlashConf::GetInstance()->GetFlashInfo(flash->GetFlashId().c_str(), conf->GetFlashSelect());
    const bool changeId = ext != nullptr && ext->szChangeIdFrom[0] != '\0';
    std::vector<BYTE> listA, listB;
    std::string why;
    const CStepErrorSince since(cmd);
    if (!BuildOpenBlkLists(maps, flash->m_tFlashParam.wSlcPageOfBlock, changeId, listA, listB, why)) {
        Error(log, "ResolveOpenBlk: " + why, kErrOpenBlk, __LINE__);
        if (err != nullptr) err->SetErrorCode(kDrenvik, kErrOpenBlk);
        return false;
    }
    // List B is sent only for a changed flash ID; otherwise all entries are in list A, which goes
    // out even when it is empty.
    if (changeId && !Send(cmd, OpenBlk::REQ_LIST_B, listB.data(), OpenBlk::LIST_LEN)) {
        Error(log, "ResolveOpenBlk: list B not sent", kErrOpenBlk, __LINE__);
        since.RecordOr(err, kDrenvik, kErrOpenBlk);
        return false;
    }
    if (!Send(cmd, OpenBlk::REQ_LIST_A, listA.data(), OpenBlk::LIST_LEN)) {
        Error(log, "ResolveOpenBlk: list A not sent", kErrOpenBlk, __LINE__);
        since.RecordOr(err, kDrenvik, kErrOpenBlk);
        return false;
    }
    std::array<BYTE, 512> reply{};
    if (!Send(cmd, OpenBlk::REQ_RESULT, reply.data(), static_cast<DWORD>(reply.size()))) {
        Error(log, "ResolveOpenBlk: no result", kErrOpenBlk, __LINE__);
        since.RecordOr(err, kDrenvik, kErrOpenBlk);
        return false;
    }
    // len limits both the copy and the check: with fewer than 16 bytes the remaining positions are
    // not judged, and with 0 none are.
    const DWORD n = std::min<DWORD>(len, 16);
    // Copied before the verdict, so the caller has the status bytes after a failure too.
    if (result != nullptr) std::memcpy(result, reply.data(), n);
    for (DWORD i = 0; i < n; ++i) {
        // Only the value 1 counts as a failure. Byte 6 stands for CH1 CE2, as 6 / 4 = 1 and 6 % 4
        // = 2.
        if (reply[i] != 1) continue;
        Error(log, "ResolveOpenBlk: CH" + std::to_string(i / 4) + " CE" + std::to_string(i % 4) + " failed",
              kErrOpenBlk, __LINE__);
        if (err != nullptr) err->SetErrorCode(kDrenvik, kErrOpenBlk);
        return false;
    }
    return true;
}

// Uses the first UDP entry whose dwRes is 0. Nothing here fails the write: without such an entry,
// with another algorithm type, a short image or a different environment class, the environment
// simply stays as it is.
void SetTabEnvirFromUdp(const UDP_TAB_LIST& list, scan::ITableEnvir* envir, CSettingConf* conf, CLogManage* log) {
    if (conf == nullptr || conf->GetMpType() == kMpTypeSim) return;
    const auto it = std::find_if(list.begin(), list.end(), [](const UDP_TAB_ENTRY& e) { return e.dwRes == 0; });
    if (it == list.end()) return;
    const int algType = conf->GetAlgType();
    if (algType != 0 && algType != 1) return;
    if (it->pData == nullptr || it->dwLen < UdpG3::FDL_BLOCK + UdpG3::FDL_BLOCK_SIZE) {
        Error(log, "SetTabEnvirFromUdp: UDP of " + std::to_string(it->dwLen) + " bytes has no descriptor block",
              kErrWrite, __LINE__);
        return;
    }
    // The cast also yields null for a null envir, so one test covers both cases.
    auto* tarq = dynamic_cast<scan::CEnvirSetTarq*>(envir);
    if (tarq == nullptr) return;
    // The twelve input words stay Init's: the UDP's bytes there are its
    // reserved area, and over the DMA length and ECC threshold they would
    // break every later write.
    tarq->SetTabEnvirInput(it->pData + UdpG3::FDL_BLOCK, nullptr);
}

// Best effort after a failed write, with no result for the caller. The read's outcome is ignored
// and the buffer starts zeroed, so a file full of zeros can mean that the read brought nothing.
void SaveWriteTabFailParam(CBasicCMD* cmd, const std::string& logName) {
    if (cmd == nullptr) return;
    std::vector<BYTE> buf(kFailParamLen, 0);
    BYTE head[8] = {};
    LeStore32(head, 0, kFailParamAddr);
    LeStore16(head, 4, 4);
    (void)cmd->ReadBuffer(head, buf.data(), kFailParamLen);
    const std::string folder = PublicW32::GetModulePath() + "\\UI_3\\log\\" + logName + "\\writeTabFail_origial";
    if (!PublicW32::CreateMultiDir(folder)) return;
    PublicW32::SaveBuffToFile((folder + "\\FWEWRFailParam.bin").c_str(), buf.data(), buf.size(), true);
}

bool WriteTab(const WRITE_TAB_INPUT& in, const std::vector<TAB_MAP>& maps, BYTE* result, DWORD len) {
    // These three are used without further tests. A missing one gives false with no error
    // recorded.
    if (in.code == nullptr || in.writer == nullptr || in.err == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();
    const BYTE mpType = conf->GetMpType();
    Trace(in.log, "Switch WriteTable Code.");
    const CStepErrorSince since(in.cmd);
    // The switch is skipped when the code manager already reports this type, so a caller that
    // switched earlier doesn't pay for it again.
    if (!in.code->IsFWProType("CODE")) {
        in.code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
        if (!in.code->SwitchToWriteBootAlgTableScan()) {
            // The underlying cause is recorded before the step's own 18.
            since.RecordOr(in.err, "CodeManage", kCodeManageSwitch);
            in.err->SetErrorCode(kDrenvik, kErrSwitch);
            Error(in.log, "Switch WriteTable Code fail", kErrSwitch, __LINE__);
            return false;
        }
    }
    Trace(in.log, "Set Envir.");
    if (mpType != kMpTypeSim && in.envir != nullptr) {
        // The cache is cleared even without a UDP list, and before the descriptor is set, so the
        // new input isn't mixed with older state.
        in.envir->ClearEnvirCache();
        if (in.udpList != nullptr && !in.udpList->empty()) SetTabEnvirFromUdp(*in.udpList, in.envir, conf, in.log);
    }
    Trace(in.log, "_wrTabManage.WriteAlgTabEntry.");
    if (!in.writer->WriteAlgTabEntry(maps)) {
        in.err->SetErrorCode(kDrenvik, kErrWrite);
        Error(in.log,
              "WriteAlgTabEntry fail at CH" + std::to_string(in.writer->FailCh()) + " CE" +
                  std::to_string(in.writer->FailCe()) + " LUN" + std::to_string(in.writer->FailLun()),
              kErrWrite, __LINE__);
        // Runs after the step's error is recorded and logged.
        SaveWriteTabFailParam(in.cmd, in.logName);
        return false;
    }
    // For MP types 5 and 6 the step ends here with success, and result is left untouched.
    if (mpType != kMpTypeSim && mpType != kMpTypeNoOpenBlk) {
        Trace(in.log, "ResolveOpenBlk.");
        if (!ResolveOpenBlk(maps, result, in.cmd, in.flash, len, in.logName, in.err, in.log)) {
            // ResolveOpenBlk may have recorded a command error instead of 45, or nothing for a
            // null pointer, so the step's code is set here in every case. The tables are already
            // written at this point.
            in.err->SetErrorCode(kDrenvik, kErrOpenBlk);
            return false;
        }
    }
    return true;
}
