// The operator program's top-level window: a modal dialog holding a tab
// control with the five pages (Main, Parameter, RDT Detail Result, RDT
// Result, BIN Cfg), the owner of the pages and of the remote link.
//
// Every window message that other deliverables and the remote controller
// send to the program arrives here, the program's main window: the link sees
// each first, most others go on unchanged to the Main page, and the other
// pages are kept in step with the drives (disk lists, per-port in-production
// flags). A change of the port count rebuilds every page. All of it runs on
// the UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/core/Dialog.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/Controller.h"
#include "ui/main/PelmoraDlg.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/ErrCodeInstructionDlg.h"
#include "ui/param/ParameterDlg.h"
#include "ui/result/DetailViews.h"

// Tab indexes.
constexpr int TAB_MAIN = 0;
constexpr int TAB_PARAMETER = 1;
constexpr int TAB_RDT_DETAIL = 2;
constexpr int TAB_RDT_RESULT = 3;
constexpr int TAB_BIN = 4;

// The port count a PORT_NUM setting stands for: 0 → 8, 1 → 16, else 24.
BYTE PortCountOfSetting(int portNum);

// "<program> <main>.<sub> <app time>  -- Vaq<controller code><[suffix]>".
std::string BuildMainTitle();

class CMainFramDlg : public ui::CDialog {
public:
    static constexpr const char* kInitLinkFailText = "Init External CommunicateMag Fail!";
    static constexpr const char* kHelpText = "HelpHandBook!";

    // integrityFailed: the start-up integrity check failed; every Main page
    // this frame makes refuses Start.
    explicit CMainFramDlg(bool integrityFailed = false);
    ~CMainFramDlg() override;

    BYTE PortCount() const { return m_byPortCount; }
    CPelmoraDlg* MainPage() const { return m_pMainPage.get(); }
    CParameterDlg* ParameterPage() const { return m_pParamPage.get(); }
    CRDTResultDlg* RdtDetailPage() const { return m_pRdtDetailPage.get(); }
    C8PRDTResultDlg* RdtResultPage() const { return m_pRdtResultPage.get(); }
    CBinBadBlkThreshDlg* BinPage() const { return m_pBinPage.get(); }
    CCommunicateLink* Link() const { return m_pLink.get(); }
    CControllerEndpoint& Controller() { return m_controller; }
    ui::CTabCtrl& Tab() { return m_tab; }

    // Selects a tab as the operator's click does.
    void SelectTab(int index);
    // The help menu's commands (reached with a right click on the tab strip).
    void ShowHelpMenu(ui::CPoint at);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnClose() override;
    void OnDestroy() override;

private:
    class CFrameTab : public ui::CTabCtrl {
    public:
        CMainFramDlg* m_pFrame = nullptr;

    protected:
        void OnRButtonDown(UINT flags, ui::CPoint point) override;
    };

    void MapMessages();
    LRESULT OnCreateFrame();
    LRESULT Forward(UINT msg, WPARAM wParam, LPARAM lParam);
    void MakePages();
    bool CreatePageWindows(bool mainFirst);
    void MovePages(const ui::CRect& area);
    void ShowPages(int selected, bool refreshMain);
    void RecordLayout();
    void UpdateParamFileLabel();
    void OnTabSelChange();
    void OnResize();
    LRESULT OnPortNumChange();
    bool AnyPortRunning() const;

    bool m_bIntegrityFailed;
    BYTE m_byPortCount = 8;
    CFrameTab m_tab;
    std::unique_ptr<CCommunicateLink> m_pLink;
    std::unique_ptr<CPelmoraDlg> m_pMainPage;
    std::unique_ptr<CParameterDlg> m_pParamPage;
    std::unique_ptr<CRDTResultDlg> m_pRdtDetailPage;
    std::unique_ptr<C8PRDTResultDlg> m_pRdtResultPage;
    std::unique_ptr<CBinBadBlkThreshDlg> m_pBinPage;
    std::vector<ui::CRect> m_layout;  // frame, then every child, screen coordinates
    ui::CFont m_labelFont;
    int m_nLinkDepth = 0;  // inside a message the link raised
    // A local controller's requests come to this frame as window messages.
    CControllerEndpoint m_controller{[this] { return m_hWnd; }};
};
