// Stand-in for the outside bar-code library: the object keeps 32 code texts
// and shows a dialog of the program's window layer with one edit box per
// port. The program owns the layer's backend and UI thread; this library's
// copy of the layer shares them (ui/core marks that state process-wide), so
// its dialog runs in the program's loop like any of the program's own.
#include "outside/Kelpway/Kelpway.h"

#include <array>
#include <string>

#include "platform/logsink.h"
#include "ui/core/Dialog.h"

namespace {

constexpr UINT IDC_CODE_FIRST = 1000;  // + port
constexpr int COLUMNS = 4;

ui::DialogTemplate ScanTemplate(int shown) {
    ui::DialogTemplate t;
    t.caption = "Bar Code";
    int const rows = (shown + COLUMNS - 1) / COLUMNS;
    t.rect = {0, 0, 20 + COLUMNS * 230, 60 + rows * 28};
    for (int port = 0; port < KELPWAY_CODE_COUNT; ++port) {
        int const x = 10 + (port % COLUMNS) * 230;
        int const y = 10 + (port / COLUMNS) * 28;
        DWORD const style = port < shown ? WS_CHILD | WS_VISIBLE : WS_CHILD;
        t.controls.push_back({IDC_CODE_FIRST + static_cast<UINT>(port), "Static", {x, y, x + 30, y + 22},
                              std::to_string(port + 1), style});
        t.controls.push_back({IDC_CODE_FIRST + 100 + static_cast<UINT>(port), "Edit", {x + 32, y, x + 222, y + 22}, "",
                              style | WS_BORDER});
    }
    int const y = 20 + rows * 28;
    t.controls.push_back({ui::IDOK_COMMAND, "Button", {t.rect.right - 200, y, t.rect.right - 110, y + 26}, "OK"});
    t.controls.push_back({ui::IDCANCEL_COMMAND, "Button", {t.rect.right - 100, y, t.rect.right - 10, y + 26}, "Cancel"});
    return t;
}

class CScanDlg : public ui::CDialog {
public:
    static constexpr UINT IDC_EDIT_FIRST = IDC_CODE_FIRST + 100;

    explicit CScanDlg(int shown) : ui::CDialog(ScanTemplate(shown)) {}
    std::array<std::string, KELPWAY_CODE_COUNT> m_codes;

protected:
    // The texts are taken before the window goes.
    void OnOK() override {
        for (int port = 0; port < KELPWAY_CODE_COUNT; ++port) {
            if (CWnd* edit = GetDlgItem(static_cast<int>(IDC_EDIT_FIRST + static_cast<UINT>(port)))) {
                m_codes[static_cast<std::size_t>(port)] = edit->GetWindowText();
            }
        }
        ui::CDialog::OnOK();
    }
};

class CKelpwayImpl final : public CKelpway {
public:
    bool SetPortCount(BYTE count) override {
        if (count > KELPWAY_CODE_COUNT || count % 8 != 0) return false;
        m_portCount = count;
        return true;
    }

    bool DoScan() override {
        CScanDlg dlg(m_portCount == 0 ? KELPWAY_CODE_COUNT : m_portCount);
        if (dlg.DoModal() != IDOK) return false;
        m_codes = dlg.m_codes;
        return true;
    }

    std::string GetCode(BYTE port) override { return port < KELPWAY_CODE_COUNT ? m_codes[port] : std::string(); }

private:
    BYTE m_portCount = 0;
    std::array<std::string, KELPWAY_CODE_COUNT> m_codes;
};

}  // namespace

// The apartment set-up the library's interface asks of its first call has
// no counterpart here: the dialog lives on the caller's UI thread.
extern "C" __attribute__((visibility("default"))) CKelpway* GetKelpway() { return new CKelpwayImpl(); }

extern "C" __attribute__((visibility("default"))) void ReleaseKelpway(CKelpway* kelpway) { delete kelpway; }
