// The description of a simulated drive from its flash-structure file, read
// through the fixture tool tree: the shared configuration names the
// flash-model configuration, whose FLASH_STRUCT_PATH names
// \public\FlashStruct.xml.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "drivewatch/VDiskInfo.h"
#include "drivewatch/VTessoly.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "platform/path.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ToolTree.h"

namespace {

constexpr const char* kB17A = "2CC40832A600";
constexpr const char* kN18A = "2CD40C32AA00";

_STR_VDISK_INFO Prepared() {
    _STR_VDISK_INFO info;
    std::memset(&info, 0xFF, sizeof(info));
    std::memset(info.szFlashId, 0, sizeof(info.szFlashId));
    info.tChannelModel.byChannelNum = 0;
    info.tCeModel.byCeNum = 0;
    return info;
}

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(STATION_TEST_DATA) + "/flash-struct/" + name + ".xml", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VirtualDiskLoad : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::InstallToolTree(root);
        _STR_MONITOR_CFG cfg{};
        cfg.toolDir = root.Host();
        watcher.Init(cfg);
    }
    void WriteXml(const std::string& text) const { root.WriteFile("public/FlashStruct.xml", text); }
    int Load(_STR_VDISK_INFO& info) { return static_cast<ITessoly&>(watcher).LoadVirtualDisks(&info); }

    testsupport::TempToolRoot root;
    CVTessoly watcher;
};

std::string Device(const std::string& channels) { return "<Device>" + channels + "</Device>"; }
std::string Channel(const std::string& index, const std::string& ces) {
    return "<Channel Index=\"" + index + "\">" + ces + "</Channel>";
}
std::string Ce(const std::string& id) { return "<CE><ID>" + id + "</ID></CE>"; }

TEST_F(VirtualDiskLoad, EachExampleDriveIsDescribedAsItsTableSays) {
    for (const testsupport::ExampleDrive& d : testsupport::ExampleDrives()) {
        SCOPED_TRACE(d.name);
        WriteXml(ReadFixture(d.name));
        _STR_VDISK_INFO info = Prepared();
        ASSERT_EQ(Load(info), 1);
        EXPECT_STREQ(info.szFlashId, d.part.flashId.c_str());
        BYTE present = 0;
        for (BYTE ch = 0; ch < VDISK_MAX_CHANNEL; ++ch) {
            const bool on = ch < d.channels && d.ChannelPresent(ch);
            present += on ? 1 : 0;
            EXPECT_EQ(info.tChannelModel.abyChannel[ch], on ? 0 : 0xFF) << int(ch);
            for (BYTE ce = 0; ce < VDISK_MAX_CE; ++ce)
                EXPECT_EQ(info.tCeModel.abyCe[ch][ce], on && ce < d.ces ? 0 : 0xFF) << int(ch) << "/" << int(ce);
        }
        EXPECT_EQ(info.tChannelModel.byChannelNum, present);
        EXPECT_EQ(info.tCeModel.byCeNum, d.ces);
    }
}

TEST_F(VirtualDiskLoad, MarksFoundCesInDocumentOrder) {
    // Channel 2 before channel 0; the first found CE gives the flash ID. In
    // channel 2 a lower-case ID and an unknown one stay absent, and an element
    // of another name after the first CE is a further CE. Channel 5 finds
    // nothing and does not count.
    WriteXml(Device(Channel("2", Ce("2cd40c32aa00") + Ce(kN18A) + Ce("FFFFFFFFFFFF") + "<Chip><ID>" +
                                     std::string(kN18A) + "</ID></Chip>" + Ce(kN18A) + Ce(kN18A)) +
                    Channel("5", Ce("0123")) + Channel("0", Ce(kB17A) + Ce(kB17A))));
    _STR_VDISK_INFO info = Prepared();
    ASSERT_EQ(Load(info), 1);
    EXPECT_STREQ(info.szFlashId, kN18A);
    EXPECT_EQ(info.tChannelModel.byChannelNum, 2);
    EXPECT_EQ(info.tChannelModel.abyChannel[2], 0);
    EXPECT_EQ(info.tChannelModel.abyChannel[0], 0);
    EXPECT_EQ(info.tChannelModel.abyChannel[5], 0xFF);
    EXPECT_EQ(info.tCeModel.byCeNum, 4);  // channel 2's four, channel 0's two
    const BYTE ch2[6] = {0xFF, 0, 0xFF, 0, 0, 0};
    EXPECT_EQ(std::memcmp(info.tCeModel.abyCe[2], ch2, sizeof(ch2)), 0);
    EXPECT_EQ(info.tCeModel.abyCe[0][1], 0);
    EXPECT_EQ(info.tCeModel.abyCe[0][2], 0xFF);
}

TEST_F(VirtualDiskLoad, AnIdInSeveralSectionsCountsOnce) {
    // "2CC4" is in the names of two parts; "AA0" in those of two more.
    WriteXml(Device(Channel("0", Ce("2CC4")) + Channel("1", Ce("AA0") + Ce("AA0"))));
    _STR_VDISK_INFO info = Prepared();
    ASSERT_EQ(Load(info), 1);
    EXPECT_STREQ(info.szFlashId, "2CC4");
    EXPECT_EQ(info.tCeModel.byCeNum, 2);
    EXPECT_EQ(info.tChannelModel.byChannelNum, 2);
}

TEST_F(VirtualDiskLoad, AKeptDescriptionFollowsItsFile) {
    // Both versions the same size and given the same old write time, so that
    // the first is kept: only the file's change time tells them apart.
    const std::string host = root.HostPath("public/FlashStruct.xml");
    const auto writeAged = [&](const std::string& text) {
        WriteXml(text);
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
        // Past the file system's time step, so that the stamp can be trusted.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    };
    writeAged(Device(Channel("1", Ce(kB17A))));
    for (int look = 0; look < 2; ++look) {
        _STR_VDISK_INFO info = Prepared();
        ASSERT_EQ(Load(info), 1);
        EXPECT_EQ(info.tChannelModel.abyChannel[1], 0);
        EXPECT_EQ(info.tChannelModel.abyChannel[2], 0xFF);
    }
    writeAged(Device(Channel("2", Ce(kB17A))));
    _STR_VDISK_INFO info = Prepared();
    ASSERT_EQ(Load(info), 1);
    EXPECT_EQ(info.tChannelModel.abyChannel[1], 0xFF);
    EXPECT_EQ(info.tChannelModel.abyChannel[2], 0);
}

TEST_F(VirtualDiskLoad, RefusesBrokenDocumentsAndKeepsTheRecord) {
    const std::string ok = Ce(kB17A);
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += Ce(kB17A);
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"not well-formed", "<Device><Channel Index=\"0\">" + ok + "</Device>"},
        {"no Device", "<Board>" + Channel("0", ok) + "</Board>"},
        {"no Channel", Device("<Chan Index=\"0\">" + ok + "</Chan>")},
        {"no Index", Device("<Channel>" + ok + "</Channel>")},
        {"Index not decimal", Device(Channel("0x1", ok))},
        {"Index negative", Device(Channel("-1", ok))},
        {"Index above 7", Device(Channel("8", ok))},
        {"Index far above 7", Device(Channel("264", ok))},
        {"no CE", Device(Channel("0", "<ID>2CC40832A600</ID>"))},
        {"CE without ID", Device(Channel("0", "<CE><Id>2CC40832A600</Id></CE>"))},
        {"ID empty", Device(Channel("0", Ce("")))},
        {"ID of 17 characters", Device(Channel("0", Ce("2CC40832A60000000")))},
        {"17 CEs", Device(Channel("0", seventeen))},
        {"a later channel broken", Device(Channel("0", ok) + Channel("9", ok))},
        {"no CE found", Device(Channel("0", Ce("0123456789AB")))},
        {"an entity loop", "<!DOCTYPE d [<!ENTITY a \"&a;\">]>" + Device(Channel("0", Ce("&a;")))},
        {"over 1 MiB", Device(Channel("0", ok)) + "<!--" + std::string(1 << 20, ' ') + "-->"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteXml(c.xml);
        _STR_VDISK_INFO info = Prepared();
        const _STR_VDISK_INFO before = info;
        EXPECT_EQ(Load(info), 0);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0) << "the record was touched";
    }

    // The file is missing, or a folder.
    std::filesystem::remove(root.HostPath("public/FlashStruct.xml"));
    _STR_VDISK_INFO info = Prepared();
    EXPECT_EQ(Load(info), 0);
    std::filesystem::create_directories(root.HostPath("public/FlashStruct.xml"));
    EXPECT_EQ(Load(info), 0);
}

TEST_F(VirtualDiskLoad, MissingConfigurationLinksRefuse) {
    WriteXml(ReadFixture("B17A-1x1x1x2"));
    _STR_VDISK_INFO info = Prepared();
    ASSERT_EQ(Load(info), 1);

    // No FLASH_STRUCT_PATH in the flash-model configuration.
    std::string copy;
    ASSERT_TRUE(GetDatTempTxtPath(PublicW32::GetModulePath() + "\\public\\Conf\\FlashModelCfg.dat", copy));
    ASSERT_TRUE(PublicW32::IIniFile(copy).WriteString("PATH", "FLASH_STRUCT_PATH", ""));
    info = Prepared();
    EXPECT_EQ(Load(info), 0);

    // No shared configuration.
    std::filesystem::remove(root.HostPath("public/Conf/PublicConf.ini"));
    EXPECT_EQ(Load(info), 0);
}

}  // namespace

namespace {

// Without a configured tool folder the shared configuration lies beside the
// tool folder (\..\public\Conf\) and the parts come from the default flash
// parameter file there; the files inside the tool folder are not read.
TEST(VirtualDiskLoadBesideTheTool, ReadsTheSharedFilesOneLevelUp) {
    testsupport::TempToolRoot root;
    plat::SetToolRoot(root.HostPath("bin"));
    const std::string modelCfg = "[FLASH_MODEL_CFG_PATH]\r\nPUBLIC_CFG_PATH=..\\public\\Conf\\FlashModelCfg.dat\r\n";
    root.WriteFile("public/Conf/PublicConf.ini", modelCfg);
    root.WriteFile("public/Conf/flash.ini", "[0123456789AB]\r\nFLASH_NAME=Beside\r\n");
    root.WriteFile("bin/public/Conf/flash.ini", "[2CC40832A600]\r\nFLASH_NAME=Inside\r\n");
    root.WriteFile("bin/public/Conf/FlashModelCfg.dat", "packed");
    std::string copy;
    GetDatTempTxtPath(PublicW32::GetModulePath() + "\\public\\Conf\\FlashModelCfg.dat", copy);
    std::filesystem::create_directories(std::filesystem::path(plat::ToHostPath(copy)).parent_path());
    std::ofstream(plat::ToHostPath(copy), std::ios::binary)
        << "[PATH]\r\nFLASH_STRUCT_PATH=" << root.HostPath("vd.xml") << "\r\n";
    root.WriteFile("vd.xml", Device(Channel("0", Ce("2CC40832A600") + Ce("0123456789AB"))));

    CVTessoly watcher;
    watcher.Init(_STR_MONITOR_CFG{});  // no tool folder
    _STR_VDISK_INFO info = Prepared();
    ASSERT_EQ(static_cast<ITessoly&>(watcher).LoadVirtualDisks(&info), 1);
    EXPECT_STREQ(info.szFlashId, "0123456789AB");
    EXPECT_EQ(info.tCeModel.abyCe[0][0], 0xFF);
    EXPECT_EQ(info.tCeModel.abyCe[0][1], 0);

    // Only the emptiness of the tool folder counts: with one configured, the
    // files inside the tool folder are read, and it has no shared configuration.
    _STR_MONITOR_CFG cfg{};
    cfg.toolDir = "x";
    watcher.Init(cfg);
    info = Prepared();
    EXPECT_EQ(static_cast<ITessoly&>(watcher).LoadVirtualDisks(&info), 0);
}

}  // namespace
