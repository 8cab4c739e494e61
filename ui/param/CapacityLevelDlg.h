// The capacity level table ([BIN_LEVLE_UI] of the parameter file): up to 16
// levels, each a capacity in GB with a colour, and the switch that turns the
// table on. Every run reloads the table; OK checks that the levels in use do
// not grow (L1 >= L2 >= ...) and writes the whole section.
#pragma once

#include <array>

#include "common/SettingRecords.h"
#include "ui/core/controls/MFCButton.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/param/ParamDialogKit.h"

class CCapacityLevelSettingDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 195;
    static constexpr UINT IDC_FIRST_BUTTON = 1721;  // L1..L16: 1721..1736
    static constexpr UINT IDC_FIRST_EDIT = 1701;    // 1701..1716
    static constexpr UINT IDC_FIRST_LABEL = 1741;   // "GB": 1741..1756
    static constexpr UINT IDC_OPEN_BIN = 1308;
    static constexpr UINT IDC_LEVEL_COUNT = 1656;
    static constexpr UINT IDC_OK = 1176;
    static constexpr const char* kOutOfOrder = "WARNING : Please fill in in order!!";
    static constexpr const char* kMaxCapFormat = "WARNING : MAX CapSize %d!!";
    // An empty level.
    static constexpr WORD kEmptyLevel = 0xFFFF;

    CCapacityLevelSettingDlg();
    const _STR_BIN_LEVEL_UI& Levels() const { return m_rec; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void ShowLevels(bool fromSettings);
    void OnLevelEdited(std::size_t level);
    void OnLevelColour(std::size_t level);
    void OnOpenBin();
    void OnOkButton();
    std::size_t LevelsInUse() const;

    _STR_BIN_LEVEL_UI m_rec;
    // Set while the dialog fills its own edits: the capacity check is for
    // the operator's typing only.
    bool m_bFilling = false;
    std::array<ui::CMFCButton, BIN_LEVEL_COUNT> m_btnLevels;
    std::array<ui::CEdit, BIN_LEVEL_COUNT> m_edLevels;
    ui::CButton m_chkOpenBin;
    ui::CComboBox m_cbCount;
};
