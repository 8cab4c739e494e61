// The parameter and configuration pages as the frame and the Main page use
// them: the Parameter page with the drives it is given and its per-port
// in-production flags (it will not save the parameter file while a port
// runs), the BIN page, the error-code list, and the password dialog with the
// fixed-flash check. The pages' own settings forms come later.
#pragma once

#include <string>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "ui/core/Dialog.h"
#include "ui/result/DetailViews.h"

UINT ParameterTemplateId(int portCount);  // 152 for 8, else 178

class CParameterDlg : public ui::CDialog {
public:
    static constexpr const char* kInProductionText = "in production, can't save parameter!";

    explicit CParameterDlg(int portCount = 8);
    void UpdateFlashByDisk(std::vector<_STR_DISK_PARAM> disks);
    // Saves the parameter file: refused (message box, false) while any port
    // is in production; after a save the frame is told (WM_PARAM_FILE_CHANGE).
    bool SaveParamFile();

    CInProductionFlags m_inProduction;
    std::vector<_STR_DISK_PARAM> m_disks;
    int m_nFlashUpdates = 0;
};

// "BIN Cfg" (template 188); its title is the frame's main title.
class CBinBadBlkThreshDlg : public ui::CDialog {
public:
    CBinBadBlkThreshDlg();

protected:
    BOOL OnInitDialog() override;
};

// The error-code list (dialog 170), shown modally from the frame's menu.
class CErrCodeInstructionDlg : public ui::CDialog {
public:
    CErrCodeInstructionDlg();
};

// Dialog 153: one password edit (1268), OK and Cancel.
class CPasswordDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 153;
    static constexpr UINT IDC_PASSWORD = 1268;

    CPasswordDlg();
    // The text of the edit when the dialog was closed with OK.
    std::string GetPassword() const { return m_strPassword; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    std::string m_strPassword;
};

// True when the fixed-flash list is off or the ID is one of its entries.
bool IsFlashIdAllowed(const std::string& flashId);
