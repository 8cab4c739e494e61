// Between the parameter page and the settings: loading the page values,
// applying the page (the one place the sub-dialogs' records reach the
// parameter file too), and the rules that keep the serial-number and
// identity texts valid while the operator types.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/logsink.h"
#include "ui/core/App.h"
#include "ui/core/EditStyles.h"
#include "ui/main/Language.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/ParamSerialText.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/RdtDialogs.h"

namespace {

void Check(ui::CButton& box, bool on) { box.SetCheck(on ? ui::BST_CHECKED : ui::BST_UNCHECKED); }
// Only a full check mark counts as TRUE here. A box in a third state reads as FALSE, unlike the
// detail log switch at the end of ApplyPageToSettings, which takes anything but unchecked as on.
BOOL Checked(const ui::CButton& box) { return box.GetCheck() == ui::BST_CHECKED ? TRUE : FALSE; }

// A control the operator cannot see says nothing about its setting, nor does
// a list with nothing selected (an empty one, or one that lacks the stored
// value): the apply keeps the stored value for them.
bool Shown(const ui::CWnd& control) { return (control.GetStyle() & WS_VISIBLE) != 0; }
bool Chosen(const ui::CComboBox& list) { return Shown(list) && list.GetCurSel() >= 0; }

// Gives an empty text when nothing is selected, so a caller that must tell "no choice" from an
// empty entry tests Chosen first.
std::string SelectedText(const ui::CComboBox& list) {
    int const sel = list.GetCurSel();
    return sel < 0 ? std::string() : list.GetLBText(sel);
}

// A text into a fixed record field, cut to leave room for the zero.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    // One place is held back for the zero: an 8-byte field given a 10-character text keeps the
    // first 7 characters and gets its zero at index 7.
    std::size_t const n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The language object is built anew on each call from the language type in force, so a message
// follows a language change without any reset here. OnSelChangeSnLen builds one object itself
// because it looks up several texts in a row.
std::string Language(const char* key) {
    CLanguage language(PublicW32::GetModulePath() + UI_LANGUAGE_DIR, CSettingConf::GetInstance()->GetLaguageType());
    return language.GetText(key);
}

// [OPTION] FLASH_SELECT of \UserCfg\Setting.ini: who owns the flash entry
// (0 the page, 1 the stored value, any other nobody); 0 without the file.
std::int64_t FlashSelectOption() {
    std::string const path = PublicW32::GetModulePath() + "\\UserCfg\\Setting.ini";
    if (!PublicW32::IsFileExist(path)) return 0;
    return PublicW32::IIniFile(path).GetInt64("OPTION", "FLASH_SELECT", 0);
}

// The clock rows of the "Flash Clock" list, in list order.
constexpr DWORD kListClockMhz[] = {200, 187, 166, 100};

// Turns a row of the clock list into the two register words of the clock table. Row 2 asks for 166
// MHz; no selection (-1) or a row past 3 asks for 200 MHz, the first entry. A clock that the table
// lacks falls back to table row 0, so a and b are set in every case.
void ClockWordsOfIndex(int index, DWORD& a, DWORD& b) {
    DWORD const mhz = index >= 1 && index <= 3 ? kListClockMhz[index] : kListClockMhz[0];
    int const row = CExtendFlashConf::FindClockIndex(mhz);
    const TrxClockRow& r = TrxClockTable[row < 0 ? 0 : row];
    a = r.dwCpmTrxClkSourSel;
    b = r.dwCpmTrxClkPeriod;
}

// The date is that of the station's local time zone, in the same year-month-day form that the
// apply builds from the date control. Ten characters and the zero fit the 16-byte buffer.
std::string Today() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace

// ---- loading ----

void CParameterDlg::LoadParamFromSettings() {
    // Fills members only; no control is touched here. The order is free except that a value read
    // later must not depend on an edit made on the page, since everything comes from the settings
    // object.
    CSettingConf* conf = CSettingConf::GetInstance();
    _STR_CAPACITY_INFO const cap = conf->GetCapacity();
    m_capType = static_cast<int>(cap.CAP_TYPE);
    m_selectDiskSize = static_cast<LONGLONG>(cap.SELECT_DISK_SIZE);
    m_manualDiskSize = static_cast<LONGLONG>(cap.MANUAL_DISK_SIZE);
    m_capList.assign(cap.CAP.begin(), cap.CAP.end());
    conf->GetChCeMap(&m_chCeMap);
    _STR_SUPPORT_DM const dm = conf->GetSupportDm();
    m_bDm03h = dm.IS_SUPPORT_DM_03H;
    m_bDm07h = dm.IS_SUPPORT_DM_07H;
    m_bDm0Eh0Fh = dm.IS_SUPPORT_DM_0EH_0FH;
    // May leave both clock words as they were, when no flash entry is stored or none is found for
    // it.
    LoadFlashClockWords();
    _STR_FLASH_IO_DRIVING const io = conf->GetFlashIoDriving();
    m_bFlashIoDriving = io.IS_CHECK_FLASH_IO_DRIVING;
    m_flashCtlDriving = io.FLASH_CONTROL_DRIVING;
    m_flashDqsDriving = io.FLASH_DQS_DATA_DRIVING;
    _STR_PROGRAM_MODE const pm = conf->GetProgramMode();
    m_bProgramMode = pm.IS_PROGRAM_MODE;
    m_programMode = pm.PROGRAM_MODE;
    // This copy is used after loading too: the apply takes the default firmware version from it,
    // and OnSelChangeSnLen takes the serial type to select.
    m_serialNoInfo = conf->GetSerialNoInfo();
    conf->GetTranAdj(&m_tranAdj);
    m_bCheckRdtResult = conf->GetIsCheckRdtResult();
    m_bExternalCfgPath = conf->GetIsExternalCfgPath();
    m_bDownloadIsp = conf->GetIsDownloadIsp();
    m_bPretest = conf->GetIsPretest();
    m_bRdtTest = conf->GetIsRdtTest();
    m_bLlf = conf->GetIsLlf();
    m_bRdtVerMatch = conf->GetIsRdtVerMatch();
    m_bSpiRdt = conf->GetIsSpiRdt();
    m_bNeedLogFile = conf->GetIsNeedLogFile();
    m_diskType = static_cast<BYTE>(conf->GetDiskType());
    m_formFactor = static_cast<BYTE>(conf->GetFormFactor());
    m_productionTimeout = conf->GetProducTime();
    m_spareRatio = conf->GetSpareRatio();
    m_strCfgPath = conf->GetCfgPath();
    m_scanType = conf->GetScanType();
    m_maxSataSpeed = conf->GetMaxSataSpeed();
    conf->GetMaxSataSpeedN(m_sataSpeeds.data());
    m_bSecurity = conf->GetIsSupportSecurity();
    m_bTrim = conf->GetIsSupportTrim();
    m_bDisableSsc = conf->GetDisableSsc();
    m_bHipm = conf->GetEnableHipm();
    m_bDipm = conf->GetEnableDipm();
    m_bDevSlp = conf->GetIsSupportDevslp();
}

// Lets the begin serial box keep up with the stored one when that has moved on since the page last
// showed it. The box is compared with the text last put there: if they differ, the operator has
// typed and the typed text stays. Without this an apply would write an old begin serial over the
// newer stored one.
void CParameterDlg::FollowStoredBeginSerial() {
    if (m_edBeginSerial.GetWindowText() != m_shownBeginSerial) return;
    // List rows 0 to 9 stand for lengths 11 to 20. With no selection the sum is 10, which the
    // clamp raises to 11.
    std::size_t const len = static_cast<std::size_t>(std::clamp(m_cbSnLen.GetCurSel() + 11, 11, 20));
    m_edBeginSerial.SetWindowText(
        uiparam::FitToLength(CSettingConf::GetInstance()->GetSerialNoInfo().BEGIN_SERIAL, len, '0'));
    // Read back from the box instead of kept from the string, so that the next comparison is
    // against what the box really holds, even if setting the text altered it.
    m_shownBeginSerial = m_edBeginSerial.GetWindowText();
}

// Goes from the stored flash entry to its name, from the name to a section, and from the section
// to the flash record that holds the clock words. If the entry is empty or the record is not
// found, the two members keep their values.
void CParameterDlg::LoadFlashClockWords() {
    std::string const fs = CSettingConf::GetInstance()->GetFlashSelect();
    if (fs.empty()) return;
    // Starts empty because GetFlashNameOfFlashSelect leaves it alone when the entry is malformed;
    // the section search then gets an empty name.
    std::string name;
    GetFlashNameOfFlashSelect(fs, name);
    std::string section;
    CBaseFlashConf::FindFlashSection(section, name);
    _STR_EXTEND_FLASH_INFO info{};
    if (CExtendFlashConf::GetInstance()->CopyFlashInfo(fs, &info, section.c_str())) {
        m_flashClockA = info.dwCpmTrxClkSourSel;
        m_flashClockB = info.dwCpmTrxClkPeriod;
    }
}

// Fills the list from the speed table and selects the current speed. The result tells whether that
// speed is in the table, not whether the list has entries.
bool CParameterDlg::FillMaxSataSpeedList() {
    m_cbMaxSataSpeed.ResetContent();
    // Speeds of zero get no list row, so table index and list row can differ. A table of 6.0, 0.0
    // and 3.0 gives rows 0, -1 and 1, and a current speed of 3.0 at index 2 must select row 1. The
    // array has to be as long as the speed table, as the loop runs over the latter.
    std::array<int, MAX_SATA_SPEED_COUNT> itemOf{};
    for (std::size_t i = 0; i < m_sataSpeeds.size(); ++i) {
        itemOf[i] = -1;
        if (m_sataSpeeds[i] == 0.0) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%0.2lfGB/s", m_sataSpeeds[i]);
        itemOf[i] = m_cbMaxSataSpeed.AddString(text);
    }
    for (std::size_t i = 0; i < m_sataSpeeds.size(); ++i) {
        if (m_sataSpeeds[i] == m_maxSataSpeed) {
            m_cbMaxSataSpeed.SetCurSel(itemOf[i]);
            return true;
        }
    }
    return false;
}

// ---- applying ----

int CParameterDlg::SaveParamToSettings() {
    // The edit has to exist before the first setter runs and is committed after the last one, so
    // it spans the whole apply, sub-dialog records included. The commit also runs after a refusal.
    // The return value tells only whether the page was accepted; a commit that fails shows up in
    // the log alone.
    CSettingConf::ParamFileEdit edit;
    int const written = ApplyPageToSettings();
    if (!edit.Commit()) plat::WriteLogLine("parameter set " + CSettingConf::GetInstance()->GetCfgPath() + " not written");
    return written;
}

// Returns 1 when the page was applied and 0 when a serial range was refused. It works in two
// parts: first the serial texts are brought up to date and checked, then each group of controls is
// written to the settings.
int CParameterDlg::ApplyPageToSettings() {
    CSettingConf* conf = CSettingConf::GetInstance();
    // Has to come before the begin serial is read below, so that the checks and the record see the
    // stored serial when the operator has not typed one.
    FollowStoredBeginSerial();
    _STR_SERIAL_NO_INFO rec;
    CopyField(rec.MODEL_NAME, m_edModelName.GetWindowText());
    CopyField(rec.VENDOR_SPECIFIC, m_edVendorSpecific.GetWindowText());
    rec.SN_TYPE = static_cast<BYTE>(m_cbSnType.GetCurSel());
    rec.SN_LEN = static_cast<BYTE>(m_cbSnLen.GetCurSel() + 11);
    std::string const mask = m_edSerialMask.GetWindowText();
    std::string begin = m_edBeginSerial.GetWindowText();
    std::string end = m_edEndSerial.GetWindowText();
    // Changes begin and end in place to agree with the mask. Both go back into their boxes, so the
    // operator sees the very texts that are checked and stored, also when the range is then
    // refused.
    uiparam::PutMaskCharacters(mask, begin, end);
    m_edBeginSerial.SetWindowText(begin);
    m_edEndSerial.SetWindowText(end);
    // An increment range that cannot count up is refused before anything
    // is written, so that a caller that stops on the refusal leaves the
    // parameter set as it was.
    if (rec.SN_TYPE == 2 && !(begin < end)) {
        // The comparison is by characters, and equal serials are refused too. For digits it agrees
        // with counting only at equal length: 00000000009 comes before 00000000010, but 9 would
        // come after 10.
        ui::AfxMessageBox(Language("LOG_SERIAL_NO_ERR"), MB_OK);
        // Of the two refusals only this one turns the setting off; the one below leaves it alone.
        conf->SetSameSnIsEnableMp(FALSE);
        return 0;
    }
    // Nor is one that cannot count: every start would form the same serials.
    if (std::string why; rec.SN_TYPE == 2 && !SerialRangeCounts(begin, mask, rec.SN_LEN, why)) {
        ui::AfxMessageBox("The serial range cannot count: " + why + ". Correct the begin serial or the mask.", MB_OK);
        return 0;
    }

    // Nothing below returns early. A new check that can refuse the page belongs above this line,
    // or part of the page would be applied already.
    conf->SetIsParameterSave(TRUE);
    // With option 0 and a visible selection, the page's entry becomes both the stored and the
    // current one. It is stored before SaveFlashClock runs, which reads the stored entry to find
    // the record it changes.
    if (std::int64_t const option = FlashSelectOption(); option == 0 && Chosen(m_cbFlashSelect)) {
        std::string const fs = SelectedText(m_cbFlashSelect);
        conf->SetFlashSelect(fs);
        CExtendFlashConf::GetInstance()->SetCurFlashSelect(fs);
    } else if (option == 0 || option == 1) {
        // Reached with option 1, or with option 0 when the list gives no choice: the stored entry
        // becomes the current one. With any other option the current entry is not touched.
        CExtendFlashConf::GetInstance()->SetCurFlashSelect(conf->GetFlashSelect());
    }

    CopyField(rec.BEGIN_SERIAL, begin);
    CopyField(rec.END_SERIAL, end);
    CopyField(rec.SERIAL_MASK, mask);
    if (Checked(m_chkSystemTime)) {
        rec.SYSTEM_TIME = 1;
        // The date is taken at the moment of the apply and stored as text; the date control is
        // ignored in this case.
        rec.PRODUCTION_DATE = Today();
    } else {
        rec.SYSTEM_TIME = 0;
        ui::SYSTEMTIME t;
        m_dtProductionDate.GetTime(t);
        char text[32];
        // Zero padding keeps the form equal to that of Today: year 2024, month 3, day 5 gives
        // "2024-03-05".
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
        rec.PRODUCTION_DATE = text;
    }
    std::string fw = m_edFirmwareVersion.GetWindowText();
    // An empty version is never stored as long as the loaded record has a default; the box is
    // filled as well, so that page and record agree.
    if (fw.empty()) {
        fw = m_serialNoInfo.DEFAULT_FW_VER;
        m_edFirmwareVersion.SetWindowText(fw);
    }
    CopyField(rec.FIRMWARE_VERSION, fw);
    CopyField(rec.WWN, m_edWwn.GetWindowText());
    // SAME_SN_IS_ENABLE_MP is left as it is: set, it lets the station give
    // serials again, which only the operator decides, never a range typed.
    conf->SetSerialNoInfo(&rec);
    // What the box holds now is the set's.
    m_shownBeginSerial = m_edBeginSerial.GetWindowText();

    _STR_CAPACITY_INFO cap;
    int const capType = m_cbCapType.GetCurSel();
    // No selection (-1) and any row past 1 are both stored as type 2.
    cap.CAP_TYPE = capType == 0 || capType == 1 ? static_cast<DWORD>(capType) : 2;
    int const sizeIndex = m_cbDiskSize.GetCurSel();
    // Size 0 is stored for type 2 and for the first row under type 0. Under type 1 the first row
    // is read as a number like the other rows.
    if (cap.CAP_TYPE == 2 || (cap.CAP_TYPE == 0 && sizeIndex == 0)) {
        cap.SELECT_DISK_SIZE = 0;
    } else if (!Chosen(m_cbDiskSize)) {
        cap.SELECT_DISK_SIZE = conf->GetCapacity().SELECT_DISK_SIZE;
    } else {
        // "256GB" gives 256; the record takes the number as an unsigned 32-bit one.
        cap.SELECT_DISK_SIZE = static_cast<DWORD>(std::strtoul(SelectedText(m_cbDiskSize).c_str(), nullptr, 10));
    }
    // The number ends at the first character that is not a digit, so "120GB" gives 120, and a text
    // without a leading number gives 0.
    cap.MANUAL_DISK_SIZE = Shown(m_edManualCap)
                               ? static_cast<ULONGLONG>(uiparam::LeadingNumber(m_edManualCap.GetWindowText()))
                               : conf->GetCapacity().MANUAL_DISK_SIZE;
    conf->SetCapacity(cap);

    static constexpr double kRatios[] = {1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4};
    if (Chosen(m_cbSpareRatio)) {
        int const ratio = m_cbSpareRatio.GetCurSel();
        // Row 2 stores 1/8, that is 0.125. A row past the table stores 1/32 rather than reading
        // beyond the array.
        conf->SetSpareRatio(kRatios[ratio >= 1 && ratio <= 3 ? ratio : 0]);
    }
    if (Chosen(m_cbDiskType)) conf->SetDiskType(m_cbDiskType.GetCurSel());
    conf->SetIsPretest(Checked(m_chkPretest));
    // The box is set from the value read back, so it shows what the settings hold even if that is
    // not what was ticked.
    Check(m_chkPretest, conf->GetIsPretest());
    if (Chosen(m_cbProductionTimeout)) conf->SetProducTime(static_cast<BYTE>(m_cbProductionTimeout.GetCurSel()));
    // Indexed by the row of the pretest mode list, so the two orders must match: row 2 stores scan
    // type 7. A row past the table stores 2, the same as row 0.
    static constexpr BYTE kScanTypeOfMode[] = {2, 1, 7, 5, 4};
    int const mode = m_cbPretestMode.GetCurSel();
    if (Chosen(m_cbPretestMode)) conf->SetScanType(mode < 5 ? kScanTypeOfMode[mode] : 2);
    conf->SetIsCheckRdtResult(Checked(m_chkCheckRdtResult));
    // Starts from the stored record because the switch is written in any case while the mode may
    // have to survive a hidden or unselected list. The flash driving record below is handled the
    // same way.
    _STR_PROGRAM_MODE pm = conf->GetProgramMode();
    pm.IS_PROGRAM_MODE = Checked(m_chkProgramMode);
    if (Chosen(m_cbProgramMode)) pm.PROGRAM_MODE = m_cbProgramMode.GetCurSel();
    conf->SetProgramMode(pm);

    _STR_CH_CE_MAP map;
    // Both arrays are filled first so that entries without a box on the page read as not ticked.
    // In them 0 means ticked and 0xFF not: ticking only the first and third boxes gives 00 FF 00
    // FF and so on.
    std::memset(map.IS_CH, 0xFF, sizeof map.IS_CH);
    std::memset(map.IS_CE, 0xFF, sizeof map.IS_CE);
    map.IS_CH_CE_MAP = Checked(m_chkChCeMap);
    for (std::size_t i = 0; i < m_chBoxes.size(); ++i) map.IS_CH[i] = Checked(*m_chBoxes[i]) ? 0 : 0xFF;
    for (std::size_t i = 0; i < m_ceBoxes.size(); ++i) map.IS_CE[i] = Checked(*m_ceBoxes[i]) ? 0 : 0xFF;
    conf->SetChCeMap(map);

    // Has to run before the visibility test below, since it decides whether the box is shown and
    // so whether the tick or the stored value is kept.
    m_chkAdjWarning.ShowWindow(conf->GetFaeSet().WARNING != 0 ? ui::SW_SHOW : ui::SW_HIDE);
    _STR_TRAN_ADJ adj;
    adj.IS_TRAN_ADJ = Checked(m_chkAdj);
    adj.IS_ADJ_RANDOM_ENABLE = Checked(m_chkAdjRandEnable);
    if (Shown(m_chkAdjWarning)) {
        adj.IS_ADJ_WARNING = Checked(m_chkAdjWarning);
    } else {
        _STR_TRAN_ADJ stored;
        conf->GetTranAdj(&stored);
        adj.IS_ADJ_WARNING = stored.IS_ADJ_WARNING;
    }
    adj.TRAN_ADJ_MAX_ECC = static_cast<WORD>(uiparam::LeadingNumber(m_edTranAdjMaxEcc.GetWindowText()));
    conf->SetTranAdj(adj);

    conf->SetIsDownloadIsp(Checked(m_chkDownloadIsp));
    conf->SetIsRdtTest(Checked(m_chkRdtTest));
    if (Shown(m_chkLlf)) conf->SetIsLlf(Checked(m_chkLlf));
    conf->SetIsRdtVerMatch(Checked(m_chkVersionMatch));
    conf->SetIsSpiRdt(Checked(m_chkSpi));
    conf->SetIsDownloadSpi(Checked(m_chkDownloadSpi));
    _STR_FLASH_IO_DRIVING io = conf->GetFlashIoDriving();
    io.IS_CHECK_FLASH_IO_DRIVING = Checked(m_chkFlashIoDriving);
    // Puts the row number plus 3 into both halves of the byte: row 0 gives 0x33 and row 1 gives
    // 0x44. The list must therefore start at strength step 3 and stay within 13 rows.
    if (Chosen(m_cbFlashCtlDriving))
        io.FLASH_CONTROL_DRIVING = static_cast<BYTE>(0x11 * (m_cbFlashCtlDriving.GetCurSel() + 3));
    if (Chosen(m_cbFlashDqsDriving))
        io.FLASH_DQS_DATA_DRIVING = static_cast<BYTE>(0x11 * (m_cbFlashDqsDriving.GetCurSel() + 3));
    conf->SetFlashIoDriving(io);

    SaveFlashClock();
    if (Chosen(m_cbFormFactor)) conf->SetFormFactor(m_cbFormFactor.GetCurSel());
    _STR_SUPPORT_DM dm;
    dm.IS_SUPPORT_DM_03H = Checked(m_chkDm03h);
    dm.IS_SUPPORT_DM_07H = Checked(m_chkDm07h);
    dm.IS_SUPPORT_DM_0EH_0FH = Checked(m_chkDm0Eh0Fh);
    conf->SetSupportDm(dm);
    // The conversion stops at the unit, so "6.00GB/s" stores 6.0. The speed stored is thus the one
    // shown, with two decimals.
    if (Chosen(m_cbMaxSataSpeed))
        conf->SetMaxSataSpeed(std::strtod(SelectedText(m_cbMaxSataSpeed).substr(0, 63).c_str(), nullptr));
    conf->SetMaxSataSpeedN(m_sataSpeeds.data());
    conf->SetIsSupportTrim(Checked(m_chkTrim));
    conf->SetIsSupportSecurity(Checked(m_chkSecurity));
    conf->SetDisableSsc(Checked(m_chkDisableSsc));
    conf->SetEnableHipm(Checked(m_chkHipm));
    conf->SetEnableDipm(Checked(m_chkDipm));
    conf->SetIsSupportDevslp(Checked(m_chkDevSlp));

    // A sub-dialog that was not created has nothing to save, and its settings stay as they are.
    // These writes still fall within the edit that SaveParamToSettings holds open.
    if (m_pRdtTestCfgDlg) m_pRdtTestCfgDlg->SaveRdtParam();
    if (m_pOtherParamFrameDlg) {
        m_pOtherParamFrameDlg->CidPage().SaveParam();
        m_pOtherParamFrameDlg->ProtocolPage().SaveParam();
    }
    conf->SetIsExternalCfgPath(Checked(m_chkLoadCfgFrom));
    static constexpr BYTE kPlanes[] = {1, 2, 4};
    int const plane = m_cbPlaneMode.GetCurSel();
    // No plane mode selected keeps what is stored.
    if (plane >= 0 && plane < 3) conf->SetPlaneNum(kPlanes[plane]);
    // The two path controls must exist on the page, as neither lookup is tested. The move log path
    // is kept when its control is hidden, while the detail log path is stored regardless.
    if (const CWnd* moveLog = GetDlgItem(IDC_MOVE_LOG_PATH); Shown(*moveLog)) conf->SetMoveLogPath(moveLog->GetWindowText());
    conf->SetSaveMpdetailLog(m_chkMpLogPath.GetCheck() != ui::BST_UNCHECKED ? TRUE : FALSE);
    conf->SetSaveMpdetailLogPath(GetDlgItem(IDC_MP_LOG_PATH)->GetWindowText());
    return 1;
}

// Writes the selected clock into the flash record of the stored entry. It returns 1 also when it
// has nothing to do: no flash ID is known, the FAE setting rules it out, or no record exists.
int CParameterDlg::SaveFlashClock() {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf->GetIsFaeCfgDel() || m_strDiskFlashId.empty()) return 1;
    CExtendFlashConf* ext = CExtendFlashConf::GetInstance();
    std::string const fs = conf->GetFlashSelect();
    _STR_EXTEND_FLASH_INFO info{};
    // The existing record is copied first so that only its two clock words change when it is
    // written back. A record that is not found is not created.
    if (!ext->CopyFlashInfo(fs, &info, m_strDiskFlashId.c_str())) return 1;
    ClockWordsOfIndex(m_cbFlashClock.GetCurSel(), info.dwCpmTrxClkSourSel, info.dwCpmTrxClkPeriod);
    ext->SetFlashParam(info, m_strDiskFlashId.c_str(), fs);
    return 1;
}

// Keeps a single tick from the page, the external configuration path switch; other edits are not
// stored here. It does not call the base class.
void CParameterDlg::OnCancel() { CSettingConf::GetInstance()->SetIsExternalCfgPath(Checked(m_chkLoadCfgFrom)); }

// ---- text rules while typing ----

void CParameterDlg::OnChangeSerialMask() {
    // The check works on copies of all three texts and may change them. The mask goes back into
    // its box only along with a message, the serials every time.
    std::string mask = m_edSerialMask.GetWindowText();
    std::string begin = m_edBeginSerial.GetWindowText();
    std::string end = m_edEndSerial.GetWindowText();
    uiparam::MaskMessage const message = uiparam::CheckSerialMask(mask, begin, end);
    if (message != uiparam::MaskMessage::None) {
        // Indexed by the value of the message, so the order must follow the enumerators of
        // MaskMessage, with None at the empty first place.
        static constexpr const char* kKeys[] = {"", "LOG_CHAR_LIMIT_LEN", "LOG_CHAR_LIMIT_AFTER", "LOG_CHAR_LIMIT_RULE"};
        ui::AfxMessageBox(Language(kKeys[static_cast<int>(message)]), MB_OK);
        m_edSerialMask.SetWindowText(mask);
    }
    m_edBeginSerial.SetWindowText(begin);
    m_edEndSerial.SetWindowText(end);
}

void CParameterDlg::OnChangeBeginSerial() {
    std::string text = m_edBeginSerial.GetWindowText();
    // Writes only when the helper reports a change, so a text that already fits is left alone and
    // a change event raised by the write cannot go round endlessly. The end serial does the same
    // with '9' as its filler, the highest digit where the begin takes the lowest.
    if (uiparam::FitSerialToMask(text, m_edSerialMask.GetWindowText(), '0')) m_edBeginSerial.SetWindowText(text);
}

void CParameterDlg::OnChangeEndSerial() {
    std::string text = m_edEndSerial.GetWindowText();
    if (uiparam::FitSerialToMask(text, m_edSerialMask.GetWindowText(), '9')) m_edEndSerial.SetWindowText(text);
}

// A character the drive cannot answer in its IDENTIFY data (a control or a
// double-byte one) is refused; what the operator typed before it stays.
void CParameterDlg::OnChangeModelName() {
    std::string text = m_edModelName.GetWindowText();
    if (uiparam::KeepPrintableAscii(text)) m_edModelName.SetWindowText(text);
}

void CParameterDlg::OnChangeVendorSpecific() {
    std::string text = m_edVendorSpecific.GetWindowText();
    if (uiparam::KeepPrintableAscii(text)) m_edVendorSpecific.SetWindowText(text);
}

void CParameterDlg::OnSelChangeSnLen() {
    int const len = m_cbSnLen.GetCurSel() + 11;
    CLanguage language(PublicW32::GetModulePath() + UI_LANGUAGE_DIR, CSettingConf::GetInstance()->GetLaguageType());
    m_cbSnType.ResetContent();
    // The row is stored as the serial type, so this order is part of the file format: the apply
    // tests for type 2, which is the increment row. New types go at the end.
    for (const char* key : {"RANDOM", "FIXED", "INCREMENT", "BAR_CODE"}) m_cbSnType.AddString(language.GetText(key));
    m_cbSnType.SetCurSel(m_serialNoInfo.SN_TYPE);
    std::size_t const n = static_cast<std::size_t>(len < 0 ? 0 : len);
    // Each box has its own filler, so that added places widen the range, with 0 at the begin and 9
    // at the end, and '#' in the mask. The three texts must keep the same length for the range
    // check in the apply to compare them properly.
    const std::pair<ui::CEdit*, char> texts[] = {{&m_edBeginSerial, '0'}, {&m_edEndSerial, '9'}, {&m_edSerialMask, '#'}};
    for (const auto& [edit, pad] : texts) {
        edit->SetWindowText(uiparam::FitToLength(edit->GetWindowText(), n, pad));
        edit->SetLimitText(len);
    }
    for (UINT id : {IDC_SN_LEN_LABEL_BEGIN, IDC_SN_LEN_LABEL_END, IDC_SN_LEN_LABEL_MASK}) {
        GetDlgItem(static_cast<int>(id))->SetWindowText(std::to_string(len));
    }
}

// The handlers hold a pointer to this page, so it must outlive their registration. They correct
// texts and lists as the operator works and store no setting; that is left to the apply.
void CParameterDlg::WireApplyHandlers() {
    OnControl(IDC_SERIAL_MASK, ui::EN_CHANGE, [this] { OnChangeSerialMask(); });
    OnControl(IDC_BEGIN_SERIAL, ui::EN_CHANGE, [this] { OnChangeBeginSerial(); });
    OnControl(IDC_END_SERIAL, ui::EN_CHANGE, [this] { OnChangeEndSerial(); });
    OnControl(IDC_MODEL_NAME, ui::EN_CHANGE, [this] { OnChangeModelName(); });
    OnControl(IDC_VENDOR_SPECIFIC, ui::EN_CHANGE, [this] { OnChangeVendorSpecific(); });
    OnControl(IDC_SN_LEN, ui::CBN_SELCHANGE, [this] { OnSelChangeSnLen(); });
}
