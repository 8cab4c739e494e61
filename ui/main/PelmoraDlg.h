// The Main page: one tile per port, Start, Stop, Refresh and Quit, the
// counters and basic information, and the hub between the operator, the
// drive watcher, the port thread manager, the production flows (through the
// frame's forwards) and the remote controller.
//
// The page is made by the frame before its window; it binds its libraries at
// construction (thread manager, settings dialog, drive watcher, bar codes)
// and frees them when destroyed. Its window runs on the UI thread; every
// handler below runs there. Deletion stops every running port and waits for
// the ports, handling messages meanwhile, at most a minute of the station's
// clock.
//
// The message handlers each stand as a member of their own. Until their
// behaviour is built they only record the call (m_calls), which is what the
// frame's routing is checked against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "barcode/Kelpway.h"
#include "drivemodel/DiskParam.h"
#include "drivewatch/ITessoly.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/ColorEdit.h"
#include "ui/core/controls/ProgressEdit.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/main/PortOccupancy.h"
#include "ui/main/Miradel.h"
#include "ui/main/PortProgress.h"
#include "ui/main/ReportTable.h"
#include "ui/main/PasswordGate.h"
#include "ui/main/RemoteControl.h"
#include "ui/main/ResultText.h"
#include "ui/main/TileLines.h"
#include "ui/main/SerialReserve.h"
#include "ui/main/templates/MainTemplates.h"

class CCommunicateLink;
class CBaseFlashConf;
class CMPDetailInfoDlg;
struct CMpDetailSettings;
class CDiskDetailInfo;
class CBasicCMD;

constexpr std::size_t PAGE_PORT_SLOTS = 32;

// Timers of the page.
constexpr UINT_PTR PROGRESS_TIMER_FIRST = 6144;  // + port
constexpr UINT_PTR RUNTIME_TIMER_FIRST = 6280;   // + port
constexpr UINT_PTR DRIVE_CHANGE_TIMER = 6324;
constexpr UINT DRIVE_CHANGE_PERIOD_MS = 75;

// Bits of the scan-progress flags.
constexpr std::uint32_t SCAN_INITIAL_PENDING = 0x01;
constexpr std::uint32_t SCAN_RESCAN_PENDING = 0x02;
constexpr std::uint32_t SCAN_REFRESH_PENDING = 0x04;
constexpr std::uint32_t SCAN_RESCAN_CYCLE = 0x80;

// The longest a bar code is kept.
constexpr std::size_t BAR_CODE_MAX = 20;
// How long deleting the page waits for running ports.
constexpr DWORD PAGE_STOP_WAIT_MS = 60000;

// One handled message or command, as the recording handlers keep it.
struct PageCall {
    std::string handler;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool operator==(const PageCall&) const = default;
};

class CPelmoraDlg : public ui::CDialog {
public:
    static constexpr const char* kNoThreadManagerText =
        "Load ThreadManage library fail! Start, Stop and Refresh are disabled.";

    CPelmoraDlg(CCommunicateLink* link, BYTE portCount);
    ~CPelmoraDlg() override;

    // A copy of the 32 record slots, in slot order, empty ones included.
    std::vector<_STR_DISK_PARAM> CopyDiskRecords() const;
    // Ends the drives' detail windows that are open, as their Cancel does:
    // the program's close does not wait for the operator to close them.
    void CloseDetailWindows();
    // true and the port of the first slot holding the disk number.
    bool FindPortOfDisk(BYTE disk, BYTE& port) const;

    // Small operations the page's other handlers use.
    std::string GetStageName() const;
    // The stage whose report a run's row goes to: the station's stage for a
    // run that produces the drive; the RDT stage's ("K1") for the RDT test,
    // which leaves the drive for it; none ("") for the QC test and the boot
    // test, which produce nothing.
    std::string ReportStageName() const;
    static void AppendCsvField(std::string& line, const std::string& value);
    // The RDT result columns of a report line: the drive's RDT result read
    // through the record store; false with nothing appended when it cannot
    // be read.
    static bool AppendRdtResultColumns(const _STR_DISK_PARAM& drive, std::string& titles, std::string& values);
    // The same columns from a 3160-byte RDT detail already read.
    static void AppendRdtDetailColumns(const BYTE* detail, std::string& titles, std::string& values);
    // Chip-type range of the controller type (MCU_TYPE).
    static void GetChipTypeRange(int mcuType, std::int32_t& low, std::int32_t& high);
    static std::string GetMcuModelName(int mcuType);
    // Proportional layout after a resize: children's offsets from the page's
    // edges and the recorded fonts scale with the page.
    void ResizeLayout();
    // Records the page's and its children's rectangles and the fonts of the
    // ten information edits: the base of ResizeLayout.
    void SaveLayout();
    // Writes the production summary of the run as of the given local time;
    // silently nothing when its folder cannot be made.
    void WriteProductionSummary(const std::tm& local);
    // The watcher factory of the drive-watcher library ("GetVTessoly" when
    // asked for the virtual one); nullptr when the library or export is
    // missing. The library is loaded once.
    GetTessolyFn BindDriveWatcher(bool virtualWatcher);

    // The settings-dialog library's file for a controller type ("" for an
    // unknown type).
    static std::string SettingsDialogLibraryPath(int mcuType);

    // ---- handlers of the other deliverables' messages (forwarded by the frame)
    LRESULT OnDiskEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnPortDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnAllPortsDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnMpStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnVDeviceUp(WPARAM wParam, LPARAM lParam);
    LRESULT OnVDeviceDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnShowMpDetail(WPARAM wParam, LPARAM lParam);
    LRESULT OnOutputDmp(WPARAM wParam, LPARAM lParam);
    // ---- remote control
    LRESULT OnRemoteRegister(WPARAM wParam, LPARAM lParam);
    LRESULT OnRemoteResetVDevice(WPARAM wParam, LPARAM lParam);
    LRESULT OnRemoteStart(WPARAM wParam, LPARAM lParam);
    LRESULT OnRemoteStop(WPARAM wParam, LPARAM lParam);
    LRESULT OnRemoteMode(WPARAM wParam, LPARAM lParam);
    LRESULT OnRemotePoll(WPARAM wParam, LPARAM lParam);
    LRESULT OnCopyData(WPARAM wParam, LPARAM lParam);
    LRESULT OnHideEditEnter(WPARAM wParam, LPARAM lParam);
    // ---- buttons, menu commands and controls
    void OnStart();
    void OnStop();
    void OnRefresh();
    void OnRefreshButton();
    void OnQuit();
    void OnPortButton(BYTE port);
    void OnBarCode();
    void OnBootCfg();
    void OnLanguageChange();
    void OnLocateChange();
    void OnPortCountChange();
    void OnAutoMp();
    void OnTestDescribeKillFocus();
    LRESULT OnShowWindow(WPARAM wParam, LPARAM lParam);
    LRESULT OnSize(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
    // ---- progress and run-time timers of one port
    void OnProgressTimer(BYTE port);
    void OnRunTimeTimer(BYTE port);
    // ---- parts of start-up and later operations
    void InitDriveWatchers();
    std::string BuildPageTitle();
    void InitControls();
    void UpdateBasicInfo();
    void StartRescan();

    // ---- drives and runs (the handlers' shared steps)
    // The page's copy of a watcher record with its presence maps and
    // validity code (0 valid, 2 no flash, 3 RAM test failed, 4 RDT-scan
    // firmware reported).
    static void ConvertDiskInfo(_STR_DISK_PARAM& rec, const _STR_DISK_INFO& info);
    void AcceptDrive(_STR_DISK_INFO& info);
    void RemoveDrive(const _STR_DISK_INFO& info);
    // Clears a tile (ports of 32 and more are ignored).
    void ClearTile(BYTE port);
    void ShowDriveOnTile(const _STR_DISK_PARAM& rec);
    // The same for a drive the watcher announces: the figures are read on a
    // thread while the page goes on handling sent messages, so drives that
    // arrive together are read side by side; the tile is shown before return.
    void ShowArrivedDriveOnTile(const _STR_DISK_PARAM& rec);
    // The one start road: every start (Start, a port button, Auto MP, the
    // remote controller) reserves its serials and claims its drives here.
    // The number of ports started; -1 when a check before any drive refused
    // the start (its message shown). Nothing started: the start notice
    // follows.
    int StartPorts(const std::vector<BYTE>& ports);
    // false when a check refused the start; a port at or above the port
    // count does nothing.
    bool StartOnePort(BYTE port);
    // With bar-code serials: every port has its code, else a message naming
    // the first port without one; missing, when given, gets every such port.
    bool CheckBarCodeSerials(const std::vector<BYTE>& ports, std::vector<BYTE>* missing = nullptr);
    void EndOfRun(BYTE port, const _STR_UI_PROCESS_MSG& msg, _STR_UI_PROGRESS* progress);
    void EnablePortButtons(int group);
    void UpdateScanControls();
    ITessoly* Watcher() const { return m_pVTessoly ? m_pVTessoly : m_pTessoly; }
    // The progress texts in the current language (read again after a change).
    const uimain::CProgressTexts& Texts();
    // The detail windows' settings of the current run: read at each start,
    // or at the first notice that needs them.
    const CMpDetailSettings& RunDetailSettings();

    // ---- drive changes, tile figures, detail windows, result reports and the
    // material-number manager (PelmoraDlgResults.cpp)
    // 0 valid, 1 flash not listed, not allowed or not the selected one, 2 no flash.
    int ComputeValidityCode(const _STR_DISK_PARAM& rec);
    // Kind 3: a drive that changed while its port is idle (and not failed).
    void ChangeDrive(const _STR_DISK_INFO& info);
    // Kind 7: a bridge chip's firmware update, shown on the port's tile.
    void OnBridgeUpdateNotice(const _STR_DISK_INFO& info);
    // Kind 6: every idle port's tile again, figures read where the drive is free.
    void RebuildIdleTiles();
    // The tile lines of one drive; figures are read from the drive only when
    // readFigures is set (the caller holds the drive free of other users).
    uimain::CDiskUiInfo GetDiskUIInfo(const _STR_DISK_PARAM& rec, bool readFigures);
    // The same, figures read only when the lock table lets this page have the drive.
    uimain::CDiskUiInfo GetDiskUIInfoClaimed(const _STR_DISK_PARAM& rec);
    // The language texts of the tile lines in the current language: read
    // again when the language type changed since the last read. The drive
    // readers' threads ask for them too.
    uimain::CTileLineTexts TileLineTexts();
    void ApplyDiskUIInfo(const uimain::CDiskUiInfo& info);
    // Creates or replaces the drive's detail snapshot (disks 0 .. 31).
    void CreateDiskDetail(const _STR_DISK_PARAM& rec);
    // What a progress notice gives the port's detail window and the RDT store.
    void FeedDetailWindow(BYTE port, const _STR_UI_PROCESS_MSG& msg, const uimain::CNoticeEffects& fx);
    // At a start: the stage's report tables and, for a new batch, its prefix.
    void SetupReportTables(bool anyPortRunning);
    // The port's report rows of a finished run (MOVE_LOG_TO only); stopped:
    // the operator stopped the run.
    void WriteReportRow(BYTE port, const _STR_UI_PROCESS_MSG& msg, bool stopped);
    // All ports done: the stage's report files sorted by sample number.
    void SortReportFiles();
    // The remote result line of a finished drive.
    void SendResultSummary(BYTE disk, int errorCode, bool passed);

    uimain::CMiradelBinding m_miradel;
    std::unique_ptr<uimain::CReportTables> m_reports;
    std::array<std::unique_ptr<uimain::CRdtReportResult>, PAGE_PORT_SLOTS> m_rdtResults;  // by port
    // Whether the port's current run reported its scan: only then do the
    // detail window's counts belong to it.
    std::array<bool, PAGE_PORT_SLOTS> m_scanReported{};
    // Ports started whose run has not sent its end (kind 254) yet: a run that
    // ends without it (dropped, or stopped before it began) counts as failed.
    std::array<bool, PAGE_PORT_SLOTS> m_awaitingEnd{};
    // Ports whose run the operator stopped (Stop, or the remote controller's
    // stop) before it ended; cleared when the port starts again.
    std::array<bool, PAGE_PORT_SLOTS> m_stoppedByOperator{};
    // The stops of the page's runs, for the production summary: port, disk
    // and the code the stop ended the run with.
    std::vector<std::string> m_stoppedRuns;
    // Asks the thread manager to stop the port's run and marks it stopped by
    // the operator when a run of the port was under way.
    void StopPortByOperator(BYTE port);
    // A run the operator stopped ends on its tile, in the counts and in the
    // summary as stopped; code is the run's error code (0 without an end notice).
    void ShowStoppedRun(BYTE port, BYTE disk, WORD code);
    // Drives attached but not produced, by disk number: the port, disk and
    // why (refused at the last Start, or found on a port past the page's).
    // The production summary lists them; a later start of the disk clears it.
    std::map<BYTE, std::string> m_notProduced;
    // Faults of the station itself met by a start or a run (a folder it
    // cannot write): told apart from the drives' failures in the summary.
    std::vector<std::string> m_stationFaults;
    // Writes why a drive was not started into the list and onto its tile.
    void RefuseDrive(const _STR_DISK_PARAM& slot, const std::string& why);
    // What the tile's step line said before a refusal replaced it, by port.
    std::array<std::string, PAGE_PORT_SLOTS> m_stepBeforeRefusal;
    // Tiles refused for an unsaved parameter set go back to their drive's
    // line once the set is saved.
    void DropUnsavedSetRefusals();
    std::string InvalidDriveReason(BYTE port) const;
    // The first folder a run writes (the log folder, and the moved-log folder
    // when logs are moved) that cannot be written, as a host path; "" when
    // every one can.
    std::string UnwritableRunFolder() const;
    // Keeps a station fault for the summary (each text once).
    void NoteStationFault(const std::string& text);
    std::map<BYTE, bool> m_bridgeUpdateFailed;                                          // by disk number
    std::array<std::string, PAGE_PORT_SLOTS> m_tileInfoTexts;                           // by disk number
    std::mutex m_tileLineTextsMutex;
    std::optional<uimain::CTileLineTexts> m_tileLineTexts;  // guarded by m_tileLineTextsMutex
    int m_tileLineTextsLanguage = 0;                        // the language type they were read in

    uimain::CScanProgressFlags m_scan;
    uimain::CResultCounter m_counter;
    CSerialReserve m_serials;
    std::unique_ptr<uimain::CPortProgress> m_progress;
    std::unique_ptr<uimain::CProgressTexts> m_texts;
    int m_textsLanguage = 0;  // the language type m_texts were read in
    std::unique_ptr<CMpDetailSettings> m_runDetailSettings;
    bool m_bInProduction = false;

    // ---- members the page's handlers share
    BYTE m_byPortCount;
    CCommunicateLink* m_pLink;
    std::array<std::unique_ptr<ui::CProgressEdit>, PAGE_PORT_SLOTS> m_tiles;
    std::array<std::unique_ptr<CMPDetailInfoDlg>, PAGE_PORT_SLOTS> m_detailWnds;
    std::array<ui::CHideEdit, PAGE_PORT_SLOTS> m_hideEdits;
    std::vector<_STR_DISK_PARAM> m_diskParams;  // 32 slots; byte 1 0xFF: empty
    std::array<std::unique_ptr<CBaseFlashConf>, PAGE_PORT_SLOTS> m_flashConfs;
    std::vector<std::unique_ptr<CDiskDetailInfo>> m_diskDetails;  // 32, by disk number
    std::array<std::string, PAGE_PORT_SLOTS> m_barCodes;
    std::vector<std::uint32_t> m_runSeconds;  // 32, by port
    std::int32_t m_nRunTimeLimit = -1;
    std::uint32_t m_nSuccessCount = 0;
    std::uint32_t m_nFailCount = 0;
    double m_dYield = 0.0;
    std::uint32_t m_dwScanFlags = 0;
    std::uint32_t m_bDeviceChanged = 0;
    std::uint32_t m_bPageVisible = 1;
    std::uint32_t m_bIntegrityFailed = 0;
    HWND m_hControllerWnd = nullptr;
    std::uint32_t m_bRemoteMode = 0;
    std::array<BYTE, 256> m_excluded{};
    // Bound libraries.
    HMODULE m_hThreadManage = nullptr;
    IThreadManage* m_pThreadManage = nullptr;
    HMODULE m_hTessoly = nullptr;
    ITessoly* m_pTessoly = nullptr;
    ITessoly* m_pVTessoly = nullptr;
    HMODULE m_hSettingsDialog = nullptr;
    HMODULE m_hKelpway = nullptr;
    CKelpway* m_pKelpway = nullptr;

    // Controls bound by data exchange.
    ui::CComboBox m_comboLanguage;
    ui::CComboBox m_comboLocate;
    ui::CComboBox m_comboPortCount;
    ui::CCheckBox m_checkAutoMp;
    ui::CColorEdit m_editSuccess;
    ui::CColorEdit m_editFail;
    ui::CColorEdit m_editYield;
    std::array<ui::CColorEdit, 9> m_editBasicInfo;
    ui::CColorEdit m_editTestDescribe;

    // ---- production control: remote control, port buttons, combos, the
    // simulated drive and the test description (PelmoraDlgControls.cpp)
    static constexpr UINT_PTR START_NOTICE_TIMER = 6325;
    static constexpr DWORD START_NOTICE_DELAY_MS = 2000;
    // How long a port-count change waits for the watcher to drop its drives.
    static constexpr DWORD PORT_COUNT_WAIT_MS = 10000;
    // The page's remote-control state; made on first use.
    CRemoteControl& Remote();
    // A peer of the link has spoken or a controller has registered: the
    // messages meant for an operator at the station stay unshown then.
    bool RemoteConnected() const;
    // The start notice goes to the link 2 s after a start that started nothing.
    void ScheduleStartNotice();
    void OnStartNoticeTimer();
    // The link's texts, data and the controller's result for a run's end.
    void NotifyRemoteOfEnd(BYTE port, bool passed, WORD code, bool overTime);
    void SendRemoteResult(WPARAM kind, LPARAM flag);
    // The frame (the page's grandparent); the parent while the page stands alone.
    CWnd* FrameWnd() const;
    // 0: the buttons of every port, else the one port's button (1-based),
    // then Start and the two combos; the in-production flag is set.
    void DisablePortButtons(int port);
    // Whether the simulated drive's command object is deleted with its record.
    bool OwnsSimulatedCommand() const { return m_pVTessoly != nullptr; }
    // Double click on the test description: true when the password opened it.
    bool UnlockTestDescribe();
    // The password dialog's answer; swapped by tests (nullopt: cancelled).
    std::function<std::optional<std::string>()> m_askPassword;
    BOOL PreTranslateMessage(MSG* msg) override;

    std::unique_ptr<CRemoteControl> m_remote;
    // The attached simulated drive's command object while a record holds it;
    // a page that goes with the drive attached takes it from its port and
    // deletes it.
    CBasicCMD* m_pSimCmd = nullptr;
    void ReleaseSimulatedDrive();
    uimain::CPasswordGate m_testDescribeGate;

    // The calls of the recording handlers, oldest first: at least the latest
    // kCallsKept (more than a flood of notices from every port brings) and
    // at most twice as many. m_onCall, when set, sees each as
    // it is recorded, while the message's data is still valid.
    static constexpr std::size_t kCallsKept = 16384;
    std::vector<PageCall> m_calls;
    std::function<void(const PageCall&)> m_onCall;
    // Whether the start-up ran Refresh and started the drive-change timer.
    bool m_bDriveTimerStarted = false;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void Record(const char* handler, WPARAM wParam = 0, LPARAM lParam = 0);
    void BindKelpway();
    void ReleaseKelpway();
    void LoadThreadManage();
    void LoadSettingsDialog();
    void LoadLanguageTexts();
    void MapMessages();

    std::vector<ui::CRect> m_layout;  // page, then every child, screen coordinates
    std::map<UINT, ui::FontSpec> m_fontMap;
};

// A window's rectangle in screen coordinates (the layer keeps children's
// relative to their parent's client area).
ui::CRect ScreenRect(const ui::CWnd& wnd);
// A screen rectangle in the client coordinates of wnd.
ui::CRect ScreenToClient(const ui::CWnd& wnd, const ui::CRect& screen);

// The production summary of a page closed at the given local time:
// the file's station path and its text.
std::string ProductionSummaryPath(const std::string& stamp);
std::string ProductionSummaryText(const std::string& stamp, std::uint32_t pass, std::uint32_t fail, double yield);
// Whether a run's error number is a fault of the station rather than of the
// drive: the run's own files (flow inputs, their backup, the packed run
// files) could not be written.
bool IsStationSideError(int errNo);
// The lines written before that text for drives that were attached but not
// produced and for faults of the station itself; empty when there are none.
// stoppedRuns: the runs the operator stopped, each a line.
std::string NotProducedSummaryText(const std::vector<std::string>& notProduced,
                                   const std::vector<std::string>& stationFaults,
                                   const std::vector<std::string>& stoppedRuns = {});

