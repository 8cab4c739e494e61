// The simulated drive's table-reading firmware: pages written through the
// table forms read back through every mirror-data read, on the gapped example
// drive whose logical channels and dies map onto other physical ones.
#include <gtest/gtest.h>

#include "common/LeBytes.h"
#include "deviceio/TarqMirrorForm.h"
#include "deviceio/TarqTableBlock.h"
#include "tests/deviceio/TarqTestSupport.h"
#include "tests/support/ExampleDrives.h"

using namespace tarq_test;
using TarqSim::NandAddress;
namespace mf = TarqMirrorForm;
namespace tb = TarqTableBlock;

namespace {

// The NAND of the gapped drive, small: a page holds 8 normal units of 1024
// data bytes (8 user-data bytes each) or 4 multi-plane units of 2048 (16 each).
constexpr DWORD kPageBytes = 8192;
constexpr DWORD kSpareBytes = 64;
constexpr DWORD kRaw = kPageBytes + kSpareBytes;
constexpr DWORD kRowsPerBlock = 16;

constexpr BYTE kUnitSectors = 2, kUnitSectorsEx = 4;
constexpr BYTE kUnits = 8, kUnitsEx = 4;
constexpr BYTE kUser = 8, kUserEx = 16;
constexpr BYTE kWords = 1, kWordsEx = 2;
constexpr WORD kRawUnit = 2064;  // not a whole number of sectors

TarqSim::NandGeometry GapGeometry(const testsupport::ExampleDrive& d) {
    TarqSim::NandGeometry g;
    g.channels = d.channels;
    g.cesPerChannel = d.ces;
    g.lunsPerCe = d.Luns();
    g.blocksPerLun = 16;
    g.pagesPerBlock = kRowsPerBlock;
    g.addressStep = kRowsPerBlock;
    g.pageBytes = kPageBytes;
    g.spareBytes = kSpareBytes;
    return g;
}

// The analysis environment of the drive: its maps as the station numbers
// logical channels and dies, and the unit geometry above.
Bytes AnalysisEnvir(const testsupport::ExampleDrive& d) {
    Bytes env(mf::Envir::kSize, 0);
    std::fill(env.begin() + tb::FdlMap::InTable(tb::FdlMap::PHY_CH),
              env.begin() + tb::FdlMap::InTable(tb::FdlMap::DIE_LUN) + 64, 0xFF);
    BYTE logical = 0;
    for (BYTE ch = 0; ch < d.channels && ch < tb::FdlMap::MAP_CHANNELS; ++ch) {
        if (!d.ChannelPresent(ch)) continue;
        env[tb::FdlMap::InTable(tb::FdlMap::PHY_CH) + logical++] = ch;
        for (BYTE ce = 0; ce < d.ces; ++ce) env[tb::FdlMap::InTable(tb::FdlMap::PHY_CE) + 4 * ch + ce] = ce;
        for (BYTE n = 0; n < d.ces * d.Luns(); ++n) {
            env[tb::FdlMap::InTable(tb::FdlMap::DIE_CE) + 16 * ch + n] = static_cast<BYTE>(n / d.Luns());
            env[tb::FdlMap::InTable(tb::FdlMap::DIE_LUN) + 16 * ch + n] = static_cast<BYTE>(n % d.Luns());
        }
    }
    env[mf::Fdl::UNIT_SECTORS] = kUnitSectors;
    env[mf::Fdl::UNIT_SECTORS_EX] = kUnitSectorsEx;
    env[mf::Fdl::UNITS_PER_READ] = kUnits;
    env[mf::Fdl::UNITS_PER_READ_EX] = kUnitsEx;
    env[mf::Fdl::USER_BYTES] = kUser;
    env[mf::Fdl::USER_BYTES_EX] = kUserEx;
    env[mf::Fdl::ECC_WORDS] = kWords;
    env[mf::Fdl::ECC_WORDS_EX] = kWordsEx;
    LeStore16(env.data(), mf::Fdl::RAW_UNIT_SIZE, kRawUnit);
    return env;
}

// A logical address of the gapped drive and the physical die it names:
// logical channel 2 is physical channel 3 (channel 2 is absent), logical die
// 3 is CE 1, LUN 1.
constexpr BYTE kLogCh = 2, kLogDie = 3;
NandAddress Physical(DWORD row) {
    NandAddress at;
    at.channel = 3;
    at.ce = 1;
    at.lun = 1;
    at.block = row / kRowsPerBlock;
    at.page = row % kRowsPerBlock;
    return at;
}

// Blocks of the mirror reader.
Bytes ParamBlock(DWORD row, WORD column, DWORD len, BYTE logCh = kLogCh, BYTE logDie = kLogDie) {
    Bytes b(mf::kSize, 0);
    b[mf::Param::KIND] = mf::kKindParam;
    LeStore32(b.data(), mf::Param::ROW, row);
    LeStore16(b.data(), mf::Param::COLUMN, column);
    b[mf::Param::LOG_CH] = logCh;
    b[mf::Param::LOG_DIE] = logDie;
    LeStore32(b.data(), mf::Param::SECTORS, (len + 511) / 512);
    LeStore32(b.data(), mf::Param::DATA_LEN, len);
    return b;
}

Bytes PageBlock(BYTE kind, DWORD row, DWORD len, BYTE logCh = kLogCh, BYTE logDie = kLogDie, int user = -1) {
    const bool multi = kind == mf::kKindMulti;
    Bytes b(mf::kSize, 0);
    b[mf::Page::KIND] = kind;
    b[mf::Page::KIND_AGAIN] = kind;
    LeStore32(b.data(), mf::Page::ROW, row);
    LeStore16(b.data(), mf::Page::BLOCK, static_cast<WORD>(row / kRowsPerBlock));
    LeStore16(b.data(), mf::Page::PAGE, static_cast<WORD>(row % kRowsPerBlock));
    b[mf::Page::LOG_CH] = logCh;
    b[mf::Page::LOG_DIE] = logDie;
    LeStore32(b.data(), mf::Page::DATA_LEN, len);
    LeStore16(b.data(), mf::Page::SECTORS, static_cast<WORD>((len + 511) / 512));
    LeStore16(b.data(), mf::Page::USER_LEN, static_cast<WORD>(user >= 0 ? user : multi ? kUserEx : kUser));
    b[mf::Page::UNIT_SECTORS] = kUnitSectors;
    b[mf::Page::UNIT_SECTORS_EX] = kUnitSectorsEx;
    return b;
}

// The raw-unit block shares the kind-0 block's fields and adds its mark.
Bytes RawBlock(DWORD row, WORD column, DWORD len) {
    static_assert(mf::Raw::ROW == mf::Param::ROW && mf::Raw::COLUMN == mf::Param::COLUMN &&
                  mf::Raw::LOG_CH == mf::Param::LOG_CH && mf::Raw::LOG_DIE == mf::Param::LOG_DIE &&
                  mf::Raw::SECTORS == mf::Param::SECTORS && mf::Raw::DATA_LEN == mf::Param::DATA_LEN);
    Bytes b = ParamBlock(row, column, len);
    b[mf::Raw::KIND] = mf::kKindRaw;
    LeStore32(b.data(), mf::Raw::MARK, mf::Raw::kRawMark);
    return b;
}

// The table writer's page-transfer block (a whole raw page from column 0).
Bytes TablePageBlock(DWORD row, DWORD len, WORD column = 0) {
    Bytes b(tb::kSize, 0);
    b[tb::Page::KIND] = tb::kKindPage;
    LeStore32(b.data(), tb::Page::ROW, row);
    LeStore16(b.data(), tb::Page::INDEX_COLUMN, column);
    b[tb::Page::LOG_CH] = kLogCh;
    b[tb::Page::LOG_LUN] = kLogDie;
    LeStore32(b.data(), tb::Page::SECTORS, (len + 511) / 512);
    LeStore32(b.data(), tb::Page::DATA_LEN, len);
    return b;
}

class MirrorReadTest : public TarqSimFixture {
  protected:
    void SetUp() override {
        TarqSimFixture::SetUp();
        nand = std::make_shared<TarqSim::ModelNandStore>(GapGeometry(gap));
        drive = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig(), nand);
        opener->AttachDisk(kDisk, drive);
        Start();
    }

    void SendEnvir(Bytes env) {
        BYTE header[4];
        std::copy(std::begin(mf::kEnvirHeader), std::end(mf::kEnvirHeader), header);
        ASSERT_EQ(cmd->WriteEx(header, env.data(), static_cast<DWORD>(env.size())), 1);
    }

    // One raw page through the table writer's page transfer; returns it.
    Bytes WriteTablePage(DWORD row, BYTE seed) {
        Bytes page = Pattern(kRaw, seed);
        Bytes blk = TablePageBlock(row, kRaw);
        EXPECT_EQ(cmd->WriteFlash(blk.data(), page.data(), kRaw), 1);
        return page;
    }

    // The raw page as the NAND holds it on the physical die.
    Bytes Stored(DWORD row) {
        Bytes raw(kRaw);
        EXPECT_EQ(nand->Read(Physical(row), raw.data(), raw.data() + kPageBytes), TarqSim::NandResult::Ok);
        return raw;
    }

    // A split read as the real driver makes it: one read of U units.
    Bytes SplitRead(BYTE kind, DWORD row, int expectOk = 1) {
        const bool multi = kind == mf::kKindMulti;
        const DWORD stride = multi ? 2048 + kUserEx + 2 * kWordsEx : 1024 + kUser + 2 * kWords;
        const DWORD r = (multi ? kUnitsEx : kUnits) * stride;
        Bytes blk = PageBlock(kind, row, r);
        Bytes out(r, 0x5C);
        EXPECT_EQ(cmd->ReadFlash(blk.data(), out.data(), r), expectOk);
        return out;
    }

    testsupport::ExampleDrive gap = testsupport::ExampleDriveByName("N18A-4x2-gap");
    std::shared_ptr<TarqSim::ModelNandStore> nand;
};

Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

}  // namespace

TEST_F(MirrorReadTest, ATablePageReadsBackThroughEveryMirrorKind) {
    SendEnvir(AnalysisEnvir(gap));
    const DWORD row = 2 * kRowsPerBlock + 5;
    const Bytes page = WriteTablePage(row, 0x31);
    // The logical address landed on physical channel 3, CE 1, LUN 1.
    ASSERT_EQ(Stored(row), page);

    // Kind 0, parameter read (group 0x51) and raw-page read (group 0x50):
    // the length from the column; past the raw page 0xFF.
    Bytes out(300);
    Bytes blk = ParamBlock(row, 1000, 300);
    ASSERT_EQ(cmd->ReadParam(blk.data(), out.data(), 300), 1);
    EXPECT_EQ(out, Slice(page, 1000, 300));
    blk = ParamBlock(row, static_cast<WORD>(kRaw - 40), 100);
    out.assign(100, 0);
    ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data(), 100), 1);
    EXPECT_EQ(Slice(out, 0, 40), Slice(page, kRaw - 40, 40));
    EXPECT_EQ(Slice(out, 40, 60), Bytes(60, 0xFF));

    // Kind 4 (group 0x63): the data area from column 0.
    blk = PageBlock(mf::kKindPage, row, kPageBytes);
    out.assign(kPageBytes, 0);
    ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data(), kPageBytes), 1);
    EXPECT_EQ(out, Slice(page, 0, kPageBytes));

    // Kinds 2 and 3 (group 0x62): units of data and user data, then the
    // status words, all clean here.
    struct Split {
        BYTE kind;
        DWORD d, l, u, w;
    };
    for (const Split s : {Split{mf::kKindSplit, 1024, kUser, kUnits, kWords},
                          Split{mf::kKindMulti, 2048, kUserEx, kUnitsEx, kWordsEx}}) {
        SCOPED_TRACE(int{s.kind});
        out = SplitRead(s.kind, row);
        for (DWORD i = 0; i < s.u; ++i) {
            EXPECT_EQ(Slice(out, i * (s.d + s.l), s.d), Slice(page, i * s.d, s.d)) << i;
            EXPECT_EQ(Slice(out, i * (s.d + s.l) + s.d, s.l), Slice(page, kPageBytes + i * s.l, s.l)) << i;
        }
        const DWORD statusAt = s.u * (s.d + s.l);
        for (DWORD k = 0; k < s.u * s.w; ++k) EXPECT_EQ(LeLoad16(out.data(), statusAt + 2 * k), mf::kEccClean) << k;
    }

    // Kind 5 (group 0x5A): the driver repeats the block once per raw unit and
    // gets the data length's pieces in order, data then spare as stored.
    const DWORD len = 5000, column = 100, pieces = (len + kRawUnit - 1) / kRawUnit;
    blk = RawBlock(row, column, len);
    out.assign(pieces * kRawUnit, 0);
    for (DWORD k = 0; k < pieces; ++k) ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data() + k * kRawUnit, kRawUnit), 1);
    EXPECT_EQ(out, Slice(page, column, pieces * kRawUnit));
}

TEST_F(MirrorReadTest, TheBootIndexAndTableClustersReadBackAtTheirPlaces) {
    SendEnvir(AnalysisEnvir(gap));
    // The boot index at its column (group 0x51), read by the raw-page form.
    const DWORD indexRow = 3 * kRowsPerBlock;
    const Bytes index = Pattern(600, 0x44);
    Bytes blk = TablePageBlock(indexRow, 600, 4096);
    ASSERT_EQ(cmd->WriteParam(blk.data(), const_cast<BYTE*>(index.data()), 600), 1);
    Bytes out(600);
    blk = ParamBlock(indexRow, 4096, 600);
    ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data(), 600), 1);
    EXPECT_EQ(out, index);
    // A table piece at a column of its page (group 0x50): there, the rest erased.
    const DWORD pieceRow = indexRow + 3;
    const Bytes piece = Pattern(1024, 0x48);
    blk = TablePageBlock(pieceRow, 1024, 2048);
    ASSERT_EQ(cmd->WriteFlash(blk.data(), const_cast<BYTE*>(piece.data()), 1024), 1);
    out.assign(3072, 0);
    blk = ParamBlock(pieceRow, 1024, 3072);
    ASSERT_EQ(cmd->ReadParam(blk.data(), out.data(), 3072), 1);
    EXPECT_EQ(Slice(out, 0, 1024), Bytes(1024, 0xFF));
    EXPECT_EQ(Slice(out, 1024, 1024), piece);
    EXPECT_EQ(Slice(out, 2048, 1024), Bytes(1024, 0xFF));

    // Table clusters with their user data (group 0x62, cluster form), read as
    // normal units.
    const DWORD row = 3 * kRowsPerBlock + 1;
    Bytes clusters;
    for (DWORD i = 0; i < kUnits; ++i) {
        Bytes c = Pattern(1024, static_cast<BYTE>(0x50 + i));
        Bytes user(kUser, static_cast<BYTE>(0xB0 + i));
        clusters.insert(clusters.end(), c.begin(), c.end());
        clusters.insert(clusters.end(), user.begin(), user.end());
    }
    Bytes wr = PageBlock(mf::kKindSplit, row, 0);
    ASSERT_EQ(cmd->WriteFlash(wr.data(), clusters.data(), static_cast<DWORD>(clusters.size())), 1);
    out = SplitRead(mf::kKindSplit, row);
    EXPECT_EQ(Slice(out, 0, clusters.size()), clusters);

    // Clusters of another size than the environment's units (2048 bytes with
    // 16 user-data bytes): the table writer's own read, which is not a split
    // read and gives them back with their user data.
    const DWORD bigRow = row + 1;
    Bytes big;
    for (DWORD i = 0; i < 4; ++i) {
        Bytes c = Pattern(2048, static_cast<BYTE>(0x70 + i));
        Bytes user(16, static_cast<BYTE>(0xC0 + i));
        big.insert(big.end(), c.begin(), c.end());
        big.insert(big.end(), user.begin(), user.end());
    }
    wr = PageBlock(mf::kKindSplit, bigRow, 0);
    wr[mf::Page::UNIT_SECTORS] = 4;
    LeStore16(wr.data(), mf::Page::USER_LEN, 16);
    ASSERT_EQ(cmd->WriteFlash(wr.data(), big.data(), static_cast<DWORD>(big.size())), 1);
    out.assign(big.size(), 0);
    ASSERT_EQ(cmd->ReadFlash(wr.data(), out.data(), static_cast<DWORD>(out.size())), 1);
    EXPECT_EQ(out, big);
}

TEST_F(MirrorReadTest, SplitReadsTellEachUnitsOutcome) {
    SendEnvir(AnalysisEnvir(gap));
    const DWORD row = 4 * kRowsPerBlock;
    // Units 1 and 2 all zero and all one bits, unit 5 made uncorrectable.
    Bytes page = Pattern(kRaw, 0x12);
    std::fill(page.begin() + 1024, page.begin() + 2048, 0x00);
    std::fill(page.begin() + 2048, page.begin() + 3072, 0xFF);
    Bytes blk = TablePageBlock(row, kRaw);
    ASSERT_EQ(cmd->WriteFlash(blk.data(), page.data(), kRaw), 1);
    drive->InjectUncorrectable(Physical(row), 5);

    Bytes out = SplitRead(mf::kKindSplit, row);
    const DWORD statusAt = kUnits * (1024 + kUser);
    const WORD expect[kUnits] = {mf::kEccClean, mf::kEccAllZero, mf::kEccAllOne, mf::kEccClean,
                                 mf::kEccClean, mf::kEccUncorrectable, mf::kEccClean, mf::kEccClean};
    for (DWORD i = 0; i < kUnits; ++i) EXPECT_EQ(LeLoad16(out.data(), statusAt + 2 * i), expect[i]) << i;
    // The uncorrectable unit's bytes come as the flash holds them.
    EXPECT_EQ(Slice(out, 5 * (1024 + kUser), 1024), Slice(page, 5 * 1024, 1024));

    // A page the NAND reports failed: every unit uncorrectable.
    drive->ClearFaults();
    const DWORD badRow = 5 * kRowsPerBlock;
    nand->Model().SetFactoryBad({3, 1, 1}, 5);
    out = SplitRead(mf::kKindMulti, badRow);
    const DWORD statusEx = kUnitsEx * (2048 + kUserEx);
    for (DWORD k = 0; k < kUnitsEx * kWordsEx; ++k)
        EXPECT_EQ(LeLoad16(out.data(), statusEx + 2 * k) & mf::kEccMask, mf::kEccUncorrectable) << k;
    // Cleared faults: unit 5 is clean again.
    out = SplitRead(mf::kKindSplit, row);
    EXPECT_EQ(LeLoad16(out.data(), statusAt + 10), mf::kEccClean);
}

// Bad columns pass the controller's ECC: three in unit 0's frame (24 bits)
// are corrected and the unit reads back as written; six in unit 3's (48
// bits, beyond its 40) leave it uncorrectable.
TEST_F(MirrorReadTest, SplitReadsComeThroughTheEcc) {
    SendEnvir(AnalysisEnvir(gap));
    const DWORD row = 6 * kRowsPerBlock;
    const Bytes page = WriteTablePage(row, 0x3D);
    const NandAddress at = Physical(row);
    const BYTE plane = static_cast<BYTE>(at.block % nand->Geometry().planes);
    for (DWORD col : {100u, 200u, 300u, 3072u + 10, 3072u + 11, 3072u + 12, 3072u + 13, 3072u + 14, 3072u + 15})
        nand->Model().SetBadColumn({at.channel, at.ce, at.lun}, plane, col);
    ASSERT_NE(Stored(row), page) << "the die shows its bad columns";

    const Bytes out = SplitRead(mf::kKindSplit, row);
    const DWORD statusAt = kUnits * (1024 + kUser);
    for (DWORD i = 0; i < kUnits; ++i) {
        SCOPED_TRACE("unit " + std::to_string(i));
        EXPECT_EQ(LeLoad16(out.data(), statusAt + 2 * i), i == 3 ? mf::kEccUncorrectable : mf::kEccClean);
        if (i != 3) {
            EXPECT_EQ(Slice(out, i * (1024 + kUser), 1024), Slice(page, i * 1024, 1024));
        }
    }
}

TEST_F(MirrorReadTest, ASplitReadWithoutUserBytesCopiesNoneOfThem) {
    // A set with no user bytes a unit: the data units, then straight the
    // status words; no empty user copy is made.
    Bytes env = AnalysisEnvir(gap);
    env[mf::Fdl::USER_BYTES] = 0;
    SendEnvir(env);
    const DWORD row = 6 * kRowsPerBlock;
    const Bytes page = WriteTablePage(row, 0x21);
    const DWORD r = kUnits * (1024 + 2 * kWords);
    Bytes blk = PageBlock(mf::kKindSplit, row, r, kLogCh, kLogDie, 0);
    Bytes out(r, 0x5C);
    ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data(), r), 1);
    EXPECT_EQ(Slice(out, 0, kUnits * 1024), Slice(page, 0, kUnits * 1024));
    for (DWORD i = 0; i < kUnits; ++i) EXPECT_EQ(LeLoad16(out.data(), kUnits * 1024 + 2 * i), mf::kEccClean) << i;
}

TEST_F(MirrorReadTest, RefusedShapesAndAddresses) {
    const DWORD row = 6 * kRowsPerBlock;
    Bytes out(512);
    Bytes blk = ParamBlock(row, 0, 512);
    // No analysis environment yet, or one of the wrong size: no mirror read.
    EXPECT_EQ(cmd->ReadParam(blk.data(), out.data(), 512), 0);
    SendEnvir(Bytes(5000, 0));
    EXPECT_EQ(cmd->ReadParam(blk.data(), out.data(), 512), 0);
    SendEnvir(AnalysisEnvir(gap));
    ASSERT_EQ(cmd->ReadParam(blk.data(), out.data(), 512), 1);
    EXPECT_EQ(out, Bytes(512, 0xFF));  // an erased page

    struct Case {
        const char* what;
        Bytes block;
        DWORD len;
    };
    const Case cases[] = {
        {"logical channel the maps do not name", ParamBlock(row, 0, 512, 3, 0), 512},
        {"logical die the maps do not name", ParamBlock(row, 0, 512, 0, 4), 512},
        {"column past the raw page", ParamBlock(row, static_cast<WORD>(kRaw + 1), 512), 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buf(c.len);
        Bytes b = c.block;
        EXPECT_EQ(cmd->ReadFlash(b.data(), buf.data(), c.len), 0);
    }
    // Units beyond the page's data area: 5 multi-plane units of 2048 bytes.
    Bytes tooMany = PageBlock(mf::kKindMulti, row, 0);
    const DWORD r = 5 * (2048 + kUserEx + 2 * kWordsEx);
    Bytes buf(r);
    EXPECT_EQ(cmd->ReadFlash(tooMany.data(), buf.data(), r), 0);
}

TEST_F(MirrorReadTest, ASplitReadNeedsTheCommandSetsStatusWordCount) {
    // The command set cuts one status word per unit for kind 2 and two for
    // kind 3; an environment that sets another W for the set fails the read
    // instead of answering words the host would give to the wrong units.
    const DWORD row = 7 * kRowsPerBlock;
    SendEnvir(AnalysisEnvir(gap));
    WriteTablePage(row, 0x23);
    struct Case {
        const char* what;
        std::size_t byte;
        BYTE words;
        BYTE kind;
        int ok;
    };
    const Case cases[] = {
        {"normal set, two words", mf::Fdl::ECC_WORDS, 2, mf::kKindSplit, 0},
        {"normal set, no word", mf::Fdl::ECC_WORDS, 0, mf::kKindSplit, 0},
        {"multi-plane set, one word", mf::Fdl::ECC_WORDS_EX, 1, mf::kKindMulti, 0},
        {"multi-plane set off, normal read", mf::Fdl::ECC_WORDS_EX, 1, mf::kKindSplit, 1},
        {"normal set off, multi-plane read", mf::Fdl::ECC_WORDS, 2, mf::kKindMulti, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes env = AnalysisEnvir(gap);
        env[c.byte] = c.words;
        SendEnvir(env);
        SplitRead(c.kind, row, c.ok);
    }
    // With the counts back, the same reads pass.
    SendEnvir(AnalysisEnvir(gap));
    SplitRead(mf::kKindSplit, row);
    SplitRead(mf::kKindMulti, row);
}

TEST_F(MirrorReadTest, ARawRunEndsWithItsLengthOrAnotherRequest) {
    SendEnvir(AnalysisEnvir(gap));
    const DWORD row = 7 * kRowsPerBlock;
    const Bytes page = WriteTablePage(row, 0x66);
    Bytes blk = RawBlock(row, 0, 3 * kRawUnit);
    Bytes out(kRawUnit);
    // One piece of a three-piece run, then another request: the next run
    // starts at the column again.
    ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data(), kRawUnit), 1);
    EXPECT_EQ(out, Slice(page, 0, kRawUnit));
    Bytes other = ParamBlock(row, 0, 16);
    Bytes small(16);
    ASSERT_EQ(cmd->ReadParam(other.data(), small.data(), 16), 1);
    ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data(), kRawUnit), 1);
    EXPECT_EQ(out, Slice(page, 0, kRawUnit));
    // A one-piece run read twice gives the same piece twice.
    blk = RawBlock(row, 8, 1000);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(cmd->ReadFlash(blk.data(), out.data(), kRawUnit), 1);
        EXPECT_EQ(out, Slice(page, 8, kRawUnit)) << i;
    }
}

TEST_F(MirrorReadTest, MultiPlaneListsAreKeptAndTheEmptyBlockIsNoOperation) {
    Bytes addr(3 * mf::MultiAddr::kReadEntry);
    for (std::size_t i = 0; i < addr.size(); ++i) addr[i] = static_cast<BYTE>(i);
    Bytes cmd70(32, 0);
    cmd70[mf::MultiAddr::KIND] = mf::kKindMultiAddr;
    LeStore16(cmd70.data(), mf::MultiAddr::COUNT, 3);
    cmd70[mf::MultiAddr::ONE] = 1;
    ASSERT_EQ(cmd->ExecVendorCmd(cmd70.data(), addr.data(), static_cast<DWORD>(addr.size())), 1);
    Bytes user(48, 0xAB);
    Bytes cmd71(32, 0);
    cmd71[mf::MultiUser::KIND] = mf::kKindMultiUser;
    LeStore16(cmd71.data(), mf::MultiUser::COUNT, 3);
    cmd71[mf::MultiUser::USER_BYTES] = 48;
    ASSERT_EQ(cmd->ExecVendorCmd(cmd71.data(), user.data(), static_cast<DWORD>(user.size())), 1);

    const auto lists = drive->MultiPlaneLists();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].group, mf::kKindMultiAddr);
    EXPECT_EQ(LeLoad16(lists[0].params.data(), mf::MultiAddr::COUNT - 4), 3);
    EXPECT_EQ(lists[0].params[mf::MultiAddr::ONE - 4], 1);
    EXPECT_EQ(Slice(lists[0].bytes, 0, addr.size()), addr);
    EXPECT_EQ(lists[1].group, mf::kKindMultiUser);
    EXPECT_EQ(lists[1].params[mf::MultiUser::USER_BYTES - 4], 48);
    EXPECT_EQ(Slice(lists[1].bytes, 0, user.size()), user);

    // The all-zero block that would start the operation reaches no drive.
    const std::size_t headers = drive->Headers().size();
    Bytes zero(512, 0);
    EXPECT_EQ(cmd->ExecVendorCmd(zero.data(), nullptr, 0), 0);
    EXPECT_EQ(drive->Headers().size(), headers);
}

TEST_F(MirrorReadTest, CommandLatencyRunsOnTheStationClock) {
    SendEnvir(AnalysisEnvir(gap));
    drive->SetCommandLatency(100);
    const std::size_t headers0 = drive->Headers().size();
    const std::uint64_t t0 = clock.NowMs();
    Bytes blk = ParamBlock(0, 0, 16);
    Bytes out(16);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(cmd->ReadParam(blk.data(), out.data(), 16), 1);
    const std::size_t commands = drive->Headers().size() - headers0;
    EXPECT_EQ(commands, 25u);
    EXPECT_EQ(drive->LatencyChargedUs(), commands * 100);
    // 2.5 ms owed: two whole milliseconds slept, the rest carried.
    EXPECT_EQ(clock.NowMs() - t0, 2u);
    drive->SetCommandLatency(0);
    ASSERT_EQ(cmd->ReadParam(blk.data(), out.data(), 16), 1);
    EXPECT_EQ(drive->LatencyChargedUs(), commands * 100);
}
