// The "Other Setting" frame of the parameter page: a tab control with the
// CID and other settings page ([OTHER_CID]) and the transfer protocol page
// ([PROTOCOL]). The frame stores nothing: OK copies what the pages show into
// their records, which the parameter page writes with their SaveParam when
// it applies. Return and Escape do not close the frame or its pages.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "common/SettingRecords.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/param/ParamDialogKit.h"

class CCIDOtherDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 158;
    static constexpr UINT IDC_FIX_TEMP = 1271;
    static constexpr UINT IDC_ADJUST_TEMP = 1294;
    static constexpr UINT IDC_MAX_TEMP_SWITCH = 1272;
    static constexpr UINT IDC_MAX_TEMP = 1295;
    static constexpr UINT IDC_CACHE_SCAN = 1273;
    static constexpr UINT IDC_CACHE_SPEED = 1296;
    static constexpr UINT IDC_ADJUST_LABEL = 1453;
    struct Attribute {
        UINT selector;
        UINT label;
        const char* caption;
        const char* switchKey;
        BYTE _STR_OTHER_CID::*field;
    };
    // The ten SMART attribute selectors, in record order.
    static const std::array<Attribute, 10> kAttributes;

    CCIDOtherDlg();
    // The controls into the record (the frame's OK).
    void GetUIParam();
    // The record into [OTHER_CID] of the active parameter file.
    bool SaveParam();
    // The record read again from the active parameter file, whose set has
    // just changed, so that the next SaveParam writes that set's values.
    void ReloadParam();
    const _STR_OTHER_CID& Record() const { return m_rec; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void SetLanguageTexts();
    void OnFixTemp();
    void OnMaxTemp();

    _STR_OTHER_CID m_rec;
    std::string m_strCfgPath;
    ui::CButton m_chkFixTemp, m_chkMaxTemp, m_chkCacheScan;
    ui::CEdit m_edAdjust, m_edMaxTemp, m_edCacheSpeed;
    std::array<ui::CComboBox, 10> m_cbAttributes;
};

class CProtocolDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 161;
    static constexpr UINT IDC_PIO = 1097;
    static constexpr UINT IDC_MDMA = 1098;
    static constexpr UINT IDC_UDMA = 1089;
    static constexpr UINT IDC_PROTOCOL = 1417;
    static constexpr UINT IDC_TRANSFER_GROUP = 1127;
    struct Switch {
        UINT id;
        const char* caption;
        BOOL _STR_PROTOCOL_PARAM::*field;
    };
    static const std::array<Switch, 8> kSwitches;

    CProtocolDlg();
    void GetUIParam();
    bool SaveParam();
    // As CCIDOtherDlg::ReloadParam, for [PROTOCOL].
    void ReloadParam();
    const _STR_PROTOCOL_PARAM& Record() const { return m_rec; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    _STR_PROTOCOL_PARAM m_rec;
    ui::CComboBox m_cbPio, m_cbMdma, m_cbUdma, m_cbProtocol;
    std::array<ui::CButton, 8> m_chkSwitches;
};

class COtherParamFrameDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 160;
    static constexpr UINT IDC_TAB = 1104;
    static constexpr UINT IDC_OK = 1287;
    static constexpr UINT IDC_CANCEL = 1288;

    COtherParamFrameDlg();
    CCIDOtherDlg& CidPage() { return *m_pCidPage; }
    CProtocolDlg& ProtocolPage() { return *m_pProtocolPage; }
    ui::CTabCtrl& Tab() { return m_tab; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void OnTabChange();
    void OnOkButton();

    ui::CTabCtrl m_tab;
    std::unique_ptr<CCIDOtherDlg> m_pCidPage;
    std::unique_ptr<CProtocolDlg> m_pProtocolPage;
};

// The flash name of a flash entry ("TYPE,SIZEGbit,NAME(CODE)(MODEL)"): its
// third comma-separated field cut before the first "(". An empty value, one
// of fewer than three fields, or a third field without "(" leaves name as it
// was.
void GetFlashNameOfFlashSelect(std::string flashSelect, std::string& name);
