// Styles of the layer's edit boxes.
#pragma once

#include "platform/wintypes.h"

namespace ui {

// An edit box that shows its text and takes no typing.
constexpr DWORD ES_READONLY = 0x0800;
// An edit box that shows one '*' per character of its text; its text stays
// the program's and is never drawn, logged or traced.
constexpr DWORD ES_PASSWORD = 0x0020;

// An edit box of many lines: its text shows from the top, lines broken at
// its line breaks, and scrolls by lines (wheel, arrow and page keys).
constexpr DWORD ES_MULTILINE = 0x0004;

// Notices of an edit box to its parent (WM_COMMAND, code in the high word).
constexpr UINT EN_CHANGE = 0x0300;

// Selects bytes wParam up to lParam of an edit box's text (CEdit::SetSel).
constexpr UINT EM_SETSEL = 0x00B1;

}  // namespace ui
