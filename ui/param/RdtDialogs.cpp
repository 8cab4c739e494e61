/*
 * Lays out and runs two dialogs, one for the RDT test settings and one for the bad-block limits by
 * class, which edit a _STR_RDT_PARAM owned by the caller through the pointer given to the
 * constructor, so the record has to outlive the dialog. The template functions place the controls,
 * DoDataExchange ties the member controls to them, OnInitDialog shows the record and the OK
 * handler writes the controls back into it. The drop-down lists rest on one convention: the index
 * of an entry is the value stored in the field. OK changes the record in memory; the settings are
 * written by SaveRdtParam, a separate call.
 */
#include "ui/param/RdtDialogs.h"


#include "common/SettingConf.h"
#include "ui/core/App.h"

using uiparam::Ctl;

namespace {

constexpr DWORD kVisible = WS_CHILD | WS_VISIBLE;
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST;

std::string Bits(int n) { return std::to_string(n) + " bit"; }
std::string Degrees(int n) { return std::to_string(n) + " 'C"; }
std::string Counts(int n) { return std::to_string(n) + " Counts"; }

// Selects the entry whose index is the field's value; a value without an
// entry leaves the list without a selection.
void Select(ui::CComboBox& combo, std::int64_t value) {
    // The range test keeps a value beyond the list from being passed as an index. With the 128
    // loop entries, 127 selects the last one, while 200 gives -1 and a blank list.
    combo.SetCurSel(value >= 0 && value < combo.GetCount() ? static_cast<int>(value) : -1);
}

// The selected index into the field; nothing without a selection.
template <typename T>
void Store(const ui::CComboBox& combo, T& field) {
    // Skipping -1 lets a value the list could not show survive OK: a loop count of 200 shows blank
    // and stays 200 unless the operator picks an entry.
    if (combo.GetCurSel() >= 0) field = static_cast<T>(combo.GetCurSel());
}

// Any state other than unchecked counts as 1, so the record's flags receive plain 0 or 1.
BOOL Checked(const ui::CButton& box) { return box.GetCheck() != ui::BST_UNCHECKED ? 1 : 0; }

// The control IDs come from the dialog class, so the template and DoDataExchange have to name the
// same set. Controls that are not addressed later, such as captions and frames, get ID 0.
ui::DialogTemplate RdtTestTemplate() {
    using D = CRDTTestCfgDlg;
    ui::DialogTemplate t{"RDT Test Setting", uiparam::Dlu(0, 0, 435, 279), {}};
    auto& c = t.controls;
    c.push_back(Ctl(0, "GroupBox", 7, 5, 205, 88, "Test Option"));
    c.push_back(Ctl(0, "Static", 14, 20, 70, 10, "Reference Mode"));
    c.push_back(Ctl(D::IDC_REF_MODE, "ComboBox", 85, 18, 120, 12, {}, kList));
    c.push_back(Ctl(0, "Static", 14, 38, 50, 10, "SLC Loops"));
    c.push_back(Ctl(D::IDC_SLC_LOOP, "ComboBox", 60, 36, 45, 12, {}, kList));
    c.push_back(Ctl(0, "Static", 112, 38, 45, 10, "TLC Loops"));
    c.push_back(Ctl(D::IDC_TLC_LOOP, "ComboBox", 158, 36, 47, 12, {}, kList));
    c.push_back(Ctl(0, "Static", 14, 58, 50, 10, "SLC ECC TH"));
    c.push_back(Ctl(D::IDC_SLC_ECC_TH, "ComboBox", 60, 56, 45, 12, {}, kList));
    c.push_back(Ctl(0, "Static", 112, 58, 45, 10, "TLC ECC TH"));
    c.push_back(Ctl(D::IDC_TLC_ECC_TH, "ComboBox", 158, 56, 47, 12, {}, kList));

    c.push_back(Ctl(0, "GroupBox", 7, 97, 205, 80, "Test Mode"));
    c.push_back(Ctl(D::IDC_ERASE, "CheckBox", 14, 110, 45, 10, "Erase"));
    c.push_back(Ctl(D::IDC_PROGRAM, "CheckBox", 62, 110, 45, 10, "Program"));
    c.push_back(Ctl(D::IDC_READ, "CheckBox", 112, 110, 40, 10, "Read"));
    c.push_back(Ctl(D::IDC_SCAN_RETRY, "CheckBox", 155, 110, 55, 10, "Enable Retry"));
    c.push_back(Ctl(0, "GroupBox", 14, 124, 190, 48, "Read/Write Sequence"));
    // WS_GROUP opens the radio group here. DDX_Radio is given this first button's ID and counts
    // from it, so "One Block" is 0 and "Write All Block" is 1; the order of the two buttons is
    // part of the stored meaning.
    c.push_back(Ctl(D::IDC_ONE_BLOCK_WR, "Radio", 22, 138, 150, 10, "One Block Write/Read", kVisible | WS_GROUP));
    c.push_back(Ctl(D::IDC_ALL_BLOCK_WR, "Radio", 22, 154, 150, 10, "Write All Block then Read"));
    // This WS_GROUP closes the radio group begun above, so the controls after the second radio
    // button do not belong to it.
    c.push_back(Ctl(0, "Static", 14, 184, 45, 10, "LED Mode", kVisible | WS_GROUP));
    c.push_back(Ctl(D::IDC_LED_MODE, "ComboBox", 60, 182, 145, 12, {}, kList));

    c.push_back(Ctl(0, "GroupBox", 218, 5, 210, 125, "RDT Fail Threshold"));
    struct Row {
        UINT id;
        const char* label;
    };
    // The order of the rows decides the place on screen and nothing else, since the values are
    // tied to the lists by ID.
    const Row rows[] = {{D::IDC_TEMP_TH, "Temperature"},
                        {D::IDC_TOTAL_FAIL, "Total Fail CntTH"},
                        {D::IDC_ERASE_FAIL, "Erase Fail CntTH"},
                        {D::IDC_PROGRAM_FAIL, "Program Fail CntTH"},
                        {D::IDC_READ_FAIL, "Read Fail CntTH"},
                        {D::IDC_BAD_BLOCK_LUN, "Bad Block CntTH/Lun"},
                        {D::IDC_ERASE_FAIL_LUN, "Erase Fail CntTH/Lun"},
                        {D::IDC_PROGRAM_FAIL_LUN, "Program Fail CntTH/Lun"},
                        {D::IDC_READ_FAIL_LUN, "Read Fail CntTH/Lun"},
                        {D::IDC_VDT_CNT, "VDT CntTH"}};
    for (int i = 0; i < 10; ++i) {
        // Two columns of five, filled downwards. Row 7 gives x = 326 and y = 20 + 2 * 21 = 62,
        // with its list 9 units lower at 71. The loop bound, the 5 and the table length have to
        // change together.
        int const x = i < 5 ? 224 : 326, y = 20 + (i % 5) * 21;
        c.push_back(Ctl(0, "Static", x, y, 98, 9, rows[i].label));
        c.push_back(Ctl(rows[i].id, "ComboBox", x, y + 9, 92, 12, {}, kList));
    }

    c.push_back(Ctl(D::IDC_WARNING_GROUP, "GroupBox", 218, 134, 210, 50, ""));
    // The box sits on the top edge of the group frame, whose own caption is empty, and so serves
    // as its title.
    c.push_back(Ctl(D::IDC_WARNING, "CheckBox", 226, 133, 80, 10, "RDT Fail Warning"));
    c.push_back(Ctl(D::IDC_TH_PROG_LABEL, "Static", 226, 150, 90, 10, "TH_PROG_BAD_COUNT\xA3\xBA"));
    c.push_back(Ctl(D::IDC_TH_PROG, "Edit", 320, 148, 60, 12));
    c.push_back(Ctl(D::IDC_TH_READ_LABEL, "Static", 226, 166, 90, 10, "TH_READ_BAD_COUNT\xA3\xBA"));
    c.push_back(Ctl(D::IDC_TH_READ, "Edit", 320, 164, 60, 12));

    c.push_back(Ctl(0, "GroupBox", 7, 200, 421, 48, "RDT Result Check"));
    c.push_back(Ctl(D::IDC_ADVANCE, "CheckBox", 14, 213, 110, 10, "Advanced RDT result check"));
    c.push_back(Ctl(D::IDC_ADVANCE_ERASE, "CheckBox", 130, 213, 40, 10, "Erase"));
    c.push_back(Ctl(D::IDC_ADVANCE_SLC_READ, "CheckBox", 175, 213, 50, 10, "Slc Read"));
    c.push_back(Ctl(D::IDC_ADVANCE_PROG, "CheckBox", 230, 213, 40, 10, "Prog"));
    c.push_back(Ctl(D::IDC_LUN_CAP_BALANCE, "CheckBox", 14, 230, 110, 10, "Lun Cap balance Check"));
    c.push_back(Ctl(D::IDC_ECC_SORT, "CheckBox", 130, 230, 80, 10, "ECC Sort check"));

    // Return presses OK, as its look tells.
    c.push_back(Ctl(D::IDC_OK, "Button", 310, 256, 55, 16, "OK", WS_CHILD | WS_VISIBLE | ui::BS_DEFPUSHBUTTON));
    c.push_back(Ctl(D::IDC_CANCEL, "Button", 372, 256, 55, 16, "Cancel"));
    return t;
}

ui::DialogTemplate BadBlkLevelTemplate() {
    using D = CRDTBadBlkLevleCfgDlg;
    ui::DialogTemplate t{"Bad Blk Level Setting", uiparam::Dlu(0, 0, 233, 130), {}};
    auto& c = t.controls;
    c.push_back(Ctl(0, "GroupBox", 18, 3, 206, 107));
    c.push_back(Ctl(D::IDC_CHECK_LEVEL, "CheckBox", 29, 2, 80, 10, "CheckBadBlkLevel"));
    c.push_back(Ctl(0, "Static", 88, 19, 30, 9, "Prog"));
    c.push_back(Ctl(0, "Static", 145, 19, 30, 9, "Read"));
    const int ys[] = {31, 52, 71, 91};
    for (UINT row = 0; row < 4; ++row) {
        // The IDs are computed, so the four class buttons and the eight edits need consecutive
        // numbers. Row 2 (Class3) gets edits IDC_FIRST_EDIT + 4 for Prog and + 5 for Read, the
        // same even/odd pairing that Limit() uses to find the field.
        c.push_back(Ctl(D::IDC_CLASS1 + row, "Button", 28, ys[row], 45, 14, "Class" + std::to_string(row + 1)));
        c.push_back(Ctl(D::IDC_FIRST_EDIT + 2 * row, "Edit", 80, ys[row], 50, 14));
        c.push_back(Ctl(D::IDC_FIRST_EDIT + 2 * row + 1, "Edit", 137, ys[row], 50, 14));
    }
    c.push_back(Ctl(D::IDC_OK, "Button", 168, 114, 50, 14, "OK"));
    return t;
}

}  // namespace

// ---- RDT test settings ----

CRDTTestCfgDlg::CRDTTestCfgDlg(_STR_RDT_PARAM* rdtParam)
    : ui::CDialog(RdtTestTemplate()), m_pRdtParam(rdtParam) {
    OnCommandId(IDC_OK, [this] { OnOK(); });
    OnCommandId(IDC_CANCEL, [this] { OnCancel(); });
    // Program and Advance have dependent boxes, which are adjusted at each click. Read has none,
    // so its handler is empty.
    OnCommandId(IDC_PROGRAM, [this] { OnProgram(); });
    OnCommandId(IDC_ADVANCE, [this] { OnAdvance(); });
    OnCommandId(IDC_READ, [] {});
}

void CRDTTestCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    const std::pair<int, ui::CComboBox*> combos[] = {
        {IDC_REF_MODE, &m_cbRefMode},           {IDC_SLC_LOOP, &m_cbSlcLoop},
        {IDC_TLC_LOOP, &m_cbTlcLoop},           {IDC_SLC_ECC_TH, &m_cbSlcEcc},
        {IDC_TLC_ECC_TH, &m_cbTlcEcc},          {IDC_TEMP_TH, &m_cbTemp},
        {IDC_TOTAL_FAIL, &m_cbTotalFail},       {IDC_ERASE_FAIL, &m_cbEraseFail},
        {IDC_PROGRAM_FAIL, &m_cbProgramFail},   {IDC_READ_FAIL, &m_cbReadFail},
        {IDC_BAD_BLOCK_LUN, &m_cbBadBlockLun},  {IDC_ERASE_FAIL_LUN, &m_cbEraseFailLun},
        {IDC_PROGRAM_FAIL_LUN, &m_cbProgramFailLun}, {IDC_READ_FAIL_LUN, &m_cbReadFailLun},
        {IDC_VDT_CNT, &m_cbVdtCnt},             {IDC_LED_MODE, &m_cbLedMode}};
    // Attaches the member controls to the dialog's items. OnInitDialog therefore touches them
    // after the base class call, not before.
    for (const auto& [id, combo] : combos) ui::DDX_Control(pDX, id, *combo);
    const std::pair<int, ui::CButton*> boxes[] = {
        {IDC_ERASE, &m_chkErase},           {IDC_PROGRAM, &m_chkProgram},
        {IDC_READ, &m_chkRead},             {IDC_SCAN_RETRY, &m_chkScanRetry},
        {IDC_WARNING, &m_chkWarning},       {IDC_ADVANCE, &m_chkAdvance},
        {IDC_ADVANCE_ERASE, &m_chkAdvanceErase}, {IDC_ADVANCE_SLC_READ, &m_chkAdvanceSlcRead},
        {IDC_ADVANCE_PROG, &m_chkAdvanceProg},   {IDC_LUN_CAP_BALANCE, &m_chkLunCapBalance},
        {IDC_ECC_SORT, &m_chkEccSort}};
    for (const auto& [id, box] : boxes) ui::DDX_Control(pDX, id, *box);
    ui::DDX_Control(pDX, IDC_TH_PROG, m_edThProg);
    ui::DDX_Control(pDX, IDC_TH_READ, m_edThRead);
    // Moves the radio choice between the buttons and m_nSequence, where -1 stands for no button
    // checked. OnOK depends on this transfer when it calls UpdateData(true).
    ui::DDX_Radio(pDX, IDC_ONE_BLOCK_WR, m_nSequence);
}

// Pairs nine threshold lists with their record fields, so that filling, selecting and storing run
// over the same table and cannot drift apart. The pointers refer to this dialog's own controls.
// Temperature is left out because its list has another unit and length.
std::array<CRDTTestCfgDlg::CountList, 9> CRDTTestCfgDlg::CountLists() {
    return {{{&m_cbTotalFail, &_STR_RDT_PARAM::TOTAL_FAIL_CNT_TH},
             {&m_cbEraseFail, &_STR_RDT_PARAM::ERASE_FAIL_CNT_TH},
             {&m_cbProgramFail, &_STR_RDT_PARAM::PROGRAM_FAIL_CNT_TH},
             {&m_cbReadFail, &_STR_RDT_PARAM::READ_FAIL_CNT_TH},
             {&m_cbBadBlockLun, &_STR_RDT_PARAM::BAD_BLOCK_CNT_TH},
             {&m_cbVdtCnt, &_STR_RDT_PARAM::VDT_CNT_TH},
             {&m_cbEraseFailLun, &_STR_RDT_PARAM::ERASE_FAIL_CNT_TH_LUN},
             {&m_cbProgramFailLun, &_STR_RDT_PARAM::PROGRAM_FAIL_CNT_TH_LUN},
             {&m_cbReadFailLun, &_STR_RDT_PARAM::READ_FAIL_CNT_TH_LUN}}};
}

BOOL CRDTTestCfgDlg::OnInitDialog() {
    const _STR_RDT_PARAM& r = *m_pRdtParam;
    // The radio group is set below from the record, not from the last run.
    m_nSequence = -1;
    ui::CDialog::OnInitDialog();

    m_cbRefMode.ResetContent();
    m_cbRefMode.AddString("0:Ref pretest bad block Mode");
    m_cbRefMode.AddString("1:No Ref Mode");
    Select(m_cbRefMode, r.REF_MODE);
    m_cbSlcLoop.ResetContent();
    m_cbTlcLoop.ResetContent();
    // Entry 0 reads "Disable" and entry n reads n, which keeps index and stored value equal. The
    // ECC lists below follow the same scheme up to 60.
    for (int n = 0; n <= 127; ++n) {
        std::string const item = n == 0 ? std::string("Disable") : std::to_string(n);
        m_cbSlcLoop.AddString(item);
        m_cbTlcLoop.AddString(item);
    }
    Select(m_cbSlcLoop, r.SLC_LOOP);
    Select(m_cbTlcLoop, r.TLC_LOOP);
    m_cbSlcEcc.ResetContent();
    m_cbTlcEcc.ResetContent();
    for (int n = 0; n <= 60; ++n) {
        std::string const item = n == 0 ? std::string("Disable") : Bits(n);
        m_cbSlcEcc.AddString(item);
        m_cbTlcEcc.AddString(item);
    }
    Select(m_cbSlcEcc, r.SLC_ECC_TH);
    Select(m_cbTlcEcc, r.TLC_ECC_TH);

    // Erase is a fixed part of the test: the box is ticked and locked whatever IS_ERASE holds, and
    // OnOK then stores 1.
    m_chkErase.SetCheck(ui::BST_CHECKED);
    m_chkErase.EnableWindow(false);
    // Read requires Program. A record with IS_READ set and IS_PROGRAM clear is shown with both
    // ticked, and OK then stores both; with both clear, Read is locked until Program is ticked.
    if (r.IS_READ) {
        m_chkProgram.SetCheck(ui::BST_CHECKED);
        m_chkRead.SetCheck(ui::BST_CHECKED);
        m_chkRead.EnableWindow(true);
    } else {
        m_chkProgram.SetCheck(r.IS_PROGRAM ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        m_chkRead.SetCheck(ui::BST_UNCHECKED);
        m_chkRead.EnableWindow(r.IS_PROGRAM != 0);
    }
    m_chkProgram.EnableWindow(true);

    m_chkScanRetry.SetCheck(r.SCAN_RETRY_EN ? ui::BST_CHECKED : ui::BST_UNCHECKED);
    m_chkAdvance.SetCheck(r.ADVANCE_RDT_RESULT_CHECK ? 1 : 0);
    m_chkAdvanceErase.SetCheck(r.ADVANCE_RDT_RESULT_CHECK_ERASE_BLK ? 1 : 0);
    m_chkAdvanceSlcRead.SetCheck(r.ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK ? 1 : 0);
    m_chkAdvanceProg.SetCheck(r.ADVANCE_RDT_RESULT_CHECK_PROG ? 1 : 0);
    m_chkLunCapBalance.SetCheck(r.LUN_CAP_BALANCE_CHECK ? 1 : 0);
    m_chkEccSort.SetCheck(r.ECC_SORT_CHECK ? 1 : 0);
    // Of the boxes beside the advanced check, Prog is the one that is locked while the check is
    // off; Erase and Slc Read stay usable.
    m_chkAdvanceProg.EnableWindow(r.ADVANCE_RDT_RESULT_CHECK != 0);

    // Values 0 and 1 are the radio indexes themselves; a larger value leaves both buttons
    // unchecked.
    m_nSequence = r.WRITE_READ_SQ <= 1 ? static_cast<int>(r.WRITE_READ_SQ) : -1;
    // The base class call has already run the exchange with -1, so the radio group alone is
    // transferred again, in the direction from member to control.
    ui::CDataExchange load(this, false);
    ui::DDX_Radio(&load, IDC_ONE_BLOCK_WR, m_nSequence);

    m_cbTemp.ResetContent();
    for (const CountList& list : CountLists()) list.combo->ResetContent();
    m_cbTemp.AddString("Don't care");
    for (const CountList& list : CountLists()) list.combo->AddString("Don't care");
    for (int n = 1; n <= 255; ++n) {
        // The temperature list stops at 100 while the count lists go on to 255. Entry 0, "Don't
        // care", was added first, so degree n and count n land at index n.
        if (n <= 100) m_cbTemp.AddString(Degrees(n));
        for (const CountList& list : CountLists()) list.combo->AddString(Counts(n));
    }
    Select(m_cbTemp, r.TEMP_TH);
    for (const CountList& list : CountLists()) Select(*list.combo, r.*list.field);

    m_cbLedMode.ResetContent();
    // With a single entry, a LED_MODE other than 0 shows no selection and is kept by Store().
    m_cbLedMode.AddString("0:High active Mode(default)");
    Select(m_cbLedMode, r.LED_MODE);

    // The field-engineer setting decides whether the warning group is seen. Hidden controls are
    // still filled below and still read by OnOK.
    bool const warning = CSettingConf::GetInstance()->GetFaeSet().WARNING != 0;
    for (UINT id : {IDC_WARNING_GROUP, IDC_WARNING, IDC_TH_PROG_LABEL, IDC_TH_READ_LABEL, IDC_TH_PROG, IDC_TH_READ}) {
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->ShowWindow(warning ? ui::SW_SHOW : ui::SW_HIDE);
    }
    // The warning controls show the file's values, not the record's.
    _STR_RDT_PARAM file = *m_pRdtParam;
    // The settings are read into a copy, so opening the dialog does not alter the shared record;
    // the values shown reach it when OnOK reads the boxes.
    CSettingConf::GetInstance()->GetRdtParam(&file);
    m_chkWarning.SetCheck(file.IS_WARNING ? ui::BST_CHECKED : ui::BST_UNCHECKED);
    // The cast shows the unsigned count as signed, so 0xFFFFFFFF appears as -1. OnOK converts back
    // through std::int32_t for the same reason.
    m_edThProg.SetWindowText(std::to_string(static_cast<int>(file.TH_PROG_BAD_COUNT)));
    m_edThRead.SetWindowText(std::to_string(static_cast<int>(file.TH_READ_BAD_COUNT)));
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

// Keeps the rule that Read needs Program: clearing Program also clears and locks Read, while
// ticking it merely unlocks Read and leaves the choice to the operator.
void CRDTTestCfgDlg::OnProgram() {
    if (m_chkProgram.GetCheck() != ui::BST_UNCHECKED) {
        m_chkRead.EnableWindow(true);
    } else {
        m_chkRead.SetCheck(ui::BST_UNCHECKED);
        m_chkRead.EnableWindow(false);
    }
}

// Locking the box leaves its tick in place, so OnOK stores that tick even while the advanced check
// is off.
void CRDTTestCfgDlg::OnAdvance() { m_chkAdvanceProg.EnableWindow(m_chkAdvance.GetCheck() != ui::BST_UNCHECKED); }

void CRDTTestCfgDlg::OnOK() {
    _STR_RDT_PARAM& r = *m_pRdtParam;
    Store(m_cbRefMode, r.REF_MODE);
    Store(m_cbSlcLoop, r.SLC_LOOP);
    Store(m_cbTlcLoop, r.TLC_LOOP);
    // Tests the record after the lists were stored, not the lists themselves, so a kept loop value
    // without an entry counts as enabled. On refusal the dialog stays open for another choice.
    if (r.SLC_LOOP == 0 && r.TLC_LOOP == 0) {
        ui::AfxMessageBox(kBothLoopsDisabled, MB_OK);
        return;
    }
    Store(m_cbSlcEcc, r.SLC_ECC_TH);
    Store(m_cbTlcEcc, r.TLC_ECC_TH);
    r.IS_ERASE = Checked(m_chkErase);
    r.IS_PROGRAM = Checked(m_chkProgram);
    r.IS_READ = Checked(m_chkRead);
    r.SCAN_RETRY_EN = static_cast<BYTE>(Checked(m_chkScanRetry));
    r.ADVANCE_RDT_RESULT_CHECK = Checked(m_chkAdvance);
    r.ADVANCE_RDT_RESULT_CHECK_ERASE_BLK = Checked(m_chkAdvanceErase);
    r.ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK = Checked(m_chkAdvanceSlcRead);
    r.ADVANCE_RDT_RESULT_CHECK_PROG = Checked(m_chkAdvanceProg);
    r.LUN_CAP_BALANCE_CHECK = Checked(m_chkLunCapBalance);
    r.ECC_SORT_CHECK = Checked(m_chkEccSort);
    r.IS_WARNING = Checked(m_chkWarning);
    r.TH_PROG_BAD_COUNT = static_cast<DWORD>(static_cast<std::int32_t>(uiparam::LeadingNumber(m_edThProg.GetWindowText())));
    r.TH_READ_BAD_COUNT = static_cast<DWORD>(static_cast<std::int32_t>(uiparam::LeadingNumber(m_edThRead.GetWindowText())));
    // Has to come before the next line, because it brings the checked radio button into
    // m_nSequence.
    UpdateData(true);
    // Unlike the lists, an unknown sequence is not preserved: a record holding 5 opens with no
    // button checked and becomes 1 on OK.
    r.WRITE_READ_SQ = m_nSequence == 0 ? 0u : 1u;  // none checked counts as "all blocks, then read"
    Store(m_cbTemp, r.TEMP_TH);
    for (const CountList& list : CountLists()) Store(*list.combo, r.*list.field);
    Store(m_cbLedMode, r.LED_MODE);
    EndDialog(IDOK);
}

// Writes the record to the settings and returns whether that succeeded. IS_ERASE is forced to 1
// here as well, which covers a record that has not been through this dialog's OK.
bool CRDTTestCfgDlg::SaveRdtParam() {
    m_pRdtParam->IS_ERASE = 1;
    return CSettingConf::GetInstance()->SetRdtParam(*m_pRdtParam);
}

// ---- bad-block levels ----

CRDTBadBlkLevleCfgDlg::CRDTBadBlkLevleCfgDlg(_STR_RDT_PARAM* rdtParam)
    : ui::CDialog(BadBlkLevelTemplate()), m_pRdtParam(rdtParam) {
    OnCommandId(IDC_OK, [this] { OnOkButton(); });
    OnCommandId(IDC_CHECK_LEVEL, [this] { EnableLevels(m_chkCheckLevel.GetCheck() != ui::BST_UNCHECKED); });
}

void CRDTBadBlkLevleCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_CHECK_LEVEL, m_chkCheckLevel);
    for (UINT i = 0; i < m_btnClasses.size(); ++i) ui::DDX_Control(pDX, static_cast<int>(IDC_CLASS1 + i), m_btnClasses[i]);
    for (UINT i = 0; i < m_edLevels.size(); ++i) ui::DDX_Control(pDX, static_cast<int>(IDC_FIRST_EDIT + i), m_edLevels[i]);
}

BOOL CRDTBadBlkLevleCfgDlg::OnInitDialog() {
    BOOL const result = ui::CDialog::OnInitDialog();
    ShowParam();
    uiparam::FitCaptionsToText(*this);
    return result;
}

// Maps an edit's index to its field: i / 2 is the class and odd means Read, so 5 is the Read limit
// of Class3. Returning a reference lets ShowParam read and OnOkButton write through the same
// mapping.
DWORD& CRDTBadBlkLevleCfgDlg::Limit(std::size_t i) {
    _STR_RDT_BAD_BLK_LEVEL& level = m_pRdtParam->BAD_BLK_LEVEL[i / 2];
    return i % 2 == 0 ? level.PROG_BAD_BLK_LEVEL : level.READ_BAD_BLK_LEVEL;
}

// The last two edits belong to Class4, whose limits are fixed, so they are locked again even when
// the others are enabled.
void CRDTBadBlkLevleCfgDlg::EnableLevels(bool enable) {
    for (ui::CEdit& edit : m_edLevels) edit.EnableWindow(enable);
    m_edLevels[6].EnableWindow(false);
    m_edLevels[7].EnableWindow(false);
}

void CRDTBadBlkLevleCfgDlg::ShowParam() {
    for (std::size_t i = 0; i < m_btnClasses.size(); ++i) {
        ui::CMFCButton& b = m_btnClasses[i];
        b.m_nFlatStyle = ui::CMFCButton::BUTTONSTYLE_NOBORDERS;
        // The class colour is the button's face, which a transparent button would not paint.
        b.m_bTransparent = false;
        b.SetFaceColor(kClassColors[i]);
    }
    bool const on = m_pRdtParam->IS_CHECK_BAD_BLK_LEVEL != 0;
    m_chkCheckLevel.SetCheck(on ? ui::BST_CHECKED : ui::BST_UNCHECKED);
    for (std::size_t i = 0; i < m_edLevels.size(); ++i) {
        // A stored 0xFFFFFFFF becomes -1 here and means that no limit is set; it is shown as an
        // empty box, and OnOkButton turns an empty box back into -1.
        auto const limit = static_cast<std::int32_t>(Limit(i));
        m_edLevels[i].SetWindowText(limit == -1 ? std::string() : std::to_string(limit));
    }
    EnableLevels(on);
    // Has to follow the loop, which has just put the record's own Class4 values into these two
    // boxes.
    m_edLevels[6].SetWindowText(std::to_string(kClass4Limit));
    m_edLevels[7].SetWindowText(std::to_string(kClass4Limit));
}

void CRDTBadBlkLevleCfgDlg::OnOkButton() {
    m_pRdtParam->IS_CHECK_BAD_BLK_LEVEL = m_chkCheckLevel.GetCheck() != ui::BST_UNCHECKED ? 1 : 0;
    // Reads the locked boxes too, so the limits are kept while the level check is off, and Class4
    // receives kClass4Limit from the text ShowParam placed there.
    for (std::size_t i = 0; i < m_edLevels.size(); ++i) {
        std::string const text = m_edLevels[i].GetWindowText();
        std::int32_t const limit = text.empty() ? -1 : static_cast<std::int32_t>(uiparam::LeadingNumber(text));
        Limit(i) = static_cast<DWORD>(limit);
    }
    EndDialog(IDOK);
}
