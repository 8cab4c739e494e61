// The two dialogs over the parameter page's RDT record ([RDT] of the
// parameter file): the RDT test settings ("RDT SET") and the bad-block
// levels ("RDTBadBlkLevel"). Both keep a pointer to the page's record and
// change it in memory on OK; the page writes it with SaveRdtParam when it
// applies. A list that shows no selection leaves its field as it was.
#pragma once

#include <array>

#include "common/SettingRecords.h"
#include "ui/core/controls/MFCButton.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/param/ParamDialogKit.h"

class CRDTTestCfgDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 159;
    enum : UINT {
        IDC_REF_MODE = 1289,
        IDC_SLC_LOOP = 1290,
        IDC_TLC_LOOP = 1275,
        IDC_SLC_ECC_TH = 1276,
        IDC_TLC_ECC_TH = 1277,
        IDC_ERASE = 1291,
        IDC_PROGRAM = 1292,
        IDC_READ = 1293,
        IDC_ONE_BLOCK_WR = 1278,
        IDC_ALL_BLOCK_WR = 1279,
        IDC_TEMP_TH = 1280,
        IDC_TOTAL_FAIL = 1281,
        IDC_ERASE_FAIL = 1282,
        IDC_PROGRAM_FAIL = 1283,
        IDC_READ_FAIL = 1284,
        IDC_BAD_BLOCK_LUN = 1536,
        IDC_ERASE_FAIL_LUN = 1638,
        IDC_PROGRAM_FAIL_LUN = 1185,
        IDC_READ_FAIL_LUN = 1509,
        IDC_VDT_CNT = 1621,
        IDC_LED_MODE = 1285,
        IDC_SCAN_RETRY = 1307,
        IDC_WARNING = 1294,
        IDC_WARNING_GROUP = 1646,
        IDC_TH_PROG_LABEL = 1647,
        IDC_TH_READ_LABEL = 1648,
        IDC_TH_PROG = 1649,
        IDC_TH_READ = 1650,
        IDC_ADVANCE = 1308,
        IDC_ADVANCE_ERASE = 1312,
        IDC_ADVANCE_SLC_READ = 1313,
        IDC_ADVANCE_PROG = 1311,
        IDC_LUN_CAP_BALANCE = 1309,
        IDC_ECC_SORT = 1310,
        IDC_OK = 1287,
        IDC_CANCEL = 1288,
    };
    static constexpr const char* kBothLoopsDisabled = "error cfg:slc Loop and tlc Loop is 0";

    // rdtParam: the parameter page's record, not owned; it outlives the dialog.
    explicit CRDTTestCfgDlg(_STR_RDT_PARAM* rdtParam);
    // Writes the record into [RDT] of the active parameter file, the erase
    // flag set first (the test always erases); false when a write failed.
    bool SaveRdtParam();

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void OnOK() override;
    void OnProgram();
    void OnAdvance();
    // The count lists of the "RDT Fail Threshold" group, in the order OK
    // stores them, with their fields.
    struct CountList {
        ui::CComboBox* combo;
        BYTE _STR_RDT_PARAM::*field;
    };
    std::array<CountList, 9> CountLists();

    _STR_RDT_PARAM* m_pRdtParam;
    int m_nSequence = 0;
    ui::CComboBox m_cbRefMode, m_cbSlcLoop, m_cbTlcLoop, m_cbSlcEcc, m_cbTlcEcc, m_cbTemp, m_cbTotalFail,
        m_cbEraseFail, m_cbProgramFail, m_cbReadFail, m_cbBadBlockLun, m_cbEraseFailLun, m_cbProgramFailLun,
        m_cbReadFailLun, m_cbVdtCnt, m_cbLedMode;
    ui::CButton m_chkErase, m_chkProgram, m_chkRead, m_chkScanRetry, m_chkWarning, m_chkAdvance, m_chkAdvanceErase,
        m_chkAdvanceSlcRead, m_chkAdvanceProg, m_chkLunCapBalance, m_chkEccSort;
    ui::CEdit m_edThProg, m_edThRead;
};

class CRDTBadBlkLevleCfgDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 189;
    static constexpr UINT IDC_CHECK_LEVEL = 1534;
    static constexpr UINT IDC_CLASS1 = 1016;     // the four class swatches, 1016..1019
    static constexpr UINT IDC_FIRST_EDIT = 1005;  // prog/read per class, 1005..1012
    static constexpr UINT IDC_OK = 1176;
    // The swatches' colours, class 1 to 4.
    static constexpr std::array<COLORREF, 4> kClassColors = {0x0084D92F, 0x0000FFFF, 0x00FFBF00, 0x009C9C9C};
    // Class 4 has no limit of its own.
    static constexpr int kClass4Limit = 65535;

    explicit CRDTBadBlkLevleCfgDlg(_STR_RDT_PARAM* rdtParam);

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void ShowParam();
    void EnableLevels(bool enable);
    void OnOkButton();
    // The limit of edit i (record order: class 1 program, class 1 read, ...).
    DWORD& Limit(std::size_t i);

    _STR_RDT_PARAM* m_pRdtParam;
    ui::CButton m_chkCheckLevel;
    std::array<ui::CMFCButton, 4> m_btnClasses;
    std::array<ui::CEdit, 8> m_edLevels;
};
