// A production started after the Parameter page was applied runs with what
// the page showed: the serial number the drive reports and the capacity its
// tables were planned for are the page's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Idema.h"
#include "common/SettingConf.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "deviceio/CdbFields.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/drenvik/FreshFacade.h"
#include "ui/core/Headless.h"
#include "ui/param/ParameterDlg.h"

namespace drenviktest {
namespace {

class DrenvikParamPageTest : public DrenvikRunTest {};

TEST_F(DrenvikParamPageTest, ARunAfterTheApplyProducesThePagesSerialAndCapacity) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    auto p = PrepareFastScan(d, true);
    constexpr int kPageGb = 40;
    // The operator's set is the drive's: the one the page shows and applies to.
    CSettingConf::GetInstance()->SetCfgPath(CSettingConf::GetInstance()->GetCfgPath());
    ASSERT_NE(CSettingConf::GetInstance()->GetCapacity().SELECT_DISK_SIZE, static_cast<ULONGLONG>(kPageGb));
    {
        ui::CHeadlessBackend backend;
        CParameterDlg page;
        ASSERT_TRUE(page.Create(nullptr));
        page.m_cbSnType.SetCurSel(2);  // increment
        page.m_cbSnLen.SetCurSel(1);   // 12 characters
        page.m_edSerialMask.SetWindowText("PG##########");
        page.m_edBeginSerial.SetWindowText("PG0000000042");
        page.m_edEndSerial.SetWindowText("PG0000000999");
        // IDEMA: the drive gets the chosen size, not the largest that fits.
        page.m_cbCapType.SetCurSel(1);
        int const size = page.m_cbDiskSize.FindStringExact(-1, std::to_string(kPageGb) + "GB");
        ASSERT_GE(size, 0);
        page.m_cbDiskSize.SetCurSel(size);
        ASSERT_EQ(page.SaveParamToSettings(), 1);
        EXPECT_TRUE(backend.Boxes().empty());
    }
    ReleaseFlashObjects();

    window->Clear();
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        EXPECT_TRUE(mp.Production());
    }
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    std::string log;
    for (const auto& f : FinalLogs(p->port, "_fail.bin")) {
        std::string entry;
        const auto files = UnpackRecords(ZipEntry(f, entry));
        if (const std::string* t = Find(files, "\\debuglog.txt")) log += *t;
    }
    ASSERT_EQ(steps.back().Text(2, 6), "PASS !") << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    // The report carries the serial text in a fixed field.
    EXPECT_EQ(ReportedSerial(steps).substr(0, 13), std::string("PG0000000042", 13));

    Reopen(*p);
    if (HasFatalFailure()) return;
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    ExpectFreshFacadeFinds(d.part.flashId, *p, "PG0000000042", g3, g0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(CdbFields::GetLe32(g3.bytes.data() + UdpG3::Hdr::USER_CAP), IdemaSectors(kPageGb));
}

}  // namespace
}  // namespace drenviktest
