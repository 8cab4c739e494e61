// The "BIN Cfg" page: the bad-block thresholds of the nine bins (capacity
// text, total, program and read thresholds, plan mode) and the LED mode, as
// [BIN] of \UI_3\Conf\FAE\BinBadBlkThreshCfg.ini holds them. The table is
// read when the page's window is made; Import fills the boxes from a
// prepared INI file and warns when it was made for another flash; only
// Save writes the table.
//
// The page reaches the frame only through its parent chain and the main
// title it is handed when made. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "common/SettingRecords.h"
#include "ui/core/controls/MFCButton.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/param/ParamDialogKit.h"

class CBinBadBlkThreshDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 188;
    static constexpr UINT IDC_FIRST_BIN_BUTTON = 1530;  // BIN 1..9: 1530..1538
    static constexpr UINT IDC_FIRST_CAP = 1037;         // 1037..1045
    static constexpr UINT IDC_FIRST_TOTAL = 1005;       // 1005..1013
    static constexpr UINT IDC_FIRST_PROG = 1015;        // 1015..1023
    static constexpr UINT IDC_FIRST_READ = 1028;        // 1028..1036
    static constexpr UINT IDC_FIRST_PLAN = 1659;        // 1659..1667
    static constexpr UINT IDC_IMPORT_PATH = 1540;
    static constexpr UINT IDC_BROWSE = 1176;
    static constexpr UINT IDC_IMPORT = 1191;
    static constexpr UINT IDC_SAVE = 1657;
    static constexpr UINT IDC_LED_MODE = 1307;

    static constexpr const char* kNoFileText =
        "\xCE\xC4\xBC\xFE\xB2\xBB\xB4\xE6\xD4\xDA,\xC7\xEB\xC8\xB7\xC8\xCF\xC2\xB7\xBE\xB6\xCA\xC7\xB7\xF1\xD5\xFD\xC8\xB7!";
    static constexpr const char* kFlashMismatchText =
        "\xB5\xBC\xC8\xEB\xB5\xC4"
        "FlashType\xD3\xEB\xB5\xB1\xC7\xB0\xC9\xCF\xC5\xCC\xB5\xC4"
        "FlashType\xB2\xBB\xC6\xA5\xC5\xE4";
    static constexpr const char* kNoticeCaption = "\xCC\xE1\xCA\xBE";
    static constexpr const char* kSaveSuccessText = "SaveSuccese";
    static constexpr const char* kSaveFailText = "SaveFail: BinBadBlkThreshCfg.ini could not be written";

    // mainTitle gives the frame's title, to which Import appends "-" and
    // the imported flash type; without it the page leaves titles alone.
    explicit CBinBadBlkThreshDlg(std::function<std::string()> mainTitle = {});
    ~CBinBadBlkThreshDlg() override;

    // The table as the page's boxes stand (what Save writes).
    _STR_BIN_THRESH TableFromPage() const;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void ShowTable(const _STR_BIN_THRESH& table);
    void OnBrowse();
    void OnImport();
    void OnSave();

    std::function<std::string()> m_mainTitle;
    uiparam::CProportionalLayout m_layout;
    std::array<ui::CMFCButton, BIN_THRESH_BIN_COUNT> m_btnBins;
    std::array<ui::CEdit, BIN_THRESH_BIN_COUNT> m_edCap;
    std::array<ui::CEdit, BIN_THRESH_BIN_COUNT> m_edTotal;
    std::array<ui::CEdit, BIN_THRESH_BIN_COUNT> m_edProg;
    std::array<ui::CEdit, BIN_THRESH_BIN_COUNT> m_edRead;
    std::array<ui::CComboBox, BIN_THRESH_BIN_COUNT> m_cbPlan;
    ui::CEdit m_edPath;
    ui::CButton m_chkLed;
};
