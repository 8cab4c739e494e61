// Pieces of the code upgrade: the last bad-block tables of the flash-model
// folder (also written by eight ports at once), the per-plane entries of the
// table block, and the UDP read through the drive's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/path.h"
#include "production/UpgradeCodeFlow.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/support/CountingCMD.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;

// The tests cover three pieces of the code upgrade without running the whole flow.
// SaveLastBadBlkTab turns a device record into one table file per channel and CE, read back here
// from the station's folder, first from one caller and then from eight threads.
// ExpandTabBlkToPlanes makes one entry per plane out of the first entry of the first table map.
// The UDP read is tried on a command object that hands out prepared bytes, to see how the tag
// decides the result.
class LastBadBlkTabTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        flash = std::make_unique<CBaseFlashConf>("0000000000AA", "", "", "", "");
        // Six blocks plus two extended ones give eight table bytes per LUN.
        flash->m_tFlashParam.wBlockOfLun = 6;
        flash->m_tFlashParam.wExtendBlockOfLun = 2;
        std::memset(&ext, 0, sizeof(ext));
        // The threshold for the tables: a block flag above 40 is written as bad, 40 itself as
        // good.
        ext.tClstInfo.wDataClstEccMode = 40;
    }
    // The tool names its files with backslashes, so the path is converted before reading. The
    // tests rely on a missing file coming back as an empty string.
    std::string Table(int ch, int ce) const {
        const std::string station = CSettingConf::GetInstance()->GetPindrelPath() + "\\data\\LastData\\Pindrel\\CHANNEL_" +
                                    std::to_string(ch) + "\\CE_" + std::to_string(ce) + "\\BadBlkTab.dat";
        return testsupport::ReadHostFile(plat::ToHostPath(station));
    }
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_EXTEND_FLASH_INFO ext;
};

TEST_F(LastBadBlkTabTest, OneFilePerPresentChannelAndCeWithBadBlocksAboveTheEccMode) {
    devgen::Spec s;
    s.chNum = 2, s.ceNum = 2, s.lunNum = 2, s.blocks = 5;  // three blocks of the part have no entry
    // Channel 1, CE 1 of channel 0 and LUN 1 of the remaining CE are switched off, so one file
    // with one live LUN is left.
    s.offCh = {1};
    s.offCe = {{0, 1}};
    s.offLun = {{0, 0, 1}};
    _STR_DEVICE_INFO dev;
    devgen::Build(dev, s);
    auto& blocks = dev.lunRecords[0][0][0]->blocks;
    blocks[1].byFlag = 40;  // at the threshold: good
    blocks[2].byFlag = 41;
    blocks[3].byFlag = 0xFA;
    SaveLastBadBlkTab(flash.get(), &ext, &dev);

    // Blocks 5-7 have no entry in the record: they count as bad.
    const BYTE lun0[8] = {0, 0, 0xFD, 0xFD, 0, 0xFD, 0xFD, 0xFD};
    // A LUN that is off still takes its eight bytes, filled with 0xFF and not with the 0xFD of a
    // bad block. Without them the LUNs behind it would move to a wrong offset.
    const std::string lun1(8, '\xFF');  // a LUN that is off
    EXPECT_EQ(Table(0, 0), std::string(reinterpret_cast<const char*>(lun0), 8) + lun1);
    EXPECT_EQ(Table(0, 1), "") << "a CE flagged off gets no file";
    EXPECT_EQ(Table(1, 0), "") << "a channel flagged off gets no file";
}

TEST_F(LastBadBlkTabTest, PortsWritingAtOnceLeaveWholeFiles) {
    // Each port's drive marks a different block pattern; whatever port wrote
    // last, every file must be exactly one port's table.
    constexpr int kPorts = 8;
    // No extended blocks here, so a LUN takes exactly 4096 bytes and a file with four LUNs 16384.
    flash->m_tFlashParam.wBlockOfLun = 4096;
    flash->m_tFlashParam.wExtendBlockOfLun = 0;
    std::vector<std::unique_ptr<_STR_DEVICE_INFO>> devs;
    for (int port = 0; port < kPorts; ++port) {
        devgen::Spec s;
        s.chNum = 1, s.ceNum = 2, s.lunNum = 4, s.blocks = 4096;
        devs.push_back(std::make_unique<_STR_DEVICE_INFO>());
        devgen::Build(*devs.back(), s);
        // Port n marks block n in each LUN of both CEs, so a table shows which port wrote it.
        for (auto& ce : devs.back()->lunRecords[0])
            for (auto& lun : ce) lun->blocks[port].byFlag = 0xFF;
    }
    std::vector<std::thread> threads;
    for (int round = 0; round < 3; ++round) {
        for (int port = 0; port < kPorts; ++port)
            threads.emplace_back([this, &devs, port] { SaveLastBadBlkTab(flash.get(), &ext, devs[port].get()); });
        // The files are read after all writers are done; a round checks what the last writer left,
        // not a state in between.
        for (std::thread& t : threads) t.join();
        threads.clear();
        for (int ce = 0; ce < 2; ++ce) {
            const std::string t = Table(0, ce);
            ASSERT_EQ(t.size(), 4u * 4096);
            // The first eight bytes of LUN 0 name the port. If two ports were mixed there, the
            // last mark found is taken and the full comparison below fails on the other.
            int owner = -1;
            for (int port = 0; port < kPorts; ++port)
                if (t[port] == '\xFD') owner = port;
            ASSERT_GE(owner, 0);
            std::string want(4u * 4096, '\0');
            // For port 3 the marks are at 3, 4099, 8195 and 12291, one in each LUN.
            for (int lun = 0; lun < 4; ++lun) want[lun * 4096 + owner] = '\xFD';
            EXPECT_EQ(t, want) << "CE " << ce << " mixes ports";
        }
    }
    // No temporary file is left beside the tables.
    const fs::path folder = fs::path(plat::ToHostPath(CSettingConf::GetInstance()->GetPindrelPath() +
                                                      "\\data\\LastData\\Pindrel\\CHANNEL_0\\CE_0"));
    // Any other name in the folder would be left over from the writing, so the table must be the
    // one entry.
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "BadBlkTab.dat");
}

class ExpandTabBlkToPlanesTest : public prodtest::ProductionTest {};

TEST_F(ExpandTabBlkToPlanesTest, OneEntryPerPlaneAtTheReportedBlock) {
    CBaseFlashConf flash(drive->part.flashId, "", "", "", "");
    flash.m_tFlashParam.wRealPageOfBlock = 384;
    const BYTE planes = flash.GetPlaneNum(0);
    ASSERT_GT(planes, 1) << "the example drive's part has planes";
    std::vector<TAB_MAP> maps(2), perPlane;
    ALG_BLK_ADDR at{};
    at.byCh = 1, at.byCe = 2, at.byLun = 1, at.dwBlock = 100;
    // With no entry in the first map there is no template, so the call fails and leaves the output
    // empty.
    EXPECT_FALSE(ExpandTabBlkToPlanes(&flash, maps, perPlane, at)) << "an empty first map";
    EXPECT_TRUE(perPlane.empty());

    _STR_TAB_MAP_ENTRY first{}, later{};
    first.dwTabKind = 11, first.dwLen = 4096, first.byEccMode = 7, first.wPieceCnt = 3, first.dwColumn = 512;
    first.dwRow = 5, first.dwPage = 5;
    later = first;
    // The entry with the higher row is inserted first. Kind 11 in the result therefore comes from
    // the map's order and not from the order of insertion.
    later.dwRow = 9, later.dwTabKind = 12;
    ASSERT_TRUE(maps[0].Insert(later));
    ASSERT_TRUE(maps[0].Insert(first));
    ASSERT_TRUE(ExpandTabBlkToPlanes(&flash, maps, perPlane, at));
    ASSERT_EQ(perPlane.size(), 1u);
    ASSERT_EQ(perPlane[0].size(), planes);
    // Runs along with the loop, so it also checks that the map gives the planes in ascending
    // order.
    BYTE p = 0;
    for (const _STR_TAB_MAP_ENTRY& e : perPlane[0]) {
        EXPECT_EQ(e.dwTabKind, 11u) << "the template is the first entry in map order";
        EXPECT_EQ(e.byEccMode, 7);
        // The ECC mode is taken over from the template, but length, piece count and column start
        // again from 0.
        EXPECT_EQ(e.dwLen, 0u);
        EXPECT_EQ(e.wPieceCnt, 0);
        EXPECT_EQ(std::tie(e.byCh, e.byCe, e.byLun, e.byPlane), std::make_tuple(BYTE(1), BYTE(2), BYTE(1), p));
        EXPECT_EQ(e.dwBlock, 100u + p);
        // Plane p lies p blocks behind the reported one, and its row is the block times 384 pages.
        // For plane 1 that is block 101 and row 38784.
        EXPECT_EQ(e.dwRow, (100u + p) * 384);
        EXPECT_EQ(e.dwColumn, 0u);
        ++p;
    }
    EXPECT_EQ(maps[0].size(), 2u) << "the table maps stay as they were";
}

// A drive whose buffer read gives prepared bytes.
class CUdpDrive : public testsupport::CCountingCMD {
public:
    std::vector<BYTE> udp = std::vector<BYTE>(DRIVE_UDP_SIZE, 0);
    bool fails = false;
    std::vector<BYTE> lastHeader;
    // Keeps the first eight header bytes even when the read fails, so the request can be checked
    // in that case too. A failed read leaves the buffer as it was, and a copy stops at the smaller
    // of the two sizes.
    int ReadBuffer(BYTE* header, BYTE* buf, DWORD len) override {
        lastHeader.assign(header, header + 8);
        if (fails) return 0;
        std::memcpy(buf, udp.data(), std::min<std::size_t>(len, udp.size()));
        return 1;
    }
};

TEST(ReadUdpBuffer, TheTagAtByte4MustBeExactlyTarqUdp) {
    const struct {
        const char* tag;
        bool fails;
        UdpRead result;
    } cases[] = {
        {"TarqUDP", false, UdpRead::Ok},
        {"TarqUDPx", false, UdpRead::NotTagged},
        {"TarqUD", false, UdpRead::NotTagged},
        {"TarqUDP", true, UdpRead::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        CUdpDrive drive;
        drive.fails = c.fails;
        // The terminator is copied along and belongs to the check. TarqUDP ends with a zero at
        // byte 11; TarqUDPx has an x there, and TarqUD already ends at byte 10.
        std::memcpy(drive.udp.data() + 4, c.tag, std::strlen(c.tag) + 1);
        // Marks the last byte, so the comparison of the buffers shows that the read reaches the
        // full size.
        drive.udp.back() = 0x5A;
        std::vector<BYTE> out(DRIVE_UDP_SIZE, 0);
        EXPECT_EQ(ReadUdpBufferResult(&drive, out.data()), c.result);
        // The short form gives true for Ok alone, so its caller cannot tell a failed read from a
        // wrong tag.
        EXPECT_EQ(ReadUdpBuffer(&drive, out.data()), c.result == UdpRead::Ok);
        // The first four bytes are the address 0x45A800, low byte first.
        EXPECT_EQ(drive.lastHeader, (std::vector<BYTE>{0x00, 0xA8, 0x45, 0x00, 17, 0, 0, 0}));
        if (!c.fails) {
            EXPECT_EQ(out, drive.udp) << "the bytes are handed out also when the tag is wrong";
        }
    }
}

}  // namespace
