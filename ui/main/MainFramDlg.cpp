/*
 * Builds the frame with its tabs and pages and routes window messages between them. The
 * constructor makes the link, then the page objects, then the handler table; the page windows
 * follow in OnInitDialog, once the tab control they sit in exists. Each message is offered to the
 * link first, then to its handler, which mostly passes it to the Main page and sometimes updates
 * the other pages too. A new port count replaces all five pages, while the link and the frame
 * window stay. Resizing works from the rectangles recorded at start-up.
 */
#include "ui/main/MainFramDlg.h"

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "common/UIProcessMSG.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "platform/path.h"
#include "ui/core/App.h"
#include "ui/main/Language.h"

namespace {

using namespace mainres;

// Values outside 0 to 5 give "Error Type" instead of reading past the table; the title then ends
// in "VaqError Type".
std::string ControllerCode(int mcuType) {
    static const char* const kCodes[] = {"Yorl", "Lorb", "Xarn", "TarqXT", "VoskXT", "PellHC"};
    return mcuType >= 0 && mcuType <= 5 ? kCodes[mcuType] : "Error Type";
}

int Trunc(float v) { return static_cast<int>(v); }

// A window shown (or made) paints itself and its children, as the system
// paints a window that becomes visible.
void RepaintTree(ui::CWnd& wnd) {
    wnd.Invalidate();
    for (ui::CWnd* child : wnd.Children()) RepaintTree(*child);
}

}  // namespace

BYTE PortCountOfSetting(int portNum) {
    switch (portNum) {
    case 0: return 8;
    case 1: return 16;
    default: return 24;
    }
}

std::string BuildMainTitle() {
    CSettingConf* conf = CSettingConf::GetInstance();
    std::string name = plat::ExecutablePath();
    std::size_t const slash = name.find_last_of("/\\");
    // Either separator may end the folder part, so host and Windows style paths both reduce to the
    // file name.
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::size_t const exe = name.rfind(".exe");
    if (exe != std::string::npos) name = name.substr(0, exe);
    PublicW32::IIniFile setting(PublicW32::GetModulePath() + "\\UserCfg\\Setting.ini");
    std::string const suffix = setting.GetString("OPTION", "VERSION_SUFFIX", "");
    std::string title = name + " " + conf->GetMainVer() + "." + conf->GetSubVer() + " " + conf->GetAppTime() +
                        "  -- Vaq" + ControllerCode(conf->GetMcuType());
    // A suffix of "0" means none, the same as a missing or empty key.
    if (!suffix.empty() && suffix != "0") title += "[" + suffix + "]";
    return title;
}

CMainFramDlg::CMainFramDlg(bool integrityFailed) : ui::CDialog(FrameTemplate()), m_bIntegrityFailed(integrityFailed) {
    m_tab.m_pFrame = this;
    // The link must exist before MakePages, which hands its raw pointer to the Main page. The port
    // count read next is needed there too.
    m_pLink = std::make_unique<CCommunicateLink>(plat::LibraryHostPath(
        PublicW32::GetModulePath() + "\\public\\DLL\\Release\\Communicate\\Communicate.dll"));
    m_byPortCount = PortCountOfSetting(CSettingConf::GetInstance()->GetPortNum());
    MakePages();
    MapMessages();
}

CMainFramDlg::~CMainFramDlg() {
    // The window goes first, while the pages, the link and this class's overrides still exist to
    // handle the messages its destruction raises.
    if (m_hWnd) DestroyWindow();
    // The Main page was given the link's raw pointer, so it is released before the link.
    m_pMainPage.reset();
    m_pParamPage.reset();
    m_pLink.reset();
    m_pRdtDetailPage.reset();
    m_pRdtResultPage.reset();
    m_pBinPage.reset();
}

void CMainFramDlg::MakePages() {
    m_pMainPage = std::make_unique<CPelmoraDlg>(m_pLink.get(), m_byPortCount);
    // The check's outcome is copied into the page; OnPortNumChange repeats this for the page it
    // makes, or a rebuild would lose it.
    m_pMainPage->m_bIntegrityFailed = m_bIntegrityFailed ? 1 : 0;
    m_pRdtResultPage = std::make_unique<C8PRDTResultDlg>(m_byPortCount);
    m_pParamPage = std::make_unique<CParameterDlg>(m_byPortCount);
    m_pRdtDetailPage = std::make_unique<CRDTResultDlg>(m_byPortCount);
    m_pBinPage = std::make_unique<CBinBadBlkThreshDlg>(BuildMainTitle);
}

void CMainFramDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_TAB, m_tab);
}

// ---- messages

LRESULT CMainFramDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The depth is raised while the link works on a message, so OnClose can tell a close raised by
    // the link from the operator's own. It is a counter, not a flag, because the link may cause
    // further messages that enter here again. A consumed message ends here with 0 and does not
    // reach the handlers below.
    if (m_pLink) {
        ++m_nLinkDepth;
        int const consumed = m_pLink->HandleWindowMessage(msg, wParam);
        --m_nLinkDepth;
        if (consumed) return 0;
    }
    return ui::CDialog::WindowProc(msg, wParam, lParam);
}

// Gives 0 when the Main page or its window is absent, as it is for a while during OnPortNumChange.
// Most handlers ignore the result and return a fixed value.
LRESULT CMainFramDlg::Forward(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The page's window belongs to this (the UI) thread, where a sent message
    // is handled at once: the page's route is called straight, as the bus
    // would call it, without a second pass through the bus for every notice.
    if (!m_pMainPage || !m_pMainPage->m_hWnd) return 0;
    return m_pMainPage->RouteWindowMessage(msg, wParam, lParam);
}

void CMainFramDlg::MapMessages() {
    OnMessage(WM_CREATE, [this](WPARAM, LPARAM) { return OnCreateFrame(); });
    OnMessage(WM_DISK_EVENT, [this](WPARAM w, LPARAM l) -> LRESULT {
        // The Main page takes the event before its records are copied, so the other pages are fed
        // from what it holds afterwards.
        Forward(WM_DISK_EVENT, w, l);
        if ((l == DISK_EVENT_SCAN_DONE || l == DISK_EVENT_REFRESH_DONE) && m_pMainPage) {
            // One copy serves all three pages, so they work from the same list even if the Main
            // page's records change meanwhile.
            std::vector<_STR_DISK_PARAM> const records = m_pMainPage->CopyDiskRecords();
            IThreadManage* const threads = m_pMainPage->m_pThreadManage;
            if (m_pRdtDetailPage) m_pRdtDetailPage->UpdateDiskList(threads, records);
            if (m_pRdtResultPage) m_pRdtResultPage->UpdateDiskList(threads, records);
            if (m_pParamPage) m_pParamPage->UpdateFlashByDisk(records);
        }
        return 1;
    });
    OnMessage(WM_PARAM_FILE_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        UpdateParamFileLabel();
        // The side panel shows the set's values, whichever tab is up.
        if (m_pMainPage && m_pMainPage->m_hWnd) m_pMainPage->UpdateBasicInfo();
        return 1;
    });
    OnMessage(WM_PORT_DONE, [this](WPARAM w, LPARAM l) -> LRESULT {
        Forward(WM_PORT_DONE, w, l);
        // The low byte of lParam is the port index: 0x0103 means port index 3. Clearing the flags
        // here undoes what WM_MP_STATUS set for that port.
        auto const port = static_cast<BYTE>(l & 0xFF);
        if (port < RESULT_PORT_FLAGS) {
            if (m_pRdtDetailPage) m_pRdtDetailPage->m_inProduction.Set(port, false);
            if (m_pParamPage) {
                m_pParamPage->m_portInProduction.Set(port, false);
                // The run moved the set's first serial on.
                if (m_pParamPage->m_hWnd) m_pParamPage->FollowStoredBeginSerial();
            }
        }
        return 1;
    });
    OnMessage(WM_VDEVICE_UP, [this](WPARAM w, LPARAM) -> LRESULT {
        // wParam carries a pointer to one record; a null pointer is ignored, and the page gets a
        // list holding a copy of that record.
        const auto* rec = reinterpret_cast<const _STR_DISK_PARAM*>(w);
        if (rec && m_pParamPage) m_pParamPage->UpdateFlashByDisk({*rec});
        return 1;
    });
    OnMessage(WM_MP_STATUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        Forward(WM_MP_STATUS, w, l);
        const auto* status = reinterpret_cast<const _STR_UI_PROCESS_MSG*>(w);
        // The message names a disk, not a port. 0xFF stands for no port: it stays when there is no
        // status or no Main page, and a failed lookup puts it back in case FindPortOfDisk wrote to
        // it.
        BYTE port = 0xFF;
        if (status && m_pMainPage && !m_pMainPage->FindPortOfDisk(status->byDisk, port)) port = 0xFF;
        if (port < RESULT_PORT_FLAGS) {
            if (m_pRdtDetailPage) m_pRdtDetailPage->m_inProduction.Set(port, true);
            if (m_pParamPage) m_pParamPage->m_portInProduction.Set(port, true);
        }
        return 1;
    });
    OnMessage(WM_COMM_SEND, [this](WPARAM w, LPARAM) -> LRESULT {
        const auto* buffer = reinterpret_cast<const char*>(w);
        // A zero first byte selects a text notice, whose text starts at byte 9. A buffer with
        // another first byte is ignored.
        if (buffer && buffer[0] == 0 && m_pLink) m_pLink->SendTextNotice(buffer + 9);
        return 0;
    });
    OnMessage(WM_MP_STARTED, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    // The page's own result goes back to the sender here, unlike the other forwarded messages,
    // which answer with a constant.
    OnMessage(WM_OUTPUT_DMP, [this](WPARAM w, LPARAM l) { return Forward(WM_OUTPUT_DMP, w, l); });
    OnMessage(WM_PORT_NUM_CHANGE, [this](WPARAM, LPARAM) { return OnPortNumChange(); });
    for (UINT msg : {WM_VDEVICE_DOWN, WM_ALL_PORTS_DONE, WM_REMOTE_REGISTER, WM_REMOTE_RESET_VDEVICE, WM_REMOTE_START,
                     WM_REMOTE_STOP, WM_COPYDATA, WM_DEVICECHANGE}) {
        // msg is captured by value, since each handler outlives the loop variable it was made
        // from.
        OnMessage(msg, [this, msg](WPARAM w, LPARAM l) -> LRESULT {
            Forward(msg, w, l);
            return 1;
        });
    }
    for (UINT msg : {WM_REMOTE_MODE, WM_REMOTE_POLL}) {
        OnMessage(msg, [this, msg](WPARAM w, LPARAM l) -> LRESULT {
            Forward(msg, w, l);
            return 0;
        });
    }
    OnMessage(WM_SIZE, [this](WPARAM w, LPARAM) -> LRESULT {
        // Being minimized is not a size to scale the children to; the default handling still runs.
        if (w != SIZE_MINIMIZED) OnResize();
        return Default();
    });
    OnCommandId(ID_ERRCODE_DESCRIPTION, [] {
        CErrCodeInstructionDlg dlg;
        dlg.DoModal();
    });
    OnCommandId(ID_HELP_MANUAL, [] { ui::AfxMessageBox(kHelpText, MB_OK); });
}

LRESULT CMainFramDlg::OnCreateFrame() {
    ShowWindow(ui::SW_SHOW);
    // The link's library notifies the main window of waiting messages.
    plat::SetMainWindow(m_hWnd);
    std::string why;
    m_controller.SetRemoteModeQuery([this] { return m_pMainPage && m_pMainPage->m_bRemoteMode != 0; });
    // A controller socket that cannot be opened is only logged; the frame goes on without it.
    if (!m_controller.Open(std::string(), &why)) plat::WriteLogLine("frame: no controller socket: " + why);
    // A missing library and a failed Init are treated differently: without a manager the station
    // runs on its own, but a manager that is there and fails Init refuses the window with -1, the
    // WM_CREATE result that stops creation.
    ICommunicateMag* const manager = m_pLink ? m_pLink->Manager() : nullptr;
    if (!manager) {
        plat::WriteLogLine("frame: no remote-link library or manager; the station runs without remote control");
        return 0;
    }
    if (!manager->Init()) {
        ui::AfxMessageBox(kInitLinkFailText, MB_OK);
        plat::SetMainWindow(nullptr);
        return -1;
    }
    return 0;
}

BOOL CMainFramDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr && hdr->idFrom == IDC_TAB && hdr->code == ui::TCN_SELCHANGE) {
        OnTabSelChange();
        if (result) *result = 0;
        return TRUE;
    }
    return ui::CDialog::OnNotify(wParam, lParam, result);
}

// Without a Main page or a thread manager nothing can be running, so a close is then allowed.
bool CMainFramDlg::AnyPortRunning() const {
    IThreadManage* const threads = m_pMainPage ? m_pMainPage->m_pThreadManage : nullptr;
    return threads && !threads->IsAllIdle();
}

void CMainFramDlg::OnClose() {
    // Closing now would leave the running ports' serial numbers unadvanced
    // and the page waiting on them: a close is refused until they end.
    if (AnyPortRunning()) {
        // A close that came through the link may find nobody at the station, and a message box
        // would hold up the link until someone answered. It is refused with a log line instead.
        if (m_nLinkDepth > 0) {
            plat::WriteLogLine("frame: remote close request refused, a port is in production");
        } else {
            CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language",
                           CSettingConf::GetInstance()->GetLaguageType());
            ui::AfxMessageBox(lang.GetText("IN_PRODUCTION"), MB_OK);
        }
        return;
    }
    // A detail window open over the frame would hold the close until the
    // operator shut it.
    if (m_pMainPage) m_pMainPage->CloseDetailWindows();
    ui::CDialog::OnClose();
}

void CMainFramDlg::OnDestroy() {
    m_controller.Close();
    // Cleared only while it still names this frame, so a main window registered by someone else
    // stays.
    if (plat::GetMainWindow() == m_hWnd) plat::SetMainWindow(nullptr);
    ui::CDialog::OnDestroy();
}

// ---- start-up and layout

BOOL CMainFramDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    CSettingConf* conf = CSettingConf::GetInstance();
    SetWindowText(BuildMainTitle());
    // The order here must match the TAB_ indexes, because ShowPages compares the selected index
    // with them. "RDT Result" is inserted fourth and so gets index 3.
    for (const char* name : {"Main", "Parameter", "RDT Detail Result", "RDT Result"}) {
        m_tab.InsertItem(m_tab.GetItemCount(), name);
    }
    // Without this tab the BIN page still gets its window, which ShowPages keeps hidden while
    // another tab is selected.
    if (conf->GetIsShowBinCfgDlg()) m_tab.InsertItem(TAB_BIN, "BIN Cfg");
    ui::CRect frame;
    GetWindowRect(&frame);
    MoveWindow({frame.left, frame.top, frame.left + 1024, frame.top + 740}, true);
    m_tab.MoveWindow({0, 0, 1000, 705}, true);
    ui::CRect area;
    m_tab.GetClientRect(&area);
    // The pages cover the tab's client area below its row of headers.
    area.top += ui::CTabCtrl::ITEM_HEIGHT;
    CreatePageWindows(false);
    MovePages(area);
    ShowPages(TAB_MAIN, false);
    UpdateParamFileLabel();
    // Recorded after the moves above, so the start-up size is the one OnResize scales from. Until
    // then m_layout is empty and OnResize returns at once, so those moves scale nothing. The pages
    // are children of the tab, not of the frame, and are placed by MovePages instead.
    RecordLayout();
    m_labelFont.CreateFont(0, 0, 0, 0, 400, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY, FF_SWISS, "");
    if (CWnd* label = GetDlgItem(IDC_PARAM_FILE_LABEL)) label->SetFont(&m_labelFont);
    return TRUE;
}

// Stops at the first page that fails, leaving that one and those after it without a window. This
// is why the methods that move or show pages test m_hWnd.
bool CMainFramDlg::CreatePageWindows(bool mainFirst) {
    std::vector<ui::CDialog*> order;
    if (mainFirst) {
        order = {m_pMainPage.get(), m_pParamPage.get(), m_pRdtDetailPage.get(), m_pRdtResultPage.get(),
                 m_pBinPage.get()};
    } else {
        order = {m_pParamPage.get(), m_pRdtDetailPage.get(), m_pRdtResultPage.get(), m_pMainPage.get(),
                 m_pBinPage.get()};
    }
    for (ui::CDialog* page : order) {
        if (!page || !page->Create(&m_tab)) {
            plat::WriteLogLine("frame: a page window could not be created");
            return false;
        }
    }
    return true;
}

void CMainFramDlg::MovePages(const ui::CRect& area) {
    for (ui::CDialog* page : std::initializer_list<ui::CDialog*>{m_pMainPage.get(), m_pParamPage.get(),
                                                                 m_pRdtDetailPage.get(), m_pRdtResultPage.get(),
                                                                 m_pBinPage.get()}) {
        if (page && page->m_hWnd) page->MoveWindow(area, true);
    }
}

// Shows the page of the selected index, hides the rest and tells the Main page whether it is
// visible. refreshMain is set for a tab change, so the side panel is brought up to date; resizing
// and start-up pass false.
void CMainFramDlg::ShowPages(int selected, bool refreshMain) {
    auto show = [](ui::CDialog* page, bool visible) {
        if (page && page->m_hWnd) page->ShowWindow(visible ? ui::SW_SHOW : ui::SW_HIDE);
    };
    show(m_pMainPage.get(), selected == TAB_MAIN);
    if (m_pMainPage) {
        m_pMainPage->m_bPageVisible = selected == TAB_MAIN ? 1 : 0;
        if (selected == TAB_MAIN && refreshMain && m_pMainPage->m_hWnd) m_pMainPage->UpdateBasicInfo();
    }
    show(m_pParamPage.get(), selected == TAB_PARAMETER);
    show(m_pRdtDetailPage.get(), selected == TAB_RDT_DETAIL);
    show(m_pRdtResultPage.get(), selected == TAB_RDT_RESULT);
    show(m_pBinPage.get(), selected == TAB_BIN);
    if (m_hWnd) RepaintTree(*this);
}

void CMainFramDlg::SelectTab(int index) {
    // SetCurSel returns the former index, so -1 can mean a failure or merely that nothing was
    // selected before. The second test tells them apart. Selecting from code raises no change
    // notice, hence the direct call below.
    if (m_tab.SetCurSel(index) < 0 && m_tab.GetCurSel() != index) return;
    OnTabSelChange();
}

void CMainFramDlg::OnTabSelChange() { ShowPages(m_tab.GetCurSel(), true); }

// Entry 0 is the frame and the children follow in the order of Children(); OnResize walks them in
// the same order to pair each child with its rectangle.
void CMainFramDlg::RecordLayout() {
    m_layout.clear();
    m_layout.push_back(ScreenRect(*this));
    for (CWnd* child : Children()) m_layout.push_back(ScreenRect(*child));
}

void CMainFramDlg::OnResize() {
    if (m_layout.empty()) return;
    ui::CRect const cur = ScreenRect(*this);
    ui::CRect const orig = m_layout.front();
    // A zero width or height would be a division by zero in the factors below.
    if (orig.Width() == 0 || orig.Height() == 0) return;
    float const sx = static_cast<float>(cur.Width()) / static_cast<float>(orig.Width());
    float const sy = static_cast<float>(cur.Height()) / static_cast<float>(orig.Height());
    std::size_t index = 1;
    // Works on a copy of the list, so a change to the children during a move cannot upset the
    // loop. Children added since RecordLayout have no rectangle and stay where they are.
    for (CWnd* child : std::vector<CWnd*>(Children())) {
        if (index >= m_layout.size()) break;
        ui::CRect const r = m_layout[index++];
        // Each edge keeps its scaled distance from the same edge of the frame. If the width goes
        // from 1024 to 2048, sx is 2: a left edge 10 inside moves to 20 inside, and a right edge
        // 24 inside to 48. Starting from the recorded layout each time keeps rounding errors from
        // adding up.
        ui::CRect const screen{Trunc(sx * static_cast<float>(r.left - orig.left)) + cur.left,
                               Trunc(sy * static_cast<float>(r.top - orig.top)) + cur.top,
                               Trunc(sx * static_cast<float>(r.right - orig.right)) + cur.right,
                               Trunc(sy * static_cast<float>(r.bottom - orig.bottom)) + cur.bottom};
        child->MoveWindow(ScreenToClient(*this, screen), true);
        if (child == &m_tab) {
            ui::CRect area;
            m_tab.GetClientRect(&area);
            area.top += ui::CTabCtrl::ITEM_HEIGHT;
            MovePages(area);
            // The tab's new size decides where the pages go, so they are placed here, right after
            // the tab itself has moved.
            ShowPages(m_tab.GetCurSel(), false);
        }
    }
}

void CMainFramDlg::UpdateParamFileLabel() {
    if (!CSettingConf::GetInstance()->GetIsShowFramCfg()) return;
    std::string name = CSettingConf::GetInstance()->GetCfgPath();
    // Leaves the file name without folder and last extension: "D:\cfg\set.v2.ini" shows as
    // "set.v2".
    std::size_t const slash = name.find_last_of('\\');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::size_t const dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    if (CWnd* label = GetDlgItem(IDC_PARAM_FILE_LABEL)) {
        // The empty text is painted at once, so the old name is wiped before the new one is set.
        label->SetWindowText("");
        label->Invalidate();
        label->UpdateWindow();
        label->SetWindowText(name);
    }
}

LRESULT CMainFramDlg::OnPortNumChange() {
    // Must come first: the makers below read m_byPortCount when they run.
    m_byPortCount = PortCountOfSetting(CSettingConf::GetInstance()->GetPortNum());
    auto rebuild = [](auto& page, auto make) {
        if (page && page->m_hWnd) page->DestroyWindow();
        // The old page is gone before make() runs, so two pages of one kind never exist side by
        // side.
        page.reset();
        page = make();
    };
    rebuild(m_pMainPage, [this] {
        auto page = std::make_unique<CPelmoraDlg>(m_pLink.get(), m_byPortCount);
        page->m_bIntegrityFailed = m_bIntegrityFailed ? 1 : 0;
        return page;
    });
    rebuild(m_pParamPage, [this] { return std::make_unique<CParameterDlg>(m_byPortCount); });
    rebuild(m_pRdtDetailPage, [this] { return std::make_unique<CRDTResultDlg>(m_byPortCount); });
    rebuild(m_pRdtResultPage, [this] { return std::make_unique<C8PRDTResultDlg>(m_byPortCount); });
    rebuild(m_pBinPage, [] { return std::make_unique<CBinBadBlkThreshDlg>(BuildMainTitle); });
    // The window and its tab strip stay where they are (a window rectangle
    // here holds no border or caption to step over); the new pages take the
    // place the old ones had, as at the start and after a resize.
    ui::CRect area;
    m_tab.GetClientRect(&area);
    area.top += ui::CTabCtrl::ITEM_HEIGHT;
    // On a failure the new pages are left unplaced and the sender gets 0.
    if (!CreatePageWindows(true)) return 0;
    MovePages(area);
    ShowPages(TAB_MAIN, false);
    return 1;
}

void CMainFramDlg::ShowHelpMenu(ui::CPoint at) {
    ui::CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(ui::MF_STRING, ID_ERRCODE_DESCRIPTION, "ErrorCode Description");
    menu.AppendMenu(ui::MF_STRING, ID_HELP_MANUAL, "Help Manual");
    // The choice comes back to this frame as a command, handled by the two OnCommandId entries in
    // MapMessages.
    menu.TrackPopupMenu(ui::TPM_LEFTALIGN | ui::TPM_RIGHTBUTTON, at.x, at.y, this);
}

void CMainFramDlg::CFrameTab::OnRButtonDown(UINT /*flags*/, ui::CPoint point) {
    if (m_pFrame) m_pFrame->ShowHelpMenu(point);
}
