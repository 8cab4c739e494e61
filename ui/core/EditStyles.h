// Styles of the layer's edit boxes.
#pragma once

#include "platform/wintypes.h"

namespace ui {

// An edit box that shows its text and takes no typing.
constexpr DWORD ES_READONLY = 0x0800;

}  // namespace ui
