/*
 * Reads the RDT result of the drives on an 8, 16 or 24 port page and shows and saves it by port. A
 * button makes StartReadAllPorts claim the drives, clear the shared result tables and start a
 * collector thread, which runs one reader per drive. Each reader fills the table slot of its
 * physical drive number, and once they are all joined the collector sends a message that brings
 * control back to the window's thread. There ShowAllResults turns slots into box texts. Saving
 * takes the CSV rows from the tables but the port files from the boxes.
 */
#include "ui/result/RdtAllPortsDlg.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "platform/pooledthread.h"
#include "ui/core/App.h"
#include "ui/core/EditStyles.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/TextFormat.h"
#include "ui/result/RdtPageLayout.h"
#include "ui/result/RdtResultText.h"

using uimain::Printf;

// Indexed by port from 0. The ids have gaps and jumps, for example index 7 is 1012, index 8 is
// 1492 and index 9 is 1013, so an id has to be looked up here and cannot be computed from the
// port.
const std::array<UINT, C8PRDTResultDlg::kMaxPorts> C8PRDTResultDlg::kStatusIds = {
    1491, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1492, 1013, 1014, 1015,
    1017, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028};
const std::array<UINT, C8PRDTResultDlg::kMaxPorts> C8PRDTResultDlg::kDetailIds = {
    1483, 1486, 1484, 1485, 1487, 1488, 1489, 1490, 1502, 1504, 1506, 1508,
    1510, 1512, 1514, 1516, 1518, 1520, 1522, 1524, 1526, 1528, 1530, 1532};
const std::array<UINT, C8PRDTResultDlg::kMaxPorts> C8PRDTResultDlg::kLabelIds = {
    1499, 1493, 1494, 1495, 1496, 1497, 1498, 1500, 1501, 1503, 1505, 1507,
    1509, 1511, 1513, 1515, 1517, 1519, 1521, 1523, 1525, 1527, 1529, 1531};

// One set of tables for the whole process, built at the first call. It has no lock:
// StartReadAllPorts sizes the vectors before any reader runs, each reader then writes the slot of
// its own drive, and the window's thread looks at them after the readers are joined. Resizing them
// during a read would pull the slots away from the readers.
CRdtResultTables& RdtResultTables() {
    static CRdtResultTables tables;
    return tables;
}

namespace {

constexpr const char* kReadFailed = "Read RDT Failed";
// Also a state marker: RefreshPortStates compares a status box's text with it to tell a port that
// has had no drive so far.
constexpr const char* kNone = "None";
constexpr const char* kReady = "Ready";

UINT TemplateId(int ports) { return ports == 8 ? 169 : ports == 16 ? 192 : 191; }

// Four columns of two or four rows, or six columns of four rows.
ui::DialogTemplate AllPortsTemplate(int ports) {
    using D = C8PRDTResultDlg;
    ui::DialogTemplate t;
    t.caption = "RDT Result (" + std::to_string(TemplateId(ports)) + ")";
    t.rect = {0, 0, 1000, 684};
    const int cols = ports == 24 ? 6 : 4;
    const int rows = ports == 8 ? 2 : 4;
    // The bottom 44 units are kept for the button row, which starts at 648. Cells come out as 250
    // x 320 for 8 ports, 250 x 160 for 16 and 166 x 160 for 24.
    const int cellW = 1000 / cols;
    const int cellH = (684 - 44) / rows;
    // Ports fill the grid row by row. With 16 ports, index 9 lands in column 1 of row 2, so x is
    // 254, y is 324 and the width is 242.
    for (int p = 0; p < ports; ++p) {
        const int x = (p % cols) * cellW + 4;
        const int y = (p / cols) * cellH + 4;
        const int w = cellW - 8;
        t.controls.push_back({D::kLabelIds[p], "Static", {x, y, x + w, y + 20}, "Port " + std::to_string(p + 1)});
        t.controls.push_back({D::kStatusIds[p], "Edit", {x, y + 22, x + w, y + 48}, {},
                              WS_CHILD | WS_VISIBLE | ui::ES_READONLY});
        // The detail text is many lines: a single-line box would show its first only.
        t.controls.push_back({D::kDetailIds[p], "Edit", {x, y + 50, x + w, y + cellH - 6}, {},
                              WS_CHILD | WS_VISIBLE | ui::ES_READONLY | ui::ES_MULTILINE});
    }
    t.controls.push_back({D::IDC_SAVE_ALL, "Button", {560, 648, 700, 676}, "Save All Result"});
    t.controls.push_back({D::IDC_SHOW_MP, "Button", {710, 648, 850, 676}, "Show MP Result"});
    t.controls.push_back({D::IDC_SHOW_UI, "Button", {860, 648, 990, 676}, "Show UI Result"});
    return t;
}

// Lines of a text file (0 when it is absent or cannot be read).
std::size_t CountLines(const std::string& path) {
    std::string text;
    if (!PublicW32::LoadFileToString(path, text) || text.empty()) return 0;
    std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // A last line without a line feed still counts: "a\nb" has one line feed and gives 2.
    if (text.back() != '\n') ++n;
    return n;
}

}  // namespace

// Any count other than 8 or 16 becomes 24. The choice is made twice because the base class needs
// its template before m_nPortCount is set. The store is used by the reader threads through a plain
// pointer, so it has to live until the collector is joined.
C8PRDTResultDlg::C8PRDTResultDlg(int portCount, CDiskInfoMgr* store)
    : ui::CDialog(AllPortsTemplate(portCount == 8 || portCount == 16 ? portCount : 24)),
      m_localTime(uiresult::LocalNow),
      m_nPortCount(portCount == 8 || portCount == 16 ? portCount : 24),
      m_pStore(store != nullptr ? store : CDiskInfoMgr::GetInstance()) {
    OnCommandId(IDC_SHOW_MP, [this] { OnShowMpResult(); });
    OnCommandId(IDC_SHOW_UI, [this] { OnShowUiResult(); });
    OnCommandId(IDC_SAVE_ALL, [this] { OnSaveAllResult(); });
    OnMessage(WM_RDT_READ_DONE, [this](WPARAM w, LPARAM) { return OnRdtReadDone(w); });
    OnMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        Default();
        RefreshPortStates();
        return 0;
    });
    // A minimised window has no useful client area, and fitting the controls to it would squash
    // them, so that case is passed over.
    OnMessage(WM_SIZE, [this](WPARAM kind, LPARAM) -> LRESULT {
        Default();
        if (kind != SIZE_MINIMIZED) ResizeControls();
        return 0;
    });
}

C8PRDTResultDlg::~C8PRDTResultDlg() {
    // The collector's last message finds no window and returns at once.
    if (m_hWnd) DestroyWindow();
    // The join has to follow the window's destruction. With the window alive, the collector's
    // SendMessage would wait for this thread while this thread waits here. Leaving the thread
    // joinable would end the program when m_collector is destroyed.
    if (m_collector.joinable()) m_collector.join();
}

void C8PRDTResultDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    // Only the first m_nPortCount boxes are bound to controls, which is why the other loops over
    // the boxes stop at the same count.
    for (std::size_t p = 0; p < static_cast<std::size_t>(m_nPortCount); ++p) {
        ui::DDX_Control(pDX, static_cast<int>(kStatusIds[p]), m_status[p]);
        ui::DDX_Control(pDX, static_cast<int>(kDetailIds[p]), m_detail[p]);
    }
}

BOOL C8PRDTResultDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    for (std::size_t p = 0; p < static_cast<std::size_t>(m_nPortCount); ++p) SetStatus(p, kNone, kGrey);
    // This button's visibility follows the setting as it is when the window is created.
    // EnableButtons later changes only whether it is enabled, so a hidden button stays hidden.
    if (CWnd* showUi = GetDlgItem(IDC_SHOW_UI)) {
        showUi->ShowWindow(CSettingConf::GetInstance()->GetIsShowRdtExtDel() ? ui::SW_SHOW : ui::SW_HIDE);
    }
    // "宋体", 20 pixels, bold.
    m_font.CreateFont(20, 0, 0, 0, 700, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, "\xCB\xCE\xCC\xE5");
    if (m_nPortCount == 8) {
        for (std::size_t p = 0; p < 8; ++p) {
            if (CWnd* label = GetDlgItem(static_cast<int>(kLabelIds[p]))) label->SetFont(&m_font);
        }
    }
    // Taken once the controls exist, as the base from which ResizeControls places them.
    RecordLayout();
    return TRUE;
}

// Replaces the list but not the boxes, which follow when the page is next shown or hidden. A read
// under way is not disturbed, since it works from its own copy of the records.
int C8PRDTResultDlg::UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks) {
    m_pThreadManage = threadManage;
    m_disks = uiresult::IdlePortRecords(threadManage, disks);
    ++m_nListUpdates;
    return 1;
}

void C8PRDTResultDlg::SetStatus(std::size_t port, const std::string& text, COLORREF colour) {
    if (port >= m_status.size()) return;
    ui::CColorEdit& box = m_status[port];
    box.m_crText = colour;  // before the text, which repaints the box
    box.SetWindowText(text);
    box.Invalidate();
}

// A listed port goes to Ready only from None, so a result already shown, such as a PASS, survives
// hiding and showing the page. A port without a drive loses both its status and its detail text.
void C8PRDTResultDlg::RefreshPortStates() {
    for (std::size_t p = 0; p < static_cast<std::size_t>(m_nPortCount); ++p) {
        const bool listed = std::any_of(m_disks.begin(), m_disks.end(),
                                        [p](const _STR_DISK_PARAM& d) { return d.byPortNo == p; });
        if (!listed) {
            SetStatus(p, kNone, kGrey);
            m_detail[p].SetWindowText("");
        } else if (m_status[p].GetWindowText() == kNone) {
            SetStatus(p, kReady, kBlue);
        }
    }
}

// Keeps a second read and a save from being started while the readers are still writing the
// tables.
void C8PRDTResultDlg::EnableButtons(bool enable) {
    for (UINT id : {IDC_SHOW_UI, IDC_SHOW_MP, IDC_SAVE_ALL}) {
        if (CWnd* b = GetDlgItem(static_cast<int>(id))) b->EnableWindow(enable);
    }
}

void C8PRDTResultDlg::OnShowMpResult() { StartReadAllPorts(false); }

void C8PRDTResultDlg::OnShowUiResult() { StartReadAllPorts(true); }

// Runs on the window's thread and returns as soon as the collector is started. The two show
// buttons differ only in useCurThreshold, which is handed on to ReadRdtInfo unchanged.
void C8PRDTResultDlg::StartReadAllPorts(bool useCurThreshold) {
    if (m_bReading) return;
    // Each drive is claimed in one step; a drive held by anyone else undoes
    // the claims made so far, so a refused read leaves nothing claimed.
    CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
    std::vector<_STR_DISK_PARAM> readList;
    std::vector<BYTE> claimed;
    for (const _STR_DISK_PARAM& d : m_disks) {
        // The physical drive number is the slot index in the tables, so a drive beyond their size
        // has no place for a result and is left out. The readers rely on this check and do not
        // repeat it.
        if (d.byPhyDiskNo >= kTableSize || readList.size() >= kTableSize) continue;
        // There are three outcomes: FREE means the claim was made here and must be undone on a
        // refusal, NONE lets the drive be read without noting a claim, and any other value names a
        // holder and refuses the whole read.
        const int found = locks->TryLockDisk(d.byPhyDiskNo, DISK_LOCK_RDT_RESULT);
        if (found == DISK_LOCK_FREE) {
            claimed.push_back(d.byPhyDiskNo);
        } else if (found != DISK_LOCK_NONE) {
            for (BYTE c : claimed) locks->UnlockDisk(c);
            ui::AfxMessageBox(kInUse, MB_OK);
            return;
        }
        readList.push_back(d);
    }
    CRdtResultTables& t = RdtResultTables();
    // Clears the slots of all drives, not just those about to be read, so nothing of an earlier
    // read can be taken for a result of this one.
    t.readFlags.assign(kTableSize, 0);
    t.settings.assign(kTableSize, _STR_RDT_PARAM{});
    t.results.assign(kTableSize, std::array<BYTE, 3160>{});
    // The earlier collector has already reported, as m_bReading is cleared only by its message, so
    // this wait is short. It is still needed: assigning to a std::thread that is joinable ends the
    // program.
    if (m_collector.joinable()) m_collector.join();
    m_bReading = true;
    EnableButtons(false);
    // Kept for ShowAllResults and NoResultSaved, because m_disks may be replaced while the read
    // runs. The copy has to be made before readList is moved into the thread.
    m_readList = readList;
    m_collector = std::thread(&C8PRDTResultDlg::CollectThread, this, m_hWnd, std::move(readList), useCurThreshold);
}

void C8PRDTResultDlg::CollectThread(HWND page, std::vector<_STR_DISK_PARAM> disks, bool useCurThreshold) {
    CDiskInfoMgr* store = m_pStore;
    std::vector<plat::PooledThread> readers;
    readers.reserve(disks.size());
    // The readers start spread over the CPUs in list order: made all at once
    // while the first of them already run, they would otherwise queue on a
    // few busy CPUs as others go idle.
    const std::vector<int> cpus = plat::PooledThread::AllowedCpus();
    for (const _STR_DISK_PARAM& rec : disks) {
        // readers.size() is the number started so far, which makes this a round robin: with 4 CPUs
        // the sixth reader gets cpus[5 % 4], the second entry. An empty CPU list gives -1 and
        // avoids a division by zero.
        const int firstCpu = cpus.empty() ? -1 : cpus[readers.size() % cpus.size()];
        // Each reader works on its own copy of its record.
        readers.emplace_back([store, rec, useCurThreshold] {
            _STR_RDT_PARAM head{};
            std::array<BYTE, 3160> detail{};
            std::vector<scan::RdtBlkEntry> list;
            std::vector<BYTE> log(9936);
            const int r = store->ReadRdtInfo(&head, detail.data(), &rec, &list, log.data(), useCurThreshold);
            CRdtResultTables& t = RdtResultTables();
            const BYTE d = rec.byPhyDiskNo;
            // Any return value other than the two named ones counts as a failed read. The head and
            // detail are stored in each case, so whoever uses a slot must look at its flag first.
            t.readFlags[d] = r == CDiskInfoMgr::kRdtRead   ? kRead
                             : r == CDiskInfoMgr::kRdtNone ? kNoResult
                                                           : kNotRead;
            t.settings[d] = head;
            t.results[d] = detail;
            // Released last, after the slot is filled, and by each reader for itself, so a quick
            // drive is free again without waiting for the slow ones.
            CDiskLockMgr::GetInstance()->UnlockDisk(d);
        }, firstCpu);
    }
    // Joining before the message is what lets the window's thread read the tables without a lock.
    for (plat::PooledThread& r : readers) r.join();
    // The call returns only after OnRdtReadDone has run, so this thread lives on until the results
    // are shown. The count is of the drives tried, failed reads included.
    plat::SendMessageA(page, WM_RDT_READ_DONE, disks.size(), 0);
}

// m_bReading is set and cleared on the window's thread alone and so needs no protection. It is
// cleared after the results are shown, when the tables are no longer needed for this read.
LRESULT C8PRDTResultDlg::OnRdtReadDone(WPARAM count) {
    ShowAllResults(count % 256);
    m_bReading = false;
    EnableButtons(true);
    return 0;
}

DWORD C8PRDTResultDlg::LunGapOf(const _STR_DISK_PARAM& rec) const { return uiresult::LunRangeOf(rec).dwDriveGap; }

void C8PRDTResultDlg::ShowAllResults(std::size_t count) {
    const CRdtResultTables& t = RdtResultTables();
    // The gap follows from the part and the drive's channel and CE counts
    // alone, and the drives of a line are mostly alike: each distinct one is
    // worked out once per showing, not once per port on the UI thread while
    // the page waits for it.
    std::map<std::tuple<std::string, BYTE, BYTE>, DWORD> gaps;
    const auto gapOf = [&](const _STR_DISK_PARAM& rec) {
        // strnlen keeps the key within the field even when the flash ID fills it without a
        // terminating zero. Sixteen drives alike in ID, channel and CE count cost one LunGapOf
        // call.
        auto key = std::make_tuple(std::string(rec.szFlashId, strnlen(rec.szFlashId, sizeof rec.szFlashId)),
                                   rec.tChannelModel.byChannelNum, rec.tCeModel.byCeNum);
        const auto it = gaps.find(key);
        if (it != gaps.end()) return it->second;
        return gaps.emplace(std::move(key), LunGapOf(rec)).first->second;
    };
    for (std::size_t i = 0; i < count && i < m_readList.size(); ++i) {
        const _STR_DISK_PARAM& rec = m_readList[i];
        const std::size_t p = rec.byPortNo;
        const std::size_t d = rec.byPhyDiskNo;
        // Records are matched by port for the boxes and by physical drive number for the tables.
        // One that falls outside either is skipped and the rest are still shown.
        if (p >= static_cast<std::size_t>(m_nPortCount) || d >= t.readFlags.size()) continue;
        if (t.readFlags[d] == kNotRead) {
            SetStatus(p, kReadFailed, kRed);
            continue;
        }
        if (t.readFlags[d] == kNoResult) {
            // Nothing of an earlier read stays beside it: this drive has no result.
            SetStatus(p, uiresult::kNoRdtResult, kBlack);
            m_detail[p].SetWindowText("");
            continue;
        }
        const uiresult::RdtSummaryView sum = uiresult::ViewRdtSummary(t.results[d].data(), t.results[d].size());
        if (sum.isPass != 0) {
            SetStatus(p, "RDT Result: PASS", kGreen);
        } else {
            SetStatus(p, uiresult::AllPortsFailText(sum.failReason), kRed);
        }
        m_detail[p].SetWindowText(uiresult::AllPortsDetailText(t.settings[d], sum, gapOf(rec)));
    }
}

// The CSV lies in a folder named by the day, so the saves of a day add to one file, while the port
// texts go to a folder named to the second. A file that fails is reported and the remaining drives
// are still saved, but the closing message is then withheld.
void C8PRDTResultDlg::OnSaveAllResult() {
    if (m_disks.empty()) {
        ui::AfxMessageBox(kNothingToSave, MB_OK);
        return;
    }
    const std::string base = PublicW32::GetModulePath() +
                             (m_nPortCount == 8    ? "\\UI_3\\log\\RDT_8P\\"
                              : m_nPortCount == 16 ? "\\UI_3\\log\\RDT_16P\\"
                                                   : "\\UI_3\\log\\RDT_24P\\");
    // The clock is read once, so the day folder and the stamp agree and all files of a save share
    // a folder even when it runs past a second or midnight. tm_year counts from 1900 and tm_mon
    // from 0, hence the additions below.
    const std::tm now = m_localTime();
    const std::string day = Printf("%04d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    const std::string stamp = day + Printf("%02d%02d%02d", now.tm_hour, now.tm_min, now.tm_sec);
    const std::string csv = base + day + "\\RdtDetailInfo.csv";
    bool allWritten = true;
    // The rows and files of a save go by port, whatever order the drives came in.
    std::vector<_STR_DISK_PARAM> byPort = m_disks;
    std::stable_sort(byPort.begin(), byPort.end(),
                     [](const _STR_DISK_PARAM& a, const _STR_DISK_PARAM& b) { return a.byPortNo < b.byPortNo; });
    for (const _STR_DISK_PARAM& rec : byPort) {
        if (!AppendCsvRow(csv, rec)) {
            ui::AfxMessageBox(kCsvFail, MB_OK);
            allWritten = false;
        }
        const std::size_t p = rec.byPortNo;
        if (!SavePortText(p, base + stamp + "\\" + Printf("port%d.txt", static_cast<int>(p) + 1))) {
            ui::AfxMessageBox(Printf("Save RDT Detail Port %d info fail!", static_cast<int>(p) + 1), MB_OK);
            allWritten = false;
        }
    }
    if (!allWritten) return;
    // Files without a single drive's result are no successful save of results.
    const std::string none = NoResultSaved();
    const std::string said = none.empty() ? kSaveSuccess : none;
    // What the files hold outlives the box: the log keeps it beside their folder.
    plat::WriteLogLine("RDT Result page: saved " + base + stamp + ": " + said);
    ui::AfxMessageBox(said, MB_OK);
}

// Returns an empty string as soon as one listed drive has a result, otherwise the sentence to
// show. Two drives without a result and one unread give "2 with no RDT result on the drive, 1 not
// read yet (...)" as the reason.
std::string C8PRDTResultDlg::NoResultSaved() const {
    const CRdtResultTables& t = RdtResultTables();
    std::size_t failed = 0, noResult = 0, unread = 0;
    for (const _STR_DISK_PARAM& rec : m_disks) {
        const std::size_t d = rec.byPhyDiskNo;
        // The flag alone cannot tell an unread drive from a tried one, because clearing the tables
        // gives every slot a flag. The list of the last read decides that first.
        const bool read = std::any_of(m_readList.begin(), m_readList.end(),
                                      [&](const _STR_DISK_PARAM& r) { return r.byPhyDiskNo == d; });
        if (!read || d >= t.readFlags.size()) {
            ++unread;
        } else if (t.readFlags[d] == kRead) {
            return std::string();
        } else if (t.readFlags[d] == kNoResult) {
            ++noResult;
        } else {
            ++failed;
        }
    }
    std::string why;
    const auto add = [&why](std::size_t n, const char* what) {
        if (n == 0) return;
        why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(noResult, "with no RDT result on the drive");
    add(failed, "whose read failed");
    add(unread, "not read yet (Show MP Result reads them)");
    return "Saved, but no drive's RDT result is in the files: " + why + ".";
}

bool C8PRDTResultDlg::AppendCsvRow(const std::string& path, const _STR_DISK_PARAM& rec) {
    const CRdtResultTables& t = RdtResultTables();
    const std::size_t d = rec.byPhyDiskNo;
    std::string result, fields;
    // A drive number beyond the tables leaves result and fields empty, and its row is still
    // written.
    if (d < t.readFlags.size()) {
        if (t.readFlags[d] == kNotRead) {
            result = "FAILE";
        } else if (t.readFlags[d] == kNoResult) {
            result = uiresult::kNoRdtResult;
        } else {
            const uiresult::RdtSummaryView sum = uiresult::ViewRdtSummary(t.results[d].data(), t.results[d].size());
            result = sum.isPass != 0 ? "PASS" : uiresult::AllPortsFailText(sum.failReason);
            fields = uiresult::RdtCsvFields(sum, t.settings[d], LunGapOf(rec));
        }
    }
    std::size_t lines = CountLines(path);
    if (lines == 0) {
        if (!uiresult::SaveTextFile(path, uiresult::RdtCsvHeader(), true)) return false;
        lines = 1;
    }
    return uiresult::SaveTextFile(path, uiresult::RdtCsvRow(static_cast<int>(lines), rec.byPortNo, result, fields),
                                  false);
}

// Saves what the boxes show, not what the tables hold. A listed drive that was never read thus
// gives a file with "Ready" and an empty detail part.
bool C8PRDTResultDlg::SavePortText(std::size_t port, const std::string& path) {
    if (port >= static_cast<std::size_t>(m_nPortCount)) return false;
    return uiresult::SaveTextFile(path, m_status[port].GetWindowText() + "\r\n" + m_detail[port].GetWindowText(),
                                  true);
}

void C8PRDTResultDlg::RecordLayout() { m_layout = uiresult::RecordLayout(*this); }

void C8PRDTResultDlg::ResizeControls() { uiresult::ResizeToLayout(*this, m_layout); }
