/*
 * Builds the dialog templates of the frame and of the Main page as plain data; no window is made
 * here. A port count is turned into a template id and the id back into a port count, which alone
 * decides the tile grid. The page template then takes, in this order, a button and a tile for each
 * port, the fixed right-hand controls, and the nine label and edit pairs of the basic information.
 * The rows of the right-hand column are chained constants, so moving one block moves the blocks
 * below it.
 */
#include "ui/main/templates/MainTemplates.h"

#include <string>

namespace mainres {
namespace {

// The right-hand column's controls, common to the three templates. Texts are
// those shown before the language file is read.
struct Fixed {
    UINT id;
    const char* kind;
    ui::CRect rect;
    const char* caption;
};

// Labels beside the nine basic-information edits, in the edits' order.
constexpr std::array<UINT, 9> BASIC_INFO_LABELS = {1610, 1611, 1612, 1613, 1614, 1615, 1616, 1617, 1618};
// Entry i is the text of BASIC_INFO_LABELS[i] and stands beside BASIC_INFO_EDITS[i]. One index
// walks the three arrays, so a change of order has to be made in all of them.
constexpr std::array<const char*, 9> BASIC_INFO_CAPTIONS = {
    "\xB2\xFA\xC6\xB7\xC3\xFB\xB3\xC6:", "\xB2\xFA\xC9\xCC\xD0\xC5\xCF\xA2:", "\xC6\xF0\xCA\xBC\xD0\xF2\xBA\xC5:",
    "SSD \xC8\xDD\xC1\xBF:", "Flash \xD0\xCD\xBA\xC5:", "Flash ID:", "CE\xCA\xFD\xC1\xBF:",
    "\xB9\xCC\xBC\xFE\xB0\xE6\xB1\xBE:", "\xC9\xA8\xC3\xE8\xB7\xBD\xCA\xBD:"};

constexpr int COL_LEFT = 766;    // labels of the right-hand column
constexpr int COL_SPLIT = 850;   // their controls
constexpr int COL_RIGHT = 992;
constexpr int ROW = 26;
// Ends 4 short of the group box, whose left edge is COL_LEFT - 6 = 760.
constexpr int TILE_AREA_RIGHT = 756;
constexpr int COMBO_TOP = 170;    // below the picture in the group box
// Four rows lie between: three combo boxes and the Auto MP check box, so this is 170 + 4 * 26 =
// 274.
constexpr int INFO_TOP = COMBO_TOP + 4 * ROW;
constexpr int COUNT_TOP = INFO_TOP + 9 * ROW + 6;
// 274 + 9 * 26 + 6 puts the counts at 514, and 514 + 3 * 26 + 6 puts the buttons at 598. The last
// button ends at 598 + 80 = 678, just inside the group box's bottom edge of 680.
constexpr int BUTTON_TOP = COUNT_TOP + 3 * ROW + 6;

// Leaves the rows from INFO_TOP to COUNT_TOP free; MainPageTemplate fills them with the
// basic-information pairs.
const Fixed FIXED[] = {
    {IDC_TEST_DESCRIBE, "Edit", {COL_LEFT - 4, 6, COL_RIGHT + 4, 60}, ""},
    {IDC_RIGHT_GROUP, "Static", {COL_LEFT - 6, 64, COL_RIGHT + 6, 680}, ""},
    {IDC_LABEL_LANGUAGE, "Static", {COL_LEFT, COMBO_TOP, COL_SPLIT - 4, COMBO_TOP + 22}, "Language"},
    {IDC_LANGUAGE_COMBO, "ComboBox", {COL_SPLIT, COMBO_TOP, COL_RIGHT, COMBO_TOP + 22}, ""},
    {IDC_LABEL_LOCATION, "Static", {COL_LEFT, COMBO_TOP + ROW, COL_SPLIT - 4, COMBO_TOP + ROW + 22}, "Location"},
    {IDC_LOCATE_COMBO, "ComboBox", {COL_SPLIT, COMBO_TOP + ROW, COL_RIGHT, COMBO_TOP + ROW + 22}, ""},
    {IDC_LABEL_PORT_COUNT, "Static", {COL_LEFT, COMBO_TOP + 2 * ROW, COL_SPLIT - 4, COMBO_TOP + 2 * ROW + 22}, "Ports"},
    {IDC_PORT_COUNT_COMBO, "ComboBox", {COL_SPLIT, COMBO_TOP + 2 * ROW, COL_RIGHT, COMBO_TOP + 2 * ROW + 22}, ""},
    {IDC_AUTO_MP, "CheckBox", {COL_LEFT, COMBO_TOP + 3 * ROW, COL_RIGHT, COMBO_TOP + 3 * ROW + 22}, "Auto MP"},
    {IDC_LABEL_SUCCESS_NUM, "Static", {COL_LEFT, COUNT_TOP, COL_SPLIT - 4, COUNT_TOP + 22}, "Pass"},
    {IDC_SUCCESS_COUNT, "Edit", {COL_SPLIT, COUNT_TOP, COL_RIGHT, COUNT_TOP + 22}, "0"},
    {IDC_LABEL_FAIL_NUM, "Static", {COL_LEFT, COUNT_TOP + ROW, COL_SPLIT - 4, COUNT_TOP + ROW + 22}, "Fail"},
    {IDC_FAIL_COUNT, "Edit", {COL_SPLIT, COUNT_TOP + ROW, COL_RIGHT, COUNT_TOP + ROW + 22}, "0"},
    {IDC_LABEL_SUCCESS_RATIO, "Static", {COL_LEFT, COUNT_TOP + 2 * ROW, COL_SPLIT - 4, COUNT_TOP + 2 * ROW + 22}, "Yield"},
    {IDC_YIELD, "Edit", {COL_SPLIT, COUNT_TOP + 2 * ROW, COL_RIGHT, COUNT_TOP + 2 * ROW + 22}, "0.00%"},
    {IDC_START, "Button", {COL_LEFT, BUTTON_TOP, 876, BUTTON_TOP + 24}, "\xBF\xAA\xCA\xBC"},
    {IDC_STOP, "Button", {882, BUTTON_TOP, COL_RIGHT, BUTTON_TOP + 24}, "\xCD\xA3\xD6\xB9"},
    {IDC_REFRESH, "Button", {COL_LEFT, BUTTON_TOP + 28, 876, BUTTON_TOP + 52}, "\xCB\xA2\xD0\xC2"},
    {IDC_QUIT, "Button", {882, BUTTON_TOP + 28, COL_RIGHT, BUTTON_TOP + 52}, "\xCD\xCB\xB3\xF6"},
    {IDC_BAR_CODE, "Button", {COL_LEFT, BUTTON_TOP + 56, COL_RIGHT, BUTTON_TOP + 80}, "\xCC\xF5\xC2\xEB"},
};

// The inverse of MainPageTemplateId. The two defaults must agree, so that an unknown count and an
// unknown id both end at 24 ports, the number of entries in PORT_BUTTONS.
int PortsOf(UINT templateId) {
    switch (templateId) {
    case IDD_MAIN_8: return 8;
    case IDD_MAIN_16: return 16;
    default: return 24;
    }
}

}  // namespace

UINT MainPageTemplateId(int portCount) {
    switch (portCount) {
    case 8: return IDD_MAIN_8;
    case 16: return IDD_MAIN_16;
    default: return IDD_MAIN_24;
    }
}

ui::DialogTemplate MainPageTemplate(UINT templateId) {
    int const ports = PortsOf(templateId);
    ui::DialogTemplate t;
    t.caption = "Pelmora";
    t.rect = {0, 0, PAGE_WIDTH, PAGE_HEIGHT};
    // Tiles in port order, row by row, all of one size; each port's start
    // button stands above its tile.
    int const cols = ports == 24 ? 6 : 4;
    // 8 ports give 4 x 2 cells of 188 x 338, 16 give 4 x 4 of 188 x 169, and 24 give 6 x 4 of 125
    // x 169. Each count divides evenly by its columns, so no row is left part filled.
    int const rows = ports / cols;
    int const cellW = (TILE_AREA_RIGHT - 4) / cols;
    int const cellH = (PAGE_HEIGHT - 8) / rows;
    for (int port = 0; port < ports; ++port) {
        // Port 9 of 24 is in column 3, row 1: x = 4 + 3 * 125 = 379 and y = 4 + 169 = 173. Its
        // button, captioned "10", starts at 382, 176.
        int const x = 4 + (port % cols) * cellW;
        int const y = 4 + (port / cols) * cellH;
        t.controls.push_back({PORT_BUTTONS[static_cast<std::size_t>(port)], "Button",
                              {x + 3, y + 3, x + 37, y + 23}, std::to_string(port + 1)});
        // The tile ids run without a gap from 1547 to 1570 for 24 ports. The next id, 1571, is
        // already a port button, so a 25th tile would clash with it.
        t.controls.push_back({IDC_TILE_FIRST + static_cast<UINT>(port), "Static",
                              {x + 3, y + 26, x + cellW - 3, y + cellH - 3}, ""});
    }
    for (const Fixed& f : FIXED) t.controls.push_back({f.id, f.kind, f.rect, f.caption});
    for (std::size_t i = 0; i < BASIC_INFO_EDITS.size(); ++i) {
        int const top = INFO_TOP + static_cast<int>(i) * ROW;
        t.controls.push_back({BASIC_INFO_LABELS[i], "Static", {COL_LEFT, top, COL_SPLIT - 4, top + 22},
                              BASIC_INFO_CAPTIONS[i]});
        t.controls.push_back({BASIC_INFO_EDITS[i], "Edit", {COL_SPLIT, top, COL_RIGHT, top + 22}, ""});
    }
    return t;
}

ui::DialogTemplate FrameTemplate() {
    ui::DialogTemplate t;
    t.caption = "Pelmora";
    t.rect = {0, 0, 1024, 740};
    // The tab control first: the label, later in Z order, stays visible on
    // the free right end of the tab strip.
    t.controls.push_back({IDC_TAB, "TabCtrl", {0, 0, 1000, 705}, ""});
    // The page area is 684 high in a tab control of 705, which leaves 21 for the strip; the label
    // ends at 19 and so stays clear of the page.
    t.controls.push_back({IDC_PARAM_FILE_LABEL, "Static", {670, 2, 995, 19}, ""});
    return t;
}

}  // namespace mainres
