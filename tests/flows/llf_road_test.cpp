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
    std::string FailedRunLog(BYTE port) {
        std::string out;
        for (const auto& f : FinalLogs(port, "_fail.bin")) {
            std::string entry;
            const auto files = UnpackRecords(ZipEntry(f, entry));
            if (const std::string* t = Find(files, "\\debuglog.txt")) out += *t;
        }
        return out;
    }
};

TEST_F(LlfRoadTest, LowLevelFormatDownloadOnADriveWithDefectsPasses) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    ASSERT_TRUE(testsupport::GiveTheCodeTree(root, d.part.flashId));
    const std::pair<const char*, const char*> boot[] = {
        {"CS_BT_CORE_TYPE", "2"},      {"CS_BT_BOOT_POINT_NO", "1"},   {"CS_BT_BOOT_BLK_NUM", "2"},
        {"CS_BT_BOOT_TAB_NUM", "2"},   {"CS_BT_TAB_ECC", "40"},        {"CS_BT_CODE_NUM", "2"},
        {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
        {"CS_BT_CH0_FLAG", "True"},    {"CS_BT_CH0_CE0_FLAG", "True"},
    };
    for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
    PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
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

}  // namespace
}  // namespace drenviktest
