/*
 * Runs the production page: it loads the station's libraries, routes window messages and button
 * commands to handlers, and turns settings and results into captions, stage names and report text.
 * The constructor loads the libraries and maps the messages before a window exists; OnInitDialog
 * then fills the controls, and turns production off if no thread manager was found. Device changes
 * merely set a flag, which a periodic timer turns into a rescan. SaveLayout records the geometry
 * that ResizeLayout later scales from. At the end OnDestroy writes the run's totals and frees
 * libraries, while the destructor first stops ports that are still running.
 */
#include "ui/main/PelmoraDlg.h"

#include <cmath>
#include <ctime>
#include <cstdio>

#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "ui/core/App.h"
#include "ui/core/Backend.h"
#include "ui/core/PngImage.h"
#include "scan/RdtEvaluate.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/Language.h"
#include "ui/result/DetailViews.h"

namespace {

using namespace mainres;

// The argument starts with a backslash, as the module path is joined to it without adding one.
std::string ToolPath(const std::string& stationRel) { return PublicW32::GetModulePath() + stationRel; }

// An empty path means there is no library for this station, as SettingsDialogLibraryPath answers
// for an unknown type. It yields nullptr just as a failed load does, so callers need a single
// check.
HMODULE LoadByStationPath(const std::string& stationPath) {
    if (stationPath.empty()) return nullptr;
    return plat::LoadLibrary(plat::LibraryHostPath(stationPath));
}

// Rounds towards zero, so 3.7 becomes 3 and -3.7 becomes -3. The offsets ResizeLayout measures
// from the right and bottom edges are usually negative.
int Trunc(double v) { return static_cast<int>(v); }

}  // namespace

// Window rectangles are relative to the parent here, so each ancestor's top left corner is added
// up to the top window. A control at (10, 20) on a page at (100, 50) comes out at (110, 70); its
// size does not change.
ui::CRect ScreenRect(const ui::CWnd& wnd) {
    ui::CRect r;
    wnd.GetWindowRect(&r);
    for (const ui::CWnd* p = wnd.GetParent(); p; p = p->GetParent()) {
        ui::CRect pr;
        p->GetWindowRect(&pr);
        r.OffsetRect(pr.left, pr.top);
    }
    return r;
}

// The inverse of ScreenRect for a child of wnd: with wnd at (100, 50), the screen position (110,
// 70) becomes (10, 20) again.
ui::CRect ScreenToClient(const ui::CWnd& wnd, const ui::CRect& screen) {
    ui::CRect const origin = ScreenRect(wnd);
    ui::CRect r = screen;
    r.OffsetRect(-origin.left, -origin.top);
    return r;
}

// The path is relative to the tool folder; WriteProductionSummary puts the module path before it.
std::string ProductionSummaryPath(const std::string& stamp) {
    return "\\UI_3\\log\\Brellum\\Production_" + stamp + ".txt";
}

// The yield is printed as given, without scaling, so it must already be a percentage: 98.5 reads
// "98.50%". Text beyond the buffer would be cut off by snprintf; the 14-digit stamp
// WriteProductionSummary passes leaves ample room for both counts.
std::string ProductionSummaryText(const std::string& stamp, std::uint32_t pass, std::uint32_t fail, double yield) {
    char buf[160];
    std::snprintf(buf, sizeof(buf), "\r\n--\r\nProduction Result\r\n%s Pass:%u Fail:%u Yield:%0.2lf%%", stamp.c_str(),
                  pass, fail, yield);
    return buf;
}

bool IsStationSideError(int errNo) {
    // The flow's indexes 47 to 49: saving the flow inputs, backing them up,
    // packing the run files.
    return errNo >= 5047 && errNo <= 5049;
}

// Each block opens with its own line break and separator, so blocks can be joined in any
// combination and ProductionSummaryText can follow directly. An empty list leaves out its block,
// heading included; three empty lists give an empty string.
std::string NotProducedSummaryText(const std::vector<std::string>& notProduced,
                                   const std::vector<std::string>& stationFaults,
                                   const std::vector<std::string>& stoppedRuns) {
    std::string text;
    if (!stoppedRuns.empty()) {
        text += "\r\n--\r\nStopped by the operator:" + std::to_string(stoppedRuns.size());
        for (const std::string& line : stoppedRuns) text += "\r\n" + line;
    }
    if (!stationFaults.empty()) {
        text += "\r\n--\r\nStation faults:" + std::to_string(stationFaults.size());
        for (const std::string& line : stationFaults) text += "\r\n" + line;
    }
    if (!notProduced.empty()) {
        text += "\r\n--\r\nNot produced:" + std::to_string(notProduced.size());
        for (const std::string& line : notProduced) text += "\r\n" + line;
    }
    return text;
}

// Tiles, detail windows and disk records are made for all PAGE_PORT_SLOTS, not just for portCount,
// so code that loops over the slots finds an object in each. DoDataExchange attaches only the
// tiles the page really has; the others stay without a window.
CPelmoraDlg::CPelmoraDlg(CCommunicateLink* link, BYTE portCount)
    : ui::CDialog(MainPageTemplate(MainPageTemplateId(portCount))), m_byPortCount(portCount), m_pLink(link) {
    for (std::size_t i = 0; i < PAGE_PORT_SLOTS; ++i) {
        m_detailWnds[i] = std::make_unique<CMPDetailInfoDlg>();
        m_tiles[i] = std::make_unique<ui::CProgressEdit>();
    }
    m_excluded.fill(0xFF);
    BindKelpway();
    // The material-number manager is told the page's real port count.
    m_miradel.Bind(uimain::CMiradelBinding::DefaultLibraryPath(), CSettingConf::GetInstance()->GetMoveLogTo(),
                   m_byPortCount);
    LoadThreadManage();
    LoadSettingsDialog();
    m_hTessoly = LoadByStationPath(ToolPath("\\public\\DLL\\Release\\Tessoly\\Tessoly.dll"));
    m_diskParams.resize(PAGE_PORT_SLOTS);
    for (_STR_DISK_PARAM& rec : m_diskParams) InitDiskParam(&rec);
    m_diskDetails.resize(PAGE_PORT_SLOTS);
    m_runSeconds.assign(PAGE_PORT_SLOTS, 0);
    MapMessages();
}

CPelmoraDlg::~CPelmoraDlg() {
    // Running ports would go on writing to this page: stop them all and give
    // them a minute of the station's clock to end, handling the messages
    // their ends send here meanwhile.
    if (m_pThreadManage && !m_pThreadManage->IsAllIdle()) {
        for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) {
            if (!m_pThreadManage->IsPortIdle(port)) m_pThreadManage->StopProduction(port);
        }
        // Pumping messages instead of sleeping is what lets the ports' end messages reach this
        // page's handlers on the same thread. If the wait runs out, the teardown below goes ahead
        // regardless.
        if (!ui::PumpUntil([this] { return m_pThreadManage->IsAllIdle(); }, PAGE_STOP_WAIT_MS)) {
            plat::WriteLogLine("main page: ports still running after the stop wait; the page goes anyway");
        }
    }
    ReleaseSimulatedDrive();
    // This comes after the stop wait, as port messages handled there may still use tiles and
    // details. Each window is destroyed before the object that owns it; slots beyond the page's
    // port count have no window and are just released.
    for (std::size_t i = 0; i < PAGE_PORT_SLOTS; ++i) {
        if (m_tiles[i] && m_tiles[i]->m_hWnd) m_tiles[i]->DestroyWindow();
        m_tiles[i].reset();
        m_diskDetails[i].reset();
        if (m_detailWnds[i] && m_detailWnds[i]->m_hWnd) m_detailWnds[i]->DestroyWindow();
        m_detailWnds[i].reset();
    }
    ReleaseKelpway();
    m_miradel.Release();
    for (auto& conf : m_flashConfs) conf.reset();
    // Last, because members such as the summary lists and library handles are still alive inside
    // this body and are gone after it.
    if (m_hWnd) DestroyWindow();
}

// Keeps a bounded trace of handler calls and passes each one to the optional observer. Trimming at
// twice kCallsKept down to kCallsKept moves the entries once per kCallsKept calls rather than on
// each call.
void CPelmoraDlg::Record(const char* handler, WPARAM wParam, LPARAM lParam) {
    // The page lives as long as the program: the oldest half goes once the
    // record reaches twice kCallsKept.
    if (m_calls.size() >= 2 * kCallsKept) m_calls.erase(m_calls.begin(), m_calls.end() - kCallsKept);
    m_calls.push_back({handler, wParam, lParam});
    // The observer gets a reference into m_calls, which holds until the next Record call may trim
    // or reallocate the vector.
    if (m_onCall) m_onCall(m_calls.back());
}

// ---- library binding

void CPelmoraDlg::BindKelpway() {
    m_hKelpway = LoadByStationPath(ToolPath("\\Public\\Dll\\Release\\Kelpway.dll"));
    if (!m_hKelpway) return;
    if (auto get = reinterpret_cast<GetKelpwayFn>(plat::GetProcAddress(m_hKelpway, "GetKelpway"))) {
        m_pKelpway = get();
    }
}

void CPelmoraDlg::ReleaseKelpway() {
    HMODULE const again = LoadByStationPath(ToolPath("\\Public\\Dll\\Release\\Kelpway.dll"));
    if (!again) return;
    if (auto release = reinterpret_cast<ReleaseKelpwayFn>(plat::GetProcAddress(again, "ReleaseKelpway"))) {
        release(m_pKelpway);
    }
    m_pKelpway = nullptr;
    plat::FreeLibrary(again);
}

// The early return makes a second call harmless once the library is loaded. When the library loads
// but lacks the export, m_pThreadManage stays unset, which OnInitDialog treats the same as a
// missing library.
void CPelmoraDlg::LoadThreadManage() {
    if (m_hThreadManage) return;
    m_hThreadManage = LoadByStationPath(ToolPath("\\public\\DLL\\Release\\ThreadManage\\Sorveth.dll"));
    if (!m_hThreadManage) return;
    using GetFn = IThreadManage* (*)();
    if (auto get = reinterpret_cast<GetFn>(plat::GetProcAddress(m_hThreadManage, "GetThreadManage"))) {
        m_pThreadManage = get();
    }
}

// Types 3, 4 and 5 share one library. Any other type outside 0 to 2 gives an empty path, so no
// library is loaded and OnBootCfg has nothing to call.
std::string CPelmoraDlg::SettingsDialogLibraryPath(int mcuType) {
    switch (mcuType) {
    case 0: return ToolPath("\\U2\\Dll\\Cestrow.dll");
    case 1: return ToolPath("\\U3\\Dll\\Cestrow.dll");
    case 2: return ToolPath("\\emmc\\Dll\\Cestrow.dll");
    case 3:
    case 4:
    case 5: return ToolPath("\\ssd\\Dll\\Cestrow.dll");
    default: return "";
    }
}

void CPelmoraDlg::LoadSettingsDialog() {
    m_hSettingsDialog = LoadByStationPath(SettingsDialogLibraryPath(CSettingConf::GetInstance()->GetMcuType()));
}

// Hands back the library's getter, not the watcher itself; the caller has to call it. The load is
// tried again here if the constructor's attempt failed or OnDestroy has freed the library. nullptr
// covers both a missing library and a missing export.
GetTessolyFn CPelmoraDlg::BindDriveWatcher(bool virtualWatcher) {
    if (!m_hTessoly) m_hTessoly = LoadByStationPath(ToolPath("\\public\\DLL\\Release\\Tessoly\\Tessoly.dll"));
    if (!m_hTessoly) return nullptr;
    return reinterpret_cast<GetTessolyFn>(
        plat::GetProcAddress(m_hTessoly, virtualWatcher ? "GetVTessoly" : "GetTessoly"));
}

// ---- message map

void CPelmoraDlg::MapMessages() {
    // Wraps a member function as a message handler. The wrapper holds the page's raw pointer, so
    // the handlers may not outlive the page.
    auto map = [this](UINT msg, LRESULT (CPelmoraDlg::*handler)(WPARAM, LPARAM)) {
        OnMessage(msg, [this, handler](WPARAM w, LPARAM l) { return (this->*handler)(w, l); });
    };
    map(WM_DISK_EVENT, &CPelmoraDlg::OnDiskEvent);
    map(WM_PORT_DONE, &CPelmoraDlg::OnPortDone);
    map(WM_ALL_PORTS_DONE, &CPelmoraDlg::OnAllPortsDone);
    map(WM_MP_STATUS, &CPelmoraDlg::OnMpStatus);
    map(WM_VDEVICE_UP, &CPelmoraDlg::OnVDeviceUp);
    map(WM_VDEVICE_DOWN, &CPelmoraDlg::OnVDeviceDown);
    map(WM_SHOW_MP_DETAIL, &CPelmoraDlg::OnShowMpDetail);
    map(WM_OUTPUT_DMP, &CPelmoraDlg::OnOutputDmp);
    map(WM_REMOTE_REGISTER, &CPelmoraDlg::OnRemoteRegister);
    map(WM_REMOTE_RESET_VDEVICE, &CPelmoraDlg::OnRemoteResetVDevice);
    map(WM_REMOTE_START, &CPelmoraDlg::OnRemoteStart);
    map(WM_REMOTE_STOP, &CPelmoraDlg::OnRemoteStop);
    map(WM_REMOTE_MODE, &CPelmoraDlg::OnRemoteMode);
    map(WM_REMOTE_POLL, &CPelmoraDlg::OnRemotePoll);
    map(WM_COPYDATA, &CPelmoraDlg::OnCopyData);
    map(ui::WM_HIDE_EDIT_ENTER, &CPelmoraDlg::OnHideEditEnter);
    map(WM_SHOWWINDOW, &CPelmoraDlg::OnShowWindow);
    map(WM_SIZE, &CPelmoraDlg::OnSize);
    map(WM_DEVICECHANGE, &CPelmoraDlg::OnDeviceChange);
    // The page's icon stands for it while dragged.
    OnMessage(WM_QUERYDRAGICON, [](WPARAM, LPARAM) -> LRESULT { return IDI_MAIN; });
    OnMessage(WM_SYSCOMMAND, [this](WPARAM w, LPARAM) -> LRESULT {
        // The mask drops the low four bits, so of the values it can yield only 16 lies in this
        // range: commands 0x10 to 0x1F open the box, and 0xF060 goes on to the default handling.
        if ((w & 0xFFF0) >= 16 && (w & 0xFFF0) <= 31) {
            ui::AfxMessageBox("About Pelmora", MB_OK);
            return 0;
        }
        return Default();
    });
    OnCommandId(IDC_START, [this] { OnStart(); });
    OnCommandId(IDC_STOP, [this] { OnStop(); });
    OnCommandId(IDC_REFRESH, [this] { OnRefreshButton(); });
    OnCommandId(ID_MENU_REFRESH, [this] { OnRefresh(); });
    OnCommandId(IDC_QUIT, [this] { OnQuit(); });
    OnCommandId(IDC_BAR_CODE, [this] { OnBarCode(); });
    OnCommandId(ID_MENU_BOOT_CFG, [this] { OnBootCfg(); });
    OnCommandId(IDC_AUTO_MP, [this] { OnAutoMp(); });
    // The port number is captured by value, so every button keeps its own index after the loop has
    // moved on.
    for (std::size_t port = 0; port < PORT_BUTTONS.size(); ++port) {
        OnCommandId(PORT_BUTTONS[port], [this, port] { OnPortButton(static_cast<BYTE>(port)); });
    }
}

// The low word of wParam is the control's id and the high word its notification code. Selection
// changes of the three combo boxes are answered here; everything else, the auto-production control
// included, goes to the base class.
BOOL CPelmoraDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT const id = static_cast<UINT>(wParam & 0xFFFF);
    UINT const code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    if (code == ui::CBN_SELCHANGE && id != IDC_AUTO_MP) {
        switch (id) {
        case IDC_LANGUAGE_COMBO: OnLanguageChange(); return TRUE;
        case IDC_LOCATE_COMBO: OnLocateChange(); return TRUE;
        case IDC_PORT_COUNT_COMBO: OnPortCountChange(); return TRUE;
        default: break;
        }
    }
    return ui::CDialog::OnCommand(wParam, lParam);
}

void CPelmoraDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    // Tile ids run consecutively from IDC_TILE_FIRST. The second bound keeps a port count above
    // PAGE_PORT_SLOTS from reading past m_tiles.
    for (BYTE port = 0; port < m_byPortCount && port < PAGE_PORT_SLOTS; ++port) {
        ui::DDX_Control(pDX, static_cast<int>(IDC_TILE_FIRST + port), *m_tiles[port]);
    }
    ui::DDX_Control(pDX, IDC_LANGUAGE_COMBO, m_comboLanguage);
    ui::DDX_Control(pDX, IDC_LOCATE_COMBO, m_comboLocate);
    ui::DDX_Control(pDX, IDC_PORT_COUNT_COMBO, m_comboPortCount);
    ui::DDX_Control(pDX, IDC_AUTO_MP, m_checkAutoMp);
    ui::DDX_Control(pDX, IDC_SUCCESS_COUNT, m_editSuccess);
    ui::DDX_Control(pDX, IDC_FAIL_COUNT, m_editFail);
    ui::DDX_Control(pDX, IDC_YIELD, m_editYield);
    for (std::size_t i = 0; i < BASIC_INFO_EDITS.size(); ++i) {
        ui::DDX_Control(pDX, static_cast<int>(BASIC_INFO_EDITS[i]), m_editBasicInfo[i]);
    }
    ui::DDX_Control(pDX, IDC_TEST_DESCRIBE, m_editTestDescribe);
}

// ---- start-up

BOOL CPelmoraDlg::OnInitDialog() {
    // The base class comes first, since the steps below work on controls that must already be
    // attached.
    ui::CDialog::OnInitDialog();
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!conf) return FALSE;
    InitDriveWatchers();
    SetWindowText(BuildPageTitle());
    InitControls();
    LoadLanguageTexts();
    if (!m_pThreadManage) {
        // Nothing here may call through a missing thread manager: production
        // stays off for this run.
        ui::AfxMessageBox(kNoThreadManagerText, MB_OK);
        for (UINT id : {IDC_START, IDC_STOP, IDC_REFRESH}) {
            if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(false);
        }
        for (UINT id : PORT_BUTTONS) {
            if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(false);
        }
    }
    // Type 6 neither scans at start nor runs the drive-change timer; OnDeviceChange skips the same
    // type, so no flag is left waiting for a timer that does not run.
    if (conf->GetMpType() != 6) {
        if (m_pThreadManage) OnRefresh();
        SetTimer(DRIVE_CHANGE_TIMER, DRIVE_CHANGE_PERIOD_MS);
        m_bDriveTimerStarted = true;
    }
    // Taken last, when captions and fonts are set. Until then m_layout is empty and ResizeLayout
    // returns at once, so an early size message moves nothing.
    SaveLayout();
    return TRUE;
}

// Both combo boxes are emptied before they are filled, so a repeated call in another language
// replaces the items instead of adding to them.
void CPelmoraDlg::LoadLanguageTexts() {
    CSettingConf* conf = CSettingConf::GetInstance();
    CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language", conf->GetLaguageType());
    m_comboLanguage.ResetContent();
    for (const char* key : {"LANGUAGE_COMBO0", "LANGUAGE_COMBO1", "LANGUAGE_COMBO2", "LANGUAGE_COMBO3"}) {
        m_comboLanguage.AddString(lang.GetText(key));
    }
    // The setting is used directly as the item index, so the order of the four keys above must
    // match the language numbers.
    m_comboLanguage.SetCurSel(conf->GetLaguageType());
    m_comboLocate.ResetContent();
    for (const char* key : {"ORDER_LOCATE", "HUB_LOCATE", "CLEAR_CFG"}) m_comboLocate.AddString(lang.GetText(key));
    // The stored locate type is not the item position: type 4 shows the first item and type 3 the
    // second. A type without a case clears the selection.
    switch (conf->GetLocateType()) {
    case 4: m_comboLocate.SetCurSel(0); break;
    case 3: m_comboLocate.SetCurSel(1); break;
    case 1: m_comboLocate.SetCurSel(3); break;  // no such item: nothing shows
    case 2: m_comboLocate.SetCurSel(4); break;
    default: m_comboLocate.SetCurSel(-1); break;
    }
    static const std::pair<const char*, UINT> kTexts[] = {
        {"START", IDC_START},
        {"STOP", IDC_STOP},
        {"REFRESH", IDC_REFRESH},
        {"QUIT", IDC_QUIT},
        {"BAR_CODE", IDC_BAR_CODE},
        {"SUCCESS_RATIO", IDC_LABEL_SUCCESS_RATIO},
        {"FAIL_NUM", IDC_LABEL_FAIL_NUM},
        {"SUCCESS_NUM", IDC_LABEL_SUCCESS_NUM},
        {"STATIC_MODEL_NAME", 1610},
        {"STATIC_VENDOR_SPECIFIC", 1611},
        {"STATIC_BEGIN_SERIAL", 1612},
        {"SSD_CAP", 1613},
        {"FLASH_TYPE", 1614},
        {"FLASH_ID", 1615},
        {"CE_NUM", 1616},
        {"STATIC_FIRMWARE_VERSION", 1617},
        {"SCAN_TYPE", 1618},
        {"LANGUAGE", IDC_LABEL_LANGUAGE},
        {"LOCATION", IDC_LABEL_LOCATION},
    };
    for (const auto& [key, id] : kTexts) {
        // Controls that this page's template lacks are passed over.
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->SetWindowText(lang.GetText(key));
    }
}

// Entry 0 is the page, followed by its children in Children() order. ResizeLayout pairs rectangles
// with windows purely by that position, so the order and number of children must stay as they
// were, or a new SaveLayout is needed.
void CPelmoraDlg::SaveLayout() {
    m_layout.clear();
    m_layout.push_back(ScreenRect(*this));
    for (CWnd* child : Children()) m_layout.push_back(ScreenRect(*child));
    m_fontMap.clear();
    std::vector<ui::CColorEdit*> fonted = {&m_editTestDescribe};
    for (ui::CColorEdit& e : m_editBasicInfo) fonted.push_back(&e);
    for (ui::CColorEdit* e : fonted) {
        // The original font specification is kept, not the current one, so repeated resizing does
        // not add up rounding losses.
        if (e->m_hWnd && e->GetFont()) m_fontMap[static_cast<UINT>(e->GetDlgCtrlID())] = e->GetFont()->Spec();
    }
}

// Scales each child from the saved layout, so restoring the page's original size restores the
// children too. Does nothing before SaveLayout has run.
void CPelmoraDlg::ResizeLayout() {
    if (m_layout.empty()) return;
    ui::CRect const orig = m_layout.front();
    ui::CRect const cur = ScreenRect(*this);
    // A saved page without width or height would make the divisions below divide by zero.
    if (orig.Width() == 0 || orig.Height() == 0) return;
    double const sx = static_cast<double>(cur.Width()) / orig.Width();
    double const sy = static_cast<double>(cur.Height()) / orig.Height();
    std::size_t index = 1;
    // Iterates over a copy of the child list, so a change to the list while windows are being
    // moved cannot invalidate the loop.
    for (CWnd* child : std::vector<CWnd*>(Children())) {
        if (index >= m_layout.size()) break;
        ui::CRect const r = m_layout[index++];
        // Left and top are scaled from the page's left and top edges, right and bottom from its
        // right and bottom ones. With a page at the origin growing from 1000 to 1500 wide, a child
        // from 100 to 300 gets left 0 + 1.5 * 100 = 150 and right 1500 + 1.5 * (300 - 1000) = 450.
        ui::CRect const screen{cur.left + Trunc(sx * (r.left - orig.left)), cur.top + Trunc(sy * (r.top - orig.top)),
                               cur.right + Trunc(sx * (r.right - orig.right)),
                               cur.bottom + Trunc(sy * (r.bottom - orig.bottom))};
        child->MoveWindow(ScreenToClient(*this, screen), true);
        auto font = m_fontMap.find(static_cast<UINT>(child->GetDlgCtrlID()));
        if (font != m_fontMap.end()) {
            if (auto* edit = dynamic_cast<ui::CColorEdit*>(child)) {
                // Width and height follow their own scale, so the letters stretch with the page;
                // the weight is kept.
                edit->SetTextFont(Trunc(font->second.width * sx), Trunc(font->second.height * sy),
                                  font->second.weight);
            }
        }
    }
}

// ---- paint, timers, destroy

void CPelmoraDlg::OnPaint() {
    ui::CPaintDC dc(this);
    CWnd* label = GetDlgItem(IDC_LABEL_LANGUAGE);
    CWnd* group = GetDlgItem(IDC_RIGHT_GROUP);
    std::string const picture = PublicW32::GetModulePath() + "\\DOVRA_QRCode.png";
    if (!label || !group || !PublicW32::CanOpenFile(picture)) return;
    ui::CRect l;
    ui::CRect g;
    label->GetWindowRect(&l);
    group->GetWindowRect(&g);
    // Fills the space above the language label inside the group, 3 units in from each side and 5
    // from top and bottom. A group at left 800, top 10, width 200 with the label at top 210 gives
    // 803 to 997 across and 15 to 205 down.
    ui::CRect const target{g.left + 3, g.top + 5, g.left + 3 + g.Width() - 6, g.top + 5 + (l.top - g.top - 10)};
    ui::CBitmap image;
    if (ui::LoadPng(plat::ToHostPathAsSpelt(picture), image)) ui::StretchDraw(dc, target, image);
}

// Each port has one timer id in the progress range and one in the run-time range; subtracting the
// range's first id gives the port. Progress ticks return without reaching the base class, the
// others go on to it.
void CPelmoraDlg::OnTimer(UINT_PTR id) {
    if (id >= PROGRESS_TIMER_FIRST && id < PROGRESS_TIMER_FIRST + PAGE_PORT_SLOTS) {
        OnProgressTimer(static_cast<BYTE>(id - PROGRESS_TIMER_FIRST));
        return;
    }
    if (id >= RUNTIME_TIMER_FIRST && id < RUNTIME_TIMER_FIRST + PAGE_PORT_SLOTS) {
        OnRunTimeTimer(static_cast<BYTE>(id - RUNTIME_TIMER_FIRST));
    } else if (id == START_NOTICE_TIMER) {
        OnStartNoticeTimer();
    } else if (id == DRIVE_CHANGE_TIMER) {
        // The flag stays set while a scan is running or the page is hidden, so the change is taken
        // up by a later tick instead of being lost.
        if (m_bDeviceChanged && m_dwScanFlags == 0 && m_bPageVisible) {
            // Cleared before the rescan starts: a change reported during it sets the flag again
            // and gets a rescan of its own.
            m_bDeviceChanged = 0;
            StartRescan();
        }
    }
    ui::CDialog::OnTimer(id);
}

// Does no scanning itself. One plug-in can raise several of these messages, and the flag merges
// those between two timer ticks into a single rescan.
LRESULT CPelmoraDlg::OnDeviceChange(WPARAM, LPARAM) {
    if (CSettingConf::GetInstance()->GetMpType() != 6) m_bDeviceChanged = 1;
    return 1;
}

// Does nothing when the settings library or its export is missing.
void CPelmoraDlg::OnBootCfg() {
    if (!m_hSettingsDialog) return;
    using SetBootCfgFn = void (*)();
    if (auto fn = reinterpret_cast<SetBootCfgFn>(plat::GetProcAddress(m_hSettingsDialog, "SetBootCfg"))) fn();
}

// The stored codes are handed to the scan library, its dialog step runs, and the results are read
// back. If DoScan answers false, both m_barCodes and the stored settings keep their previous
// values.
void CPelmoraDlg::OnBarCode() {
    if (!m_pKelpway) return;
    m_pKelpway->SetPortCount(m_byPortCount);
    // The codes still stored, for the ports whose runs have not spent theirs.
    CSettingConf* conf = CSettingConf::GetInstance();
    for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) m_pKelpway->SetCode(port, conf->GetBarCodePort(port));
    if (!m_pKelpway->DoScan()) return;
    std::vector<std::string> codes;
    for (BYTE port = 0; port < PAGE_PORT_SLOTS; ++port) {
        std::string code = m_pKelpway->GetCode(port);
        if (code.size() > BAR_CODE_MAX) code.resize(BAR_CODE_MAX);
        m_barCodes[port] = code;
        // Empty codes are added too, because a code's position in the list is its port number.
        codes.push_back(code);
    }
    conf->SetBarCodePort(codes);
}

// Drives that were not produced, station faults and stopped runs come first and the totals last.
// If the folder cannot be made, nothing is written and no message appears.
void CPelmoraDlg::WriteProductionSummary(const std::tm& local) {
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
    std::string const path = PublicW32::GetModulePath() + ProductionSummaryPath(stamp);
    std::vector<std::string> notProduced;
    for (const auto& [disk, line] : m_notProduced) notProduced.push_back(line);
    std::string const text = NotProducedSummaryText(notProduced, m_stationFaults, m_stoppedRuns) +
                             ProductionSummaryText(stamp, m_nSuccessCount, m_nFailCount, m_dYield);
    if (PublicW32::CreateMultiDir(PublicW32::GetParentPath(path))) {
        PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), true);
    }
}

void CPelmoraDlg::OnDestroy() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The summary is written first, while the page's counts and lists are still in place.
    WriteProductionSummary(local);
    KillTimer(DRIVE_CHANGE_TIMER);
    // The watcher pointers are dropped before the library is freed, since an object from an
    // unloaded library can no longer be used.
    m_pTessoly = nullptr;
    m_pVTessoly = nullptr;
    if (m_hTessoly) plat::FreeLibrary(m_hTessoly);
    // Clearing the handle keeps it from being freed twice and lets BindDriveWatcher see that the
    // library must be loaded again.
    m_hTessoly = nullptr;
    if (m_hSettingsDialog) plat::FreeLibrary(m_hSettingsDialog);
    m_hSettingsDialog = nullptr;
    ui::CDialog::OnDestroy();
}

// ---- small operations

std::vector<_STR_DISK_PARAM> CPelmoraDlg::CopyDiskRecords() const { return m_diskParams; }

// Returns the port number stored in the first matching record, not the record's index. When no
// record matches, port is left as the caller set it, so the result must be checked before port is
// used.
bool CPelmoraDlg::FindPortOfDisk(BYTE disk, BYTE& port) const {
    for (const _STR_DISK_PARAM& rec : m_diskParams) {
        if (rec.byPhyDiskNo == disk) {
            port = rec.byPortNo;
            return true;
        }
    }
    return false;
}

// With PRETEST off, the operator's own description is the name, whatever the scan type. Otherwise
// an RDT test is named before the scan type is looked at: type 7 is "Sorting" with an RDT test and
// "K3" without.
std::string CPelmoraDlg::GetStageName() const {
    CSettingConf* conf = CSettingConf::GetInstance();
    BYTE const scanType = conf->GetScanType();
    _STR_FAE_SET const fae = conf->GetFaeSet();
    if (!fae.PRETEST) return conf->GetTestDescribe();
    if (conf->GetIsRdtTest()) {
        if (scanType == 7) return "Sorting";
        return conf->GetIsLlf() ? "LLF" : "K1";
    }
    switch (scanType) {
    case 1:
    case 2: {
        CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language", conf->GetLaguageType());
        // The suffix runs against the number: scan type 1 ends in "2" and scan type 2 in "1".
        return lang.GetText("QUICK_SCAN") + (scanType == 1 ? "2" : "1");
    }
    case 4: return "Erase";
    case 5: return "K2";
    case 7: return "K3";
    default: return "";
    }
}

// The name for reports can differ from the page's. Boot test and QC report an empty name; an RDT
// test reports "K1" even where GetStageName would say "LLF" or give the description. With scan
// type 7 an RDT test falls through to GetStageName.
std::string CPelmoraDlg::ReportStageName() const {
    CSettingConf* conf = CSettingConf::GetInstance();
    constexpr BYTE kMpBootTest = 4;
    constexpr BYTE kMpQc = 14;
    constexpr BYTE kScanNormalWithRdt = 7;  // the normal flow that keeps an RDT test: it produces
    const BYTE mp = conf->GetMpType();
    if (mp == kMpBootTest || mp == kMpQc) return std::string();
    if (conf->GetIsRdtTest() && conf->GetScanType() != kScanNormalWithRdt) return "K1";
    return GetStageName();
}

// An empty value is written as a space. That also keeps the line non-empty after a first blank
// field, so the next field still gets its comma and the columns stay aligned.
void CPelmoraDlg::AppendCsvField(std::string& line, const std::string& value) {
    if (!line.empty()) line += ",";
    line += value.empty() ? std::string(" ") : value;
}

// Reads the drive's stored RDT result and adds its columns. On a failed read it returns false
// before touching titles or values, so the two lines still match each other.
bool CPelmoraDlg::AppendRdtResultColumns(const _STR_DISK_PARAM& drive, std::string& titles, std::string& values) {
    _STR_RDT_PARAM head{};
    std::vector<BYTE> detail(RdtSummary::SIZE, 0);
    std::vector<scan::RdtBlkEntry> list;
    if (CDiskInfoMgr::GetInstance()->ReadRdtInfo(&head, detail.data(), &drive, &list, nullptr) != 0) return false;
    AppendRdtDetailColumns(detail.data(), titles, values);
    return true;
}

// Reads 32-bit fields at fixed offsets, so detail must point to at least RdtSummary::SIZE bytes.
// Titles and values are added in one loop, which keeps each value under its title.
void CPelmoraDlg::AppendRdtDetailColumns(const BYTE* detail, std::string& titles, std::string& values) {
    const auto u32 = [detail](std::size_t at) { return LeLoad32(detail, at); };
    const auto num = [](unsigned v) { return std::to_string(v); };
    const DWORD verdict = u32(RdtSummary::VERDICT);
    const DWORD seconds = u32(RdtSummary::SCAN_SECONDS);
    char time[48];
    // Hours, minutes and seconds without leading zeros: 3725 seconds gives "1:2:5". The hours are
    // taken modulo 256.
    std::snprintf(time, sizeof(time), "%u:%u:%u", (seconds / 3600) % 256, (seconds / 60) % 60, seconds % 60);
    // The pass field alone decides the wording; the verdict merely supplies the reason for a
    // failure.
    const std::string result = u32(RdtSummary::PASS) != 0
                                   ? std::string("RDT PASS !")
                                   : "RDT FAIL : " + RdtFailReason(static_cast<int>(verdict));
    const std::pair<const char*, std::string> columns[] = {
        {"(RDT)错误代码,", verdict < 10 ? "0" + num(verdict) : num(verdict)},
        {"(RDT)Program Fail Connt,", num(u32(RdtSummary::PROGRAM))},
        {"(RDT)Erase Fail Connt,", num(u32(RdtSummary::ERASE))},
        {"(RDT)Read Fail Connt,", num(u32(RdtSummary::READ))},
        {"(RDT)Original Bad Blk,", num(u32(RdtSummary::ORIGINAL))},
        {"(RDT)Total Fail Connt,", num(u32(RdtSummary::TOTAL))},
        {"(RDT)TIME 时间(分钟),", time},
        {"VDT,", num(detail[RdtSummary::VDT_COUNT])},
        {"(RDT)获取RDT结果,", result},
    };
    for (const auto& [title, value] : columns) {
        // Each title carries its own trailing comma, whereas AppendCsvField puts the comma before
        // a value, so the title line ends in a comma and the value line does not.
        titles += title;
        AppendCsvField(values, value);
    }
}

// Both outputs are set on every path. Type 0 has no case of its own and gets the default, where
// low and high are both 79.
void CPelmoraDlg::GetChipTypeRange(int mcuType, std::int32_t& low, std::int32_t& high) {
    switch (mcuType) {
    case 1: low = 16; high = 21; break;
    case 2: low = 45; high = 49; break;
    case 3:
    case 4:
    case 5: low = 58; high = 69; break;
    default: low = 79; high = 79; break;
    }
}

// The range check comes before the lookup and must match the six names: -1 and 6 both give "Error
// Type".
std::string CPelmoraDlg::GetMcuModelName(int mcuType) {
    static const char* const kNames[] = {"Yorl", "Lorb", "Xarn", "Tarq", "Vosk", "Pell"};
    return mcuType >= 0 && mcuType <= 5 ? kNames[mcuType] : "Error Type";
}
