// The simulated command set on the flash simulator itself, both builds
// linked into a temporary tool root, with an example drive's geometry file.
#include <gtest/gtest.h>

#include <filesystem>

#include "deviceio/SimCMD.h"
#include "outside/RamPindrel/PageFiles.h"
#include "platform/clock.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/SimulatorLibs.h"

namespace {

using Bytes = std::vector<BYTE>;
using SimCmdRecord::Record;

constexpr std::uint64_t kSeed = 99;
// N18A: 2 x 2 x 2 LUNs, 4 planes, 16384 + 2208 bytes a page, address step 4096.
constexpr DWORD kStep = 4096;
constexpr DWORD kSpan = 4096 * 2048;

Bytes Pattern(std::size_t n, BYTE seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 13 + (i >> 9));
    return b;
}

Bytes Request(const Record& r) {
    Bytes b(SimCmdRecord::kBlockSize, 0);
    SimCmdRecord::Store(r, b.data());
    return b;
}

// Four sectors of 4096 main and 32 spare bytes on a page of a die.
Record PageRecord(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page) {
    Record r;
    r.channel = ch;
    r.ce = ce;
    r.addressByte = lun;
    r.block = block;
    r.pageAddress = lun * kSpan + block * kStep + page;
    r.sectorCount = 4;
    r.sectorDataLength = 4096;
    r.spareLength = 32;
    return r;
}
constexpr DWORD kRecordBytes = 4 * (4096 + 32);

Record EraseRecord(BYTE ch, BYTE ce, BYTE lun, DWORD block) {
    Record r;
    r.channel = ch;
    r.ce = ce;
    r.addressByte = lun;
    r.block = block;
    r.pagesPerBlock = kStep;
    r.pageAddress = block * kStep;  // relative to the LUN, as the flows give it
    r.multiPlane = 1;
    r.planeCount = 4;
    return r;
}

class SimCmdPindrelTest : public testsupport::ToolRootTest {
  protected:
    void SetUp() override {
        testsupport::InstallSimulator(root);
        ref = root.Host() + "/public/FlashModel";
        setup = testsupport::ExampleModelSetup(testsupport::ExampleDriveByName("N18A-2x2x2x4"), kSeed);
        // Bad columns read inverted: the round trips keep to a die without them.
        for (auto& d : setup.defects) {
            if (d.die.channel == 1) d.badColumns.clear();
            if (d.die.channel == 0 && d.die.ce == 0 && d.die.lun == 0) d.badColumns.clear();
        }
        ASSERT_TRUE(pindrel::WriteSetupFile(ref, setup));
    }
    std::unique_ptr<CSimCMD> Open(int ramModel, const std::string& path) {
        auto c = std::make_unique<CSimCMD>(root.Host());
        c->SetRamModel(ramModel);
        EXPECT_EQ(c->OpenDevice(0, path, 0), 1);
        return c;
    }
    static int Write(CSimCMD& c, const Record& r, Bytes data) {
        Bytes req = Request(r);
        return c.WriteFlash(req.data(), data.data(), static_cast<DWORD>(data.size()));
    }
    static Bytes Read(CSimCMD& c, const Record& r, DWORD length, int* result = nullptr) {
        Bytes req = Request(r);
        Bytes out(length, 0x33);
        int res = c.ReadFlash(req.data(), out.data(), length);
        if (result) *result = res;
        return out;
    }
    // Without a place for the statuses, every plane must pass.
    static int Erase(CSimCMD& c, const Record& r, Bytes* statusOut = nullptr) {
        Bytes req = Request(r);
        Bytes status(4, 0);
        int res = c.ExecFlashCmd(req.data(), status.data(), 4);
        if (statusOut != nullptr) {
            *statusOut = status;
        } else if (res) {
            EXPECT_EQ(status, Bytes(4, 0xE0));
        }
        return res;
    }
    // A small part of two planes: 16 blocks of 256 pages of 1024 + 32 bytes.
    std::unique_ptr<CSimCMD> OpenSmallPart() {
        pindrel::ModelSetup small;
        small.geometry.planes = 2;
        small.geometry.blocksPerLun = 16;
        small.geometry.pagesPerBlock = 256;
        small.geometry.addressStep = 256;
        small.geometry.pageBytes = 1024;
        small.geometry.spareBytes = 32;
        if (!pindrel::WriteSetupFile(ref, small)) return nullptr;
        return Open(1, ref);
    }
    // Sectors of 512 main and 16 spare bytes on the small part, from a column.
    static Record SmallSectors(DWORD pageAddress, BYTE count, DWORD column) {
        Record r;
        r.pageAddress = pageAddress;
        r.sectorCount = count;
        r.sectorDataLength = 512;
        r.spareLength = 16;
        r.dataArgument = column;
        return r;
    }
    DWORD BadBlock(BYTE ch, BYTE ce, BYTE lun) const {
        for (const auto& d : setup.defects)
            if (d.die.channel == ch && d.die.ce == ce && d.die.lun == lun) return d.factoryBad.front();
        ADD_FAILURE() << "no defects for the die";
        return 0;
    }

    std::string ref;
    pindrel::ModelSetup setup;
};

}  // namespace

TEST_F(SimCmdPindrelTest, RecordsReadBackIdentical) {
    auto cmd = Open(1, ref);
    const Record at = PageRecord(1, 1, 1, 9, 4);  // in LUN 1's span
    const Bytes rec = Pattern(kRecordBytes, 7);
    ASSERT_EQ(Erase(*cmd, EraseRecord(1, 1, 1, 9)), 1);
    ASSERT_EQ(Write(*cmd, at, rec), 1);
    EXPECT_EQ(Read(*cmd, at, kRecordBytes), rec);
    EXPECT_EQ(Write(*cmd, at, rec), 0);  // once per erase
    // The other LUN's page of that row is still erased.
    EXPECT_EQ(Read(*cmd, PageRecord(1, 1, 0, 9, 4), kRecordBytes), Bytes(kRecordBytes, 0xFF));
    // A page address in a third LUN's span is refused.
    Record stray = at;
    stray.pageAddress = 2 * kSpan + 5;
    int res = 1;
    Read(*cmd, stray, kRecordBytes, &res);
    EXPECT_EQ(res, 0);

    // A raw read with the unit count 8: main bytes then the spare at their place.
    BYTE init[1] = {8};
    ASSERT_EQ(cmd->Init(init), 1);
    Record raw = at;
    raw.raw = 1;
    const Bytes page = Read(*cmd, raw, 4096);
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 4096), Bytes(rec.begin(), rec.begin() + 4096));

    // Erasing the block (4 planes from block 8) empties it.
    ASSERT_EQ(Erase(*cmd, EraseRecord(1, 1, 1, 10)), 1);
    EXPECT_EQ(Read(*cmd, at, kRecordBytes), Bytes(kRecordBytes, 0xFF));
    cmd->CloseDevice();
}

// A whole-page raw read in 512-byte units asks for more than the page holds
// (18592 raw bytes in 18944): the page comes whole and the rest reads 0xFF,
// as a drive's transfer past the spare shows it.
TEST_F(SimCmdPindrelTest, RawReadPastThePageEndReadsErasedBytes) {
    auto cmd = Open(1, ref);
    const Record at = PageRecord(1, 0, 0, 5, 2);
    const Bytes rec = Pattern(kRecordBytes, 11);
    ASSERT_EQ(Erase(*cmd, EraseRecord(1, 0, 0, 5)), 1);
    ASSERT_EQ(Write(*cmd, at, rec), 1);
    Record raw = at;
    raw.raw = 1;
    constexpr DWORD kRaw = 16384 + 2208;
    constexpr DWORD kRounded = (kRaw + 511) / 512 * 512;
    int res = 0;
    const Bytes page = Read(*cmd, raw, kRounded, &res);
    ASSERT_EQ(res, 1);
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 4096), Bytes(rec.begin(), rec.begin() + 4096));
    EXPECT_EQ(Bytes(page.begin() + kRaw, page.end()), Bytes(kRounded - kRaw, 0xFF));
    // A column past the page is still refused.
    raw.dataArgument = kRaw + 1;
    Read(*cmd, raw, 512, &res);
    EXPECT_EQ(res, 0);
    cmd->CloseDevice();
}

TEST_F(SimCmdPindrelTest, FactoryBadBlockFailsEraseAndShowsItsMark) {
    auto cmd = Open(1, ref);
    const DWORD bad = BadBlock(0, 1, 0);
    // The erase runs and its status has the fail bit: a failed block, not a
    // refused command. In a multi-plane erase only the bad block's plane fails.
    Bytes status;
    ASSERT_EQ(Erase(*cmd, EraseRecord(0, 1, 0, bad), &status), 1);
    Bytes planes(4, 0xE0);
    planes[bad % 4] = 0xE1;
    EXPECT_EQ(status, planes);
    Record erase = EraseRecord(0, 1, 0, bad);
    erase.multiPlane = 0;
    ASSERT_EQ(Erase(*cmd, erase, &status), 1);
    EXPECT_EQ(status, (Bytes{0xE1, 0xE0, 0xE0, 0xE0}));
    const Bytes page0 = Read(*cmd, PageRecord(0, 1, 0, bad, 0), kRecordBytes);
    EXPECT_EQ(page0[4096], 0x00);  // spare byte 0 behind sector 0
    EXPECT_EQ(page0[4097], 0xFF);
    EXPECT_EQ(Write(*cmd, PageRecord(0, 1, 0, bad, 1), Pattern(kRecordBytes, 1)), 0);
}

TEST_F(SimCmdPindrelTest, OnePortsCloseLeavesAnothersFlash) {
    auto a = Open(1, ref);
    // The second open's path is ignored while the first flash lives.
    auto b = Open(1, root.Host() + "/nowhere");
    const Record at = PageRecord(0, 0, 0, 3, 0);
    const Bytes rec = Pattern(kRecordBytes, 3);
    ASSERT_EQ(Write(*a, at, rec), 1);
    a->CloseDevice();
    EXPECT_EQ(Read(*b, at, kRecordBytes), rec);
    b->CloseDevice();
    // All closed: the memory-only build starts afresh.
    auto c = Open(1, ref);
    EXPECT_EQ(Read(*c, at, kRecordBytes), Bytes(kRecordBytes, 0xFF));
}

TEST_F(SimCmdPindrelTest, FileBuildKeepsPagesAndTakesTheBadBlockTable) {
    const Record at = PageRecord(1, 0, 1, 20, 2);
    const Bytes rec = Pattern(kRecordBytes, 9);
    {
        auto cmd = Open(0, ref);
        ASSERT_EQ(Write(*cmd, at, rec), 1);
        cmd->CloseDevice();
    }
    namespace fs = std::filesystem;
    const fs::path ce10 = fs::path(ref) / "data/LastData/Pindrel/CHANNEL_1/CE_0";
    ASSERT_TRUE(fs::exists(ce10 / "Pages.bin"));
    ASSERT_TRUE(fs::exists(ce10 / "Wear.bin"));
    // The production flows' bad-block table: LUN 1 block 30 bad.
    std::string table(2 * 2016, '\0');
    table[2016 + 30] = static_cast<char>(0xFD);
    root.WriteFile("public/FlashModel/data/LastData/Pindrel/CHANNEL_1/CE_0/BadBlkTab.dat", table);

    auto cmd = Open(0, ref);
    EXPECT_EQ(Read(*cmd, at, kRecordBytes), rec);
    Record erase = EraseRecord(1, 0, 1, 30);
    erase.multiPlane = 0;
    Bytes status;
    EXPECT_EQ(Erase(*cmd, erase, &status), 1);
    EXPECT_EQ(status[0], 0xE1);
    EXPECT_EQ(Read(*cmd, PageRecord(1, 0, 1, 30, 0), kRecordBytes)[4096], 0x00);
    erase.block = 31;
    erase.pageAddress = 31 * kStep;
    EXPECT_EQ(Erase(*cmd, erase), 1);
    cmd->CloseDevice();

    // A page file cut short is refused and left as it is.
    const auto size = fs::file_size(ce10 / "Pages.bin");
    fs::resize_file(ce10 / "Pages.bin", size - 1);
    cmd = Open(0, ref);
    int res = 1;
    Read(*cmd, at, kRecordBytes, &res);
    EXPECT_EQ(res, 0);
    cmd->CloseDevice();
    EXPECT_EQ(fs::file_size(ce10 / "Pages.bin"), size - 1);
}

TEST_F(SimCmdPindrelTest, BusyDieTimesOutOnTheStationClock) {
    setup.params.timing.enabled = true;
    setup.params.timing.eraseUs = 20 * 1000 * 1000;  // 20 s
    ASSERT_TRUE(pindrel::WriteSetupFile(ref, setup));
    plat::FakeClock clock(5000, true);
    plat::ScopedClock use(clock);
    auto cmd = Open(1, ref);
    Record erase = EraseRecord(0, 0, 0, 12);
    erase.multiPlane = 0;
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(Erase(*cmd, erase), 0);  // sent, then no ready line for 10 s
    EXPECT_EQ(clock.NowMs() - start, CSimCMD::kReadyTimeoutMs);
    clock.Advance(10000);
    const Record at = PageRecord(0, 0, 0, 12, 0);
    EXPECT_EQ(Write(*cmd, at, Pattern(kRecordBytes, 2)), 1);  // ready again
    cmd->CloseDevice();
}

TEST_F(SimCmdPindrelTest, SectorLayoutsAndPlanesOnASmallPart) {
    auto cmd = OpenSmallPart();
    ASSERT_NE(cmd, nullptr);

    // Two sectors of 512 main and 16 spare bytes: the main parts back to
    // back from column 0, the spare bytes at the page's spare area.
    Record r = SmallSectors(5 * 256 + 1, 2, 0);
    const Bytes rec = Pattern(1056, 4);
    ASSERT_EQ(Write(*cmd, r, rec), 1);
    Record raw = r;
    raw.raw = 1;
    BYTE units[1] = {3};  // 1536 bytes a raw transfer
    ASSERT_EQ(cmd->Init(units), 1);
    const Bytes page = Read(*cmd, raw, 1056);
    Bytes expect(rec.begin(), rec.begin() + 512);
    expect.insert(expect.end(), rec.begin() + 528, rec.begin() + 1040);
    expect.insert(expect.end(), rec.begin() + 512, rec.begin() + 528);
    expect.insert(expect.end(), rec.begin() + 1040, rec.end());
    EXPECT_EQ(page, expect);
    EXPECT_EQ(Read(*cmd, r, 1056), rec);

    // Block 7 on two planes erases blocks 6 and 7, not 5 or 8.
    for (DWORD block : {6u, 7u, 8u}) {
        Record p = r;
        p.pageAddress = block * 256;
        ASSERT_EQ(Write(*cmd, p, rec), 1);
    }
    Record erase;
    erase.block = 7;
    erase.multiPlane = 1;
    erase.planeCount = 2;
    erase.pagesPerBlock = 256;
    ASSERT_EQ(Erase(*cmd, erase), 1);
    for (DWORD block : {5u, 6u, 7u, 8u}) {
        Record p = r;
        p.pageAddress = block * 256 + (block == 5 ? 1 : 0);
        const bool erased = block == 6 || block == 7;
        EXPECT_EQ(Read(*cmd, p, 1056) == Bytes(1056, 0xFF), erased) << block;
    }
    cmd->CloseDevice();
}

TEST_F(SimCmdPindrelTest, ASectorRecordAtALaterColumnKeepsItsSpareWithItsSector) {
    auto cmd = OpenSmallPart();
    ASSERT_NE(cmd, nullptr);

    // The second sector alone: its data at column 512, its spare bytes at
    // the second sector's place of the spare area, the first left erased.
    Record second = SmallSectors(3 * 256 + 2, 1, 512);
    const Bytes rec = Pattern(528, 9);
    ASSERT_EQ(Write(*cmd, second, rec), 1);
    EXPECT_EQ(Read(*cmd, second, 528), rec);

    Record whole = second;
    whole.sectorCount = 2;
    whole.dataArgument = 0;
    Bytes expect(528, 0xFF);
    expect.insert(expect.end(), rec.begin(), rec.end());
    EXPECT_EQ(Read(*cmd, whole, 1056), expect);

    Record raw = whole;
    raw.raw = 1;
    BYTE units[1] = {3};
    ASSERT_EQ(cmd->Init(units), 1);
    Bytes page(512, 0xFF);
    page.insert(page.end(), rec.begin(), rec.begin() + 512);
    page.insert(page.end(), 16, 0xFF);
    page.insert(page.end(), rec.begin() + 512, rec.end());
    EXPECT_EQ(Read(*cmd, raw, 1056), page);

    // A column whose sectors' spare bytes would end past the spare block is
    // refused.
    Record far = second;
    far.sectorDataLength = 64;
    far.dataArgument = 64 * 16;
    int res = 1;
    Read(*cmd, far, 80, &res);
    EXPECT_EQ(res, 0);
    cmd->CloseDevice();
}
