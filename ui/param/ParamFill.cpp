// Putting the parameter set into the parameter page's controls. Reads
// settings only; the enable states set here are the value-driven ones, which
// the edit lock may override afterwards.
#include <cstdio>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "ui/main/Language.h"
#include "ui/param/ParamSerialText.h"
#include "ui/param/ParamSetFiles.h"
#include "ui/param/ParameterDlg.h"

namespace {

void Check(ui::CButton& box, bool on) { box.SetCheck(on ? ui::BST_CHECKED : ui::BST_UNCHECKED); }

// Replaces the whole content, which also drops the selection, so callers select an entry
// afterwards.
void Fill(ui::CComboBox& list, std::initializer_list<const char*> items) {
    list.ResetContent();
    for (const char* item : items) list.AddString(item);
}

// The production date text as a calendar time: "Y-M-D" or "Y/M/D", with an
// optional " h:m[:s]"; false when it is no date.
bool ParseDate(const std::string& text, ui::SYSTEMTIME& out) {
    // The time fields start at 0 because a text with only a date leaves them unread.
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep1 = 0, sep2 = 0;
    // The count of fields read tells how far the text went: "2024-03-05" gives 5 and midnight,
    // "2024/3/5 14:30" gives 7 with 0 seconds. "2024-03/05" also gives 5 but fails on its unequal
    // separators.
    int const n = std::sscanf(text.c_str(), "%u%c%u%c%u %u:%u:%u", &y, &sep1, &mo, &sep2, &d, &h, &mi, &s);
    if (n < 5 || sep1 != sep2 || (sep1 != '-' && sep1 != '/')) return false;
    if (y < 1601 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    // Reached only after every check has passed, so a false return leaves out untouched.
    out.wYear = static_cast<WORD>(y);
    out.wMonth = static_cast<WORD>(mo);
    out.wDay = static_cast<WORD>(d);
    out.wHour = static_cast<WORD>(h);
    out.wMinute = static_cast<WORD>(mi);
    out.wSecond = static_cast<WORD>(s);
    return true;
}

}  // namespace

// Most controls show page members that LoadParamFromSettings has just refreshed, and the rest ask
// the settings directly. Each list is filled before its entry is selected, since the selection is
// a position in the new content. The order of the entries is therefore part of the meaning of the
// stored numbers.
void CParameterDlg::InitCtrl() {
    CSettingConf* conf = CSettingConf::GetInstance();
    // Always from the file: the set may be the one shown before and still
    // have changed (a save, a run moving its serial on, a set left and
    // chosen again), and a later save writes what the boxes hold.
    LoadParamFromSettings();
    Check(m_chkLoadCfgFrom, m_bExternalCfgPath != 0);
    FillParamFileList();
    m_edFlashSelect.SetWindowText(conf->GetFlashSelect());
    InitFlashNameCtrl(*conf);

    // Serial numbers.
    int const snLen = m_serialNoInfo.SN_LEN;
    m_cbSnLen.ResetContent();
    for (int len = 11; len <= 20; ++len) m_cbSnLen.AddString(std::to_string(len));
    // The list starts at 11, so the position is the length minus 11: a length of 15 selects entry
    // 4.
    m_cbSnLen.SetCurSel(snLen - 11);
    for (UINT id : {IDC_SN_LEN_LABEL_BEGIN, IDC_SN_LEN_LABEL_END, IDC_SN_LEN_LABEL_MASK}) {
        GetDlgItem(static_cast<int>(id))->SetWindowText(std::to_string(snLen));
    }
    {
        CLanguage language(PublicW32::GetModulePath() + UI_LANGUAGE_DIR, conf->GetLaguageType());
        m_cbSnType.ResetContent();
        // SN_TYPE is used directly as the position, so this order has to stay: 0 is RANDOM and 3
        // is BAR_CODE. Only the shown words change with the language.
        for (const char* key : {"RANDOM", "FIXED", "INCREMENT", "BAR_CODE"}) m_cbSnType.AddString(language.GetText(key));
        m_cbSnType.SetCurSel(m_serialNoInfo.SN_TYPE);
    }

    _STR_FAE_SET const fae = conf->GetFaeSet();
    Fill(m_cbPlaneMode, {"Single Plane", "Two Plane", "Multi Plane"});
    BYTE const planes = conf->GetPlaneNum();
    // The same mapping as PlaneModeIndex in the edit lock code, which OnRdtTest uses to restore
    // the entry; the two have to agree.
    int const planeIndex = planes == 1 ? 0 : planes == 2 ? 1 : planes == 4 ? 2 : planes;
    // An RDT test without low-level format runs on every plane unless the
    // controller may choose.
    if (conf->GetIsRdtTest() && fae.K1_SUPPORT_SELECT_PLAN == 0 && !conf->GetIsLlf()) {
        m_cbPlaneMode.SetCurSel(2);
        m_cbPlaneMode.EnableWindow(false);
    } else {
        m_cbPlaneMode.EnableWindow(true);
        m_cbPlaneMode.SetCurSel(planeIndex);
    }

    m_edModelName.SetWindowText(m_serialNoInfo.MODEL_NAME);
    m_edModelName.SetLimitText(40);
    m_edVendorSpecific.SetWindowText(m_serialNoInfo.VENDOR_SPECIFIC);
    m_edVendorSpecific.SetLimitText(62);
    std::size_t const fit = snLen;
    // The three serial texts are fitted to the same length but with different fill characters: '#'
    // for the mask, '0' for the begin and '9' for the end. The same length then limits what can be
    // typed.
    m_edSerialMask.SetWindowText(uiparam::FitToLength(m_serialNoInfo.SERIAL_MASK, fit, '#'));
    m_edSerialMask.SetLimitText(snLen);
    m_edBeginSerial.SetWindowText(uiparam::FitToLength(m_serialNoInfo.BEGIN_SERIAL, fit, '0'));
    m_edBeginSerial.SetLimitText(snLen);
    m_edEndSerial.SetWindowText(uiparam::FitToLength(m_serialNoInfo.END_SERIAL, fit, '9'));
    m_edEndSerial.SetLimitText(snLen);

    Check(m_chkSystemTime, m_serialNoInfo.SYSTEM_TIME != 0);
    // The date box is set only when the system time is not used. A stored text that ParseDate
    // rejects is replaced by the current UTC time.
    if (m_serialNoInfo.SYSTEM_TIME == 0) {
        ui::SYSTEMTIME date;
        if (!ParseDate(m_serialNoInfo.PRODUCTION_DATE, date)) date = ui::UtcTimeNow();
        m_dtProductionDate.SetTime(date);
    }
    m_edFirmwareVersion.SetWindowText(m_serialNoInfo.FIRMWARE_VERSION);
    m_edFirmwareVersion.SetLimitText(8);
    m_edWwn.SetWindowText(m_serialNoInfo.WWN);
    m_edWwn.SetLimitText(16);
    OnChangeSerialMask();
    // Taken from the box after the mask handler has run, so it holds the text as finally shown and
    // not the stored serial.
    m_shownBeginSerial = m_edBeginSerial.GetWindowText();

    // Capacity.
    m_cbCapType.ResetContent();
    m_cbCapType.AddString("Default");
    m_cbCapType.AddString("IDEMA");
    if (fae.SHOW_MANUALLY_CAP) m_cbCapType.AddString("Manual");
    m_cbCapType.SetCurSel(m_capType);
    // Asked back from the list instead of using m_capType, because type 2 has no entry when
    // "Manual" is not offered.
    int const capSel = m_cbCapType.GetCurSel();
    m_cbDiskSize.ResetContent();
    if (capSel != 0 && capSel != 1) {
        m_cbDiskSize.AddString("Auto");
        m_cbDiskSize.EnableWindow(false);
        m_cbDiskSize.SetCurSel(0);
    } else {
        m_cbDiskSize.EnableWindow(true);
        int const lead = capSel == 0 ? 1 : 0;
        if (lead) m_cbDiskSize.AddString("Auto");
        int sel = -1;
        for (std::size_t i = 0; i < m_capList.size(); ++i) {
            m_cbDiskSize.AddString(std::to_string(static_cast<int>(m_capList[i])) + "GB");
            // The first match wins, and lead makes room for "Auto". With capacities 120, 240 and
            // 480 and a stored 240, the match at i = 1 selects entry 2 under "Default" and entry 1
            // under "IDEMA".
            if (sel < 0 && m_capList[i] == m_selectDiskSize) sel = static_cast<int>(i) + lead;
        }
        // "Auto" stands for a size of 0; a stored size the list lacks is
        // left unselected, so that a save keeps it.
        if (sel < 0 && lead && m_selectDiskSize == 0) sel = 0;
        m_cbDiskSize.SetCurSel(sel);
    }
    m_edManualCap.SetWindowText(std::to_string(static_cast<int>(static_cast<std::uint32_t>(m_manualDiskSize))));
    m_edManualCap.EnableWindow(capSel == 2);
    // Unlocking the page changes only the enable state of the manual box and the level button, so
    // what is hidden here stays hidden.
    if (!fae.SHOW_MANUALLY_CAP) {
        for (UINT id : {IDC_MANUAL_CAP_LABEL, IDC_MANUAL_CAP_GB, IDC_MANUAL_CAP, IDC_CAPACITY_LEVEL}) {
            GetDlgItem(static_cast<int>(id))->ShowWindow(ui::SW_HIDE);
        }
    }
    Fill(m_cbSpareRatio, {"1/32", "1/16", "1/8", "1/4"});
    // Comparing for equality works because these fractions are powers of two and exact in binary
    // floating point. Every other value, 1/4 included, selects the last entry.
    m_cbSpareRatio.SetCurSel(m_spareRatio == 1.0 / 32 ? 0 : m_spareRatio == 1.0 / 16 ? 1 : m_spareRatio == 1.0 / 8 ? 2 : 3);
    Fill(m_cbDiskType, {"SSD"});
    m_cbDiskType.SetCurSel(m_diskType);
    Fill(m_cbProductionTimeout, {"No timeout", "1 Min", "2 Min", "3 Min"});
    m_cbProductionTimeout.SetCurSel(m_productionTimeout);

    // Test procedure.
    Check(m_chkPretest, m_bPretest != 0);
    Check(m_chkRdtTest, m_bRdtTest != 0);
    GetDlgItem(IDC_RDT_SET)->EnableWindow(m_bRdtTest != 0);
    m_chkDownloadIsp.EnableWindow(m_bRdtTest != 0);
    bool const showLlf = conf->GetIsShowLlfCfgDel();
    m_chkLlf.ShowWindow(showLlf ? ui::SW_SHOW : ui::SW_HIDE);
    m_chkLlf.EnableWindow(m_bRdtTest != 0);
    m_chkSpi.EnableWindow(m_bSpiRdt != 0);
    m_chkDownloadSpi.EnableWindow(false);
    if (m_bRdtTest) {
        // OnRdtTest builds the same two lists when the RDT box is clicked, so entries have to be
        // changed in both places.
        Fill(m_cbPretestMode, {"0.Reference Original Bad", "1.Don't Reference Original Bad"});
        if (conf->GetIsShowBinCfgDlg()) m_cbPretestMode.AddString("2.RDT Sorting");
    } else {
        Fill(m_cbPretestMode, {"0.Reference Original Bad", "1.Don't Reference Original Bad", "2.Reference RunTime Bad",
                               "3.Reference RDT Bad", "4.Erase"});
    }
    // The stored scan type is not the list position: 1 stays 1, 4 stays 4, 5 becomes entry 3 and 7
    // becomes entry 2, with the others on entry 0. Entries 3 and 4 exist only in the list without
    // RDT.
    m_cbPretestMode.SetCurSel(m_scanType == 1 ? 1 : m_scanType == 4 ? 4 : m_scanType == 5 ? 3 : m_scanType == 7 ? 2 : 0);
    m_chkLogFile.ShowWindow(ui::SW_HIDE);
    m_cbLogType.ShowWindow(ui::SW_HIDE);
    // Scan type 5 is entry 3, the same condition under which OnSelChangePretestMode enables this
    // box and restores its tick.
    Check(m_chkCheckRdtResult, m_scanType == 5 && m_bCheckRdtResult);
    m_chkCheckRdtResult.EnableWindow(m_scanType == 5);
    Fill(m_cbProgramMode, {"0.SLC Mode", "1.TLC Mode", "2.HyBrid Mode", "3.SanDiskProgram dummy Mode"});
    m_cbProgramMode.SetCurSel(m_programMode);
    Check(m_chkProgramMode, m_bProgramMode != 0);

    bool const mapOn = m_chCeMap.IS_CH_CE_MAP != 0;
    Check(m_chkChCeMap, mapOn);
    for (std::size_t i = 0; i < m_chBoxes.size(); ++i) {
        // 0xFF marks a channel as left out, and every other value ticks its box. Box i belongs to
        // IS_CH[i], so the order of m_chBoxes matters; the CE boxes below work alike. The ticks
        // are set even when the map is off and the boxes are disabled.
        Check(*m_chBoxes[i], m_chCeMap.IS_CH[i] != 0xFF);
        m_chBoxes[i]->EnableWindow(mapOn);
    }
    for (std::size_t i = 0; i < m_ceBoxes.size(); ++i) {
        Check(*m_ceBoxes[i], m_chCeMap.IS_CE[i] != 0xFF);
        m_ceBoxes[i]->EnableWindow(mapOn);
    }

    Check(m_chkAdj, m_tranAdj.IS_TRAN_ADJ != 0);
    Check(m_chkAdjRandEnable, m_tranAdj.IS_ADJ_RANDOM_ENABLE != 0);
    if (fae.WARNING) {
        m_chkAdjWarning.ShowWindow(ui::SW_SHOW);
        Check(m_chkAdjWarning, m_tranAdj.IS_ADJ_WARNING != 0);
    } else {
        m_chkAdjWarning.ShowWindow(ui::SW_HIDE);
    }
    // Shown in decimal, as the apply reads it, whatever the label says.
    m_edTranAdjMaxEcc.SetWindowText(std::to_string(m_tranAdj.TRAN_ADJ_MAX_ECC));
    m_edTranAdjMaxEcc.EnableWindow(m_tranAdj.IS_TRAN_ADJ != 0);

    Check(m_chkDownloadIsp, m_bDownloadIsp != 0);
    Check(m_chkVersionMatch, m_bRdtVerMatch != 0);
    m_chkVersionMatch.EnableWindow(m_bRdtTest != 0);
    // A stored low-level format shows as ticked only when the box itself is shown, so a hidden box
    // is left clear.
    Check(m_chkLlf, showLlf && m_bLlf);
    m_chkLlf.EnableWindow(m_bRdtTest != 0);
    Check(m_chkSpi, m_bSpiRdt != 0);
    Check(m_chkDownloadSpi, conf->GetIsDownloadSpi());

    // CID settings.
    for (ui::CComboBox* list : {&m_cbFlashCtlDriving, &m_cbFlashDqsDriving}) {
        list->ResetContent();
        for (int k = 0; k < 12; ++k) {
            char text[8];
            // Twelve steps of 0x11 from 33h up to EEh, as 0x33 + 0x11 * 11 is 0xEE.
            std::snprintf(text, sizeof text, "%Xh", 0x33 + 0x11 * k);
            list->AddString(text);
        }
    }
    // Reverses the steps above: 0x77 gives 0x44 / 0x11 = 4, the entry "77h". The division drops
    // the remainder, so 0x50 lands on entry 1, "44h".
    m_cbFlashCtlDriving.SetCurSel((m_flashCtlDriving - 0x33) / 0x11);
    m_cbFlashDqsDriving.SetCurSel((m_flashDqsDriving - 0x33) / 0x11);
    m_cbFlashCtlDriving.EnableWindow(false);
    m_cbFlashDqsDriving.EnableWindow(false);
    Check(m_chkFlashIoDriving, m_bFlashIoDriving != 0);
    Fill(m_cbFlashClock, {"200 MHz", "187 MHz", "166 MHz", "100 MHz"});
    SelectFlashClockOfWords();
    // The same order as kPhyPresets, which OnSelChangeFormFactor indexes by this entry.
    Fill(m_cbFormFactor, {"2.5 Inch", "mSATA/HalfSlim"});
    m_cbFormFactor.SetCurSel(m_formFactor);
    Check(m_chkDm03h, m_bDm03h != 0);
    Check(m_chkDm07h, m_bDm07h != 0);
    Check(m_chkDm0Eh0Fh, m_bDm0Eh0Fh != 0);
    FillMaxSataSpeedList();
    Check(m_chkTrim, m_bTrim != 0);
    Check(m_chkSecurity, m_bSecurity != 0);
    Check(m_chkDisableSsc, m_bDisableSsc != 0);
    Check(m_chkHipm, m_bHipm != 0);
    Check(m_chkDipm, m_bDipm != 0);
    Check(m_chkDevSlp, m_bDevSlp != 0);

    GetDlgItem(IDC_MOVE_LOG_PATH)->SetWindowText(conf->GetMoveLogPath());
    Check(m_chkMpLogPath, conf->GetSaveMpdetailLog());
    GetDlgItem(IDC_MP_LOG_PATH)->SetWindowText(conf->GetSaveMpdetailLogPath());
}

// Works in two ways. An external set is shown as the only entry of a disabled list, with its path
// and the browse button available. Otherwise the list offers the sets in the program's own
// parameter folder, and browsing is off.
void CParameterDlg::FillParamFileList() {
    m_cbListNo.ResetContent();
    CWnd* browse = GetDlgItem(IDC_BROWSE_CFG);
    if (m_bExternalCfgPath) {
        m_edCfgPath.SetWindowText(m_strCfgPath);
        browse->EnableWindow(true);
        std::string const name = PublicW32::GetFileNameFromPath(m_strCfgPath);
        // A path without a file name part is shown whole, so the entry is not left blank.
        m_cbListNo.AddString(PublicW32::RemoveExtension(name.empty() ? m_strCfgPath : name));
        m_cbListNo.SetCurSel(0);
        m_cbListNo.EnableWindow(false);
        return;
    }
    m_edCfgPath.SetWindowText("");
    browse->EnableWindow(false);
    std::string const cur = PublicW32::GetFileNameFromPath(m_strCfgPath);
    std::string const folder = PublicW32::GetModulePath() + "\\UI_3\\Parameter";
    std::vector<std::string> all;
    PublicW32::GetAllFilePathsEx(folder, all, "*");
    std::vector<uiparam::ParamSetEntry> sets;
    // B.CONF is a .conf set as much as B.conf is.
    for (const std::string& path : all) {
        if (!uiparam::HasSetExt(path, "conf") && !uiparam::HasSetExt(path, "dat")) continue;
        std::string name = PublicW32::GetFileNameFromPath(path);
        // Both names are kept: the one without extension is shown, while the full one identifies
        // the set, so that A.conf and A.dat can be told apart when the current set is looked up.
        sets.push_back({PublicW32::RemoveExtension(name), name});
    }
    // Stays 0 when the current set is not in the folder, so the first set is selected then.
    int sel = 0;
    for (const uiparam::ParamSetEntry& set : uiparam::SortedSets(std::move(sets))) {
        // Uses the position AddString reports, so the selection does not rest on counting the
        // entries here.
        int const index = m_cbListNo.AddString(set.name);
        if (set.fileName == cur) sel = index;
    }
    m_cbListNo.SetCurSel(sel);
    m_cbListNo.EnableWindow(true);
}
