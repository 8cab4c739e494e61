// The RDT area's byte work: area sizes, block-list files, the page
// bookkeeping of a round, the wear and log records, the bin page and the
// information record the scan firmware starts from.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/LeBytes.h"
#include "common/SettingRecords.h"
#include "deviceio/TarqRdtForm.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/path.h"
#include "production/RdtInfoArea.h"

namespace {

using Bytes = std::vector<BYTE>;
namespace Info = TarqRdtForm::Info;
using rdtboot::BlockList;

// A page holds sectors * 512 bytes. realPages is the distance between the first rows of two
// blocks, while pages says how many of them a round may use; the defaults keep the two different
// so that a mix-up shows.
_STR_FLASH_PARAM Flash(WORD blocks, BYTE luns, BYTE sectors, WORD pages = 4, WORD realPages = 8) {
    _STR_FLASH_PARAM fp{};
    fp.wBlockOfLun = blocks;
    fp.byLunOfChip = luns;
    fp.bySectorOfPage = sectors;
    fp.wPageOfBlock = pages;
    fp.wRealPageOfBlock = realPages;
    return fp;
}

TEST(RdtAreaPages, CountsAndRefusals) {
    rdtboot::AreaPages p;
    // 16 KB pages, 1000 blocks x 2 LUNs: N = 2000.
    ASSERT_TRUE(rdtboot::CalcAreaPages(Flash(1000, 2, 32), 40000, false, p));
    // 40000 bytes need 3 pages of 16384 bytes. With one page before and one after them that makes
    // 5, and the area is held twice, so 10.
    EXPECT_EQ(p.boot, 2u * (1 + 3 + 1));
    EXPECT_EQ(p.info, 1u);
    EXPECT_EQ(p.org, 1u);                   // ceil(2004 / 4096)
    EXPECT_EQ(p.wear, 1u + 4);              // ceil(4012 / 4096) + 4
    ASSERT_TRUE(rdtboot::CalcAreaPages(Flash(1000, 2, 32), 40000, true, p));
    // p still holds the counts of the call before, so these zeros show that the call writes the
    // fields and does not just skip them.
    EXPECT_EQ(p.info, 0u);
    EXPECT_EQ(p.org, 0u);
    EXPECT_EQ(p.wear, 5u);
    // A page that holds nothing, and counts that no byte holds, refuse.
    EXPECT_FALSE(rdtboot::CalcAreaPages(Flash(1000, 2, 0), 40000, false, p));
    // One sector per page turns the 200 * 512 bytes into 200 pages, and 2 * (1 + 200 + 1) = 404 is
    // more than a byte can hold.
    EXPECT_FALSE(rdtboot::CalcAreaPages(Flash(1000, 2, 1), 200 * 512, false, p));
    // Here the tables are too large: 60000 * 16 gives N = 960000, and the wear area would need
    // ceil(1920012 / 4096) + 4 = 473 pages.
    EXPECT_FALSE(rdtboot::CalcAreaPages(Flash(60000, 16, 32), 0, false, p));
}

class BlockListFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name contains the test's name, so the tests of this fixture do not meet
        // each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("rdt_lists_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = dir / name;
        // Binary mode keeps a byte of 0x0A from being expanded on Windows, which would shift every
        // entry after it. The stream closes with the statement, so the file can be loaded at once.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.string();
    }
    std::filesystem::path dir;
};

TEST_F(BlockListFiles, LoadAndRefuse) {
    BlockList l;
    // Entries are 16-bit and little-endian: 05 01 is 0x0105 = 261 and E8 03 is 1000.
    ASSERT_TRUE(rdtboot::LoadBlockList(Write("a.bin", {0x05, 0x01, 0x02, 0x00, 0xE8, 0x03}), l));
    EXPECT_EQ(l, (BlockList{261, 2, 1000}));
    BlockList none;
    // An empty file is a valid list without blocks, unlike a missing file, which is refused below.
    EXPECT_TRUE(rdtboot::LoadBlockList(Write("empty.bin", {}), none));
    EXPECT_TRUE(none.empty());

    BlockList bad;
    EXPECT_FALSE(rdtboot::LoadBlockList(Write("odd.bin", {1, 0, 2}), bad));
    // The limit is 255 entries: 256 are refused, and the next line shows that 255 still load.
    EXPECT_FALSE(rdtboot::LoadBlockList(Write("long.bin", Bytes(2 * 256, 1)), bad));
    EXPECT_TRUE(rdtboot::LoadBlockList(Write("full.bin", Bytes(2 * 255, 1)), bad));
    EXPECT_FALSE(rdtboot::LoadBlockList((dir / "missing.bin").string(), bad));
}

TEST_F(BlockListFiles, SaveReplacesAnEarlierRunsList) {
    // SetUp does not create "sub", so saving has to create the missing directory itself.
    const std::string path = (dir / "sub" / "BootBlk.bin").string();
    ASSERT_TRUE(rdtboot::SaveBlockList(path, {7, 8, 9}));
    // The second list is shorter on purpose. Without truncation the file would load as 300, 8, 9.
    ASSERT_TRUE(rdtboot::SaveBlockList(path, {300}));
    BlockList back;
    ASSERT_TRUE(rdtboot::LoadBlockList(path, back));
    EXPECT_EQ(back, (BlockList{300}));
}

TEST(RdtAreaPagesOfARound, NextFreePageWalksBlocksInOrderAndNeverRepeats) {
    const _STR_FLASH_PARAM fp = Flash(1000, 1, 32, 2, 8);
    std::vector<DWORD> used;
    // A row is block * real pages + page, so block 5 starts at 5 * 8 = 40. Just two pages of a
    // block are usable here, so after 41 the walk goes on to block 9 at 72.
    EXPECT_EQ(rdtboot::NextFreePage(fp, {5, 9}, used), 40u);
    EXPECT_EQ(rdtboot::NextFreePage(fp, {5, 9}, used), 41u);
    // A list that shares block 5 continues behind the pages already taken.
    EXPECT_EQ(rdtboot::NextFreePage(fp, {5}, used), 0u);
    EXPECT_EQ(rdtboot::NextFreePage(fp, {5, 9}, used), 72u);
    EXPECT_EQ(rdtboot::NextFreePage(fp, {}, used), 0u);
    // A result of 0 means that no page is free and adds nothing to the list, so the two refused
    // calls leave no trace.
    EXPECT_EQ(used, (std::vector<DWORD>{40, 41, 72}));
}

TEST(RdtLogRecords, LengthsAndChecksums) {
    const Bytes table(5000, 0x33);
    const Bytes wear = rdtboot::WearRecord(table.data(), 5000);
    // The table follows an 8-byte header of tag and length. The record is filled with zeros to a
    // multiple of 4096, so 5000 bytes of table end up as 8192.
    ASSERT_EQ(wear.size(), 8192u);
    EXPECT_EQ(std::memcmp(wear.data(), "WEAR", 4), 0);
    EXPECT_EQ(LeLoad32(wear.data(), 4), 5000u);
    EXPECT_EQ(wear[8 + 4999], 0x33);
    EXPECT_EQ(wear[8 + 5000], 0);

    const Bytes disk(100, 0x5A);
    // A log record adds 12 bytes to its data: tag, length and checksum with 4 bytes each. It is
    // not padded.
    EXPECT_EQ(rdtboot::LogRecord("DLOG", disk.data(), 100).size(), 112u);
    const BYTE abc[3] = {'a', 'b', 'c'};
    const Bytes d = rdtboot::LogRecord("DLOG", abc, 3);
    ASSERT_EQ(d.size(), 15u);
    // The checksum is the XOR of all bytes before it. The length is stored as 3, 0, 0, 0 and so
    // contributes just the 3.
    const BYTE x = 'D' ^ 'L' ^ 'O' ^ 'G' ^ 3 ^ 'a' ^ 'b' ^ 'c';
    EXPECT_EQ(LeLoad32(d.data(), 11), x);

    const Bytes a = rdtboot::BlockListLog({261, 262, 5, 5});
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(std::memcmp(a.data(), "ALOG", 4), 0);
    EXPECT_EQ(LeLoad32(a.data(), 4), 8u);
    // Order and duplicates are kept: block 5 appears twice, as it was passed in.
    EXPECT_EQ(Bytes(a.begin() + 8, a.begin() + 16), (Bytes{0x05, 0x01, 0x06, 0x01, 0x05, 0x00, 0x05, 0x00}));
    BYTE sum = 0;
    for (int i = 0; i < 16; ++i) sum ^= a[i];
    EXPECT_EQ(LeLoad32(a.data(), 16), sum);
}

TEST(RdtBinPage, ThresholdsPlaneModesAndLunText) {
    _STR_BIN_THRESH bin{};
    for (int i = 0; i < 9; ++i) {
        bin.BADBLK_THRESH[i] = static_cast<WORD>(100 + i);
        bin.PROG_BADBLK_THRESH[i] = static_cast<WORD>(200 + i);
        bin.READ_BADBLK_THRESH[i] = static_cast<WORD>(300 + i);
    }
    bin.PLAN_MODE[0] = 4;  // out of range: 0
    bin.PLAN_MODE[1] = 2;
    bin.PLAN_MODE[8] = 3;
    bin.LED_MODE = 7;
    BYTE lun[508];
    for (int i = 0; i < 508; ++i) lun[i] = static_cast<BYTE>(i);
    const Bytes b = rdtboot::BinCfgBlock(bin, lun);
    ASSERT_EQ(b.size(), rdtboot::kBinCfgSize);
    EXPECT_EQ(LeLoad32(b.data(), 0), 255u);
    // 32 bytes are taken from offset 4 of the LUN text, so byte 196 holds lun[4] and byte 227
    // holds lun[35].
    EXPECT_EQ(b[196], 4);
    EXPECT_EQ(b[227], 35);
    EXPECT_EQ(LeLoad16(b.data(), 228), 100);
    EXPECT_EQ(LeLoad16(b.data(), 228 + 16), 108);
    EXPECT_EQ(LeLoad16(b.data(), 246), 0);
    EXPECT_EQ(LeLoad16(b.data(), 248 + 16), 208);
    EXPECT_EQ(LeLoad16(b.data(), 268), 300);
    // Each plane mode takes two bits at twice its index: mode 2 at index 1 goes to bit 2 and mode
    // 3 at index 8 to bit 16. The 4 at index 0 does not fit and is stored as 0.
    EXPECT_EQ(LeLoad32(b.data(), 288), (2u << 2) | (3u << 16));
    EXPECT_EQ(b[292], 7);
    EXPECT_EQ(rdtboot::BinCfgBlock(bin, nullptr)[196], 0);
}

TEST(RdtInfoRecord, FieldsOfARound) {
    _STR_RDT_PARAM rdt{};
    rdt.REF_MODE = 5;
    rdt.SLC_LOOP = 2;
    rdt.TLC_LOOP = 3;
    rdt.SLC_ECC_TH = 0;
    rdt.TLC_ECC_TH = 40;
    rdt.ERASE_FAIL_CNT_TH = 0;
    rdt.LED_MODE = 9;
    rdt.VDT_CNT_TH = 6;
    BYTE udp[16];
    for (int i = 0; i < 16; ++i) udp[i] = static_cast<BYTE>(0xA0 + i);
    rdtboot::InfoInputs in;
    in.orgRows = {800, 801};
    in.wearRows = {802, 803, 804};
    in.binRow = 805;
    // Row 139, that is page 3 of block 17 at 8 real pages per block. The record stores the block,
    // 139 / 8 = 17, at 220.
    in.infoRow = 8 * 17 + 3;
    in.realPages = 8;
    // Only the pointer is handed over here, so udp has to stay alive for all the builds below.
    in.udpInput = udp;
    in.inheritValue = 0x01020304;
    in.firstBootBlock = 12;
    in.planes = 2;
    in.changeId = true;
    in.proCacheEn = 1;
    BYTE rec[Info::SIZE];
    ASSERT_TRUE(rdtboot::BuildRdtInfo(in, rdt, rec));
    EXPECT_EQ(LeLoad32(rec, 0), Info::TAG0);
    EXPECT_EQ(LeLoad32(rec, 4), Info::TAG1);
    EXPECT_EQ(LeLoad32(rec, 12), 0xFFFFFFFFu);
    EXPECT_EQ(rec[10], 0);
    EXPECT_EQ(LeLoad32(rec, 176), 800u);
    EXPECT_EQ(LeLoad32(rec, 180), 801u);
    EXPECT_EQ(LeLoad32(rec, 184), 802u);
    EXPECT_EQ(LeLoad32(rec, 192), 804u);
    // A wear slot without a row is filled with ones, which keeps it apart from row 0.
    EXPECT_EQ(LeLoad32(rec, 196), 0xFFFFFFFFu);
    EXPECT_EQ(LeLoad32(rec, 212), 805u);
    EXPECT_EQ(rec[216], 2);
    EXPECT_EQ(rec[217], 3);
    EXPECT_EQ(LeLoad16(rec, 220), 17);
    EXPECT_EQ(LeLoad32(rec, 224), 0u);
    EXPECT_EQ(rec[228], 1);
    EXPECT_EQ(LeLoad16(rec, 244), 2);
    EXPECT_EQ(LeLoad16(rec, 246), 3);
    EXPECT_EQ(LeLoad32(rec, 248), 0xFFFFFFFFu);  // 0 means no limit
    EXPECT_EQ(LeLoad32(rec, 252), 40u);
    EXPECT_EQ(LeLoad32(rec, 260), 0u);           // a count limit of 0 stays 0
    EXPECT_EQ(rec[293], 1);
    EXPECT_EQ(rec[301], 1);
    EXPECT_EQ(rec[307], 1);
    EXPECT_EQ(rec[308], 6);
    EXPECT_EQ(LeLoad16(rec, 312), 100);          // 801 / 8
    EXPECT_EQ(LeLoad16(rec, 314), 0xFFFF);
    EXPECT_EQ(rec[356], 0xA0);
    EXPECT_EQ(rec[371], 0xAF);
    EXPECT_EQ(LeLoad32(rec, 372), 0x5A5A050Au);
    EXPECT_EQ(LeLoad32(rec, 380), 0x01020304u);
    EXPECT_EQ(LeLoad16(rec, 384), 12);
    EXPECT_EQ(LeLoad16(rec, 386), 0);
    EXPECT_EQ(rec[392], 2);
    EXPECT_EQ(rec[340], 0xFF);                   // the version comes after the record is saved

    rdtboot::SetRdtInfoVersion(rec, "V7");
    EXPECT_EQ(Bytes(rec + 340, rec + 356), (Bytes{'V', '7', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The field has 16 bytes. A longer version is cut there and has no terminating zero, and byte
    // 356 behind it must keep its value.
    rdtboot::SetRdtInfoVersion(rec, std::string(20, 'x'));
    EXPECT_EQ(Bytes(rec + 340, rec + 356), Bytes(16, 'x'));
    EXPECT_EQ(rec[356], 0xA0);

    // No original-bad-block page: none at 312.
    in.orgRows.clear();
    ASSERT_TRUE(rdtboot::BuildRdtInfo(in, rdt, rec));
    EXPECT_EQ(LeLoad16(rec, 312), 0xFFFF);
    // Rows the record has no slots for refuse the build.
    in.orgRows = {1, 2, 3};
    // There are two slots for these rows, at 176 and 180; a third would run into the wear rows at
    // 184.
    EXPECT_FALSE(rdtboot::BuildRdtInfo(in, rdt, rec));
    in.orgRows = {1};
    // The wear rows have the seven slots from 184 up to the bin row at 212, so eight are one too
    // many. orgRows is back to a valid size, which leaves this count as the cause of the refusal.
    in.wearRows.assign(8, 4);
    EXPECT_FALSE(rdtboot::BuildRdtInfo(in, rdt, rec));
}

}  // namespace
