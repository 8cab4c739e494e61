// The field engineer's pages of the flash interface: the driving and timing
// values of the current flash part (its section of the extended flash file)
// and the PHY registers of the parameter file ([DRIVER_PARAM]). Each page
// keeps its values between showings: SetFlashName reloads them for a flash
// of another kind, LoadParam reads storage, ShowParam fills the controls,
// GetUIParam reads them back and SaveParam writes storage.
#pragma once

#include <array>
#include <utility>
#include <string>

#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "flashconf/ExtendFlashConf.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/TabCombo.h"

// What every field-engineer page shares: the flash entry it holds and the
// reload when the entry names another flash kind.
class CFaePageBase : public ui::CDialog {
public:
    using ui::CDialog::CDialog;
    // Reloads the page's values when name denotes another flash kind than
    // the entry the page holds.
    void SetFlashName(const std::string& name);
    const std::string& FlashName() const { return m_strFlashName; }
    const std::string& FlashId() const { return m_strFlashId; }

    virtual void LoadParam() = 0;
    virtual void GetUIParam() = 0;
    virtual bool SaveParam() = 0;

protected:
    std::string m_strFlashId;
    std::string m_strFlashName;
};

// "Phy Cfg": [DRIVER_PARAM] PHY mode, registers and presets.
class CDlgFaePhyParam : public CFaePageBase {
public:
    static constexpr UINT IDD = 185;
    static constexpr UINT IDC_MODE = 1656;
    static constexpr UINT IDC_D0 = 1020, IDC_D1 = 1021, IDC_D2 = 1022, IDC_D3 = 1023;
    static constexpr UINT IDC_A0 = 1014, IDC_A1 = 1015, IDC_A2 = 1016, IDC_A3 = 1019;
    static constexpr UINT IDC_J1900 = 1024;
    static constexpr UINT IDC_PULL_UP = 1680;
    static constexpr DWORD kPullUpOn = 0x00FFEFA7;
    static constexpr DWORD kPullUpOff = 0x00FFFFA7;
    enum Mode : BYTE { MODE_DISABLE = 0, MODE_OLD = 1, MODE_NEW = 2, MODE_EDIT = 3 };
    // The eight registers the mode presets, in the order A0..A3, D0..D3.
    static const std::array<UINT, 8> kPresetEdits;
    static const std::array<std::array<DWORD, 8>, 2> kPresets;

    CDlgFaePhyParam();
    void LoadParam() override;
    void ShowParam();
    void GetUIParam() override;
    bool SaveParam() override;
    const _STR_DRIVER_PARAM& Values() const { return m_rec; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void OnModeChange();
    ui::CEdit& Edit(UINT id);

    // The eleven PHY fields are the page's; the rest is reread on save.
    _STR_DRIVER_PARAM m_rec;
    ui::CComboBox m_cbMode;
    std::array<ui::CEdit, 9> m_edRegisters;  // D0..D3, A0..A3, J1900
    ui::CButton m_chkPullUp;
};

// "Flash Cfg": clock, drive strength, termination and thresholds of the
// current flash's extended record.
class CDlgFaeCfgFlashSingleParam : public CFaePageBase {
public:
    static constexpr UINT IDD = 184;
    static constexpr UINT IDC_DQS_DELAY = 1599;
    static constexpr UINT IDC_CLOCK = 1231;
    static constexpr UINT IDC_CLOCK_SOUR = 1005;
    static constexpr UINT IDC_CLOCK_PERIOD = 1540;
    static constexpr UINT IDC_STRENGTH = 1185;
    static constexpr UINT IDC_TERMINATION = 1644;
    static constexpr UINT IDC_ODT = 1308;
    static constexpr UINT IDC_DIFF = 1534;
    static constexpr UINT IDC_CACHE_WRITE = 1307;
    static constexpr UINT IDC_SNAP_READ = 1656;
    static constexpr UINT IDC_IGNORE_PROG_STS = 1309;
    static constexpr UINT IDC_RD_BLK_CNT = 1006;
    static constexpr UINT IDC_FORCE_MOVE = 1007;
    static constexpr UINT IDC_SLC_STOP_WR = 1010;
    static constexpr UINT IDC_XLC_STOP_WR = 1011;
    static constexpr UINT IDC_DWA = 1008;
    static constexpr UINT IDC_PE_SCALE = 1009;
    static constexpr UINT IDC_RETRY_SVALUE = 1600;

    struct Choice {
        const char* text;
        DWORD value;
    };
    static const std::array<Choice, 4> kTerminations;
    static const std::array<Choice, 8> kStrengths;

    struct Values {
        DWORD dqsDelay = 0xFFFFFFFF;
        DWORD clockSour = 0xFFFFFFFF;
        DWORD clockPeriod = 0xFFFFFFFF;
        DWORD strength = 0xFFFFFFFF;
        DWORD termination = 0xFFFFFFFF;
        BYTE odt = 0xFF;
        BYTE diff = 0xFF;
        BYTE cacheWrite = 0xFF;
        BYTE snapRead = 0xFF;
        BYTE ignoreProgSts = 0xFF;
        BYTE rdBlkCnt = 0xFF;
        BYTE forceMove = 0xFF;
        BYTE slcStopWr = 0xFF;
        BYTE xlcStopWr = 0xFF;
        WORD dwa = 0xFFFF;
        WORD peScale = 0xFFFF;
        WORD retrySValue = 0xFFFF;
    };

    CDlgFaeCfgFlashSingleParam();
    void LoadParam() override;
    void ShowParam();
    void GetUIParam() override;
    // Writes into the flash's record; nothing without a flash that has one.
    bool SaveParam() override;
    const Values& PageValues() const { return m_values; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void ShowClockRow(int row);

    Values m_values;
    ui::CComboBox m_cbClock, m_cbStrength, m_cbTermination, m_cbSnapRead;
    ui::CEdit m_edDqsDelay, m_edClockSour, m_edClockPeriod, m_edRetrySValue;
    ui::CEdit m_edRdBlkCnt, m_edForceMove, m_edSlcStopWr, m_edXlcStopWr, m_edDwa, m_edPeScale;
    ui::CButton m_chkOdt, m_chkDiff, m_chkCacheWrite, m_chkIgnoreProgSts;
};

// "Alg Cfg": the algorithm switches (ALG_K2_BAD_BLK_QUEUE_MARK bits) and the
// virtual-plane preference of the current flash, four production switches of
// the private configuration's [DEBUG] and the [ALG] thresholds of FASet.ini.
class CDlgFaeAlgParam : public CFaePageBase {
public:
    static constexpr UINT IDD = 186;
    static constexpr UINT IDC_VIRTUAL_PLANE = 1541;
    static constexpr UINT IDC_CAPACITY_PREFERRED = 1654;
    static constexpr UINT IDC_PERFORMANCE_PREFERRED = 1655;
    // The switch boxes by bit of ALG_K2_BAD_BLK_QUEUE_MARK.
    static const std::array<std::pair<UINT, const char*>, 8> kAlgSwitches;
    struct Threshold {
        UINT id;
        const char* caption;
        WORD _STR_FAE_SET::*field;
    };
    static const std::array<Threshold, 9> kThresholds;
    // The production switches other than virtual-plane binding.
    struct DebugSwitch {
        UINT id;
        const char* caption;
        bool (CSettingConf::*get)() const;
        bool (CSettingConf::*set)(BOOL);
    };
    static const std::array<DebugSwitch, 4> kDebugSwitches;  // [0] is virtual-plane binding

    CDlgFaeAlgParam();
    void LoadParam() override;
    void ShowParam();
    void GetUIParam() override;
    bool SaveParam() override;
    const std::array<BYTE, 8>& AlgSwitches() const { return m_algSwitches; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void LoadDebugSwitches();
    void OnVirtualPlane();
    void ShowPreference(bool virtualPlane);

    std::array<BYTE, 8> m_algSwitches;
    std::array<BYTE, 4> m_debugSwitches;  // in kDebugSwitches order
    BYTE m_byPreferMode = 0xFF;
    BYTE m_bySupportCapPre = 0xFF;
    _STR_FAE_SET m_faeSet;
    int m_nPreference = 0;
    std::array<ui::CButton, 8> m_chkAlg;
    std::array<ui::CButton, 4> m_chkDebug;
    std::array<ui::CEdit, 9> m_edThresholds;
};

// The hexadecimal number an edit box's text begins with; 0 when none.
DWORD HexOfText(const std::string& text);
