// Run-time loading: the library file a station name maps to, and what is
// refused before the loader is asked.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dynlib.h"
#include "tests/support/TempToolRoot.h"

TEST(DynLib, StationNamesMapToLibFilesInTheSameFolder) {
    testsupport::TempToolRoot root;
    EXPECT_EQ(plat::LibraryHostPath("\\public\\Pindrel\\RamPindrel.dll"),
              root.Host() + "/public/Pindrel/libRamPindrel.so");
    // An existing folder spelt in another case is found; so is the file.
    std::filesystem::create_directories(root.HostPath("vezi/Dll"));
    root.WriteFile("vezi/Dll/libBravik.so", "");
    EXPECT_EQ(plat::LibraryHostPath("\\VEZI\\dll\\Bravik.dll"), root.Host() + "/vezi/Dll/libBravik.so");
    EXPECT_EQ(plat::LibraryHostPath("/opt/x/Quenrid"), "/opt/x/libQuenrid.so");
    // Of two folders that differ only in case, the one that holds the library.
    root.WriteFile("public/dll/release/scan/libLurbant.so", "");
    root.WriteFile("public/DLL/Release/libKelpway.so", "");
    EXPECT_EQ(plat::LibraryHostPath("\\Public\\Dll\\Release\\Kelpway.dll"),
              root.Host() + "/public/DLL/Release/libKelpway.so");
    EXPECT_EQ(plat::LibraryHostPath("\\Public\\Dll\\Release\\scan\\Lurbant.dll"),
              root.Host() + "/public/dll/release/scan/libLurbant.so");
}

TEST(DynLib, OnlyAbsolutePathsAreLoaded) {
    std::string why;
    EXPECT_EQ(plat::LoadLibrary("libc.so.6", &why), nullptr);
    EXPECT_NE(why.find("absolute"), std::string::npos);
    why.clear();
    EXPECT_EQ(plat::LoadLibrary("/nonexistent/libNothing.so", &why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(plat::GetProcAddress(nullptr, "dlopen"), nullptr);
    EXPECT_FALSE(plat::FreeLibrary(nullptr));
}
