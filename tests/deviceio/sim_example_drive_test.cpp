// Simulated main-controller drives made from the example drives: their
// seeded defects show on the flash the station reaches through CTarqCMD.
#include <gtest/gtest.h>

#include <set>

#include "tests/deviceio/TarqTestSupport.h"
#include "tests/support/SimulatedDrives.h"

using namespace tarq_test;

namespace {

// The same seed goes to the drive and to CExampleDefects, so the tests can work out the expected
// defects apart from the flash that shows them.
constexpr std::uint64_t kSeed = 20261213;

class ExampleSimDriveTest : public TarqSimFixture {
  protected:
    // The disk is attached before Start so that the station finds it. A test that calls this again
    // drops cmd first.
    void Use(const testsupport::ExampleDrive& example, BYTE port) {
        drive = testsupport::MakeExampleSimDrive(example, kSeed, port);
        opener->AttachDisk(kDisk, drive);
        Start();
    }
    // Erases the block at a row address and returns its status byte: 1 for a bad block, 0 for a
    // good one. The command itself succeeds either way, so a bad block shows only in the status.
    BYTE EraseStatus(DWORD row, BYTE ch, BYTE ce) {
        Bytes req = FlashRequest(0, row, ch, ce, 8, 16);
        req[283] = 0x60;
        // Neither 0 nor 1, so a status that was never written fails either comparison.
        Bytes status(1, 0xAA);
        EXPECT_EQ(cmd->ExecFlashCmd(req.data(), status.data(), 1), 1);
        return status[0];
    }
};

}  // namespace

TEST_F(ExampleSimDriveTest, FactoryBadBlocksShowInEraseStatusAndPageZeroSpare) {
    for (const char* name : {"B17A-1x1x1x2", "N18A-4x2-gap"}) {
        SCOPED_TRACE(name);
        const testsupport::ExampleDrive& example = testsupport::ExampleDriveByName(name);
        Use(example, 2);
        const testsupport::CExampleDefects defects(example, kSeed);
        const auto g = drive->Nand().Geometry();
        // Rows of a LUN take up a power of two of blocks. With 2016 blocks and a step of 4096, LUN
        // 1 starts at 2048 x 4096 = 8388608, not at 2016 x 4096.
        const DWORD span = g.addressStep * pindrel::Pow2AtLeast(g.blocksPerLun);
        // The last populated CE and the last LUN, so that a mistake in counting channels, CEs or
        // LUN spans reaches another die.
        const auto [ch, ce] = example.PopulatedCes().back();
        const BYTE lun = static_cast<BYTE>(example.Luns() - 1);
        const std::vector<WORD> bad = defects.FactoryBadBlocks(ch, ce, lun);
        ASSERT_FALSE(bad.empty());
        std::set<WORD> badSet(bad.begin(), bad.end());
        // Finds the lowest block from 1 on that is not in the bad list, for comparison.
        WORD good = 1;
        while (badSet.count(good)) ++good;

        Bytes data(g.pageBytes), spare(g.spareBytes);
        for (WORD block : {bad.front(), bad.back()}) {
            EXPECT_EQ(EraseStatus(lun * span + block * g.addressStep, ch, ce), 1) << block;
            // Only the mark matters here. The good block's read below must also return Ok.
            drive->Nand().Read({ch, ce, block, 0, lun}, data.data(), spare.data());
            EXPECT_EQ(spare[0], 0x00) << block;
        }
        EXPECT_EQ(EraseStatus(lun * span + good * g.addressStep, ch, ce), 0);
        ASSERT_EQ(drive->Nand().Read({ch, ce, good, 0, lun}, data.data(), spare.data()), TarqSim::NandResult::Ok);
        EXPECT_EQ(spare[0], 0xFF);

        // The part's ID on populated CEs, none on an absent channel.
        BYTE id[8] = {};
        Bytes idReq = FlashRequest(6, 0, ch, ce, 8, 16);
        ASSERT_EQ(cmd->ReadFlash(idReq.data(), id, sizeof id), 1);
        EXPECT_EQ(id[0], 0x2C);
        for (BYTE absent : example.absentChannels) EXPECT_FALSE(drive->Nand().ReadId(absent, 0, id));
        // Releases the command set before the next round attaches another drive.
        cmd.reset();
    }
}

TEST(ExampleSimDrives, SerialPerPortAndSameSeedSameFlash) {
    const testsupport::ExampleDrive& example = testsupport::ExampleDriveByName("N18A-2x2x2x4");
    auto a = testsupport::MakeExampleSimDrive(example, kSeed, 1);
    auto b = testsupport::MakeExampleSimDrive(example, kSeed, 2);
    EXPECT_NE(a->Config().serial, b->Config().serial);
    EXPECT_EQ(a->Config().serial.size(), 16u);
    const auto g = a->Nand().Geometry();
    EXPECT_EQ(g.lunsPerCe, 2);
    EXPECT_EQ(g.planes, 4);
    // Main and spare bytes together make up the part's whole page.
    EXPECT_EQ(g.pageBytes + g.spareBytes, example.part.bytesPerPage);
    // The cast is unchecked and holds only while MakeExampleSimDrive gives the drive a
    // ModelNandStore.
    auto& ma = static_cast<TarqSim::ModelNandStore&>(a->Nand()).Model();
    auto& mb = static_cast<TarqSim::ModelNandStore&>(b->Nand()).Model();
    const testsupport::CExampleDefects defects(example, kSeed);
    // Includes both ends of the LUN: block 2015 is the last of 2016.
    for (WORD block : {0, 7, 500, 2015}) {
        EXPECT_EQ(ma.EraseCount({1, 1, 1}, block), defects.Wear(1, 1, 1, block));
        EXPECT_EQ(ma.IsBadBlock({1, 1, 1}, block), mb.IsBadBlock({1, 1, 1}, block));
    }
    // A bad column reads inverted on an erased page of its plane.
    for (BYTE plane = 0; plane < 4; ++plane) {
        // Blocks 0 to 3 lie on planes 0 to 3, so the plane number serves as the block. The model's
        // address puts the LUN before block and page, while the store's Read above takes it last.
        for (WORD col : defects.BadColumns(0, 1, 0, plane)) {
            // Main and spare in one buffer, as a bad column is counted over the whole raw page.
            Bytes raw(g.pageBytes + g.spareBytes);
            ASSERT_EQ(ma.Read({0, 1, 0, plane, 3}, raw.data()), pindrel::Status::Ok);
            EXPECT_EQ(raw[col], 0x00) << "plane " << int(plane) << " column " << col;
        }
    }
}
