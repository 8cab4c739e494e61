// Saving the page into a parameter set and making another set active: Save
// Config, Save Config As, "...", "Load Config from" and "List No.".
//
// Every command that makes another set active reads the records the page
// keeps for the set ([RDT], [OTHER_CID], [PROTOCOL]) again from the new set
// before anything is applied to it, so a later apply never writes the old
// set's values into the new one. A refused apply (the increment range of the
// serial numbers) keeps the old set active: Save Config As then makes no new
// file, and "List No." goes back to the old set's entry.
//
// Sets chosen while ports produce: the running ports keep the set they
// started with; the next run takes the set that is active then.
#include <algorithm>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/message.h"
#include "platform/logsink.h"
#include "ui/config/CfgCheck.h"
#include "ui/core/App.h"
#include "ui/core/CommonDialogs.h"
#include "ui/param/ParamSerialText.h"
#include "ui/param/ParamSetFiles.h"
#include "ui/param/ParameterDlg.h"

using ui::BST_CHECKED;
using ui::BST_UNCHECKED;
using ui::CBN_SELCHANGE;

namespace {

constexpr const char* kConfFilter = "CFG File(*.conf)|*.conf|All Files(*.*)|*.*||";
constexpr const char* kDatFilter = "CFG File(*.dat)|*.dat|All Files(*.*)|*.*||";
constexpr std::size_t kMaxSerialLen = 20;

// The name "List No." shows for the active set.
std::string ActiveSetName() {
    return PublicW32::RemoveExtension(PublicW32::GetFileNameFromPath(CSettingConf::GetInstance()->GetCfgPath()));
}

}  // namespace

void CParameterDlg::WireParamSetHandlers() {
    OnCommandId(IDC_SAVE_CFG, [this] { OnSaveConfig(); });
    OnCommandId(IDC_SAVE_CFG_AS, [this] { OnSaveConfigAs(); });
    OnCommandId(IDC_BROWSE_CFG, [this] { OnBrowseConfig(); });
    OnCommandId(IDC_LOAD_CFG_FROM, [this] { OnLoadConfigFrom(); });
    OnControl(IDC_LIST_NO, CBN_SELCHANGE, [this] { OnSelChangeListNo(); });
}

bool CParameterDlg::RefuseWhileProducing() {
    if (!m_portInProduction.Any()) return false;
    ui::AfxMessageBox(kInProductionText, MB_OK);
    return true;
}

void CParameterDlg::TellParamFileChange() {
    // The page sits on the main window's tab control.
    ui::CWnd* const tab = GetParent();
    ui::CWnd* const main = tab ? tab->GetParent() : nullptr;
    if (main && main->m_hWnd) plat::SendMessageA(main->m_hWnd, WM_PARAM_FILE_CHANGE, 0, 0);
}

bool CParameterDlg::ActivateParamSet(const std::string& path) {
    std::string active, why;
    // A set that is not there is never made active: the first setting
    // written would leave a stub of its name, which no production can use.
    // Settings are never written into a packed file.
    if (!PublicW32::IsFileExist(path)) why = path + " does not exist";
    if (!why.empty() || !uiparam::TextFileOfSet(path, active, why)) {
        plat::WriteLogLine("parameter set not made active: " + why);
        ui::AfxMessageBox("The parameter set " + path + " cannot be used: " + why + ".", MB_OK);
        return false;
    }
    CSettingConf::GetInstance()->SetCfgPath(active);
    uiparam::ReloadSetRecords(m_rdtParam, m_pOtherParamFrameDlg.get());
    return true;
}

void CParameterDlg::RestoreLeftSetState(const std::string& path) {
    if (path.empty() || path != m_unlockedSet) return;
    m_unlockedSet.clear();
    // Settings are never written into a packed file.
    if (uiparam::HasSetExt(path, "dat") || !PublicW32::IsFileExist(path)) return;
    CSettingConf::RunParamFile left(path);
    CSettingConf* const conf = CSettingConf::GetInstance();
    if (conf->GetIsParameterSave() != m_unlockedSetWasSaved) conf->SetIsParameterSave(m_unlockedSetWasSaved ? TRUE : FALSE);
}

bool CParameterDlg::SerialRangeRefused() const {
    constexpr int kIncrement = 2;
    if (m_cbSnType.GetCurSel() != kIncrement) return false;
    std::string begin = m_edBeginSerial.GetWindowText();
    std::string end = m_edEndSerial.GetWindowText();
    // Compared as the apply compares them, with the mask's fixed characters in.
    uiparam::PutMaskCharacters(m_edSerialMask.GetWindowText(), begin, end);
    return !(begin < end);
}

void CParameterDlg::OnSaveConfig() { SaveParamFile(); }

bool CParameterDlg::SaveParamFile() {
    if (RefuseWhileProducing()) return false;
    CCfgCheckKeeper keepListTrue;
    std::size_t const len = static_cast<std::size_t>(std::clamp(m_cbSnLen.GetCurSel() + 11, 11, 20));
    m_edBeginSerial.SetWindowText(uiparam::FitToLength(m_edBeginSerial.GetWindowText(), len, '0'));
    m_edBeginSerial.SetLimitText(static_cast<int>(len));
    m_edEndSerial.SetWindowText(uiparam::FitToLength(m_edEndSerial.GetWindowText(), len, '9'));
    m_edEndSerial.SetLimitText(static_cast<int>(len));
    std::string mask = uiparam::FitToLength(m_edSerialMask.GetWindowText(), len, '#');
    if (mask == std::string(kMaxSerialLen, '#')) {
        ui::AfxMessageBox(uiparam::LanguageText("LOG_CHAR_LIMIT_LEN"), MB_OK);
        mask = "0" + std::string(kMaxSerialLen - 1, '#');
    }
    m_edSerialMask.SetWindowText(mask);
    m_edSerialMask.SetLimitText(static_cast<int>(len));

    bool const saved = SaveParamToSettings() != 0;
    if (saved) {
        m_edFlashSelect.SetWindowText(CSettingConf::GetInstance()->GetFlashSelect());
        EnableEditCtrls(false);
        TellParamFileChange();
    }
    // The flash clock chosen on the page goes into the extended flash file
    // even when the serial range was refused.
    CExtendFlashConf::GetInstance()->SaveCurFlashParam();
    return saved;
}

void CParameterDlg::OnSaveConfigAs() {
    if (RefuseWhileProducing()) return;
    CSettingConf* const conf = CSettingConf::GetInstance();
    std::string const oldPath = conf->GetCfgPath();
    bool const fromDat = uiparam::HasSetExt(oldPath, "dat");
    ui::CFileDialog dlg(false, "", oldPath, ui::OFN_HIDEREADONLY, fromDat ? kDatFilter : kConfFilter, this);
    if (dlg.DoModal() != IDOK || dlg.GetPathName().empty()) return;
    std::string const chosen = dlg.GetPathName();
    uiparam::SaveAsPlan const plan = uiparam::PlanSaveAs(oldPath, chosen);
    // Only the file the operator named may be overwritten: a set beside it
    // that the save would also write keeps its values.
    if (std::string const other = uiparam::UnchosenFileOfPlan(plan, chosen); !other.empty()) {
        plat::WriteLogLine("Save Config As to " + chosen + " refused: it would overwrite " + other);
        ui::AfxMessageBox("The parameter set " + other + " exists already and is not the file chosen; nothing was saved.",
                          MB_OK);
        return;
    }
    // The set chosen by its name is replaced only when the operator says so,
    // as a file dialog asks.
    if (PublicW32::IsFileExist(chosen) &&
        ui::AfxMessageBox(chosen + "\n" + uiparam::LanguageText("LOG_REPLACE_SET"), MB_YESNO) != IDYES)
        return;

    CCfgCheckKeeper keepListTrue;
    // Refused before anything is made: the old set stays active.
    if (SerialRangeRefused()) {
        ui::AfxMessageBox(uiparam::LanguageText("LOG_SERIAL_NO_ERR"), MB_OK);
        return;
    }
    std::string why;
    if (!uiparam::CopySetText(plan, oldPath, why)) {
        plat::WriteLogLine("Save Config As: " + why);
        ui::AfxMessageBox("The parameter set " + oldPath + " could not be read; nothing was saved.", MB_OK);
        return;
    }
    // The new set is the old one with the page applied: the records the page
    // holds (edits not yet applied included) are what goes into it, so they
    // are not read again from the copy.
    conf->SetCfgPath(plan.textPath);
    SaveParamToSettings();
    // The page went into the new set only: the old one is as it was.
    RestoreLeftSetState(oldPath);
    if (!uiparam::PackSavedSet(plan))
        ui::AfxMessageBox("The parameter set " + plan.textPath + " could not be packed into " + plan.packedPath +
                              "; it is kept as text.",
                          MB_OK);

    int found = m_cbListNo.FindString(0, plan.listName);
    if (found < 0) {
        m_cbListNo.AddString(plan.listName);
        found = m_cbListNo.FindString(0, plan.listName);
    }
    m_cbListNo.SetCurSel(found);
    m_cbListNo.EnableWindow(true);
    m_edFlashSelect.SetWindowText(conf->GetFlashSelect());
    m_edCfgPath.SetWindowText(plan.textPath);
    EnableEditCtrls(false);
    TellParamFileChange();
}

void CParameterDlg::OnBrowseConfig() {
    CSettingConf* const conf = CSettingConf::GetInstance();
    ui::CFileDialog dlg(true, "", conf->GetCfgPath(), ui::OFN_HIDEREADONLY, kConfFilter, this);
    if (dlg.DoModal() != IDOK || dlg.GetPathName().empty()) return;
    std::string const left = conf->GetCfgPath();
    if (!ActivateParamSet(dlg.GetPathName())) return;
    RestoreLeftSetState(left);
    conf->SetIsExternalCfgPath(m_chkLoadCfgFrom.GetCheck() == BST_CHECKED);
    conf->SetIsParameterSave(TRUE);
    InitCtrl();
    EnableEditCtrls(false);
    TellParamFileChange();
}

void CParameterDlg::OnLoadConfigFrom() {
    m_cbListNo.ResetContent();
    std::string const active = CSettingConf::GetInstance()->GetCfgPath();
    if (m_chkLoadCfgFrom.GetCheck() == BST_CHECKED) {
        m_edCfgPath.SetWindowText(active);
        if (ui::CWnd* browse = GetDlgItem(IDC_BROWSE_CFG)) browse->EnableWindow(true);
        m_cbListNo.SetCurSel(
            m_cbListNo.AddString(PublicW32::RemoveExtension(PublicW32::GetFileNameFromPath(active))));
        m_cbListNo.EnableWindow(false);
        return;
    }
    m_edCfgPath.SetWindowText("");
    if (ui::CWnd* browse = GetDlgItem(IDC_BROWSE_CFG)) browse->EnableWindow(false);
    std::string const activeFile = PublicW32::GetFileNameFromPath(active);
    int selected = 0;
    for (const uiparam::ParamSetEntry& set : uiparam::ListParamSets()) {
        int const index = m_cbListNo.AddString(set.name);
        if (set.fileName == activeFile && selected == 0) selected = index;
    }
    m_cbListNo.SetCurSel(selected);
    m_cbListNo.EnableWindow(true);
}

void CParameterDlg::OnSelChangeListNo() {
    CSettingConf* const conf = CSettingConf::GetInstance();
    int const chosen = m_cbListNo.GetCurSel();
    if (chosen < 0) return;
    std::string const name = m_cbListNo.GetLBText(chosen);
    CCfgCheckKeeper keepListTrue;
    // The page goes into the set it leaves only when unlocked: locked, it
    // shows that set as stored and there is nothing of the operator's to
    // keep, so the choice writes no set.
    if (m_bUnlocked && SaveParamToSettings() == 0) {
        // Refused: the old set stays active, and so does its entry.
        m_cbListNo.SetCurSel(m_cbListNo.FindStringExact(-1, ActiveSetName()));
        return;
    }
    if (!ActivateParamSet(uiparam::ParamSetPathOfName(name))) {
        m_cbListNo.SetCurSel(m_cbListNo.FindStringExact(-1, ActiveSetName()));
        return;
    }
    conf->SetIsExternalCfgPath(m_chkLoadCfgFrom.GetCheck() == BST_CHECKED);
    InitCtrl();
    EnableEditCtrls(false);
    TellParamFileChange();
}
