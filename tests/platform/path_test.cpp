#include "platform/path.h"

#include <gtest/gtest.h>

#include "tests/support/TempToolRoot.h"

using testsupport::ToolRootTest;

TEST(StationPath, AbsoluteForms) {
    EXPECT_TRUE(plat::IsAbsoluteStationPath("D:\\data"));
    EXPECT_TRUE(plat::IsAbsoluteStationPath("/opt/tool"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath("\\UI_3\\a.ini"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath("UI_3\\a.ini"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath(""));
}

TEST_F(ToolRootTest, RootOverrideAndLeadingBackslash) {
    EXPECT_EQ(plat::ToolRoot(), root.Host());
    EXPECT_EQ(plat::ToHostPath("\\UI_3\\log\\"), root.Host() + "/UI_3/log/");
    EXPECT_EQ(plat::ToHostPath(root.Host() + "\\UI_3\\\\a.ini"), root.Host() + "/UI_3/a.ini");
}

TEST(StationPath, DriveLetterSitsAtHostRoot) {
    EXPECT_EQ(plat::ToHostPath("D:\\data\\x.bin"), "/data/x.bin");
    EXPECT_EQ(plat::ToHostPath("D:"), "/");
}

TEST_F(ToolRootTest, ResolvesExistingComponentsWithoutRegardToCase) {
    root.WriteFile("ssd/conf/Setting/PrivateCfg.ini", "x");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\Conf\\setting\\privatecfg.ini"),
              root.Host() + "/ssd/conf/Setting/PrivateCfg.ini");
    // A missing tail keeps its spelling below the last component that exists.
    EXPECT_EQ(plat::ToHostPath("\\SSD\\CONF\\New\\File.ini"), root.Host() + "/ssd/conf/New/File.ini");
}

TEST_F(ToolRootTest, EnvironmentIsOverriddenByCall) {
    // The call made by the fixture wins over STATION_TOOL_ROOT.
    ::setenv("STATION_TOOL_ROOT", "/nonexistent-root", 1);
    EXPECT_EQ(plat::ToolRoot(), root.Host());
    ::unsetenv("STATION_TOOL_ROOT");
}
