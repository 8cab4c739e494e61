// Handlers of the Main page whose behaviour is still to be built: each
// records its call and does nothing else. Each stands alone so that building
// one touches one function.
#include "ui/main/PelmoraDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "ui/core/App.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/Language.h"
#include "ui/result/DetailViews.h"

namespace {

using namespace mainres;

// A tile's colour doubles as its state, so these values are compared as well as painted. Grey is a
// reset tile, red a failed run, and pink a failed tile whose drive has been reported again. A new
// pass colour must differ from red and pink, or IsFailureColour would take a pass for a failure.
constexpr COLORREF kGrey = RGB(220, 220, 220);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kPink = RGB(255, 197, 195);
constexpr DWORD kProgressPeriodMs = 200;
// The detail window's status after a pass the bad-block check warns of.
constexpr WORD BIN_CHECK_ERROR_CODE = 5207;

// A drive that did not pass its last run: failed, or stopped by the operator.
bool IsFailureColour(const ui::CProgressEdit& tile) {
    // The custom colour counts only while the index selects it, so a colour left over under
    // another index is not read as a failure. RemoveDrive and OnDiskEvent rely on this answer to
    // keep a result on the page.
    return tile.m_nColorIndex == uimain::TILE_COLOR_CUSTOM &&
           (tile.m_crCustom == kRed || tile.m_crCustom == kPink || tile.m_crCustom == uimain::COLOR_STOPPED);
}

// strnlen bounds the read, so a fixed field filled to its last byte, with no terminator, is still
// read within max.
std::string Text(const char* bytes, std::size_t max) { return std::string(bytes, strnlen(bytes, max)); }

// A box shows the text of its last paint: a new count is painted too.
void ShowCount(ui::CWnd& box, const std::string& text) {
    box.SetWindowText(text);
    box.Invalidate();
}

}  // namespace

// Caches the texts per language: they are read on first use and again when the configured language
// differs from the cached one. That reload destroys the old object, so a reference obtained
// earlier must not be held across another call.
const uimain::CProgressTexts& CPelmoraDlg::Texts() {
    int const language = CSettingConf::GetInstance()->GetLaguageType();
    if (!m_texts || m_textsLanguage != language) {
        CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language", language);
        m_texts = std::make_unique<uimain::CProgressTexts>(uimain::CProgressTexts::Read(lang));
        m_textsLanguage = language;
    }
    return *m_texts;
}

// Translates a drive notice into the page's record. Channel and CE entries are written only where
// the maps show one present, so the caller prepares the rest beforehand, as AcceptDrive does with
// memset and InitDiskParam.
void CPelmoraDlg::ConvertDiskInfo(_STR_DISK_PARAM& rec, const _STR_DISK_INFO& info) {
    rec.byPortNo = info.diskPortNo;
    rec.byPhyDiskNo = info.diskPhyNo;
    std::memcpy(rec.szDevName, info.diskLetters, std::min(sizeof(rec.szDevName), sizeof(info.diskLetters)));
    static_assert(sizeof(rec.aszFlashId) == sizeof(info.flashId));
    std::memcpy(rec.aszFlashId, info.flashId, sizeof(rec.aszFlashId));
    rec.tChannelModel.byChannelNum = 0;
    // The loop is bounded by both the notice's map and the record's eight channels. With channels
    // 0 and 2 present, byChannelNum becomes 2 and entries 0 and 2 are set to 0, while entry 1
    // keeps the caller's value.
    for (std::size_t ch = 0; ch < DISK_INFO_CHANNELS && ch < 8; ++ch) {
        if (info.chMap[ch] == DISK_INFO_ABSENT) continue;
        ++rec.tChannelModel.byChannelNum;
        rec.tChannelModel.abyChannel[ch] = 0;
        BYTE ces = 0;
        for (std::size_t ce = 0; ce < DISK_INFO_CES && ce < 16; ++ce) {
            if (info.ceMap[ch][ce] == DISK_INFO_ABSENT) continue;
            rec.tCeModel.abyCe[ch][ce] = 0;
            ++ces;
            // The last present CE's ID stands for the drive.
            std::memcpy(rec.szFlashId, info.flashId[ch][ce], std::min(sizeof(rec.szFlashId), sizeof(info.flashId[ch][ce])));
        }
        // CEs are counted per channel, not summed: the last channel that has any decides. Channels
        // with 4 and then 2 CEs leave 2, and a present channel without CEs does not change the
        // number.
        if (ces > 0) rec.tCeModel.byCeNum = ces;
    }
    rec.pCmd = info.pCmd;
    rec.nWatcherFlag = 0;
    rec.nRdtScanFwFlag = info.rdtScanCode;
    // Scan code 0 gives display state 3 and code 1 gives state 4. Any other code gives 2 when no
    // channel was found and 0 otherwise. AcceptDrive has states below 2 judged further, and OnStop
    // acts on records in state 0.
    if (info.rdtScanCode == 0) {
        rec.nDisplayState = 3;
    } else if (info.rdtScanCode == 1) {
        rec.nDisplayState = 4;
    } else {
        rec.nDisplayState = rec.tChannelModel.byChannelNum == 0 ? 2 : 0;
    }
    rec.nOperatorValue = info.codeType;
    rec.hMainWnd = info.hWnd;
    std::memcpy(rec.szUsbText, info.usbSpeedText, std::min(sizeof(rec.szUsbText), sizeof(info.usbSpeedText)));
    // The copy may fill the whole field, so the last byte is forced to a terminator.
    rec.szUsbText[sizeof(rec.szUsbText) - 1] = '\0';
}

// Puts a tile back to its empty grey look. A port outside the page or without a tile is ignored,
// so callers may pass a port number they have not checked.
void CPelmoraDlg::ClearTile(BYTE port) {
    if (port >= PAGE_PORT_SLOTS || !m_tiles[port]) return;
    ui::CProgressEdit& t = *m_tiles[port];
    t.m_nProgress = 0;
    t.m_nProgressTarget = 0;
    t.m_nProgressMax = 100;
    t.m_nColorIndex = uimain::TILE_COLOR_CUSTOM;
    t.m_crCustom = kGrey;
    t.m_bHighlight = 0;
    for (std::string* text : {&t.m_strStatus, &t.m_strCapacity, &t.m_strStep, &t.m_strResult, &t.m_strFlash,
                              &t.m_strFlashId, &t.m_strSerialNo, &t.m_strBadBlock, &t.m_strTCount, &t.m_strTotalBad,
                              &t.m_strMpTime}) {
        text->clear();
    }
    // The footer outlives a normal clear and is emptied only under this setting.
    if (CSettingConf::GetInstance()->GetIsUsbCfgDel()) t.m_strFooter.clear();
    t.m_bRepaint = 1;
    if (t.m_hWnd) t.Invalidate();
}

// Takes a reported drive in: flash configuration, shared record, first free page slot, then
// worker, detail window, lock entry and tile. A drive that finds no slot still gets its shared
// record and lock entry, but is noted as not produced instead of being given a worker or a window.
void CPelmoraDlg::AcceptDrive(_STR_DISK_INFO& info) {
    info.reserved0 = 0;
    BYTE const disk = info.diskPhyNo;
    // Flash configurations and detail windows are indexed by physical disk number, while tiles and
    // timers go by port. Mixing the two indexes would show one drive's data on another's tile.
    if (disk < m_flashConfs.size()) {
        m_flashConfs[disk] = uimain::CreateFlashConfForRecord(info, CSettingConf::GetInstance()->GetFlashSelect());
    }
    _STR_DISK_PARAM rec;
    // The order matters: zero the record, let InitDiskParam set its defaults, then lay the drive's
    // values over them. InitDiskParam run last could overwrite what was converted.
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    InitDiskParam(&rec);
    ConvertDiskInfo(rec, info);
    // States 2 to 4 from the conversion stand as they are. A drive with a channel arrives here
    // with 0, and the validity code takes that value's place.
    if (rec.nDisplayState < 2) rec.nDisplayState = ComputeValidityCode(rec);
    CDiskInfoMgr::GetInstance()->WriteSlot(rec);
    bool filed = false;
    if (rec.byPortNo < PAGE_PORT_SLOTS) {
        // Slots fill in order of arrival and are not indexed by port, which is why lookups by port
        // or disk walk the whole array.
        for (_STR_DISK_PARAM& slot : m_diskParams) {
            if (uimain::IsSlotOccupied(slot)) continue;
            slot = rec;
            filed = true;
            break;
        }
    }
    if (filed) {
        if (m_pThreadManage) m_pThreadManage->AddDisk(&info, std::string());
        CreateDiskDetail(rec);
        if (disk < m_detailWnds.size() && m_detailWnds[disk]) {
            m_detailWnds[disk]->ResetMpInfo();
            m_detailWnds[disk]->m_portNo = rec.byPortNo;
        }
    }
    if (!filed) {
        char line[160];
        std::snprintf(line, sizeof(line), "disk %d: on no port of the page (its port %d not located)", disk,
                      static_cast<int>(rec.byPortNo));
        m_notProduced[disk] = line;
        plat::WriteLogLine(std::string("main page: not started, ") + line);
    }
    // The lock entry is added for an unfiled drive as well, matching RemoveDrive, which unlocks
    // and removes by disk number without asking whether the drive had a slot.
    CDiskLockMgr::GetInstance()->AddDisk(disk);
    // Shown once the lock entry exists, so the figures are read under a claim.
    if (filed) ShowArrivedDriveOnTile(rec);
}

// Undoes AcceptDrive. The port is looked up first, while the slots still tie the disk to it, and
// stays 0xFF when the disk has none. A tile showing a failure is kept while a scan cycle is open.
void CPelmoraDlg::RemoveDrive(const _STR_DISK_INFO& info) {
    BYTE const disk = info.diskPhyNo;
    BYTE port = 0xFF;
    FindPortOfDisk(disk, port);
    bool keepFailure = false;
    if (port < PAGE_PORT_SLOTS && m_tiles[port] && IsFailureColour(*m_tiles[port]) &&
        (m_scan.Word() & uimain::CScanProgressFlags::CYCLE_OPEN)) {
        // A failed drive keeps its red tile through the device-change rescan.
        keepFailure = true;
        m_tiles[port]->m_bRepaint = 1;
    }
    CDiskInfoMgr::GetInstance()->MarkRemoved(disk);
    bool const virtualWatcher = m_pVTessoly != nullptr;
    for (_STR_DISK_PARAM& slot : m_diskParams) {
        if (slot.byPhyDiskNo != disk) continue;
        if (!keepFailure) ClearTile(slot.byPortNo);
        // Under the virtual watcher the page itself closes and deletes the command object;
        // otherwise the pointer is simply dropped with the record. This has to come before the
        // memset, which would lose the pointer.
        if (virtualWatcher && slot.pCmd) {
            slot.pCmd->CloseDevice();
            delete slot.pCmd;
        }
        std::memset(static_cast<void*>(&slot), 0, sizeof(slot));
        InitDiskParam(&slot);
        slot.nPortValue = -1;
    }
    // The notice may name another port than the page's record. With the record at port 3 and the
    // notice at port 5, the slot loop clears tile 3 and this line clears tile 5.
    if (info.diskPortNo < PAGE_PORT_SLOTS && info.diskPortNo != port && !keepFailure) ClearTile(info.diskPortNo);
    CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
    locks->UnlockDisk(disk);
    locks->RemoveDisk(disk);
    // A running port is stopped and waited for here, its last notices still handled.
    if (m_pThreadManage && port != 0xFF) m_pThreadManage->RemoveDisk(port);
}

// Derives the enabled state of the buttons from the scan flags, so handlers change m_scan or
// m_bInProduction first and then call this. Without a thread manager, refresh, start and both
// combo boxes are disabled.
void CPelmoraDlg::UpdateScanControls() {
    m_dwScanFlags = m_scan.Word();
    if (CWnd* w = GetDlgItem(static_cast<int>(IDC_REFRESH))) w->EnableWindow(m_pThreadManage && m_scan.RefreshEnabled());
    bool const startable = m_pThreadManage && m_scan.StartEnabled(m_bInProduction);
    for (UINT id : {IDC_START, IDC_PORT_COUNT_COMBO, IDC_LOCATE_COMBO}) {
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(startable);
    }
}

// wParam points to the drive's data, or is null for a notice about no single drive; lParam is the
// kind. Kind 0 is taken as an arrival, 3 as a change, 2 as a removal, 7 as a bridge update, and 4
// to 6 as scan steps. The drive is dealt with first, then the scan step, then the controls and
// automatic start.
LRESULT CPelmoraDlg::OnDiskEvent(WPARAM wParam, LPARAM lParam) {
    Record("OnDiskEvent", wParam, lParam);
    auto* info = reinterpret_cast<_STR_DISK_INFO*>(wParam);
    int const kind = static_cast<int>(lParam);
    if (info && info->diskPortNo != DISK_INFO_NOT_LOCATED && info->diskPortNo >= m_byPortCount) {
        // No tile to show it on: the drive is not produced, and the summary says so.
        if (kind == 0 || kind == 3) {
            // Ports count from 0 in the code and from 1 in texts. On a page of 8 ports, diskPortNo
            // 9 is reported as port 10.
            char line[160];
            std::snprintf(line, sizeof(line), "port %d (disk %d): beyond the page's %d ports", info->diskPortNo + 1,
                          info->diskPhyNo, m_byPortCount);
            // The log line is written only when the text differs from the one noted for this disk,
            // so repeated scans do not fill the log with the same line.
            if (m_notProduced[info->diskPhyNo] != line) plat::WriteLogLine(std::string("main page: not started, ") + line);
            m_notProduced[info->diskPhyNo] = line;
        } else if (kind == 2) {
            m_notProduced.erase(info->diskPhyNo);
        }
        return 0;
    }
    if (info && (kind == 0 || kind == 3) && info->diskPortNo != DISK_INFO_NOT_LOCATED) {
        BYTE port = 0xFF;
        // A drive reported again on a failed tile is not accepted anew, which would wipe the
        // result; the tile turns pink instead. Pink is itself a failure colour, so further reports
        // end here too, until something such as OnRefresh greys the tile.
        if (FindPortOfDisk(info->diskPhyNo, port) && port < PAGE_PORT_SLOTS && m_tiles[port] &&
            IsFailureColour(*m_tiles[port])) {
            ui::CProgressEdit& t = *m_tiles[port];
            t.m_crCustom = kPink;
            t.m_bHighlight = 0;
            t.m_crHighlight = 0;
            t.m_bRepaint = 1;
            if (t.m_hWnd) t.Invalidate();
        } else if (kind == 0) {
            AcceptDrive(*info);
        } else {
            ChangeDrive(*info);
        }
    } else if (!info && kind == 6 && !(m_scan.Word() & uimain::CScanProgressFlags::CYCLE_OPEN)) {
        RebuildIdleTiles();
    } else if (info && kind == 2) {
        RemoveDrive(*info);
    } else if (info && kind == 7) {
        // Not raised by the drive watcher: a bridge-chip updater reports here.
        OnBridgeUpdateNotice(*info);
    }
    // When the scan tracker accepts the step, the first channel and CE model is shown, such as 2x4
    // for two channels and four CEs. Locks held for the refresh are then released, while disks in
    // another lock state are left alone.
    if (kind >= 4 && kind <= 6 && m_scan.OnScanStepDone(kind)) {
        BYTE channels = 0;
        BYTE ces = 0;
        if (uimain::GetFirstChannelCeModel(m_diskParams, channels, ces)) {
            m_editBasicInfo[6].SetWindowText(std::to_string(channels) + "x" + std::to_string(ces));
        }
        CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
        for (const _STR_DISK_PARAM& slot : m_diskParams) {
            if (uimain::IsSlotOccupied(slot) && locks->GetLockState(slot.byPhyDiskNo) == DISK_LOCK_REFRESH) {
                locks->UnlockDisk(slot.byPhyDiskNo);
            }
        }
    }
    UpdateScanControls();
    // Automatic start comes last, after the drive has been filed and its scan step handled.
    // IsPortReady decides, so any notice kind that names a port on the page can start it.
    if (info && info->diskPortNo < m_byPortCount && m_pThreadManage && m_checkAutoMp.m_hWnd &&
        m_checkAutoMp.GetCheck() == 1 && m_pThreadManage->IsPortReady(info->diskPortNo)) {
        StartOnePort(info->diskPortNo);
    }
    return 0;
}

// Turns a run's last notice into the tile's result, the counters, the detail window, the report
// row and the remote notice. The tile's texts are finished before the report row is written,
// because the row takes its findings from them.
void CPelmoraDlg::EndOfRun(BYTE port, const _STR_UI_PROCESS_MSG& msg, _STR_UI_PROGRESS* progress) {
    if (port >= PAGE_PORT_SLOTS || !m_tiles[port]) return;
    ui::CProgressEdit& t = *m_tiles[port];
    const std::string status = Texts().status;
    WORD code = 0;
    std::string result;
    // The block holds a two-byte code followed by up to 128 bytes of text. memcpy avoids assuming
    // alignment. A null block leaves code 0 and an empty text.
    if (const auto* block = static_cast<const BYTE*>(msg.pData)) {
        std::memcpy(&code, block, sizeof(code));
        result = Text(reinterpret_cast<const char*>(block + sizeof(code)), 128);
    }
    t.m_strStatus = status + ":[" + std::to_string(code) + "]";
    // Keeps what follows the last colon and drops the final character: "Step:bad]" becomes
    // "FAIL:bad". The emptiness check is needed because pop_back on an empty string is undefined.
    // A pass clears this step text again below.
    std::size_t const colon = result.rfind(':');
    std::string tail = colon == std::string::npos ? result : result.substr(colon + 1);
    if (!tail.empty()) tail.pop_back();
    t.m_strStep = "FAIL:" + tail;
    // The file's name carries the outcome and its content is a single byte. Disk 3 passing gives
    // 3End_PASS.txt. Nothing is written when the folder cannot be created.
    std::string const marker = PublicW32::GetModulePath() + "\\UI_3\\log\\DebugMsg\\" + std::to_string(msg.byDisk) +
                               (msg.nFlag ? "End_PASS.txt" : "End_ERROR.txt");
    const BYTE ff = 0xFF;
    if (PublicW32::CreateMultiDir(PublicW32::GetParentPath(marker))) {
        PublicW32::SaveBuffToFile(marker.c_str(), &ff, 1, false);
    }
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf->GetIsReportToOtherTool()) SendResultSummary(msg.byDisk, code, msg.nFlag != 0);
    CMPDetailInfoDlg* const detail = msg.byDisk < m_detailWnds.size() ? m_detailWnds[msg.byDisk].get() : nullptr;
    WORD passWarnings = 0;
    bool stopped = false;
    if (msg.nFlag) {
        // Type 14 shows a fixed pass text and colour, with no warnings, bad-block class or bin
        // worked out, so passWarnings stays 0 and the detail window keeps the run's own code.
        if (conf->GetMpType() == 14) {
            t.m_strStatus = status + ":PASS";
            t.m_strResult = "QC PASS";
            t.m_crCustom = uimain::COLOR_PASS;
            t.m_nColorIndex = uimain::TILE_COLOR_CUSTOM;
        } else {
            const uimain::CTileResultSettings s = uimain::CTileResultSettings::Read();
            // The run's counts and adjust values are those its detail window
            // kept, when the run reported its scan: a run without one (a
            // fly-code replacement, a product update) found nothing, and the
            // window's counts are an earlier run's.
            const CMPDetailInfoDlg* w = m_scanReported[port] ? detail : nullptr;
            uimain::CMpCounters counters{};
            WORD adjFlag = 0;
            // Without a window for this run the counters stay zero and no adjust warning is
            // raised.
            if (w) {
                counters = uimain::MpCountersOfScanHead(w->m_scanHead);
                adjFlag = uimain::GetAdjWarningFlag(s, w->m_adjValues);
            }
            WORD const warnings = uimain::GetWarningFlags(s, counters, adjFlag);
            passWarnings = warnings;
            int const cls = uimain::GetBadBlockClass(s, counters);
            WORD const bin = uimain::GetBinNumber(s, uimain::NO_BIN);
            t.m_strResult = uimain::TileResultText(s, cls, warnings, bin);
            // What the run found goes on the tile, and from there into the report row.
            const _STR_DISK_PARAM* rec = nullptr;
            // The drive's record supplies the channel and CE numbers for the gap blocks. If the
            // record or the flash configuration is absent, the gaps count as 0.
            for (const _STR_DISK_PARAM& slot : m_diskParams) {
                if (uimain::IsSlotOccupied(slot) && slot.byPhyDiskNo == msg.byDisk) rec = &slot;
            }
            const CBaseFlashConf* fc =
                rec && msg.byDisk < m_flashConfs.size() ? m_flashConfs[msg.byDisk].get() : nullptr;
            DWORD const gaps = fc ? uimain::LunGapBlocks(rec->tChannelModel.byChannelNum, rec->tCeModel.byCeNum,
                                                         &fc->m_tFlashParam)
                                  : 0;
            const uimain::CBadBlockTexts bad = uimain::TileBadBlockTexts(
                counters, w ? static_cast<DWORD>(w->m_disabledGoodBlks) : 0, gaps);
            if (!s.bRdtTest) {
                t.m_strBadBlock = bad.badBlock;
                t.m_strTCount = bad.tCount;
            }
            t.m_strTotalBad = bad.totalBad;
            uimain::SetTileResultColor(
                t, uimain::TileResultColor(s, cls, warnings, bin, m_progress ? m_progress->CapacitySectors(port) : 0),
                false);
        }
        t.m_strStep.clear();
        // The result's share of the bar, as every step's: the whole bar once
        // the table's steps lie behind it, so the tile shows its pass colour
        // also when a run ends before its bar caught up.
        if (progress && progress->byStart <= progress->byEnd) {
            // The bar jumps to the start of the notice's share and heads for its end: with byStart
            // 90 and byEnd 100 it shows 90 and aims at 100. A reversed range is ignored by the
            // check above.
            t.m_nProgressTarget = progress->byEnd;
            t.m_nProgress = progress->byStart;
        }
        m_counter.Count(true);
    } else {
        if (progress) progress->byStart = progress->byEnd = 100;
        // The limit is the configured time multiplied by 60 and compared with seconds. A setting
        // of 30 gives 1800, so a run of 1801 seconds is over time and one of exactly 1800 is not.
        // A setting of 0 turns the limit off.
        DWORD const limit = static_cast<DWORD>(conf->GetProducTime()) * 60;
        bool const overTime = limit > 0 && m_progress && m_progress->RunSeconds(port) > limit;
        if (overTime) {
            CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language", conf->GetLaguageType());
            t.m_strStatus = status + ":[4001]" + lang.GetText("OVER_TIME");
            t.m_strStep = "Fail!";
        }
        // Exceeding the time limit outranks the operator's stop: such a run is shown red and
        // counted as failed even if a stop was requested.
        stopped = !overTime && m_stoppedByOperator[port];
        t.m_nColorIndex = uimain::TILE_COLOR_CUSTOM;
        t.m_crCustom = stopped ? uimain::COLOR_STOPPED : kRed;
        t.m_bHighlight = 0;
        t.m_nProgress = t.m_nProgressMax ? t.m_nProgressMax : 100;
        if (stopped) {
            // The run ended where the stop caught it: its code names that
            // step's failure, not the drive's.
            ShowStoppedRun(port, msg.byDisk, code);
        } else {
            m_counter.Count(false);
        }
        if (IsStationSideError(code) && !stopped) {
            // The drive failed because the station could not write its own
            // files: the summary names the station, not only the drive.
            NoteStationFault("port " + std::to_string(port + 1) + ": " + std::to_string(code) + " " + tail +
                             " (the station could not write the run's files)");
        }
    }
    // Both branches have counted the run by now, so the members and boxes show totals that include
    // it.
    m_nSuccessCount = m_counter.Passed();
    m_nFailCount = m_counter.Failed();
    m_dYield = m_counter.Yield();
    ShowCount(m_editSuccess, m_counter.PassedText());
    ShowCount(m_editFail, m_counter.FailedText());
    ShowCount(m_editYield, m_counter.YieldText());
    // A stopped run is left out because ShowStoppedRun has already set the window's status, which
    // SetErrorCode would replace with the code of the interrupted step.
    if (detail && !stopped) {
        detail->SetErrorCode(code);
        if (passWarnings != 0) {
            // A pass with warnings: the window's status names the bad-block
            // check; its information text and log stay those of the pass.
            detail->m_errCode = BIN_CHECK_ERROR_CODE;
            detail->LoadErrCodeDescribe();
        }
    }
    if (conf->GetMoveLogTo()) WriteReportRow(port, msg, stopped);
    t.m_bRepaint = 1;
    if (t.m_hWnd) t.Invalidate();
    DWORD const limit = static_cast<DWORD>(conf->GetProducTime()) * 60;
    // Worked out again, for any failed run, before StopTimers is called for the port, and passed
    // to the remote side separately from the code.
    bool const overTime = !msg.nFlag && limit > 0 && m_progress && m_progress->RunSeconds(port) > limit;
    if (m_progress) m_progress->StopTimers(port);
    // Timer numbers are a base plus the port, so ending one port leaves the timers of the others
    // running.
    KillTimer(PROGRESS_TIMER_FIRST + port);
    KillTimer(RUNTIME_TIMER_FIRST + port);
    NotifyRemoteOfEnd(port, msg.nFlag != 0, code, overTime);
}

// Handles the end of a port's worker, after any end-of-run notice. It releases the drive, closes a
// run that sent no such notice, and enables the buttons of the port's group once that group is
// idle.
LRESULT CPelmoraDlg::OnPortDone(WPARAM wParam, LPARAM lParam) {
    Record("OnPortDone", wParam, lParam);
    auto const port = static_cast<BYTE>(lParam);
    if (port >= PAGE_PORT_SLOTS) return 0;
    // The drive is given back only now: the port's thread used it until here.
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPortNo == port) {
            CDiskLockMgr::GetInstance()->UnlockDisk(slot.byPhyDiskNo);
        }
    }
    // A normal end has already cleared the flag in OnMpStatus and stopped the timers in EndOfRun,
    // so both tests are false and the run is not counted twice. Either one still set means no end
    // was handled.
    const bool noEnd = m_awaitingEnd[port] || (m_progress && m_progress->TimersRunning(port));
    m_awaitingEnd[port] = false;
    if (noEnd) {
        // A run whose last notice was dropped, or that a stop ended before it
        // began, ends here as a failure.
        if (m_progress) m_progress->StopTimers(port);
        KillTimer(PROGRESS_TIMER_FIRST + port);
        KillTimer(RUNTIME_TIMER_FIRST + port);
        if (m_tiles[port]) {
            m_tiles[port]->m_nColorIndex = uimain::TILE_COLOR_CUSTOM;
            m_tiles[port]->m_crCustom = m_stoppedByOperator[port] ? uimain::COLOR_STOPPED : kRed;
        }
        if (m_stoppedByOperator[port]) {
            BYTE disk = 0xFF;
            for (const _STR_DISK_PARAM& slot : m_diskParams) {
                if (uimain::IsSlotOccupied(slot) && slot.byPortNo == port) disk = slot.byPhyDiskNo;
            }
            // No code arrived for this run, so 0 is passed. ShowStoppedRun counts the stop itself,
            // which is why only the other branch counts a failure. The disk stays 0xFF if no slot
            // holds the port.
            ShowStoppedRun(port, disk, 0);
        } else {
            m_counter.Count(false);
        }
        m_nFailCount = m_counter.Failed();
        m_dYield = m_counter.Yield();
        ShowCount(m_editFail, m_counter.FailedText());
        ShowCount(m_editYield, m_counter.YieldText());
    }
    // Ports form groups of eight. Port 10 gives group 1, so ports 8 to 15 are examined and
    // EnablePortButtons receives 2, since 0 has another meaning there. Ports without a drive do
    // not keep a group busy.
    int const group = port / 8;
    bool busy = false;
    for (BYTE p = static_cast<BYTE>(group * 8); p < group * 8 + 8 && !busy; ++p) {
        for (const _STR_DISK_PARAM& slot : m_diskParams) {
            if (uimain::IsSlotOccupied(slot) && slot.byPortNo == p && m_pThreadManage &&
                !m_pThreadManage->IsPortIdle(p)) {
                busy = true;
            }
        }
    }
    if (!busy) EnablePortButtons(group + 1);
    if (ITessoly* watcher = Watcher()) {
        // A return of 0 is treated as failure here and shown to the operator.
        if (watcher->SetDiskStatus(port, 0) == 0) ui::AfxMessageBox("OnlySetMpStatus Fail!", MB_OK);
    }
    return 0;
}

// Group 0 stands for the whole page and also ends production; other groups count from 1, so group
// 2 covers button indexes 8 to 15. The loop stops early when the button table ends inside a group.
void CPelmoraDlg::EnablePortButtons(int group) {
    if (group == 0) {
        for (UINT id : PORT_BUTTONS) {
            if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(true);
        }
        // Cleared before UpdateScanControls, which reads it to decide whether the start button may
        // be enabled.
        m_bInProduction = false;
        UpdateScanControls();
        return;
    }
    // The finished group's own buttons.
    for (std::size_t p = static_cast<std::size_t>(group - 1) * 8; p < static_cast<std::size_t>(group) * 8; ++p) {
        if (p >= PORT_BUTTONS.size()) break;
        if (CWnd* w = GetDlgItem(static_cast<int>(PORT_BUTTONS[p]))) w->EnableWindow(true);
    }
}

// Closes a batch: serials move on if this batch moves them, the page leaves production, reports
// are sorted and the remote side is told. wParam names a disk, and the reports are sorted only if
// that disk is still on a port.
LRESULT CPelmoraDlg::OnAllPortsDone(WPARAM wParam, LPARAM lParam) {
    Record("OnAllPortsDone", wParam, lParam);
    // The serial advance is given the highest occupied port, not the number of drives. Drives on
    // ports 0 and 5 pass 5.
    BYTE highest = 0;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPortNo > highest) highest = slot.byPortNo;
    }
    CSettingConf* conf = CSettingConf::GetInstance();
    if (BatchMovesSerials(*conf)) {
        // The bridges' serials moved on at the start, with the reservation.
        m_serials.AdvanceAfterBatch(*conf, highest);
        UpdateBasicInfo();
    }
    EnablePortButtons(0);
    BYTE port = 0xFF;
    if (FindPortOfDisk(static_cast<BYTE>(wParam), port)) SortReportFiles();
    if (m_pLink) m_pLink->SendStateNotice(1);
    return 0;
}

// Receives a run's notices. Those with a missing pointer, or for a disk that is on no port, are
// dropped. Step kind 254 ends the run; other kinds go through the progress tracker and then to the
// detail window.
LRESULT CPelmoraDlg::OnMpStatus(WPARAM wParam, LPARAM lParam) {
    Record("OnMpStatus", wParam, lParam);
    const auto* msg = reinterpret_cast<const _STR_UI_PROCESS_MSG*>(wParam);
    auto* progress = reinterpret_cast<_STR_UI_PROGRESS*>(lParam);
    BYTE port = 0xFF;
    if (!msg || !progress || !FindPortOfDisk(msg->byDisk, port) || port >= PAGE_PORT_SLOTS) return 0;
    if (!m_progress) return 0;
    if (msg->nStepKind == 254) {
        // Cleared before EndOfRun, so that OnPortDone knows the end was received and does not book
        // the run a second time.
        m_awaitingEnd[port] = false;
        EndOfRun(port, *msg, progress);
        return 0;
    }
    const uimain::CNoticeEffects fx = m_progress->OnMpStatus(port, *msg, *progress, Texts());
    FeedDetailWindow(port, *msg, fx);
    if (fx.timersStarted) {
        // The timers start only when the tracker reports that this notice started the run's
        // timing; other notices leave running timers as they are.
        SetTimer(PROGRESS_TIMER_FIRST + port, kProgressPeriodMs);
        SetTimer(RUNTIME_TIMER_FIRST + port, uimain::RUN_TIME_TICK_MS);
    }
    return 0;
}

LRESULT CPelmoraDlg::OnOutputDmp(WPARAM wParam, LPARAM lParam) {
    Record("OnOutputDmp", wParam, lParam);
    return uimain::OnOutputDmp(m_pThreadManage, static_cast<int>(wParam), reinterpret_cast<const char*>(lParam));
}

void CPelmoraDlg::OnStart() {
    Record("OnStart");
    if (!m_scan.StartEnabled(m_bInProduction)) return;
    std::vector<BYTE> ports;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPortNo < m_byPortCount) ports.push_back(slot.byPortNo);
    }
    // Slots are in order of arrival, so the ports are sorted to hand StartPorts an ascending list.
    std::sort(ports.begin(), ports.end());
    StartPorts(ports);
}

void CPelmoraDlg::OnStop() {
    Record("OnStop");
    if (!m_pThreadManage) return;
    // Nothing is waited for: each port ends through its own end-of-run notices.
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.nDisplayState == 0) StopPortByOperator(slot.byPortNo);
    }
}

void CPelmoraDlg::StopPortByOperator(BYTE port) {
    if (!m_pThreadManage) return;
    // The mark is set only while a run's end is outstanding, so stopping an idle port does not
    // label it. It precedes StopProduction so that the end notice already finds it and shows a
    // stop instead of a failure.
    if (port < PAGE_PORT_SLOTS && m_awaitingEnd[port]) m_stoppedByOperator[port] = true;
    m_pThreadManage->StopProduction(port);
}

// Shared by EndOfRun and OnPortDone, for a stop with and without an end notice. It counts the run
// as stopped, so callers must not count it as failed too. A disk of 0xFF without a detail window
// is tolerated.
void CPelmoraDlg::ShowStoppedRun(BYTE port, BYTE disk, WORD code) {
    if (port < PAGE_PORT_SLOTS && m_tiles[port]) {
        ui::CProgressEdit& t = *m_tiles[port];
        t.m_strStep = uimain::kStoppedByOperator;
        // The tile shows a run's serial once the run has written it; a run
        // stopped before still names the serial it was given.
        std::string serial;
        if (t.m_strSerialNo.empty() && CSettingConf::GetInstance()->GetRunSerialNo(port, &serial))
            t.m_strSerialNo = Texts().serialNo + ":" + serial;
    }
    // The drive's window tells why the run ended as the tile does, not as
    // the failure of the step the stop caught.
    if (disk < m_detailWnds.size() && m_detailWnds[disk]) m_detailWnds[disk]->SetStoppedRun(code);
    m_counter.CountStopped();
    char line[96];
    std::snprintf(line, sizeof(line), "port %d (disk %d): stopped by the operator, the run at [%u]", port + 1, disk,
                  static_cast<unsigned>(code));
    m_stoppedRuns.push_back(line);
    plat::WriteLogLine(std::string("main page: ") + line);
}

// Starts a rescan of the drives. Ports at rest are reset first, then the busy ports are gathered
// and handed to the watcher. Nothing happens without a thread manager and a watcher, or while the
// scan flags forbid a refresh.
void CPelmoraDlg::OnRefresh() {
    Record("OnRefresh");
    ITessoly* watcher = Watcher();
    if (!m_pThreadManage || !watcher || !m_scan.RefreshEnabled()) return;
    m_pThreadManage->RefreshDisk(nullptr);
    for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) {
        bool held = false;
        for (const _STR_DISK_PARAM& slot : m_diskParams) held = held || (uimain::IsSlotOccupied(slot) && slot.byPortNo == port);
        if (held && m_pThreadManage->IsPortIdle(port) && m_tiles[port] && !m_bInProduction) {
            // Greying an idle, occupied tile removes its failure colour, which lets OnDiskEvent
            // accept the drive again. Drive texts such as capacity and serial stay. A tile without
            // a drive is cleared completely, and a busy one is not touched.
            if (m_tiles[port]->m_crCustom != kGrey) {
                m_tiles[port]->m_nColorIndex = uimain::TILE_COLOR_CUSTOM;
                m_tiles[port]->m_crCustom = kGrey;
                m_tiles[port]->m_nProgress = 0;
                m_tiles[port]->m_strResult.clear();
                m_tiles[port]->m_strStep.clear();
            }
        } else if (!held) {
            ClearTile(port);
        }
    }
    uimain::CPortList busy;
    // 0xFF marks unused entries, so the watcher can tell the ports filled in by CollectBusyPorts
    // from the rest of the fixed-size list.
    busy.fill(0xFF);
    uimain::CollectBusyPorts(*CDiskLockMgr::GetInstance(), *m_pThreadManage, m_diskParams, busy);
    // The flag is set and the buttons updated before the watcher is called, so that notices caused
    // by the scan find the refresh already recorded.
    m_scan.Set(uimain::CScanProgressFlags::REFRESH);
    UpdateScanControls();
    watcher->RefreshDisk(busy.data());
}

void CPelmoraDlg::OnRefreshButton() {
    Record("OnRefreshButton");
    // Type 6 takes the virtual device route instead of a watcher rescan, so none of OnRefresh's
    // tile resets apply to it.
    if (CSettingConf::GetInstance()->GetMpType() == 6) {
        OnVDeviceUp(0, 0);
        return;
    }
    OnRefresh();
}

void CPelmoraDlg::OnQuit() {
    Record("OnQuit");
    // While a port runs the frame keeps the program open and tells the
    // operator so: there is nothing to ask. The question is asked only
    // when quitting would really end the program.
    bool const portRunning = m_pThreadManage && !m_pThreadManage->IsAllIdle();
    if (!portRunning) {
        CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language",
                       CSettingConf::GetInstance()->GetLaguageType());
        if (ui::MessageBoxEx(m_hWnd, lang.GetText("LOG_QUIT_INFO"), lang.GetText("LOG_QUIT_TITLE"),
                             MB_OKCANCEL | MB_ICONWARNING, 0) != IDOK) {
            return;
        }
    }
    // Posted: closing the frame deletes this page, which is still inside its
    // button's handler here.
    if (HWND frame = plat::GetMainWindow()) plat::PostMessageA(frame, WM_CLOSE, 0, 0);
}

void CPelmoraDlg::OnProgressTimer(BYTE port) {
    Record("OnProgressTimer", port);
    // Poll takes no port: the number identifies the timer that fired and is merely recorded. The
    // run-time timer makes the same call at its own period.
    if (m_progress) m_progress->Poll();
}

void CPelmoraDlg::OnRunTimeTimer(BYTE port) {
    Record("OnRunTimeTimer", port);
    if (m_progress) m_progress->Poll();
}

LRESULT CPelmoraDlg::OnSize(WPARAM wParam, LPARAM lParam) {
    Record("OnSize", wParam, lParam);
    // A minimized window reports a client size of zero, so the layout is left as it was until the
    // window is restored.
    if (wParam != SIZE_MINIMIZED) ResizeLayout();
    return 0;
}

std::string CPelmoraDlg::BuildPageTitle() {
    Record("BuildPageTitle");
    return "Vaq" + GetMcuModelName(CSettingConf::GetInstance()->GetMcuType());
}
