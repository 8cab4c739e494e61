// The bar-code library as the operator program has it: libKelpway.so loaded
// by absolute path, its dialog run on the headless backend with the
// scanner's typing scripted into the focused box.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "barcode/Kelpway.h"
#include "barcode/KelpwayDlg.h"
#include "platform/dynlib.h"
#include "ui/core/Backend.h"
#include "ui/core/Headless.h"

namespace {

using namespace barcode;

class KelpwayTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_lib = plat::LoadLibrary(STATION_KELPWAY_LIB);
        ASSERT_NE(m_lib, nullptr);
        auto get = reinterpret_cast<GetKelpwayFn>(plat::GetProcAddress(m_lib, "GetKelpway"));
        m_release = reinterpret_cast<ReleaseKelpwayFn>(plat::GetProcAddress(m_lib, "ReleaseKelpway"));
        ASSERT_TRUE(get && m_release);
        m_k = get();
        ASSERT_NE(m_k, nullptr);
    }
    void TearDown() override {
        if (m_release) {
            m_release(m_k);
            m_release(nullptr);
        }
        if (m_lib) plat::FreeLibrary(m_lib);
    }

    // Runs DoScan with script acting in the dialog once it is up; a script
    // that failed closes it, so the run ends.
    bool Scan(const std::function<void(ui::CWnd&)>& script) {
        m_backend.SetModalHook([&](ui::CWnd& dlg) {
            script(dlg);
            if (HasFailure()) dlg.PostMessage(WM_CLOSE);
        });
        return m_k->DoScan();
    }

    // What a keyboard-wedge scanner sends: characters, then a key, to
    // whichever box has the focus at that moment.
    static void Type(const std::string& text) {
        for (char c : text) {
            ASSERT_NE(ui::CWnd::GetFocus(), nullptr);
            ui::CWnd::GetFocus()->PostMessage(WM_CHAR, static_cast<unsigned char>(c));
            ui::PumpPending();
        }
    }
    static void Key(UINT vk) {
        ASSERT_NE(ui::CWnd::GetFocus(), nullptr);
        ui::CWnd::GetFocus()->PostMessage(WM_KEYDOWN, vk);
        ui::PumpPending();
    }

    ui::CHeadlessBackend m_backend;
    HMODULE m_lib = nullptr;
    ReleaseKelpwayFn m_release = nullptr;
    CKelpway* m_k = nullptr;
};

TEST_F(KelpwayTest, PortCountsThatCannotBeLaidOutAreRefusedAndKeepTheStoredOne) {
    for (auto [count, ok] : {std::pair{0, true}, std::pair{8, true}, std::pair{16, true}, std::pair{24, true},
                             std::pair{32, true}, std::pair{12, false}, std::pair{40, false}, std::pair{255, false}}) {
        EXPECT_EQ(m_k->SetPortCount(static_cast<BYTE>(count)), ok) << count;
    }
    // 8 stays after the refusals: the dialog shows eight boxes.
    ASSERT_TRUE(m_k->SetPortCount(8));
    ASSERT_FALSE(m_k->SetPortCount(12));
    int shown = -1;
    EXPECT_FALSE(Scan([&](ui::CWnd& dlg) {
        shown = 0;
        for (int i = 0; i < KELPWAY_CODE_COUNT; ++i)
            shown += dlg.GetDlgItem(static_cast<int>(IDC_CODE_FIRST) + i)->IsWindowVisible() ? 1 : 0;
        dlg.PostMessage(WM_CLOSE);
    }));
    EXPECT_EQ(shown, 8);
}

TEST_F(KelpwayTest, ScannedCodesOfSixteenPortsComeBackAndTheOtherPortsAreEmpty) {
    ASSERT_TRUE(m_k->SetPortCount(16));
    EXPECT_EQ(m_k->GetCode(0), "");
    std::vector<std::string> typed;
    for (int i = 0; i < 16; ++i) typed.push_back("SN" + std::to_string(1000 + i));
    ASSERT_TRUE(Scan([&](ui::CWnd& dlg) {
        // The first box has the focus; Tab goes on, Enter in the last finishes.
        EXPECT_EQ(ui::CWnd::GetFocus(), dlg.GetDlgItem(static_cast<int>(IDC_CODE_FIRST)));
        for (int i = 0; i < 16; ++i) {
            Type(typed[static_cast<std::size_t>(i)]);
            Key(i < 15 ? VK_TAB : VK_RETURN);
        }
    }));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m_k->GetCode(static_cast<BYTE>(i)), typed[static_cast<std::size_t>(i)]) << i;
    for (int i = 16; i < 32; ++i) EXPECT_EQ(m_k->GetCode(static_cast<BYTE>(i)), "") << i;
    EXPECT_EQ(m_k->GetCode(32), "");
    EXPECT_EQ(m_k->GetCode(255), "");

    // The next scan opens with the codes as they are (a scan into a box
    // replaces its code); a cancelled one keeps the codes above.
    EXPECT_FALSE(Scan([&](ui::CWnd& dlg) {
        EXPECT_EQ(dlg.GetDlgItem(static_cast<int>(IDC_CODE_FIRST))->GetWindowText(), typed[0]);
        Type("OTHER");
        EXPECT_EQ(dlg.GetDlgItem(static_cast<int>(IDC_CODE_FIRST))->GetWindowText(), "OTHER");
        dlg.SendMessage(WM_COMMAND, IDC_CANCEL);
    }));
    EXPECT_EQ(m_k->GetCode(0), typed[0]);
    // The caller's codes are the ones shown: the ports whose codes were
    // spent open empty. Tab past the last shown box comes back to the
    // first; Finish takes the boxes as they are.
    for (BYTE i = 1; i < 16; ++i) m_k->SetCode(i, "");
    m_k->SetCode(3, "KEPT3");
    m_k->SetCode(40, "NONE");
    ASSERT_TRUE(Scan([&](ui::CWnd& dlg) {
        EXPECT_EQ(dlg.GetDlgItem(static_cast<int>(IDC_CODE_FIRST) + 1)->GetWindowText(), "");
        EXPECT_EQ(dlg.GetDlgItem(static_cast<int>(IDC_CODE_FIRST) + 3)->GetWindowText(), "KEPT3");
        for (int i = 0; i < 16; ++i) Key(VK_TAB);
        Type("AGAIN");
        dlg.SendMessage(WM_COMMAND, IDC_FINISH);
    }));
    EXPECT_EQ(m_k->GetCode(0), "AGAIN");
    EXPECT_EQ(m_k->GetCode(1), "");
    EXPECT_EQ(m_k->GetCode(3), "KEPT3");
}

TEST_F(KelpwayTest, LayoutFollowsThePortCount) {
    for (int n : {0, 8, 16, 24, 32}) {
        ASSERT_TRUE(m_k->SetPortCount(static_cast<BYTE>(n)));
        Scan([&](ui::CWnd& dlg) {
            ui::CRect const tmpl = KelpwayTemplate().rect;
            ui::CRect r;
            dlg.GetWindowRect(&r);
            EXPECT_EQ(r.Width(), tmpl.Width()) << n;
            EXPECT_EQ(r.Height(), static_cast<int>(n * 0.03125 * tmpl.Height() + 50)) << n;
            auto at = [&](UINT id) {
                ui::CRect c;
                dlg.GetDlgItem(static_cast<int>(id))->GetWindowRect(&c);
                return c;
            };
            for (int i = 0; i < KELPWAY_CODE_COUNT; ++i) {
                bool const shown = i < n;
                UINT const box = IDC_CODE_FIRST + static_cast<UINT>(i);
                UINT const label = IDC_LABEL_FIRST + static_cast<UINT>(i);
                EXPECT_EQ(dlg.GetDlgItem(static_cast<int>(box))->IsWindowVisible(), shown) << n << " " << i;
                EXPECT_EQ(dlg.GetDlgItem(static_cast<int>(label))->IsWindowVisible(), shown) << n << " " << i;
                if (!shown) continue;
                // Two columns of n / 2 rows, 30 pixels apart; sizes kept.
                int const row = i % (n / 2);
                bool const left = i < n / 2;
                EXPECT_EQ(at(box).TopLeft(), (ui::CPoint{left ? 100 : 550, 30 + 30 * row})) << n << " " << i;
                EXPECT_EQ(at(label).TopLeft(), (ui::CPoint{left ? 50 : 500, 30 + 30 * row})) << n << " " << i;
                EXPECT_EQ(at(box).Width(), 345);
            }
            ui::CRect const finish = at(IDC_FINISH);
            EXPECT_EQ(finish.TopLeft(), (ui::CPoint{tmpl.Width() - 4 * finish.Width(), r.Height() - 3 * finish.Height()}));
            EXPECT_EQ(at(IDC_CANCEL).TopLeft(),
                      (ui::CPoint{tmpl.Width() - 2 * finish.Width(), r.Height() - 3 * finish.Height()}));
            EXPECT_EQ(dlg.GetDlgItem(static_cast<int>(IDC_LABEL_FIRST) + 31)->GetWindowText(), "Port 32:");
            dlg.PostMessage(WM_CLOSE);
        });
    }
}

}  // namespace
