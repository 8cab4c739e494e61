// The backend for operators: wxWidgets on GTK 3.
//
// Each top-level window of the layer becomes a frame whose panel paints the
// layer's windows from what they hold: every window's pixels at its
// rectangle, then the texts of its last paint with their fonts and colours
// (the station's code page 936 becomes UTF-8 here only). Mouse and keys on
// the panel become the layer's messages to the window under the pointer or
// with the focus; a typed character goes as its code page 936 bytes, and one
// outside that code page is dropped. The station's bus is pumped from wx:
// the wake hook wakes wx's loop, which handles what waits, and a 10 ms timer
// serves the bus's timers; a modal run is a nested wx loop doing the same.
// Make it on the UI thread after wx is initialised.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Backend.h"

class wxFont;
class wxFrame;
class wxImage;
class wxPoint;
class wxSize;
class wxTextCtrl;
class wxTimer;

namespace uiwx {

// Text of the station (code page 936) as UTF-8, and back; a byte sequence
// that does not convert gives what converted before it.
std::string Utf8FromCp936(const std::string& text);
std::string Cp936FromUtf8(const std::string& text);

// The toolkit's font for a font of the layer: texts are drawn and measured
// in it.
wxFont FontOf(const ui::FontSpec& spec);

class CWxBackend : public ui::IBackend {
public:
    CWxBackend();
    ~CWxBackend() override;

    // The frame that shows a top-level window; nullptr when none.
    wxFrame* FrameOf(ui::CWnd& topLevel) const;

    // Called with each dialog as its modal run starts (the program's main
    // job finds its frame so).
    void SetModalHook(std::function<void(ui::CWnd&)> hook) { m_modalHook = std::move(hook); }
    // An unattended run: a message box is handed to the hook (caption, text)
    // instead of shown, and taken as OK.
    void SetUnattended(std::function<void(const std::string&, const std::string&)> boxHook) {
        m_boxHook = std::move(boxHook);
    }

    void WindowCreated(ui::CWnd& wnd) override;
    void WindowChanged(ui::CWnd& wnd) override;
    void WindowDestroyed(ui::CWnd& wnd) override;
    void Presented(ui::CWnd& wnd) override;
    void BringToFront(ui::CWnd& topLevel) override;
    int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type,
                       WORD lang) override;
    UINT TrackPopupMenu(const ui::PopupRequest& menu, ui::CWnd* owner) override;
    ui::CSize TextExtent(const ui::FontSpec& font, const std::string& text) override;
    bool OpenClipboard(HWND owner) override;
    void SetClipboardText(const std::string& text) override;
    std::string ReadClipboardText() override;
    void RunModal(ui::CWnd& dialog, const std::function<bool()>& ended) override;
    // The toolkit's colour, file and folder dialogs (an unattended run
    // cancels them).
    bool ChooseColor(HWND owner, COLORREF initial, COLORREF* chosen) override;
    bool ChooseFile(HWND owner, const ui::FileDialogRequest& request, std::string* path) override;
    bool BrowseFolder(HWND owner, const ui::FolderRequest& request, std::string* path) override;

    // The toolkit's id of a popup menu's item at a place (0 first), and the
    // station's command of a toolkit id the menu answered (0: none chosen).
    static int ToolkitMenuId(std::size_t place);
    static UINT StationMenuId(const ui::PopupRequest& menu, int toolkitId);

    // The layer's filter text ("Name|*.x|Other|*.y||") as the toolkit's
    // wildcard ("Name|*.x|Other|*.y"); "All|*" when it holds no pair.
    static std::string Wildcard(const std::string& filter);

private:
    wxFrame* OwnerFrame(HWND owner) const;
    // The frame a new window opens over: the innermost modal one's, else the
    // program's main frame; nullptr when none is shown.
    wxFrame* ActiveFrame() const;
    bool IsFrame(const wxFrame* frame) const;
    // Where a frame of the size goes to stand centred over owner, kept on the
    // screen.
    static wxPoint CentredOn(const wxFrame* owner, wxSize size);
    void Refresh(ui::CWnd& wnd);
    // The toolkit's multi-line text controls that show the layer's
    // multi-line edits of a top-level window: made for a new one (created),
    // placed, shown and filled as their edits are.
    void SyncTextBoxes(ui::CWnd& top, ui::CWnd* created);
    struct CTextBox {
        ui::CWnd* top;
        wxTextCtrl* box;
        std::string text;  // the edit's text the control holds
    };
    std::map<HWND, CTextBox> m_boxes;
    bool m_bSyncing = false;
    std::map<ui::CWnd*, wxFrame*> m_frames;
    // The client size each frame was last given from its window.
    std::map<ui::CWnd*, ui::CSize> m_sizes;
    // Windows opened centred that have not been drawn yet, with the frame
    // they stand over.
    std::map<ui::CWnd*, wxFrame*> m_placing;
    // The windows in a modal run, the innermost last.
    std::vector<ui::CWnd*> m_modal;
    std::unique_ptr<wxTimer> m_timer;
    bool m_bClipboardOpen = false;
    std::function<void(ui::CWnd&)> m_modalHook;
    std::function<void(const std::string&, const std::string&)> m_boxHook;
};

// Lets wx and the station's bus run for ms milliseconds: the last paints
// reach the screen, and windows destroyed go at idle time.
void RunFor(int ms);

// The top-level window as the screen shows it (its panel's area, the size of
// the window); false when the backend shows no frame for it. A PNG handler
// is added once, so the image can be saved as PNG.
bool GrabFromScreen(const CWxBackend& backend, ui::CWnd& topLevel, wxImage& image);

}  // namespace uiwx
