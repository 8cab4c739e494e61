#include "ui/wx/WxBackend.h"

#include <dlfcn.h>
#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/codepage.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "ui/core/EditStyles.h"
#include "ui/core/Wnd.h"

namespace uiwx {

wxFont FontOf(const ui::FontSpec& spec) {
    int const height = spec.height < 0 ? -spec.height : spec.height;
    wxFontInfo info(wxSize(0, height > 0 ? height : 12));
    info.FaceName(spec.face).Weight(spec.weight > 0 ? spec.weight : wxFONTWEIGHT_NORMAL);
    return wxFont(info);
}

namespace {

// The share of the UI thread the station's messages get at a time before
// wx paints and takes input: ports that flood it with notices must not keep
// the windows from being drawn.
constexpr DWORD kPumpSliceMs = 40;

// Handles the station's messages for one slice; what is left is taken when
// wx has been round its loop.
void PumpSome() {
    if (ui::PumpSlice(kPumpSliceMs)) wxWakeUpIdle();
}

wxString Wx(const std::string& cp936) { return wxString::FromUTF8(Utf8FromCp936(cp936)); }

wxColour Colour(COLORREF c) { return wxColour(GetRValue(c), GetGValue(c), GetBValue(c)); }

ui::CWnd* TopOf(ui::CWnd* w) {
    while (w->GetParent()) w = w->GetParent();
    return w;
}

LPARAM Point(int x, int y) { return static_cast<LPARAM>((static_cast<unsigned>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

bool IsMultiLineEdit(const ui::CWnd& wnd) {
    return wnd.GetParent() && wnd.Kind() == "Edit" && (wnd.GetStyle() & ui::ES_MULTILINE);
}

// Shown when it and every window it lies in are.
bool ShownInTree(const ui::CWnd& wnd) {
    for (const ui::CWnd* w = &wnd; w; w = w->GetParent()) {
        if (!(w->GetStyle() & WS_VISIBLE)) return false;
    }
    return true;
}

// The window's rectangle in its top-level window's client area.
wxRect RectInTop(const ui::CWnd& wnd) {
    ui::CRect r;
    wnd.GetWindowRect(&r);
    wxRect out(r.left, r.top, r.Width(), r.Height());
    for (const ui::CWnd* p = wnd.GetParent(); p && p->GetParent(); p = p->GetParent()) {
        ui::CRect pr;
        p->GetWindowRect(&pr);
        out.Offset(pr.left, pr.top);
    }
    return out;
}

// The box's text as the toolkit's control holds it (LF line breaks).
wxString BoxText(const std::string& cp936) {
    std::string text;
    text.reserve(cp936.size());
    for (std::size_t i = 0; i < cp936.size(); ++i) {
        if (cp936[i] == '\r' && i + 1 < cp936.size() && cp936[i + 1] == '\n') continue;
        text.push_back(cp936[i]);
    }
    return Wx(text);
}

// The deepest visible window under a point of the top-level window, and the
// point in its own coordinates.
ui::CWnd* WindowAt(ui::CWnd& top, int& x, int& y) {
    ui::CWnd* at = &top;
    for (bool deeper = true; deeper;) {
        deeper = false;
        const auto& children = at->Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            ui::CRect r;
            (*it)->GetWindowRect(&r);
            if (((*it)->GetStyle() & WS_VISIBLE) && r.PtInRect({x, y})) {
                x -= r.left;
                y -= r.top;
                at = *it;
                deeper = true;
                break;
            }
        }
    }
    return at;
}

void DrawTextOp(wxDC& dc, const ui::DrawOp& op, ui::CPoint at) {
    dc.SetFont(FontOf(op.font));
    dc.SetTextForeground(Colour(op.color));
    if (op.bkMode == OPAQUE) {
        dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
        dc.SetTextBackground(Colour(op.color2));
    } else {
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    }
    wxRect const rect(at.x + op.rect.left, at.y + op.rect.top, op.rect.Width(), op.rect.Height());
    int align = wxALIGN_LEFT;
    if (op.flags & DT_CENTER) align = wxALIGN_CENTRE_HORIZONTAL;
    if (op.flags & DT_RIGHT) align = wxALIGN_RIGHT;
    if (op.flags & DT_VCENTER) {
        align |= wxALIGN_CENTRE_VERTICAL;
    } else if (op.flags & DT_BOTTOM) {
        align |= wxALIGN_BOTTOM;
    }
    wxDCClipper clip(dc, rect);
    dc.DrawLabel(Wx(op.text), rect, align);
}

// The panel of a top-level window: paints the layer's windows and hands
// input to them.
class CanvasPanel : public wxPanel {
public:
    CanvasPanel(wxWindow* parent, ui::CWnd* top) : wxPanel(parent), m_top(top) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &CanvasPanel::OnPaint, this);
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { Mouse(e, WM_LBUTTONDOWN); });
        Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) { Mouse(e, WM_LBUTTONUP); });
        Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) { Mouse(e, WM_LBUTTONDBLCLK); });
        Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) { Mouse(e, WM_RBUTTONDOWN); });
        Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { Mouse(e, WM_MOUSEMOVE); });
        Bind(wxEVT_KEY_DOWN, &CanvasPanel::OnKeyDown, this);
        Bind(wxEVT_CHAR, &CanvasPanel::OnChar, this);
    }

    // The window is gone while the frame waits for wx to delete it: events
    // still queued for the panel (the release or motion after the click that
    // closed a dialog) find nothing to hand on.
    void Detach() { m_top = nullptr; }

private:
    void OnPaint(wxPaintEvent&) {
        wxPaintDC dc(this);
        dc.SetBackground(wxBrush(wxColour(240, 240, 240)));
        dc.Clear();
        if (m_top) DrawTree(dc, *m_top, {0, 0});
    }

    void DrawTree(wxDC& dc, ui::CWnd& w, ui::CPoint at) {
        if (!(w.GetStyle() & WS_VISIBLE)) return;
        const ui::CBitmap& px = w.Surface();
        if (px.Width() > 0 && px.Height() > 0) {
            wxImage image(px.Width(), px.Height());
            unsigned char* d = image.GetData();
            for (COLORREF c : px.Pixels()) {
                *d++ = static_cast<unsigned char>(GetRValue(c));
                *d++ = static_cast<unsigned char>(GetGValue(c));
                *d++ = static_cast<unsigned char>(GetBValue(c));
            }
            dc.DrawBitmap(wxBitmap(image), at.x, at.y);
        }
        for (const ui::DrawOp& op : ui::Flatten(w.LastPaint())) {
            if (op.kind == ui::DrawKind::Text && !op.text.empty()) DrawTextOp(dc, op, at);
        }
        for (ui::CWnd* child : w.Children()) {
            ui::CRect r;
            child->GetWindowRect(&r);
            DrawTree(dc, *child, {at.x + r.left, at.y + r.top});
        }
    }

    void Mouse(wxMouseEvent& e, UINT msg) {
        if (!m_top) return;
        if (msg == WM_LBUTTONDOWN) SetFocus();
        int x = e.GetX(), y = e.GetY();
        ui::CWnd* target = WindowAt(*m_top, x, y);
        plat::PostMessageA(target->m_hWnd, msg, 0, Point(x, y));
        PumpSome();
        e.Skip();
    }

    void OnKeyDown(wxKeyEvent& e) {
        if (!m_top) return;
        // The keypad's keys (num lock off) are the same keys to a box.
        static const std::map<int, UINT> keys = {
            {WXK_RETURN, VK_RETURN},        {WXK_NUMPAD_ENTER, VK_RETURN},  {WXK_TAB, VK_TAB},
            {WXK_LEFT, VK_LEFT},            {WXK_NUMPAD_LEFT, VK_LEFT},     {WXK_RIGHT, VK_RIGHT},
            {WXK_NUMPAD_RIGHT, VK_RIGHT},   {WXK_UP, VK_UP},                {WXK_NUMPAD_UP, VK_UP},
            {WXK_DOWN, VK_DOWN},            {WXK_NUMPAD_DOWN, VK_DOWN},     {WXK_HOME, VK_HOME},
            {WXK_NUMPAD_HOME, VK_HOME},     {WXK_END, VK_END},              {WXK_NUMPAD_END, VK_END},
            {WXK_DELETE, VK_DELETE},        {WXK_NUMPAD_DELETE, VK_DELETE}, {WXK_BACK, VK_BACK},
            {WXK_ESCAPE, VK_ESCAPE}};
        auto it = keys.find(e.GetKeyCode());
        ui::CWnd* focus = ui::CWnd::GetFocus();
        if (it != keys.end() && focus) {
            ui::SetShiftHeld(e.ShiftDown());
            plat::PostMessageA(focus->m_hWnd, WM_KEYDOWN, it->second, 0);
            PumpSome();
        }
        e.Skip();
    }

    void OnChar(wxKeyEvent& e) {
        if (!m_top) return;
        ui::CWnd* focus = ui::CWnd::GetFocus();
        if (!focus) return;
        ui::SetShiftHeld(e.ShiftDown());
        wxChar const ch = e.GetUnicodeKey();
        if (ch == WXK_NONE) return;
        std::string bytes;
        if (ch < 0x80) {
            bytes.push_back(static_cast<char>(ch));
        } else {
            // A character goes as its code page 936 bytes, whole or not at all.
            bytes = Cp936FromUtf8(wxString(ch).ToStdString(wxConvUTF8));
            if (bytes.empty() || Utf8FromCp936(bytes) != wxString(ch).ToStdString(wxConvUTF8)) return;
        }
        for (char b : bytes) plat::PostMessageA(focus->m_hWnd, WM_CHAR, static_cast<unsigned char>(b), 0);
        PumpSome();
    }

    ui::CWnd* m_top;
};

}  // namespace

std::string Utf8FromCp936(const std::string& text) { return plat::Utf8FromCp936(text); }
std::string Cp936FromUtf8(const std::string& text) { return plat::Cp936FromUtf8(text); }

CWxBackend::CWxBackend() : m_timer(std::make_unique<wxTimer>()) {
    ui::SetBackend(this);
    ui::SetBaseWakeHook([] { wxWakeUpIdle(); });
    // The bus's timers come due without a wake-up.
    m_timer->Bind(wxEVT_TIMER, [](wxTimerEvent&) { PumpSome(); });
    m_timer->Start(static_cast<int>(USER_TIMER_MINIMUM));
    wxTheApp->Bind(wxEVT_IDLE, [](wxIdleEvent& e) {
        if (ui::PumpSlice(kPumpSliceMs)) e.RequestMore();
        e.Skip();
    });
}

CWxBackend::~CWxBackend() {
    m_timer->Stop();
    ui::SetBaseWakeHook({});
    for (auto& [wnd, frame] : m_frames) frame->Destroy();
    m_frames.clear();
    if (ui::Backend() == this) ui::SetBackend(nullptr);
}

wxFrame* CWxBackend::FrameOf(ui::CWnd& topLevel) const {
    auto it = m_frames.find(&topLevel);
    return it == m_frames.end() ? nullptr : it->second;
}

void CWxBackend::WindowCreated(ui::CWnd& wnd) {
    if (wnd.GetParent()) {
        SyncTextBoxes(*TopOf(&wnd), &wnd);
        Refresh(wnd);
        return;
    }
    ui::CRect r;
    wnd.GetWindowRect(&r);
    // A window whose template gives no position opens centred over the one
    // it is opened from, as a dialog does, not in the screen's corner.
    wxFrame* const owner = r.left == 0 && r.top == 0 ? ActiveFrame() : nullptr;
    wxPoint const at = owner ? CentredOn(owner, wxSize(r.Width(), r.Height())) : wxPoint(r.left, r.top);
    auto* frame = new wxFrame(nullptr, wxID_ANY, Wx(wnd.GetWindowText()), at, wxSize(r.Width(), r.Height()));
    new CanvasPanel(frame, &wnd);
    frame->SetClientSize(r.Width(), r.Height());
    m_sizes[&wnd] = {r.Width(), r.Height()};
    if (owner) m_placing[&wnd] = owner;
    HWND const hwnd = wnd.m_hWnd;
    frame->Bind(wxEVT_CLOSE_WINDOW, [hwnd](wxCloseEvent& e) {
        // The layer decides: the window gets WM_CLOSE, as from its close box.
        if (e.CanVeto()) e.Veto();
        plat::PostMessageA(hwnd, WM_CLOSE, 0, 0);
    });
    frame->Bind(wxEVT_SIZE, [this, hwnd](wxSizeEvent& e) {
        e.Skip();
        ui::CWnd* const top = ui::CWnd::FromHandle(hwnd);
        wxFrame* const f = top ? FrameOf(*top) : nullptr;
        if (!f) return;
        // The operator's size reaches the window, which lays itself out anew.
        wxSize const client = f->GetClientSize();
        ui::CSize& last = m_sizes[top];
        if (client.x <= 0 || client.y <= 0 || (client.x == last.cx && client.y == last.cy)) return;
        last = {client.x, client.y};
        ui::CRect placed;
        top->GetWindowRect(&placed);
        top->MoveWindow({placed.left, placed.top, placed.left + client.x, placed.top + client.y}, true);
        top->SendMessage(WM_SIZE, SIZE_RESTORED, Point(client.x, client.y));
    });
    frame->Bind(wxEVT_ACTIVATE, [frame](wxActivateEvent& e) {
        e.Skip();
        // A frame first shown with its text boxes in it gives the keyboard
        // to none of its windows, and the keys are lost: the panel takes it.
        if (!e.GetActive() || frame->GetChildren().empty()) return;
        wxWindow* const focus = wxWindow::FindFocus();
        if (focus && wxGetTopLevelParent(focus) == frame) return;
        if (auto* panel = dynamic_cast<CanvasPanel*>(frame->GetChildren().front())) panel->SetFocusIgnoringChildren();
    });
    m_frames[&wnd] = frame;
    if (wnd.GetStyle() & WS_VISIBLE) frame->Show();
}

void CWxBackend::WindowChanged(ui::CWnd& wnd) {
    if (wxFrame* frame = FrameOf(wnd)) {
        frame->SetTitle(Wx(wnd.GetWindowText()));
        // A size the layer gives (a dialog laid out for its port count)
        // reaches the screen; one the operator gave the frame is kept until
        // the layer changes its own.
        ui::CRect r;
        wnd.GetWindowRect(&r);
        ui::CSize const size{r.Width(), r.Height()};
        ui::CSize& last = m_sizes[&wnd];
        if (size.cx != last.cx || size.cy != last.cy) {
            last = size;
            frame->SetClientSize(size.cx, size.cy);
            // Laid out before it was first drawn: centred again at its size.
            if (auto it = m_placing.find(&wnd); it != m_placing.end() && IsFrame(it->second))
                frame->Move(CentredOn(it->second, frame->GetSize()));
        }
        frame->Show((wnd.GetStyle() & WS_VISIBLE) != 0);
    }
    SyncTextBoxes(*TopOf(&wnd), nullptr);
    Refresh(wnd);
}

void CWxBackend::SyncTextBoxes(ui::CWnd& top, ui::CWnd* created) {
    wxFrame* const frame = FrameOf(top);
    wxWindow* const panel = frame && !frame->GetChildren().empty() ? frame->GetChildren().front() : nullptr;
    if (!panel) return;
    if (created && IsMultiLineEdit(*created) && !m_boxes.count(created->m_hWnd)) {
        long style = wxTE_MULTILINE | wxHSCROLL | wxTE_DONTWRAP;
        if (created->GetStyle() & ui::ES_READONLY) style |= wxTE_READONLY;
        auto* box = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
        HWND const hwnd = created->m_hWnd;
        box->Bind(wxEVT_TEXT, [this, hwnd, box](wxCommandEvent&) {
            // What the operator typed becomes the box's text in the layer.
            ui::CWnd* const w = ui::CWnd::FromHandle(hwnd);
            if (!w || m_bSyncing) return;
            std::string const typed = Cp936FromUtf8(box->GetValue().ToStdString(wxConvUTF8));
            m_boxes[hwnd].text = typed;
            w->SetWindowText(typed);
        });
        box->Bind(wxEVT_KEY_DOWN, [hwnd, box](wxKeyEvent& e) {
            // The dialog keys still reach the dialog from inside the box.
            int const key = e.GetKeyCode();
            bool const enter = (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !box->IsEditable();
            if (key != WXK_ESCAPE && !enter) {
                e.Skip();
                return;
            }
            plat::PostMessageA(hwnd, WM_KEYDOWN, key == WXK_ESCAPE ? VK_ESCAPE : VK_RETURN, 0);
            // Handled once the box's own handler is over: the key may close
            // the dialog, which deletes the box.
            wxTheApp->CallAfter([] { PumpSome(); });
        });
        m_boxes[hwnd] = {&top, box, {}};
    }
    for (auto it = m_boxes.begin(); it != m_boxes.end(); ++it) {
        if (it->second.top != &top) continue;
        ui::CWnd* const w = ui::CWnd::FromHandle(it->first);
        if (!w) continue;
        wxTextCtrl* const box = it->second.box;
        std::string const text = w->GetWindowText();
        if (text != it->second.text) {
            it->second.text = text;
            // A new text shows from its first line.
            m_bSyncing = true;
            box->ChangeValue(BoxText(text));
            m_bSyncing = false;
            box->SetInsertionPoint(0);
            box->ShowPosition(0);
        }
        wxRect const r = RectInTop(*w);
        if (box->GetRect() != r) box->SetSize(r);
        bool const shown = ShownInTree(*w);
        if (box->IsShown() != shown) box->Show(shown);
    }
}

wxFrame* CWxBackend::ActiveFrame() const {
    if (!m_modal.empty()) {
        if (wxFrame* f = FrameOf(*m_modal.back())) return f;
    }
    auto* top = dynamic_cast<wxFrame*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    return top && top->IsShown() && IsFrame(top) ? top : nullptr;
}

bool CWxBackend::IsFrame(const wxFrame* frame) const {
    for (const auto& [wnd, f] : m_frames)
        if (f == frame) return true;
    return false;
}

wxPoint CWxBackend::CentredOn(const wxFrame* owner, wxSize size) {
    wxRect const o = owner->GetScreenRect();
    wxSize const screen = wxGetDisplaySize();
    int const x = std::max(0, std::min(o.x + (o.width - size.x) / 2, screen.x - size.x));
    int const y = std::max(0, std::min(o.y + (o.height - size.y) / 2, screen.y - size.y));
    return {x, y};
}

void CWxBackend::WindowDestroyed(ui::CWnd& wnd) {
    if (auto box = m_boxes.find(wnd.m_hWnd); box != m_boxes.end()) {
        box->second.box->Destroy();
        m_boxes.erase(box);
    }
    // A top-level window's boxes go with its frame.
    for (auto b = m_boxes.begin(); b != m_boxes.end();) b = b->second.top == &wnd ? m_boxes.erase(b) : std::next(b);
    auto it = m_frames.find(&wnd);
    if (it == m_frames.end()) {
        Refresh(wnd);
        return;
    }
    // Gone from the screen at once; wx deletes the frame when idle.
    for (wxWindow* child : it->second->GetChildren()) {
        if (auto* panel = dynamic_cast<CanvasPanel*>(child)) panel->Detach();
    }
    it->second->Hide();
    it->second->Destroy();
    m_frames.erase(it);
    m_sizes.erase(&wnd);
    m_placing.erase(&wnd);
}

void CWxBackend::Presented(ui::CWnd& wnd) {
    // Drawn once: where it stands now is the operator's to change.
    m_placing.erase(TopOf(&wnd));
    Refresh(wnd);
}

void CWxBackend::BringToFront(ui::CWnd& topLevel) {
    wxFrame* const frame = FrameOf(topLevel);
    if (!frame || !frame->IsShown()) return;
    if (frame->IsIconized()) frame->Iconize(false);
    frame->Raise();
}

void CWxBackend::Refresh(ui::CWnd& wnd) {
    wxFrame* frame = FrameOf(*TopOf(&wnd));
    if (frame && !frame->GetChildren().empty()) frame->GetChildren().front()->Refresh(false);
}

int CWxBackend::ShowMessageBox(HWND /*owner*/, const std::string& text, const std::string& caption, UINT type,
                               WORD /*lang*/) {
    if (m_boxHook) {
        m_boxHook(caption, text);
        return IDOK;
    }
    // What the operator was told stays in the program's log once the box is
    // gone, as a headless run prints it.
    plat::WriteLogLine("[box] " + caption + ": " + text);
    long style = wxOK;
    if ((type & 0xF) == MB_OKCANCEL) style = wxOK | wxCANCEL;
    if ((type & 0xF) == MB_YESNO) style = wxYES_NO;
    switch (type & 0xF0) {
    case MB_ICONERROR: style |= wxICON_ERROR; break;
    case MB_ICONWARNING: style |= wxICON_WARNING; break;
    case MB_ICONINFORMATION: style |= wxICON_INFORMATION; break;
    default: break;
    }
    switch (wxMessageBox(Wx(text), Wx(caption), style)) {
    case wxCANCEL: return IDCANCEL;
    case wxYES: return IDYES;
    case wxNO: return IDNO;
    default: return IDOK;
    }
}

UINT CWxBackend::TrackPopupMenu(const ui::PopupRequest& menu, ui::CWnd* owner) {
    wxFrame* frame = owner ? FrameOf(*TopOf(owner)) : nullptr;
    if (!frame) return 0;
    // The toolkit refuses ids above 0x7FFF, which the station's commands
    // use: each item goes under an id of the toolkit's by its place and the
    // choice comes back as the station's id.
    wxMenu popup;
    for (std::size_t i = 0; i < menu.items.size(); ++i) popup.Append(ToolkitMenuId(i), Wx(menu.items[i].text));
    int const chosen = frame->GetPopupMenuSelectionFromUser(popup, wxPoint(menu.at.x, menu.at.y));
    return StationMenuId(menu, chosen);
}

int CWxBackend::ToolkitMenuId(std::size_t place) { return wxID_HIGHEST + 1 + static_cast<int>(place); }

UINT CWxBackend::StationMenuId(const ui::PopupRequest& menu, int toolkitId) {
    if (toolkitId <= wxID_HIGHEST) return 0;
    auto const place = static_cast<std::size_t>(toolkitId - wxID_HIGHEST - 1);
    return place < menu.items.size() ? menu.items[place].id : 0;
}

ui::CSize CWxBackend::TextExtent(const ui::FontSpec& font, const std::string& text) {
    wxMemoryDC dc;
    dc.SetFont(FontOf(font));
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(Wx(text), &w, &h);
    return {static_cast<int>(w), static_cast<int>(h)};
}

bool CWxBackend::OpenClipboard(HWND /*owner*/) {
    if (!wxTheClipboard->Open()) return false;
    wxTheClipboard->Close();
    return true;
}

void CWxBackend::SetClipboardText(const std::string& text) {
    if (!wxTheClipboard->Open()) return;
    wxTheClipboard->SetData(new wxTextDataObject(Wx(text)));
    wxTheClipboard->Close();
}

std::string CWxBackend::ReadClipboardText() {
    if (!wxTheClipboard->Open()) return {};
    wxTextDataObject data;
    bool const got = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    return got ? Cp936FromUtf8(data.GetText().ToStdString(wxConvUTF8)) : std::string();
}

namespace {

// A window manager keeps a transient window above its owner: without it, a
// click on the main window would raise that over the modal dialog it waits
// for. The toolkit's own function (already loaded); nothing without it.
void KeepAbove(wxFrame* dialog, wxFrame* owner) {
    using TransientFn = void (*)(void*, void*);
    static auto transient = reinterpret_cast<TransientFn>(dlsym(RTLD_DEFAULT, "gtk_window_set_transient_for"));
    if (transient && dialog && owner && dialog != owner) transient(dialog->GetHandle(), owner->GetHandle());
}

}  // namespace

void CWxBackend::RunModal(ui::CWnd& dialog, const std::function<bool()>& ended) {
    if (m_modalHook) m_modalHook(dialog);
    if (!m_modal.empty()) KeepAbove(FrameOf(dialog), FrameOf(*m_modal.back()));
    m_modal.push_back(&dialog);
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    while (!ended()) {
        PumpSome();
        if (ended()) break;
        loop.DispatchTimeout(USER_TIMER_MINIMUM);
        wxTheApp->ProcessPendingEvents();
    }
    m_modal.pop_back();
}

wxFrame* CWxBackend::OwnerFrame(HWND owner) const {
    ui::CWnd* wnd = owner ? ui::CWnd::FromHandle(owner) : nullptr;
    return wnd ? FrameOf(*TopOf(wnd)) : nullptr;
}

bool CWxBackend::ChooseColor(HWND owner, COLORREF initial, COLORREF* chosen) {
    if (m_boxHook) return false;
    wxColourData data;
    data.SetColour(Colour(initial));
    wxColourDialog dialog(OwnerFrame(owner), &data);
    if (dialog.ShowModal() != wxID_OK) return false;
    wxColour const c = dialog.GetColourData().GetColour();
    if (chosen) *chosen = RGB(c.Red(), c.Green(), c.Blue());
    return true;
}

std::string CWxBackend::Wildcard(const std::string& filter) {
    std::string w = filter;
    while (!w.empty() && w.back() == '|') w.pop_back();
    return w.find('|') == std::string::npos ? std::string("All|*") : w;
}

bool CWxBackend::ChooseFile(HWND owner, const ui::FileDialogRequest& request, std::string* path) {
    if (m_boxHook) return false;
    long style = request.open ? wxFD_OPEN : wxFD_SAVE;
    if (!request.open && (request.flags & 0x2)) style |= wxFD_OVERWRITE_PROMPT;
    if (request.open && (request.flags & 0x1000)) style |= wxFD_FILE_MUST_EXIST;
    wxFileDialog dialog(OwnerFrame(owner), request.open ? "Open" : "Save As", "", Wx(request.fileName),
                        Wx(Wildcard(request.filter)), style);
    if (dialog.ShowModal() != wxID_OK) return false;
    std::string chosen = Cp936FromUtf8(dialog.GetPath().ToStdString(wxConvUTF8));
    // A name typed without extension takes the default one.
    std::size_t const slash = chosen.find_last_of('/');
    if (!request.defaultExt.empty() && chosen.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos)
        chosen += "." + request.defaultExt;
    if (path) *path = chosen;
    return true;
}

bool CWxBackend::BrowseFolder(HWND owner, const ui::FolderRequest& request, std::string* path) {
    if (m_boxHook) return false;
    wxDirDialog dialog(OwnerFrame(owner), Wx(request.title), Wx(request.startFolder));
    if (dialog.ShowModal() != wxID_OK) return false;
    if (path) *path = Cp936FromUtf8(dialog.GetPath().ToStdString(wxConvUTF8));
    return true;
}

void RunFor(int ms) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        PumpSome();
        loop.DispatchTimeout(10);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

namespace {

// The screen's pixels through GDK, which reads the root window at every call:
// the toolkit's screen DC on GTK 3 keeps showing what it read the first
// time, so a second capture in a process would show the first one's screen.
// The functions are the toolkit's own (already loaded); false without them.
bool GrabRootThroughGdk(int x, int y, int w, int h, wxImage& image) {
    using RootFn = void* (*)();
    using FromWindowFn = void* (*)(void*, int, int, int, int);
    using PixelsFn = unsigned char* (*)(const void*);
    using IntFn = int (*)(const void*);
    using UnrefFn = void (*)(void*);
    static auto root = reinterpret_cast<RootFn>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    static auto fromWindow = reinterpret_cast<FromWindowFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    static auto pixels = reinterpret_cast<PixelsFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
    static auto rowstride = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
    static auto channels = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
    static auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!root || !fromWindow || !pixels || !rowstride || !channels || !unref || w <= 0 || h <= 0) return false;
    void* const window = root();
    void* const pixbuf = window ? fromWindow(window, x, y, w, h) : nullptr;
    if (!pixbuf) return false;
    const unsigned char* src = pixels(pixbuf);
    int const stride = rowstride(pixbuf);
    int const n = channels(pixbuf);
    image.Create(w, h, false);
    unsigned char* dst = image.GetData();
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const unsigned char* px = src + static_cast<std::ptrdiff_t>(row) * stride + col * n;
            *dst++ = px[0];
            *dst++ = px[1];
            *dst++ = px[2];
        }
    }
    unref(pixbuf);
    return image.IsOk();
}

}  // namespace

bool GrabFromScreen(const CWxBackend& backend, ui::CWnd& topLevel, wxImage& image) {
    static std::once_flag png;
    std::call_once(png, [] { wxImage::AddHandler(new wxPNGHandler); });
    wxFrame* const frame = backend.FrameOf(topLevel);
    if (frame == nullptr || frame->GetChildren().empty()) return false;
    wxPoint const origin = frame->GetChildren().front()->ClientToScreen(wxPoint(0, 0));
    ui::CRect r;
    topLevel.GetWindowRect(&r);
    if (GrabRootThroughGdk(origin.x, origin.y, r.Width(), r.Height(), image)) return true;
    wxScreenDC screen;
    wxBitmap shot(r.Width(), r.Height());
    {
        wxMemoryDC mem(shot);
        mem.Blit(0, 0, r.Width(), r.Height(), &screen, origin.x, origin.y);
    }
    image = shot.ConvertToImage();
    return image.IsOk();
}

}  // namespace uiwx
