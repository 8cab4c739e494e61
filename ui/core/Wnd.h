// Windows of the operator program: the class library's window model over the
// station's message bus.
//
// A CWnd is a platform message window (platform/message.h) of the thread that
// creates it, the UI thread; its handler routes each message through the
// object's message map (entries added by OnMessage/OnCommandId) and then the
// virtual handlers below, as the class library's message maps do. Window
// state (kind, id, text, rectangle, style, visibility, focus, the last paint)
// lives in the object; the backend (ui/core/Backend.h) shows it.
//
// Controls of a dialog template are made as plain windows of their kind and
// taken over by a derived object with SubclassDlgItem (data exchange), which
// runs its PreSubclassWindow first, as a subclassed control's would.
// Lifetimes: the object must outlive its window; destroying the object
// destroys a window it still has.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <mutex>

#include "platform/processwide.h"
#include "platform/threadsafety.h"
#include "ui/core/Canvas.h"
#include "ui/core/UiTypes.h"

namespace ui {

class CWnd;

// The windows of the process by handle, the top-level ones and the focus.
// One per process: a library that brings its own copy of the layer (a dialog
// library the program loads) shares the program's.
struct Registry {
    plat::Mutex m;
    std::map<HWND, CWnd*> byHandle GUARDED_BY(m);
    std::vector<CWnd*> topLevel GUARDED_BY(m);
    CWnd* focus GUARDED_BY(m) = nullptr;
};
PLAT_PROCESS_WIDE Registry& WindowRegistry();

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Makes the window: kind names the control class ("Static", "Edit",
    // "ListCtrl", "Header", "Button", "Dialog", ...). A window without parent
    // is a top-level window of the layer. False, and no window, also when the
    // WM_CREATE handler answers -1.
    bool Create(const std::string& kind, const std::string& caption, DWORD style, const CRect& rect, CWnd* parent,
                UINT id);
    // Sends WM_DESTROY to the window, then to its children, and destroys them.
    bool DestroyWindow();

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hwnd);

    // Takes over the template control with the id from its plain object.
    bool SubclassDlgItem(UINT id, CWnd* parent);
    // Takes over a window from the object that has it (a list's header).
    bool SubclassWindow(HWND hwnd);

    const std::string& Kind() const { return m_kind; }
    int GetDlgCtrlID() const { return static_cast<int>(m_id); }
    CWnd* GetParent() const { return m_pParent; }
    CWnd* GetDlgItem(int id) const;
    const std::vector<CWnd*>& Children() const { return m_children; }

    // Sets the text; the control's OnTextChanged follows, also for the
    // program's own changes (an edit box tells its parent EN_CHANGE).
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const { return m_text; }
    int GetWindowTextLength() const { return static_cast<int>(m_text.size()); }

    void GetClientRect(CRect* rect) const;
    void GetWindowRect(CRect* rect) const { *rect = m_rect; }
    void MoveWindow(const CRect& rect, bool repaint = true);
    bool ShowWindow(int cmdShow);
    bool IsWindowVisible() const;
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const { return m_bEnabled; }
    CWnd* SetFocus();
    static CWnd* GetFocus();
    // Raises a top-level window over the others on the screen and gives it
    // the focus.
    void BringWindowToTop();

    DWORD GetStyle() const { return m_style; }
    bool ModifyStyle(DWORD remove, DWORD add);
    DWORD GetClassStyle() const { return m_classStyle; }
    void SetClassStyle(DWORD style) { m_classStyle = style; }

    void SetFont(CFont* font, bool redraw = true);
    CFont* GetFont() const { return m_pFont; }

    // Marks the whole client area for painting; the paint comes as WM_PAINT
    // through the message loop. erase: the background is erased first.
    void Invalidate(bool erase = true);
    bool IsInvalid() const { return m_bInvalid; }
    bool LastInvalidateErased() const { return m_bEraseRequested; }
    // Paints now when the window is marked.
    void UpdateWindow();

    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    bool KillTimer(UINT_PTR id);

    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // What the last paint drew, and the pixels of the client area.
    const DisplayList& LastPaint() const { return *m_lastPaint; }
    const CBitmap& Surface() const { return m_surface; }
    int PaintCount() const { return m_nPaints; }

    // Called for posted messages to this window or its children before they
    // are dispatched; true stops the message.
    virtual BOOL PreTranslateMessage(MSG* msg);

    // The route of every message; public so that the layer's handler and
    // reflection can reach it.
    LRESULT RouteWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // Default processing of the message being handled.
    LRESULT Default();
    virtual void PreSubclassWindow() {}
    virtual void PostNcDestroy() {}

    // Message-map entries; an entry runs instead of the virtual handler.
    void OnMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> handler);
    // A command: a menu or accelerator command with the id, or a click
    // (BN_CLICKED) of the control with the id; other notices of that control
    // do not run it.
    void OnCommandId(UINT id, std::function<void()> handler);
    // A control's notice in WM_COMMAND (EN_CHANGE, CBN_SELCHANGE, ...).
    void OnControl(UINT id, UINT code, std::function<void()> handler);
    // A control's notice in WM_NOTIFY (TCN_SELCHANGE, ...).
    void OnNotifyCode(UINT id, UINT code, std::function<void()> handler);
    // After every SetWindowText.
    virtual void OnTextChanged() {}

    virtual void OnPaint();
    virtual void OnTimer(UINT_PTR id);
    virtual void OnDestroy() {}
    virtual void OnClose();
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A notice or colour request the parent reflects back to the control that
    // sent it; true when the control handled it.
    virtual BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnMouseLeave();
    virtual void OnKeyDown(UINT nChar, UINT repCnt, UINT flags);
    virtual void OnChar(UINT nChar, UINT repCnt, UINT flags);

    // The paint's canvas ends here: the list and pixels become the window's.
    friend class CPaintDC;
    friend class CClientDC;
    // append: drawing outside a paint adds to what the window shows.
    void EndPaint(const std::shared_ptr<const DisplayList>& ops, bool append = false);
    CBitmap& SurfaceForPaint();

private:
    struct CommandEntry {
        UINT id;
        std::function<void()> handler;
    };
    struct ControlEntry {
        UINT id;
        UINT code;
        std::function<void()> handler;
    };
    void Attach(HWND hwnd);
    void DestroyTree();

    std::string m_kind;
    UINT m_id = 0;
    std::string m_text;
    CRect m_rect;
    DWORD m_style = 0;
    DWORD m_classStyle = 0;
    bool m_bEnabled = true;
    CWnd* m_pParent = nullptr;
    std::vector<CWnd*> m_children;
    CFont* m_pFont = nullptr;
    bool m_bInvalid = false;
    bool m_bPaintPosted = false;
    bool m_bEraseRequested = false;
    CBitmap m_surface;
    std::shared_ptr<const DisplayList> m_lastPaint;
    int m_nPaints = 0;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_messageMap;
    std::vector<CommandEntry> m_commandMap;
    std::vector<ControlEntry> m_controlMap;
    std::vector<ControlEntry> m_notifyMap;
    MSG m_current{};
};

// The canvas of one paint: the client area of the window, handed back to the
// window when it ends.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;

private:
    CWnd* m_pWnd;
};

// Drawing on a window outside its paint (hover effects): what is drawn is
// added to the window's last paint when the canvas ends.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

private:
    CWnd* m_pWnd;
};

// The layer's top-level windows, oldest first.
std::vector<CWnd*> TopLevelWindows();

// The main window of a process (0: this one): the first top-level window of
// the layer that is visible and has no parent. All windows of the layer are
// this process's, so another process id finds none.
HWND FindProcessMainWindow(DWORD processId);

}  // namespace ui
