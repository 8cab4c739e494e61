// The failed run's log carried into the drive's flash: the page stream lands
// in the top blocks and reads back as the zip; bad and failing blocks move it
// on; the switch off writes nothing.
#include "production/FmlTransfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "codemanage/CodeManage.h"
#include "common/SettingConf.h"
#include "production/FlashMpLog.h"
#include "tests/scan/TableEnvirFixture.h"
#include "tests/support/FmlReader.h"

namespace {

using Bytes = std::vector<BYTE>;

// SetUp leaves a simulated drive with the log writer wired to its code manager and the write
// switch on, so a test needs just Zip for the input and SaveMpLog2Flash for the write. Read then
// finds the stream from the simulated NAND itself, without help from the writer's own placement
// list.
class FmlTransferTest : public tabletest::TableOnDriveTest {
  protected:
    void SetUp() override {
        TableOnDriveTest::SetUp();
        // A drive whose codes the fixture tree carries.
        Load("B27A-4x2x2x2");
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        LoadFdl();
        AttachAndInit();
        code = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
        log = std::make_unique<CFlashMpLog>(drive->part.flashId, cmd.get(), rec.tChannelModel, rec.tCeModel);
        // FlashConf is dereferenced two lines below, so a null one has to end the setup here.
        ASSERT_NE(log->FlashConf(), nullptr);
        log->SetFmlTransfer(code.get(), env.get(), nullptr);
        flashParams = FmlFlashOf(*log->FlashConf());
        SetPrivate("DEBUG", "IS_WRITE_FLASH_LOG", "True");
    }
    // A zip of n bytes that does not repeat within a page.
    std::string Zip(std::size_t n) {
        // The bytes are kept in the member as well as in the file, so that a test can compare what
        // it reads back. Byte 0 is 0 and byte 1 is 2654435761 >> 13 = 324027, cut to its low byte
        // 187.
        zip.resize(n);
        for (std::size_t i = 0; i < n; ++i) zip[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
        const std::string path = root.HostPath("run/CompressDesFile.bin");
        std::filesystem::create_directories(root.HostPath("run"));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                    static_cast<std::streamsize>(zip.size()));
        return path;
    }
    bool Read(testsupport::FmlReadResult& got, std::string& why) {
        return testsupport::ReadFmlStream(simDrive->Nand(), flashParams, rec.tChannelModel, rec.tCeModel, got, why);
    }
    std::size_t PageWrites() const {
        std::size_t n = 0;
        // The comparison adds 1 or 0. Commands of group 0x50 without a payload are not counted,
        // and a test calls ClearLog first so that earlier traffic stays out of the sum.
        for (const auto& h : simDrive->Headers()) n += h.group == 0x50 && h.payload > 0;
        return n;
    }
    // The log holds a raw pointer to this manager. Members are destroyed in reverse order, so
    // declaring code before log keeps it alive for as long as the log exists.
    std::unique_ptr<CCodeManage> code;
    std::unique_ptr<CFlashMpLog> log;
    FmlFlash flashParams;
    Bytes zip;
};

TEST_F(FmlTransferTest, TheStreamLiesInTheTopBlocksAndReadsBackAsTheZip) {
    // Long enough for more than one block of chunks, and past 64 KiB so the
    // header's hash has to cover more than the first 64 KiB.
    const DWORD payload = flashParams.maxBytePerPage / 102 * 32 - 4;
    // One byte more than slcPages full chunks needs a further chunk, hence a second block. With an
    // 18336-byte page the payload would be 18336 / 102 = 179, times 32, less 4, which is 5724
    // bytes a page.
    const std::size_t n = std::max<std::size_t>(70000, payload * flashParams.slcPages + 1);
    ASSERT_TRUE(log->SaveMpLog2Flash(Zip(n)));
    const auto& placed = log->Placements();
    ASSERT_GE(placed.size(), 2u);
    EXPECT_EQ(placed[0].block, flashParams.blocksPerLun - 1);
    EXPECT_EQ(placed[0].firstChunk, 0u);
    testsupport::FmlReadResult got;
    std::string why;
    ASSERT_TRUE(Read(got, why)) << why;
    EXPECT_EQ(got.zip, zip);
    // The reader's blocks must match the placements in number and in order, since the loop
    // compares them index by index.
    ASSERT_EQ(got.blocks.size(), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(got.blocks[i].ch, placed[i].ch);
        EXPECT_EQ(got.blocks[i].ce, placed[i].ce);
        EXPECT_EQ(got.blocks[i].lun, placed[i].lun);
        EXPECT_EQ(got.blocks[i].block, placed[i].block);
    }
}

TEST_F(FmlTransferTest, AKnownBadTopBlockMovesTheStreamToTheNextDie) {
    const DWORD top = flashParams.blocksPerLun - 1;
    // The entry gives channel, CE and LUN 0 and the top block, the place the stream would
    // otherwise start. Other dies keep their top block, so the block number stays the same and the
    // die changes.
    log->SetFmlBadBlocks({{0, 0, 0, 0, static_cast<WORD>(top)}});
    ASSERT_TRUE(log->SaveMpLog2Flash(Zip(5000)));
    ASSERT_EQ(log->Placements().size(), 1u);
    const FmlPlacement& p = log->Placements()[0];
    EXPECT_EQ(p.block, top);
    EXPECT_FALSE(p.ch == 0 && p.ce == 0 && p.lun == 0);
    EXPECT_EQ(simDrive->EraseCount(0, 0, 0, top), 0u) << "a known bad block is not touched";
    testsupport::FmlReadResult got;
    std::string why;
    ASSERT_TRUE(Read(got, why)) << why;
    EXPECT_EQ(got.zip, zip);
}

TEST_F(FmlTransferTest, ABlockThatFailsItsReadBackIsErasedAndLeft) {
    // The first page read comes back damaged.
    simDrive->InjectFault(TarqSim::Fault::BadDataChecksum, 1, 0x50);
    std::string path = Zip(5000);
    const bool ok = log->SaveMpLog2Flash(path);
    // Faults are cleared before the result is asserted, so a failed assertion cannot leave one
    // armed and the reader below sees undamaged pages.
    simDrive->ClearFaults();
    ASSERT_TRUE(ok);
    const DWORD top = flashParams.blocksPerLun - 1;
    ASSERT_EQ(log->Placements().size(), 1u);
    const FmlPlacement& p = log->Placements()[0];
    EXPECT_EQ(p.block, top);
    EXPECT_FALSE(p.ch == 0 && p.ce == 0 && p.lun == 0) << "the failing block keeps nothing";
    EXPECT_EQ(simDrive->EraseCount(0, 0, 0, top), 2u) << "erased before and after the failure";
    testsupport::FmlReadResult got;
    std::string why;
    ASSERT_TRUE(Read(got, why)) << why;
    EXPECT_EQ(got.zip, zip);
}

TEST_F(FmlTransferTest, SwitchOffOrNoRoomWritesNothingOrFails) {
    SetPrivate("DEBUG", "IS_WRITE_FLASH_LOG", "False");
    simDrive->ClearLog();
    // With the switch off the save still counts as a success; that nothing was written shows in
    // the page count and in the reader finding no stream.
    EXPECT_TRUE(log->SaveMpLog2Flash(Zip(5000)));
    EXPECT_EQ(PageWrites(), 0u);
    testsupport::FmlReadResult got;
    std::string why;
    EXPECT_FALSE(Read(got, why));

    // Every top-third block known bad: the stream has nowhere to go.
    SetPrivate("DEBUG", "IS_WRITE_FLASH_LOG", "True");
    std::vector<_STR_FML_BAD_BLK> bad;
    const DWORD n = flashParams.blocksPerLun;
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 4; ++ce)
            for (BYTE lun = 0; lun < 4; ++lun)
                for (DWORD b = (2 * n) / 3; b < n; ++b) bad.push_back({ch, ce, lun, 0, static_cast<WORD>(b)});
    log->SetFmlBadBlocks(bad);
    simDrive->ClearLog();
    EXPECT_FALSE(log->SaveMpLog2Flash(Zip(5000)));
    EXPECT_EQ(PageWrites(), 0u);
}

TEST(FmlRequests, PageAndEraseFieldsInPlace) {
    FmlFlash f;
    f.realPages = 4096;
    f.maxBytePerPage = 18336;
    f.planes = 4;
    const FmlRequest page = MakeFmlPageRequest(f, 1, 6, 100, 3, 1000);
    // The top byte is widened to DWORD before its shift, because a promoted int would run into the
    // sign bit from 0x80 on. The lower three bytes fit an int.
    const auto le32 = [](const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; };
    EXPECT_EQ(page[0], 0);
    // Block and page are joined into one row number: 100 * 4096 + 3 = 409603.
    EXPECT_EQ(le32(&page[1]), 100u * 4096 + 3);
    EXPECT_EQ(page[7], 1);
    EXPECT_EQ(page[8], 6);
    EXPECT_EQ(le32(&page[9]), 2u);
    EXPECT_EQ(le32(&page[13]), 0x00202801u);
    EXPECT_EQ(page[17] | page[18] << 8, 40);
    // The field holds what 32 units of 102 bytes leave of the page: 18336 - 3264 = 15072.
    EXPECT_EQ(page[19] | page[20] << 8, 18336 - 32 * 102);
    EXPECT_EQ(le32(&page[21]), 1000u);

    const FmlRequest erase = MakeFmlEraseRequest(f, 2, 1, 5, 0x1234B);
    EXPECT_EQ(erase[0], 1);
    EXPECT_EQ(le32(&erase[1]), 0x1234Bu * 4096);
    // The 16-bit field keeps the low half of block 0x1234B and drops the leading 1, while the row
    // number above it carries the whole block as 0x1234B000.
    EXPECT_EQ(erase[5] | erase[6] << 8, 0x234B);
    EXPECT_EQ(erase[9], 2);
    EXPECT_EQ(erase[10], 1);
    EXPECT_EQ(erase[11], 5);
    // The block number modulo the 4 planes set above: 0x1234B % 4 = 3.
    EXPECT_EQ(erase[12], 0x1234B % 4);
    EXPECT_EQ(le32(&erase[13]), 512u);
    EXPECT_EQ(erase[17] | erase[18] << 8, 1);
    EXPECT_EQ(erase[287], 1);
}

}  // namespace
