#include "ui/wx/WxBackend.h"

#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/codepage.h"
#include "platform/message.h"
#include "ui/core/Wnd.h"

namespace uiwx {
namespace {

wxString Wx(const std::string& cp936) { return wxString::FromUTF8(Utf8FromCp936(cp936)); }

wxColour Colour(COLORREF c) { return wxColour(GetRValue(c), GetGValue(c), GetBValue(c)); }

ui::CWnd* TopOf(ui::CWnd* w) {
    while (w->GetParent()) w = w->GetParent();
    return w;
}

LPARAM Point(int x, int y) { return static_cast<LPARAM>((static_cast<unsigned>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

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
    int const height = op.font.height < 0 ? -op.font.height : op.font.height;
    wxFontInfo info(wxSize(0, height > 0 ? height : 12));
    info.FaceName(op.font.face).Weight(op.font.weight > 0 ? op.font.weight : wxFONTWEIGHT_NORMAL);
    dc.SetFont(wxFont(info));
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

private:
    void OnPaint(wxPaintEvent&) {
        wxPaintDC dc(this);
        dc.SetBackground(wxBrush(wxColour(240, 240, 240)));
        dc.Clear();
        DrawTree(dc, *m_top, {0, 0});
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
        if (msg == WM_LBUTTONDOWN) SetFocus();
        int x = e.GetX(), y = e.GetY();
        ui::CWnd* target = WindowAt(*m_top, x, y);
        plat::PostMessageA(target->m_hWnd, msg, 0, Point(x, y));
        ui::PumpPending();
        e.Skip();
    }

    void OnKeyDown(wxKeyEvent& e) {
        static const std::map<int, UINT> keys = {{WXK_RETURN, VK_RETURN}, {WXK_TAB, VK_TAB},   {WXK_LEFT, VK_LEFT},
                                                 {WXK_RIGHT, VK_RIGHT},   {WXK_UP, VK_UP},     {WXK_DOWN, VK_DOWN},
                                                 {WXK_BACK, VK_BACK}};
        auto it = keys.find(e.GetKeyCode());
        ui::CWnd* focus = ui::CWnd::GetFocus();
        if (it != keys.end() && focus) {
            plat::PostMessageA(focus->m_hWnd, WM_KEYDOWN, it->second, 0);
            ui::PumpPending();
        }
        e.Skip();
    }

    void OnChar(wxKeyEvent& e) {
        ui::CWnd* focus = ui::CWnd::GetFocus();
        if (!focus) return;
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
        ui::PumpPending();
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
    m_timer->Bind(wxEVT_TIMER, [](wxTimerEvent&) { ui::PumpPending(); });
    m_timer->Start(static_cast<int>(USER_TIMER_MINIMUM));
    wxTheApp->Bind(wxEVT_IDLE, [](wxIdleEvent& e) {
        ui::PumpPending();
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
        Refresh(wnd);
        return;
    }
    ui::CRect r;
    wnd.GetWindowRect(&r);
    auto* frame = new wxFrame(nullptr, wxID_ANY, Wx(wnd.GetWindowText()), wxPoint(r.left, r.top),
                              wxSize(r.Width(), r.Height()));
    new CanvasPanel(frame, &wnd);
    frame->SetClientSize(r.Width(), r.Height());
    HWND const hwnd = wnd.m_hWnd;
    frame->Bind(wxEVT_CLOSE_WINDOW, [hwnd](wxCloseEvent& e) {
        // The layer decides: the window gets WM_CLOSE, as from its close box.
        if (e.CanVeto()) e.Veto();
        plat::PostMessageA(hwnd, WM_CLOSE, 0, 0);
    });
    m_frames[&wnd] = frame;
    if (wnd.GetStyle() & WS_VISIBLE) frame->Show();
}

void CWxBackend::WindowChanged(ui::CWnd& wnd) {
    if (wxFrame* frame = FrameOf(wnd)) {
        frame->SetTitle(Wx(wnd.GetWindowText()));
        frame->Show((wnd.GetStyle() & WS_VISIBLE) != 0);
    }
    Refresh(wnd);
}

void CWxBackend::WindowDestroyed(ui::CWnd& wnd) {
    auto it = m_frames.find(&wnd);
    if (it == m_frames.end()) {
        Refresh(wnd);
        return;
    }
    it->second->Destroy();
    m_frames.erase(it);
}

void CWxBackend::Presented(ui::CWnd& wnd) { Refresh(wnd); }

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
    wxMenu popup;
    for (const ui::MenuItem& item : menu.items) popup.Append(static_cast<int>(item.id), Wx(item.text));
    int const chosen = frame->GetPopupMenuSelectionFromUser(popup, wxPoint(menu.at.x, menu.at.y));
    return chosen == wxID_NONE ? 0 : static_cast<UINT>(chosen);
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

void CWxBackend::RunModal(ui::CWnd& dialog, const std::function<bool()>& ended) {
    if (m_modalHook) m_modalHook(dialog);
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    while (!ended()) {
        ui::PumpPending();
        if (ended()) break;
        loop.DispatchTimeout(USER_TIMER_MINIMUM);
        wxTheApp->ProcessPendingEvents();
    }
}

void RunFor(int ms) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ui::PumpPending();
        loop.DispatchTimeout(10);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

bool GrabFromScreen(const CWxBackend& backend, ui::CWnd& topLevel, wxImage& image) {
    static std::once_flag png;
    std::call_once(png, [] { wxImage::AddHandler(new wxPNGHandler); });
    wxFrame* const frame = backend.FrameOf(topLevel);
    if (frame == nullptr || frame->GetChildren().empty()) return false;
    wxPoint const origin = frame->GetChildren().front()->ClientToScreen(wxPoint(0, 0));
    ui::CRect r;
    topLevel.GetWindowRect(&r);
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
