// The parameter and configuration pages as the frame and the Main page use
// them: the Parameter page with the drives it is given and its per-port
// in-production flags (it will not save the parameter file while a port
// runs), the BIN page, the error-code list, and the password dialog with the
// fixed-flash check. The pages' own settings forms come later.
#pragma once

#include <string>
#include <vector>

#include <memory>

#include "common/SettingRecords.h"
#include "drivemodel/DiskParam.h"
#include "ui/core/Dialog.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/ErrCodeInstructionDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"
#include "ui/result/DetailViews.h"

UINT ParameterTemplateId(int portCount);  // 152 for 8, else 178

class CParameterDlg : public ui::CDialog {
public:
    static constexpr const char* kInProductionText = "in production, can't save parameter!";
    // The buttons that open the page's sub-dialogs, and "Edit Config".
    enum : UINT {
        IDC_CAPACITY_LEVEL = 1197,
        IDC_RDT_BAD_BLK_LEVEL = 1192,
        IDC_EDIT_CFG = 1195,
        IDC_FAE_CFG = 1533,
        IDC_OTHER_SETTING = 1235,
        IDC_RDT_SET = 1258,
        IDC_USB_SETTING = 1538,
    };

    explicit CParameterDlg(int portCount = 8);
    ~CParameterDlg() override;
    void UpdateFlashByDisk(std::vector<_STR_DISK_PARAM> disks);
    // Saves the parameter file: refused (message box, false) while any port
    // is in production; after a save the frame is told (WM_PARAM_FILE_CHANGE).
    bool SaveParamFile();

    // "Edit Config": the password dialog; the right password unlocks the
    // page and marks the parameter set unsaved. True when it unlocked.
    bool OnEditConfig();
    bool IsUnlocked() const { return m_bUnlocked; }

    CInProductionFlags m_inProduction;
    std::vector<_STR_DISK_PARAM> m_disks;
    int m_nFlashUpdates = 0;

    // [RDT] of the parameter file, read when the page is made, shared with
    // the two RDT dialogs by address.
    _STR_RDT_PARAM m_rdtParam{};
    std::unique_ptr<COtherParamFrameDlg> m_pOtherParamFrameDlg;
    std::unique_ptr<CRDTTestCfgDlg> m_pRdtTestCfgDlg;
    std::unique_ptr<CRDTBadBlkLevleCfgDlg> m_pRdtBadBlkLevelCfgDlg;
    std::unique_ptr<CCapacityLevelSettingDlg> m_pCapacityLevelSettingDlg;
    std::unique_ptr<CDlgUSBSettingFram> m_pUsbSettingFramDlg;
    std::unique_ptr<CDlgFaeCfgFram> m_pFaeCfgFramDlg;

private:
    bool m_bUnlocked = false;
};

// True when the fixed-flash list is off or the ID is one of its entries.
bool IsFlashIdAllowed(const std::string& flashId);
