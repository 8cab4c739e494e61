// The boot test flows on the simulated main controller: the NAND boot test
// on each supported example drive (erase, write, check, reports, dumps, the
// boot-information record and the table sums), the SPI downloads (the SPI
// image equal to the pieces, the RDT writer's flash-ID map, images and OBB
// pages) and the SPI write/read test's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "WrAlgTabManage/BootFlowCtrl.h"
#include "WrAlgTabManage/TarqRDTSpiBoot.h"
#include "WrAlgTabManage/WRBoot.h"
#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "drivemodel/FlowFlashConf.h"
#include "platform/path.h"
#include "scan/RdtScanUdpManage.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/scan/TableEnvirFixture.h"
#include "tests/support/ScannedRecords.h"

namespace {

using tabletest::Bytes;
using TarqSim::fw::CSpiNorHandler;

// Runs the boot writers against a simulated drive and compares what they report with what the
// drive then holds. SetUp fills the boot configuration, borrows the B27A code paths and attaches
// the drive; Switch does the same for another example drive. Each test then hands normal, slc,
// flash, ext and cmd to a flow object and looks at its result codes, its maps of written pieces
// and its log files. The SPI tests build on the same fixture, while the boot-information tests
// work on pieces made in memory.
class BootFlowTest : public tabletest::TableOnDriveTest {
  protected:
    void SetUp() override {
        TableOnDriveTest::SetUp();
        UseB27ACodeTree();
        Attach();
        // Only channel 0 with CE 0 is switched on for booting, with two boot blocks; the boot
        // point count in the NAND test rests on that 2.
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"CS_BT_BOOT_POINT_NO", "1"}, {"CS_BT_BOOT_BLK_NUM", "2"}, {"CS_BT_BOOT_TAB_NUM", "1"},
                 {"CS_BT_CODE_NUM", "1"}, {"CS_BT_CORE_TYPE", "0"}, {"CS_BT_CH0_FLAG", "True"},
                 {"CS_BT_CH0_CE0_FLAG", "True"}, {"CS_BT_DEV_TYPE", "2"}})
            SetPrivate("BOOT_CFG", key, value);
        name = PublicW32::GetModulePath() + "\\UI_3\\log\\Port2\\bt_";
    }
    // The code paths of the fixture's one code tree in the drive's record.
    void UseB27ACodeTree() {
        _STR_EXTEND_FLASH_INFO b27a{};
        ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(codetest::kSelB27A, &b27a, codetest::kB27A));
        // Just the five path arrays are taken over. The rest of ext goes on describing the drive
        // under test, so copying the whole record here would replace its flash data.
        std::memcpy(ext.szScanCodePath, b27a.szScanCodePath, sizeof ext.szScanCodePath);
        std::memcpy(ext.szBtCfgFilePath, b27a.szBtCfgFilePath, sizeof ext.szBtCfgFilePath);
        std::memcpy(ext.szMpCfgFilePath, b27a.szMpCfgFilePath, sizeof ext.szMpCfgFilePath);
        std::memcpy(ext.szBtCodePath, b27a.szBtCodePath, sizeof ext.szBtCodePath);
        std::memcpy(ext.szMpCodePath, b27a.szMpCodePath, sizeof ext.szMpCodePath);
    }
    // Another example drive, freshly attached, with its descriptor and its
    // records marked as a scan leaves them.
    void Switch(const std::string& driveName) {
        // Load comes first because the lines after it patch the ext record of the newly chosen
        // drive; the code paths have to be put in again for each drive.
        Load(driveName);
        ext.tClstInfo.wDataClstEccMode = 120;  // as the fixture's first drive
        ext.tClstInfo.wTabClstEccMode = 120;
        UseB27ACodeTree();
        LoadFdl();
        Attach();
    }
    void Attach() {
        env.reset();  // the fixture's environment; the boot test builds its own
        AttachExampleDrive(kSeed, 0);
        // The drive and the defect list are built from the same seed, so the blocks marked in
        // normal and slc are the ones that are defective on the drive.
        const testsupport::CExampleDefects defects(*drive, kSeed);
        testsupport::MarkAsScanned(*normal, defects);
        testsupport::MarkAsScanned(*slc, defects);
    }
    // A fixed seed makes a second Attach give the same defects, which lets a test predict where
    // the next run puts its boot blocks.
    static constexpr std::uint64_t kSeed = 7;
    Bytes Spi(DWORD offset, DWORD len) {
        Bytes out;
        // The handler is reachable only inside the callback, so the bytes are copied out there.
        simDrive->WithSpiFlash([&](CSpiNorHandler& f) { out = f.Bytes(offset, len); });
        return out;
    }
    // Every piece of the maps is on the SPI flash as its data says.
    void ExpectSpiHoldsPieces(const std::vector<TAB_MAP>& maps) {
        // Counts the pieces compared, so that empty maps cannot pass without a single check.
        std::size_t n = 0;
        for (const auto& map : maps)
            for (const auto& r : map) {
                ++n;
                // For SPI pieces dwRowAgain is a byte offset on the flash and not a page row, so
                // it goes straight into the read.
                EXPECT_EQ(Spi(r.dwRowAgain, r.dwLen), Bytes(r.pData, r.pData + r.dwLen)) << r.dwRowAgain;
            }
        EXPECT_GT(n, 0u);
    }
    std::string Host(const std::string& station) const { return plat::ToHostPath(station); }
    // Counts newline characters: a last line without one is not counted, and a file that cannot be
    // opened gives 0.
    static std::size_t Lines(const std::string& hostPath) {
        std::ifstream in(hostPath, std::ios::binary);
        return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }
    void WriteSpiConf(const char* leaf, const std::string& text) {
        root.WriteFile(std::string("ssd/conf/extend flash/spi/") + leaf, text);
    }

    // A path prefix and not a folder: the tests look for names appended directly to it, such as
    // bt_WDir.
    std::string name;
};

// The boot table's checksums and the record in the code follow from the
// pieces of each boot point as they were written.
void ExpectBootPointSums(const std::vector<const _STR_TAB_ADDR_INFO*>& point) {
    const _STR_TAB_ADDR_INFO* index = nullptr;
    const _STR_TAB_ADDR_INFO* table = nullptr;
    const _STR_TAB_ADDR_INFO* main0 = nullptr;
    DWORD x = 0;
    DWORD tableLen = 0;
    for (const auto* r : point) {
        // The first piece of each kind is kept as the start of its data; later pieces only add to
        // the length or the XOR.
        if (r->dwTabKind == TAB_KIND_BOOT_INDEX && index == nullptr) index = r;
        if (r->dwTabKind == TAB_KIND_BOOT_TAB) {
            if (table == nullptr) table = r;
            tableLen += r->dwLen;
        }
        if (r->dwTabKind == TAB_KIND_MAIN_CODE_SEG0 && main0 == nullptr) main0 = r;
        // XOR can be gathered piece by piece, so the order of the segment-0 pieces does not
        // matter.
        if (r->dwTabKind == TAB_KIND_MAIN_CODE_SEG0 || r->dwTabKind == TAB_KIND_CODE_SEG0)
            x ^= PublicW32::CalcXorDword(r->pData, r->dwLen);
    }
    // A missing kind would be dereferenced below. The assertion leaves only this helper, and the
    // calling test goes on.
    ASSERT_TRUE(index && table && main0);
    // The code XOR sits at bytes 28 to 31 of the table and is taken over code that already holds
    // the record, so the record has to be in place before this sum is made.
    EXPECT_EQ(LeLoad32(table->pData, 28), x);
    // Byte 0 covers everything behind it, the XOR at 28 included, and must therefore be set last.
    // Reading tableLen - 1 bytes from the first piece needs the table pieces to follow one another
    // in memory.
    EXPECT_EQ(table->pData[0], PublicW32::CalcXorByte(table->pData + 1, tableLen - 1));
    const BYTE* rec = main0->pData + BootInfo::IN_CODE;
    EXPECT_EQ(LeLoad32(rec, BootInfo::INDEX_ROW), index->dwRowAgain);
    EXPECT_EQ(LeLoad16(rec, BootInfo::POINT), static_cast<WORD>(index->dwBlkOrPoint));
    EXPECT_EQ(rec[BootInfo::CHANNEL], index->byCh);
    EXPECT_EQ(rec[BootInfo::CE], index->byCe);
    EXPECT_EQ(LeLoad32(rec, BootInfo::INFO_RAM_ADDR), LeLoad32(index->pData, 4));
    EXPECT_EQ(rec[BootInfo::CODE_ECC], main0->byEccMode);
    const BYTE count = rec[BootInfo::COUNT];
    ASSERT_LE(count, 4);
    // Slots past the count must be zero: with a count of 2, the first two addresses come from
    // table bytes 36 and 40, and slots 2 and 3 hold 0.
    for (BYTE i = 0; i < 4; ++i)
        EXPECT_EQ(LeLoad32(rec, BootInfo::RAM_ADDRS + 4u * i), i < count ? LeLoad32(table->pData, 36 + 4u * i) : 0u);
}

}  // namespace

// Runs the whole NAND boot test once per supported drive, then derives the expected boot points
// from the returned maps and holds the reports against them.
TEST_F(BootFlowTest, NandBootTestOnEachSupportedDrive) {
    for (const auto& d : testsupport::SupportedExampleDrives()) {
        SCOPED_TRACE(d.name);
        Switch(d.name);
        // Each drive gets its own log folder, so line, section and dump counts are not mixed with
        // those of the drive before.
        const std::string port = "\\UI_3\\log\\" + d.name + "\\";
        name = PublicW32::GetModulePath() + port + "bt_";
        CBootFlowCtrl flow;
        flow.Init(normal.get(), slc.get(), name, flash.get(), &ext, cmd.get());
        ASSERT_EQ(flow.BootDevType(), bootflow::DEV_NAND);
        std::vector<TAB_MAP> maps;
        // The failure text names the writer's first error, but a flow that failed before creating
        // a writer has none, hence the null check.
        ASSERT_TRUE(flow.DoBootTest(maps, &fdl))
            << flow.GetFirstResultCode() << " "
            << (flow.Writer() != nullptr ? flow.Writer()->GetPartNameOfFirstErr() + " " +
                                               std::to_string(flow.Writer()->GetFirstErrorCode())
                                         : std::string());
        ASSERT_FALSE(maps.empty());
        EXPECT_EQ(flow.GetFirstResultCode(), 0);

        // Boot points end where the block changes; the code holds the record
        // of the last one checked, whose table sums follow from its pieces.
        const DWORD R = drive->part.realPages;
        std::size_t points = 0;
        std::vector<const _STR_TAB_ADDR_INFO*> point;
        for (const auto& map : maps) {
            // A new map starts a new boot point even if its first row happens to lie in the same
            // block number as the last row of the map before.
            point.clear();
            for (const auto& r : map) {
                // The row divided by the pages per block gives the block. With 256 pages, rows 512
                // and 767 are both in block 2, and row 768 opens block 3 and closes the point.
                if (!point.empty() && r.dwRowAgain / R != point.front()->dwRowAgain / R) {
                    ++points;
                    point.clear();
                }
                point.push_back(&r);
            }
            // The last point of a map has no block change after it, so it is counted here. Its
            // pieces stay in the vector for the check that follows the loops.
            ++points;
        }
        ExpectBootPointSums(point);
        EXPECT_EQ(points, 2 * maps.size());  // two boot blocks per boot channel
        // The report is named after the first piece's channel and CE.
        const BYTE ch = maps[0].begin()->byCh, ce = maps[0].begin()->byCe;
        char csv[64];
        std::snprintf(csv, sizeof csv, "WriteSuccessBootInfo_%02d_%02d.csv", ch, ce);
        const std::string report = Host(name + csv);
        EXPECT_EQ(Lines(report), points + 1);  // the header and one line per boot point
        std::string text;
        ASSERT_TRUE(PublicW32::LoadFileToString(name + csv, text));
        // Compared as raw bytes from the very start of the file, so a byte-order mark or a
        // different text encoding would fail here.
        EXPECT_EQ(text.substr(0, 4), "\xCD\xA8\xB5\xC0");
        EXPECT_FALSE(std::filesystem::exists(Host(name + "WriteFailBootInfo_00_00.csv")));
        std::vector<std::string> sections;
        // The backslash after the prefix makes bt_ a folder here, unlike the CSV and dump names,
        // which continue the prefix.
        PublicW32::IIniFile(name + "\\successBp.txt").GetSectionNames(sections);
        EXPECT_EQ(sections.size(), points);
        std::size_t wdir = 0, rdir = 0;
        // Adds 1 for each regular file; subfolders add 0.
        for (auto& e : std::filesystem::directory_iterator(Host(name + "WDir"))) wdir += e.is_regular_file();
        for (auto& e : std::filesystem::directory_iterator(Host(name + "RDir"))) rdir += e.is_regular_file();
        // Without this, two empty dump folders would satisfy the equality below.
        EXPECT_GT(wdir, 0u);
        EXPECT_EQ(wdir, rdir);
        EXPECT_TRUE(std::filesystem::exists(Host(PublicW32::GetModulePath() + "\\UI_3\\log\\BootTest\\AllOrigBPInfo.txt")));
    }
}

// Learns the place of the boot block from a good run, then arms a program failure at that place on
// an identical drive and expects the test, its codes and its report to show it.
TEST_F(BootFlowTest, FailedBootBlockProgramFailsTheTest) {
    // A first run shows where the boot goes; a fresh drive fails programs
    // there. The smallest drive: every run erases all of it.
    Switch("B17A-1x1x1x2");
    std::vector<TAB_MAP> maps;
    {
        CBootFlowCtrl probe;
        probe.Init(normal.get(), slc.get(), name, flash.get(), &ext, cmd.get());
        ASSERT_TRUE(probe.DoBootTest(maps, &fdl));
    }
    // Copied by value, because only the address is needed once the probe is gone.
    const _STR_TAB_ADDR_INFO first = *maps.at(0).begin();
    // Same seed, hence the same defects, so the second run picks the same boot block as the probe.
    Attach();
    // The model wants a block number, so the row is divided by the pages per block.
    Nand().Model().FailNextProgram({first.byCh, first.byCe, first.byLun}, first.dwRowAgain / drive->part.realPages);
    // A separate prefix keeps the probe's files out of the failure report counted below.
    name = PublicW32::GetModulePath() + "\\UI_3\\log\\Port3\\bt_";
    CBootFlowCtrl flow;
    flow.Init(normal.get(), slc.get(), name, flash.get(), &ext, cmd.get());
    std::vector<TAB_MAP> again;
    EXPECT_FALSE(flow.DoBootTest(again, &fdl));
    EXPECT_EQ(flow.GetFirstResultCode(), bootflow::RESULT_TEST_FAILED);
    EXPECT_EQ(flow.GetLastResultCode(), bootflow::RESULT_TEST_FAILED);
    char csv[64];
    std::snprintf(csv, sizeof csv, "WriteFailBootInfo_%02d_%02d.csv", first.byCh, first.byCe);
    // The header and at least one failed boot point.
    EXPECT_GE(Lines(Host(name + csv)), 2u);
}

// Pins down the difference between the first and the last result code, then how the SPI settings
// choose the device type and the writer class.
TEST_F(BootFlowTest, ResultCodesOfTheBootTest) {
    // Device type 0 and no RDT-on-SPI: no writer, twice.
    SetPrivate("BOOT_CFG", "CS_BT_DEV_TYPE", "0");
    CBootFlowCtrl none;
    none.Init(normal.get(), slc.get(), name, flash.get(), &ext, cmd.get());
    std::vector<TAB_MAP> maps;
    EXPECT_FALSE(none.DoBootTest(maps, &fdl));
    // Repeating the same failure must leave both codes at the same value.
    EXPECT_FALSE(none.DoBootTest(maps, &fdl));
    EXPECT_EQ(none.GetFirstResultCode(), bootflow::RESULT_NO_WRITER);
    EXPECT_EQ(none.GetLastResultCode(), bootflow::RESULT_NO_WRITER);
    // A later failure of another kind keeps the first code.
    SetPrivate("BOOT_CFG", "CS_BT_DEV_TYPE", "2");
    // Init on a used flow picks up the new device type but leaves the first result code standing,
    // as the checks below show.
    none.Init(normal.get(), slc.get(), name, flash.get(), &ext, cmd.get());
    SetPrivate("BOOT_CFG", "CS_BT_CH0_FLAG", "False");  // no boot channel: the build fails
    EXPECT_FALSE(none.DoBootTest(maps, &fdl));
    EXPECT_EQ(none.GetFirstResultCode(), bootflow::RESULT_NO_WRITER);
    EXPECT_EQ(none.GetLastResultCode(), bootflow::RESULT_BUILD_FAILED);

    // RDT on SPI without the RDT test: device type 1 and the plain SPI writer.
    ASSERT_TRUE(CSettingConf::GetInstance()->SetIsSpiRdt(TRUE));
    ASSERT_TRUE(CSettingConf::GetInstance()->SetIsRdtTest(FALSE));
    CBootFlowCtrl spi;
    spi.Init(normal.get(), slc.get(), name, flash.get(), &ext, cmd.get());
    // The configuration still says device type 2, so the SPI setting wins over it.
    EXPECT_EQ(spi.BootDevType(), bootflow::DEV_SPI);
    auto writer = spi.CreateBoot();
    ASSERT_NE(writer, nullptr);
    EXPECT_NE(dynamic_cast<CTarqSpiBoot*>(writer.get()), nullptr);
    // The first cast alone would also succeed for a class derived from CTarqSpiBoot, so this one
    // is needed to tell the plain writer from the RDT one.
    EXPECT_EQ(dynamic_cast<CTarqRDTSpiBoot*>(writer.get()), nullptr);
    // Only the RDT test switch changes here; the same flow, without a new Init, then creates the
    // other writer.
    ASSERT_TRUE(CSettingConf::GetInstance()->SetIsRdtTest(TRUE));
    EXPECT_NE(dynamic_cast<CTarqRDTSpiBoot*>(spi.CreateBoot().get()), nullptr);
    // These settings live in a shared instance that outlasts the flow, so both switches are left
    // FALSE.
    ASSERT_TRUE(CSettingConf::GetInstance()->SetIsSpiRdt(FALSE));
    ASSERT_TRUE(CSettingConf::GetInstance()->SetIsRdtTest(FALSE));
    EXPECT_EQ(GetBootFlowPartName(), "BootFlow");
}

namespace {

// Adds what the SPI downloads need to the boot fixture: a code manager loaded from ext, and a flow
// that holds a pointer to it.
class SpiFlowTest : public BootFlowTest {
  protected:
    void SetUp() override {
        BootFlowTest::SetUp();
        // A DMA length the RDT-scan images can be built with.
        SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01080400");
        ASSERT_TRUE(codes.Init(&ext, cmd.get(), 0));
        flow.Init(cmd.get(), &ext, name, flash.get(), &codes);
    }
    // The image the RDT-scan builder makes for a flash ID, 0xFF where it writes nothing.
    static Bytes ImageFor(CBaseFlashConf* conf, BYTE fill) {
        // The fill shows through wherever the builder writes nothing, so it must match the buffer
        // the writer started from: 0xFF for the images on the flash, 0 for the one in the fly
        // code.
        Bytes image(scan::RdtUdp::SIZE, fill);
        const BYTE zeros[scan::RdtUdp::LUN_TABLE_SIZE] = {};
        scan::CRDTScanUdpManage udp;
        udp.SetFlashConf(conf);
        // The builder takes a reference to an array of fixed size, so the vector must hold exactly
        // SIZE bytes for this cast.
        EXPECT_EQ(udp.BuildRdtScanUdp(*reinterpret_cast<BYTE(*)[scan::RdtUdp::SIZE]>(image.data()), nullptr, zeros,
                                      nullptr),
                  1);
        return image;
    }
    // Reads the command log for the sector erases and returns their byte offsets, each the first
    // dword of the parameters, in the order they were sent. Earlier commands count too unless the
    // log was cleared.
    std::vector<DWORD> ErasedSectors() const {
        std::vector<DWORD> out;
        for (const auto& h : simDrive->Headers())
            if (h.group == 0x54 && h.subCode == 2) out.push_back(LeLoad32(h.params.data(), 0));
        return out;
    }
    // Builds a map of pieces at given byte offsets. The pieces point into the callers' buffers,
    // which must outlive the map and must not be resized.
    static TAB_MAP Pieces(std::initializer_list<std::pair<DWORD, Bytes*>> pieces) {
        TAB_MAP map;
        for (auto [at, data] : pieces) {
            _STR_TAB_ADDR_INFO r;
            r.dwRow = r.dwRowAgain = at;
            r.dwLen = static_cast<DWORD>(data->size());
            r.pData = data->data();
            EXPECT_TRUE(map.Insert(r));
        }
        return map;
    }

    // Declared before flow, so it is destroyed after it; flow keeps a pointer to codes.
    CCodeManage codes{"", 0};
    CSpiBootFlow flow;
};

}  // namespace

TEST_F(SpiFlowTest, DownloadSpiBootLeavesTheImageEqualToItsPieces) {
    std::vector<TAB_MAP> maps;
    ASSERT_TRUE(flow.DownloadSpiBoot(maps)) << flow.GetFirstResultCode();
    // Two maps per copy, one for the table and one for the item.
    EXPECT_EQ(maps.size(), 8u);  // four copies of the table and the one item
    ExpectSpiHoldsPieces(maps);
    // Only the sectors the copies reach were erased, each once.
    const std::vector<DWORD> erased = ErasedSectors();
    ASSERT_FALSE(erased.empty());
    // Entry i must be sector i, which rules out gaps, repeats and any other order in one
    // comparison.
    for (std::size_t i = 0; i < erased.size(); ++i) EXPECT_EQ(erased[i], 4096u * i);
    // The last sector starts below 0x40000, so at most 64 sectors of 4096 bytes were erased.
    EXPECT_LT(erased.back(), 0x40000u);
}

TEST_F(SpiFlowTest, DownloadRdtSpiBootWritesMapImagesAndObbPages) {
    std::vector<TAB_MAP> maps;
    ASSERT_TRUE(flow.DownloadRdtSpiBoot(maps)) << flow.GetFirstResultCode();
    ExpectSpiHoldsPieces(maps);

    // The flash-ID map: 6 ID bytes and the u16 ADDR per entry, then 0xFF.
    Bytes map = {0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00, 0x11, 0x00, 0x2C, 0xD4, 0x0C, 0x32,
                 0xAA, 0x00, 0x22, 0x01, 0x2C, 0xC4, 0x18, 0x32, 0xA2, 0x00, 0x33, 0x12};
    // Three entries of 8 bytes fill 24 bytes, the other 1000 stay 0xFF. The number is
    // little-endian: 0x11, 0x00 at the end of the first entry is 0x0011.
    map.resize(1024, 0xFF);
    EXPECT_EQ(Spi(0xE0000, 1024), map);

    // Image j and its XOR at 0x100000 + 0x8000 j, zeros behind them.
    const char* ids[] = {"2CC40832A600", "2CD40C32AA00", "2CC41832A200"};
    for (DWORD j = 0; j < 3; ++j) {
        SCOPED_TRACE(ids[j]);
        const Bytes image = ImageFor(MakeFlowFlashConf(ids[j]).get(), 0xFF);
        // Slots are 32 KiB apart, so image 2 starts at 0x110000.
        const DWORD at = 0x100000 + 0x8000 * j;
        EXPECT_EQ(Spi(at, scan::RdtUdp::SIZE), image);
        EXPECT_EQ(LeLoad32(Spi(at + scan::RdtUdp::SIZE, 4).data(), 0), PublicW32::CalcXorDword(image.data(), image.size()));
        // The 388 bytes straight after the XOR dword must be zero, not the 0xFF of erased flash.
        EXPECT_EQ(Spi(at + scan::RdtUdp::SIZE + 4, 27648 - 27260), Bytes(27648 - 27260, 0));
    }

    // OBB pages: values cut to their widths, all four check points whatever
    // CHECK_POINT_NUM says, a flash ID without a section all zero.
    Bytes b17a(512, 0);
    const BYTE head[] = {1, 255, 1, 2, 3, 2};
    std::copy(std::begin(head), std::end(head), b17a.begin());
    // Stored little-endian: 4660 is 0x1234, so the bytes are 0x34, 0x12.
    LeStore16(b17a.data(), spiboot::Obb::START_CHECK_BLOCK_ADDR, 4660);
    const WORD points[4][2] = {{10, 512}, {20, 1024}, {30, 0}, {0, 2048}};
    // Check points are numbered from 1, while the array of expected values starts at 0.
    for (std::size_t n = 1; n <= 4; ++n) {
        LeStore16(b17a.data(), spiboot::Obb::PointPage(n), points[n - 1][0]);
        LeStore16(b17a.data(), spiboot::Obb::PointOffset(n), points[n - 1][1]);
    }
    // Sums the first 24 bytes and lands right behind them, so every field before it has to be
    // filled in first.
    LeStore32(b17a.data(), 24, PublicW32::CalcXorDword(b17a.data(), 24));
    EXPECT_EQ(Spi(0x107C00, 512), b17a);
    // The second flash ID is the one without a section.
    EXPECT_EQ(Spi(0x107C00 + 0x8000, 512), Bytes(512, 0));
    const Bytes b27a = Spi(0x107C00 + 0x10000, 512);
    // 300 is 0x12C and keeps its low byte, 0x2C = 44.
    EXPECT_EQ(b27a[spiboot::Obb::CHECK_VALUE], 300 & 0xFF);
    // 70000 - 65536 = 4464 is what 16 bits keep.
    EXPECT_EQ(LeLoad16(b27a.data(), spiboot::Obb::START_CHECK_BLOCK_ADDR), 70000 & 0xFFFF);
    EXPECT_EQ(LeLoad16(b27a.data(), spiboot::Obb::PointPage(4)), 4);

    // The drive's own image went into the fly code before it was written.
    const Bytes own = ImageFor(flash.get(), 0);
    CODE_DATA_INFO udp;
    ASSERT_TRUE(codes.GetCodeDataInfo(E_RDT_FLY_UDP, udp));
    // The code's buffer may be longer than the image, so only the image's length is compared.
    EXPECT_EQ(Bytes(udp.pData, udp.pData + own.size()), own);
    EXPECT_EQ(Spi(0x40200, static_cast<DWORD>(own.size())), own);  // item 1 of the first copy
}

// Feeds the RDT writer one faulty pair of ini files at a time. BuildBoot must return 0 each time,
// and the table managers show whether it stopped before or after building.
TEST_F(SpiFlowTest, RdtWriterRefusals) {
    const std::string ids3 = "[2CC40832A600]\r\n[2CD40C32AA00]\r\n[2CC41832A200]\r\n";
    std::string many12, many2;
    // An entry takes 6 ID bytes and 2 more, so 128 entries would fill the 1024 bytes exactly and
    // the 129th takes it to 1032.
    for (int i = 0; i < 129; ++i) {
        char s[32];
        std::snprintf(s, sizeof s, "[2CC40832%04X]\r\n", i);
        many12 += s;
    }
    // One-byte names from 00 to FF give 256 different sections, one more than the limit of 255.
    for (int i = 0; i < 256; ++i) {
        char s[16];
        std::snprintf(s, sizeof s, "[%02X]\r\n", i);
        many2 += s;
    }
    const struct {
        const char* what;
        std::string idMap;  // empty: no file
        std::string obb;    // empty: no file
        // True where the flash-ID map itself is refused, before any table manager exists. The last
        // two cases fail later and leave managers behind.
        bool builtNothing;
    } cases[] = {
        {"no flash-ID map", "", "[X]\r\n", true},
        {"odd-length name", "[2CC40832A60]\r\n", "[X]\r\n", true},
        {"not hexadecimal", "[2CC40832A6ZZ]\r\n", "[X]\r\n", true},
        {"names of two lengths", "[2CC40832A600]\r\n[2CC4]\r\n", "[X]\r\n", true},
        {"entries past 1024 bytes", many12, "[X]\r\n", true},
        {"more than 255 sections", many2, "[X]\r\n", true},
        {"no OBBParam.ini", ids3, "", false},
        {"flash ID without a configuration", "[2CC40832A6EE]\r\n", "[X]\r\n", false},
    };
    const std::string dir = root.HostPath("ssd/conf/extend flash/spi/");
    ZelTableManager::CODE_MAP code;
    ASSERT_TRUE(codes.GetCodeDataInfo(E_RDT_FLY_CODE, code));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the case before would otherwise stay and hide a missing one. Removing a file
        // that is not there is no error.
        std::filesystem::remove(dir + "FlashIDMap.ini");
        std::filesystem::remove(dir + "OBBParam.ini");
        if (!c.idMap.empty()) WriteSpiConf("FlashIDMap.ini", c.idMap);
        if (!c.obb.empty()) WriteSpiConf("OBBParam.ini", c.obb);
        // A fresh writer for each case, so managers left by the one before cannot be counted.
        CTarqRDTSpiBoot w(CSettingConf::GetInstance()->GetPrivateCfgFilePath(), &codes);
        w.SetCodeMap(flash.get(), code);
        std::vector<TAB_MAP> out;
        EXPECT_EQ(w.BuildBoot(out), 0);
        EXPECT_EQ(w.TabManagers().empty(), c.builtNothing);
    }
}

TEST_F(SpiFlowTest, RdtLayoutReachingTheImagesIsRefused) {
    // A segment-1 item 3 of the second copy lands on image 0.
    ZelTableManager::CODE_MAP code;
    ASSERT_TRUE(codes.GetCodeDataInfo(E_RDT_FLY_CODE, code));
    // The code map only points to these bytes, so they are static and stay valid for as long as it
    // is used.
    static Bytes item(1000, 0x5A);
    ZelTableManager::_CODE_DETAIL_INFO d;
    d.pData = item.data();
    d.dwDataLen = static_cast<DWORD>(item.size());
    // Four items are needed to have an item 3; all four share the same 1000 bytes.
    code.segMap[ZelTableManager::CORE_G0].assign(4, d);
    CTarqRDTSpiBoot w(CSettingConf::GetInstance()->GetPrivateCfgFilePath(), &codes);
    w.SetCodeMap(flash.get(), code);
    std::vector<TAB_MAP> out;
    EXPECT_EQ(w.BuildBoot(out), 0);
    EXPECT_EQ(w.GetPartNameOfFirstErr(), "Boot");
    // The error code proves that the layout check refused it, since a return of 0 alone would fit
    // any failure.
    EXPECT_EQ(w.GetFirstErrorCode(), BOOT_ERR_LAYOUT);
}

// One good write shows which sectors are erased, then four cases each break a single step and must
// make SpiWriteRead fail.
TEST_F(SpiFlowTest, WriteReadTestRefusals) {
    Bytes a(3000, 0x12), b(2000, 0x34), c(100, 0x56);
    // Pieces at 0 to 5000 erase the sectors at 0 and 4096.
    {
        CWRBoot wr;
        wr.SetSpiTarget(name, cmd.get(), flash.get(), &ext);
        // Drops earlier commands from the log, so the erases listed below belong to this call
        // alone.
        simDrive->ClearLog();
        EXPECT_TRUE(wr.SpiWriteRead({Pieces({{0, &a}, {3000, &b}})}));
        // The second piece covers 3000 to 4999 and crosses into the sector at 4096. Both pieces
        // touch sector 0, yet it is erased once.
        EXPECT_EQ(ErasedSectors(), (std::vector<DWORD>{0, 4096}));
    }
    const struct {
        const char* what;
        // Left empty where the maps alone cause the refusal. There 0x56 goes over 0x12, which
        // needs bits turned from 0 to 1, and on NOR flash only an erase does that.
        std::function<void(CSpiNorHandler&)> fault;
        std::vector<TAB_MAP> maps;
    } cases[] = {
        {"a stuck bit", [](CSpiNorHandler& f) { f.StickBits(3001, 0x01, 0); }, {Pieces({{0, &a}, {3000, &b}})}},
        {"a write over unerased bytes", {}, {Pieces({{0, &a}}), Pieces({{100, &c}})}},
        {"an erase refused through its status", [](CSpiNorHandler& f) { f.FailEraseOf(4096); },
         {Pieces({{0, &a}, {3000, &b}})}},
        {"a refused write", [](CSpiNorHandler& f) { f.FailWriteAt(3000); }, {Pieces({{0, &a}, {3000, &b}})}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        simDrive->WithSpiFlash([&](CSpiNorHandler& f) {
            // The simulated flash is shared by the cases, so an old fault would make a later one
            // fail for the wrong reason.
            f.ClearFaults();
            if (k.fault) k.fault(f);
        });
        CWRBoot wr;
        wr.SetSpiTarget(name, cmd.get(), flash.get(), &ext);
        EXPECT_FALSE(wr.SpiWriteRead(k.maps));
    }
}

TEST_F(SpiFlowTest, CheckSpiReadErasesTheFirstMiBAndStopsAtAFailure) {
    EXPECT_TRUE(flow.CheckSpiRead());
    DWORD erases = 0;
    simDrive->WithSpiFlash([&](CSpiNorHandler& f) {
        erases = f.Erases();
        f.FailEraseOf(0x30000);
    });
    // 1 MiB divided into sectors of 4096 bytes.
    EXPECT_EQ(erases, 256u);
    EXPECT_FALSE(flow.CheckSpiRead());
    simDrive->WithSpiFlash([&](CSpiNorHandler& f) { erases = f.Erases(); });
    // The counter runs on from the first check. Sector 0x30000 is number 48, so sectors 0 to 47
    // are erased again, the refused one is not counted and nothing follows it.
    EXPECT_EQ(erases, 256u + 48u);
}

// ---- the boot-information record -----------------------------------------------------------

namespace {

// One boot point made of pieces laid out as a boot manager lays them out.
struct FakeBootPoint {
    // The pieces in reqs point into these buffers. A copy of the struct would still point into the
    // original, so it is used in place.
    Bytes index = Bytes(512, 0), table = Bytes(1024, 0), main0 = Bytes(1024, 0), code4 = Bytes(512, 0x44),
          main1 = Bytes(1024, 0), code7 = Bytes(512, 0x77), later = Bytes(512, 0x99);
    // The tests change pieces by position: 0 is the index, 1 and 2 the table, 3 and 4 the
    // segment-0 main code. Adding one in front shifts them.
    std::vector<_STR_TAB_ADDR_INFO> reqs;

    FakeBootPoint() {
        for (std::size_t i = 0; i < main0.size(); ++i) main0[i] = static_cast<BYTE>(i * 3);
        for (std::size_t i = 0; i < main1.size(); ++i) main1[i] = static_cast<BYTE>(i * 5 + 1);
        LeStore32(index.data(), 4, 0x12345678);
        table[1] = 3;  // boot mode
        // Two counts are non-zero, so the record's count is 2. They stand at places 0 and 2 on
        // purpose: the record still takes the first two RAM addresses, 0x1000 and 0x2000, not the
        // third.
        const WORD units[4] = {3, 0, 5, 0};
        for (std::size_t i = 0; i < 4; ++i) LeStore16(table.data(), 12 + 2 * i, units[i]);
        for (std::size_t i = 0; i < 4; ++i) LeStore32(table.data(), 36 + 4 * i, 0x1000u * (i + 1));
        Add(0, 100, index.data(), 512, 1, 0);
        Add(1, 101, table.data(), 512, 2, 0, 40);
        Add(1, 102, table.data() + 512, 512, 2, 1, 40);
        Add(2, 103, main0.data(), 512, 2, 0, 72);
        Add(2, 104, main0.data() + 512, 512, 2, 1, 72);
        Add(4, 105, code4.data(), 512, 1, 0);
        Add(3, 106, main1.data(), 512, 2, 0);
        Add(3, 107, main1.data() + 512, 512, 2, 1);
        Add(7, 108, code7.data(), 512, 1, 0);
        Add(2, 109, later.data(), 512, 1, 0, 72, 1);  // another boot number: not this point's
    }
    void Add(DWORD kind, DWORD row, BYTE* data, DWORD len, WORD count, WORD number, BYTE ecc = 0, DWORD bootNo = 0) {
        _STR_TAB_ADDR_INFO r;
        r.dwTabKind = kind;
        r.dwRow = r.dwRowAgain = row;
        r.dwLen = len;
        r.wPieceCnt = count;
        r.wPieceNo = number;
        r.byEccMode = ecc;
        r.dwBootNo = bootNo;
        // Only the index piece carries 7, so a 7 in the record proves that the value was taken
        // from that piece.
        r.dwBlkOrPoint = kind == 0 ? 7 : 1;
        r.byCh = 1;
        r.byCe = 2;
        r.pData = data;
        reqs.push_back(r);
    }
    // Returns pointers into reqs, valid until it grows. The default kind 99 matches no piece, so
    // nothing is dropped.
    std::vector<const _STR_TAB_ADDR_INFO*> Pieces(DWORD dropKind = 99) const {
        std::vector<const _STR_TAB_ADDR_INFO*> out;
        for (const auto& r : reqs)
            if (r.dwTabKind != dropKind) out.push_back(&r);
        return out;
    }
};

class BootInfoTest : public testsupport::ToolTreeTest {};

}  // namespace

// Builds the expected 40-byte record by hand and compares it in both main codes and in the writer,
// then recomputes the table sums from the patched buffers.
TEST_F(BootInfoTest, RecordAndTableSumsFollowThePieces) {
    ASSERT_TRUE(PublicW32::IIniFile(CSettingConf::GetInstance()->GetCfgPath())
                    .WriteString("BOOT_CFG", "CS_BT_FAST_BOOT", "TRUE"));
    FakeBootPoint bp;
    CWRBoot wr;
    // Changes the buffers themselves: the record goes into main0 and main1, the sums into table.
    ASSERT_TRUE(wr.PrepareBootInfo(bp.Pieces(), 0));
    Bytes want(BootInfo::SIZE, 0);
    LeStore32(want.data(), BootInfo::INDEX_ROW, 100);
    LeStore16(want.data(), BootInfo::POINT, 7);
    want[BootInfo::CHANNEL] = 1;
    want[BootInfo::CE] = 2;
    want[BootInfo::COUNT] = 2;  // two non-zero unit counts of segment 0
    want[BootInfo::TAB_ECC] = 40;
    want[BootInfo::CODE_ECC] = 72;
    want[BootInfo::BOOT_MODE_3] = 1;
    LeStore32(want.data(), BootInfo::INFO_RAM_ADDR, 0x12345678);
    LeStore32(want.data(), BootInfo::RAM_ADDRS, 0x1000);
    LeStore32(want.data(), BootInfo::RAM_ADDRS + 4, 0x2000);
    LeStore32(want.data(), BootInfo::FAST_BOOT, 1);
    // The record takes bytes 164 to 203 of the code.
    EXPECT_EQ(Bytes(bp.main0.begin() + 164, bp.main0.begin() + 204), want);
    // The segment-1 code carries the count of its pieces + 1.
    want[BootInfo::COUNT] = 3;
    EXPECT_EQ(Bytes(bp.main1.begin() + 164, bp.main1.begin() + 204), want);
    // The writer keeps the record as it was last written, with the segment-1 count of 3.
    EXPECT_EQ(Bytes(wr.Record().begin(), wr.Record().end()), want);
    // The piece of another boot number counts in no sum.
    const auto x = [](const Bytes& b) { return PublicW32::CalcXorDword(b.data(), b.size()); };
    // Segment 0's sum is at byte 28 and segment 1's at 32, both over code that already contains
    // the record.
    EXPECT_EQ(LeLoad32(bp.table.data(), 28), x(bp.main0) ^ x(bp.code4));
    EXPECT_EQ(LeLoad32(bp.table.data(), 32), x(bp.main1) ^ x(bp.code7));
    // Taken over bytes 1 to 1023, both sums included, so it only fits if it was made after them.
    EXPECT_EQ(bp.table[0], PublicW32::CalcXorByte(bp.table.data() + 1, 1023));
}

// Breaks one precondition at a time; each must be refused before the main code is touched.
TEST_F(BootInfoTest, MissingKindsAndShortBuffersAreRefused) {
    struct Case {
        const char* what;
        DWORD dropKind;
        std::function<void(FakeBootPoint&)> change;
    };
    const Case cases[] = {
        {"no boot index", 0, {}},
        {"no segment-0 main code", 2, {}},
        {"no boot table", 1, {}},
        {"no boot table piece 0", 99, [](FakeBootPoint& b) { b.reqs[1].wPieceNo = 1; }},
        {"main code too short for the record", 99,
         [](FakeBootPoint& b) {
             // Two pieces of 100 bytes end at 200, short of the 204 the record needs. The second
             // is moved up to stay adjacent, so the length is the only thing wrong.
             b.reqs[3].dwLen = b.reqs[4].dwLen = 100;
             b.reqs[4].pData = b.reqs[3].pData + 100;
         }},
        {"boot table pieces apart", 99, [](FakeBootPoint& b) { b.reqs[2].pData = b.later.data(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBootPoint bp;
        if (c.change) c.change(bp);
        // Taken after the case's change, so the comparison sees only what PrepareBootInfo does.
        const Bytes before = bp.main0;
        CWRBoot wr;
        EXPECT_FALSE(wr.PrepareBootInfo(bp.Pieces(c.dropKind), 0));
        EXPECT_EQ(bp.main0, before);  // nothing copied into the code
    }
}

// Uses the pieces of a good run without their boot table, which makes WriteBoot fail, and the
// erase counts show that the drive had been erased by then.
TEST_F(BootFlowTest, MapWithoutBootTableFailsAfterTheWholeDriveWasErased) {
    Switch("B17A-1x1x1x2");
    std::vector<TAB_MAP> maps;
    CBootFlowCtrl probe;
    probe.Init(normal.get(), slc.get(), name, flash.get(), &ext, cmd.get());
    ASSERT_TRUE(probe.DoBootTest(maps, &fdl));
    TAB_MAP noTable;
    for (const auto& r : maps.at(0))
        if (r.dwTabKind != TAB_KIND_BOOT_TAB) {
            // Copies the piece with its pData pointer, not the bytes behind it, so the probe's
            // data is still in use by the second write.
            ASSERT_TRUE(noTable.Insert(r));
        }
    // A fresh drive, so the erases counted below do not come from the probe's run.
    Attach();
    CWRBoot wr;
    ASSERT_TRUE(wr.Init(name, flash.get(), &ext, normal.get(), &fdl, cmd.get()));
    EXPECT_FALSE(wr.WriteBoot({noTable}));
    const DWORD lastBlock = drive->part.blocks - 1;
    // An erase of either of the last two blocks is enough, so a single defective block at the end
    // does not fail the check.
    EXPECT_GE(simDrive->EraseCount(0, 0, 0, lastBlock) + simDrive->EraseCount(0, 0, 0, lastBlock - 1), 1u);
}
