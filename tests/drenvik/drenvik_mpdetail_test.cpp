// A failing production run recorded as the operator program's main window
// gets it, then replayed into a drive's MP detail window through the page's
// own handling of each notice: the window's texts and its port log are those
// of the real run's data, kept as golden files.
#include <gtest/gtest.h>

#include <cstring>

#include "common/ErrcodeDescribe.h"
#include "common/SettingConf.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/support/GoldenFiles.h"
#include "ui/main/PortProgress.h"
#include "ui/result/MPDetailInfoDlg.h"

namespace {

using drenviktest::DrenvikRunTest;

// A drive whose first plane has six bad columns in one ECC frame of the
// read/write check's pattern: the check of the top blocks fails on its CE.
TEST_F(DrenvikRunTest, RecordedFailingRunFillsTheDetailWindowAsItsGoldenFiles) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "SCAN_TYPE", "0");
    testsupport::InstallScanPlugin(root, "Harnoce");
    auto p = ProduceWithSixBadColumns(d, 0);
    const std::vector<testsupport::RecordedStep> steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    ASSERT_EQ(steps.back().kind, MP_STEP_RESULT);

    Conf()->SetSaveMpdetailLog(1);
    Conf()->SetLaguageType(1);
    root.WriteFile("UI_3/ErrcodeDescribe_en.csv", BuildErrcodeDescribeTable(true));
    CMPDetailInfoDlg w;
    w.ResetMpInfo();
    w.m_portNo = p->port;
    ui::CProgressEdit tile;
    uimain::CPortProgress progress([&](int port) { return port == p->port ? &tile : nullptr; });
    WORD code = 0;
    const CMpDetailSettings settings = CMpDetailSettings::Read();
    for (const testsupport::RecordedStep& step : steps) {
        testsupport::ReplayedStep r = testsupport::Replay(step);
        if (step.kind == MP_STEP_RESULT) {
            std::memcpy(&code, r.msg.pData, sizeof(code));
            w.SetErrorCode(code);
            continue;
        }
        const uimain::CNoticeEffects fx = progress.OnMpStatus(p->port, r.msg, r.progress, {});
        uimain::FeedMpDetailWindow(w, r.msg, fx, &p->rec, tile.m_strCapacity, settings);
    }
    ASSERT_EQ(code, 5175) << "the read/write check of the top blocks";
    EXPECT_EQ(w.StatusText().rfind("(5175):", 0), 0u) << w.StatusText();
    EXPECT_NE(w.InfoText().find("<< RDT scan result >>"), std::string::npos) << w.InfoText();
    EXPECT_NE(w.InfoText().find("CE0\tFail\t"), std::string::npos) << "the failing CE, from the run's per-CE record";
    const std::string log = root.ReadFile("UI_3/log/k2/Port" + std::to_string(p->port + 1) + ".txt");
    testsupport::CheckGoldenFiles("mpdetail/recorded", {{"failing-status.txt", w.StatusText()},
                                                        {"failing-info.txt", w.InfoText()},
                                                        {"failing-k2.txt", log}});
}

}  // namespace
