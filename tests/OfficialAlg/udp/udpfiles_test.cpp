/*
 * Checks which files the UDP savers leave in the output folder and what they return. The first
 * fixture builds two recognisable images and a set of settings; its tests change the MP type, the
 * algorithm type, the RDT switch or the folder, save, and read the files back. The return value
 * alone does not tell whether something was written: a skipped save succeeds, and a failed one may
 * leave files behind. The last test covers the step before that, reading the same settings from
 * their configuration keys.
 */
#include "OfficialAlg/udp/UdpFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/INI/IniFile.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

struct UdpFiles : testsupport::ToolRootTest {
    UNIVERSAL_DISK_PARAM_T udp;
    T_G0_UDP g0;
    UDP_FILE_SETTINGS set;

    void SetUp() override {
        for (std::size_t i = 0; i < udp.bytes.size(); ++i) udp.bytes[i] = static_cast<BYTE>(i);
        // Set after the byte pattern, which would otherwise overwrite the two capacities.
        udp.SetDWord(UdpG3::Hdr::USER_CAP, 0x1234000);
        udp.SetDWord(UdpG3::Hdr::EXTERN_CAP, 2048);
        g0.bytes.fill(0x5C);
        set.mpType = 6;
        set.folder = root.Host() + "\\Pindrel";
        set.algType = 1;
        // The savers do not create the folder; the test with a missing one expects them to fail.
        std::filesystem::create_directories(root.HostPath("Pindrel"));
    }
    std::string File(const char* name) const { return root.ReadFile(std::string("Pindrel/") + name); }
    PublicW32::IIniFile Partition() const { return PublicW32::IIniFile(root.HostPath("Pindrel/partition.conf")); }
};

TEST_F(UdpFiles, ImagesAndPartitionForTheSimulatedDrive) {
    // If the saver did not cut the old file, its tail would stay behind the image and the
    // comparison below would fail.
    root.WriteFile("Pindrel/OriginalUDP.ram", std::string(9000, 'o'));  // an older, longer file
    for (int mp : {5, 6}) {
        set.mpType = mp;
        ASSERT_TRUE(SaveUdpG3Files(udp, set));
        ASSERT_TRUE(SaveUdpG0File(g0, set));
        EXPECT_EQ(File("OriginalUDP.ram"), std::string(udp.bytes.begin(), udp.bytes.end()));
        EXPECT_EQ(File("G0OriginalUDP.ram"), std::string(g0.bytes.begin(), g0.bytes.end()));
    }
    const PublicW32::IIniFile ini = Partition();
    EXPECT_EQ(ini.GetString("CUR_AREA", "CUR_AREA", ""), "SY_USER_AREA");
    EXPECT_EQ(ini.GetString("CUR_AREA", "EXTERN_AREA", ""), "SY_EXTERN_AREA");
    // Read back as hex, so 2048 must have been written as hex 800.
    EXPECT_EQ(ini.GetHex("SY_USER_AREA", "CAPACITY", 0), 0x1234000);
    EXPECT_EQ(ini.GetHex("SY_EXTERN_AREA", "CAPACITY", 0), 2048);
}

TEST_F(UdpFiles, OtherAlgorithmTypesLeaveTheCurrentAreaOnlyAndFail) {
    set.algType = 2;
    // The failure comes after the image and the CUR_AREA entry are written; only the capacities
    // are left out.
    EXPECT_FALSE(SaveUdpG3Files(udp, set));
    EXPECT_EQ(File("OriginalUDP.ram").size(), UdpG3::SIZE);
    const PublicW32::IIniFile ini = Partition();
    EXPECT_EQ(ini.GetString("CUR_AREA", "CUR_AREA", ""), "SY_USER_AREA");
    EXPECT_EQ(ini.GetString("SY_USER_AREA", "CAPACITY", "none"), "none");
    EXPECT_EQ(ini.GetString("SY_EXTERN_AREA", "CAPACITY", "none"), "none");
}

TEST_F(UdpFiles, WhenNothingIsWritten) {
    set.mpType = 0;  // the normal flow
    EXPECT_TRUE(SaveUdpG3Files(udp, set));
    EXPECT_TRUE(SaveUdpG0File(g0, set));
    set.mpType = 6;
    set.rdtTest = true;  // no G3 files; the G0 file still goes by MP type and folder
    EXPECT_TRUE(SaveUdpG3Files(udp, set));
    EXPECT_FALSE(root.Exists("Pindrel/OriginalUDP.ram"));
    EXPECT_FALSE(root.Exists("Pindrel/partition.conf"));
    // Checked before the next save creates this file: up to here the G0 saver has run only with MP
    // type 0.
    EXPECT_FALSE(root.Exists("Pindrel/G0OriginalUDP.ram"));
    EXPECT_TRUE(SaveUdpG0File(g0, set));
    EXPECT_TRUE(root.Exists("Pindrel/G0OriginalUDP.ram"));

    // With the RDT switch still on, the G3 saver would return true before it needed the folder.
    set.rdtTest = false;
    set.folder = root.Host() + "\\missing";
    EXPECT_FALSE(SaveUdpG3Files(udp, set));
    EXPECT_FALSE(SaveUdpG0File(g0, set));
    EXPECT_FALSE(root.Exists("missing"));
}

}  // namespace

namespace {

// A fixture of its own, because the settings are read through a whole configuration object and not
// from one folder.
class UdpFileSettings : public testsupport::ToolTreeTest {};

TEST_F(UdpFileSettings, TakenFromTheirKeys) {
    PublicW32::IIniFile priv(Conf()->GetPrivateCfgFilePath());
    priv.WriteString("DEBUG", "MP_TYPE", "1");  // stored 1: the simulated-drive kind 6
    priv.WriteString("APP_CFG", "ALG_TYPE", "2");
    Param().WriteString("TEST_PROCEDURE", "IS_RDT_TEST", "True");
    const UDP_FILE_SETTINGS set = ReadUdpFileSettings(*Conf());
    EXPECT_EQ(set.mpType, 6);
    EXPECT_EQ(set.algType, 2);
    EXPECT_TRUE(set.rdtTest);
    EXPECT_EQ(set.folder, Conf()->GetFlashUdpPath());
    EXPECT_FALSE(set.folder.empty());
}

}  // namespace
