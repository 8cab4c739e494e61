// Flash operations of CTarqCMD against the simulated drive and its NAND store.
#include <gtest/gtest.h>

#include "tests/deviceio/TarqTestSupport.h"

using namespace tarq_test;
using TarqSim::NandAddress;
using TarqSim::NandResult;
using TarqSim::ModelNandStore;

namespace {

class TarqFlashTest : public TarqSimFixture {
  protected:
    ModelNandStore& Nand() { return static_cast<ModelNandStore&>(drive->Nand()); }
};

constexpr DWORD kPage = 4096;
constexpr DWORD kSpare = 16;

// c pages of data followed by their spare bytes, as the caller lays them out.
Bytes PagesWithSpare(DWORD pages, BYTE seed) {
    Bytes b;
    for (DWORD i = 0; i < pages; ++i) {
        Bytes page = Pattern(kPage, static_cast<BYTE>(seed + i));
        Bytes spare(kSpare, static_cast<BYTE>(0xA0 + i));
        b.insert(b.end(), page.begin(), page.end());
        b.insert(b.end(), spare.begin(), spare.end());
    }
    return b;
}

}  // namespace

TEST_F(TarqFlashTest, PagesWithSpareRoundTripWithStatusAndFailedPages) {
    // Pages 62 to 65 of CE 1: the last two lie in block 1, which is bad.
    Nand().Model().SetFactoryBad({0, 1, 0}, 1);
    Start();
    Bytes req = FlashRequest(2, 62, 0, 1, 8, kSpare);
    Bytes pages = PagesWithSpare(4, 0x10);
    ASSERT_EQ(cmd->WriteFlash(req.data(), pages.data(), static_cast<DWORD>(pages.size())), 1);
    auto h = HeadersOf(0x62);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].params[0], 1);
    EXPECT_EQ(h[0].params[1], 32);                      // 4 x 4096 data bytes in sectors
    EXPECT_EQ(h[0].params[10], 1);                      // CE
    EXPECT_EQ(TarqHeader::Get32(h[0].params.data(), 12), 62u);
    EXPECT_EQ(h[0].params[16 + 3 * kSpare], 0xA3);      // spare bytes of page 3
    EXPECT_EQ(h[0].payload, 4 * kPage);

    // The read asks for the pages, their status words and room for the list.
    const DWORD statusAt = 4 * (kPage + kSpare);
    Bytes buf(statusAt + 16 + 132, 0x77);
    req[0] = 3;
    ASSERT_EQ(cmd->ReadFlash(req.data(), buf.data(), static_cast<DWORD>(buf.size())), 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2 * (kPage + kSpare)),
              Bytes(pages.begin(), pages.begin() + 2 * (kPage + kSpare)));
    // Two status words a page: good pages 0, failed pages the drive's 1 with
    // the bits of a listed page.
    const WORD expect[8] = {0, 0, 0, 0, 0xC001, 0xC001, 0xC001, 0xC001};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(TarqHeader::Get16(buf.data(), statusAt + 2 * i), expect[i]) << i;

    // The failed program shows in the status byte of the last flash operation.
    Bytes status(4);
    req[0] = 2;
    EXPECT_EQ(cmd->ExecFlashCmd(req.data(), status.data(), 4), 0);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_STATUS);
}

TEST_F(TarqFlashTest, PageNumbersOutsideTheRequestAreIgnored) {
    Start();
    Bytes req = FlashRequest(2, 0, 1, 0, 8, kSpare, true);  // one status word a page
    req[281] = 8;
    Bytes pages = PagesWithSpare(2, 0x20);
    ASSERT_EQ(cmd->WriteFlash(req.data(), pages.data(), static_cast<DWORD>(pages.size())), 1);
    drive->InjectFailedPages({1, 2, 700, 0xFFFF});
    const DWORD statusAt = 2 * (kPage + kSpare);
    Bytes buf(statusAt + 4 + 132, 0);
    req[0] = 3;
    ASSERT_EQ(cmd->ReadFlash(req.data(), buf.data(), static_cast<DWORD>(buf.size())), 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + statusAt), pages);
    EXPECT_EQ(TarqHeader::Get16(buf.data(), statusAt), 0);
    EXPECT_EQ(TarqHeader::Get16(buf.data(), statusAt + 2), 0xC000);  // page 1 was listed
    EXPECT_EQ(Bytes(buf.begin() + statusAt + 4, buf.end()), Bytes(132, 0));
}

// A read that starts further into the page numbers its entries from the unit
// at its first column, so that the pieces of a long read differ.
TEST_F(TarqFlashTest, ReadsNumberTheirUnitsFromTheFirstColumn) {
    Start();
    Bytes req = FlashRequest(2, 5, 0, 0, 8, kSpare);
    Bytes pages = PagesWithSpare(4, 0x30);
    ASSERT_EQ(cmd->WriteFlash(req.data(), pages.data(), static_cast<DWORD>(pages.size())), 1);
    req[0] = 3;
    TarqHeader::Put16(req.data(), 21, static_cast<WORD>(2 * kPage));
    Bytes buf(2 * (kPage + kSpare) + 8 + 132, 0);
    ASSERT_EQ(cmd->ReadFlash(req.data(), buf.data(), static_cast<DWORD>(buf.size())), 1);
    auto h = HeadersOf(0x62);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1].params[8 + 3], 2);      // first entry: unit 2
    EXPECT_EQ(h[1].params[16 + 3], 3);     // second entry: unit 3
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2 * (kPage + kSpare)),
              Bytes(pages.begin() + 2 * (kPage + kSpare), pages.end()));
}

TEST_F(TarqFlashTest, PagesWithSpareRefusals) {
    Start();
    struct Case {
        const char* name;
        BYTE kind;
        BYTE sectorsPerPage;
        WORD spare;
        DWORD length;
        WORD firstColumn = 0;  // block bytes 21-22
    };
    const Case cases[] = {
        {"page size 0", 2, 0, 16, 8192},
        {"spare bytes beyond the parameter area", 2, 8, 80, 4 * (kPage + 80)},
        {"buffer without the spare bytes", 2, 8, 16, 2 * kPage},
        {"data length over 16 bits", 2, 8, 0, 17 * kPage},
        {"page count over one byte", 2, 1, 0, 256 * 512},
        {"read: more pages than the parameter area lists", 3, 1, 0, 33 * 512},
        {"read: data length over 16 bits", 3, 8, 0, 16 * kPage},
        {"read: buffer without the spare bytes", 3, 8, 16, 2 * kPage},
        {"read: first column not at a unit's start", 3, 8, 0, 2 * kPage, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes req = FlashRequest(c.kind, 0, 0, 0, c.sectorsPerPage, c.spare);
        TarqHeader::Put16(req.data(), 21, c.firstColumn);
        Bytes buf(c.length, 0x5A);
        int r = c.kind == 2 ? cmd->WriteFlash(req.data(), buf.data(), c.length)
                            : cmd->ReadFlash(req.data(), buf.data(), c.length);
        EXPECT_EQ(r, 0);
    }
    EXPECT_TRUE(drive->Commands().empty());
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqFlashTest, PageFormsEraseAndDispatch) {
    Start();
    // Kind 0: data-only pages from page 10 of channel 1, CE 0.
    Bytes req = FlashRequest(0, 10, 1, 0, 8, kSpare);
    Bytes data = Pattern(2 * kPage, 0x31), back(2 * kPage);
    ASSERT_EQ(cmd->WriteFlash(req.data(), data.data(), 2 * kPage), 1);
    ASSERT_EQ(cmd->ReadFlash(req.data(), back.data(), 2 * kPage), 1);
    EXPECT_EQ(back, data);
    BYTE spare[kSpare];
    ASSERT_EQ(Nand().Read(NandAddress{1, 0, 0, 11}, nullptr, spare), NandResult::Ok);
    EXPECT_EQ(spare[0], 0xFF);

    // Kind 5: each page with its spare bytes behind it.
    req = FlashRequest(5, 64, 1, 0, 8, kSpare);
    Bytes raw = PagesWithSpare(2, 0x50), rawBack(raw.size());
    ASSERT_EQ(cmd->WriteFlash(req.data(), raw.data(), static_cast<DWORD>(raw.size())), 1);
    ASSERT_EQ(cmd->ReadFlash(req.data(), rawBack.data(), static_cast<DWORD>(rawBack.size())), 1);
    EXPECT_EQ(rawBack, raw);

    // Kind 4: the 12-byte form.
    req = FlashRequest(4, 128, 0, 1, 8, kSpare);
    ASSERT_EQ(cmd->WriteFlash(req.data(), data.data(), kPage), 1);
    ASSERT_EQ(cmd->ReadFlash(req.data(), back.data(), kPage), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + kPage), Bytes(data.begin(), data.begin() + kPage));
    auto h = HeadersOf(0x63);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].params[0], 8);  // sectors
    EXPECT_EQ(h[0].params[6], 1);  // CE
    EXPECT_EQ(TarqHeader::Get32(h[0].params.data(), 8), 128u);

    // Kind 6 reads the CE's ID.
    req = FlashRequest(6, 0, 1, 1, 8, kSpare);
    BYTE id[8] = {};
    ASSERT_EQ(cmd->ReadFlash(req.data(), id, sizeof id), 1);
    auto geometry = Nand().Geometry();
    EXPECT_EQ(Bytes(id, id + 6), Bytes(geometry.id.begin(), geometry.id.end()));

    // Programming a page twice fails until its block is erased.
    req = FlashRequest(0, 10, 1, 0, 8, kSpare);
    ASSERT_EQ(cmd->WriteFlash(req.data(), data.data(), kPage), 1);
    Bytes status(1);
    req[0] = 3;
    EXPECT_EQ(cmd->ExecFlashCmd(req.data(), status.data(), 1), 0);
    req[0] = 0;
    req[283] = 0x60;  // erase
    ASSERT_EQ(cmd->ExecFlashCmd(req.data(), status.data(), 1), 1);
    EXPECT_EQ(status[0], 0);
    ASSERT_EQ(cmd->ReadFlash(req.data(), back.data(), kPage), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + kPage), Bytes(kPage, 0xFF));
    ASSERT_EQ(cmd->WriteFlash(req.data(), data.data(), kPage), 1);
    req[0] = 2;
    EXPECT_EQ(cmd->ExecFlashCmd(req.data(), status.data(), 1), 1);

    // Kinds without a form.
    req[0] = 6;
    EXPECT_EQ(cmd->WriteFlash(req.data(), data.data(), kPage), 0);
    req[0] = 7;
    EXPECT_EQ(cmd->ReadFlash(req.data(), back.data(), kPage), 0);
}

// The firmware's wait sleeps through the operation the line is low for,
// once, rather than waking every millisecond to look; a line held low
// without end is looked at every millisecond for a minute.
TEST(TarqSimNand, WaitReadySleepsThroughTheOperation) {
    plat::FakeClock clock(0, true);
    plat::ScopedClock guard(clock);
    pindrel::Params timed;
    timed.timing.enabled = true;
    timed.timing.eraseUs = 5000;
    auto model = std::make_shared<pindrel::CNandModel>(TarqSim::ToModelGeometry(TarqSim::NandGeometry()), timed);
    ModelNandStore nand(model);
    ASSERT_EQ(nand.Erase(0, 0, 1), NandResult::Ok);
    EXPECT_EQ(nand.BusyForUs(0, 0), 5000u);
    EXPECT_TRUE(TarqSim::WaitReady(nand, 0, 0));
    EXPECT_EQ(clock.SleepCount(), 1u);
    EXPECT_EQ(clock.NowMs(), 5u);

    model->HoldBusy({0, 0, 0}, true);
    EXPECT_FALSE(TarqSim::WaitReady(nand, 0, 0));
    EXPECT_EQ(clock.NowMs(), 5u + 60000u);
    EXPECT_EQ(clock.SleepCount(), 1u + 60000u);
}

TEST(TarqSimNand, PagesBlocksLunsAndTheReadyLine) {
    TarqSim::NandGeometry g;
    g.pageBytes = 16;
    g.spareBytes = 4;
    g.pagesPerBlock = 3;
    g.addressStep = 4;
    g.blocksPerLun = 6;  // a LUN spans 4 x 8 rows
    g.lunsPerCe = 2;
    ModelNandStore nand(g);

    BYTE data[16], spare[4];
    ASSERT_EQ(nand.Read({0, 0, 1, 2}, data, spare), NandResult::Ok);
    EXPECT_EQ(data[0], 0xFF);  // erased
    Bytes page = Pattern(16, 1);
    BYTE sp[4] = {1, 2, 3, 4};
    ASSERT_EQ(nand.Program({0, 0, 1, 2, 1}, page.data(), sp), NandResult::Ok);
    EXPECT_EQ(nand.Program({0, 0, 1, 2, 1}, page.data(), sp), NandResult::Failed);
    ASSERT_EQ(nand.Read({0, 0, 1, 2}, data, spare), NandResult::Ok);
    EXPECT_EQ(data[0], 0xFF);  // LUN 0 untouched
    // Row 32 + 1 x 4 + 2: LUN 1, block 1, page 2.
    const NandAddress at = TarqSim::SplitRow(g, 0, 0, 38);
    EXPECT_EQ(at.lun, 1);
    EXPECT_EQ(at.block, 1u);
    EXPECT_EQ(at.page, 2u);
    ASSERT_EQ(nand.Read(at, data, spare), NandResult::Ok);
    EXPECT_EQ(Bytes(data, data + 16), page);
    EXPECT_EQ(Bytes(spare, spare + 4), Bytes({1, 2, 3, 4}));
    ASSERT_EQ(nand.Erase(0, 0, 1, 1), NandResult::Ok);
    EXPECT_EQ(nand.Model().ProgrammedPages(), 0u);

    EXPECT_EQ(nand.Program({2, 0, 0, 0}, page.data(), sp), NandResult::BadAddress);
    EXPECT_EQ(nand.Program({0, 0, 6, 0}, page.data(), sp), NandResult::BadAddress);
    EXPECT_EQ(nand.Program({0, 0, 0, 3}, page.data(), sp), NandResult::BadAddress);
    EXPECT_EQ(nand.Program({0, 0, 0, 0, 2}, page.data(), sp), NandResult::BadAddress);

    nand.Model().SetFactoryBad({1, 1, 0}, 3);
    EXPECT_TRUE(nand.IsBadBlock(1, 1, 3));
    EXPECT_EQ(nand.Program({1, 1, 3, 0}, page.data(), sp), NandResult::Failed);
    EXPECT_EQ(nand.Erase(1, 1, 3), NandResult::Failed);
    EXPECT_EQ(nand.Read({1, 1, 3, 0}, data, spare), NandResult::Failed);
    EXPECT_EQ(spare[0], 0x00);  // the factory mark

    // Operation times hold the ready line low on the station clock.
    plat::FakeClock clock(0, false);
    plat::ScopedClock guard(clock);
    pindrel::Params timed;
    timed.timing.enabled = true;
    timed.timing.eraseUs = 5000;
    ModelNandStore slow(std::make_shared<pindrel::CNandModel>(TarqSim::ToModelGeometry(g), timed));
    ASSERT_EQ(slow.Erase(0, 1, 0), NandResult::Ok);
    EXPECT_FALSE(slow.IsReady(0, 1));
    EXPECT_TRUE(slow.IsReady(0, 0));
    EXPECT_TRUE(slow.IsReady(5, 0));  // no such CE: nothing to wait for
    EXPECT_EQ(slow.Program({0, 1, 0, 0}, page.data(), sp), NandResult::Busy);
    clock.Advance(5);
    EXPECT_TRUE(slow.IsReady(0, 1));
    EXPECT_EQ(slow.Program({0, 1, 0, 0}, page.data(), sp), NandResult::Ok);
}
