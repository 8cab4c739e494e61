// "FAE CFG": the field engineer's frame with four pages (configuration,
// flash driving, PHY, algorithm). It stores nothing itself: OK lets every
// page read its controls, then write its values; Cancel, and a standard OK
// or Cancel command, read and write nothing. The parameter page tells it the
// current flash entry with SetFlashName.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/param/FaeCfgDlg.h"
#include "ui/param/FaeCfgPages.h"

class CDlgFaeCfgFram : public ui::CDialog {
public:
    static constexpr UINT IDD = 187;
    static constexpr UINT IDC_TAB = 1643;
    static constexpr UINT IDC_NAME = 1005;
    static constexpr UINT IDC_OK = 1287;
    static constexpr UINT IDC_CANCEL = 1288;

    CDlgFaeCfgFram();
    ~CDlgFaeCfgFram() override;

    // Keeps the entry, shows it in the name box and passes it to the pages.
    void SetFlashName(const std::string& name);
    std::string GetFlashName() const { return m_strFlashName; }

    CFAECfgDlg& ConfigPage() { return *m_pConfigDlg; }
    CDlgFaeCfgFlashSingleParam& FlashPage() { return *m_pFlashDlg; }
    CDlgFaePhyParam& PhyPage() { return *m_pPhyDlg; }
    CDlgFaeAlgParam& AlgPage() { return *m_pAlgDlg; }
    ui::CTabCtrl& Tab() { return m_tab; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void OnTabChange();
    void OnOkButton();
    // The pages in tab order.
    std::vector<CFaePageBase*> Pages();

    ui::CTabCtrl m_tab;
    std::unique_ptr<CDlgFaeAlgParam> m_pAlgDlg;
    std::unique_ptr<CDlgFaeCfgFlashSingleParam> m_pFlashDlg;
    std::unique_ptr<CDlgFaePhyParam> m_pPhyDlg;
    std::unique_ptr<CFAECfgDlg> m_pConfigDlg;
    std::string m_strFlashName;
    ui::CEdit m_edName;
};
