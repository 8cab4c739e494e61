// Dialogs: a template as data, its controls made as plain windows of their
// kind, taken over by the dialog's members through data exchange, and a modal
// run in a nested loop that keeps handling the messages sent to the UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/core/Wnd.h"

namespace ui {

struct ControlTemplate {
    UINT id = 0;
    std::string kind;  // "Static", "Edit", "ListCtrl", "Button", ...
    CRect rect;
    std::string caption;
    DWORD style = WS_CHILD | WS_VISIBLE;
};

struct DialogTemplate {
    std::string caption;
    CRect rect;
    std::vector<ControlTemplate> controls;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    bool m_bSaveAndValidate;
};

// Binds a member control to the template control with the id (once).
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// The control's text to value (saving) or value to the control's text.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// A check box's state (BST_...) to value or back.
void DDX_Check(CDataExchange* pDX, int id, int& value);
// The radio group that begins with the button firstId: saving gives the
// index of its checked button, -1 when none is; loading checks the button
// with the value's index and clears the others (all of them for -1).
void DDX_Radio(CDataExchange* pDX, int firstId, int& value);

constexpr UINT IDOK_COMMAND = 1;      // the OK button's command
constexpr UINT IDCANCEL_COMMAND = 2;  // the Cancel button's command, also WM_CLOSE

class CDialog : public CWnd {
public:
    explicit CDialog(DialogTemplate tmpl, CWnd* parent = nullptr);
    ~CDialog() override;

    // Makes the dialog and its controls, runs OnInitDialog, then the nested
    // loop until EndDialog; the window is destroyed before it returns. -1
    // when the window could not be made.
    virtual INT_PTR DoModal();
    // Makes the dialog modeless as a child of parent (a tab page) and runs
    // OnInitDialog; false when the window could not be made (nothing is left).
    bool Create(CWnd* parent);
    // Ends the modal loop with the result (from any handler of the loop).
    void EndDialog(int result);
    bool IsModalRunning() const { return m_bRunning; }
    // EndDialog was called: the modal loop ends at its next turn.
    bool IsEnded() const { return m_bEnded; }

    const DialogTemplate& Template() const { return m_template; }

    // The dialog keys of a modal dialog: Return presses the default push
    // button (IDOK when there is none), Escape is Cancel, as the system's
    // dialog manager does. The program's main window is left out: its pages
    // decide about their keys.
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* /*pDX*/) {}
    bool UpdateData(bool saveAndValidate = true);
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override { OnCancel(); }

private:
    bool CreateFromTemplate(CWnd* parent);
    void ShowLaidOut();

    DialogTemplate m_template;
    CWnd* m_pParentWnd;
    std::vector<std::unique_ptr<CWnd>> m_plainControls;
    bool m_bRunning = false;
    bool m_bEnded = false;
    int m_nResult = 0;
};

}  // namespace ui
