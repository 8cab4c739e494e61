// The Main page's production control beyond Start, Stop and Refresh: the
// one start road, the remote controller's handlers, the port buttons, the
// combos and check box, the simulated drive, the detail windows, the test
// description and its password.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "deviceio/SimCMD.h"
#include "drivewatch/VDiskInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "platform/clock.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "platform/path.h"
#include "ui/core/App.h"
#include "ui/core/EditStyles.h"
#include "ui/core/Backend.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/Language.h"
#include "ui/main/PelmoraApp.h"
#include "ui/main/PelmoraDlg.h"
#include "ui/main/TestDescribePassword.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/result/DetailViews.h"

namespace {

using namespace mainres;

// The three backgrounds tested in OnShowMpDetail together with the stopped and passed colours: a
// tile in one of these four colours has no run going on, as far as the detail window is concerned.
constexpr COLORREF kGrey = RGB(220, 220, 220);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr BYTE kScanTypeRdt = 7;
constexpr BYTE kSimulatedDisk = 0;
constexpr UINT kKeyEscape = 0x1B;
// StartPorts writes this reason onto tiles and DropUnsavedSetRefusals compares the tile's line
// with it, so both must use this one constant. A reworded copy at either place would leave the
// refusal standing after the set is saved.
constexpr const char* kUnsavedSetReason = "the parameter set is not saved";

// The fixed-size fields of the records may be full to the last byte with no terminator. strnlen
// stops at the field's end, so a 16-byte field holding 16 characters gives a string of 16.
std::string Text(const char* bytes, std::size_t max) { return std::string(bytes, strnlen(bytes, max)); }

// Clears the whole field first, so no tail of an older, longer text remains, and keeps the last
// byte as terminator: a 10-character text put into a field of 8 is cut to 7. The size must be at
// least 1, since size - 1 would wrap at 0.
void SetText(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Built anew at each call, so a message shown after a language change comes from the table of the
// newly chosen language.
CLanguage PageLanguage() {
    return CLanguage(PublicW32::GetModulePath() + "\\UI_3\\language", CSettingConf::GetInstance()->GetLaguageType());
}

// The test description's colour by PROCESS_FONT_COLOR (COLORREF values).
COLORREF ProcessFontColour(int index) {
    // A COLORREF keeps red in its low byte and blue in its third: 0x0000FF is red, 0x00FFFF
    // yellow, 0xFFFF00 cyan and 0xFF0000 blue. An index outside 0 to 6 falls back to green, the
    // same value as index 3.
    static const COLORREF kColours[] = {0x0000FF, 0x000000, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF};
    return index >= 0 && index < 7 ? kColours[index] : 0x00FF00;
}

// The part number and model of FLASH_SELECT: its third comma field up to its
// first '(' and up to and including its first ')'.
std::string FlashSelectField3(const std::string& select) {
    // Two commas must be found, else the result is empty. What follows the second comma is
    // returned whole, brackets included: "A,512Gbit,B(C_28)(D)" gives "B(C_28)(D)".
    // UpdateBasicInfo cuts it at the brackets itself.
    std::size_t const first = select.find(',');
    if (first == std::string::npos) return "";
    std::size_t const second = select.find(',', first + 1);
    if (second == std::string::npos) return "";
    return select.substr(second + 1);
}

}  // namespace

// ---- the link and the controller

CRemoteControl& CPelmoraDlg::Remote() {
    // Made on first use. The hooks capture this page, which holds the controller object as a
    // member, and they give it the page's own roads for starting, stopping and attaching, so a
    // remote start passes the same checks as a button press.
    if (!m_remote) {
        CRemoteControl::PageHooks hooks;
        hooks.startAll = [this] { OnStart(); };
        hooks.startPort = [this](BYTE port) { StartOnePort(port); };
        // A port past the page's count, or any port while no thread manager is bound, is reported
        // as idle, so nothing waits for a port that cannot run.
        hooks.portIdle = [this](BYTE port) {
            return port >= m_byPortCount || !m_pThreadManage || m_pThreadManage->IsPortIdle(port) != 0;
        };
        hooks.stopAll = [this] {
            // Unlike the Stop button, also the drives an IS_SPI_RDT start let run.
            if (!m_pThreadManage) return;
            for (const _STR_DISK_PARAM& slot : m_diskParams) {
                if (uimain::IsSlotOccupied(slot)) StopPortByOperator(slot.byPortNo);
            }
        };
        // Both hooks pass 0 as wParam, which the two handlers read as the port: the remote
        // controller's simulated drive is attached to and detached from port 0.
        hooks.vdeviceDown = [this] { OnVDeviceDown(0, 0); };
        hooks.vdeviceUp = [this] { OnVDeviceUp(0, 0); };
        hooks.settings = [] { return CSettingConf::GetInstance(); };
        m_remote = std::make_unique<CRemoteControl>(std::move(hooks));
    }
    return *m_remote;
}

bool CPelmoraDlg::RemoteConnected() const {
    // Looks at m_remote directly instead of calling Remote(), so merely asking the question does
    // not create the controller state.
    if (m_remote && m_remote->ControllerWindow()) return true;
    return m_pLink && !m_pLink->Peers().empty();
}

ui::CWnd* CPelmoraDlg::FrameWnd() const {
    ui::CWnd* parent = GetParent();
    if (!parent) return nullptr;
    return parent->GetParent() ? parent->GetParent() : parent;
}

void CPelmoraDlg::ScheduleStartNotice() {
    // A timer of the page, not a thread: nothing outlives the link.
    if (m_hWnd) SetTimer(START_NOTICE_TIMER, START_NOTICE_DELAY_MS);
}

void CPelmoraDlg::OnStartNoticeTimer() {
    // A window timer repeats until it is killed; killing it first makes the notice go out once for
    // each time it was scheduled.
    KillTimer(START_NOTICE_TIMER);
    if (m_pLink) m_pLink->SendStateNotice(2);
}

void CPelmoraDlg::SendRemoteResult(WPARAM kind, LPARAM flag) {
    if (m_remote) m_remote->SendResult(kind, flag);
}

void CPelmoraDlg::NotifyRemoteOfEnd(BYTE port, bool passed, WORD code, bool overTime) {
    // A failed port 3 with code 12 gives "portNo:3 Err : 12" and the data bytes 3 and 0. A run
    // that went over its time reports 4001 whatever its code was, and a passed run has no error
    // part, with data bytes 3 and 1.
    std::string text = "portNo:" + std::to_string(port) + " ";
    BYTE datum[2] = {port, static_cast<BYTE>(passed ? 1 : 0)};
    if (!passed) text += overTime ? std::string("Err : 4001") : "Err : " + std::to_string(code);
    if (m_pLink) {
        m_pLink->SendTextNotice(text.c_str());
        m_pLink->SendDataNotice(5, datum, sizeof datum);
    }
    // Sent outside the link's test: the registered controller gets its result even when the page
    // has no link. The flag is 1 for a pass and 0 for a failure.
    SendRemoteResult(254, passed ? 1 : 0);
}

LRESULT CPelmoraDlg::OnRemoteRegister(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteRegister", wParam, lParam);
    return Remote().OnRegister(wParam);
}

LRESULT CPelmoraDlg::OnRemoteResetVDevice(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteResetVDevice", wParam, lParam);
    return Remote().OnResetVDevice();
}

LRESULT CPelmoraDlg::OnRemoteStart(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteStart", wParam, lParam);
    return Remote().OnStart(wParam, lParam);
}

LRESULT CPelmoraDlg::OnRemoteStop(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteStop", wParam, lParam);
    return Remote().OnStop();
}

LRESULT CPelmoraDlg::OnRemoteMode(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteMode", wParam, lParam);
    return Remote().OnMode();
}

LRESULT CPelmoraDlg::OnRemotePoll(WPARAM wParam, LPARAM lParam) {
    Record("OnRemotePoll", wParam, lParam);
    return Remote().OnPoll();
}

LRESULT CPelmoraDlg::OnHideEditEnter(WPARAM wParam, LPARAM lParam) {
    Record("OnHideEditEnter", wParam, lParam);
    // Enter in a hidden edit is answered exactly as a poll message is; its two parameters are
    // recorded but not used.
    return Remote().OnPoll();
}

LRESULT CPelmoraDlg::OnCopyData(WPARAM wParam, LPARAM lParam) {
    Record("OnCopyData", wParam, lParam);
    return Remote().OnCopyData(lParam);
}

// ---- the one start road

bool CPelmoraDlg::CheckBarCodeSerials(const std::vector<BYTE>& ports, std::vector<BYTE>* missing) {
    CSettingConf* conf = CSettingConf::GetInstance();
    // Serial types other than 3 do not take their numbers from bar codes, so they pass at once;
    // missing is then left as the caller gave it.
    if (conf->GetSerialNoInfo().SN_TYPE != 3) return true;
    // The set holds the codes: a run spends its port's code there, and
    // another set made active brings its own.
    for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) m_barCodes[port] = conf->GetBarCodePort(port);
    std::vector<BYTE> empty;
    // Ports of 32 and more have no place in the code table and are passed over, neither checked
    // nor reported. The list keeps the order of ports, so the message names the first one asked
    // for that lacks a code.
    for (BYTE port : ports) {
        if (port < PAGE_PORT_SLOTS && m_barCodes[port].empty()) empty.push_back(port);
    }
    if (missing) *missing = empty;
    if (empty.empty()) return true;
    // The port as the operator knows it: numbered from 1, as on its tile and button.
    char text[48];
    std::snprintf(text, sizeof(text), "Port %d: SN Is Empty!!!", empty.front() + 1);
    ui::AfxMessageBox(text, MB_OK);
    return false;
}

// Works in three stages: checks that refuse the whole start, the serial reservation, then a loop
// that claims and starts drive by drive. A failure before the loop returns -1 with nothing
// started; inside the loop it costs just the one drive. The reservation stands behind the other
// checks because it may move the set's serial on, and a start refused by those checks must not use
// up numbers.
int CPelmoraDlg::StartPorts(const std::vector<BYTE>& ports) {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!m_pThreadManage || !conf) return -1;
    // A start check that refuses the whole start leaves its reason on every
    // waiting drive's tile too, not only in its message box.
    auto refuseAll = [&](const std::string& why) {
        // Covers the occupied slots on the requested ports, except those whose run has not sent
        // its end: a running drive must not be listed as not produced. The modulo keeps the index
        // inside the 32 entries, so port 35 looks at entry 3.
        for (BYTE port : ports) {
            for (const _STR_DISK_PARAM& slot : m_diskParams) {
                if (uimain::IsSlotOccupied(slot) && slot.byPortNo == port && !m_awaitingEnd[port % PAGE_PORT_SLOTS]) {
                    RefuseDrive(slot, why);
                }
            }
        }
        // The lambda hands back the start's own failure value, so a check can report and leave in
        // one return statement.
        return -1;
    };
    if (m_bIntegrityFailed) {
        ui::AfxMessageBox("the cfg is be tamper, forbid start!", MB_OK);
        return refuseAll("the configuration failed its integrity check");
    }
    // Checked before the first setting is written: that write would leave a
    // stub of the missing set's name, which every later start would take.
    if (std::string why; !StartupParamFileReadable(why)) {
        plat::WriteLogLine("main page: nothing started, " + why);
        ui::AfxMessageBox("The parameter set cannot be used: " + why + ".", MB_OK);
        return refuseAll("the parameter set cannot be used");
    }
    conf->SetIsUseCurRdtThreshold(1);
    const std::string unwritable = UnwritableRunFolder();
    if (!unwritable.empty()) {
        // A station fault: no drive is started only to fail on it.
        const std::string text = "Cannot write the folder " + unwritable + ": nothing is started";
        plat::WriteLogLine("main page: " + text);
        NoteStationFault(text);
        refuseAll("the station cannot write " + unwritable);
        ui::AfxMessageBox(text, MB_OK);
        return -1;
    }
    if (!conf->GetIsParameterSave()) {
        ui::AfxMessageBox(PageLanguage().GetText("LOG_SAVE_PARAM"), MB_OK);
        return refuseAll(kUnsavedSetReason);
    }
    if (std::vector<BYTE> noCode; !CheckBarCodeSerials(ports, &noCode)) {
        // The start is refused as a whole; a drive whose code was entered is
        // told which ports lack theirs, not that its own is missing.
        std::string names;
        // Ports are shown counted from 1. Codes missing on ports 0 and 2 give "ports 1, 3 have no
        // bar code"; missing on port 4 alone gives "port 5 has no bar code".
        for (BYTE port : noCode) names += (names.empty() ? "" : ", ") + std::to_string(port + 1);
        const std::string others = (noCode.size() == 1 ? "port " + names + " has" : "ports " + names + " have") +
                                   " no bar code";
        for (BYTE port : ports) {
            bool const own = std::find(noCode.begin(), noCode.end(), port) != noCode.end();
            for (const _STR_DISK_PARAM& slot : m_diskParams) {
                if (uimain::IsSlotOccupied(slot) && slot.byPortNo == port && !m_awaitingEnd[port % PAGE_PORT_SLOTS]) {
                    RefuseDrive(slot, own ? "no bar code entered for this port" : others);
                }
            }
        }
        return -1;
    }
    // Reserves for the whole list in one step before a drive is touched. Each result other than Ok
    // leaves through its own case with a message and a reason on the tiles, so the code after the
    // switch can count on the serials being reserved.
    const CSerialReserve::Result reserved = m_serials.Reserve(*conf, ports);
    // The reservation may have moved the set's first serial on.
    UpdateBasicInfo();
    switch (reserved) {
    case CSerialReserve::Result::Ok: break;
    case CSerialReserve::Result::RangeUsedUp:
        ui::AfxMessageBox(PageLanguage().GetText("LOG_SERIAL_NO_NOT_ENOUGH"), MB_OK);
        return refuseAll("the serial-number range is used up");
    case CSerialReserve::Result::AdvanceFailed:
        ui::AfxMessageBox(PageLanguage().GetText("LOG_SERIAL_NOT_ADVANCED") + "\n" + m_serials.Refusal(), MB_OK);
        return refuseAll("the serial numbers could not be advanced");
    case CSerialReserve::Result::Repeat:
        plat::WriteLogLine("main page: nothing started, " + m_serials.Refusal());
        ui::AfxMessageBox(m_serials.Refusal(), MB_OK);
        return refuseAll("a serial of this batch was given before");
    case CSerialReserve::Result::CannotCount:
        plat::WriteLogLine("main page: nothing started, " + m_serials.Refusal());
        ui::AfxMessageBox(m_serials.Refusal(), MB_OK);
        return refuseAll("the set's serial range cannot count");
    case CSerialReserve::Result::RecordFailed:
        plat::WriteLogLine("main page: nothing started, " + m_serials.Refusal());
        NoteStationFault(m_serials.Refusal());
        ui::AfxMessageBox(m_serials.Refusal(), MB_OK);
        return refuseAll("the station's serial record cannot be used");
    }
    // Made at the first start and kept for later ones. It finds tiles through a callback that
    // answers nullptr for a number outside 0 to 31 or a tile not made, instead of holding tile
    // pointers itself.
    if (!m_progress) {
        m_progress = std::make_unique<uimain::CPortProgress>([this](int port) -> ui::CProgressEdit* {
            return port >= 0 && port < static_cast<int>(PAGE_PORT_SLOTS) ? m_tiles[port].get() : nullptr;
        });
        // An over-time stop goes straight to the thread manager and not through
        // StopPortByOperator, because the latter marks the run as stopped by the operator and it
        // would then be reported as stopped.
        m_progress->SetOverTimeHandler([this](int port) {
            if (m_pThreadManage) m_pThreadManage->StopProduction(static_cast<BYTE>(port));
        });
    }
    m_progress->SetRunTimeLimit(static_cast<DWORD>(conf->GetProducTime()) * 60);
    m_runDetailSettings = std::make_unique<CMpDetailSettings>(CMpDetailSettings::Read());
    // Must come before the loop: the argument says whether ports were running before this start.
    // Asked after the first StartProduction, it would count this start's own ports too.
    SetupReportTables(!m_pThreadManage->IsAllIdle());
    bool const spiRdt = conf->GetIsSpiRdt();
    CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
    int started = 0;
    bool refusalShown = false;
    for (BYTE port : ports) {
        bool portStarted = false;
        // Goes on through the slots after a start instead of leaving the loop, so that further
        // drives on the port are found and listed. With slots 2 and 5 both on port 3, slot 2 runs
        // and slot 5 is refused.
        for (_STR_DISK_PARAM& slot : m_diskParams) {
            if (!uimain::IsSlotOccupied(slot) || slot.byPortNo != port) continue;
            if (portStarted) {
                // The port runs the drive filed first; this one waits unseen.
                RefuseDrive(slot, "a second drive on the same port");
                continue;
            }
            // A port that is not ready is passed over without a reason on its tile or in the list.
            // If no other port starts, the general message after the loop covers it.
            if (!m_pThreadManage->IsPortReady(port)) continue;
            // A drive with a validity code other than 0 is refused, unless IS_SPI_RDT is set,
            // which lets such drives run. The message box is left out while a remote peer is
            // connected, but the refusal is still written down.
            if (slot.nDisplayState != 0 && !spiRdt) {
                if (!RemoteConnected()) {
                    char text[64];
                    std::snprintf(text, sizeof(text), "The %d disk is invalid, can not product", port);
                    ui::AfxMessageBox(text, MB_OK);
                }
                RefuseDrive(slot, InvalidDriveReason(port));
                continue;
            }
            // Ports the remote controller excluded are passed over in silence. Without a
            // controller object there are no exclusions, and testing m_remote keeps this line from
            // creating one.
            if (m_remote && m_remote->IsExcluded(port)) continue;
            BYTE const disk = slot.byPhyDiskNo;
            // The claim comes last among the checks, so the refusals above have no lock to give
            // back. The result is the state the disk was found in; a value other than
            // DISK_LOCK_FREE means another user holds it and goes into the message. The lock stays
            // held when the run starts.
            int const held = locks->TryLockDisk(disk, DISK_LOCK_MP);
            if (held != DISK_LOCK_FREE) {
                char text[96];
                std::snprintf(text, sizeof(text), "Disk %d is getting %s", port, CDiskLockMgr::StateText(held));
                ui::AfxMessageBox(text, MB_OK);
                // The operator has just been told why this disk did not start, so the general
                // "nothing started" box after the loop is left out.
                refusalShown = true;
                RefuseDrive(slot, text);
                continue;
            }
            slot.nOperatorFlag = 0;
            // The thread manager has its own record of the port's drive, so the operator flag is
            // cleared in both; clearing the page's copy alone would leave the run's record with
            // the last run's value.
            if (_STR_DISK_PARAM* rec = m_pThreadManage->GetDiskParam(port)) rec->nOperatorFlag = 0;
            ClearTile(port);
            // The detail window shows this run from now on, not the last run's result.
            if (disk < m_detailWnds.size() && m_detailWnds[disk]) {
                m_detailWnds[disk]->ResetMpInfo();
                m_detailWnds[disk]->m_portNo = port;
            }
            if (!m_pThreadManage->StartProduction(port)) {
                // The claim made above must be undone here, or the disk would stay locked for
                // production with no run behind it and later starts would find it taken.
                locks->UnlockDisk(disk);
                RefuseDrive(slot, "the port thread did not start");
                continue;
            }
            if (ITessoly* watcher = Watcher()) watcher->UpdateDiskStatus(port, 1);
            if (port < PAGE_PORT_SLOTS) {
                // Set before the next slot is looked at: RefuseDrive reads m_awaitingEnd to leave
                // the tile of the running drive alone when a second drive on the port is refused.
                m_awaitingEnd[port] = true;
                m_stoppedByOperator[port] = false;
            }
            // A drive refused earlier and now running must not appear in the production summary as
            // not produced.
            m_notProduced.erase(disk);
            ++started;
            portStarted = true;
            // DisablePortButtons counts from 1 because 0 means all ports: port 0 is passed as 1.
            // Passing the plain port number would turn off the whole row when port 0 starts.
            DisablePortButtons(port + 1);
        }
    }
    if (started > 0) {
        UpdateScanControls();
        if (CWnd* frame = FrameWnd()) frame->SendMessage(WM_MP_STARTED, 0, 0);
        return started;
    }
    // The box would wait for an operator, so it is left out when a remote peer is connected; the
    // delayed notice over the link is scheduled in both cases.
    if (!refusalShown && !RemoteConnected()) {
        ui::AfxMessageBox("No deivce start,Please select or add valid device!", MB_OK);
    }
    ScheduleStartNotice();
    return 0;
}

std::string CPelmoraDlg::UnwritableRunFolder() const {
    CSettingConf* conf = CSettingConf::GetInstance();
    std::vector<std::string> folders = {PublicW32::GetModulePath() + "\\UI_3\\log"};
    // The moved-log folder counts only when moving is switched on and a path is given; an empty
    // path would otherwise be probed as the root of the probe file's name.
    if (conf->GetMoveLogTo() && !conf->GetMoveLogPath().empty()) folders.push_back(conf->GetMoveLogPath());
    for (const std::string& folder : folders) {
        // Made when missing, as the run would; then a file written and removed.
        const std::string probe = plat::ToHostPath(folder + "\\.write-check");
        // Writing a real file tests what permission bits alone may not show, such as a full or
        // read-only disk. A folder that cannot be made gives -1 as well, so one test below catches
        // both failures. O_TRUNC lets a probe file left by an interrupted check be used again.
        const int fd = PublicW32::CreateMultiDir(folder) ? ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
        if (fd < 0) return plat::ToHostPath(folder);
        ::close(fd);
        ::unlink(probe.c_str());
    }
    return std::string();
}

void CPelmoraDlg::NoteStationFault(const std::string& text) {
    if (std::find(m_stationFaults.begin(), m_stationFaults.end(), text) == m_stationFaults.end()) {
        m_stationFaults.push_back(text);
    }
}

std::string CPelmoraDlg::InvalidDriveReason(BYTE port) const {
    // The tile already says why the drive is not valid.
    std::string step = port < PAGE_PORT_SLOTS && m_tiles[port] ? m_tiles[port]->m_strStep : std::string();
    // RefuseDrive puts the kNotStarted prefix before the reason. Taking it off here keeps a second
    // refusal of the same drive from showing the prefix twice.
    if (step.rfind(uimain::kNotStarted, 0) == 0) step.erase(0, std::strlen(uimain::kNotStarted));
    return step.empty() ? "the drive is not valid" : step;
}

// The list and the log are written before the tile is looked at, so a drive on a port of 32 or
// more, or on one without a tile, is still recorded. The list is keyed by disk number: a later
// refusal of the same disk replaces the earlier one.
void CPelmoraDlg::RefuseDrive(const _STR_DISK_PARAM& slot, const std::string& why) {
    char line[160];
    // The port is counted from 1 and the disk from 0: port 2 with disk 5 reads "port 3 (disk 5):
    // ...". Text past 159 characters is cut in the list and the log, while the tile gets the
    // reason in full.
    std::snprintf(line, sizeof(line), "port %d (disk %d): %s", slot.byPortNo + 1, slot.byPhyDiskNo, why.c_str());
    m_notProduced[slot.byPhyDiskNo] = line;
    plat::WriteLogLine(std::string("main page: not started, ") + line);
    BYTE const port = slot.byPortNo;
    if (port >= PAGE_PORT_SLOTS || !m_tiles[port]) return;
    // A second drive on a running port leaves the running drive's tile alone.
    if (m_awaitingEnd[port]) return;
    ui::CProgressEdit& t = *m_tiles[port];
    // A second refusal keeps the line the first one replaced.
    if (t.m_strStep.rfind(uimain::kNotStarted, 0) != 0) m_stepBeforeRefusal[port] = t.m_strStep;
    t.m_strStep = uimain::kNotStarted + why;
    t.m_bRepaint = 1;
    if (t.m_hWnd) t.Invalidate();
}

void CPelmoraDlg::DropUnsavedSetRefusals() {
    if (!CSettingConf::GetInstance()->GetIsParameterSave()) return;
    // The whole line is compared, so tiles refused for another reason keep it. Just the tile is
    // put back; the entry in m_notProduced stays as it is.
    std::string const refusal = std::string(uimain::kNotStarted) + kUnsavedSetReason;
    for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) {
        if (!m_tiles[port] || m_tiles[port]->m_strStep != refusal) continue;
        ui::CProgressEdit& t = *m_tiles[port];
        t.m_strStep = m_stepBeforeRefusal[port];
        t.m_bRepaint = 1;
        if (t.m_hWnd) t.Invalidate();
    }
}

bool CPelmoraDlg::StartOnePort(BYTE port) {
    if (port >= m_byPortCount) return true;
    // A start that found no drive to run returns 0 and still counts as true; false stands for the
    // -1 of a check that refused the start.
    return StartPorts({port}) >= 0;
}

void CPelmoraDlg::OnPortButton(BYTE port) {
    Record("OnPortButton", port);
    StartOnePort(port);
}

void CPelmoraDlg::DisablePortButtons(int port) {
    auto disable = [this](std::size_t p) {
        if (p >= PORT_BUTTONS.size()) return;
        if (CWnd* w = GetDlgItem(static_cast<int>(PORT_BUTTONS[p]))) w->EnableWindow(false);
    };
    if (port == 0) {
        for (std::size_t p = 0; p < m_byPortCount; ++p) disable(p);
    } else if (port >= 1 && port <= static_cast<int>(PORT_BUTTONS.size())) {
        disable(static_cast<std::size_t>(port - 1));
    }
    // These three go off for a single port too: the port count and the locating mode must not
    // change under a running port. A port number outside the buttons disables nothing but these.
    for (UINT id : {IDC_START, IDC_PORT_COUNT_COMBO, IDC_LOCATE_COMBO}) {
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(false);
    }
    m_bInProduction = true;
}

// ---- the simulated drive

LRESULT CPelmoraDlg::OnVDeviceUp(WPARAM wParam, LPARAM lParam) {
    Record("OnVDeviceUp", wParam, lParam);
    // One simulated drive, never beside real ones.
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot)) return 1;
    }
    ITessoly* watcher = Watcher();
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!watcher || !conf) return 0;
    _STR_VDISK_INFO block;
    // In the presence maps 0 means present, so the block is filled with 0xFF to mark every channel
    // and CE absent until the watcher fills it in. The counts and the flash id are then zeroed,
    // since 0xFF would read as 255 channels and as an unterminated text.
    std::memset(&block, 0xFF, sizeof(block));
    std::memset(block.szFlashId, 0, sizeof(block.szFlashId));
    block.tChannelModel.byChannelNum = 0;
    block.tCeModel.byCeNum = 0;
    if (watcher->LoadVirtualDisks(&block) != 1) return 0;

    auto const port = static_cast<BYTE>(wParam);
    _STR_DISK_PARAM rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    InitDiskParam(&rec);
    rec.byPortNo = port;
    rec.byPhyDiskNo = kSimulatedDisk;
    std::memset(rec.szDevName, 0, sizeof(rec.szDevName));
    std::string const flashId = Text(block.szFlashId, sizeof(block.szFlashId));
    SetText(rec.szFlashId, sizeof(rec.szFlashId), flashId);
    rec.tChannelModel = block.tChannelModel;
    rec.tCeModel = block.tCeModel;

    CDiskLockMgr::GetInstance()->AddDisk(kSimulatedDisk);
    // The attach owns the command object until the record holds it.
    auto cmd = std::make_unique<CSimCMD>(std::string());
    cmd->SetRamModel(conf->GetScanType() != kScanTypeRdt ? 1 : 0);
    std::string const pindrel = conf->GetPindrelPath();
    if (cmd->OpenDevice(kSimulatedDisk, pindrel, 0) != 1) {
        plat::WriteLogLine("simulated drive not attached: the simulator did not open on \"" + pindrel + "\"");
        return 0;
    }
    cmd->CloseDevice();  // the production thread opens it for the run

    for (std::size_t ch = 0; ch < 8; ++ch) {
        // The one flash id of the block is copied to each place marked present. With channel 0 and
        // its CEs 0 and 1 present, entries [0][0] and [0][1] get the id and the others keep what
        // InitDiskParam gave them.
        if (rec.tChannelModel.abyChannel[ch] != 0) continue;
        for (std::size_t ce = 0; ce < 16; ++ce) {
            if (rec.tCeModel.abyCe[ch][ce] == 0) SetText(rec.aszFlashId[ch][ce], sizeof(rec.aszFlashId[ch][ce]), flashId);
        }
    }
    std::string cqPath, wlPath, typePath, iniPath;
    GetFlashCfgPaths(GetFlashSelect(flashId, conf->GetFlashSelect()), cqPath, wlPath, typePath, iniPath);
    auto flash = std::make_unique<CBaseFlashConf>(flashId, typePath, iniPath, cqPath, wlPath);
    std::vector<WORD> caps;
    std::vector<std::string> names;
    CBaseFlashConf::GetCapacityList(flashId, caps);
    CBaseFlashConf::GetFlashNameList(flashId, names);
    char select[256];
    // Builds the comma-separated form FlashSelectField3 takes apart: with type A, capacity 512,
    // name B, field C and controller D it is "A,512Gbit,B(C_28)(D)". Empty lists give 0Gbit and an
    // empty name, so the commas stay in place.
    std::snprintf(select, sizeof select, "%s,%dGbit,%s(%s_28)(%s)", flash->GetFlashTypeField4().c_str(),
                  caps.empty() ? 0 : int{caps.front()}, names.empty() ? "" : names.front().c_str(),
                  flash->GetFlashTypeField5().c_str(), conf->GetMcuTypeName().c_str());
    conf->SetFlashSelect(select);
    // Moved into the page only after the text above has been built, because flash is empty from
    // here on.
    m_flashConfs[kSimulatedDisk] = std::move(flash);
    rec.nDisplayState = rec.tChannelModel.byChannelNum == 0 ? 2 : 0;
    ui::CWnd* frame = FrameWnd();
    rec.hMainWnd = frame ? frame->m_hWnd : nullptr;
    // From here the raw pointer in the records stands for the object and the unique_ptr no longer
    // frees it; the failure return above still relied on it. m_pSimCmd remembers the object so
    // that a page destroyed with the drive attached can delete it.
    rec.pCmd = cmd.release();
    m_pSimCmd = rec.pCmd;

    _STR_DISK_PARAM* filed = nullptr;
    for (_STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot)) continue;
        slot = rec;
        filed = &slot;
        break;
    }
    if (frame) frame->SendMessage(WM_VDEVICE_UP, reinterpret_cast<WPARAM>(&rec), 0);
    CDiskInfoMgr::GetInstance()->WriteSlot(rec);
    ReplaceDiskDetail(m_diskDetails[kSimulatedDisk], std::make_unique<CDiskDetailInfo>(rec));
    if (m_detailWnds[kSimulatedDisk]) {
        m_detailWnds[kSimulatedDisk]->ResetMpInfo();
        m_detailWnds[kSimulatedDisk]->m_portNo = port;
    }
    // The thread manager takes a drive in the watcher's form, so the finished record is turned
    // back into one. The smaller of the two field sizes bounds each flash-id copy, so neither side
    // is overrun if they differ.
    _STR_DISK_INFO info;
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.diskPortNo = rec.byPortNo;
    info.diskPhyNo = rec.byPhyDiskNo;
    info.pCmd = rec.pCmd;
    info.hWnd = rec.hMainWnd;
    std::memcpy(info.chMap, rec.tChannelModel.abyChannel, sizeof(info.chMap));
    for (std::size_t ch = 0; ch < DISK_INFO_CHANNELS; ++ch) {
        std::memcpy(info.ceMap[ch], rec.tCeModel.abyCe[ch], sizeof(info.ceMap[ch]));
        for (std::size_t ce = 0; ce < DISK_INFO_CES; ++ce) {
            std::memcpy(info.flashId[ch][ce], rec.aszFlashId[ch][ce],
                        std::min(sizeof(info.flashId[ch][ce]), sizeof(rec.aszFlashId[ch][ce])));
        }
    }
    if (m_pThreadManage) m_pThreadManage->AddDisk(&info, pindrel);
    if (filed) ShowDriveOnTile(*filed);
    return 1;
}

LRESULT CPelmoraDlg::OnVDeviceDown(WPARAM wParam, LPARAM lParam) {
    Record("OnVDeviceDown", wParam, lParam);
    auto const port = static_cast<BYTE>(wParam);
    if (port == 0xFF) return 1;
    const _STR_DISK_PARAM* found = nullptr;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPortNo == port) {
            found = &slot;
            break;
        }
    }
    if (!found) return 1;
    // Disk and command object are copied out before the drive is removed, so nothing after
    // RemoveDrive has to read through found.
    BYTE const disk = found->byPhyDiskNo;
    CBasicCMD* cmd = found->pCmd;
    // The port's thread lets go of the drive before its command object goes.
    if (m_pThreadManage) m_pThreadManage->RemoveDisk(port);
    if (disk < m_diskDetails.size()) ReplaceDiskDetail(m_diskDetails[disk], nullptr);
    // Decides who deletes the command object: with the virtual watcher bound it goes with its
    // record, otherwise this handler closes and deletes it below. Doing both would free it twice.
    bool const ownedByRecords = OwnsSimulatedCommand();
    _STR_DISK_INFO info;
    InitDiskInfo(info, disk);
    info.diskPortNo = port;
    RemoveDrive(info);
    if (!ownedByRecords) {
        if (auto* sim = dynamic_cast<CSimCMD*>(cmd)) {
            sim->CloseDevice();
            delete sim;
        }
    }
    // Compares the address alone, as the object may be gone by now. Clearing the member keeps
    // ReleaseSimulatedDrive from deleting it again when the page is destroyed.
    if (cmd == m_pSimCmd) m_pSimCmd = nullptr;
    CDiskLockMgr::GetInstance()->AddDisk(disk);  // the next attach reuses the entry
    if (ITessoly* watcher = Watcher()) watcher->RemoveDisk(port);
    return 1;
}

LRESULT CPelmoraDlg::OnShowMpDetail(WPARAM wParam, LPARAM lParam) {
    Record("OnShowMpDetail", wParam, lParam);
    auto const port = static_cast<std::size_t>(wParam);
    if (port >= PAGE_PORT_SLOTS) return 0;
    if (m_tiles[port]) {
        COLORREF const c = m_tiles[port]->m_crCustom;
        // The tile's colour stands for the port's state. Grey, red, stopped and passed allow the
        // window; other colours are taken as a run under way. The lock test further down catches a
        // drive in use that the colour does not show.
        if (c != kGrey && c != kRed && c != uimain::COLOR_STOPPED && c != uimain::COLOR_PASS) {
            ui::AfxMessageBox("in production! can't open the detail info window!", MB_OK);
            return 1;
        }
    }
    const _STR_DISK_PARAM* found = nullptr;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPortNo == port) {
            found = &slot;
            break;
        }
    }
    if (!found) return 1;
    BYTE const disk = found->byPhyDiskNo;
    if (uimain::IsDiskBusy(*CDiskLockMgr::GetInstance(), m_diskParams, disk)) {
        ui::AfxMessageBox("The disk is occupied by threads and cannot display detailed windows", MB_OK);
        return 1;
    }
    if (disk >= m_diskDetails.size()) return 1;
    // The snapshot is made from the current record when none exists yet; one already there is kept
    // and shown as it is. DoModal returns after the window is closed.
    if (!m_diskDetails[disk]) m_diskDetails[disk] = std::make_unique<CDiskDetailInfo>(*found);
    if (m_diskDetails[disk]->m_pDetailWnd) m_diskDetails[disk]->m_pDetailWnd->DoModal();
    return 1;
}

void CPelmoraDlg::CloseDetailWindows() {
    for (auto& w : m_detailWnds) {
        // EndDialog is called just for windows whose modal loop is running; the others exist as
        // objects but are not open.
        if (w && w->IsModalRunning()) w->EndDialog(IDCANCEL);
    }
    for (auto& d : m_diskDetails) {
        if (d && d->m_pDetailWnd && d->m_pDetailWnd->IsModalRunning()) d->m_pDetailWnd->EndDialog(IDCANCEL);
    }
}

// ---- controls and options

void CPelmoraDlg::InitControls() {
    Record("InitControls");
    CSettingConf* conf = CSettingConf::GetInstance();
    if (m_comboPortCount.m_hWnd) {
        // The items are added just while the list is empty, so running this again does not double
        // them. The selection is the item's index: 16 ports give 1, 24 give 2 and other counts
        // give 0, the mapping OnPortCountChange uses as well.
        if (m_comboPortCount.GetCount() == 0) {
            for (const char* item : {"8P", "16P", "24P"}) m_comboPortCount.AddString(item);
        }
        m_comboPortCount.SetCurSel(m_byPortCount == 16 ? 1 : m_byPortCount == 24 ? 2 : 0);
    }
    // A tile is made in its pass colour with a running time: until a drive
    // or a start-up refresh writes it, it would read as a passed port.
    for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) ClearTile(port);
    m_counter = uimain::CResultCounter();
    m_nSuccessCount = 0;
    m_nFailCount = 0;
    m_dYield = 0.0;
    // COLORREF values with red in the low byte: 0xFF0000 is blue for the passes, 0x0000FF red for
    // the failures and 0x3AB050 a green for the yield.
    const std::pair<ui::CColorEdit*, COLORREF> counters[] = {
        {&m_editSuccess, 0xFF0000}, {&m_editFail, 0x0000FF}, {&m_editYield, 0x3AB050}};
    for (const auto& [edit, colour] : counters) {
        if (!edit->m_hWnd) continue;
        edit->m_crText = colour;
        edit->SetWindowText(edit == &m_editYield ? "0.00%" : "0");
    }
    if (m_editTestDescribe.m_hWnd) {
        m_editTestDescribe.SetWindowText(conf->GetTestDescribe());
        m_editTestDescribe.m_crText = ProcessFontColour(conf->GetProcessFontColor());
        m_editTestDescribe.ModifyStyle(0, ui::ES_READONLY);
        ui::CRect client;
        m_editTestDescribe.GetClientRect(&client);
        m_editTestDescribe.SetTextFont(client.Width() / 8, client.Height() * 8 / 9, 1000);
    }
    for (ui::CColorEdit& e : m_editBasicInfo) {
        if (e.m_hWnd) e.SetTextFont(0, 13, 400);
    }
    if (m_checkAutoMp.m_hWnd) {
        m_checkAutoMp.ShowWindow(conf->GetIsShowAutoMpDel() ? ui::SW_SHOW : ui::SW_HIDE);
        m_checkAutoMp.SetCheck(0);
    }
    UpdateBasicInfo();
}

void CPelmoraDlg::UpdateBasicInfo() {
    Record("UpdateBasicInfo");
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!conf) return;
    const _STR_SERIAL_NO_INFO sn = conf->GetSerialNoInfo();
    auto set = [this](std::size_t index, const std::string& text) {
        if (m_editBasicInfo[index].m_hWnd) m_editBasicInfo[index].SetWindowText(text);
    };
    set(0, Text(sn.MODEL_NAME, sizeof(sn.MODEL_NAME)));
    set(1, Text(sn.VENDOR_SPECIFIC, sizeof(sn.VENDOR_SPECIFIC)));
    set(2, Text(sn.BEGIN_SERIAL, sizeof(sn.BEGIN_SERIAL)));
    set(7, Text(sn.FIRMWARE_VERSION, sizeof(sn.FIRMWARE_VERSION)));
    char cap[48];
    // Sectors of 512 bytes in units of 2^30 bytes: 134217728 sectors show as "64.00GB". The
    // product is taken in double, so large drives do not overflow an integer.
    std::snprintf(cap, sizeof cap, "%.2fGB", static_cast<double>(conf->GetDiskCapSectors()) * 512.0 / (1u << 30));
    set(3, cap);
    std::string const field3 = FlashSelectField3(conf->GetFlashSelect());
    std::size_t const close = field3.find(')');
    set(4, close == std::string::npos ? field3 : field3.substr(0, close + 1));
    // From "B(C_28)(D)" the line above shows "B(C_28)", up to the first closing bracket, while the
    // part looked up here is "B". Without a bracket both take the text whole.
    std::string const part = field3.substr(0, field3.find('('));
    std::string section;
    // A part that is empty or not listed leaves section empty, which blanks the edit and also
    // skips the plane count below.
    if (part.empty() || !CBaseFlashConf::FindFlashSection(section, part)) section.clear();
    set(5, section);
    switch (conf->GetScanType()) {
    case 1: set(8, "Don't Reference Original Bad"); break;
    case 2: set(8, "Reference Original Bad"); break;
    case 4: set(8, "Erase"); break;
    case 5: set(8, "Reference RDT Bad"); break;
    case 7: set(8, "Reference RunTime Bad"); break;
    default: set(8, ""); break;
    }
    std::string stage = GetStageName();
    if (stage.find("Sorting") == std::string::npos && !section.empty()) {
        std::string cqPath, wlPath, typePath, iniPath;
        GetFlashCfgPaths(GetFlashSelect(section, conf->GetFlashSelect()), cqPath, wlPath, typePath, iniPath);
        CBaseFlashConf flash(section, typePath, iniPath, cqPath, wlPath);
        // Stage "K1" with a flash of 2 planes is shown as "K1-2P". Sorting stages and unknown
        // flashes show the stage name alone.
        stage += "-" + std::to_string(flash.GetPlaneNum(0)) + "P";
    }
    if (m_editTestDescribe.m_hWnd) m_editTestDescribe.SetWindowText(stage);
    if (CWnd* w = GetDlgItem(static_cast<int>(IDC_BAR_CODE))) w->EnableWindow(sn.SN_TYPE == 3);
    // Called after every save of the set and at each return to this page.
    DropUnsavedSetRefusals();
}

void CPelmoraDlg::OnLanguageChange() {
    Record("OnLanguageChange");
    int const sel = m_comboLanguage.GetCurSel();
    // GetCurSel gives -1 with nothing selected, which must not reach the settings as a language.
    if (sel < 0 || sel > 3) return;
    CSettingConf::GetInstance()->SetLaguageType(sel);
    // The setting is stored first and the progress texts dropped next, so the next call of Texts()
    // reads them in the new language.
    m_texts.reset();
    LoadLanguageTexts();
}

void CPelmoraDlg::OnLocateChange() {
    Record("OnLocateChange");
    ITessoly* watcher = Watcher();
    if (uimain::IsDiskBusy(*CDiskLockMgr::GetInstance(), m_diskParams, 0xFF)) {
        ui::AfxMessageBox("The disk is occupied by threads. It is forbidden to switch the positioning mode.", MB_OK);
        return;
    }
    if (!watcher) return;
    CSettingConf* conf = CSettingConf::GetInstance();
    switch (m_comboLocate.GetCurSel()) {
    case 0:
        // Mode 4 starts with the stored port locations cleared, whereas mode 3 below keeps them.
        // The third item just deletes the port file and the locations: it changes no mode and runs
        // no refresh.
        watcher->ClearPortLocation();
        watcher->SetLocateMode(4, 1, m_byPortCount);
        conf->SetLocateType(4);
        OnRefresh();
        break;
    case 1:
        watcher->SetLocateMode(3, 1, m_byPortCount);
        conf->SetLocateType(3);
        OnRefresh();
        break;
    case 2:
        watcher->DeletePortFile();
        watcher->ClearPortLocation();
        break;
    default: break;
    }
}

void CPelmoraDlg::OnPortCountChange() {
    Record("OnPortCountChange");
    int const item = m_comboPortCount.GetCurSel();
    int const current = m_byPortCount == 16 ? 1 : m_byPortCount == 24 ? 2 : 0;
    if (item < 0 || item > 2 || item == current) return;
    // The drives are dropped below: never under a running port.
    bool running = m_bInProduction;
    if (m_pThreadManage && !m_pThreadManage->IsAllIdle()) running = true;
    if (running) {
        m_comboPortCount.SetCurSel(current);
        ui::AfxMessageBox("Ports are running: the port count changes only when every port has ended.", MB_OK);
        return;
    }
    ITessoly* watcher = Watcher();
    if (watcher) {
        for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) watcher->RemoveDisk(port);
        // The watcher reports each removal to this page: its messages are
        // handled while it is waited for, at most PORT_COUNT_WAIT_MS.
        auto const dropped = [watcher] {
            // The wait ends when not one of the 32 ports reports a drive. Ports past the present
            // count are asked too, since the removal above covered them all.
            _STR_DISK_INFO info;
            for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) {
                if (watcher->GetDiskInfo(port, &info)) return false;
            }
            return true;
        };
        if (!ui::PumpUntil(dropped, PORT_COUNT_WAIT_MS)) {
            // The combo already shows the operator's new choice; it is set back so that it agrees
            // with the count still in force.
            m_comboPortCount.SetCurSel(current);
            ui::AfxMessageBox("The drive watcher still holds drives: the port count stays.", MB_OK);
            return;
        }
    }
    if (m_pThreadManage) {
        // Done once the watcher has let go of its drives, so a wait that timed out leaves the
        // thread manager as it was.
        for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) m_pThreadManage->RemoveDisk(port);
    }
    // The setting holds the list index, not the number of ports: "16P" is stored as 1. It is
    // written before the message so that the frame finds the new value. The message is posted, not
    // sent, so this handler has returned before the frame acts on it.
    CSettingConf::GetInstance()->SetPortNum(static_cast<unsigned>(item));
    if (CWnd* frame = FrameWnd()) frame->PostMessage(WM_PORT_NUM_CHANGE, 0, 0);
}

void CPelmoraDlg::OnAutoMp() {
    Record("OnAutoMp");
    CSettingConf::GetInstance()->SetIsOpenAutoMp(m_checkAutoMp.GetCheck() == 1);
}

void CPelmoraDlg::OnTestDescribeKillFocus() {
    Record("OnTestDescribeKillFocus");
    if (!m_editTestDescribe.m_hWnd) return;
    m_editTestDescribe.ModifyStyle(0, ui::ES_READONLY);
    CSettingConf::GetInstance()->SetTestDescribe(m_editTestDescribe.GetWindowText());
}

bool CPelmoraDlg::UnlockTestDescribe() {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf->GetFaeSet().PRETEST) return false;
    std::uint64_t const now = plat::Clock().NowMs();
    if (std::uint64_t const wait = m_testDescribeGate.WaitLeft(now)) {
        // The table's text holds one %d for the seconds; it is no printf format.
        std::string text = PageLanguage().GetText("LOG_WRONG_PASSWORD_WAIT");
        // Rounded up to whole seconds: 2500 ms left shows 3 and 1 ms shows 1, so the message does
        // not say 0 while the gate is still closed.
        const std::string seconds = std::to_string((wait + 999) / 1000);
        if (const std::size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, seconds);
        else text += " " + seconds + " s";
        ui::AfxMessageBox(text, MB_OK);
        return false;
    }
    std::optional<std::string> typed;
    if (m_askPassword) {
        typed = m_askPassword();
    } else {
        CPasswordDlg dlg;
        if (dlg.DoModal() == IDOK) typed = dlg.GetPassword();
    }
    // A cancelled dialog is not a wrong password and does not count against the gate.
    if (!typed) return false;
    if (!CheckTestDescribePassWord(*typed)) {
        // The clock is read again, since the dialog may have been open for a long time: counting
        // the wait from the earlier reading would shorten it or use it up.
        m_testDescribeGate.Failed(plat::Clock().NowMs());
        return false;
    }
    m_testDescribeGate.Passed();
    m_editTestDescribe.ModifyStyle(ui::ES_READONLY, 0);
    m_editTestDescribe.SetFocus();
    return true;
}

BOOL CPelmoraDlg::PreTranslateMessage(MSG* msg) {
    if (!msg) return FALSE;
    bool const onDescribe = m_editTestDescribe.m_hWnd && msg->hwnd == m_editTestDescribe.m_hWnd;
    switch (msg->message) {
    case WM_KEYDOWN:
        // Enter and Escape are taken here before the dialog sees them, where they would act as its
        // default OK and Cancel. In the test description Enter also saves the text and locks the
        // edit again.
        if (msg->wParam == VK_RETURN) {
            if (onDescribe) OnTestDescribeKillFocus();
            return TRUE;
        }
        if (msg->wParam == kKeyEscape) return TRUE;
        break;
    case WM_LBUTTONDBLCLK:
        if (onDescribe) UnlockTestDescribe();
        // A tile's double click asks for its drive's disk detail window.
        for (std::size_t port = 0; port < PAGE_PORT_SLOTS; ++port) {
            if (m_tiles[port] && m_tiles[port]->m_hWnd && msg->hwnd == m_tiles[port]->m_hWnd) {
                SendMessage(WM_SHOW_MP_DETAIL, port, 0);
                break;
            }
        }
        // Double clicks end here wherever they fall, on a tile or not, and are not passed on to
        // the control below.
        return TRUE;
    case WM_RBUTTONDOWN:
        for (std::size_t port = 0; port < PAGE_PORT_SLOTS; ++port) {
            // Clicks on anything but a tile go through to the base class. On a tile the click is
            // taken even if the port has no drive and no window opens.
            if (!m_tiles[port] || !m_tiles[port]->m_hWnd || msg->hwnd != m_tiles[port]->m_hWnd) continue;
            for (const _STR_DISK_PARAM& slot : m_diskParams) {
                if (uimain::IsSlotOccupied(slot) && slot.byPortNo == port && slot.byPhyDiskNo < m_detailWnds.size() &&
                    m_detailWnds[slot.byPhyDiskNo]) {
                    CMPDetailInfoDlg& w = *m_detailWnds[slot.byPhyDiskNo];
                    // The page takes clicks while the window is open: a second
                    // one on the tile shows the open window, never a second.
                    if (w.IsModalRunning()) {
                        w.BringWindowToTop();
                    } else {
                        w.DoModal();
                    }
                    break;
                }
            }
            return TRUE;
        }
        break;
    default: break;
    }
    return ui::CDialog::PreTranslateMessage(msg);
}

LRESULT CPelmoraDlg::OnShowWindow(WPARAM wParam, LPARAM lParam) {
    Record("OnShowWindow", wParam, lParam);
    if (!wParam) return 0;
    if (m_pThreadManage) {
        for (const _STR_DISK_PARAM& slot : m_diskParams) {
            BYTE const disk = slot.byPhyDiskNo;
            // Ports with a run under way are left out, so their detail snapshot is not changed
            // during it. Empty slots and disks without a place in the tables are passed over as
            // well.
            if (!uimain::IsSlotOccupied(slot) || disk >= PAGE_PORT_SLOTS || !m_pThreadManage->IsPortIdle(slot.byPortNo))
                continue;
            if (m_flashConfs[disk] && m_diskDetails[disk]) {
                std::memcpy(m_diskDetails[disk]->m_detail.aszFlashId, slot.aszFlashId, sizeof(slot.aszFlashId));
            }
        }
    }
    UpdateBasicInfo();
    return 0;
}

void CPelmoraDlg::StartRescan() {
    Record("StartRescan");
    ITessoly* watcher = Watcher();
    if (!watcher || !m_pThreadManage) return;
    for (UINT id : {IDC_START, IDC_REFRESH, IDC_PORT_COUNT_COMBO, IDC_LOCATE_COMBO}) {
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(false);
    }
    // BeginRescan sets the scan flags and gives the list of busy ports, which the watcher must
    // have before StartScan. The mirror word is refreshed in between, so it is up to date when the
    // scan's notices come in.
    uimain::CPortList const busy = uimain::BeginRescan(m_scan, *CDiskLockMgr::GetInstance(), *m_pThreadManage,
                                                       m_diskParams);
    m_dwScanFlags = m_scan.Word();
    watcher->RescanPorts(busy.data());
    watcher->StartScan();
}

void CPelmoraDlg::ReleaseSimulatedDrive() {
    if (!m_pSimCmd) return;
    for (_STR_DISK_PARAM& slot : m_diskParams) {
        if (!uimain::IsSlotOccupied(slot) || slot.pCmd != m_pSimCmd) continue;
        // Its port's thread lets go of it first.
        if (m_pThreadManage) m_pThreadManage->RemoveDisk(slot.byPortNo);
        // The record outlives the object deleted below, so its pointer is cleared and later
        // clean-up of the slot finds nothing to delete.
        slot.pCmd = nullptr;
    }
    m_pSimCmd->CloseDevice();
    delete m_pSimCmd;
    m_pSimCmd = nullptr;
}

// ---- drive watchers

void CPelmoraDlg::InitDriveWatchers() {
    Record("InitDriveWatchers");
    CSettingConf* conf = CSettingConf::GetInstance();
    bool const simulated = conf->GetMpType() == 6;
    GetTessolyFn factory = BindDriveWatcher(simulated);
    // Without a library or a watcher the members stay null and Watcher() returns nullptr, which
    // the handlers test for; the page still opens.
    if (!factory) return;
    ITessoly* watcher = factory();
    (simulated ? m_pVTessoly : m_pTessoly) = watcher;
    if (!watcher) return;
    _STR_MONITOR_CFG cfg{};
    GetChipTypeRange(conf->GetMcuType(), cfg.lowCode, cfg.highCode);
    cfg.locateMode = conf->GetLocateType();
    // The watcher reports to the frame, which hands the other pages their
    // drive lists after each scan before passing the event on to this page.
    ui::CWnd* const frame = FrameWnd();
    cfg.hWnd = frame ? frame->m_hWnd : m_hWnd;
    cfg.scanAll = 1;
    cfg.toolDir = PublicW32::GetModulePath();
    cfg.portCount = m_byPortCount;
    if (simulated) {
        // The simulated drive comes with Refresh or the controller's reset.
        cfg.protocol = 0;
        cfg.port16 = 1;
        watcher->Init(cfg);
        return;
    }
    cfg.protocol = 1;
    cfg.port16 = 0;
    watcher->Init(cfg);
    // The flag is set and the controls are updated before the scan begins, so the first drive
    // notices already find the page in its initial scan. Simulated mode has returned by now and
    // starts no scan.
    m_scan.Set(uimain::CScanProgressFlags::INITIAL_SCAN);
    UpdateScanControls();
    watcher->StartScan();
}
