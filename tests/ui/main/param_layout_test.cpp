// The Parameter page and its dialogs laid out by their texts: in the
// program's frame, in English, at each port count's page, every caption
// drawn fits the control that draws it and every control lies inside its
// parent. Texts are measured as the layer measures them without a screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Canvas.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/ErrCodeInstructionDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"

namespace {

// Every visible control below w: inside its parent's client area, and each
// text it draws as wide as its text at most. Controls that scroll or list
// their texts (edits, lists, combo boxes) are left to their own rules.
void ExpectFitted(ui::CWnd& w, const std::string& where) {
    ui::CRect client;
    w.GetClientRect(&client);
    for (ui::CWnd* child : w.Children()) {
        if (!(child->GetStyle() & WS_VISIBLE)) continue;
        std::string const name = where + "/" + child->Kind() + " " + std::to_string(child->GetDlgCtrlID()) + " \"" +
                                 child->GetWindowText() + "\"";
        ui::CRect r;
        child->GetWindowRect(&r);
        EXPECT_TRUE(r.left >= client.left && r.top >= client.top && r.right <= client.right &&
                    r.bottom <= client.bottom)
            << name << " at " << r.left << "," << r.top << "-" << r.right << "," << r.bottom << " outside 0,0-"
            << client.right << "," << client.bottom;
        std::string const kind = child->Kind();
        if (kind == "Static" || kind == "Button" || kind == "CheckBox" || kind == "Radio" || kind == "GroupBox") {
            child->Invalidate();
            child->UpdateWindow();
            for (const ui::DrawOp& op : ui::Flatten(child->LastPaint())) {
                if (op.kind != ui::DrawKind::Text || op.text.empty()) continue;
                EXPECT_LE(ui::EstimateTextExtent(op.font, op.text).cx, op.rect.Width()) << name << ": cut";
                EXPECT_LE(op.rect.right, r.Width()) << name << ": drawn past the control";
            }
        }
        ExpectFitted(*child, name);
    }
    // No control covers a caption's text: each caption's ink (from the
    // control's left edge to the end of its text; a push button whole) is
    // free of its visible siblings.
    std::vector<ui::CWnd*> const& kids = w.Children();
    for (ui::CWnd* a : kids) {
        const std::string& kind = a->Kind();
        if (!(a->GetStyle() & WS_VISIBLE) || a->GetWindowText().empty() ||
            !(kind == "Static" || kind == "Button" || kind == "CheckBox" || kind == "Radio"))
            continue;
        ui::CRect ink;
        a->GetWindowRect(&ink);
        if (kind != "Button") {
            int end = 0;
            for (const ui::DrawOp& op : ui::Flatten(a->LastPaint()))
                if (op.kind == ui::DrawKind::Text && !op.text.empty())
                    end = std::max(end, static_cast<int>(op.rect.left) + ui::EstimateTextExtent(op.font, op.text).cx);
            ink.right = std::min(static_cast<int>(ink.right), static_cast<int>(ink.left) + end);
        }
        for (ui::CWnd* b : kids) {
            if (b == a || !(b->GetStyle() & WS_VISIBLE) || b->Kind() == "GroupBox") continue;
            ui::CRect rb;
            b->GetWindowRect(&rb);
            EXPECT_TRUE(ink.right <= rb.left || rb.right <= ink.left || ink.bottom <= rb.top || rb.bottom <= ink.top)
                << where << ": \"" << b->GetWindowText() << "\" " << b->GetDlgCtrlID() << " covers the caption \""
                << a->GetWindowText() << "\" " << a->GetDlgCtrlID();
        }
    }
}

class ParamLayoutTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteInt64("LAGUAGE", "LAGUAGE_TYPE", 1);
    }
    // Runs a modal dialog and checks it once it is up.
    void CheckDialog(ui::CDialog& dlg, const std::string& name) {
        backend.SetModalHook([&](ui::CWnd& d) {
            if (&d != &dlg) return;
            ExpectFitted(d, name);
            d.PostMessage(WM_CLOSE);
        });
        dlg.DoModal();
        backend.SetModalHook({});
    }

    ui::CHeadlessBackend backend;
};

TEST_F(ParamLayoutTest, ParameterPageFitsItsTextsAndTheFrameAtEachPortCount) {
    for (int portSetting : {0, 1, 2}) {
        SCOPED_TRACE(portSetting);
        Conf()->SetPortNum(portSetting);
        CMainFramDlg frame;
        backend.SetModalHook([&](ui::CWnd& d) {
            if (&d != &frame) return;
            frame.SelectTab(TAB_PARAMETER);
            ASSERT_NE(frame.ParameterPage(), nullptr);
            ExpectFitted(frame, "frame");
            frame.PostMessage(WM_CLOSE);
        });
        frame.DoModal();
        backend.SetModalHook({});
    }
}

TEST_F(ParamLayoutTest, BinCfgPageFitsItsTextsInTheFrame) {
    PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "True");
    CMainFramDlg frame;
    backend.SetModalHook([&](ui::CWnd& d) {
        if (&d != &frame) return;
        frame.SelectTab(TAB_BIN);
        ExpectFitted(frame, "frame");
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
    backend.SetModalHook({});
}

TEST_F(ParamLayoutTest, DialogsFitTheirTexts) {
    {
        CPasswordDlg dlg;
        CheckDialog(dlg, "password");
    }
    {
        CPasswordEditDlg dlg;
        CheckDialog(dlg, "password edit");
    }
    {
        CErrCodeInstructionDlg dlg;
        CheckDialog(dlg, "error codes");
    }
    {
        CCapacityLevelSettingDlg dlg;
        CheckDialog(dlg, "capacity levels");
    }
    {
        CDlgFaeCfgFram dlg;
        CheckDialog(dlg, "FAE CFG");
    }
    {
        CDlgUSBSettingFram dlg;
        CheckDialog(dlg, "USB Setting");
    }
    {
        COtherParamFrameDlg dlg;
        CheckDialog(dlg, "other settings");
    }
    _STR_RDT_PARAM rdt{};
    Conf()->GetRdtParam(&rdt);
    {
        CRDTTestCfgDlg dlg(&rdt);
        CheckDialog(dlg, "RDT SET");
    }
    {
        CRDTBadBlkLevleCfgDlg dlg(&rdt);
        CheckDialog(dlg, "RDT bad block levels");
    }
}

}  // namespace
