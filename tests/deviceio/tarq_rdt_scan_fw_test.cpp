// The simulated RDT-scan firmware on a small NAND: the information request
// only while the RDT-scan code runs, page reads checked by seed and LUN, and
// a scan that stops early says so in its information block.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/TarqScrambler.h"
#include "deviceio/sim/fw/RdtScanHandler.h"
#include "flashconf/ExtendFlashConf.h"
#include "outside/RamPindrel/NandModel.h"

namespace {

namespace F = TarqRdtForm;
using Bytes = std::vector<BYTE>;

class RdtScanFirmware : public testing::Test {
  protected:
    RdtScanFirmware() {
        TarqSim::NandGeometry g;
        g.channels = 1;
        g.cesPerChannel = 2;
        g.blocksPerLun = 32;
        g.pagesPerBlock = 64;
        g.addressStep = 64;
        g.pageBytes = 4096;
        nand = std::make_unique<TarqSim::ModelNandStore>(g);
    }
    Bytes Seed(WORD slcLoops, WORD tlcLoops) const {
        Bytes b(F::Info::SIZE, 0);
        LeStore32(b.data(), 0, F::Info::TAG0);
        LeStore32(b.data(), 4, F::Info::TAG1);
        BYTE* p = b.data() + F::Info::PARAM;
        p[F::Param::IS_ERASE] = p[F::Param::IS_PROGRAM] = p[F::Param::IS_READ] = 1;
        LeStore16(p, F::Param::SLC_LOOP, slcLoops);
        LeStore16(p, F::Param::TLC_LOOP, tlcLoops);
        return b;
    }
    // The parameter bytes of a page read of row on (ch, ce).
    static Bytes ReadParams(DWORD row, BYTE ch, BYTE ce, BYTE lun, DWORD len, WORD seed) {
        Bytes p(288, 0);
        LeStore32(p.data(), 0, row);
        p[8] = ch;
        p[9] = ce;
        p[10] = lun;
        LeStore32(p.data(), 12, len);
        LeStore16(p.data(), 18, seed);
        return p;
    }
    std::unique_ptr<TarqSim::ModelNandStore> nand;
};

TEST_F(RdtScanFirmware, InformationOnlyWhileTheScanCodeRuns) {
    TarqSim::fw::CRdtScanHandler fw(*nand);
    fw.SetInfoBlock(0, 0, Seed(1, 0));
    Bytes out(F::Info::SIZE);
    const BYTE ask00[2] = {0, 0};
    const BYTE ask01[2] = {0, 1};
    EXPECT_FALSE(fw.ReadInfo(ask00, out.data(), F::Info::SIZE, false));
    ASSERT_TRUE(fw.ReadInfo(ask00, out.data(), F::Info::SIZE, true));
    EXPECT_EQ(LeLoad32(out.data(), 0), F::Info::TAG0);
    ASSERT_TRUE(fw.ReadInfo(ask01, out.data(), F::Info::SIZE, true));
    EXPECT_EQ(out, Bytes(F::Info::SIZE, 0xFF)) << "a pair without a block";
}

TEST_F(RdtScanFirmware, ScanWritesWhatTheHostReadsAndStopsWhenAsked) {
    TarqSim::fw::CRdtScanHandler fw(*nand);
    fw.SetInfoBlock(0, 0, Seed(2, 1));
    fw.SetInfoBlock(0, 1, Seed(2, 1));
    TarqSim::fw::RdtScanSettings s;
    s.version = "V2";
    s.stopAfterLoop = 0;
    nand->Model().SetFactoryBad(pindrel::DieAddr{0, 0, 0}, 5);
    nand->Model().SetFactoryBad(pindrel::DieAddr{0, 0, 0}, 17);
    fw.Run(s);
    const Bytes info = fw.InfoBlock(0, 0);
    EXPECT_EQ(LeLoad32(info.data(), F::Info::END_MARKER), F::Info::kIncompleteMarker);
    EXPECT_EQ(info[F::Info::LOOPS_DONE], 1);
    EXPECT_EQ(LeLoad32(info.data(), F::Info::ORIGINAL_BAD), 2u) << "the factory marks of (0, 0) only";
    EXPECT_EQ(LeLoad32(fw.InfoBlock(0, 1).data(), F::Info::ORIGINAL_BAD), 0u);
    EXPECT_EQ(info[F::Info::SLC_LOC], 1) << "one page a group for 32 blocks";
    EXPECT_EQ(info[F::Info::TLC_LOC], 0) << "no TLC loop ran";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + F::Info::VERSION)), "V2");
    EXPECT_EQ(info[F::Info::SLC_LOOP_LOC], 1);
    EXPECT_EQ(info[F::Info::SLC_LOOP_LOC + F::PageLoc::SIZE], 0) << "loop 1 did not run";

    // The summary page by its row, with the seed of the row; a wrong seed or
    // LUN field is refused.
    const DWORD row = LeLoad32(info.data(), F::Info::SUMMARY_ROW);
    Bytes page(F::Summary::SIZE);
    Bytes p = ReadParams(row, 0, 0, 0, F::Summary::SIZE, TarqScrambler::ScanSeed(row & 0xFFFF));
    ASSERT_TRUE(fw.ReadPage(p.data(), page.data(), F::Summary::SIZE));
    EXPECT_EQ(LeLoad32(page.data(), 0), F::Summary::TAG0);
    EXPECT_EQ(LeLoad32(page.data(), 4), F::Summary::TAG1);
    p = ReadParams(row, 0, 0, 0, F::Summary::SIZE, TarqScrambler::ScanSeed(row + 1));
    EXPECT_FALSE(fw.ReadPage(p.data(), page.data(), F::Summary::SIZE));
    p = ReadParams(row, 0, 0, 1, F::Summary::SIZE, TarqScrambler::ScanSeed(row & 0xFFFF));
    EXPECT_FALSE(fw.ReadPage(p.data(), page.data(), F::Summary::SIZE));

    // The loop page of loop 0 is a POOL page: its first failing loops are 0 here.
    const DWORD poolRow = LeLoad32(page.data(), F::Summary::SLC_LOOP_LOC + F::PageLoc::ROWS1);
    Bytes pool(F::kPageSize);
    p = ReadParams(poolRow, 0, 0, 0, F::kPageSize, TarqScrambler::ScanSeed(poolRow & 0xFFFF));
    ASSERT_TRUE(fw.ReadPage(p.data(), pool.data(), F::kPageSize));
    EXPECT_EQ(Bytes(pool.begin(), pool.begin() + 4), Bytes({'P', 'O', 'O', 'L'}));
}

// The test the RDT-scan code runs after power-on takes only the records the
// host prepared and no test ran on (incomplete, no loop done), at the
// temperature a record asks for; a record of an earlier test, finished or
// stopped early, stays as it is, and a drive without a prepared record runs
// none.
TEST_F(RdtScanFirmware, PowerOnTestTakesOnlyPreparedRecords) {
    TarqSim::fw::CRdtScanHandler fw(*nand);
    const auto prepared = [&](DWORD tempTh) {
        Bytes b = Seed(1, 1);
        LeStore32(b.data(), F::Info::END_MARKER, F::Info::kIncompleteMarker);
        b[F::Info::LOOPS_DONE] = 0;
        LeStore32(b.data() + F::Info::PARAM, F::Param::TEMP_TH, tempTh);
        return b;
    };
    fw.SetInfoBlock(0, 0, prepared(85));
    Bytes stopped = prepared(0xFFFFFFFF);
    stopped[F::Info::LOOPS_DONE] = 1;
    fw.SetInfoBlock(0, 1, stopped);
    EXPECT_TRUE(fw.RunPrepared(TarqSim::fw::RdtScanSettings{}));
    const Bytes info = fw.InfoBlock(0, 0);
    EXPECT_EQ(LeLoad32(info.data(), F::Info::END_MARKER), 0u);
    EXPECT_EQ(info[F::Info::LOOPS_DONE], 2);
    EXPECT_EQ(info[F::Info::TEMPERATURE], 85) << "the chamber at the record's temperature";
    EXPECT_EQ(fw.InfoBlock(0, 1), stopped) << "a test stopped early is a result";
    EXPECT_FALSE(fw.RunPrepared(TarqSim::fw::RdtScanSettings{})) << "no test twice";
    EXPECT_EQ(fw.InfoBlock(0, 0), info);
}

// The RDT-scan code's test runs the flash at the interface clock of its
// image's register block and retries reads as its image's RDT parameters say;
// each prepared record's parameter block names both, where the host left
// them to the firmware. Every clock row of the station's table reads back as
// its own clock.
TEST_F(RdtScanFirmware, PowerOnTestNamesTheClockAndRetryOfItsImage) {
    namespace U = F::ScanUdp;
    Bytes udp(U::SIZE, 0);
    for (const TrxClockRow& row : TrxClockTable) {
        udp[U::REG_CFG + F::RegCfg::CLOCK_SOURCE] = static_cast<BYTE>(row.dwCpmTrxClkSourSel);
        udp[U::REG_CFG + F::RegCfg::CLOCK_PERIOD] = static_cast<BYTE>(row.dwCpmTrxClkPeriod);
        EXPECT_EQ(TarqSim::fw::CRdtScanHandler::SettingsOfUdp(udp.data(), U::SIZE).flashClockMhz, row.dwClockMhz)
            << row.dwClockMhz;
    }
    udp[U::REG_CFG + F::RegCfg::CLOCK_SOURCE] = 3;
    EXPECT_EQ(TarqSim::fw::CRdtScanHandler::SettingsOfUdp(udp.data(), U::SIZE).flashClockMhz,
              F::Param::kFlashClockUnknown)
        << "a source the controller has not";
    EXPECT_FALSE(TarqSim::fw::CRdtScanHandler::SettingsOfUdp(udp.data(), U::REG_CFG).flashClockMhz) << "cut short";

    udp[U::REG_CFG + F::RegCfg::CLOCK_SOURCE] = 4;  // 187.5 MHz
    udp[U::REG_CFG + F::RegCfg::CLOCK_PERIOD] = 10;
    udp[U::RDT_OP + F::Param::SCAN_RETRY_EN] = 1;
    TarqSim::fw::CRdtScanHandler fw(*nand);
    Bytes prepared = Seed(1, 0);
    std::fill_n(prepared.begin() + F::Info::PARAM + F::Param::FLASH_CLOCK, 2, BYTE{0xFF});
    prepared[F::Info::PARAM + F::Param::SCAN_RETRY_EN] = 0xFF;  // as the host leaves them
    LeStore32(prepared.data(), F::Info::END_MARKER, F::Info::kIncompleteMarker);
    fw.SetInfoBlock(0, 0, prepared);
    ASSERT_TRUE(fw.RunPrepared(TarqSim::fw::CRdtScanHandler::SettingsOfUdp(udp.data(), U::SIZE)));
    const Bytes info = fw.InfoBlock(0, 0);
    EXPECT_EQ(LeLoad16(info.data() + F::Info::PARAM, F::Param::FLASH_CLOCK), 18);
    EXPECT_EQ(info[F::Info::PARAM + F::Param::SCAN_RETRY_EN], 1);
}

// A page read answers the page's first bytes for a short transfer, the whole
// page for one of its size, and 0xFF past the page for a longer one.
TEST_F(RdtScanFirmware, PageReadFillsEveryTransferLength) {
    TarqSim::fw::CRdtScanHandler fw(*nand);
    const DWORD pageBytes = nand->Geometry().pageBytes;
    const DWORD row = 3 * 64 + 1;
    Bytes content(pageBytes);
    for (DWORD i = 0; i < pageBytes; ++i) content[i] = static_cast<BYTE>(i * 7 + 3);
    ASSERT_EQ(nand->Program(TarqSim::NandAddress{0, 1, 3, 1, 0}, content.data(), nullptr), TarqSim::NandResult::Ok);
    const WORD seed = TarqScrambler::ScanSeed(row & 0xFFFF);
    for (const DWORD len : {DWORD{512}, pageBytes - 8, pageBytes, pageBytes + 512}) {
        SCOPED_TRACE(len);
        Bytes p = ReadParams(row, 0, 1, 0, len, seed);
        Bytes out(len, 0x5A);
        ASSERT_TRUE(fw.ReadPage(p.data(), out.data(), len));
        const DWORD n = std::min(len, pageBytes);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Bytes(content.begin(), content.begin() + n));
        EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(len - n, 0xFF));
    }
    EXPECT_EQ(fw.PageReads(), 4u);
}

TEST_F(RdtScanFirmware, WrittenRecordIsProgrammedOnceAndReadBack) {
    TarqSim::fw::CRdtScanHandler fw(*nand);
    const DWORD row = 5 * 64 + 2;  // block 5, page 2 of LUN 0
    Bytes p(8, 0);
    p[0] = 0;
    p[1] = 1;
    LeStore16(p.data(), 2, 4);
    LeStore32(p.data(), 4, row);
    Bytes rec = Seed(1, 0);
    rec[F::Info::BIN_ROW] = 0x42;
    auto pageAt = [&](DWORD r) {
        Bytes page(4096);
        nand->Read(TarqSim::SplitRow(nand->Geometry(), 0, 1, r), page.data(), nullptr);
        return page;
    };

    EXPECT_FALSE(fw.WriteInfo(p.data(), rec.data(), F::Info::SIZE, false)) << "only the scan code takes it";
    Bytes untagged = rec;
    untagged[0] = 0;
    EXPECT_FALSE(fw.WriteInfo(p.data(), untagged.data(), F::Info::SIZE, true));
    EXPECT_EQ(pageAt(row), Bytes(4096, 0xFF));

    ASSERT_TRUE(fw.WriteInfo(p.data(), rec.data(), F::Info::SIZE, true));
    Bytes page = pageAt(row);
    EXPECT_EQ(Bytes(page.begin(), page.begin() + F::Info::SIZE), rec);
    Bytes out(F::Info::SIZE);
    ASSERT_TRUE(fw.ReadInfo(p.data(), out.data(), F::Info::SIZE, true));
    EXPECT_EQ(out, rec);
    // The same record again leaves the page; another one cannot overwrite it.
    EXPECT_TRUE(fw.WriteInfo(p.data(), rec.data(), F::Info::SIZE, true));
    Bytes other = rec;
    other[F::Info::BIN_ROW] = 0x43;
    EXPECT_FALSE(fw.WriteInfo(p.data(), other.data(), F::Info::SIZE, true));
    ASSERT_TRUE(fw.ReadInfo(p.data(), out.data(), F::Info::SIZE, true));
    EXPECT_EQ(out, rec);
    EXPECT_EQ(pageAt(row), page);
}

}  // namespace

// An erased page of a die with a bad column shows that column inverted; the
// record still goes to it and reads back through the ECC as written.
TEST_F(RdtScanFirmware, RecordLandsOnAnErasedPageOfADieWithABadColumn) {
    nand->Model().SetBadColumn({0, 1, 0}, 0, 100);
    TarqSim::fw::CRdtScanHandler fw(*nand);
    const DWORD row = 5 * 64 + 2;
    Bytes p(8, 0);
    p[1] = 1;
    LeStore16(p.data(), 2, 4);
    LeStore32(p.data(), 4, row);
    const TarqSim::NandAddress at = TarqSim::SplitRow(nand->Geometry(), 0, 1, row);
    Bytes raw(4096);
    nand->Read(at, raw.data(), nullptr);
    ASSERT_NE(raw[100], 0xFF) << "the erased page shows its bad column";

    const Bytes rec = Seed(1, 0);
    ASSERT_TRUE(fw.WriteInfo(p.data(), rec.data(), F::Info::SIZE, true));
    Bytes decoded(4096);
    nand->ReadDecoded(at, decoded.data(), nullptr);
    EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + F::Info::SIZE), rec);
    // Written once: the same record again needs no program, another is refused.
    EXPECT_TRUE(fw.WriteInfo(p.data(), rec.data(), F::Info::SIZE, true));
    Bytes other = rec;
    other[F::Info::BIN_ROW] ^= 1;
    EXPECT_FALSE(fw.WriteInfo(p.data(), other.data(), F::Info::SIZE, true));
}

// The map of original bad blocks the host wrote is read through the ECC, as
// the firmware reads every record of its own: a bad column of the die under
// a map byte does not make a good block original bad.
TEST_F(RdtScanFirmware, HostsMapIsReadThroughTheEcc) {
    nand->Model().SetBadColumn({0, 1, 0}, 0, 7);
    TarqSim::fw::CRdtScanHandler fw(*nand);
    const DWORD row = 10 * 64;
    Bytes map(4096, 0);
    map[5] = 0xFF;
    ASSERT_EQ(nand->Program(TarqSim::SplitRow(nand->Geometry(), 0, 1, row), map.data(), nullptr),
              TarqSim::NandResult::Ok);
    Bytes rec = Seed(1, 0);
    rec[F::Info::MAP_PAGES] = 1;
    LeStore32(rec.data(), F::Info::MAP_ROWS, row);
    fw.SetInfoBlock(0, 1, rec);
    fw.Run(TarqSim::fw::RdtScanSettings{});
    EXPECT_EQ(LeLoad32(fw.InfoBlock(0, 1).data(), F::Info::ORIGINAL_BAD), 1u) << "block 5 alone";
}
