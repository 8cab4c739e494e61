/*
 * Runs one page of the engineer's frame: it copies the stored record and controller values into
 * members, shows them in the controls and writes them back in separate steps. The constructor
 * loads the members, OnInitDialog puts them on screen, and GetUIParam has to run before SaveParam,
 * because SaveParam writes the members and does not look at the controls. The fixed-flash list
 * shows readable entry texts while the record holds flash sections, so AddFlashEntries expands a
 * section into entries and GetUIParam reduces the entries to sections again.
 */
#include "ui/param/FaeCfgDlg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "production/DiskParamCheck.h"
#include "ui/config/CfgCheck.h"
#include "ui/core/App.h"
#include "ui/core/EditStyles.h"
#include "ui/param/ParamDialogKit.h"

using uiparam::Ctl;

// The position here is also the index into RDT_SCAN_CIRCLE and m_edCircles: entry 1, control 1007,
// edits RDT_SCAN_CIRCLE[1]. The IDs are not consecutive, as 1006 is left out.
const std::array<UINT, 8> CFAECfgDlg::kCircleEdits = {1005, 1007, 1008, 1009, 1010, 1011, 1012, 1013};
// ShowParam selects these rows by number and GetUIParam falls back to row 2, so a change of order
// here has to be made in both.
const std::array<CFAECfgDlg::Controller, 3> CFAECfgDlg::kControllers = {{
    {"VaqTarq", 3, 2, TRUE},
    {"VaqPell", 5, 2, TRUE},
    {"VaqVosk", 4, 3, FALSE},
}};

namespace {

constexpr DWORD kList = WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST;
// A sorted list places a new entry by its text, so its index is not known beforehand; SelectChosen
// therefore looks the entry up by text.
constexpr DWORD kSortedList = kList | ui::CBS_SORT;

struct Switch {
    UINT id;
    const char* caption;
    BOOL _STR_FAE_SET::*field;
};
// ShowParam and GetUIParam both walk this table, so a new row is shown and read back without
// further code, provided ConfigTemplate creates its check box. FIX_FLASH_EN is handled apart
// because it also enables the fixed-flash controls.
const Switch kSwitches[] = {
    {CFAECfgDlg::IDC_PRETEST, "Pretest", &_STR_FAE_SET::PRETEST},
    {CFAECfgDlg::IDC_WARNING, "Warning", &_STR_FAE_SET::WARNING},
    {CFAECfgDlg::IDC_K1_PLAN, "K1_Plan", &_STR_FAE_SET::K1_SUPPORT_SELECT_PLAN},
    {CFAECfgDlg::IDC_CHECK_VERSION, "CheckVersion", &_STR_FAE_SET::CHECK_VERSION},
    {CFAECfgDlg::IDC_CHECK_RDT_LOOP, "CheckRDTLoop", &_STR_FAE_SET::CHECK_RDT_LOOP},
    {CFAECfgDlg::IDC_CHANGE_FLASH, "96G/58G", &_STR_FAE_SET::SUPPORT_CHANGE_FLASH},
    {CFAECfgDlg::IDC_SHOW_MANUALLY_CAP, "ShowManuallyCap", &_STR_FAE_SET::SHOW_MANUALLY_CAP},
};

ui::DialogTemplate ConfigTemplate() {
    using D = CFAECfgDlg;
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 330, 225), {}};
    auto& c = t.controls;
    c.push_back(Ctl(0, "Static", 10, 10, 24, 10, "MCU:"));
    c.push_back(Ctl(D::IDC_MCU, "ComboBox", 36, 8, 70, 12, {}, kList));
    c.push_back(Ctl(D::IDC_UPDATE_CHECK_FILE, "Button", 230, 6, 90, 14, "UpdateCheckFile"));
    c.push_back(Ctl(D::IDC_PRETEST, "CheckBox", 10, 28, 60, 10, "Pretest"));
    c.push_back(Ctl(D::IDC_WARNING, "CheckBox", 80, 28, 60, 10, "Warning"));
    c.push_back(Ctl(D::IDC_K1_PLAN, "CheckBox", 150, 28, 60, 10, "K1_Plan"));
    c.push_back(Ctl(D::IDC_CHANGE_FLASH, "CheckBox", 10, 42, 60, 10, "96G/58G"));
    c.push_back(Ctl(D::IDC_SHOW_MANUALLY_CAP, "CheckBox", 80, 42, 80, 10, "ShowManuallyCap"));
    c.push_back(Ctl(0, "Static", 10, 58, 50, 10, "CustomerInfo"));
    c.push_back(Ctl(D::IDC_CUSTOMER, "Edit", 62, 56, 50, 13));
    c.push_back(Ctl(0, "Static", 130, 58, 70, 10, "VDT Level(1.8V+X)"));
    c.push_back(Ctl(D::IDC_VDT_LEVEL, "Edit", 202, 56, 30, 13));
    c.push_back(Ctl(0, "GroupBox", 240, 24, 80, 22, "K2"));
    c.push_back(Ctl(D::IDC_CHECK_RDT_LOOP, "CheckBox", 246, 33, 70, 10, "CheckRDTLoop"));
    c.push_back(Ctl(0, "GroupBox", 240, 48, 80, 22, "K3"));
    c.push_back(Ctl(D::IDC_CHECK_VERSION, "CheckBox", 246, 57, 70, 10, "CheckVersion"));
    c.push_back(Ctl(0, "GroupBox", 7, 74, 316, 64, "RDT"));
    for (std::size_t i = 0; i < D::kCircleEdits.size(); ++i) {
        // Four edits stand in a row: i = 5 is column 1 of row 1, which gives x = 90 and y = 110.
        int const x = 12 + static_cast<int>(i % 4) * 78;
        int const y = 86 + static_cast<int>(i / 4) * 24;
        c.push_back(Ctl(0, "Static", x, y, 74, 8, "RDT_SCAN_CIRCLE_" + std::to_string(i)));
        c.push_back(Ctl(D::kCircleEdits[i], "Edit", x, y + 9, 40, 12));
    }
    c.push_back(Ctl(D::IDC_FIX_FLASH_EN, "CheckBox", 10, 146, 80, 10, "FIX_FLASH_EN"));
    c.push_back(Ctl(0, "Static", 10, 164, 50, 10, "Flash Select"));
    c.push_back(Ctl(D::IDC_FLASH_SELECT, "ComboBox", 62, 162, 200, 12, {}, kSortedList));
    c.push_back(Ctl(D::IDC_ADD, "Button", 270, 161, 50, 14, "ADD"));
    c.push_back(Ctl(0, "Static", 10, 184, 50, 10, "Fix_ID"));
    c.push_back(Ctl(D::IDC_FIX_ID, "ComboBox", 62, 182, 200, 12, {}, kSortedList));
    c.push_back(Ctl(D::IDC_DELETE, "Button", 270, 181, 50, 14, "Delete"));
    return t;
}

std::string Upper(std::string text) {
    // std::toupper needs an unsigned char value, so a byte above 0x7F must not reach it as a
    // negative char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return text;
}

// "A,<gbit>Gbit,<name>(B<inside>)<after>(M)".
std::string Entry(const std::string& a, WORD gbit, const std::string& name, const std::string& b, const char* inside,
                  const char* after, const std::string& model) {
    // With a "X", gbit 512, name "N", b "M16", nothing inside, after "_96GB" and model "T" the
    // text is "X,512Gbit,N(M16)_96GB(T)". GetUIParam gets the part number back out of this text,
    // so its form matters beyond display.
    return a + "," + std::to_string(gbit) + "Gbit," + name + "(" + b + inside + ")" + after + "(" + model + ")";
}

std::string SelectedText(const ui::CComboBox& list) {
    int const sel = list.GetCurSel();
    return sel < 0 ? std::string() : list.GetLBText(sel);
}

void Check(ui::CButton& box, bool on) { box.SetCheck(on ? ui::BST_CHECKED : ui::BST_UNCHECKED); }
BOOL Checked(const ui::CButton& box) { return box.GetCheck() == ui::BST_CHECKED ? TRUE : FALSE; }

}  // namespace

// Loading here gives the members their stored values before a window exists. If the page is saved
// without having been created, those values are written back unchanged.
CFAECfgDlg::CFAECfgDlg() : CFaePageBase(ConfigTemplate()) {
    LoadParam();
    OnCommandId(IDC_ADD, [this] { OnAdd(); });
    OnCommandId(IDC_DELETE, [this] { OnDelete(); });
    // Only the controls follow the click; the record takes the new state in GetUIParam.
    OnCommandId(IDC_FIX_FLASH_EN, [this] { EnableFixControls(Checked(m_chkFixFlashEn) != 0); });
    OnCommandId(IDC_UPDATE_CHECK_FILE, [this] { OnUpdateCheckFile(); });
    OnControl(IDC_CUSTOMER, ui::EN_CHANGE, [this] { OnCustomerChanged(); });
}

void CFAECfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    CFaePageBase::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_MCU, m_cbMcu);
    ui::DDX_Control(pDX, IDC_FLASH_SELECT, m_cbFlashSelect);
    ui::DDX_Control(pDX, IDC_FIX_ID, m_cbFixId);
    const std::pair<int, ui::CButton*> boxes[] = {
        {IDC_PRETEST, &m_chkPretest},           {IDC_WARNING, &m_chkWarning},
        {IDC_K1_PLAN, &m_chkK1Plan},            {IDC_CHANGE_FLASH, &m_chkChangeFlash},
        {IDC_SHOW_MANUALLY_CAP, &m_chkShowManuallyCap}, {IDC_CHECK_RDT_LOOP, &m_chkCheckRdtLoop},
        {IDC_CHECK_VERSION, &m_chkCheckVersion}, {IDC_FIX_FLASH_EN, &m_chkFixFlashEn}};
    for (const auto& [id, box] : boxes) ui::DDX_Control(pDX, id, *box);
    ui::DDX_Control(pDX, IDC_CUSTOMER, m_edCustomer);
    ui::DDX_Control(pDX, IDC_VDT_LEVEL, m_edVdtLevel);
    for (std::size_t i = 0; i < kCircleEdits.size(); ++i) ui::DDX_Control(pDX, static_cast<int>(kCircleEdits[i]), m_edCircles[i]);
}

BOOL CFAECfgDlg::OnInitDialog() {
    CFaePageBase::OnInitDialog();
    ShowParam();
    uiparam::FitCaptionsToText(*this);
    return TRUE;
}

// Fills the members and leaves the controls alone. SetFlashName also comes here when the flash
// kind changes, so values read from the controls but not yet saved are replaced.
void CFAECfgDlg::LoadParam() {
    CSettingConf* conf = CSettingConf::GetInstance();
    m_rec = conf->GetFaeSet();
    m_mcuType = conf->GetMcuType();
    m_ch3Flag = conf->GetCsBtCh3Flag() ? TRUE : FALSE;
    m_coreType = conf->GetCsBtCoreType();
}

static ui::CButton* SwitchBox(CFAECfgDlg& page, UINT id) {
    // The cast gives null for a missing control or one of another type, and the callers
    // dereference the result at once. Each ID in kSwitches therefore needs a check box in
    // ConfigTemplate.
    return dynamic_cast<ui::CButton*>(page.GetDlgItem(static_cast<int>(id)));
}

void CFAECfgDlg::ShowParam() {
    m_cbMcu.ResetContent();
    for (const Controller& c : kControllers) m_cbMcu.AddString(c.name);
    // Type 3 is row 0, type 5 is row 1, and any other value, not just 4, shows row 2.
    m_cbMcu.SetCurSel(m_mcuType == 3 ? 0 : m_mcuType == 5 ? 1 : 2);
    for (const Switch& s : kSwitches) Check(*SwitchBox(*this, s.id), m_rec.*s.field != 0);
    for (std::size_t i = 0; i < m_edCircles.size(); ++i) {
        char text[16];
        // The value 26 appears as "0x1a"; HexOfText accepts the prefix, so the text reads back as
        // the same number.
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(m_rec.RDT_SCAN_CIRCLE[i]));
        m_edCircles[i].SetWindowText(text);
    }
    m_edVdtLevel.SetWindowText(std::to_string(m_rec.VDT_LEVEL));
    FillFlashSelectList();
    FillFixIdList();
    Check(m_chkFixFlashEn, m_rec.FIX_FLASH_EN != 0);
    EnableFixControls(m_rec.FIX_FLASH_EN != 0);
    m_edCustomer.SetWindowText(std::to_string(m_rec.CUSTOMER_INFO));
}

void CFAECfgDlg::EnableFixControls(bool on) {
    // Disabling does not empty the lists. GetUIParam still reads them, so the chosen flashes stay
    // in the record while the switch is off.
    for (UINT id : {IDC_FLASH_SELECT, IDC_FIX_ID, IDC_ADD, IDC_DELETE}) GetDlgItem(static_cast<int>(id))->EnableWindow(on);
}

// Opens the configuration of one flash ID, pairs its names with its capacities by index and adds
// the entries that the ID and its type field call for. One name can give no entry, one or two.
std::string CFAECfgDlg::AddFlashEntries(const std::string& match, ui::CComboBox& list, const std::string& model,
                                        const std::string& flashId) {
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(flashId, std::string()), cq, wl, type, ini);
    CBaseFlashConf flash(flashId, type, ini, cq, wl);
    std::string const a = flash.GetFlashTypeField4();
    std::string const b = Upper(flash.GetFlashTypeField5());
    std::vector<std::string> names;
    std::vector<WORD> caps;
    CBaseFlashConf::GetFlashNameList(flashId, names);
    CBaseFlashConf::GetCapacityList(flashId, caps);
    std::size_t const count = names.size() & 0xFF;
    // This is the stored setting and not the page's check box, so ticking the box does not change
    // the lists until it has been saved and they are filled again.
    bool const variants = CSettingConf::GetInstance()->GetFaeSet().SUPPORT_CHANGE_FLASH != 0;
    std::string chosen;
    auto add = [&](const char* inside, const char* after, std::size_t i) {
        // A name without a capacity of its own is listed with 0 Gbit, which keeps the index inside
        // the shorter vector.
        std::string const entry = Entry(a, i < caps.size() ? caps[i] : 0, names[i], b, inside, after, model);
        list.AddString(entry);
        // A later match replaces an earlier one, so the last matching entry is returned.
        if (entry.find(match) != std::string::npos) chosen = entry;
    };
    for (std::size_t i = 0; i < count; ++i) {
        // B0KB entries carry their suffix inside the first brackets, as in "(B0KB_28)", and skip
        // the rules below.
        if (b == "B0KB") {
            add("_28", "", i);
            if (flashId == "2CB47832AA04") add("_48", "", i);
            continue;
        }
        // For M16 and N18 the plain entry is left out: with the variants switched off this step
        // adds nothing.
        if (b == "M16" || b == "N18") {
            if (variants) add("", "_96GB", i);
        } else {
            add("", "", i);
        }
        // These entries come on top of those above, so a name of such a part can be listed twice,
        // plain and with "_128GB". That one does not depend on the variants switch, while "_58GB"
        // does.
        if (flashId == "2CD40C32AA00" || flashId == "89D40C32AA00") {
            add("", "_128GB", i);
        } else if (flashId == "2CA36032C600" && variants) {
            add("", "_58GB", i);
        }
    }
    return chosen;
}

namespace {

// A list filled from several flash IDs selects the entry of the page's own
// part, whichever ID brought it; the first entry only when none is its.
void SelectChosen(ui::CComboBox& list, const std::string& chosen) {
    // The start index -1 searches the whole list, and an empty list ends with no selection.
    int const at = chosen.empty() ? -1 : list.FindStringExact(-1, chosen);
    list.SetCurSel(at >= 0 ? at : list.GetCount() > 0 ? 0 : -1);
}

}  // namespace

std::string CFAECfgDlg::MatchText() {
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(m_strFlashId, m_strFlashName), cq, wl, type, ini);
    CBaseFlashConf flash(m_strFlashId, type, ini, cq, wl);
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end. An empty result would be found in every entry, making the last one
    // added the match.
    return std::string(flash.m_tFlashParam.szFlashName,
                       strnlen(flash.m_tFlashParam.szFlashName, sizeof flash.m_tFlashParam.szFlashName));
}

void CFAECfgDlg::FillFlashSelectList() {
    m_cbFlashSelect.ResetContent();
    CSettingConf* conf = CSettingConf::GetInstance();
    std::string const single = conf->GetSingleSupportFlashId();
    std::string const match = MatchText();
    std::string const model = conf->GetMcuTypeName();
    std::vector<std::string> ids;
    // A station set to a single flash offers the entries of that ID alone; otherwise the IDs of
    // the extended list are all expanded.
    if (single.empty()) {
        CBaseFlashConf::GetExtendFlashNameList(ids);
    } else {
        ids.push_back(single);
    }
    std::string chosen;
    for (const std::string& id : ids) {
        std::string const own = AddFlashEntries(match, m_cbFlashSelect, model, id);
        if (!own.empty()) chosen = own;
    }
    SelectChosen(m_cbFlashSelect, chosen);
}

void CFAECfgDlg::FillFixIdList() {
    m_cbFixId.ResetContent();
    std::string const match = MatchText();
    std::string const model = CSettingConf::GetInstance()->GetMcuTypeName();
    std::string chosen;
    // Each stored ID is expanded to all its entries, so one ID with three names may fill three
    // lines.
    for (const std::string& id : m_rec.FIX_ID) {
        std::string const own = AddFlashEntries(match, m_cbFixId, model, id);
        if (!own.empty()) chosen = own;
    }
    SelectChosen(m_cbFixId, chosen);
}

// The same entry can be added twice; GetUIParam drops the repetition.
void CFAECfgDlg::OnAdd() { m_cbFixId.AddString(SelectedText(m_cbFlashSelect)); }

void CFAECfgDlg::OnDelete() {
    int const sel = m_cbFixId.GetCurSel();
    if (sel < 0) return;
    m_cbFixId.DeleteString(sel);
    // The following entry moves up into the freed index: deleting index 1 of three selects the
    // former index 2. After the last entry is deleted nothing is selected, and the next Delete
    // returns early.
    m_cbFixId.SetCurSel(sel < m_cbFixId.GetCount() ? sel : -1);
}

void CFAECfgDlg::OnUpdateCheckFile() {
    // This acts at once and does not wait for SaveParam. If the first call fails, the second is
    // not made.
    bool const ok = SetCfgFileMd5() && SetCodeFileMd5();
    ui::AfxMessageBox(ok ? "Set Key File Md5 Success!" : "Set Key File Md5 fail!", MB_OK);
}

void CFAECfgDlg::OnCustomerChanged() {
    std::string const text = m_edCustomer.GetWindowText();
    // An empty box is accepted, so clearing it below raises no second message.
    if (text.empty()) return;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char ch) { return ch >= '0' && ch <= '9'; })) {
        ui::AfxMessageBox(kIllegalCharText, MB_OK);
        m_edCustomer.SetWindowText(std::string());
        return;
    }
    // The limit is that of the WORD the number is stored in: "65535" passes and "65536" does not.
    // The length test also refuses "000001".
    if (text.size() > 5 || std::strtoul(text.c_str(), nullptr, 10) > 65535) {
        ui::AfxMessageBox(kTooLargeText, MB_OK);
        m_edCustomer.SetWindowText(std::string());
    }
}

void CFAECfgDlg::GetUIParam() {
    // Without a window there are no controls to read, and the loaded values stay.
    if (!m_hWnd) return;
    for (const Switch& s : kSwitches) m_rec.*s.field = Checked(*SwitchBox(*this, s.id));
    m_rec.FIX_FLASH_EN = Checked(m_chkFixFlashEn);
    for (std::size_t i = 0; i < m_edCircles.size(); ++i) {
        // The text is read as hexadecimal with or without the prefix, so "10" means 16; the low
        // eight bits are kept.
        m_rec.RDT_SCAN_CIRCLE[i] = static_cast<BYTE>(HexOfText(m_edCircles[i].GetWindowText()));
    }
    m_rec.VDT_LEVEL = static_cast<BYTE>(uiparam::LeadingNumber(m_edVdtLevel.GetWindowText()));
    m_rec.FIX_ID.clear();
    for (int i = 0; i < m_cbFixId.GetCount(); ++i) {
        std::string part, section;
        GetFlashPartNo(m_cbFixId.GetLBText(i), part);
        CBaseFlashConf::FindFlashSection(section, part);
        // Entries of the same part lead to the same section, which is stored once. Deleting one of
        // several such entries therefore leaves the ID in the record as long as another is listed.
        if (std::find(m_rec.FIX_ID.begin(), m_rec.FIX_ID.end(), section) == m_rec.FIX_ID.end()) {
            m_rec.FIX_ID.push_back(section);
        }
    }
    std::string const mcu = SelectedText(m_cbMcu);
    // If no name matches, for instance with nothing selected, the last row supplies the three
    // values, which are taken together from one row.
    const Controller* row = &kControllers[2];
    for (const Controller& c : kControllers) {
        if (mcu == c.name) row = &c;
    }
    m_mcuType = row->mcuType;
    m_coreType = row->coreType;
    m_ch3Flag = row->ch3Flag;
    m_rec.CUSTOMER_INFO = static_cast<WORD>(uiparam::LeadingNumber(m_edCustomer.GetWindowText()));
}

bool CFAECfgDlg::SaveParam() {
    CSettingConf* conf = CSettingConf::GetInstance();
    bool ok = conf->SetMcuType(m_mcuType);
    // The setter stands before "&& ok" so that it runs even after an earlier failure; the result
    // is true when all four writes succeed.
    ok = conf->SetCsBtCh3Flag(m_ch3Flag) && ok;
    ok = conf->SetCsBtCoreType(m_coreType) && ok;
    return conf->SetFaeSet(m_rec) && ok;
}
