/*
 * Runs the window objects over the platform's message windows. Create makes a handle whose handler
 * finds the object in the registry for each message and calls RouteWindowMessage; WindowProc then
 * picks a message-map entry or a virtual handler. Invalidate only marks the window and posts
 * WM_PAINT; the paint canvas draws on the window's surface and hands its list back through
 * EndPaint, which tells the backend. The registry is shared by the windows and used under its
 * mutex, which is released before a handler or the backend is called, since those come back for
 * the lock.
 */
#include "ui/core/Wnd.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/message.h"
#include "ui/core/Backend.h"

namespace ui {

Registry& WindowRegistry() {
    static Registry r;
    return r;
}

namespace {

Registry& Reg() { return WindowRegistry(); }

// The cast to short keeps the sign of a 16-bit coordinate: 0xFFFF gives -1, a point just left of
// or above the window, not 65535.
constexpr int LoWord(LPARAM v) { return static_cast<short>(v & 0xFFFF); }
constexpr int HiWord(LPARAM v) { return static_cast<short>((v >> 16) & 0xFFFF); }

void NotifyChanged(CWnd& wnd) {
    if (IBackend* b = Backend()) b->WindowChanged(wnd);
}

}  // namespace

// Starts with an empty list, not null, because LastPaint and an appending EndPaint dereference it
// before a first paint.
CWnd::CWnd() : m_lastPaint(std::make_shared<DisplayList>()) {}

// Virtual calls made from here reach CWnd's own versions, as the derived part is already gone; a
// derived OnDestroy or PostNcDestroy runs only if the window is destroyed earlier.
CWnd::~CWnd() {
    if (m_hWnd) DestroyWindow();
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    plat::MutexLock lk(Reg().m);
    auto it = Reg().byHandle.find(hwnd);
    return it == Reg().byHandle.end() ? nullptr : it->second;
}

// Replaces an entry the handle already has, which is how SubclassWindow redirects a live window's
// messages to the new object.
void CWnd::Attach(HWND hwnd) {
    m_hWnd = hwnd;
    plat::MutexLock lk(Reg().m);
    Reg().byHandle[hwnd] = this;
}

bool CWnd::Create(const std::string& kind, const std::string& caption, DWORD style, const CRect& rect, CWnd* parent,
                  UINT id) {
    if (m_hWnd) return false;
    // The handler captures no object but looks it up by handle each time, so messages follow a
    // subclassed window to its new object. A message that finds no object, such as one after
    // destruction, answers 0.
    HWND const h = plat::CreateMessageWindow([](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        CWnd* wnd = FromHandle(hwnd);
        return wnd ? wnd->RouteWindowMessage(msg, w, l) : 0;
    });
    if (!h) return false;
    m_kind = kind;
    m_text = caption;
    m_style = style;
    m_rect = rect;
    m_id = id;
    m_pParent = parent;
    Attach(h);
    if (parent) {
        parent->m_children.push_back(this);
    } else {
        plat::MutexLock lk(Reg().m);
        Reg().topLevel.push_back(this);
    }
    // The backend hears of this window before WM_CREATE runs, so children made in that handler are
    // announced after their parent.
    if (IBackend* b = Backend()) b->WindowCreated(*this);
    // A creation handler that answers -1 refuses the window.
    if (RouteWindowMessage(WM_CREATE, 0, 0) == -1) {
        // The window is already registered, linked to its parent and known to the backend, so a
        // refusal takes the full destruction, WM_DESTROY included.
        DestroyWindow();
        return false;
    }
    return true;
}

void CWnd::DestroyTree() {
    RouteWindowMessage(WM_DESTROY, 0, 0);
    // Iterates over a copy because each destroyed child erases itself from m_children.
    std::vector<CWnd*> const children = m_children;
    for (CWnd* child : children) {
        if (child->m_hWnd) child->DestroyTree();
    }
    // Told while the handle and the parent link are still in place.
    if (IBackend* b = Backend()) b->WindowDestroyed(*this);
    HWND const h = m_hWnd;
    {
        // The handle leaves the registry before the platform window goes, so a message that
        // arrives during plat::DestroyWindow finds no object.
        plat::MutexLock lk(Reg().m);
        Reg().byHandle.erase(h);
        auto& top = Reg().topLevel;
        top.erase(std::remove(top.begin(), top.end(), this), top.end());
        if (Reg().focus == this) Reg().focus = nullptr;
    }
    if (m_pParent) {
        auto& siblings = m_pParent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    plat::DestroyWindow(h);
    m_hWnd = nullptr;
    m_bPaintPosted = false;
    // Comes last, when the handle is null and the window is out of the registry and its parent's
    // list.
    PostNcDestroy();
}

bool CWnd::DestroyWindow() {
    if (!m_hWnd) return false;
    DestroyTree();
    return true;
}

bool CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (!parent) return false;
    CWnd* plain = parent->GetDlgItem(static_cast<int>(id));
    return plain && SubclassWindow(plain->m_hWnd);
}

// Moves a live window from its plain object to this one, keeping the handle. Fails if this object
// already has a window or the handle has no other object. Map entries, the surface and the last
// paint stay behind with the plain object.
bool CWnd::SubclassWindow(HWND hwnd) {
    CWnd* plain = FromHandle(hwnd);
    if (m_hWnd || !plain || plain == this) return false;
    CWnd* parent = plain->m_pParent;
    m_kind = plain->m_kind;
    m_id = plain->m_id;
    m_text = plain->m_text;
    m_rect = plain->m_rect;
    m_style = plain->m_style;
    m_classStyle = plain->m_classStyle;
    m_bEnabled = plain->m_bEnabled;
    m_pFont = plain->m_pFont;
    // A paint the plain control waits for is this object's now.
    m_bInvalid = plain->m_bInvalid;
    // A WM_PAINT already queued names the handle and so will arrive here; carrying the flag over
    // keeps Invalidate from posting a second one.
    m_bPaintPosted = plain->m_bPaintPosted;
    m_bEraseRequested = plain->m_bEraseRequested;
    m_pParent = parent;
    m_children = std::move(plain->m_children);
    plain->m_children.clear();
    for (CWnd* child : m_children) child->m_pParent = this;
    if (parent) {
        // Replaced in place, so the control keeps its position among its siblings and GetDlgItem's
        // search order does not change.
        std::replace(parent->m_children.begin(), parent->m_children.end(), plain, this);
    } else {
        plat::MutexLock lk(Reg().m);
        std::replace(Reg().topLevel.begin(), Reg().topLevel.end(), plain, this);
    }
    HWND const h = plain->m_hWnd;
    // Without a handle the plain object's destructor leaves the window alone, which now belongs to
    // this object.
    plain->m_hWnd = nullptr;
    plain->m_pParent = nullptr;
    {
        plat::MutexLock lk(Reg().m);
        if (Reg().focus == plain) Reg().focus = this;
    }
    // Attached before PreSubclassWindow so that an override can already use the handle and receive
    // messages.
    Attach(h);
    PreSubclassWindow();
    NotifyChanged(*this);
    return true;
}

// Searches direct children only; with duplicate ids the earliest in the list wins.
CWnd* CWnd::GetDlgItem(int id) const {
    for (CWnd* child : m_children) {
        if (static_cast<int>(child->m_id) == id) return child;
    }
    return nullptr;
}

void CWnd::SetWindowText(const std::string& text) {
    m_text = text;
    NotifyChanged(*this);
    OnTextChanged();
}

void CWnd::GetClientRect(CRect* rect) const { *rect = {0, 0, m_rect.Width(), m_rect.Height()}; }

void CWnd::MoveWindow(const CRect& rect, bool repaint) {
    m_rect = rect;
    NotifyChanged(*this);
    if (repaint) Invalidate();
}

bool CWnd::ShowWindow(int cmdShow) {
    bool const was = (m_style & WS_VISIBLE) != 0;
    if (cmdShow == SW_HIDE) {
        m_style &= ~WS_VISIBLE;
        // Focus is dropped directly in the registry, so the hidden window gets no WM_KILLFOCUS.
        if (GetFocus() == this) {
            plat::MutexLock lk(Reg().m);
            Reg().focus = nullptr;
        }
    } else {
        m_style |= WS_VISIBLE;
    }
    NotifyChanged(*this);
    // The window hears of a change of its own visibility, as it is made.
    bool const now = (m_style & WS_VISIBLE) != 0;
    if (now != was) RouteWindowMessage(WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
    return was;
}

// One hidden ancestor is enough to make the window invisible, whatever its own style says.
bool CWnd::IsWindowVisible() const {
    for (const CWnd* w = this; w; w = w->m_pParent) {
        if (!(w->m_style & WS_VISIBLE)) return false;
    }
    return m_hWnd != nullptr;
}

void CWnd::EnableWindow(bool enable) {
    // A control draws itself greyed when disabled: a change is repainted.
    bool const changed = m_bEnabled != enable;
    m_bEnabled = enable;
    if (changed) Invalidate();
    NotifyChanged(*this);
}

// The registry changes before either message goes out, so GetFocus inside both handlers already
// gives the new window. The old window is told first, with the new handle in wParam; the new one
// gets the old handle or null.
CWnd* CWnd::SetFocus() {
    CWnd* old = GetFocus();
    if (old == this) return old;
    {
        plat::MutexLock lk(Reg().m);
        Reg().focus = this;
    }
    if (old && old->m_hWnd) old->RouteWindowMessage(WM_KILLFOCUS, reinterpret_cast<WPARAM>(m_hWnd), 0);
    RouteWindowMessage(WM_SETFOCUS, reinterpret_cast<WPARAM>(old ? old->m_hWnd : nullptr), 0);
    NotifyChanged(*this);
    return old;
}

void CWnd::BringWindowToTop() {
    if (!m_hWnd) return;
    // The keys go to the raised window: to the control of it that had them,
    // else to the window.
    bool inside = false;
    // Climbs from the focused control through its parents: focus in an edit box of this dialog
    // counts as inside and stays there.
    for (const CWnd* w = GetFocus(); w && !inside; w = w->m_pParent) inside = w == this;
    if (!inside) SetFocus();
    if (IBackend* b = Backend(); b && !m_pParent) b->BringToFront(*this);
}

CWnd* CWnd::GetFocus() {
    plat::MutexLock lk(Reg().m);
    return Reg().focus;
}

bool CWnd::ModifyStyle(DWORD remove, DWORD add) {
    DWORD const before = m_style;
    // Removal comes first, so a bit named in both arguments ends up set.
    m_style = (m_style & ~remove) | add;
    if (before != m_style) NotifyChanged(*this);
    return before != m_style;
}

void CWnd::SetFont(CFont* font, bool redraw) {
    // Keeps only the pointer; the caller's font must outlive its use by the window.
    m_pFont = font;
    NotifyChanged(*this);
    if (redraw) Invalidate();
}

void CWnd::Invalidate(bool erase) {
    if (!m_hWnd) return;
    m_bInvalid = true;
    m_bEraseRequested = erase;
    // Repeated calls before the paint share one posted WM_PAINT. If posting fails the flag stays
    // false and the next call tries again.
    if (!m_bPaintPosted) m_bPaintPosted = plat::PostMessageA(m_hWnd, WM_PAINT, 0, 0) != FALSE;
}

void CWnd::UpdateWindow() {
    if (m_hWnd && m_bInvalid) RouteWindowMessage(WM_PAINT, 0, 0);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs) { return m_hWnd ? plat::SetTimer(m_hWnd, id, elapseMs) : 0; }

bool CWnd::KillTimer(UINT_PTR id) { return m_hWnd && plat::KillTimer(m_hWnd, id) != FALSE; }

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return m_hWnd ? plat::SendMessageA(m_hWnd, msg, wParam, lParam) : 0;
}

bool CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return m_hWnd && plat::PostMessageA(m_hWnd, msg, wParam, lParam) != FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG* /*msg*/) { return FALSE; }

void CWnd::OnMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> handler) {
    // A second handler for the same message replaces the first, while the command, control and
    // notify lists keep both and run the earliest match.
    m_messageMap[msg] = std::move(handler);
}

void CWnd::OnCommandId(UINT id, std::function<void()> handler) { m_commandMap.push_back({id, std::move(handler)}); }

void CWnd::OnControl(UINT id, UINT code, std::function<void()> handler) {
    m_controlMap.push_back({id, code, std::move(handler)});
}

void CWnd::OnNotifyCode(UINT id, UINT code, std::function<void()> handler) {
    m_notifyMap.push_back({id, code, std::move(handler)});
}

LRESULT CWnd::RouteWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handlers can send further messages to the same window; restoring the outer one lets a later
    // Default() act on the right message.
    MSG const saved = m_current;
    m_current = MSG{m_hWnd, msg, wParam, lParam, 0};
    LRESULT const r = WindowProc(msg, wParam, lParam);
    m_current = saved;
    return r;
}

LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Cleared before the handler runs, so an Invalidate made while painting can post a fresh
    // WM_PAINT.
    if (msg == WM_PAINT) m_bPaintPosted = false;
    auto entry = m_messageMap.find(msg);
    if (entry != m_messageMap.end()) return entry->second(wParam, lParam);
    CPoint const pt{LoWord(lParam), HiWord(lParam)};
    switch (msg) {
    case WM_PAINT:
        // A WM_PAINT left in the queue after UpdateWindow has painted finds the mark cleared and
        // does nothing.
        if (m_bInvalid) OnPaint();
        return 0;
    case WM_TIMER: OnTimer(static_cast<UINT_PTR>(wParam)); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_COMMAND: return OnCommand(wParam, lParam);
    case WM_NOTIFY: {
        LRESULT result = 0;
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        CWnd* child = hdr ? FromHandle(hdr->hwndFrom) : nullptr;
        // The sending control gets the first say, then the notify map, then OnNotify. Excluding
        // this window keeps a notice from being reflected to its own receiver.
        if (child && child != this && child->OnChildNotify(msg, wParam, lParam, &result)) return result;
        if (hdr) {
            for (const ControlEntry& e : m_notifyMap) {
                if (e.id == hdr->idFrom && e.code == hdr->code) {
                    e.handler();
                    return 0;
                }
            }
        }
        OnNotify(wParam, lParam, &result);
        return result;
    }
    case WM_CTLCOLOREDIT: {
        LRESULT result = 0;
        CWnd* child = FromHandle(reinterpret_cast<HWND>(lParam));
        if (child && child != this && child->OnChildNotify(msg, wParam, lParam, &result)) return result;
        return DefWindowProc(msg, wParam, lParam);
    }
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wParam), pt); return 0;
    case WM_RBUTTONDOWN: OnRButtonDown(static_cast<UINT>(wParam), pt); return 0;
    case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wParam), pt); return 0;
    case WM_MOUSELEAVE: OnMouseLeave(); return 0;
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wParam), 1, 0); return 0;
    case WM_CHAR: OnChar(static_cast<UINT>(wParam), 1, 0); return 0;
    default: return DefWindowProc(msg, wParam, lParam);
    }
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    switch (msg) {
    case WM_PAINT: {
        // Constructing the canvas clears m_bInvalid through SurfaceForPaint; its end replaces the
        // last paint and counts as one.
        CPaintDC dc(this);  // nothing to draw; the area is valid again
        return 0;
    }
    case WM_CLOSE: DestroyWindow(); return 0;
    default: return 0;
    }
}

// The base handlers go through Default, so an overridden DefWindowProc still sees the messages
// they leave.
void CWnd::OnPaint() { Default(); }
void CWnd::OnTimer(UINT_PTR /*id*/) { Default(); }
void CWnd::OnClose() { Default(); }

// The low word is the id, the high word the notice code: 0x03000064 is code 0x300 from id 100. A
// zero lParam means a menu or accelerator, which skips the control map and ignores the code.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT const id = static_cast<UINT>(wParam & 0xFFFF);
    UINT const code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    if (lParam != 0) {
        for (const ControlEntry& e : m_controlMap) {
            if (e.id == id && e.code == code) {
                e.handler();
                return TRUE;
            }
        }
    }
    // A control's notice other than a click is no command.
    if (lParam != 0 && code != 0) return FALSE;
    for (const CommandEntry& e : m_commandMap) {
        if (e.id == id) {
            e.handler();
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CWnd::OnNotify(WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT* /*result*/) { return FALSE; }
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }

CBitmap& CWnd::SurfaceForPaint() {
    // A surface of the right size is handed out with its pixels kept, which drawing outside a
    // paint builds on.
    if (m_surface.Width() != m_rect.Width() || m_surface.Height() != m_rect.Height()) {
        m_surface.Resize(m_rect.Width(), m_rect.Height(), RGB(240, 240, 240));
    }
    m_bInvalid = false;
    return m_surface;
}

void CWnd::EndPaint(const std::shared_ptr<const DisplayList>& ops, bool append) {
    if (append) {
        // Joins into a new list, as the stored one is const and may be shared: 5 operations plus 2
        // make a list of 7, and holders of the old one still see 5.
        auto joined = std::make_shared<DisplayList>(*m_lastPaint);
        joined->insert(joined->end(), ops->begin(), ops->end());
        m_lastPaint = joined;
    } else {
        m_lastPaint = ops;
    }
    ++m_nPaints;
    if (IBackend* b = Backend()) b->Presented(*this);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd) {
    CRect client;
    wnd->GetClientRect(&client);
    AttachBitmap(&wnd->SurfaceForPaint(), client);
}

CPaintDC::~CPaintDC() { m_pWnd->EndPaint(SharedOps()); }

CClientDC::CClientDC(CWnd* wnd) : m_pWnd(wnd) {
    CRect client;
    wnd->GetClientRect(&client);
    // Remembered because SurfaceForPaint clears the mark; a WM_PAINT still waiting would then find
    // nothing to do.
    bool const invalid = wnd->m_bInvalid;
    AttachBitmap(&wnd->SurfaceForPaint(), client);
    wnd->m_bInvalid = invalid;  // drawing outside a paint validates nothing
}

CClientDC::~CClientDC() { m_pWnd->EndPaint(SharedOps(), true); }

std::vector<CWnd*> TopLevelWindows() {
    plat::MutexLock lk(Reg().m);
    // Returns a copy, so callers can walk it without the lock and call into windows that take it
    // themselves.
    return Reg().topLevel;
}

HWND FindProcessMainWindow(DWORD processId) {
    if (processId != 0 && processId != static_cast<DWORD>(::getpid())) return nullptr;
    for (CWnd* w : TopLevelWindows()) {
        if (w->IsWindowVisible() && !w->GetParent()) return w->m_hWnd;
    }
    return nullptr;
}

}  // namespace ui
