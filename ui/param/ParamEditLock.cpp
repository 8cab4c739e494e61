// The page's edit lock and the rules by which one control enables, fills or
// sets others while the page is edited; the buttons of the sub-dialogs and
// the log-folder pickers; resizing; the end of the page.
//
// The page is locked after it is built and after every save or load; only
// the password of "Edit Config" unlocks it. The form-factor change and the
// two folder pickers write their settings at once, not on save.
#include <cstdio>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "platform/message.h"
#include "ui/config/CfgCheck.h"
#include "ui/core/App.h"
#include "ui/core/CommonDialogs.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"

using ui::BST_CHECKED;
using ui::BST_UNCHECKED;
using ui::CBN_SELCHANGE;
using ui::SW_HIDE;
using ui::SW_SHOW;

namespace {

constexpr int kMultiPlane = 2;  // plane mode entry "Multi Plane"

// The physical-layer words of a form factor ("2.5 Inch", "mSATA/HalfSlim").
struct PhyPreset {
    // The a words go to PHY_XCFGA0 to PHY_XCFGA3 and the d words to PHY_XCFGD0 to PHY_XCFGD3,
    // copied one by one in OnSelChangeFormFactor.
    DWORD a0, a1, a2, a3, d0, d1, d2, d3;
};
// Indexed by the form factor, 0 or 1, in the order of the entries of the form factor list. The two
// rows differ only in a0, a1 and a2.
constexpr PhyPreset kPhyPresets[2] = {
    {0xE0020706, 0x4010C000, 0x80878F50, 0x84, 0x2, 0x30, 0x0, 0x0},
    {0xE0720703, 0x8010C000, 0x80878F00, 0x84, 0x2, 0x30, 0x0, 0x0},
};

// The plane mode entry of a stored PLANE_NUM.
int PlaneModeIndex(BYTE planes) {
    // Turns a count of planes into a list position: 4 planes give entry 2, "Multi Plane". A count
    // without a case is passed through unchanged, so 0 gives entry 0. InitCtrl spells out the same
    // mapping inline, so a change here has to be made there too.
    switch (planes) {
        case 4: return 2;
        case 2: return 1;
        case 1: return 0;
        default: return planes;
    }
}

}  // namespace

bool CParameterDlg::IsUnlocked() const { return m_bUnlocked; }

void CParameterDlg::WireEditLockHandlers() {
    OnCommandId(IDC_EDIT_CFG, [this] { OnEditConfig(); });
    OnCommandId(IDC_RDT_TEST, [this] { OnRdtTest(); });
    OnControl(IDC_PRETEST_MODE, CBN_SELCHANGE, [this] { OnSelChangePretestMode(); });
    OnCommandId(IDC_CH_CE_MAP, [this] { OnChCeMap(); });
    OnCommandId(IDC_ADJ, [this] { OnAdj(); });
    OnCommandId(IDC_FLASH_IO_DRIVING, [this] { OnFlashIoDriving(); });
    OnCommandId(IDC_SYSTEM_TIME, [this] { OnSystemTime(); });
    OnCommandId(IDC_LLF, [this] { OnLlf(); });
    OnCommandId(IDC_MP_LOG_PATH_SWITCH, [this] { OnMpLogPath(); });
    OnCommandId(IDC_LOG_FILE, [this] { OnLogFile(); });
    OnCommandId(IDC_BROWSE_MOVE_LOG, [this] { OnBrowseMoveLogPath(); });
    OnCommandId(IDC_BROWSE_MP_LOG, [this] { OnBrowseMpLogPath(); });
    OnControl(IDC_CAP_TYPE, CBN_SELCHANGE, [this] { OnSelChangeCapType(); });
    OnControl(IDC_FORM_FACTOR, CBN_SELCHANGE, [this] { OnSelChangeFormFactor(); });
    // A sub-dialog that could not be made leaves its button without effect.
    auto modal = [](auto& dlg) {
        if (dlg) dlg->DoModal();
    };
    // The lambda takes modal by copy because the handler outlives this function's locals. The
    // dialog pointer, by contrast, is read through this at each click, so a dialog may be made
    // after the wiring is done.
    OnCommandId(IDC_RDT_SET, [this, modal] { modal(m_pRdtTestCfgDlg); });
    OnCommandId(IDC_OTHER_SETTING, [this, modal] { modal(m_pOtherParamFrameDlg); });
    OnCommandId(IDC_FAE_CFG, [this, modal] { modal(m_pFaeCfgFramDlg); });
    OnCommandId(IDC_USB_SETTING, [this, modal] { modal(m_pUsbSettingFramDlg); });
    OnCommandId(IDC_RDT_BAD_BLK_LEVEL, [this, modal] { modal(m_pRdtBadBlkLevelCfgDlg); });
    OnCommandId(IDC_CAPACITY_LEVEL, [this, modal] { modal(m_pCapacityLevelSettingDlg); });
    OnMessage(WM_SIZE, [this](WPARAM type, LPARAM size) -> LRESULT {
        // The default handling runs before the children are moved, and its result is what the
        // message returns.
        LRESULT const result = Default();
        // The low word of the size is the width and the high word the height: 0x02580320 gives 800
        // by 600.
        OnSize(static_cast<UINT>(type), static_cast<int>(size & 0xFFFF), static_cast<int>((size >> 16) & 0xFFFF));
        return result;
    });
}

// An id without a control is passed over silently, and ShowCtrl does the same, so the id lists
// below need no check of their own.
void CParameterDlg::EnableCtrl(UINT id, bool enable) {
    if (ui::CWnd* item = GetDlgItem(static_cast<int>(id))) item->EnableWindow(enable);
}

void CParameterDlg::ShowCtrl(UINT id, bool show) {
    if (ui::CWnd* item = GetDlgItem(static_cast<int>(id))) item->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// Works out the enable state of the page afresh from three sources: the lock, the present state of
// the check boxes and lists, and the stored settings. Calling it again with the same flag is
// harmless, as it toggles nothing. Where an id appears twice, the later call decides, so the order
// of the blocks matters.
void CParameterDlg::EnableEditCtrls(bool unlock) {
    CSettingConf& settings = *CSettingConf::GetInstance();
    bool const on = unlock;
    m_bUnlocked = unlock;
    for (UINT id : {IDC_SN_TYPE, IDC_SN_LEN, IDC_CAP_TYPE, IDC_RDT_BAD_BLK_LEVEL, IDC_CAPACITY_LEVEL}) EnableCtrl(id, on);
    int const capType = m_cbCapType.GetCurSel();
    // Entries 0 and 1, "Default" and "IDEMA", take the capacity from the size list and the others
    // from the manual box, so on an unlocked page exactly one of the two can be edited.
    bool const sizeList = capType == 0 || capType == 1;
    EnableCtrl(IDC_DISK_SIZE, on && sizeList);
    EnableCtrl(IDC_MANUAL_CAP, on && !sizeList);
    // Entry 3 exists only in the longer pretest list, the one used while the RDT test is off, so
    // during an RDT test this box stays disabled.
    EnableCtrl(IDC_CHECK_RDT_RESULT, on && m_cbPretestMode.GetCurSel() == 3);
    for (UINT id : {IDC_PRODUCTION_TIMEOUT, IDC_PRETEST_MODE, IDC_FORM_FACTOR, IDC_MODEL_NAME, IDC_VENDOR_SPECIFIC,
                    IDC_BEGIN_SERIAL, IDC_END_SERIAL, IDC_SERIAL_MASK, IDC_PRETEST, IDC_LOG_FILE, IDC_CH_CE_MAP})
        EnableCtrl(id, on);
    // These stay disabled whichever way the lock is set; they only show their values.
    for (UINT id : {IDC_DISK_TYPE, IDC_SPARE_RATIO, IDC_PROGRAM_MODE_LIST, IDC_PROGRAM_MODE}) EnableCtrl(id, false);
    bool const map = m_chkChCeMap.GetCheck() == BST_CHECKED;
    // Channel and CE boxes need both the unlocked page and the ticked map box. OnChCeMap looks at
    // the tick alone, which is enough because its own check box is disabled while the page is
    // locked.
    for (ui::CButton* box : m_chBoxes) box->EnableWindow(on && map);
    for (ui::CButton* box : m_ceBoxes) box->EnableWindow(on && map);
    for (UINT id : {IDC_ADJ, IDC_ADJ_RAND_ENABLE, IDC_ADJ_WARNING}) EnableCtrl(id, on);
    EnableCtrl(IDC_TRAN_ADJ_MAX_ECC, on && m_chkAdj.GetCheck() == BST_CHECKED);
    EnableCtrl(IDC_DOWNLOAD_ISP, on);
    EnableCtrl(IDC_RDT_TEST, on);
    bool const rdt = m_chkRdtTest.GetCheck() == BST_CHECKED;
    // This has the last word on IDC_DOWNLOAD_ISP, which was set from the lock alone just above: on
    // an unlocked page with the RDT box clear it ends up disabled.
    for (UINT id : {IDC_RDT_SET, IDC_DOWNLOAD_ISP, IDC_SPI, IDC_LLF, IDC_VERSION_MATCH}) EnableCtrl(id, on && rdt);
    EnableCtrl(IDC_DOWNLOAD_SPI, on);
    for (UINT id : {IDC_DM_03H, IDC_DM_07H, IDC_DM_0EH_0FH, IDC_FLASH_IO_DRIVING, IDC_FLASH_CTL_DRIVING,
                    IDC_FLASH_DQS_DRIVING})
        EnableCtrl(id, false);
    // One flag drives two controls: when it is set, the flash clock list is disabled and the
    // button of the FAE dialog is shown further down; when it is clear, it is the other way round,
    // with the clock still subject to the lock.
    bool const faeDel = settings.GetIsFaeCfgDel();
    EnableCtrl(IDC_FLASH_CLOCK, on && !faeDel);
    for (UINT id : {IDC_FLASH_SELECT_TEXT, IDC_OTHER_SETTING, IDC_AUTO_SELECT, IDC_MANUAL_SELECT, IDC_FLASH_SELECT,
                    IDC_SAVE_CFG_AS, IDC_SAVE_CFG})
        EnableCtrl(id, on);
    if (on && settings.GetIsNeedLogFile()) EnableCtrl(IDC_LOG_TYPE, true);
    // Hidden in either lock state, even if just enabled; choosing pretest entry 2 during an RDT
    // test brings the list back.
    ShowCtrl(IDC_LOG_TYPE, false);
    EnableCtrl(IDC_SYSTEM_TIME, on);
    EnableCtrl(IDC_PRODUCTION_DATE, on && m_chkSystemTime.GetCheck() != BST_CHECKED);
    for (UINT id : {IDC_FIRMWARE_VERSION, IDC_WWN, IDC_MAX_SATA_SPEED, IDC_TRIM, IDC_SECURITY, IDC_DISABLE_SSC,
                    IDC_HIPM, IDC_DIPM, IDC_DEVSLP, IDC_LOAD_CFG_FROM})
        EnableCtrl(id, on);
    // Asks the stored settings, not the check boxes. With a stored RDT test,
    // K1_SUPPORT_SELECT_PLAN at 0 and no low-level format, the plane list stays disabled even on
    // an unlocked page. OnRdtTest and OnLlf handle changes made in the boxes later.
    bool const planeFixed =
        settings.GetIsRdtTest() && settings.GetFaeSet().K1_SUPPORT_SELECT_PLAN == 0 && !settings.GetIsLlf();
    EnableCtrl(IDC_PLANE_MODE, on && !planeFixed);
    bool const moveLog = settings.GetMoveLogTo();
    for (UINT id : {IDC_MOVE_LOG_LABEL, IDC_MOVE_LOG_PATH, IDC_BROWSE_MOVE_LOG}) {
        ShowCtrl(id, moveLog);
        EnableCtrl(id, on && moveLog);
    }
    // The text is taken from the settings again each time, which loses no picked folder because
    // BrowseLogFolder stores it at once.
    if (ui::CWnd* moveLogPath = GetDlgItem(IDC_MOVE_LOG_PATH))
        moveLogPath->SetWindowText(moveLog ? settings.GetMoveLogPath() : std::string());
    EnableCtrl(IDC_MP_LOG_PATH_SWITCH, on);
    bool const mpLog = settings.GetSaveMpdetailLog();
    EnableCtrl(IDC_MP_LOG_PATH, on && mpLog);
    EnableCtrl(IDC_BROWSE_MP_LOG, on && mpLog);
    EnableCtrl(IDC_FAE_CFG, on);
    EnableCtrl(IDC_USB_SETTING, on);
    ShowCtrl(IDC_FAE_CFG, faeDel);
    ShowCtrl(IDC_USB_SETTING, settings.GetIsUsbCfgDel());
}

// Returns true only when the page has been unlocked. A cancelled dialog or a wrong password
// returns false and leaves the lock and the save flag as they were.
bool CParameterDlg::OnEditConfig() {
    CPasswordDlg dlg;
    if (dlg.DoModal() != IDOK) return false;
    CSettingConf* const conf = CSettingConf::GetInstance();
    // The check may convert an old password kept in the clear.
    CCfgCheckKeeper keepListTrue;
    if (!conf->CheckPassWord(dlg.GetPassword())) {
        ui::AfxMessageBox(uiparam::LanguageText(CPasswordDlg::kWrongPasswordKey), MB_OK);
        return false;
    }
    FollowStoredBeginSerial();
    // Unlocked again on the same set: its state before the first unlock stays.
    if (!m_bUnlocked || m_unlockedSet != conf->GetCfgPath()) {
        m_unlockedSet = conf->GetCfgPath();
        // Has to be read before the flag is set to FALSE below, or the set would be remembered as
        // unsaved every time.
        m_unlockedSetWasSaved = conf->GetIsParameterSave();
    }
    EnableEditCtrls(true);
    // The set counts as having pending edits from the moment of unlocking, not from the first
    // changed control.
    conf->SetIsParameterSave(FALSE);
    return true;
}

// The choice of pretest modes depends on the RDT box, so the list is rebuilt on each click and the
// old selection carried over where it can be.
void CParameterDlg::OnRdtTest() {
    CSettingConf& settings = *CSettingConf::GetInstance();
    bool const rdt = m_chkRdtTest.GetCheck() == BST_CHECKED;
    for (UINT id : {IDC_RDT_SET, IDC_DOWNLOAD_ISP, IDC_SPI, IDC_LLF, IDC_VERSION_MATCH}) EnableCtrl(id, rdt);
    ShowCtrl(IDC_LOG_FILE, false);
    // Read before ResetContent, which drops the selection together with the entries.
    int const prev = m_cbPretestMode.GetCurSel();
    m_cbPretestMode.ResetContent();
    m_cbPretestMode.AddString("0.Reference Original Bad");
    m_cbPretestMode.AddString("1.Don't Reference Original Bad");
    if (rdt) {
        m_chkCheckRdtResult.SetCheck(BST_UNCHECKED);
        m_chkCheckRdtResult.EnableWindow(false);
        if (settings.GetIsShowBinCfgDlg()) m_cbPretestMode.AddString("2.RDT Sorting");
        // An entry the shorter list lacks falls back to the first.
        m_cbPretestMode.SetCurSel((prev == 1 || prev == 2) && prev < m_cbPretestMode.GetCount() ? prev : 0);
        if (settings.GetFaeSet().K1_SUPPORT_SELECT_PLAN == 0 && !settings.GetIsLlf()) {
            m_cbPlaneMode.SetCurSel(kMultiPlane);
            m_cbPlaneMode.EnableWindow(false);
        }
        return;
    }
    for (const char* item : {"2.Reference RunTime Bad", "3.Reference RDT Bad", "4.Erase"}) m_cbPretestMode.AddString(item);
    // "2.RDT Sorting" has no counterpart here: it goes back to the first.
    m_cbPretestMode.SetCurSel(prev == 1 ? 1 : 0);
    // The RDT branch may have overwritten the operator's plane choice with "Multi Plane", so the
    // entry is taken from the stored plane count again.
    m_cbPlaneMode.SetCurSel(PlaneModeIndex(settings.GetPlaneNum()));
    m_cbPlaneMode.EnableWindow(true);
}

void CParameterDlg::OnSelChangePretestMode() {
    int const mode = m_cbPretestMode.GetCurSel();
    if (mode == 3) {
        m_chkCheckRdtResult.EnableWindow(true);
        // The tick comes back from m_bCheckRdtResult, so passing through another mode, which
        // clears the box, does not lose the loaded value.
        m_chkCheckRdtResult.SetCheck(m_bCheckRdtResult ? BST_CHECKED : BST_UNCHECKED);
    } else {
        m_chkCheckRdtResult.SetCheck(BST_UNCHECKED);
        m_chkCheckRdtResult.EnableWindow(false);
    }
    // Entry 2 means "2.RDT Sorting" in the RDT list but "2.Reference RunTime Bad" in the other, so
    // the position alone does not tell; the RDT box decides.
    bool const logFile = mode == 2 && m_chkRdtTest.GetCheck() == BST_CHECKED;
    ShowCtrl(IDC_LOG_FILE, logFile);
    ShowCtrl(IDC_LOG_TYPE, logFile);
    // The list appears disabled; ticking the log file box fills and enables it through OnLogFile.
    if (logFile) EnableCtrl(IDC_LOG_TYPE, false);
}

void CParameterDlg::OnChCeMap() {
    bool const map = m_chkChCeMap.GetCheck() == BST_CHECKED;
    for (ui::CButton* box : m_chBoxes) box->EnableWindow(map);
    for (ui::CButton* box : m_ceBoxes) box->EnableWindow(map);
}

void CParameterDlg::OnAdj() {
    bool const adj = m_chkAdj.GetCheck() == BST_CHECKED;
    EnableCtrl(IDC_TRAN_ADJ_MAX_ECC, adj);
    EnableCtrl(IDC_ADJ_WARNING, adj);
}

void CParameterDlg::OnFlashIoDriving() {
    EnableCtrl(IDC_FLASH_CTL_DRIVING, false);
    EnableCtrl(IDC_FLASH_DQS_DRIVING, false);
}

void CParameterDlg::OnSystemTime() {
    EnableCtrl(IDC_PRODUCTION_DATE, m_chkSystemTime.GetCheck() != BST_CHECKED);
}

// Ticking only frees the plane list and keeps its entry; unticking puts it back on "Multi Plane"
// and disables it.
void CParameterDlg::OnLlf() {
    if (m_chkLlf.GetCheck() == BST_CHECKED) {
        m_cbPlaneMode.EnableWindow(true);
        return;
    }
    m_cbPlaneMode.SetCurSel(kMultiPlane);
    m_cbPlaneMode.EnableWindow(false);
}

void CParameterDlg::OnMpLogPath() {
    bool const mpLog = m_chkMpLogPath.GetCheck() == BST_CHECKED;
    EnableCtrl(IDC_MP_LOG_PATH, mpLog);
    EnableCtrl(IDC_BROWSE_MP_LOG, mpLog);
}

void CParameterDlg::OnLogFile() {
    // Emptied before the folder is read, so after a failed read the list stays empty instead of
    // offering names from an earlier click.
    m_cbLogType.ResetContent();
    m_cbLogType.EnableWindow(m_chkLogFile.GetCheck() == BST_CHECKED);
    std::string const folder = PublicW32::GetModulePath() + "\\UI_3\\log\\";
    std::vector<std::string> names;
    if (!PublicW32::GetSubDirNames(folder, names)) {
        ui::AfxMessageBox(uiparam::LanguageText("LOG_LOAD_FILE_FAIL"), MB_OK);
        return;
    }
    for (const std::string& name : names)
        if (name != "testScanDir") m_cbLogType.AddString(name);
}

// Shared by both folder pickers; store names the setter that receives the result. The box and the
// setting get the same text with a closing backslash: C:\logs becomes C:\logs\. An empty result
// changes neither.
void CParameterDlg::BrowseLogFolder(UINT editId, bool (CSettingConf::*store)(const std::string&)) {
    ui::CWnd* const edit = GetDlgItem(static_cast<int>(editId));
    std::string const folder = ui::BrowseForFolder(this, "", edit ? edit->GetWindowText() : std::string());
    if (folder.empty()) return;
    std::string const path = folder + "\\";
    if (edit) edit->SetWindowText(path);
    (CSettingConf::GetInstance()->*store)(path);
}

void CParameterDlg::OnBrowseMoveLogPath() { BrowseLogFolder(IDC_MOVE_LOG_PATH, &CSettingConf::SetMoveLogPath); }

void CParameterDlg::OnBrowseMpLogPath() { BrowseLogFolder(IDC_MP_LOG_PATH, &CSettingConf::SetSaveMpdetailLogPath); }

void CParameterDlg::OnSelChangeCapType() {
    int const capType = m_cbCapType.GetCurSel();
    m_cbDiskSize.ResetContent();
    if (capType == 0 || capType == 1) {
        m_cbDiskSize.EnableWindow(true);
        // Only "Default" has the leading "Auto", which shifts the capacities by one. With 120 and
        // 240 in m_capList, 120GB is entry 1 under "Default" and entry 0 under "IDEMA". InitCtrl
        // allows for the same shift.
        if (capType == 0) m_cbDiskSize.AddString("Auto");
        for (LONGLONG cap : m_capList) m_cbDiskSize.AddString(std::to_string(cap) + "GB");
    } else {
        m_cbDiskSize.AddString("Auto");
        m_cbDiskSize.EnableWindow(false);
    }
    m_cbDiskSize.SetCurSel(0);
    m_edManualCap.EnableWindow(capType == 2);
}

void CParameterDlg::OnSelChangeFormFactor() {
    CSettingConf& settings = *CSettingConf::GetInstance();
    // Everything but entry 0 counts as 1, which keeps the index inside kPhyPresets.
    int const formFactor = m_cbFormFactor.GetCurSel() == 0 ? 0 : 1;
    _STR_DRIVER_PARAM driver;
    // The whole structure is read first so that writing it back changes only the eight words. They
    // are replaced only while PHY_XCFG_STATUS is 0; otherwise the stored words stay and just the
    // form factor is written.
    settings.GetDriverParam(driver);
    if (driver.PHY_XCFG_STATUS == 0) {
        const PhyPreset& p = kPhyPresets[formFactor];
        driver.PHY_XCFGA0 = p.a0;
        driver.PHY_XCFGA1 = p.a1;
        driver.PHY_XCFGA2 = p.a2;
        driver.PHY_XCFGA3 = p.a3;
        driver.PHY_XCFGD0 = p.d0;
        driver.PHY_XCFGD1 = p.d1;
        driver.PHY_XCFGD2 = p.d2;
        driver.PHY_XCFGD3 = p.d3;
        settings.SetDriverParam(driver);
    }
    settings.SetFormFactor(formFactor);
}

void CParameterDlg::RecordCtrlRects() { uiparam::RecordProportionalLayout(*this, m_ctrlRects); }

void CParameterDlg::ResizeCtrls() {
    // The order matters: the proportional step puts each child at a place worked out from the
    // recorded rectangles, which would undo any widening done before it. Starting from the record
    // also keeps caption widening from adding up over many size changes.
    uiparam::ResizeProportionalLayout(*this, m_ctrlRects);
    uiparam::FitCaptionsToText(*this);
}

void CParameterDlg::OnSize(UINT type, int /*cx*/, int /*cy*/) {
    if (type != SIZE_MINIMIZED) ResizeCtrls();
}

void CParameterDlg::OnDestroy() {
    // Edits left pending at the end are not kept as pending.
    CSettingConf::GetInstance()->SetIsParameterSave(TRUE);
    ui::CDialog::OnDestroy();
}
