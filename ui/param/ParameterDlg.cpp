/*
 * Builds the Parameter page's form in code, binds its controls to members and keeps what they show
 * in step with the active parameter set. The constructor lists the map boxes and loads the RDT
 * record, because the binding walks those lists and two sub-dialogs keep the record's address.
 * When the window is made, the page is bound, filled, locked and measured, in that order, before
 * its first layout. Later shows refill it if another set has become active or a port produces
 * while edits are unsaved, and set the captions again. Control ids tie the parts together: form,
 * binding and language table must agree on them.
 */
#include "ui/param/ParameterDlg.h"

#include <utility>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "ui/core/EditStyles.h"
#include "ui/main/Language.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"

using uiparam::Ctl;

// Exactly 8 ports take the shorter form 152; any other count, 4 or 16 alike, takes the taller 178.
// The constructor builds the form from this choice, so the port count cannot change the layout
// later.
UINT ParameterTemplateId(int portCount) { return portCount == 8 ? 152 : 178; }

namespace {

// A drop-down list lets the operator pick an entry but not type one, so a selection is an index
// into what the code added. There is no sort style: entries stay in the order they are added,
// which matters where an index has a meaning, as in the serial type list.
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | ui::CBS_DROPDOWNLIST;
// For boxes that only the code fills: the path of the active set and the text of the selected
// flash. The operator can still select and copy from them.
constexpr DWORD kReadOnly = WS_CHILD | WS_VISIBLE | ui::ES_READONLY;

// The page's form. Both templates hold the same working controls with the
// same ids; 178 is taller and adds a second "Disk Type" label and a group.
ui::DialogTemplate ParameterPageTemplate(int portCount) {
    using D = CParameterDlg;
    UINT const id = ParameterTemplateId(portCount);
    // The form is told apart by its id, so the port rule stays in ParameterTemplateId alone.
    bool const tall = id == 178;
    ui::DialogTemplate t{"Parameter (" + std::to_string(id) + ")", uiparam::Dlu(0, 0, tall ? 692 : 690, tall ? 484 : 399),
                         {}};
    // The helpers below append to the template through this reference, so controls are created in
    // the order of the calls. Each helper fixes the height for its kind of control; only
    // positions, widths and texts vary.
    auto& c = t.controls;
    // A caption is given the y of the field it belongs to and moved down by 2 here. "Model Name"
    // at 113 becomes text from 115 to 125, inside its edit box from 113 to 126.
    auto label = [&c](UINT lid, int x, int y, int w, const char* text) { c.push_back(Ctl(lid, "Static", x, y + 2, w, 10, text)); };
    auto check = [&c](UINT cid, int x, int y, int w, const char* text) { c.push_back(Ctl(cid, "CheckBox", x, y, w, 10, text)); };
    auto combo = [&c](UINT cid, int x, int y, int w) { c.push_back(Ctl(cid, "ComboBox", x, y, w, 12, {}, kList)); };
    auto edit = [&c](UINT eid, int x, int y, int w) { c.push_back(Ctl(eid, "Edit", x, y, w, 13)); };
    // Buttons are 14 high and check boxes 10, so a button beside a check box is given a y smaller
    // by 2 to share its middle line: "RDT SET" at 204 and "RDT Test" at 206 both centre on 211.
    auto button = [&c](UINT bid, int x, int y, int w, const char* text) { c.push_back(Ctl(bid, "Button", x, y, w, 14, text)); };

    // Parameter sets and the flash.
    label(1422, 7, 7, 40, "List No.");
    // Controls that the code reads or writes use the ids of the class; many captions have plain
    // numbers, such as 1422 for "List No.". Those numbers are repeated in kLanguageTexts, so a
    // renumbered caption must be changed there too or it keeps its English text.
    combo(D::IDC_LIST_NO, 50, 7, 110);
    check(D::IDC_LOAD_CFG_FROM, 165, 9, 65, "Load Config from");
    c.push_back(Ctl(D::IDC_CFG_PATH, "Edit", 7, 24, 195, 13, {}, kReadOnly));
    button(D::IDC_BROWSE_CFG, 205, 23, 25, "...");
    label(D::IDC_FLASH_SELECT_LABEL, 7, 42, 42, "Flash Select");
    combo(D::IDC_FLASH_SELECT, 50, 42, 180);
    button(D::IDC_AUTO_SELECT, 50, 58, 40, "Auto");
    button(D::IDC_MANUAL_SELECT, 95, 58, 40, "Manual");
    c.push_back(Ctl(D::IDC_FLASH_SELECT_TEXT, "Edit", 7, 76, 223, 13, {}, kReadOnly));

    // Serial number and identity.
    c.push_back(Ctl(1424, "GroupBox", 3, 93, 232, tall ? 296 : 290, "SSD"));
    c.push_back(Ctl(1171, "GroupBox", 7, 103, 224, 130, "Serial No"));
    label(1425, 12, 113, 66, "Model Name");
    edit(D::IDC_MODEL_NAME, 80, 113, 145);
    label(1426, 12, 129, 66, "Vendor Specific");
    edit(D::IDC_VENDOR_SPECIFIC, 80, 129, 145);
    label(1427, 12, 145, 66, "Serial Num");
    combo(D::IDC_SN_TYPE, 80, 145, 60);
    label(1428, 145, 145, 33, "SNLen");
    combo(D::IDC_SN_LEN, 180, 145, 45);
    label(1429, 12, 161, 66, "Begin Serial");
    edit(D::IDC_BEGIN_SERIAL, 80, 161, 115);
    label(D::IDC_SN_LEN_LABEL_BEGIN, 200, 161, 25, "");
    label(1430, 12, 177, 66, "End Serial");
    edit(D::IDC_END_SERIAL, 80, 177, 115);
    label(D::IDC_SN_LEN_LABEL_END, 200, 177, 25, "");
    label(1431, 12, 193, 66, "Serial Mask");
    edit(D::IDC_SERIAL_MASK, 80, 193, 115);
    label(D::IDC_SN_LEN_LABEL_MASK, 200, 193, 25, "");
    label(1501, 12, 209, 66, "Production Date");
    c.push_back(Ctl(D::IDC_PRODUCTION_DATE, "DateTime", 80, 209, 80, 13));
    check(D::IDC_SYSTEM_TIME, 165, 211, 60, "System Time");
    label(1506, 12, 243, 66, "Firmware Version");
    edit(D::IDC_FIRMWARE_VERSION, 80, 243, 60);
    label(1507, 145, 243, 25, "WWN");
    edit(D::IDC_WWN, 170, 243, 60);

    // Capacity and disk.
    c.push_back(Ctl(1435, "GroupBox", 7, 262, 224, 86, "Disk Cap"));
    label(1436, 12, 272, 66, "Cap Type");
    combo(D::IDC_CAP_TYPE, 80, 272, 60);
    label(1437, 145, 272, 33, "Cap Size");
    combo(D::IDC_DISK_SIZE, 180, 272, 45);
    label(D::IDC_MANUAL_CAP_LABEL, 12, 288, 66, "Set Cap Manual");
    edit(D::IDC_MANUAL_CAP, 80, 288, 60);
    label(D::IDC_MANUAL_CAP_GB, 143, 288, 14, "GB");
    button(D::IDC_CAPACITY_LEVEL, 158, 287, 70, "Capacity Level Setting");
    label(1441, 12, 306, 66, "Disk Type");
    combo(D::IDC_DISK_TYPE, 80, 306, 60);
    label(1442, 145, 306, 33, "Spare Ratio");
    combo(D::IDC_SPARE_RATIO, 180, 306, 45);
    label(1453, 12, 324, 66, "Production Timeout");
    combo(D::IDC_PRODUCTION_TIMEOUT, 80, 324, 60);
    // The extra frame starts at 352, below the "Disk Cap" frame that ends at 262 + 86 = 348, and
    // ends at 382, inside the "SSD" frame that reaches 93 + 296 = 389 on this form.
    if (tall) {
        c.push_back(Ctl(0, "GroupBox", 7, 352, 224, 30, "Disk"));
        label(D::IDC_DISK_TYPE_LABEL_2, 12, 364, 66, "Disk Type");
    }

    // Test procedure.
    c.push_back(Ctl(1443, "GroupBox", 240, 3, 225, 290, "Select Test Procedure"));
    check(D::IDC_PRETEST, 245, 15, 45, "Pretest");
    combo(D::IDC_PRETEST_MODE, 292, 13, 168);
    check(D::IDC_CHECK_RDT_RESULT, 245, 31, 80, "Check RDT Result");
    check(D::IDC_LOG_FILE, 330, 31, 45, "Log File");
    combo(D::IDC_LOG_TYPE, 378, 29, 82);
    check(D::IDC_PROGRAM_MODE, 245, 47, 60, "Program Mode");
    combo(D::IDC_PROGRAM_MODE_LIST, 310, 45, 150);
    // This caption has id 0, as "Flash Clock" does further down: it cannot be looked up by id and
    // has no entry in the language table, so its text stays the same in every language.
    label(0, 245, 61, 60, "Plane Mode");
    combo(D::IDC_PLANE_MODE, 310, 61, 150);
    check(D::IDC_CH_CE_MAP, 245, 79, 60, "CH/CE Map");
    c.push_back(Ctl(1444, "GroupBox", 245, 91, 215, 24, "CH Map"));
    // The ids run on from IDC_CH0 without a gap, and DoDataExchange counts the same way to bind
    // them. The frame ends at 460: box 3 covers 402 to 442, while a fifth box would start at 452
    // and cross the edge.
    for (int i = 0; i < D::kChannelBoxes; ++i) {
        std::string const text = "CH" + std::to_string(i);
        c.push_back(Ctl(D::IDC_CH0 + static_cast<UINT>(i), "CheckBox", 252 + i * 50, 101, 40, 10, text));
    }
    c.push_back(Ctl(1445, "GroupBox", 245, 117, 215, 36, "CE Map"));
    // Four boxes to a row: CE5 is column 1 of row 1, at x 302 and y 140. The frame ends at 117 +
    // 36 = 153, where a third row would begin, so it has room for eight boxes. The ids must follow
    // IDC_CE0 without a gap, as for the channels.
    for (int i = 0; i < D::kCeBoxes; ++i) {
        std::string const text = "CE" + std::to_string(i);
        c.push_back(Ctl(D::IDC_CE0 + static_cast<UINT>(i), "CheckBox", 252 + (i % 4) * 50, 127 + (i / 4) * 13, 40, 10, text));
    }
    c.push_back(Ctl(1446, "GroupBox", 245, 156, 215, 42, "Tran ADJ"));
    check(D::IDC_ADJ, 250, 166, 40, "ADJ");
    check(D::IDC_ADJ_RAND_ENABLE, 295, 166, 70, "ADJ RandEnable");
    check(D::IDC_ADJ_WARNING, 370, 166, 60, "ADJWarning");
    label(1447, 250, 180, 95, "Tran ADJ Max CEcc(hex)");
    edit(D::IDC_TRAN_ADJ_MAX_ECC, 350, 180, 50);
    check(D::IDC_RDT_TEST, 245, 206, 50, "RDT Test");
    button(D::IDC_RDT_SET, 300, 204, 50, "RDT SET");
    check(D::IDC_DOWNLOAD_ISP, 355, 206, 65, "Download ISP");
    check(D::IDC_VERSION_MATCH, 245, 222, 60, "Version Match");
    check(D::IDC_LLF, 310, 222, 30, "LLF");
    check(D::IDC_SPI, 345, 222, 30, "SPI");
    check(D::IDC_DOWNLOAD_SPI, 380, 222, 65, "Download SPI");
    button(D::IDC_RDT_BAD_BLK_LEVEL, 245, 240, 70, "RDTBadBlkLevel");
    button(D::IDC_OTHER_SETTING, 320, 240, 70, "Other Setting");
    button(D::IDC_FAE_CFG, 245, 258, 70, "FAE_CFG_DLG");
    button(D::IDC_USB_SETTING, 320, 258, 70, "USB Setting");

    // CID settings.
    c.push_back(Ctl(1448, "GroupBox", 470, 3, 215, 200, "CID Setting"));
    check(D::IDC_FLASH_IO_DRIVING, 475, 15, 90, "Flash IO Driving");
    label(1450, 475, 29, 90, "Flash Ctl Driving");
    combo(D::IDC_FLASH_CTL_DRIVING, 570, 29, 50);
    label(1451, 475, 45, 90, "Flash DQS/Data Driving");
    combo(D::IDC_FLASH_DQS_DRIVING, 570, 45, 50);
    label(0, 475, 61, 90, "Flash Clock");
    combo(D::IDC_FLASH_CLOCK, 570, 61, 60);
    label(1452, 475, 77, 90, "Form Factor");
    combo(D::IDC_FORM_FACTOR, 570, 77, 90);
    label(1508, 475, 93, 90, "Max SATA Speed");
    combo(D::IDC_MAX_SATA_SPEED, 570, 93, 60);
    c.push_back(Ctl(1449, "GroupBox", 475, 109, 205, 24, "Support DM"));
    check(D::IDC_DM_03H, 480, 119, 60, "Support DM 03h");
    check(D::IDC_DM_07H, 545, 119, 60, "Support DM 07h");
    check(D::IDC_DM_0EH_0FH, 610, 119, 68, "Support DM 0Eh/0Fh");
    check(D::IDC_TRIM, 475, 139, 40, "Trim");
    check(D::IDC_SECURITY, 520, 139, 45, "Security");
    check(D::IDC_DISABLE_SSC, 575, 139, 60, "Disable SSC");
    check(D::IDC_HIPM, 475, 155, 40, "HIPM");
    check(D::IDC_DIPM, 520, 155, 45, "DIPM");
    check(D::IDC_DEVSLP, 575, 155, 45, "DevSlp");
    label(D::IDC_MOVE_LOG_LABEL, 475, 173, 45, "MoveLogTo");
    edit(D::IDC_MOVE_LOG_PATH, 522, 173, 130);
    button(D::IDC_BROWSE_MOVE_LOG, 655, 172, 20, "...");
    check(D::IDC_MP_LOG_PATH_SWITCH, 475, 189, 45, "MpLogPath");
    edit(D::IDC_MP_LOG_PATH, 522, 187, 130);
    button(D::IDC_BROWSE_MP_LOG, 655, 186, 20, "...");

    // Commands.
    button(D::IDC_GEN_LINUX_BIN, 475, 215, 205, "Gen Linux Bin with All Parameter");
    button(D::IDC_SAVE_CFG_AS, 475, 235, 65, "Save Config As");
    button(D::IDC_EDIT_CFG, 545, 235, 65, "Edit Config");
    button(D::IDC_SAVE_CFG, 615, 235, 65, "Save Config");
    return t;
}

// The page's texts from the language file: key and control.
constexpr std::pair<const char*, UINT> kLanguageTexts[] = {
    {"STATIC_LIST_NO", 1422},
    {"BNT_SAVE_CFG_AS", 1194},
    {"STATIC_FLASH_SELECT", 1423},
    {"BNT_AUTO_FLASH_SELECT", 1200},
    {"BNT_MANUAL_FLASH_SELECT", 1201},
    {"BNT_EDIT_CFG", 1195},
    {"CHECK_LOAD_CFG", 1193},
    {"BNT_GEN_LINUX_BIN_WITH_ALL_PARAM", 1191},
    {"BNT_SAVE_CFG", 1196},
    {"GROUP_SSD", 1424},
    {"GROUP_SERIAL_NO", 1171},
    {"STATIC_MODEL_NAME", 1425},
    {"STATIC_VENDOR_SPECIFIC", 1426},
    {"STATIC_SERIAL_NUM", 1427},
    {"STATIC_SERIAL_LEN", 1428},
    {"STATIC_BEGIN_SERIAL", 1429},
    {"STATIC_END_SERIAL", 1430},
    {"STATIC_SERIAL_MASK", 1431},
    {"STATIC_PRODUCTION_DATE", 1501},
    {"CHECK_SYS_TIME", 1503},
    {"STATIC_FIRMWARE_VERSION", 1506},
    {"STATIC_WWN", 1507},
    {"CHECK_DISK_CAP", 1435},
    {"STATIC_CAP_TYPE", 1436},
    {"STATIC_CAP_SIZE", 1437},
    {"STATIC_SET_CAP_MANUAL", 1438},
    {"STATIC_DISK_TYPE", 1441},
    {"STATIC_SPARE_RATIO", 1442},
    {"PRODUCTION_TIMEOUT", 1453},
    {"GROUP_SELECT_TEST_PROCEDURE", 1443},
    {"CHECK_RDT_RESULT", 1238},
    {"CHECK_PRETEST", 1236},
    {"CHECK_LOG_FILE", 1307},
    {"CHECK_PROGRAM_MODE", 1239},
    {"CHECK_CH_CE_MAP", 1241},
    {"GROUP_CH_MAP", 1444},
    {"GROUP_CE_MAP", 1445},
    {"GROUP_TRAN_ADJ", 1446},
    {"CHECK_DISKABLE_TRAN_ADJ", 1254},
    {"STATIC_ADJ_MAX_ECC", 1447},
    {"CHECK_DOWNLOAD_ISP", 1256},
    {"CHECK_RDT_TEST", 1257},
    {"BNT_RDT_SET", 1258},
    {"GROUP_CID_SETTING", 1448},
    {"GROUP_SUPPORT_DM", 1449},
    {"CHECK_SUPPORT_DM_03H", 1232},
    {"CHECK_SUPPORT_DM_07H", 1233},
    {"CHECK_SUPPORT_DM_OEH_OFH", 1234},
    {"CHECK_FLASH_IO_DRIVING", 1225},
    {"STATIC_FLASH_CTL_DRIVING", 1450},
    {"STATIC_FLASH_DQS_DATA_DRIVING", 1451},
    {"STATIC_FORM_FACTOR", 1452},
    {"BNT_OTHER_SETTING", 1235},
    {"STATIC_MAX_SATA_SPEED", 1508},
};

}  // namespace

CParameterDlg::CParameterDlg(int portCount) : ui::CDialog(ParameterPageTemplate(portCount)) {
    // The lists hold the addresses of member buttons, in array order, so position i is the box CHi
    // or CEi. They must be filled before the window is made, because DoDataExchange indexes them
    // without checking their size.
    for (ui::CButton& box : m_chkCh) m_chBoxes.push_back(&box);
    for (ui::CButton& box : m_chkCe) m_ceBoxes.push_back(&box);
    // Read before the RDT dialogs are made, as they are given the address of this one record and
    // not a copy. The record must therefore stay in place for as long as they exist; a change of
    // set refills it and does not replace it.
    CSettingConf::GetInstance()->GetRdtParam(&m_rdtParam);
    m_pOtherParamFrameDlg = std::make_unique<COtherParamFrameDlg>();
    m_pRdtTestCfgDlg = std::make_unique<CRDTTestCfgDlg>(&m_rdtParam);
    m_pFaeCfgFramDlg = std::make_unique<CDlgFaeCfgFram>();
    m_pUsbSettingFramDlg = std::make_unique<CDlgUSBSettingFram>();
    m_pRdtBadBlkLevelCfgDlg = std::make_unique<CRDTBadBlkLevleCfgDlg>(&m_rdtParam);
    m_pCapacityLevelSettingDlg = std::make_unique<CCapacityLevelSettingDlg>();
    // The message arrives for hiding as well as showing; its first parameter is zero when the page
    // is being hidden.
    OnMessage(WM_SHOWWINDOW, [this](WPARAM show, LPARAM) -> LRESULT {
        OnShowWindow(show != 0);
        return 0;
    });
    WireApplyHandlers();
    WireParamSetHandlers();
    WireFlashByDiskHandlers();
    WireEditLockHandlers();
    LoadParamFromSettings();
}

// The window is destroyed here, while the control members bound to it still exist. Left to the
// base class, that would happen after those members are gone.
CParameterDlg::~CParameterDlg() {
    if (m_hWnd) DestroyWindow();
    // The sub-dialogs go first, in the order they were made.
    m_pOtherParamFrameDlg.reset();
    // This dialog and the bad block one point into m_rdtParam, which is still alive at this point.
    // Resetting them by hand makes that independent of the order in which the members are
    // declared.
    m_pRdtTestCfgDlg.reset();
    m_pFaeCfgFramDlg.reset();
    m_pUsbSettingFramDlg.reset();
    m_pRdtBadBlkLevelCfgDlg.reset();
    m_pCapacityLevelSettingDlg.reset();
}

// Every control the code uses through a member is bound here. A new one needs its id in the
// template and a pair in the table of its kind, otherwise the member has no window behind it.
void CParameterDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    const std::pair<UINT, ui::CComboBox*> combos[] = {
        {IDC_SN_TYPE, &m_cbSnType},
        {IDC_SN_LEN, &m_cbSnLen},
        {IDC_CAP_TYPE, &m_cbCapType},
        {IDC_PLANE_MODE, &m_cbPlaneMode},
        {IDC_DISK_SIZE, &m_cbDiskSize},
        {IDC_DISK_TYPE, &m_cbDiskType},
        {IDC_SPARE_RATIO, &m_cbSpareRatio},
        {IDC_PRODUCTION_TIMEOUT, &m_cbProductionTimeout},
        {IDC_PRETEST_MODE, &m_cbPretestMode},
        {IDC_PROGRAM_MODE_LIST, &m_cbProgramMode},
        {IDC_FLASH_CTL_DRIVING, &m_cbFlashCtlDriving},
        {IDC_FLASH_DQS_DRIVING, &m_cbFlashDqsDriving},
        {IDC_FLASH_CLOCK, &m_cbFlashClock},
        {IDC_FORM_FACTOR, &m_cbFormFactor},
        {IDC_LIST_NO, &m_cbListNo},
        {IDC_FLASH_SELECT, &m_cbFlashSelect},
        {IDC_MAX_SATA_SPEED, &m_cbMaxSataSpeed},
        {IDC_LOG_TYPE, &m_cbLogType},
    };
    for (const auto& [id, combo] : combos) ui::DDX_Control(pDX, static_cast<int>(id), *combo);
    const std::pair<UINT, ui::CEdit*> edits[] = {
        {IDC_MODEL_NAME, &m_edModelName},
        {IDC_VENDOR_SPECIFIC, &m_edVendorSpecific},
        {IDC_BEGIN_SERIAL, &m_edBeginSerial},
        {IDC_END_SERIAL, &m_edEndSerial},
        {IDC_SERIAL_MASK, &m_edSerialMask},
        {IDC_MANUAL_CAP, &m_edManualCap},
        {IDC_TRAN_ADJ_MAX_ECC, &m_edTranAdjMaxEcc},
        {IDC_FLASH_SELECT_TEXT, &m_edFlashSelect},
        {IDC_CFG_PATH, &m_edCfgPath},
        {IDC_FIRMWARE_VERSION, &m_edFirmwareVersion},
        {IDC_WWN, &m_edWwn},
    };
    for (const auto& [id, edit] : edits) ui::DDX_Control(pDX, static_cast<int>(id), *edit);
    const std::pair<UINT, ui::CButton*> buttons[] = {
        {IDC_CHECK_RDT_RESULT, &m_chkCheckRdtResult},
        {IDC_PRETEST, &m_chkPretest},
        {IDC_PROGRAM_MODE, &m_chkProgramMode},
        {IDC_CH_CE_MAP, &m_chkChCeMap},
        {IDC_ADJ, &m_chkAdj},
        {IDC_ADJ_RAND_ENABLE, &m_chkAdjRandEnable},
        {IDC_ADJ_WARNING, &m_chkAdjWarning},
        {IDC_DOWNLOAD_ISP, &m_chkDownloadIsp},
        {IDC_RDT_TEST, &m_chkRdtTest},
        {IDC_LLF, &m_chkLlf},
        {IDC_SPI, &m_chkSpi},
        {IDC_DOWNLOAD_SPI, &m_chkDownloadSpi},
        {IDC_DM_03H, &m_chkDm03h},
        {IDC_DM_07H, &m_chkDm07h},
        {IDC_DM_0EH_0FH, &m_chkDm0Eh0Fh},
        {IDC_FLASH_IO_DRIVING, &m_chkFlashIoDriving},
        {IDC_LOAD_CFG_FROM, &m_chkLoadCfgFrom},
        {IDC_RDT_BAD_BLK_LEVEL, &m_btnRdtBadBlkLevel},
        {IDC_CAPACITY_LEVEL, &m_btnCapLevel},
        {IDC_LOG_FILE, &m_chkLogFile},
        {IDC_SYSTEM_TIME, &m_chkSystemTime},
        {IDC_TRIM, &m_chkTrim},
        {IDC_SECURITY, &m_chkSecurity},
        {IDC_DISABLE_SSC, &m_chkDisableSsc},
        {IDC_HIPM, &m_chkHipm},
        {IDC_DIPM, &m_chkDipm},
        {IDC_DEVSLP, &m_chkDevSlp},
        {IDC_VERSION_MATCH, &m_chkVersionMatch},
        {IDC_MP_LOG_PATH_SWITCH, &m_chkMpLogPath},
    };
    for (const auto& [id, box] : buttons) ui::DDX_Control(pDX, static_cast<int>(id), *box);
    // The boxes are bound by counting up from the first id, so the loop relies on the constructor
    // having listed at least kChannelBoxes buttons, and the next one on kCeBoxes.
    for (int i = 0; i < kChannelBoxes; ++i) ui::DDX_Control(pDX, static_cast<int>(IDC_CH0) + i, *m_chBoxes[static_cast<std::size_t>(i)]);
    for (int i = 0; i < kCeBoxes; ++i) ui::DDX_Control(pDX, static_cast<int>(IDC_CE0) + i, *m_ceBoxes[static_cast<std::size_t>(i)]);
    ui::DDX_Control(pDX, IDC_PRODUCTION_DATE, m_dtProductionDate);
}

BOOL CParameterDlg::OnInitDialog() {
    // The base call comes first, as in MFC: it runs the data exchange that binds the members, and
    // InitCtrl works on those members.
    BOOL const result = ui::CDialog::OnInitDialog();
    // The Linux command is greyed from the start, and so is the path box, which the code still
    // fills when a set is loaded from elsewhere.
    for (UINT id : {IDC_GEN_LINUX_BIN, IDC_CFG_PATH}) {
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(false);
    }
    InitCtrl();
    // The page opens locked, showing the set as stored.
    EnableEditCtrls(false);
    std::string const settings = PublicW32::GetModulePath() + "\\UserCfg\\Setting.ini";
    // The file is optional. Without it, or without the key, the default 0 leaves the flash choice
    // visible; only the value 1 hides the label, the list and both buttons. The read-only flash
    // text is not in the list and stays, so the operator still sees which flash is set.
    if (PublicW32::IsFileExist(settings) && PublicW32::IIniFile(settings).GetInt64("OPTION", "FLASH_SELECT", 0) == 1) {
        for (UINT id : {IDC_FLASH_SELECT_LABEL, IDC_FLASH_SELECT, IDC_AUTO_SELECT, IDC_MANUAL_SELECT}) {
            if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->ShowWindow(ui::SW_HIDE);
        }
    }
    // Taken while the controls still stand where the form put them. After the first ResizeCtrls
    // the original positions could no longer be read from the windows.
    RecordCtrlRects();
    // Made inside a page smaller than its form, it fits the page at once.
    ResizeCtrls();
    // A page made visible is shown once its controls are filled: its
    // captions are in the operator's language from the start.
    if (IsWindowVisible()) SetLanguageTexts();
    return result;
}

void CParameterDlg::OnShowWindow(bool show) {
    if (show) {
        CSettingConf* conf = CSettingConf::GetInstance();
        // A full refill happens only when the active set is not the one the page was showing, for
        // example after another page changed it. With the same path, the operator's unsaved edits
        // survive switching pages.
        if (conf->GetCfgPath() != m_strCfgPath) InitCtrl();
        // The begin serial is the exception and is taken from the settings on each show, even when
        // the set is the same, so an unsaved edit of this one field is lost.
        m_edBeginSerial.SetWindowText(conf->GetSerialNoInfo().BEGIN_SERIAL);
        // Read back from the control, so the member holds the text the box really shows.
        m_shownBeginSerial = m_edBeginSerial.GetWindowText();
        // Unsaved edits are dropped while a port produces: the production
        // runs with what was saved, and the page must show that.
        for (BYTE port = 0; port < RESULT_PORT_FLAGS; ++port) {
            // The first producing port that finds unsaved edits resets the page and marks the
            // parameters as saved, so the condition fails for the ports after it. With ports 2 and
            // 5 producing, port 2 does the work and port 5 changes nothing.
            if (m_portInProduction.Get(port) && !conf->GetIsParameterSave()) {
                InitCtrl();
                EnableEditCtrls(false);
                conf->SetIsParameterSave(TRUE);
            }
        }
    }
    SetLanguageTexts();
}

void CParameterDlg::SetLanguageTexts() {
    // The language type is read again on each call, so a language changed elsewhere reaches this
    // page the next time it is shown.
    CLanguage language(PublicW32::GetModulePath() + UI_LANGUAGE_DIR, CSettingConf::GetInstance()->GetLaguageType());
    for (const auto& [key, id] : kLanguageTexts) {
        // An id that the current form does not have is skipped.
        if (CWnd* w = GetDlgItem(static_cast<int>(id))) w->SetWindowText(language.GetText(key));
    }
    // The entries are translated texts, so the list is rebuilt, and emptying it drops the
    // selection; the index is kept to put it back. If nothing was selected, the index is -1 and
    // nothing is selected afterwards.
    int const sel = m_cbSnType.GetCurSel();
    m_cbSnType.ResetContent();
    // The order is fixed: the position is the serial type, and SerialRangeRefused takes index 2 as
    // INCREMENT. Moving a key here would change the meaning of the selection, not just its text.
    for (const char* key : {"RANDOM", "FIXED", "INCREMENT", "BAR_CODE"}) m_cbSnType.AddString(language.GetText(key));
    m_cbSnType.SetCurSel(sel);
    // The language's captions are laid out afresh from the page's form.
    ResizeCtrls();
}
