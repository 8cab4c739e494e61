/*
 * Runs the page that reads one drive's RDT data and saves what it shows. A disk list arrives first
 * and is filtered and sorted; showing the page fills the port combo from it, and choosing a port
 * copies that record into m_selected. A read looks the port up again in the current list, locks
 * the disk, has the store fill local buffers, puts the texts made from them into the controls and
 * unlocks. m_shown keeps the outcome, and a save goes by it, taking its text back from the
 * controls and not from the read's buffers.
 */
#include "ui/result/RdtDetailDlg.h"

#include <algorithm>
#include <array>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/logsink.h"
#include "scan/RdtEvaluate.h"
#include "ui/core/App.h"
#include "ui/core/EditStyles.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/Language.h"
#include "ui/main/TextFormat.h"
#include "ui/param/ParamDialogKit.h"
#include "ui/result/RdtPageLayout.h"
#include "ui/result/RdtResultText.h"

using uimain::Printf;

namespace {

using D = CRDTResultDlg;

// The summary edits with their labels, in the group box's order.
struct EditSpec {
    UINT id;
    const char* label;
};
// DetailTemplate lays these out three to a row, so the order here is the order on screen.
// ClearRdtViews walks the same table, so an edit added here is also blanked with the others.
constexpr EditSpec kEdits[] = {{D::IDC_TOTAL_FAIL, "Total Fail:"},   {D::IDC_DISABLE, "Total Disable:"},
                               {D::IDC_PROGRAM_FAIL, "Program Fail:"}, {D::IDC_ERASE_FAIL, "Erase Fail:"},
                               {D::IDC_READ_FAIL, "Read Fail:"},      {D::IDC_ORIG_BAD, "Original Bad:"},
                               {D::IDC_LOOP, "Loop Count:"},          {D::IDC_VERSION, "Firmware Ver:"},
                               {D::IDC_RUN_TIME, "RunTime(H:M:S):"},  {D::IDC_VDT, "VDT Cnt:"},
                               {D::IDC_MAX_TEMP, "MAX Temperature:"}, {D::IDC_ERROR_CODE, "RDT ErrorCode:"},
                               {D::IDC_FAIL_PLACE, "RDT ErrorCode:"}};

// Label ids of the template's own statics (no program reads them).
constexpr UINT kFirstLabel = 3000;

// Builds the page's controls in code. The port count changes just the number in the title and one
// caption; every position is the same for all counts.
ui::DialogTemplate DetailTemplate(int ports) {
    const UINT id = ports == 8 ? 165 : 179;
    ui::DialogTemplate t{"RDT Detail Result (" + std::to_string(id) + ")", {0, 0, 1000, 684}, {}};
    auto& c = t.controls;
    UINT label = kFirstLabel;
    const DWORD ro = WS_CHILD | WS_VISIBLE | ui::ES_READONLY;
    c.push_back({label++, "Static", {10, 12, 110, 30}, "Disk Port No:"});
    c.push_back({D::IDC_PORT, "ComboBox", {115, 8, 200, 30}, {}, WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST});
    c.push_back({label++, "Static", {220, 12, 310, 30}, "RDT Result:"});
    c.push_back({D::IDC_RESULT, "Edit", {315, 8, 640, 32}, {}, ro});
    c.push_back({label++, "GroupBox", {10, 40, 640, 250}, "RDT Basis Info"});
    // Cells are 206 wide and 36 high. Entry 4 falls in column 1, row 1, so its label starts at x
    // 226, y 100 and its edit at x 338, y 96. The thirteenth entry sits in row 4 and ends at y
    // 230, inside the group box that ends at 250; a sixth row would run past it.
    for (std::size_t i = 0; i < std::size(kEdits); ++i) {
        const int col = static_cast<int>(i % 3);
        const int row = static_cast<int>(i / 3);
        const int x = 20 + col * 206;
        const int y = 60 + row * 36;
        std::string caption = kEdits[i].label;
        if (kEdits[i].id == D::IDC_ERROR_CODE && ports != 8) caption = "ErrorCode:";
        c.push_back({label++, "Static", {x, y + 4, x + 110, y + 24}, caption});
        c.push_back({kEdits[i].id, "Edit", {x + 112, y, x + 200, y + 26}, {}, ro});
    }
    c.push_back({D::IDC_SETTINGS, "ListCtrl", {650, 8, 990, 400}, {}, WS_CHILD | WS_VISIBLE | LVS_REPORT});
    c.push_back({label++, "Static", {10, 258, 300, 276}, "Bad Block Per CE:"});
    c.push_back({D::IDC_PER_CE, "ListCtrl", {10, 278, 640, 400}, {}, WS_CHILD | WS_VISIBLE | LVS_REPORT});
    c.push_back({label++, "Static", {10, 408, 300, 426}, "Bad Block Table"});
    c.push_back({D::IDC_BAD_BLOCKS, "ListCtrl", {10, 428, 990, 640}, {}, WS_CHILD | WS_VISIBLE | LVS_REPORT});
    c.push_back({D::IDC_SAVE_FILE, "Button", {560, 648, 700, 676}, "Save File"});
    c.push_back({D::IDC_SHOW_MP, "Button", {710, 648, 850, 676}, "Show MP Result"});
    c.push_back({D::IDC_SHOW_UI, "Button", {860, 648, 990, 676}, "Show UI Result"});
    return t;
}

// The program-fail threshold: [OPTION] SPECIAL_PARAM, its low 32 bits.
DWORD ProgramFailThreshold() {
    const PublicW32::IIniFile ini(PublicW32::GetModulePath() + "\\UserCfg\\Setting.ini");
    return static_cast<DWORD>(ini.GetInt64("OPTION", "SPECIAL_PARAM", 0));
}

}  // namespace

CRDTResultDlg::CRDTResultDlg(int portCount, CDiskInfoMgr* store)
    : ui::CDialog(DetailTemplate(portCount)),
      m_localTime(uiresult::LocalNow),
      m_pStore(store != nullptr ? store : CDiskInfoMgr::GetInstance()) {
    OnCommandId(IDC_SHOW_MP, [this] { OnShowMpResult(); });
    OnCommandId(IDC_SHOW_UI, [this] { OnShowUiResult(); });
    OnCommandId(IDC_SAVE_FILE, [this] { OnSaveFile(); });
    OnControl(IDC_PORT, ui::CBN_SELCHANGE, [this] { OnSelchangePort(); });
    // The default handling runs first, then the page refills its port list. This happens at each
    // showing, which is how a list delivered while the page was hidden reaches the combo.
    OnMessage(WM_SHOWWINDOW, [this](WPARAM show, LPARAM) -> LRESULT {
        Default();
        if (show) OnShowPage();
        return 0;
    });
    OnMessage(WM_SIZE, [this](WPARAM kind, LPARAM) -> LRESULT {
        Default();
        // A minimised window has no useful client size, and scaling to it would collapse the
        // controls. A size message that comes before OnInitDialog has recorded the layout does
        // nothing, since ResizeToLayout returns on an empty one.
        if (kind != SIZE_MINIMIZED) uiresult::ResizeToLayout(*this, m_layout);
        return 0;
    });
}

void CRDTResultDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_PORT, m_cbPort);
    ui::DDX_Control(pDX, IDC_RESULT, m_edResult);
    ui::DDX_Control(pDX, IDC_SETTINGS, m_lstSettings);
    ui::DDX_Control(pDX, IDC_PER_CE, m_lstPerCe);
    ui::DDX_Control(pDX, IDC_BAD_BLOCKS, m_lstBadBlocks);
}

// Sets up what stays fixed for the page's life: columns, setting names and the recorded layout.
// Reads later change only cell texts and the rows of the two lower lists.
BOOL CRDTResultDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    for (ui::CListCtrl* l : {static_cast<ui::CListCtrl*>(&m_lstSettings), static_cast<ui::CListCtrl*>(&m_lstPerCe),
                             static_cast<ui::CListCtrl*>(&m_lstBadBlocks)}) {
        l->ModifyStyle(0, LVS_REPORT);
        l->SetExtendedStyle(l->GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    }
    m_lstSettings.InsertColumn(0, "Items", ui::LVCFMT_LEFT, 140);
    m_lstSettings.InsertColumn(1, "RDT Setting", ui::LVCFMT_LEFT, 200);
    const auto& items = uiresult::RdtSettingItems();
    // Row i holds the name of setting i. A read writes its value into column 1 of the same row by
    // index, so RdtSettingTexts must give its texts in this order.
    for (std::size_t i = 0; i < items.size(); ++i) m_lstSettings.InsertItem(static_cast<int>(i), items[i]);
    const std::pair<const char*, int> perCe[] = {{"CH", 70},          {"CE", 70},        {"Total Bad", 70},
                                                 {"Orig Bad", 70},    {"Program Bad", 100}, {"Erase Bad", 70},
                                                 {"Read Bad", 70}};
    for (std::size_t i = 0; i < std::size(perCe); ++i)
        m_lstPerCe.InsertColumn(static_cast<int>(i), perCe[i].first, ui::LVCFMT_LEFT, perCe[i].second);
    const std::pair<const char*, int> bad[] = {{"No", 40},    {"Fail Type", 160}, {"CH", 60},         {"CE", 60},
                                               {"LUN", 60},   {"Plane", 60},      {"Block", 60},      {"Page", 60},
                                               {"ECC", 60},   {"Total Loop", 80}, {"Run Cycle", 60},  {"Temp", 60}};
    for (std::size_t i = 0; i < std::size(bad); ++i)
        m_lstBadBlocks.InsertColumn(static_cast<int>(i), bad[i].first, ui::LVCFMT_LEFT, bad[i].second);
    LoadButtonTexts();
    if (CWnd* showUi = GetDlgItem(IDC_SHOW_UI)) {
        // The setting is looked up once, here; changing it later does not show or hide the button
        // on a page that already exists.
        showUi->ShowWindow(CSettingConf::GetInstance()->GetIsShowRdtExtDel() ? ui::SW_SHOW : ui::SW_HIDE);
    }
    // Taken last, while the controls still have their starting places, because each later resize
    // is scaled from this record and not from the previous size.
    m_layout = uiresult::RecordLayout(*this);
    return TRUE;
}

// Leaves the combo empty: OnShowPage fills it. Until then no port is chosen in the combo even
// though m_selected keeps its old record, a state ReadSelectedDisk checks for.
int CRDTResultDlg::UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks) {
    m_pThreadManage = threadManage;
    // The list can be delivered before the window exists, when the combo has no handle yet.
    if (m_cbPort.m_hWnd) m_cbPort.ResetContent();
    m_disks = uiresult::IdlePortRecords(threadManage, disks);
    // The combo is filled in this order and its index is used directly on m_disks, so both must
    // stay in step. Records arriving for ports 5, 2 and 9 are kept as 2, 5, 9 and shown as 3, 6,
    // 10.
    std::stable_sort(m_disks.begin(), m_disks.end(),
                     [](const _STR_DISK_PARAM& a, const _STR_DISK_PARAM& b) { return a.byPortNo < b.byPortNo; });
    ++m_nListUpdates;
    return 1;
}

void CRDTResultDlg::OnShowPage() {
    m_cbPort.ResetContent();
    for (const _STR_DISK_PARAM& d : m_disks) m_cbPort.AddString(std::to_string(d.byPortNo + 1));
    // With an empty list m_selected is left alone; a read then stops because the port is no longer
    // listed.
    if (!m_disks.empty()) {
        m_cbPort.SetCurSel(0);
        // In Win32, setting the selection from code sends no CBN_SELCHANGE, so the record is
        // stored here as OnSelchangePort would do it.
        m_selected = m_disks.front();
    }
    LoadButtonTexts();
}

void CRDTResultDlg::OnSelchangePort() {
    const int sel = m_cbPort.GetCurSel();
    // GetCurSel is negative when nothing is chosen; the earlier selection then stays in force.
    if (sel < 0 || static_cast<std::size_t>(sel) >= m_disks.size()) return;
    m_selected = m_disks[static_cast<std::size_t>(sel)];
}

// Also serves to undo the wait text that a read puts on its two buttons, which is why EndRead
// calls it.
void CRDTResultDlg::LoadButtonTexts() {
    SetText(IDC_SAVE_FILE, uiparam::LanguageText("SAVE_FILE"));
    SetText(IDC_SHOW_MP, uiparam::LanguageText("SHOW_RESULT"));
    SetText(IDC_SHOW_UI, uiparam::LanguageText("SHOW_RESULT_EXT"));
}

void CRDTResultDlg::SetText(UINT id, const std::string& text) {
    if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->SetWindowText(text);
}

std::string CRDTResultDlg::Text(UINT id) const {
    const CWnd* w = GetDlgItem(static_cast<int>(id));
    return w != nullptr ? w->GetWindowText() : std::string();
}

// Undoes what ReadSelectedDisk did once it held the lock. Each way out after the lock is taken
// must pass through here, or the disk stays locked and both buttons stay disabled.
void CRDTResultDlg::EndRead(BYTE disk) {
    for (UINT id : {IDC_SHOW_MP, IDC_SHOW_UI}) {
        if (CWnd* b = GetDlgItem(static_cast<int>(id))) b->EnableWindow(true);
    }
    LoadButtonTexts();
    CDiskLockMgr::GetInstance()->UnlockDisk(disk);
}

// The checks run from cheapest to dearest, and nothing is changed until the lock is held, so the
// earlier refusals simply return. The flag goes unchanged to the store: false from the MP button,
// true from the UI button.
void CRDTResultDlg::ReadSelectedDisk(bool useCurThreshold) {
    if (!m_selected) {
        ui::AfxMessageBox(uiparam::LanguageText("LOG_SELECT_PORT"), MB_OK);
        return;
    }
    const BYTE port = m_selected->byPortNo;
    if (m_inProduction.Get(port)) {
        ui::AfxMessageBox(kInProductionText, MB_OK);
        return;
    }
    // m_selected may be older than the list, so only its port number is trusted and the drive's
    // present record is taken from m_disks. A port that has left the list, or a disk number of
    // 0xFF, is refused.
    const _STR_DISK_PARAM* listed = nullptr;
    for (const _STR_DISK_PARAM& d : m_disks) {
        if (d.byPortNo == port) {
            listed = &d;
            break;
        }
    }
    if (listed == nullptr || listed->byPhyDiskNo == 0xFF) {
        ui::AfxMessageBox(kInvalidPort, MB_OK);
        return;
    }
    // Copied so that the read does not lean on a pointer into m_disks, which UpdateDiskList
    // replaces.
    const _STR_DISK_PARAM rec = *listed;
    const BYTE disk = rec.byPhyDiskNo;
    // On refusal the lock belongs to another holder, so this path must not go through EndRead,
    // which would release it.
    if (CDiskLockMgr::GetInstance()->TryLockDisk(disk, DISK_LOCK_RDT_INFO) != DISK_LOCK_FREE) {
        ui::AfxMessageBox(Printf("Disk %d cannot be operated", disk), MB_OK);
        return;
    }
    const std::string wait = uiparam::LanguageText("LOG_WAIT");
    for (UINT id : {IDC_SHOW_MP, IDC_SHOW_UI}) {
        SetText(id, wait);
        if (CWnd* b = GetDlgItem(static_cast<int>(id))) b->EnableWindow(false);
    }
    // True after a list update that emptied the combo while the page was open. The lock and the
    // wait texts are already in place here, so EndRead has to undo them.
    if (m_cbPort.GetCurSel() < 0) {
        ui::AfxMessageBox(uiparam::LanguageText("LOG_SELECT_PORT"), MB_OK);
        EndRead(disk);
        return;
    }
    // Fresh buffers for each read, so nothing from an earlier drive can show through if the store
    // fills only part of them.
    _STR_RDT_PARAM head{};
    std::vector<BYTE> detail(RdtSummary::SIZE);
    std::vector<scan::RdtBlkEntry> list;
    std::vector<BYTE> log(9936);
    const int r = m_pStore->ReadRdtInfo(&head, detail.data(), &rec, &list, log.data(), useCurThreshold);
    if (r == CDiskInfoMgr::kRdtNone) {
        // Must come before m_shown is set below, because clearing sets it to Nothing and a save
        // would then refuse to write the no-result report.
        ClearRdtViews();
        m_edResult.m_crText = RGB(0, 0, 0);
        m_edResult.SetWindowText(uiresult::kNoRdtResult);
        // The colour is a plain member of the control, so a repaint is asked for once both colour
        // and text are in place.
        m_edResult.Invalidate();
        m_shown = Shown::NoResult;
        ui::AfxMessageBox(uiresult::kNoRdtResult, MB_OK);
    } else if (r == CDiskInfoMgr::kRdtRead) {
        m_shown = Shown::Result;
        // Fetched once and passed to the summary, the bad-block rows and the per-CE rows, so all
        // three judge program fails by the same value.
        const DWORD p = ProgramFailThreshold();
        // All zero when no flash configuration is found for the drive; the views are still filled,
        // with gaps of 0.
        const _STR_LUN_ADDR_RANGE range = uiresult::LunRangeOf(rec);
        const uiresult::RdtSummaryView sum = uiresult::ViewRdtSummary(detail.data(), detail.size());
        const std::vector<std::string> settings = uiresult::RdtSettingTexts(head);
        for (std::size_t i = 0; i < settings.size(); ++i) m_lstSettings.SetItemText(static_cast<int>(i), 1, settings[i]);
        const uiresult::RdtSummaryTexts t = uiresult::OneDriveSummary(sum, p, range.dwDriveGap, log.data(), log.size());
        m_edResult.m_crText = t.passed ? RGB(0, 255, 0) : RGB(255, 0, 0);
        m_edResult.SetWindowText(t.result);
        m_edResult.Invalidate();
        SetText(IDC_MAX_TEMP, t.maxTemp);
        SetText(IDC_VDT, t.vdtCnt);
        SetText(IDC_PROGRAM_FAIL, t.programFail);
        SetText(IDC_ERASE_FAIL, t.eraseFail);
        SetText(IDC_READ_FAIL, t.readFail);
        SetText(IDC_ORIG_BAD, t.origBad);
        SetText(IDC_DISABLE, t.disable);
        SetText(IDC_TOTAL_FAIL, t.totalFail);
        SetText(IDC_RUN_TIME, t.runTime);
        SetText(IDC_VERSION, t.version);
        SetText(IDC_ERROR_CODE, t.failReason);
        SetText(IDC_FAIL_PLACE, t.failPlace);
        SetText(IDC_LOOP, t.loopCount);
        // Entries past the end of adwBoundary stay 0. That array must have no more than eight
        // entries, since the copy runs over its full length.
        std::array<DWORD, 8> windows{};
        std::copy(std::begin(range.adwBoundary), std::end(range.adwBoundary), windows.begin());
        FillRows(m_lstBadBlocks, uiresult::BadBlockRows(list, p, uiresult::PlaneCountOf(rec), windows));
        FillRows(m_lstPerCe, uiresult::PerCeRows(sum, rec.tChannelModel, rec.tCeModel, p, range.dwTargetGap));
    } else {
        // Any other return code counts as a failed read. Clearing leaves m_shown at Nothing, so a
        // save after it writes no file.
        ui::AfxMessageBox(uiparam::LanguageText("LOG_GET_RDT_FAIL"), MB_OK);
        ClearRdtViews();
    }
    EndRead(disk);
}

void CRDTResultDlg::ClearRdtViews() {
    // Only the value column is blanked; the names in column 0 were inserted once by OnInitDialog
    // and are needed by the next read.
    for (int i = 0; i < m_lstSettings.GetItemCount(); ++i) m_lstSettings.SetItemText(i, 1, "");
    m_edResult.SetWindowText("");
    for (const auto& e : kEdits) SetText(e.id, "");
    // The failing place and the per-CE counts go too: a report saved now
    // must not show another read's drive.
    m_lstBadBlocks.DeleteAllItems();
    m_lstPerCe.DeleteAllItems();
    m_shown = Shown::Nothing;
}

// Replaces the whole content. The first text of a row creates the item and the rest go into the
// columns after it; an empty row still takes a line, so row numbers keep matching the source.
void CRDTResultDlg::FillRows(ui::CListCtrl& list, const std::vector<std::vector<std::string>>& rows) {
    list.DeleteAllItems();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = list.InsertItem(static_cast<int>(r), rows[r].empty() ? std::string() : rows[r][0]);
        for (std::size_t c = 1; c < rows[r].size(); ++c) list.SetItemText(row, static_cast<int>(c), rows[r][c]);
    }
}

// The reverse of FillRows, but each row gets one text per list column, with cells that were never
// set included, so a report row has the list's full width.
std::vector<std::vector<std::string>> CRDTResultDlg::Rows(const ui::CListCtrl& list) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list.GetItemCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < list.GetColumnCount(); ++c) row.push_back(list.GetItemText(r, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Writes one report into a folder named by the time of the save. There is no early return: each
// branch reports its own outcome, and the button is restored at the end whatever happened.
void CRDTResultDlg::OnSaveFile() {
    const int type = CSettingConf::GetInstance()->GetLaguageType();
    bool english = type == 1;
    // Types 1, 2 and 3 are an explicit choice, of which only 1 means English. Otherwise the system
    // language decides: 0x0404 and 0x0804, the Windows ids for Chinese in Taiwan and in mainland
    // China, give the other captions, and 0x0409 gives English.
    if (type != 1 && type != 2 && type != 3) {
        const WORD lang = CLanguage::SystemDefaultLangID();
        english = lang != 0x0404 && lang != 0x0804;
    }
    CWnd* button = GetDlgItem(IDC_SAVE_FILE);
    if (button != nullptr) {
        button->EnableWindow(false);
        button->SetWindowText(english ? "Wait..." : "\xB5\xC8\xB4\xFD...");
    }
    bool saved = false;
    // Taken once, so all parts of the report go to the same path. tm_year counts from 1900 and
    // tm_mon from 0, hence the additions; the fixed widths make folder names sort by time. Two
    // saves within one second share a folder, and the later one starts the file anew.
    const std::tm now = m_localTime();
    const std::string path = PublicW32::GetModulePath() + "\\UI_3\\log\\RDT\\" +
                             Printf("%04d%02d%02d%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                                    now.tm_hour, now.tm_min, now.tm_sec) +
                             "\\RdtLog.txt";
    if (m_cbPort.GetCurSel() < 0) {
        ui::AfxMessageBox("Please select the port first\xA3\xA1", MB_OK);
    } else if (m_shown == Shown::Nothing) {
        // A report of empty views would pass for a drive's result.
        plat::WriteLogLine(std::string("RDT Detail page: ") + kNothingShown);
        ui::AfxMessageBox(kNothingShown, MB_OK);
    } else if (m_shown == Shown::NoResult) {
        const bool written =
            uiresult::SaveTextFile(path, std::string("RDT result ==> ") + uiresult::kNoRdtResult + "\r\n", true);
        const char* said = written ? kNoResultSaved : "Save RDT summary info fail!";
        plat::WriteLogLine("RDT Detail page: " + path + ": " + said);
        ui::AfxMessageBox(said, MB_OK);
    } else {
        // Read back from the controls, so the report matches the screen even if the port choice or
        // the disk list has changed since the read.
        uiresult::RdtSummaryTexts shown;
        shown.result = m_edResult.GetWindowText();
        shown.runTime = Text(IDC_RUN_TIME);
        shown.totalFail = Text(IDC_TOTAL_FAIL);
        shown.disable = Text(IDC_DISABLE);
        shown.eraseFail = Text(IDC_ERASE_FAIL);
        shown.programFail = Text(IDC_PROGRAM_FAIL);
        shown.readFail = Text(IDC_READ_FAIL);
        shown.origBad = Text(IDC_ORIG_BAD);
        shown.maxTemp = Text(IDC_MAX_TEMP);
        shown.vdtCnt = Text(IDC_VDT);
        shown.version = Text(IDC_VERSION);
        shown.failReason = Text(IDC_ERROR_CODE);
        shown.loopCount = Text(IDC_LOOP);
        std::vector<std::string> settings;
        for (int i = 0; i < m_lstSettings.GetItemCount(); ++i) settings.push_back(m_lstSettings.GetItemText(i, 1));
        // The first write replaces the file and the later ones add to it, so their order is the
        // order of the sections. The chain stops at the first failure and leaves what was already
        // written: if the settings fail, the summary is still in the file.
        if (!uiresult::SaveTextFile(path, uiresult::RdtLogSummary(shown), true)) {
            ui::AfxMessageBox("Save RDT summary info fail!", MB_OK);
        } else if (!uiresult::SaveTextFile(path, uiresult::RdtLogSetting(settings), false)) {
            ui::AfxMessageBox("Save RDT cfg info fail!", MB_OK);
        } else if (!uiresult::SaveTextFile(path, uiresult::RdtLogBadBlocks(Rows(m_lstBadBlocks)), false) ||
                   !uiresult::SaveTextFile(path, uiresult::RdtLogPerCe(Rows(m_lstPerCe)), false)) {
            ui::AfxMessageBox(kSaveFailed, MB_OK);
        } else {
            // Reached only when all four parts were written, so the success message is never given
            // for a partial report.
            saved = true;
        }
    }
    if (saved) {
        // What the report holds outlives the box: the log keeps it beside the report's name.
        plat::WriteLogLine("RDT Detail page: " + path + ": " + kSaveDone);
        ui::AfxMessageBox(kSaveDone, MB_OK);
    }
    if (button != nullptr) {
        button->EnableWindow(true);
        button->SetWindowText(english ? "Save" : "\xB1\xA3\xB4\xE6\xCE\xC4\xBC\xFE");
    }
}
