// The RDT download of a low-level format (IS_LLF: the NAND boot, the
// algorithm tables and the fly code beside the RDT-scan boot) on the smallest
// example drive as it comes, with its seeded factory-bad blocks and bad
// columns and the fixture tree's own table layout: every table, those whose
// length is not a whole number of sectors among them, is written and reads
// back, and the run passes.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/INI/IniFile.h"
#include "tests/drenvik/DrenvikRunFixture.h"

namespace drenviktest {
namespace {

class LlfRoadTest : public DrenvikRunTest {
  protected:
    void ExpectDownloadPasses(const std::string& name);
};

void LlfRoadTest::ExpectDownloadPasses(const std::string& name) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName(name);
    d.SelectParamFile(root);
    ASSERT_TRUE(testsupport::GiveTheCodeTree(root, d.part.flashId));
    UseNandBootOnCe0(d);
    ReleaseFlashObjects();
    pindrel::ModelSetup seeded;
    auto p = MakePort(d, 0, [&](pindrel::ModelSetup& s) { seeded = s; });
    std::size_t badColumns = 0, factoryBad = 0;
    for (const auto& die : seeded.defects) {
        for (const auto& plane : die.badColumns) badColumns += plane.size();
        factoryBad += die.factoryBad.size();
    }
    ASSERT_GT(badColumns, 0u);
    ASSERT_GT(factoryBad, 0u);

    const PublicW32::IIniFile param(root.HostPath("ssd/conf/MP_" + d.name + ".conf"));
    const std::pair<const char*, const char*> procedure[] = {
        {"IS_RDT_TEST", "True"}, {"IS_DOWNLOAD_ISP", "True"}, {"IS_SPI_RDT", "False"},
        {"IS_LLF", "True"},      {"IS_PRETEST", "False"},     {"SCAN_TYPE", "1"},
    };
    for (const auto& [k, v] : procedure) param.WriteString("TEST_PROCEDURE", k, v);
    param.WriteString("RDT", "REG_DMA2_LEN_CFG", "0x01004400");
    window->Clear();
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        (void)mp.Production();
    }
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Text(2, 40), "PASS !") << FailedRunLog(p->port);
}

TEST_F(LlfRoadTest, LowLevelFormatDownloadOnADriveWithDefectsPasses) { ExpectDownloadPasses("B17A-1x1x1x2"); }

// The NAND boot stands on CE 0 of each channel only; the RDT-scan boot, built
// on every CE, finds CE 1 with the algorithm tables laid out already.
TEST_F(LlfRoadTest, LowLevelFormatDownloadWithTheNandBootOnCe0Only) { ExpectDownloadPasses("B27A-4x2x2x2"); }

}  // namespace
}  // namespace drenviktest
