// The "RDT Detail Result" tab: one drive's RDT data, chosen by its port. A
// read runs on the window thread while the drive is held for the one-drive
// read in the disk lock table; "Save File" writes what the views show into
// a report of its own (with no drive's result shown, it writes nothing). The
// port list is in port order, whatever order the drives arrived in.
#pragma once

#include <functional>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/ColorEdit.h"
#include "ui/core/controls/MPListCtrl.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/result/ResultFlags.h"

class CDiskInfoMgr;

class CRDTResultDlg : public ui::CDialog {
public:
    static constexpr UINT IDC_PORT = 1476;
    static constexpr UINT IDC_RESULT = 1419;
    static constexpr UINT IDC_TOTAL_FAIL = 1394, IDC_DISABLE = 1399, IDC_PROGRAM_FAIL = 1420, IDC_ERASE_FAIL = 1395,
                          IDC_READ_FAIL = 1396, IDC_ORIG_BAD = 1005, IDC_LOOP = 1540, IDC_VERSION = 1398,
                          IDC_RUN_TIME = 1397, IDC_VDT = 1006, IDC_MAX_TEMP = 1393, IDC_ERROR_CODE = 1400,
                          IDC_FAIL_PLACE = 1402;
    static constexpr UINT IDC_SETTINGS = 1392, IDC_PER_CE = 1546, IDC_BAD_BLOCKS = 1181;
    static constexpr UINT IDC_SAVE_FILE = 1016, IDC_SHOW_MP = 1176, IDC_SHOW_UI = 1177;
    static constexpr const char* kInProductionText = "the disk in production! can't get rdt info!";
    static constexpr const char* kInvalidPort = "Invalid port number!";
    static constexpr const char* kSaveDone = "Save all RDT file completely!";
    static constexpr const char* kSaveFailed = "Save RDT file fail!";
    static constexpr const char* kNothingShown =
        "Nothing saved: no RDT result is shown (Show MP Result reads the chosen port's drive).";
    static constexpr const char* kNoResultSaved = "Saved: the report says the drive carries no RDT result.";

    // portCount: 8 (resource 165) or more (179). store: where the drive is
    // read (the process's record store when null).
    explicit CRDTResultDlg(int portCount = 8, CDiskInfoMgr* store = nullptr);

    // Empties the port list and keeps a copy of every record on a located,
    // idle port, by port; the selected drive stays. 1.
    int UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks);

    void OnShowMpResult() { ReadSelectedDisk(false); }
    void OnShowUiResult() { ReadSelectedDisk(true); }
    void OnSaveFile();

    // The local time of a save (tests fix it).
    std::function<std::tm()> m_localTime;

    CInProductionFlags m_inProduction;
    IThreadManage* m_pThreadManage = nullptr;
    std::vector<_STR_DISK_PARAM> m_disks;
    int m_nListUpdates = 0;
    std::optional<_STR_DISK_PARAM> m_selected;

    ui::CComboBox m_cbPort;
    ui::CColorEdit m_edResult;
    ui::CMPListCtrl m_lstSettings, m_lstPerCe, m_lstBadBlocks;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

private:
    void OnShowPage();
    void OnSelchangePort();
    void ReadSelectedDisk(bool useCurThreshold);
    void LoadButtonTexts();
    void EndRead(BYTE disk);
    void ClearRdtViews();
    void SetText(UINT id, const std::string& text);
    std::string Text(UINT id) const;
    static std::vector<std::vector<std::string>> Rows(const ui::CListCtrl& list);
    static void FillRows(ui::CListCtrl& list, const std::vector<std::vector<std::string>>& rows);

    CDiskInfoMgr* m_pStore;
    std::vector<ui::CRect> m_layout;
    // What the views show, and so what a save can write.
    enum class Shown { Nothing, Result, NoResult };
    Shown m_shown = Shown::Nothing;
};
