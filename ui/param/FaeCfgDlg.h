// "Normal Cfg" of the field engineer's frame: the controller type (three
// values of the private configuration), the switches and numbers of
// FASet.ini, the fixed-flash list picked from the station's flash entries,
// and the rewriting of the integrity lists.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "ui/param/FaeCfgPages.h"

class CFAECfgDlg : public CFaePageBase {
public:
    static constexpr UINT IDD = 182;
    static constexpr UINT IDC_MCU = 1636;
    static constexpr UINT IDC_PRETEST = 1236;
    static constexpr UINT IDC_WARNING = 1237;
    static constexpr UINT IDC_K1_PLAN = 1239;
    static constexpr UINT IDC_UPDATE_CHECK_FILE = 1016;
    static constexpr UINT IDC_CHANGE_FLASH = 1240;
    static constexpr UINT IDC_SHOW_MANUALLY_CAP = 1241;
    static constexpr UINT IDC_CUSTOMER = 1540;
    static constexpr UINT IDC_VDT_LEVEL = 1541;
    static constexpr UINT IDC_CHECK_RDT_LOOP = 1308;
    static constexpr UINT IDC_CHECK_VERSION = 1307;
    static constexpr UINT IDC_FIX_FLASH_EN = 1238;
    static constexpr UINT IDC_FLASH_SELECT = 1637;
    static constexpr UINT IDC_FIX_ID = 1638;
    static constexpr UINT IDC_ADD = 1191;
    static constexpr UINT IDC_DELETE = 1192;
    static const std::array<UINT, 8> kCircleEdits;

    static constexpr const char* kIllegalCharText =
        "\xB5\xB1\xC7\xB0\xCA\xE4\xC8\xEB\xCE\xAA\xB7\xC7\xB7\xA8\xD7\xD6\xB7\xFB\xA3\xAC\xC7\xEB\xCA\xE4\xC8\xEB"
        "\xCA\xFD\xD7\xD6\xA3\xA1";
    static constexpr const char* kTooLargeText = "\xC7\xEB\xCA\xE4\xC8\xEB\xD0\xA1\xD3\xDA" "65535" "\xB5\xC4\xD6\xB5\xA3\xA1";

    // A controller entry and the three values it stands for.
    struct Controller {
        const char* name;
        int mcuType;
        BYTE coreType;
        BOOL ch3Flag;
    };
    static const std::array<Controller, 3> kControllers;

    CFAECfgDlg();
    void LoadParam() override;
    void ShowParam();
    void GetUIParam() override;
    // The controller values, then the record into FASet.ini.
    bool SaveParam() override;
    const _STR_FAE_SET& Record() const { return m_rec; }

    // The entries of one flash ID added to the list; gives the last one
    // containing match, or an empty text when none does.
    std::string AddFlashEntries(const std::string& match, ui::CComboBox& list, const std::string& model,
                                const std::string& flashId);

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void FillFlashSelectList();
    void FillFixIdList();
    std::string MatchText();
    void EnableFixControls(bool on);
    void OnAdd();
    void OnDelete();
    void OnUpdateCheckFile();
    void OnCustomerChanged();

    _STR_FAE_SET m_rec;
    BOOL m_ch3Flag = FALSE;
    int m_mcuType = 0;
    BYTE m_coreType = 0;
    ui::CComboBox m_cbMcu, m_cbFlashSelect, m_cbFixId;
    ui::CButton m_chkPretest, m_chkWarning, m_chkK1Plan, m_chkChangeFlash, m_chkShowManuallyCap;
    ui::CButton m_chkCheckRdtLoop, m_chkCheckVersion, m_chkFixFlashEn;
    ui::CEdit m_edCustomer, m_edVdtLevel;
    std::array<ui::CEdit, 8> m_edCircles;
};
