// The entry object behind GetKelpway: 32 codes and the dialog that fills them.
#include <array>
#include <memory>
#include <string>

#include "barcode/Kelpway.h"
#include "barcode/KelpwayDlg.h"

namespace barcode {

class CBarCodeScanning final : public CKelpway {
public:
    CBarCodeScanning() : m_pDlg(std::make_unique<CKelpwayDlg>()) {}

    bool SetPortCount(BYTE count) override {
        if (count > KELPWAY_CODE_COUNT || count % 8 != 0) return false;
        m_pDlg->m_byPortCount = count;
        return true;
    }

    bool DoScan() override {
        m_pDlg->m_strCodes = m_strCodes;
        if (m_pDlg->DoModal() != IDOK) return false;
        m_strCodes = m_pDlg->m_strCodes;
        return true;
    }

    std::string GetCode(BYTE port) override {
        return port < KELPWAY_CODE_COUNT ? m_strCodes[port] : std::string();
    }

    void SetCode(BYTE port, const std::string& code) override {
        if (port < KELPWAY_CODE_COUNT) m_strCodes[port] = code;
    }

private:
    std::array<std::string, KELPWAY_CODE_COUNT> m_strCodes;
    std::unique_ptr<CKelpwayDlg> m_pDlg;
};

}  // namespace barcode

// The dialog runs in the caller's UI thread and loop (the program's window
// layer and backend are process-wide), so the library needs no module state
// or apartment of its own.
extern "C" __attribute__((visibility("default"))) CKelpway* GetKelpway() { return new barcode::CBarCodeScanning(); }

extern "C" __attribute__((visibility("default"))) void ReleaseKelpway(CKelpway* kelpway) { delete kelpway; }
