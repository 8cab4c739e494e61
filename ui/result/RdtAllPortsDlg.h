// The "RDT Result" tab: every port's RDT result at once. A read claims the
// listed drives for the all-ports read in the disk lock table (all or none),
// reads each on a thread of its own under a collector thread, and hands the
// results to the page with one blocking message once every reader has
// ended. Saving appends one CSV row per drive to the day's file and writes a
// text file per port.
//
// Threads: the window's (every handler, every control), the collector, and
// one reader per listed drive (at most 32). A reader writes only its own
// disk number's entry of the result tables; the window reads them only when
// the collector's message arrives, after every reader has ended.
#pragma once

#include <array>
#include <functional>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SettingRecords.h"
#include "drivemodel/DiskParam.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Canvas.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/ColorEdit.h"

class CDiskInfoMgr;

// The all-ports page's private notice: wParam the number of drives read.
constexpr UINT WM_RDT_READ_DONE = 0x401;

class C8PRDTResultDlg : public ui::CDialog {
public:
    static constexpr UINT IDC_SAVE_ALL = 1016;
    static constexpr UINT IDC_SHOW_MP = 1176;
    static constexpr UINT IDC_SHOW_UI = 1177;
    static constexpr std::size_t kMaxPorts = 24;
    static constexpr std::size_t kTableSize = 32;
    // Status-box, detail-box and label ids of ports 1 to 24.
    static const std::array<UINT, kMaxPorts> kStatusIds, kDetailIds, kLabelIds;

    static constexpr COLORREF kGrey = RGB(192, 192, 192);
    static constexpr COLORREF kBlue = RGB(0, 0, 255);
    static constexpr COLORREF kGreen = RGB(0, 255, 0);
    static constexpr COLORREF kRed = RGB(255, 0, 0);
    static constexpr COLORREF kBlack = RGB(0, 0, 0);  // a drive with no RDT result: neither pass nor fail
    static constexpr const char* kInUse = "in production, can't get rdt info!";
    static constexpr const char* kSaveSuccess = "Save All Port RDT Detail Success!";
    static constexpr const char* kCsvFail = "Save Excel Fail, Please Close Excel File!";
    static constexpr const char* kNothingToSave = "Nothing saved: no idle drive is listed on this page.";
    // Read flags of the result tables.
    static constexpr int kNotRead = 0, kRead = 1, kNoResult = 2;

    // portCount: 8, 16 or 24. store: where drives are read (the process's
    // record store when null).
    explicit C8PRDTResultDlg(int portCount, CDiskInfoMgr* store = nullptr);
    ~C8PRDTResultDlg() override;

    // Keeps a copy of every record on a located, idle port, in order. 1.
    int UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks);

    void OnShowMpResult();
    void OnShowUiResult();
    void OnSaveAllResult();
    bool IsReading() const { return m_bReading; }

    // The local time of a save (tests fix it).
    std::function<std::tm()> m_localTime;

    int m_nPortCount;
    IThreadManage* m_pThreadManage = nullptr;
    std::vector<_STR_DISK_PARAM> m_disks;
    int m_nListUpdates = 0;
    std::array<ui::CColorEdit, kMaxPorts> m_status;
    std::array<ui::CEdit, kMaxPorts> m_detail;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

private:
    void StartReadAllPorts(bool useCurThreshold);
    void CollectThread(HWND page, std::vector<_STR_DISK_PARAM> disks, bool useCurThreshold);
    LRESULT OnRdtReadDone(WPARAM count);
    void ShowAllResults(std::size_t count);
    void RefreshPortStates();
    void SetStatus(std::size_t port, const std::string& text, COLORREF colour);
    void EnableButtons(bool enable);
    bool AppendCsvRow(const std::string& path, const _STR_DISK_PARAM& rec);
    // What a save wrote when no row holds a drive's RDT result; "" when one does.
    std::string NoResultSaved() const;
    bool SavePortText(std::size_t port, const std::string& path);
    DWORD LunGapOf(const _STR_DISK_PARAM& rec) const;
    void RecordLayout();
    void ResizeControls();

    CDiskInfoMgr* m_pStore;
    ui::CFont m_font;
    std::vector<_STR_DISK_PARAM> m_readList;  // the records of the running or last read
    std::thread m_collector;
    bool m_bReading = false;
    std::vector<ui::CRect> m_layout;
};

// The result tables of the all-ports page, one set for the program, by disk
// number. Sized to 32 zeroed entries before a read's first reader starts.
struct CRdtResultTables {
    std::vector<int> readFlags;  // C8PRDTResultDlg::kNotRead, kRead or kNoResult
    std::vector<_STR_RDT_PARAM> settings;
    std::vector<std::array<BYTE, 3160>> results;
};
CRdtResultTables& RdtResultTables();
