// The rendering backend under the window layer.
//
// The layer keeps every window's state (text, rectangle, style, visibility,
// what its last paint drew); a backend shows it. The headless backend shows
// nothing and lets tests script the operator; the wxWidgets one renders the
// same state for operators. One backend per process, installed on the UI
// thread before the first window is made; every call below comes on the UI
// thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/processwide.h"
#include "ui/core/UiTypes.h"

namespace ui {

class CWnd;
struct FontSpec;

// The size of a text drawn on one line in a font, as the layer estimates it
// without a screen: Arial-like advance widths, a line as high as the font.
CSize EstimateTextExtent(const FontSpec& font, const std::string& text);

struct MenuItem {
    UINT id = 0;
    std::string text;
};

// A popup menu as the layer asks for it.
struct PopupRequest {
    std::vector<MenuItem> items;
    CPoint at;
    COLORREF background = RGB(255, 255, 255);
    bool hasBackground = false;
};

// The platform's file dialog as the layer asks for it. filter holds
// "Name|*.x;*.y|Other|*.z||" pairs; the answer is a host path.
struct FileDialogRequest {
    bool open = true;
    std::string defaultExt;
    std::string fileName;
    std::string filter;
    DWORD flags = 0;
};

// The folder browser: its title and the folder it starts in.
struct FolderRequest {
    std::string title;
    std::string startFolder;
};

class IBackend {
public:
    virtual ~IBackend() = default;

    // A window was made, changed (text, rectangle, style, visibility, focus)
    // or is being destroyed.
    virtual void WindowCreated(CWnd& /*wnd*/) {}
    virtual void WindowChanged(CWnd& /*wnd*/) {}
    virtual void WindowDestroyed(CWnd& /*wnd*/) {}
    // A paint of the window has ended; its display list and pixels are new.
    virtual void Presented(CWnd& /*wnd*/) {}

    // Shows a message box and returns the button chosen (IDOK, ...). lang is
    // the language asked for (0: the program's).
    virtual int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type,
                               WORD lang) = 0;
    // Shows a popup menu; the command chosen, or 0 when none.
    virtual UINT TrackPopupMenu(const PopupRequest& menu, CWnd* owner) = 0;
    // Raises a top-level window over the others on the screen.
    virtual void BringToFront(CWnd& /*topLevel*/) {}
    // Asks for a mouse-leave notice to the window; false when none can be had.
    virtual bool TrackMouseLeave(CWnd& /*wnd*/) { return true; }

    // The clipboard: open (false when another program holds it), then the
    // text handed over when it is closed.
    virtual bool OpenClipboard(HWND owner) = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    // The clipboard's text in the station's code page; empty when it holds
    // none (or none the code page can spell).
    virtual std::string ReadClipboardText() { return {}; }

    // The platform's dialogs for a colour, a file and a folder: true and the
    // choice when the operator confirms, false when he cancels (the
    // default: a backend without them answers cancel).
    virtual bool ChooseColor(HWND /*owner*/, COLORREF /*initial*/, COLORREF* /*chosen*/) { return false; }
    virtual bool ChooseFile(HWND /*owner*/, const FileDialogRequest& /*request*/, std::string* /*path*/) {
        return false;
    }
    virtual bool BrowseFolder(HWND /*owner*/, const FolderRequest& /*request*/, std::string* /*path*/) {
        return false;
    }

    // The size of a text on one line in a font, as the backend draws it.
    virtual CSize TextExtent(const FontSpec& font, const std::string& text) { return EstimateTextExtent(font, text); }

    // Runs the calling thread's messages until ended() holds: the nested loop
    // of a modal dialog. Sent messages are handled throughout.
    virtual void RunModal(CWnd& dialog, const std::function<bool()>& ended) = 0;
};

// The backend and the UI thread are the process's: the functions below are
// shared with libraries that bring their own copy of the layer.
// Installs the process's backend (not owned) and makes the calling thread
// the UI thread; nullptr removes it.
PLAT_PROCESS_WIDE void SetBackend(IBackend* backend);
PLAT_PROCESS_WIDE IBackend* Backend();
PLAT_PROCESS_WIDE bool IsUiThread();

// The backend's own wake hook for the UI thread (plat::SetWakeHook), put
// back when a PumpUntil, which installs one of its own, ends.
PLAT_PROCESS_WIDE void SetBaseWakeHook(std::function<void()> hook);

// Handles the calling thread's sent, posted and timer messages (posted ones
// through the pre-translation of their windows) until cond() holds or
// timeoutMs of the station's clock have passed (INFINITE: no limit). A quit
// taken on the way is left pending for the outer loop. Returns cond().
// With a limit, cond() is also looked at every USER_TIMER_MINIMUM, for a
// state of another thread; without one the thread sleeps until a message,
// a timer or a ThreadWaker call comes, so cond() must be made true by the
// thread's own handlers (or its waker called).
PLAT_PROCESS_WIDE bool PumpUntil(const std::function<bool()>& cond, DWORD timeoutMs);

// Called on the UI thread by PumpUntil each time it has handled what waited
// and is about to wait, when something was handled or arrived since it last
// waited: a watcher of the windows' state looks then, when a change can have
// happened, instead of on a short timer that wakes the thread for nothing.
// An empty function removes it.
PLAT_PROCESS_WIDE void SetIdleHook(std::function<void()> hook);

// Handles every message that waits for the calling thread, without blocking
// (sent ones, then posted ones through RouteMessage and due timers); a quit
// stays pending. A backend with a loop of its own calls it when woken.
PLAT_PROCESS_WIDE void PumpPending();

// PumpPending within a budget of the station's clock: once it is spent, the
// messages still waiting are left for the next call, so that a loop of its
// own (a toolkit's, which paints and takes the operator's input) keeps
// turning while other threads flood the UI thread with notices. True when
// messages were left waiting.
PLAT_PROCESS_WIDE bool PumpSlice(DWORD budgetMs);

// Hands one taken message to its windows: PreTranslateMessage from the
// target up through its parents, then DispatchMessageA.
PLAT_PROCESS_WIDE void RouteMessage(MSG& msg);

// Whether shift is held with the key being handled, as the system's
// GetKeyState tells a handler: the backend sets it from its key event
// before it hands the key on, and the key is handled at once. On the UI
// thread; a library's copy of the layer reads the program's.
PLAT_PROCESS_WIDE void SetShiftHeld(bool held);
PLAT_PROCESS_WIDE bool IsShiftHeld();

}  // namespace ui
