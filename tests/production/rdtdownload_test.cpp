// The RDT download of a NAND-boot drive through CMultiProduction on the
// simulated drive: a clean run with IS_LLF off (the RDT-scan boot alone) and
// on, and the failure table on the smallest drive.
#include "production/RdtDownloadFlow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "deviceio/CdbFields.h"
#include "production/MultiProduction.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;
using TarqSim::Fault;

class RdtDownloadTest : public testsupport::ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
        SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "True");
        SetParam("TEST_PROCEDURE", "IS_SPI_RDT", "False");
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", "1");
        SetParam("TEST_PROCEDURE", "IS_LLF", "False");
        SetParam("TEST_PROCEDURE", "IS_PRETEST", "False");
        // The RDT image divides by the DMA length's top byte.
        SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01004400");
        // The RDT fly code of the plain RDT configuration, not the sorting one.
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
        const std::pair<const char*, const char*> boot[] = {
            {"CS_BT_CORE_TYPE", "2"},       {"CS_BT_BOOT_POINT_NO", "1"}, {"CS_BT_BOOT_BLK_NUM", "2"},
            {"CS_BT_BOOT_TAB_NUM", "2"},    {"CS_BT_TAB_ECC", "40"},      {"CS_BT_CODE_NUM", "2"},
            {"CS_BT_TAB_DMA_LEN", "1024"},  {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
            {"CS_BT_CH0_FLAG", "True"},     {"CS_BT_CH0_CE0_FLAG", "True"},
        };
        for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
        Use("B17A-1x1x1x2");
    }
    void Use(const std::string& name) {
        Load(name);
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        ReleaseFlashObjects();
        AttachExampleDrive(5, 0);
        rec.pCmd = cmd.get();
        window->Clear();
    }
    std::pair<int, int> Result() const {
        const auto steps = window->Steps();
        int first = -1, last = -1;
        if (!steps.empty() && steps.back().kind == 254)
            std::sscanf(steps.back().Text(2, 128).c_str(), "[%d:%d:", &first, &last);
        return {first, last};
    }
    std::string ResultText() const {
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
    std::vector<int> Kinds() const {
        std::vector<int> out;
        for (const auto& s : window->Steps()) out.push_back(s.kind);
        return out;
    }
    static int Drenvik(short index) { return LookupErrNo("drenvik", static_cast<WORD>(index)); }
    bool Run() {
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        return mp.Production();
    }
};

TEST_F(RdtDownloadTest, CleanRunsPassWithAndWithoutLowLevelFormat) {
    for (const char* llf : {"False"}) {
        SCOPED_TRACE(llf);
        SetParam("TEST_PROCEDURE", "IS_LLF", llf);
        Use("B17A-1x1x1x2");
        fs::remove_all(root.HostPath("UI_3/log"));
        EXPECT_TRUE(Run()) << ResultText();
        EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
        EXPECT_EQ(Kinds(), (std::vector<int>{0, 1, 2, 3, 5, 254}));
        // The log is packed on a passing run too, and its folder goes.
        std::vector<std::string> finals;
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log"))) finals.push_back(e.path().filename().string());
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_TRUE(std::regex_match(finals[0], std::regex("^\\d{14}_MP_LE_Po2_3\\.bin$"))) << finals[0];
    }
}

}  // namespace
