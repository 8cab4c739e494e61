// The "USB Setting" frame and its one page, "Normal Cfg": the USB identity
// that the bridge-chip plug-in programs into a portable drive's bridge, kept
// in [NORMAL_CFG] of JMCfg.ini. The page reads the file each time the frame
// opens and writes it when the frame's OK is pressed; Cancel writes nothing.
#pragma once

#include <memory>
#include <string>

#include "common/SettingRecords.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/TabCombo.h"

class CUSBSettingNormalCfgDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 194;
    static constexpr UINT IDC_PID = 1540;
    static constexpr UINT IDC_VID = 1005;
    static constexpr UINT IDC_MANUF = 1202;
    static constexpr UINT IDC_USB_PROD = 1007;
    static constexpr UINT IDC_SN = 1006;
    static constexpr UINT IDC_HDD1 = 1012;
    static constexpr UINT IDC_HDD2 = 1009;
    static constexpr UINT IDC_STANDBY = 1008;
    static constexpr UINT IDC_AUTO_INCREASE = 1308;
    static constexpr UINT IDC_LOAD_INI = 1176;
    // The bridge takes a timer of 300 to 600 seconds.
    static constexpr int kStandbyMin = 300;
    static constexpr int kStandbyMax = 600;
    // The ID boxes hold four characters.
    static constexpr int kIdMaxLen = 4;

    CUSBSettingNormalCfgDlg();
    ~CUSBSettingNormalCfgDlg() override;
    // The controls into the record and the record into JMCfg.ini.
    bool SaveParam();
    const _STR_NORMAL_CFG& Record() const { return m_rec; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void ShowParam();
    void OnIdChanged(ui::CEdit& box, const char* name);
    void OnLoadIni();

    _STR_NORMAL_CFG m_rec;
    ui::CEdit m_edPid, m_edVid, m_edManuf, m_edUsbProd, m_edSn, m_edHdd1, m_edHdd2, m_edStandby;
    ui::CButton m_chkAutoIncrease;
};

class CDlgUSBSettingFram : public ui::CDialog {
public:
    static constexpr UINT IDD = 193;
    static constexpr UINT IDC_TAB = 1662;
    static constexpr UINT IDC_OK = 1663;
    static constexpr UINT IDC_CANCEL = 1664;

    CDlgUSBSettingFram();
    ~CDlgUSBSettingFram() override;
    CUSBSettingNormalCfgDlg& NormalCfgPage() { return *m_pNormalCfgDlg; }
    ui::CTabCtrl& Tab() { return m_tab; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void OnOkButton();

    ui::CTabCtrl m_tab;
    std::unique_ptr<CUSBSettingNormalCfgDlg> m_pNormalCfgDlg;
};

// The standby timer as the box's text gives it: a number in C notation
// ("0x" hexadecimal, a leading "0" octal, else decimal) up to the first
// character that does not fit, 0 without digits, kept to 300..600.
int StandbyTimerOfText(const std::string& text);
