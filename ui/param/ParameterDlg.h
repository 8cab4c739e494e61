// The "Parameter" tab page of the main window: the production parameter set
// of the station (the active parameter file, [CFG] CFG_PATH of UI.conf) and a
// few interface settings, shown in the page's controls, edited once the page
// is unlocked with the password, applied back to the settings by the save and
// load commands.
//
// The page keeps a cache of the settings it shows (the page values below); it
// is reloaded only when CFG_PATH names another file than the one it was
// loaded from, so a refill shows what was last loaded, not what the last
// apply wrote.
//
// Everything runs on the main window's thread: construction, the handlers,
// and the main window's writes of the in-production flags and the drive
// records. No lock is taken.
//
// The class is implemented across several files, one per concern:
//   ParameterDlg.cpp     the object, its controls, templates 152/178, the
//                        language texts, showing the page
//   ParamFlashList.cpp   the flash-entry list
//   ParamFill.cpp        putting the page values into the controls
//   ParamApply.cpp       loading the page values, applying the page, the
//                        serial-number rules while the operator types
//   ParamSets.cpp        saving and loading parameter sets
//   ParamFlashByDisk.cpp following the attached drives' flash
//   ParamEditLock.cpp    the edit lock, dependent controls, resizing
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "drivemodel/DiskParam.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/DateTimeCtrl.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/param/ParamDialogKit.h"
#include "ui/result/ResultFlags.h"

class COtherParamFrameDlg;
class CRDTTestCfgDlg;
class CRDTBadBlkLevleCfgDlg;
class CCapacityLevelSettingDlg;
class CDlgUSBSettingFram;
class CDlgFaeCfgFram;
class CSettingConf;

UINT ParameterTemplateId(int portCount);  // 152 for 8 ports, else 178

class CParameterDlg : public ui::CDialog {
public:
    static constexpr const char* kInProductionText = "in production, can't save parameter!";

    enum : UINT {
        // Combo boxes.
        IDC_SN_TYPE = 1209,
        IDC_SN_LEN = 1210,
        IDC_CAP_TYPE = 1212,
        IDC_PLANE_MODE = 1214,
        IDC_DISK_SIZE = 1213,
        IDC_DISK_TYPE = 1223,
        IDC_SPARE_RATIO = 1222,
        IDC_PRODUCTION_TIMEOUT = 1224,
        IDC_PRETEST_MODE = 1237,
        IDC_PROGRAM_MODE_LIST = 1240,
        IDC_FLASH_CTL_DRIVING = 1227,
        IDC_FLASH_DQS_DRIVING = 1228,
        IDC_FLASH_CLOCK = 1231,
        IDC_FORM_FACTOR = 1226,
        IDC_LIST_NO = 1018,
        IDC_FLASH_SELECT = 1185,
        IDC_MAX_SATA_SPEED = 1096,
        IDC_LOG_TYPE = 1259,
        // Edits.
        IDC_MODEL_NAME = 1203,
        IDC_VENDOR_SPECIFIC = 1204,
        IDC_BEGIN_SERIAL = 1206,
        IDC_END_SERIAL = 1207,
        IDC_SERIAL_MASK = 1208,
        IDC_MANUAL_CAP = 1211,
        IDC_TRAN_ADJ_MAX_ECC = 1255,
        IDC_FLASH_SELECT_TEXT = 1198,
        IDC_CFG_PATH = 1267,
        IDC_FIRMWARE_VERSION = 1505,
        IDC_WWN = 1504,
        IDC_MOVE_LOG_PATH = 1005,
        IDC_MP_LOG_PATH = 1006,
        // Check boxes.
        IDC_CHECK_RDT_RESULT = 1238,
        IDC_PRETEST = 1236,
        IDC_PROGRAM_MODE = 1239,
        IDC_CH_CE_MAP = 1241,
        IDC_CH0 = 1242,  // .. CH3 1245
        IDC_CE0 = 1246,  // .. CE7 1253
        IDC_ADJ = 1254,
        IDC_ADJ_RAND_ENABLE = 1262,
        IDC_ADJ_WARNING = 1260,
        IDC_DOWNLOAD_ISP = 1256,
        IDC_RDT_TEST = 1257,
        IDC_LLF = 1309,
        IDC_SPI = 1308,
        IDC_DOWNLOAD_SPI = 1261,
        IDC_DM_03H = 1232,
        IDC_DM_07H = 1233,
        IDC_DM_0EH_0FH = 1234,
        IDC_FLASH_IO_DRIVING = 1225,
        IDC_LOAD_CFG_FROM = 1193,
        IDC_LOG_FILE = 1307,
        IDC_SYSTEM_TIME = 1503,
        IDC_TRIM = 1101,
        IDC_SECURITY = 1090,
        IDC_DISABLE_SSC = 1512,
        IDC_HIPM = 1531,
        IDC_DIPM = 1532,
        IDC_DEVSLP = 1100,
        IDC_VERSION_MATCH = 1534,
        IDC_MP_LOG_PATH_SWITCH = 1537,
        // Date picker.
        IDC_PRODUCTION_DATE = 1502,
        // Buttons.
        IDC_RDT_BAD_BLK_LEVEL = 1192,
        IDC_CAPACITY_LEVEL = 1197,
        IDC_BROWSE_CFG = 1176,
        IDC_AUTO_SELECT = 1200,
        IDC_MANUAL_SELECT = 1201,
        IDC_OTHER_SETTING = 1235,
        IDC_RDT_SET = 1258,
        IDC_FAE_CFG = 1533,
        IDC_USB_SETTING = 1538,
        IDC_GEN_LINUX_BIN = 1191,
        IDC_SAVE_CFG_AS = 1194,
        IDC_EDIT_CFG = 1195,
        IDC_SAVE_CFG = 1196,
        IDC_BROWSE_MOVE_LOG = 1016,
        IDC_BROWSE_MP_LOG = 1017,
        // Labels the page sets or hides.
        IDC_SN_LEN_LABEL_BEGIN = 1264,
        IDC_SN_LEN_LABEL_END = 1265,
        IDC_SN_LEN_LABEL_MASK = 1266,
        IDC_FLASH_SELECT_LABEL = 1423,
        IDC_MANUAL_CAP_LABEL = 1438,
        IDC_MANUAL_CAP_GB = 1439,
        IDC_MOVE_LOG_LABEL = 1627,
        IDC_DISK_TYPE_LABEL_2 = 1454,  // template 178 only
    };
    static constexpr int kChannelBoxes = 4;
    static constexpr int kCeBoxes = 8;

    // portCount 8 builds template 152, any other 178.
    explicit CParameterDlg(int portCount = 8);
    ~CParameterDlg() override;

    // ---- Filling the page ----
    // Reads the page values from the active parameter file and puts them
    // into every control. Reads settings only.
    void InitCtrl();
    // The "List No." list of the parameter sets, or the outside set alone.
    void FillParamFileList();

    // ---- The flash-entry list ----
    // Appends the entries of one flash ID to the "Flash Select" list and
    // selects the last one containing selectName (else item 0).
    void AddFlashNames(const std::string& selectName, const std::string& flashId);
    // Empties and rebuilds the list for the current [GENERAL] FLASH_SELECT.
    void InitFlashNameCtrl(CSettingConf& settings);

    // ---- Loading and applying ----
    void LoadParamFromSettings();
    // The first serial's box, when the operator has not typed in it, shows
    // the set's own again (a run moves it on).
    void FollowStoredBeginSerial();
    void LoadFlashClockWords();
    // True when m_maxSataSpeed is one of m_sataSpeeds (then it is selected).
    bool FillMaxSataSpeedList();
    // Writes the page into the active parameter file, as one change of the
    // file holding the keys whose values differ from it (none when nothing
    // does): 1 when written, 0 when the increment range was refused (then
    // only SAME_SN_IS_ENABLE_MP = False may have been written).
    int SaveParamToSettings();
    int SaveFlashClock();
    void OnCancel() override;
    // Text rules while the operator types.
    void OnChangeSerialMask();
    void OnChangeBeginSerial();
    void OnChangeEndSerial();
    void OnChangeModelName();
    void OnChangeVendorSpecific();
    void OnSelChangeSnLen();

    // ---- Parameter sets ----
    void OnSaveConfig();
    void OnSaveConfigAs();
    void OnBrowseConfig();
    void OnLoadConfigFrom();
    void OnSelChangeListNo();
    // Saves the parameter file: refused (message box, false) while any port
    // is in production; after a save the frame is told (WM_PARAM_FILE_CHANGE).
    bool SaveParamFile();

    // ---- Following the attached drives' flash ----
    // The main window's drive records after a scan, a refresh or a simulated
    // drive's arrival. Does not touch the controls.
    void UpdateFlashByDisk(std::vector<_STR_DISK_PARAM> disks);
    void OnAutoSelect();
    void OnManualSelect();
    void OnSelChangeFlashSelect();

    // ---- Edit lock and dependent controls ----
    void EnableEditCtrls(bool unlock);
    // "Edit Config": true when the password unlocked the page.
    bool OnEditConfig();
    bool IsUnlocked() const;
    void OnRdtTest();
    void OnSelChangePretestMode();
    void OnChCeMap();
    void OnAdj();
    void OnFlashIoDriving();
    void OnSystemTime();
    void OnLlf();
    void OnMpLogPath();
    void OnLogFile();
    void OnBrowseMoveLogPath();
    void OnBrowseMpLogPath();
    void OnSelChangeCapType();
    void OnSelChangeFormFactor();
    void RecordCtrlRects();
    void ResizeCtrls();
    void OnSize(UINT type, int cx, int cy);

    // ---- The controls ----
    ui::CComboBox m_cbSnType, m_cbSnLen, m_cbCapType, m_cbPlaneMode, m_cbDiskSize, m_cbDiskType, m_cbSpareRatio,
        m_cbProductionTimeout, m_cbPretestMode, m_cbProgramMode, m_cbFlashCtlDriving, m_cbFlashDqsDriving,
        m_cbFlashClock, m_cbFormFactor;
    ui::CEdit m_edModelName, m_edVendorSpecific, m_edBeginSerial, m_edEndSerial, m_edSerialMask, m_edManualCap;
    ui::CButton m_chkCheckRdtResult, m_chkPretest, m_chkProgramMode, m_chkChCeMap;
    std::vector<ui::CButton*> m_chBoxes;  // CH0..CH3
    std::array<ui::CButton, kChannelBoxes> m_chkCh;
    std::vector<ui::CButton*> m_ceBoxes;  // CE0..CE7
    std::array<ui::CButton, kCeBoxes> m_chkCe;
    ui::CButton m_chkAdj, m_chkAdjRandEnable, m_chkAdjWarning;
    ui::CEdit m_edTranAdjMaxEcc;
    ui::CButton m_chkDownloadIsp, m_chkRdtTest, m_chkLlf, m_chkSpi, m_chkDownloadSpi, m_chkDm03h, m_chkDm07h,
        m_chkDm0Eh0Fh, m_chkFlashIoDriving;
    ui::CEdit m_edFlashSelect;
    ui::CButton m_chkLoadCfgFrom;
    ui::CButton m_btnRdtBadBlkLevel, m_btnCapLevel;
    ui::CComboBox m_cbListNo;
    ui::CEdit m_edCfgPath;
    // Window rectangles of the page and of each child, for resizing.
    std::vector<ui::CRect> m_ctrlRects;

    // The six sub-dialogs; a null pointer's button shows nothing.
    std::unique_ptr<COtherParamFrameDlg> m_pOtherParamFrameDlg;
    std::unique_ptr<CRDTTestCfgDlg> m_pRdtTestCfgDlg;
    std::unique_ptr<CRDTBadBlkLevleCfgDlg> m_pRdtBadBlkLevelCfgDlg;
    std::unique_ptr<CCapacityLevelSettingDlg> m_pCapacityLevelSettingDlg;
    std::unique_ptr<CDlgFaeCfgFram> m_pFaeCfgFramDlg;
    std::unique_ptr<CDlgUSBSettingFram> m_pUsbSettingFramDlg;

    ui::CButton m_chkLogFile;

    // ---- The page values: the cache of the settings the page shows ----
    int m_bExternalCfgPath = 0;
    std::string m_strCfgPath;  // the CFG_PATH they were loaded from
    // The first serial as the page last showed it from the set: a box still
    // holding it was not typed in, and a save takes the set's own (a run may
    // have moved it on since).
    std::string m_shownBeginSerial;
    // IS_PARAMETER_SAVE of the set "Edit Config" unlocked, as it was before:
    // a set the operator leaves without saving into it gets it back.
    std::string m_unlockedSet;
    bool m_unlockedSetWasSaved = true;
    _STR_SERIAL_NO_INFO m_serialNoInfo;
    int m_capType = 0;
    LONGLONG m_selectDiskSize = 0;
    LONGLONG m_manualDiskSize = 0;
    std::vector<LONGLONG> m_capList;
    double m_spareRatio = 0.0;
    BYTE m_diskType = 0;
    BOOL m_bPretest = 0;
    BYTE m_productionTimeout = 0;
    int m_scanType = 0;
    BOOL m_bNeedLogFile = 0;
    BOOL m_bCheckRdtResult = 0;
    BOOL m_bProgramMode = 0;
    int m_programMode = 0;
    _STR_CH_CE_MAP m_chCeMap;
    _STR_TRAN_ADJ m_tranAdj;
    BOOL m_bDownloadIsp = 0, m_bRdtTest = 0, m_bRdtVerMatch = 0, m_bLlf = 0, m_bSpiRdt = 0;
    BOOL m_bFlashIoDriving = 0;
    BYTE m_flashCtlDriving = 0;  // driving codes 0x33 .. 0xFF
    BYTE m_flashDqsDriving = 0;
    DWORD m_flashClockA = 0;
    DWORD m_flashClockB = 0;
    BYTE m_formFactor = 0;
    BOOL m_bDm03h = 0, m_bDm07h = 0, m_bDm0Eh0Fh = 0;
    double m_maxSataSpeed = 0.0;
    std::array<double, MAX_SATA_SPEED_COUNT> m_sataSpeeds{};
    BOOL m_bTrim = 0, m_bSecurity = 0, m_bDisableSsc = 0, m_bHipm = 0, m_bDipm = 0, m_bDevSlp = 0;

    ui::CComboBox m_cbFlashSelect;
    // The flash ID text of the first located drive of the last drive event.
    std::string m_strDiskFlashId;

    ui::CDateTimeCtrl m_dtProductionDate;
    ui::CEdit m_edFirmwareVersion, m_edWwn;
    ui::CButton m_chkSystemTime;
    ui::CComboBox m_cbMaxSataSpeed, m_cbLogType;
    ui::CButton m_chkTrim, m_chkSecurity, m_chkDisableSsc, m_chkHipm, m_chkDipm, m_chkDevSlp, m_chkVersionMatch,
        m_chkMpLogPath;

    // Set by the main window for ports 0..31 while they produce.
    CInProductionFlags m_portInProduction;
    // [RDT] of the parameter file, read when the page is made, shared with
    // the two RDT dialogs by address.
    _STR_RDT_PARAM m_rdtParam{};

    // The drive records of the last drive event, and how many events came.
    std::vector<_STR_DISK_PARAM> m_disks;
    int m_nFlashUpdates = 0;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnDestroy() override;

private:
    void OnShowWindow(bool show);
    void SetLanguageTexts();
    // Each concern's file registers its own command and notification handlers.
    void WireApplyHandlers();
    void WireParamSetHandlers();
    void WireFlashByDiskHandlers();
    void WireEditLockHandlers();

    bool m_bUnlocked = false;

    // Helpers of the parameter-set, flash-by-drive and edit-lock handlers.
private:
    // Shows the in-production refusal when any port produces.
    bool RefuseWhileProducing();
    // WM_PARAM_FILE_CHANGE to the main window (the tab control's parent).
    void TellParamFileChange();
    // Makes the set at path active (a packed set through its text set) and
    // reads the set's records again; false, with a message and the old set
    // still active, when a packed set has no text set to become.
    bool ActivateParamSet(const std::string& path);
    // True when an apply would refuse the serial-number range.
    bool SerialRangeRefused() const;
    // The page's values written into the active set (SaveParamToSettings).
    int ApplyPageToSettings();
    // The set at path, left by Save Config As or "..." without the page
    // saved into it, gets back the saved state it had when Edit Config
    // unlocked it.
    void RestoreLeftSetState(const std::string& path);
    // The clock list's entry of m_flashClockA/B.
    void SelectFlashClockOfWords();
    // The selected flash entry to the field-engineer frame, when it differs.
    void HandFlashToFaeFrame();
    void EnableCtrl(UINT id, bool enable);
    void ShowCtrl(UINT id, bool show);
    void BrowseLogFolder(UINT editId, bool (CSettingConf::*store)(const std::string&));
};

// True when the flash ID may be offered: the fixed-flash list of the
// field-engineer settings is off, or the ID is one of its entries.
bool IsFlashIdAllowed(const std::string& flashId, const CSettingConf& settings);
