// A whole production run's surroundings for tests: the scan fixture's tool
// tree and simulated-drive opener, the production flash sections, MP type 0,
// the GUID library and the erase plug-in installed where the run loads them.
// The test program defines STATION_VAQGUID_DIR (the GUID library's build
// folder).
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "common/INI/IniFile.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/ToolTree.h"

namespace testsupport {

class ProductionRunTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        OverlayFlashSections(root, "example-production");
        ReleaseFlashObjects();
        SetPrivate("DEBUG", "MP_TYPE", "0");
        const std::filesystem::path guid = std::filesystem::path(root.Host()) / "public" / "DLL" / "Release" / "VaqGUID";
        std::filesystem::create_directories(guid);
        std::filesystem::create_symlink(std::string(STATION_VAQGUID_DIR) + "/libVaqGUID.so", guid / "libVaqGUID.so");
        InstallScanPlugin(root, "Grimpell");
    }
    // What a station set up for a low-level format of a small part adds:
    // table clusters of 1 KB (ECC mode 40, one DMA unit a cluster), data
    // clusters of ECC mode 120, a CRC mode the flash descriptor takes, and a
    // table zone and free-block counts the 1 KB index can number.
    void UseSmallTableLayout(const std::string& flashId) {
        {
            PublicW32::IIniFile file(TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"));
            const std::pair<const char*, const char*> keys[] = {
                {"TAB_CLST_USERDATA_LEN", "8"}, {"TAB_CLST_DMA_LEN", "2"},      {"TAB_CLST_ECC_MODE", "40"},
                {"TAB_CLST_CRC_MODE", "1"},     {"DMA_CNT_OF_TAB_CLST", "1"},   {"DATA_CLST_USERDATA_LEN", "16"},
                {"DATA_CLST_DMA_LEN", "8"},     {"DATA_CLST_ECC_MODE", "120"}, {"DATA_CLST_CRC_MODE", "1"},
                {"DMA_CNT_OF_DATA_CLST", "1"},  {"FLASH_CRC_MODE", "2"},
            };
            for (const auto& [k, v] : keys) file.WriteString(flashId, k, v);
        }
        PublicW32::IIniFile fae(root.HostPath("UI_3/Conf/FAE/FASet.ini"));
        const std::pair<const char*, const char*> alg[] = {
            {"ALG_FREE_BLK_CNT_MAX", "4"},          {"ALG_WASTE_BLK_CNT_MAX", "2"},
            {"ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH", "2"}, {"TAB_OP_BLK", "4"},
            {"DZ_TLC_RECY_OP_BLK_PERCENTAGE", "20"}, {"DZ_TLC_EXIT_RECY_FREE_BLK_TH", "2"},
            {"DZ_CACHE_EXIT_RECY_FREE_BLK_TH", "2"},
        };
        for (const auto& [k, v] : alg) fae.WriteString("ALG", k, v);
        SetPrivate("APP_CFG", "ALG_TYPE", "1");
        SetPrivate("DEBUG", "TABZONE_USER_DATA_LEN", "8");
        ReleaseFlashObjects();
    }
    // The RDT download of the parameter set: the RDT test with its code
    // downloaded to the drive (not to SPI), no low-level format, no pretest,
    // the scan that does not take the factory's marks; the RDT image divides
    // by the DMA length's top byte.
    void UseRdtDownload() {
        SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
        SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "True");
        SetParam("TEST_PROCEDURE", "IS_SPI_RDT", "False");
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", "1");
        SetParam("TEST_PROCEDURE", "IS_LLF", "False");
        SetParam("TEST_PROCEDURE", "IS_PRETEST", "False");
        SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01004400");
    }
    // The boot the RDT road writes on a one-CE part: the dual code's core
    // type, one boot point in two blocks, two boot-table copies, tables of
    // ECC mode 40 and 1 KB DMA; channel 0's CE 0 flagged unless ceFlags is
    // false.
    void UseOneCeRdtBoot(bool ceFlags = true) {
        const std::pair<const char*, const char*> boot[] = {
            {"CS_BT_CORE_TYPE", "2"},      {"CS_BT_BOOT_POINT_NO", "1"},   {"CS_BT_BOOT_BLK_NUM", "2"},
            {"CS_BT_BOOT_TAB_NUM", "2"},   {"CS_BT_TAB_ECC", "40"},        {"CS_BT_CODE_NUM", "2"},
            {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
        };
        for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
        if (!ceFlags) return;
        SetPrivate("BOOT_CFG", "CS_BT_CH0_FLAG", "True");
        SetPrivate("BOOT_CFG", "CS_BT_CH0_CE0_FLAG", "True");
    }
};

}  // namespace testsupport
