// Dialog templates of the frame (151) and of the Main page (177 for 8
// ports, 176 for 16, 190 for 24), and the control ids they share with code.
// The three Main page templates hold the same controls; the tiles of the
// page's ports fill the left part in port order, the other controls stand in
// the right-hand column.
#pragma once

#include <array>
#include <cstdint>

#include "ui/core/Dialog.h"

namespace mainres {

// Frame 151.
constexpr UINT IDD_FRAME = 151;
constexpr UINT IDC_PARAM_FILE_LABEL = 1645;
constexpr UINT IDC_TAB = 1104;
constexpr UINT IDR_FRAME_MENU = 169;
constexpr UINT IDI_MAIN = 128;
constexpr UINT ID_ERRCODE_DESCRIPTION = 32811;
constexpr UINT ID_HELP_MANUAL = 32814;

// Main page.
constexpr UINT IDD_MAIN_8 = 177;
constexpr UINT IDD_MAIN_16 = 176;
constexpr UINT IDD_MAIN_24 = 190;
constexpr UINT IDC_TILE_FIRST = 1547;  // + port
constexpr std::array<UINT, 24> PORT_BUTTONS = {1016, 1191, 1663, 1664, 1176, 1530, 1665, 1666,
                                                1017, 1192, 1669, 1676, 1177, 1531, 1674, 1571,
                                                1572, 1573, 1575, 1579, 1581, 1583, 1585, 1587};
constexpr UINT IDC_START = 1662;
constexpr UINT IDC_STOP = 1668;
constexpr UINT IDC_REFRESH = 1670;
constexpr UINT IDC_QUIT = 1671;
constexpr UINT IDC_BAR_CODE = 1678;
constexpr UINT IDC_LANGUAGE_COMBO = 1185;
constexpr UINT IDC_LOCATE_COMBO = 1509;
constexpr UINT IDC_PORT_COUNT_COMBO = 1672;
constexpr UINT IDC_AUTO_MP = 1307;
constexpr UINT IDC_SUCCESS_COUNT = 1476;
constexpr UINT IDC_FAIL_COUNT = 1477;
constexpr UINT IDC_YIELD = 1011;
constexpr std::array<UINT, 9> BASIC_INFO_EDITS = {1540, 1006, 1206, 1659, 1007, 1008, 1012, 1660, 1661};
constexpr UINT IDC_TEST_DESCRIBE = 1005;
constexpr UINT IDC_LABEL_LANGUAGE = 1621;
constexpr UINT IDC_LABEL_LOCATION = 1622;
constexpr UINT IDC_LABEL_PORT_COUNT = 1635;
constexpr UINT IDC_LABEL_SUCCESS_NUM = 1479;
constexpr UINT IDC_LABEL_SUCCESS_RATIO = 1619;
constexpr UINT IDC_LABEL_FAIL_NUM = 1620;
constexpr UINT IDC_RIGHT_GROUP = 1623;
constexpr UINT ID_MENU_REFRESH = 32776;
constexpr UINT ID_MENU_BOOT_CFG = 32786;
constexpr UINT IDD_ABOUT = 100;

// The page area inside the frame's tab control.
constexpr int PAGE_WIDTH = 1000;
constexpr int PAGE_HEIGHT = 684;

// The Main page template id of a port count (8, 16, anything else 24).
UINT MainPageTemplateId(int portCount);
// The template of that id; an unknown id gives the 24-port one.
ui::DialogTemplate MainPageTemplate(UINT templateId);
ui::DialogTemplate FrameTemplate();

}  // namespace mainres
