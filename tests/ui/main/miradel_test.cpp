/*
 * Exercises the binding to the Miradel manager library and the notice a tile shows for a bridge
 * update. The fixture installs the library and its ini file, and Bind loads it only when its flag
 * is true and the path is absolute. Once bound, the manager answers clicks and texts by a port
 * index that starts at zero; without it the texts are empty. The notice test needs no library: it
 * turns a product ID and a result into step text and colour, then applies them to a tile.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "tests/support/TempToolRoot.h"
#include "ui/main/Miradel.h"
#include "ui/main/ReportTable.h"

using namespace uimain;

namespace {

// The manager and a 24-port Miradel.ini installed where the page loads the library from.
struct MiradelFixture : ::testing::Test {
    testsupport::TempToolRoot root;
    std::string lib;

    void SetUp() override {
        lib = CMiradelBinding::DefaultLibraryPath();
        const std::filesystem::path dir = std::filesystem::path(lib).parent_path();
        std::filesystem::create_directories(dir);
        // Without an overwrite option copy_file throws if the target exists, so each test needs a
        // root that does not hold the library yet.
        std::filesystem::copy_file(STATION_MIRADEL_LIB, lib);
        std::filesystem::copy_file(std::string(STATION_TEST_DATA) + "/miradel/Miradel.ini", dir / "Miradel.ini");
    }
    // RTLD_NOLOAD returns a handle only if the library is already in the process. That handle adds
    // a reference, so it is closed again or the library would stay loaded after Release.
    bool Loaded() const {
        void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    }
};

}  // namespace

TEST_F(MiradelFixture, NotLoadedWithoutMoveLogTo) {
    CMiradelBinding m;
    EXPECT_FALSE(m.Bind(lib, false, 24));
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(m.SampleNo(0), "");
    m.Release();
    EXPECT_FALSE(Loaded());
}

TEST_F(MiradelFixture, AbsolutePathOnly) {
    CMiradelBinding m;
    // This names the same installed file, so Bind refuses the form of the path and not a missing
    // library.
    const std::string relative = std::filesystem::relative(lib).string();
    ASSERT_NE(relative.front(), '/');
    EXPECT_FALSE(m.Bind(relative, true, 8));
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_FALSE(m.Bind(root.Host() + "/public/DLL/Release/Miradel/libMissing.so", true, 8));
    EXPECT_EQ(m.SampleNo(0), "") << "a missing library leaves every text empty";
}

TEST_F(MiradelFixture, TwentyFourPortsReachTheManager) {
    CMiradelBinding m;
    ASSERT_TRUE(m.Bind(lib, true, 24));
    EXPECT_TRUE(m.OnTileClick(23)) << "the manager was told the real count, 24";
    EXPECT_FALSE(m.OnTileClick(24));
    EXPECT_EQ(m.SampleNo(23), "SMP-23");
    EXPECT_EQ(m.MaterialType(3), "TYPE-B");
    EXPECT_EQ(m.TestPcNo(), "PC-07");

    CReportRowInput in;
    m.FillReportTexts(17, in);
    EXPECT_EQ(in.sampleNo, "SMP-17");
    EXPECT_EQ(in.materialType, "TYPE-B");
    EXPECT_EQ(in.hubNo, "HUB-2");
    EXPECT_EQ(in.rackNo, "RACK-1");
    EXPECT_EQ(in.relayNo, "RELAY-17");
    EXPECT_EQ(in.dependMaterials, "MAT-17;BOARD-4");
    EXPECT_EQ(in.testPcNo, "PC-07");

    m.SetPortCount(16);
    EXPECT_FALSE(m.OnTileClick(23)) << "after a count change the manager has the new one";
    // The row still holds SMP-17 from port 17, so the empty text shows that the old value is
    // overwritten.
    m.FillReportTexts(40, in);
    EXPECT_EQ(in.sampleNo, "") << "no sample number above port 31";
    EXPECT_EQ(m.SampleNo(30), "") << "a port without data";
    m.Release();
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_EQ(m.SampleNo(23), "") << "nothing is asked of a released manager";
}

TEST(BridgeNotice, TextAndColourByProductId) {
    // An unknown ID such as 0x1234 is printed in hex on failure, but without a failure it sets no
    // step and the tile keeps its text.
    struct Case {
        WORD pid;
        bool failed;
        bool setStep;
        const char* step;
        DWORD colour;
    } cases[] = {
        {0x580, true, true, "VaqBrun update FW fail...", 0x0000FF},
        {0x578, true, true, "VaqKesh update FW fail...", 0x0000FF},
        {0x1234, true, true, "Get PID error:PID=1234", 0x0000FF},
        {0x579, false, true, "VaqKesh...", 0xDCDCDC},
        {0x580, false, true, "VaqBrun...", 0xDCDCDC},
        {0x1234, false, false, "", 0xDCDCDC},
    };
    for (const Case& c : cases) {
        const CBridgeNotice n = BridgeUpdateNotice(c.pid, c.failed);
        EXPECT_EQ(n.setStep, c.setStep) << c.pid;
        EXPECT_EQ(n.step, c.step) << c.pid;
        EXPECT_EQ(n.colour, c.colour) << c.pid;
        ui::CProgressEdit tile;
        tile.m_strStep = "kept";
        tile.m_bHighlight = 1;
        ShowBridgeNotice(tile, n);
        EXPECT_EQ(tile.m_strStep, c.setStep ? c.step : "kept");
        EXPECT_EQ(tile.m_nColorIndex, 11);
        EXPECT_EQ(tile.m_crCustom, c.colour);
        EXPECT_EQ(tile.m_bHighlight, 0);
        EXPECT_EQ(tile.m_bRepaint, 1);
    }
}
