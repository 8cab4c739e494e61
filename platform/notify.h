// Message boxes raised inside a library.
//
// A library has no window of its own to show a box on; it calls MessageBoxA
// and the box goes to the notifier the program installed (the operator
// program shows it). Without one, the text goes to the log sink and the call
// answers IDOK, as an operator acknowledging the box would.
#pragma once

#include <functional>
#include <string>

#include "platform/message.h"
#include "platform/processwide.h"
#include "platform/wintypes.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;

constexpr int IDOK = 1;

namespace plat {

// Shows the box and returns the button the operator chose (IDOK, ...).
using Notifier = std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;

// Installs the notifier of the process; an empty function restores the
// default (the log sink).
PLAT_PROCESS_WIDE void SetNotifier(Notifier notifier);

// text and caption are the station's own bytes (code page 936 where they hold
// Chinese); null stands for the empty text.
PLAT_PROCESS_WIDE int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

}  // namespace plat
