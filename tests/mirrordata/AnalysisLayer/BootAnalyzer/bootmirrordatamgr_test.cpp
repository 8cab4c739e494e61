// The boot analyser on boot areas laid out with the boot writer's encoders:
// the candidate positions, the boot index search with its filters, the boot
// table and fly code reads with their checks, the UDP images cut out of the
// fly code, and the refusals of stored lengths that do not fit.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "boot/BootTableManager/BootPoint.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "tests/support/BootDriveImage.h"
#include "tests/mirrordata/AnalysisLayer/LogLines.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

using namespace mirrortest;
using osmerel::BOOT_ANY;
using osmerel::CBootMirrorDataMgr;

class BootMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        osmerel::SetLogModuleFolder(root.Host());
        osmerel::ResetLogInterfaceForTest();
        flash = MakeBootFlash(2);
        // Channels 0 and 2 with CEs 0 and 1 each; channel 1 absent.
        InitChannelModel(ch);
        InitCeModel(ce);
        for (BYTE c : {0, 2}) {
            ch.abyChannel[c] = 0;
            ce.abyCe[c][0] = ce.abyCe[c][1] = 0;
        }
        ch.byChannelNum = 2;
        ce.byCeNum = 2;
        Attach(mgr, drv);
    }
    void TearDown() override { osmerel::SetLogModuleFolder(""); }

    // An analyser of the fixture's drive on driver d.
    void Attach(CBootMirrorDataMgr& m, FakeFlashDriver& d) {
        m.SetIODriver(&d);
        m.SetFlashConf(flash.get());
        m.SetChCeModel(ch, ce);
    }

    testsupport::TempToolRoot root;
    LogLines log;
    FakeFlashDriver drv{kPageLen};
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    CBootMirrorDataMgr mgr;
};

TEST(BootCandidates, SevenHundredTwentyPositionsInTwelveGroups) {
    const auto c = CBootMirrorDataMgr::MakeBootCandidates();
    ASSERT_EQ(c.size(), osmerel::BOOT_CANDIDATE_NUM);
    const std::vector<std::pair<DWORD, DWORD>> first = {{0, 0},    {1, 0},    {2, 0},    {3, 0},
                                                        {41, 512}, {42, 512}, {43, 512}, {44, 512},
                                                        {82, 1024}};
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(c[i].dwRow, first[i].first) << i;
        EXPECT_EQ(c[i].dwColumn, first[i].second) << i;
    }
    // Group 0 gives 72 candidates; group 1 starts 83 rows after its last row.
    EXPECT_EQ(c[71].dwRow, 47u * 41);
    EXPECT_EQ(c[72].dwRow, 2010u);
    // Position 16 of a group wraps to column 512 (j + j / 16), position 15 is at 7680.
    EXPECT_EQ(c[32 + 7].dwColumn, 15u * 512);
    EXPECT_EQ(c[32 + 8].dwColumn, 1u * 512);
    // Groups 8-11 give 36 candidates each: the last one is position 11 of group 11.
    EXPECT_EQ(c.back().dwColumn, 11u * 512);
    for (std::size_t i = 1; i < c.size(); ++i) ASSERT_GT(c[i].dwRow, c[i - 1].dwRow) << i;
}

// The ROM's positions worked out in closed form, not by walking the list:
// group g starts s(g) rows after the last row of group g - 1, position j of a
// group sits j steps in, positions below 8 take four rows. Both the boot
// writer's points and the analyser's candidates must be exactly these.
std::vector<std::pair<DWORD, DWORD>> RomPositionsByFormula() {
    const DWORD step[12] = {41, 83, 135, 257, 529, 1173, 1975, 3973, 7631, 18369, 37657, 79485};
    std::vector<std::pair<DWORD, DWORD>> out;
    DWORD start = 0;
    for (DWORD g = 0; g < 12; ++g) {
        const DWORD n = g < 8 ? 48 : 12;
        if (g > 0) start += ((g - 1 < 8 ? 48 : 12) - 1) * step[g - 1] + step[g];
        for (DWORD j = 0; j < n; ++j)
            for (DWORD k = 0; k < (j < 8 ? 4u : 1u); ++k)
                out.push_back({start + j * step[g] + k, (j + j / 16) % 16 * 512});
    }
    return out;
}

TEST(BootCandidates, WriterAndReaderTakeThePositionsOfTheFormula) {
    const auto want = RomPositionsByFormula();
    ASSERT_EQ(want.size(), 720u);
    EXPECT_EQ(want[72].first, 2010u);  // the first row of group 1, as worked out by hand
    CBootPointTarq writer;
    writer.MakeBootPoints();
    const auto cand = CBootMirrorDataMgr::MakeBootCandidates();
    ASSERT_EQ(writer.Points().size(), want.size());
    ASSERT_EQ(cand.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(std::make_pair(writer.Points()[i].dwPage, writer.Points()[i].dwColumn), want[i]) << "writer " << i;
        ASSERT_EQ(std::make_pair(cand[i].dwRow, cand[i].dwColumn), want[i]) << "reader " << i;
    }
}

// A drive whose boot indexes sit in every group, at the last position of each
// (where a wrong step of the group or of the next shows first): the analyser
// lists all twelve, each at its own block.
TEST_F(BootMirrorTest, IndexesInEveryGroupAreAllFound) {
    BootDriveImage img(drv, BootLayout{});
    ASSERT_TRUE(img.Build());
    const auto want = RomPositionsByFormula();
    std::set<DWORD> blocks;
    for (std::size_t g = 0, end = 0; g < 12; ++g) {
        end += g < 8 ? 72 : 36;
        const auto [row, column] = want[end - 1];
        drv.Put({2, 1, 1, row}, column, img.index.data(), img.index.size());
        blocks.insert(row / kRealPages);
    }
    ASSERT_EQ(blocks.size(), 12u);
    std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
    ASSERT_TRUE(mgr.GetAllBootIndexFromFlash(found));
    std::set<DWORD> got;
    for (const auto& p : found)
        if (std::tie(p.byChannel, p.byCe, p.byLun) == std::make_tuple(BYTE{2}, BYTE{1}, BYTE{1})) got.insert(p.dwBlock);
    EXPECT_EQ(got, blocks);
}

TEST_F(BootMirrorTest, FindsTheIndexAtRow41AfterTheFourRowsBefore) {
    BootLayout L;
    L.index = {0, 0, 0, 41};
    L.indexColumn = 512;
    BootDriveImage img(drv, L);
    ASSERT_TRUE(img.Build());
    // A signature with a wrong check byte at row 1 is skipped.
    std::array<BYTE, 32> bad = img.index;
    bad[31] ^= 1;
    drv.Put({0, 0, 0, 1}, 0, bad.data(), bad.size());

    BYTE index[32] = {};
    ASSERT_TRUE(mgr.FindBootIndex(index, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    EXPECT_EQ(std::vector<BYTE>(index, index + 32), std::vector<BYTE>(img.index.begin(), img.index.end()));
    EXPECT_EQ(mgr.GetBootLocation(), (std::array<BYTE, 3>{0, 0, 0}));
    const auto reads = drv.ReadsOf(MirrorDataMgrDef::RWE_PARAM);
    ASSERT_EQ(reads.size(), 5u);
    EXPECT_EQ(reads.back().at.row, 41u);
    EXPECT_EQ(reads.back().column, 512u);
    EXPECT_EQ(reads.back().len, 32u);
    EXPECT_EQ(drv.envirSent, 1);
}

TEST_F(BootMirrorTest, FiltersChooseTheDieAndAbsentOnesAreNeverProbed) {
    BootLayout L;
    L.index = {2, 1, 1, 0};
    BootDriveImage img(drv, L);
    ASSERT_TRUE(img.Build());

    BYTE index[32] = {0xAA};
    EXPECT_FALSE(mgr.FindBootIndex(index, 0, BOOT_ANY, BOOT_ANY));
    EXPECT_EQ(index[0], 0xAA) << "output untouched";
    // Nothing found: the driver's first error is copied (here none: code 0).
    EXPECT_EQ(mgr.GetFirstErrorCode(), 0);
    // Channel 0: two CEs, two LUNs, all 720 candidates each.
    EXPECT_EQ(drv.reads.size(), 4u * osmerel::BOOT_CANDIDATE_NUM);
    for (const auto& r : drv.reads) ASSERT_EQ(r.at.ch, 0);

    drv.reads.clear();
    ASSERT_TRUE(mgr.FindBootIndex(index, BOOT_ANY, 1, BOOT_ANY));
    EXPECT_EQ(mgr.GetBootLocation(), (std::array<BYTE, 3>{2, 1, 1}));
    for (const auto& r : drv.reads) {
        ASSERT_NE(r.at.ch, 1) << "channel 1 is absent";
        ASSERT_EQ(r.at.ce, 1);
    }
}

TEST_F(BootMirrorTest, EnvironmentThatCannotBeSentFailsBothSearches) {
    BootDriveImage img(drv, BootLayout{});
    ASSERT_TRUE(img.Build());
    drv.envirOk = false;
    BYTE index[32];
    EXPECT_FALSE(mgr.FindBootIndex(index, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    EXPECT_TRUE(log.Has("Set envir fail when gets bootIndex!"));
    EXPECT_EQ(mgr.GetFirstErrorCode(), FakeFlashDriver::kEnvirFailCode);
    EXPECT_EQ(mgr.GetPartNameOfFirstErr(), "TarqCMD");

    CBootMirrorDataMgr other;
    Attach(other, drv);
    std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
    EXPECT_FALSE(other.GetAllBootIndexFromFlash(found));
    EXPECT_EQ(other.GetFirstErrorCode(), 0) << "the list records no error";
    EXPECT_TRUE(drv.reads.empty());
}

TEST_F(BootMirrorTest, AllBootIndexesAreListedWithTheirBlocks) {
    std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
    ASSERT_TRUE(mgr.GetAllBootIndexFromFlash(found)) << "no index is no failure";
    EXPECT_TRUE(found.empty());

    const auto cand = CBootMirrorDataMgr::MakeBootCandidates();
    BootLayout a;
    a.index = {0, 1, 0, cand[100].dwRow};
    a.indexColumn = cand[100].dwColumn;
    BootDriveImage ia(drv, a);
    ASSERT_TRUE(ia.Build());
    BootLayout b;
    b.index = {2, 0, 1, cand[719].dwRow};
    b.indexColumn = cand[719].dwColumn;
    BootDriveImage ib(drv, b);
    ASSERT_TRUE(ib.Build());
    ASSERT_TRUE(mgr.GetAllBootIndexFromFlash(found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(std::tie(found[0].byChannel, found[0].byCe, found[0].byLun), std::make_tuple(BYTE{0}, BYTE{1}, BYTE{0}));
    EXPECT_EQ(found[0].dwBlock, cand[100].dwRow / kRealPages);
    EXPECT_EQ(std::tie(found[1].byChannel, found[1].byCe, found[1].byLun), std::make_tuple(BYTE{2}, BYTE{0}, BYTE{1}));
    EXPECT_EQ(found[1].dwBlock, cand[719].dwRow / kRealPages);

    // Blocks cannot be told without pages per block: refused before any read.
    flash->m_tFlashParam.wRealPageOfBlock = 0;
    drv.reads.clear();
    found.clear();
    EXPECT_FALSE(mgr.GetAllBootIndexFromFlash(found));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(drv.reads.empty());
    EXPECT_TRUE(log.Has("REAL_PAGE_OF_BLOCK is 0"));
}

TEST_F(BootMirrorTest, BootTableIsReadWithTheIndexSettingsAndChecked) {
    BootDriveImage img(drv, BootLayout{});
    ASSERT_TRUE(img.Build());
    std::vector<BYTE> table;
    ASSERT_TRUE(mgr.GetBootTab(table, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    EXPECT_EQ(table, img.table);
    ASSERT_EQ(drv.settings.size(), 1u);
    const osmerel::READ_SETTING& s = drv.settings[0];
    EXPECT_EQ(s.byFlag, img.index[boot::idx::FLAGS] & 1);
    EXPECT_EQ(s.byEccCode, 40);
    EXPECT_EQ(s.wUnitSize, 512);
    EXPECT_EQ(s.dwSetting, 0xFFFFFFFFu);
    EXPECT_EQ(s.dwReserved, 0xFFFFFFFFu);
    const auto reads = drv.ReadsOf(MirrorDataMgrDef::RWE_RAW_PAGE);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].at.row, 768u);
    EXPECT_EQ(reads[0].len, img.table.size());
}

// Boot tables that must not be taken: the reason, whether any table byte may
// be read, and the log line.
TEST_F(BootMirrorTest, BootTablesThatDoNotFitOrDoNotCheckAreRefused) {
    struct Case {
        const char* name;
        bool onIndex;  // rewrite the index (else the table)
        std::size_t ofs;
        std::vector<BYTE> bytes;
        bool reseal;
        bool tableRead;  // a table read may be sent before the refusal
        const char* line;
    } cases[] = {
        {"piece over its page at the column", true, boot::idx::UNITS, {36}, true, false, "does not fit"},
        {"piece at a column over the page", true, boot::idx::COLUMN, {0x00, 0x02, 0x00, 0x02, 35}, true, false,
         "does not fit"},
        {"unit size 0", true, boot::idx::DMA_LEN, {0, 0}, true, false, "does not fit"},
        {"first row 0 gives no bytes", true, boot::idx::ROWS, {0, 0, 0, 0}, true, false,
         "BootTab checksum error when gets BootTab!"},
        {"wrong magic, resealed", false, boot::tab::MAGIC0, {0x44}, true, true,
         "BootTab checksum error when gets BootTab!"},
        {"wrong byte, not resealed", false, 200, {0x5A}, false, true, "BootTab checksum error when gets BootTab!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlashDriver d{kPageLen};
        BootDriveImage img(d, BootLayout{});
        ASSERT_TRUE(img.Build());
        if (c.onIndex) {
            // 35 units of 512 fit a page of 18336 bytes at column 0, not at 512.
            img.RewriteIndex(c.ofs, c.bytes, c.reseal);
        } else {
            img.RewriteTable(c.ofs, c.bytes, c.reseal);
        }
        CBootMirrorDataMgr m;
        Attach(m, d);
        log.Clear();
        std::vector<BYTE> table{1, 2, 3};
        EXPECT_FALSE(m.GetBootTab(table, 0, 0, 0));
        EXPECT_EQ(table, (std::vector<BYTE>{1, 2, 3})) << "output untouched";
        EXPECT_EQ(!d.ReadsOf(MirrorDataMgrDef::RWE_RAW_PAGE).empty(), c.tableRead);
        EXPECT_TRUE(log.Has(c.line));
    }
}

TEST_F(BootMirrorTest, ThreePiecesFillingTheirPagesAreRead) {
    BootDriveImage img(drv, BootLayout{});
    ASSERT_TRUE(img.Build());
    // Three pieces of 35 units at column 0: 53760 bytes, within three pages.
    const DWORD rows[3] = {768, 769, 770};
    std::vector<BYTE> table(3 * 35 * 512, 0x11);
    std::copy(img.table.begin(), img.table.end(), table.begin());
    boot::SealBootTable(table.data(), table.size());
    for (int k = 0; k < 3; ++k) drv.Put(img.Die(rows[k]), 0, table.data() + k * 35 * 512, 35 * 512);
    std::vector<BYTE> idx(12), units{35, 35, 35};
    for (int k = 0; k < 3; ++k) LeStore32(idx.data(), 4 * k, rows[k]);
    img.RewriteIndex(boot::idx::ROWS, idx, false);
    img.RewriteIndex(boot::idx::UNITS, units, true);

    std::vector<BYTE> read;
    ASSERT_TRUE(mgr.GetBootTab(read, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    EXPECT_EQ(read, table);
}

TEST_F(BootMirrorTest, FailedTableReadCopiesTheDriverError) {
    BootDriveImage img(drv, BootLayout{});
    ASSERT_TRUE(img.Build());
    drv.failRows.insert(img.Die(768));
    std::vector<BYTE> table;
    EXPECT_FALSE(mgr.GetBootTab(table, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    EXPECT_TRUE(log.Has("Read data fail when gets BootTab!"));
    EXPECT_EQ(mgr.GetFirstErrorCode(), FakeFlashDriver::kReadFailCode);
    EXPECT_EQ(mgr.GetPartNameOfFirstErr(), "TarqCMD");
}

TEST_F(BootMirrorTest, FlyCodeReadsStopAtItemEnds) {
    // Items of 10 and 3 units with 4 units per page: reads of 4, 4, 2, 3 units.
    BootLayout L;
    L.unitsPerPage = 4;
    L.seg0 = {{5120, 0x400000, 1}, {1536, 0x410000, 9}};
    BootDriveImage img(drv, L);
    ASSERT_TRUE(img.Build());
    std::vector<BYTE> table, code{9};
    ASSERT_TRUE(mgr.GetBootTab(table, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    drv.reads.clear();
    ASSERT_TRUE(mgr.GetFlyCode(table, 0, code));
    EXPECT_EQ(code, img.FlyCode(0));
    std::vector<DWORD> lens;
    for (const auto& r : drv.reads) lens.push_back(r.len / 512);
    EXPECT_EQ(lens, (std::vector<DWORD>{4, 4, 2, 3}));
    EXPECT_EQ(drv.reads[3].at.row, L.codeRow + 3);

    ASSERT_TRUE(mgr.GetFlyCode(table, 1, code));
    EXPECT_EQ(code, img.FlyCode(1));
}

TEST_F(BootMirrorTest, FlyCodeChecksAndRefusals) {
    struct Case {
        const char* name;
        std::size_t ofs;
        std::vector<BYTE> bytes;
        bool codeRead;  // code reads may be sent before the refusal
        const char* line;
    } cases[] = {
        {"sum differs", boot::tab::XOR_SUM, {0x01}, true, "Code data checksum fail when gets FlyCode!"},
        {"read over its page", boot::tab::UNITS_PER_PAGE, {36}, false, "is over its page"},
        {"reads past item 3", boot::tab::PAGE_CNT, {40}, false, "lies past item 3"},
        {"lists beyond the table", boot::tab::LIST_H, {0xF0, 0x01}, false, "shorter than its header or page lists"},
        {"unit size 0", boot::tab::DMA_LEN, {0, 0}, false, "unit size is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlashDriver d{kPageLen};
        BootDriveImage img(d, BootLayout{});
        ASSERT_TRUE(img.Build());
        img.RewriteTable(c.ofs, c.bytes, true);
        CBootMirrorDataMgr m;
        Attach(m, d);
        log.Clear();
        std::vector<BYTE> code{7};
        EXPECT_FALSE(m.GetFlyCode(img.table, 0, code));
        EXPECT_EQ(code, std::vector<BYTE>{7}) << "output untouched";
        EXPECT_EQ(!d.reads.empty(), c.codeRead);
        EXPECT_TRUE(log.Has(c.line));
    }
    log.Clear();
    std::vector<BYTE> code;
    EXPECT_FALSE(mgr.GetFlyCode({}, 0, code));
    EXPECT_TRUE(log.Has("BootTabBuff is empty when gets FlyCode, please init Boot module first"));
}

TEST_F(BootMirrorTest, UdpImagesAreCutOutOfTheFlyCode) {
    BootDriveImage img(drv, BootLayout{});
    ASSERT_TRUE(img.Build());
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    ASSERT_TRUE(mgr.GetG3Udp(g3));
    EXPECT_EQ(g3.bytes, img.g3.bytes) << "taken from byte 51200, after 100 units of 512";
    ASSERT_TRUE(mgr.GetG0Udp(g0));
    EXPECT_EQ(g0.bytes, img.g0.bytes);
    std::vector<BYTE> seg;
    ASSERT_TRUE(mgr.GetG3UdpSegment(seg));
    EXPECT_EQ(seg, img.items[0][1]);
    ASSERT_TRUE(mgr.GetG0UdpSegment(seg));
    EXPECT_EQ(seg, img.items[1][0]);
}

TEST_F(BootMirrorTest, UdpOfTheFirstLunThatYieldsOne) {
    // LUN 0 of channel 0 CE 0 has a boot area without a G3 UDP item; LUN 1 has one.
    BootLayout none;
    none.seg0 = {{51200, 0x400000, 1}};
    BootDriveImage first(drv, none);
    ASSERT_TRUE(first.Build());
    BootLayout L;
    L.index = {0, 0, 1, 0};
    BootDriveImage second(drv, L);
    ASSERT_TRUE(second.Build());
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    ASSERT_TRUE(mgr.GetG3Udp(g3));
    EXPECT_EQ(g3.bytes, second.g3.bytes);
    EXPECT_EQ(mgr.GetBootLocation(), (std::array<BYTE, 3>{0, 0, 1}));
}

TEST_F(BootMirrorTest, ShortOrMissingUdpItemsAreRefused) {
    struct Case {
        const char* name;
        std::vector<CodeItemDesc> seg0;
        std::vector<CodeItemDesc> seg1;
        int dropPages;  // pages taken off segment 0's list (table resealed)
    } cases[] = {
        {"G3 item under 8296 bytes", {{51200, 0x400000, 1}, {8192, osmerel::G3_UDP_RAM_ADDR, 0}}, {}, 0},
        {"G3 item beyond the fly code", {{51200, 0x400000, 1}, {8704, osmerel::G3_UDP_RAM_ADDR, 0}}, {}, 1},
        {"G3 item as item 2", {{4096, 0x400000, 1}, {4096, 0x410000, 2}, {8704, osmerel::G3_UDP_RAM_ADDR, 0}},
         {}, 0},
        {"G0 item under 1024 bytes", {{4096, 0x400000, 1}}, {{512, osmerel::G0_UDP_RAM_ADDR, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlashDriver d{kPageLen};
        BootLayout L;
        L.seg0 = c.seg0;
        if (!c.seg1.empty()) L.seg1 = c.seg1;
        BootDriveImage img(d, L);
        ASSERT_TRUE(img.Build());
        if (c.dropPages != 0) {
            const BYTE pages = img.table[boot::tab::PAGE_CNT];
            img.RewriteTable(boot::tab::PAGE_CNT, {static_cast<BYTE>(pages - c.dropPages)}, false);
            // The shorter code has a sum of its own: the table is made to agree.
            DWORD sum = 0;
            const auto code = img.FlyCode(0);
            sum = PublicW32::CalcXorDword(code.data(), code.size() - 4096 * c.dropPages);
            std::vector<BYTE> s(4);
            LeStore32(s.data(), 0, sum);
            img.RewriteTable(boot::tab::XOR_SUM, s, true);
        }
        CBootMirrorDataMgr m;
        Attach(m, d);
        AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
        g3.bytes.fill(0x77);
        AnalysisLayerDef::T_G0_UDP g0;
        g0.bytes.fill(0x77);
        std::vector<BYTE> seg{1};
        const bool g0Case = !c.seg1.empty();
        if (g0Case) {
            EXPECT_FALSE(m.GetG0Udp(g0));
            EXPECT_FALSE(m.GetG0UdpSegment(seg));
            EXPECT_EQ(g0.bytes[0], 0x77);
        } else {
            EXPECT_FALSE(m.GetG3Udp(g3));
            EXPECT_FALSE(m.GetG3UdpSegment(seg));
            EXPECT_EQ(g3.bytes[0], 0x77);
        }
        EXPECT_EQ(seg, std::vector<BYTE>{1});
    }
}

TEST_F(BootMirrorTest, BootTableCopyIsReadOnce) {
    BootDriveImage img(drv, BootLayout{});
    ASSERT_TRUE(img.Build());
    std::vector<BYTE> a, b;
    ASSERT_TRUE(mgr.GetBootTabCopy(a));
    const std::size_t reads = drv.reads.size();
    ASSERT_TRUE(mgr.GetBootTabCopy(b));
    EXPECT_EQ(a, img.table);
    EXPECT_EQ(b, a);
    EXPECT_EQ(drv.reads.size(), reads) << "served from the copy";
}

// A drive whose flash is a changed ID of a part with 256 pages per block
// while its own has 384: rows stored in the index count in the other part's
// blocks, so row 300 is read at 428.
class BootMirrorChangeIdTest : public testsupport::ToolTreeTest {};

TEST_F(BootMirrorChangeIdTest, StoredRowsAreConvertedToTheDrivesBlocks) {
    osmerel::SetLogModuleFolder(root.Host());
    CSettingConf::ReleaseInstance();
    CExtendFlashConf::ReleaseInstance();
    testsupport::ExampleDriveByName("N18A-2x2x2x4").WriteSettings(root);
    // The part it is a changed ID of has no flash record yet.
    testsupport::OverlayFlashSections(root, "unrecorded-source");
    CExtendFlashConf::ReleaseInstance();
    const std::string flashDat = testsupport::TextCopyHostPath(root, "public/Conf/Flash.dat");
    ASSERT_FALSE(testsupport::ReadHostFile(flashDat).empty());

    FakeFlashDriver drv{kPageLen};
    auto flash = MakeBootFlash(1, 384, "2CD40C32AA00");
    {
        // Until the other part has a configuration there is nothing to convert to.
        CBootMirrorDataMgr bare;
        bare.SetIODriver(&drv);
        bare.SetFlashConf(flash.get());
        BYTE index[32];
        EXPECT_FALSE(bare.FindBootIndex(index, BOOT_ANY, BOOT_ANY, BOOT_ANY));
        EXPECT_EQ(drv.envirSent, 0);
    }
    std::ofstream(flashDat, std::ios::app) << "\r\n[2CD40C32AA02]\r\nFLASH_NAME=N18A_base\r\nBLOCK_OF_LUN=64\r\n"
                                              "PAGE_OF_BLOCK=256\r\nREAL_PAGE_OF_BLOCK=256\r\nSECTOR_OF_PAGE=32\r\n";
    flash->m_strFlashId = "2CD40C32AA00";
    BootLayout L;
    L.tableRow = 300;
    BootDriveImage img(drv, L);
    ASSERT_TRUE(img.Build());
    // The table lies where the drive's own geometry puts row 300 of the other part.
    drv.pages[img.Die(428)] = drv.pages.at(img.Die(300));
    drv.pages.erase(img.Die(300));

    _STR_CHANNEL_MODEL ch;
    _STR_CE_MODEL ce;
    InitChannelModel(ch);
    InitCeModel(ce);
    ch.abyChannel[0] = 0;
    ce.abyCe[0][0] = 0;
    CBootMirrorDataMgr mgr;
    mgr.SetIODriver(&drv);
    mgr.SetFlashConf(flash.get());
    mgr.SetChCeModel(ch, ce);
    std::vector<BYTE> table;
    ASSERT_TRUE(mgr.GetBootTab(table, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    EXPECT_EQ(table, img.table);
    EXPECT_EQ(drv.ReadsOf(MirrorDataMgrDef::RWE_RAW_PAGE).back().at.row, 428u);

    // Candidates are converted too: candidate row 2010 of the other part is 2906 here.
    FakeFlashDriver empty{kPageLen};
    mgr.SetIODriver(&empty);
    BYTE index[32];
    EXPECT_FALSE(mgr.FindBootIndex(index, BOOT_ANY, BOOT_ANY, BOOT_ANY));
    ASSERT_EQ(empty.reads.size(), osmerel::BOOT_CANDIDATE_NUM);
    EXPECT_EQ(empty.reads[3].at.row, 3u);
    EXPECT_EQ(empty.reads[72].at.row, 2906u);
    osmerel::SetLogModuleFolder("");
    CExtendFlashConf::ReleaseInstance();
    CSettingConf::ReleaseInstance();
}

}  // namespace
