#include "platform/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/TempToolRoot.h"

using testsupport::ToolRootTest;
// A suite name of this file's own over the shared fixture.
class PathInToolRootTest : public ToolRootTest {};

TEST(StationPath, AbsoluteForms) {
    EXPECT_TRUE(plat::IsAbsoluteStationPath("D:\\data"));
    EXPECT_TRUE(plat::IsAbsoluteStationPath("/opt/tool"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath("\\UI_3\\a.ini"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath("UI_3\\a.ini"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath(""));
}

TEST_F(PathInToolRootTest, RootOverrideAndLeadingBackslash) {
    EXPECT_EQ(plat::ToolRoot(), root.Host());
    EXPECT_EQ(plat::ToHostPath("\\UI_3\\log\\"), root.Host() + "/UI_3/log/");
    EXPECT_EQ(plat::ToHostPath(root.Host() + "\\UI_3\\\\a.ini"), root.Host() + "/UI_3/a.ini");
}

TEST(StationPath, DriveLetterSitsAtHostRoot) {
    EXPECT_EQ(plat::ToHostPath("D:\\data\\x.bin"), "/data/x.bin");
    EXPECT_EQ(plat::ToHostPath("D:"), "/");
}

TEST_F(PathInToolRootTest, ResolvesExistingComponentsWithoutRegardToCase) {
    root.WriteFile("ssd/conf/Setting/PrivateCfg.ini", "x");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\Conf\\setting\\privatecfg.ini"),
              root.Host() + "/ssd/conf/Setting/PrivateCfg.ini");
    // A missing tail keeps its spelling below the last component that exists.
    EXPECT_EQ(plat::ToHostPath("\\SSD\\CONF\\New\\File.ini"), root.Host() + "/ssd/conf/New/File.ini");
}

TEST_F(PathInToolRootTest, EnvironmentIsOverriddenByCall) {
    // The call made by the fixture wins over STATION_TOOL_ROOT.
    ::setenv("STATION_TOOL_ROOT", "/nonexistent-root", 1);
    EXPECT_EQ(plat::ToolRoot(), root.Host());
    ::unsetenv("STATION_TOOL_ROOT");
}

// Folder listings are kept between lookups: what changes in a folder after it
// was listed (renames, new and removed entries) must show at the next lookup.
TEST_F(PathInToolRootTest, CaseLookupsSeeFolderChangesAfterTheFolderWasListed) {
    root.WriteFile("ssd/conf/Setting/PrivateCfg.ini", "x");
    const std::string setting = root.Host() + "/ssd/conf/Setting";
    // Past the file systems' time step, so that the listings are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/PrivateCfg.ini");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\extra.ini"), setting + "/extra.ini");

    ASSERT_EQ(::rename((setting + "/PrivateCfg.ini").c_str(), (setting + "/PRIVATECFG.INI").c_str()), 0);
    root.WriteFile("ssd/conf/Setting/Extra.INI", "y");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/PRIVATECFG.INI");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\extra.ini"), setting + "/Extra.INI");
    ASSERT_EQ(::unlink((setting + "/Extra.INI").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\extra.ini"), setting + "/extra.ini");
    // A name found once is not kept against the disk: the exact spelling,
    // once it exists, and a renamed folder on the way are found.
    root.WriteFile("ssd/conf/Setting/privatecfg.ini", "z");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/privatecfg.ini");
    ASSERT_EQ(::unlink((setting + "/privatecfg.ini").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/PRIVATECFG.INI");
    ASSERT_EQ(::rename(setting.c_str(), (root.Host() + "/ssd/conf/SETTING").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"),
              root.Host() + "/ssd/conf/SETTING/PRIVATECFG.INI");
}
