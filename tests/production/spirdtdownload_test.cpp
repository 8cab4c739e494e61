// The RDT download of an SPI-boot drive through CMultiProduction on the
// simulated drive, and the flash-ID map it checks the drive against.
#include "production/SpiRdtDownloadFlow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "deviceio/CdbFields.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;

// Runs production on a simulated drive set up for an SPI RDT download and checks what the run
// leaves in the window's steps, the drive record, the log folder and the SPI flash. SetUp writes
// the settings and then calls Use, which builds the drive and its command set; Run makes a new
// CMultiProduction over the record. The failure tests replace the flash-ID map before they run,
// and the last test calls the map functions directly.
class SpiRdtDownloadTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        testsupport::OverlayFlashSections(root, "example-production");
        SetPrivate("DEBUG", "MP_TYPE", "0");
        SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
        SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "True");
        SetParam("TEST_PROCEDURE", "IS_SPI_RDT", "True");
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", "1");
        // A DMA length the RDT-scan images can be built with.
        SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01080400");
        // The RDT fly code of the plain RDT configuration, not the sorting one.
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
        Use("B17A-1x1x1x2");
    }
    void Use(const std::string& name) {
        Load(name);
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        ReleaseFlashObjects();
        // The test erases every block first: a fresh drive without factory-bad blocks.
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 7);
        for (auto& die : setup.defects) {
            die.badColumns.clear();
            die.factoryBad.clear();
        }
        // The command set is dropped before its drive is replaced, and the record gets the new
        // pointer afterwards; otherwise rec.pCmd would still point at the destroyed one.
        cmd.reset();
        simDrive = testsupport::MakeSimDrive(setup, 2);
        OpenCmd();
        rec.pCmd = cmd.get();
        window->Clear();
    }
    void WriteMap(const std::string& text) { root.WriteFile("ssd/conf/extend flash/spi/FlashIDMap.ini", text); }
    // Takes the first matching folder the iterator meets, and that order is unspecified, so a test
    // that runs twice has to clear the log folder in between. Empty when no folder matches.
    std::string RunFolder() const {
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log")))
            if (e.is_directory() && e.path().filename().string().find("_BT_") != std::string::npos)
                return e.path().string();
        return {};
    }
    // Reads the two error numbers from the last step, which has to be of kind 254. Text such as
    // "[50:17:" gives {50, 17}; a number that cannot be read stays -1.
    std::pair<int, int> Result() const {
        const auto steps = window->Steps();
        int first = -1, last = -1;
        if (!steps.empty() && steps.back().kind == 254)
            std::sscanf(steps.back().Text(2, 128).c_str(), "[%d:%d:", &first, &last);
        return {first, last};
    }
    std::string ResultText() const {
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 6);
    }
    static int Drenvik(short index) { return LookupErrNo("drenvik", static_cast<WORD>(index)); }
    // A failed Init is reported but does not stop the run. The record goes in by address, so what
    // production changes in it shows in rec.
    bool Run() {
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        return mp.Production();
    }
};

TEST_F(SpiRdtDownloadTest, CleanRunWritesTheRdtSpiBootAndPasses) {
    // Copied after Use has set rec.pCmd, because the comparison below covers the whole record,
    // pointer included.
    const _STR_DISK_PARAM before = rec;
    EXPECT_TRUE(Run()) << Result().first << " " << Result().second << "\n"
                       << root.ReadFile("UI_3/log/" + fs::path(RunFolder()).filename().string() + "/debuglog.txt");
    EXPECT_EQ(ResultText(), "PASS !");
    EXPECT_EQ(std::memcmp(&before, &rec, sizeof rec), 0) << "a flash of the map leaves the record alone";
    EXPECT_TRUE(fs::exists(RunFolder() + "/tabInfo.csv"));
    // The flash-ID map of the boot is on the SPI flash.
    std::vector<BYTE> map;
    simDrive->WithSpiFlash([&](TarqSim::fw::CSpiNorHandler& f) { map = f.Bytes(0xE0000, 8); });
    EXPECT_EQ(map, (std::vector<BYTE>{0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00, 0x11, 0x00}));

    // Without dumps no CSV.
    SetPrivate("DEBUG", "LOG_OUTPUT_MODE", "1");
    // The first run's folder holds a tabInfo.csv, and RunFolder could pick that folder again.
    fs::remove_all(root.HostPath("UI_3/log"));
    Use("B17A-1x1x1x2");
    EXPECT_TRUE(Run());
    EXPECT_FALSE(fs::exists(RunFolder() + "/tabInfo.csv"));
}

TEST_F(SpiRdtDownloadTest, FlashOutsideTheMapTakesTheFirstSectionAndOneCe) {
    // The drive's ID is 2CC40832A600. The first name differs from it in the third byte and the
    // other name in the second byte, so neither is a prefix of it. The first name's six characters
    // then replace 2CC408 and leave 32A600.
    WriteMap("[2CC4FF]\r\nADDR=0x11\r\n[2CD40C32AA00]\r\nADDR=0x22\r\n");
    EXPECT_FALSE(Run());
    EXPECT_EQ(FieldText(rec.szFlashId, DISK_FLASH_ID_LEN), "2CC4FF32A600") << "the ID's tail stays";
    EXPECT_EQ(std::memcmp(rec.aszFlashId[0][0], rec.szFlashId, DISK_FLASH_ID_LEN), 0);
    EXPECT_EQ(static_cast<BYTE>(rec.aszFlashId[0][1][0]), 0xFF);
    EXPECT_EQ(static_cast<BYTE>(rec.aszFlashId[7][15][16]), 0xFF);
    EXPECT_EQ(rec.tChannelModel.byChannelNum, 1);
    EXPECT_EQ(rec.tChannelModel.abyChannel[0], 0);
    EXPECT_EQ(rec.tChannelModel.abyChannel[1], 0xFF);
    EXPECT_EQ(rec.tCeModel.byCeNum, 1);
    EXPECT_EQ(rec.tCeModel.abyCe[0][0], 0);
    EXPECT_EQ(rec.tCeModel.abyCe[0][1], 0xFF);
    // No part of that name: its extended record names no codes.
    EXPECT_EQ(Result(), std::make_pair(Drenvik(17), Drenvik(17)));
}

TEST_F(SpiRdtDownloadTest, UnusableMapFails50BeforeAnyCommand) {
    // A file without a section, a name of 17 characters ending in X, and a name with dots and a
    // backslash: none of them gives a usable first name.
    for (const char* text : {"; no flash\r\n", "[2CC40832A6000000X]\r\nADDR=1\r\n", "[2CC4..\\x]\r\n"}) {
        SCOPED_TRACE(text);
        WriteMap(text);
        SetFieldText(rec.szFlashId, DISK_FLASH_ID_LEN, "2CFFFFFFFF00");
        const _STR_DISK_PARAM before = rec;
        simDrive->ClearLog();
        window->Clear();
        EXPECT_FALSE(Run());
        EXPECT_EQ(Result(), std::make_pair(Drenvik(50), Drenvik(50)));
        EXPECT_TRUE(simDrive->Commands().empty());
        EXPECT_EQ(std::memcmp(&before, &rec, sizeof rec), 0);
    }
    // No map file at all.
    fs::remove(root.HostPath("ssd/conf/extend flash/spi/FlashIDMap.ini"));
    fs::remove(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/spi/FlashIDMap.dat"));
    // Without this, Result could find the 50 left by the last pass of the loop.
    window->Clear();
    EXPECT_FALSE(Run());
    EXPECT_EQ(Result().first, Drenvik(50));
}

TEST_F(SpiRdtDownloadTest, MapNamesMatchByPrefixAndOnlyHexNamesCount) {
    WriteMap("[XYZ]\r\n[2CC40832A6000000FF]\r\n");
    EXPECT_FALSE(IsFlashIdInSpiMap("XYZ")) << "a name that is no flash ID never matches";
    EXPECT_FALSE(IsFlashIdInSpiMap("2CC40832A6000000FF"));
    char field[DISK_FLASH_ID_LEN + 1];
    // The fill shows which bytes GetSpiFlashIdMap writes: the first stays untouched on failure,
    // and on success only the name's characters go in, with no terminating zero.
    std::memset(field, 'z', sizeof field);
    EXPECT_FALSE(GetSpiFlashIdMap(field)) << "the first name is no flash ID";
    EXPECT_EQ(field[0], 'z');
    WriteMap("[2CC40832]\r\n[XYZ]\r\n[2CD40C32AA00]\r\n");
    EXPECT_TRUE(IsFlashIdInSpiMap("2CC40832A600"));
    EXPECT_TRUE(IsFlashIdInSpiMap("2CC40832FFFF")) << "whatever follows the name";
    EXPECT_TRUE(IsFlashIdInSpiMap("2CD40C32AA00"));
    // The section name has to be a prefix of the ID, not the other way round: 2CC408 is shorter
    // than the name 2CC40832.
    EXPECT_FALSE(IsFlashIdInSpiMap("2CC408"));
    ASSERT_TRUE(GetSpiFlashIdMap(field));
    EXPECT_EQ(std::string(field, 10), "2CC40832zz");
    WriteMap("[0123456789ABCDEF]\r\n");
    ASSERT_TRUE(GetSpiFlashIdMap(field));
    EXPECT_EQ(std::string(field, 18), "0123456789ABCDEFzz") << "16 characters fill the field short of its end";
    WriteMap("[0123456789ABCDEF0]\r\n");
    EXPECT_FALSE(GetSpiFlashIdMap(field));
    EXPECT_EQ(GetLogRootDir("x_BT_3"), "\\UI_3\\log\\x_BT_3");
}

}  // namespace
