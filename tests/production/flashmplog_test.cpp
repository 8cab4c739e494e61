/*
 * Checks how a run's log folder is packed into records, zipped and cut into the chunks meant for
 * the drive's flash, and how the bad-block lists answer. PackFolderFiles writes
 * CompressSrcFile.bin into the folder, CompressSrcFiles wraps that in a zip with one entry, and
 * BuildFmlChunks turns the zip's bytes into a header and pieces; SaveMpLog2Flash starts from the
 * finished zip. The packing tests use real files under a temporary tool root and read the results
 * back with UnpackRecords and ReadZip. The object tests take their drive and disk record from the
 * production fixture.
 */
#include "production/FlashMpLog.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Checksum.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "tests/production/ProductionFixture.h"
#include "deviceio/CdbFields.h"
#include "platform/path.h"
#include "tests/support/PackedRunLog.h"
#include "tests/support/TempToolRoot.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ToolRootTest;

using testsupport::UnpackRecords;

class FlashMpLogPack : public ToolRootTest {
protected:
    std::string Folder() const { return root.HostPath("run"); }
    // The packed file lies inside the folder being packed, so the packer has to leave its own
    // output out of the records.
    std::string Packed() const { return root.HostPath("run/CompressSrcFile.bin"); }
};

TEST_F(FlashMpLogPack, SortedRecordsWithRelativePaths) {
    root.WriteFile("run/b.txt", "second");
    root.WriteFile("run/a.txt", "first");
    // The explicit length is needed because the content starts with a NUL.
    root.WriteFile("run/sub/c.bin", std::string("\0\1\2", 3));
    root.WriteFile("run/empty.txt", "");
    // The old content must be neither packed as a record nor left in the result.
    root.WriteFile("run/CompressSrcFile.bin", "stale packed file of an earlier run");
    // The trailing backslash must not double the one that starts each relative path; other tests
    // pass the folder without it.
    ASSERT_TRUE(CFlashMpLog::PackFolderFiles(Folder() + "\\", Packed()));
    const auto records = UnpackRecords(root.ReadFile("run/CompressSrcFile.bin"));
    // Sorted by path, not in the order of writing, and an empty file still gets a record.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"\\a.txt", "first"}, {"\\b.txt", "second"}, {"\\empty.txt", ""}, {"\\sub\\c.bin", std::string("\0\1\2", 3)}};
    EXPECT_EQ(records, want);
}

TEST_F(FlashMpLogPack, RelativePathAtAndOverTheField) {
    const std::string fits(packrec::PATH_LEN - 1, 'f');   // "\" + 127: exactly 128, no terminator
    const std::string over(packrec::PATH_LEN, 'o');       // 129: skipped
    root.WriteFile("run/" + fits, "kept");
    root.WriteFile("run/" + over, "lost");
    CLogManage log("packlog");
    // A path that is too long is skipped and logged, but does not make the packing fail.
    ASSERT_TRUE(CFlashMpLog::PackFolderFiles(Folder(), Packed(), &log));
    const std::string packed = root.ReadFile("run/CompressSrcFile.bin");
    // One record header and the four bytes of "kept": the skipped file leaves nothing behind.
    ASSERT_EQ(packed.size(), packrec::DATA + 4);
    // The field is read at its full length, as a path that fills it has no terminator to stop at.
    EXPECT_EQ(packed.substr(packrec::PATH, packrec::PATH_LEN), "\\" + fits);
    EXPECT_EQ(packed.substr(packrec::DATA), "kept");
    const std::string debug = testsupport::ReadHostFile(plat::ToHostPath(log.GetLogPath() + "\\debuglog.txt"));
    EXPECT_NE(debug.find(over), std::string::npos) << debug;
}

// An empty folder counts as success yet produces no packed file, so a caller cannot take true to
// mean that one exists. A missing folder is a failure.
TEST_F(FlashMpLogPack, EmptyAndMissingFolders) {
    fs::create_directories(Folder());
    EXPECT_TRUE(CFlashMpLog::PackFolderFiles(Folder(), Packed()));
    EXPECT_FALSE(root.Exists("run/CompressSrcFile.bin"));
    EXPECT_FALSE(CFlashMpLog::PackFolderFiles(root.HostPath("nothere"), root.HostPath("nothere/x.bin")));
}

// The single entry of a zip: its name and content.
std::pair<std::string, std::string> ReadZip(const std::string& zipPath) {
    unzFile uf = unzOpen64(zipPath.c_str());
    EXPECT_NE(uf, nullptr);
    // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
    // value, so a failed open has to return here before the handle is used.
    if (uf == nullptr) return {};
    unz_global_info64 gi{};
    unzGetGlobalInfo64(uf, &gi);
    EXPECT_EQ(gi.number_entry, 1u);
    unzGoToFirstFile(uf);
    char name[256] = {};
    unz_file_info64 fi{};
    unzGetCurrentFileInfo64(uf, &fi, name, sizeof(name), nullptr, 0, nullptr, 0);
    EXPECT_EQ(fi.compression_method, static_cast<uLong>(Z_DEFLATED));
    std::string data(fi.uncompressed_size, '\0');
    unzOpenCurrentFile(uf);
    const int got = unzReadCurrentFile(uf, data.data(), static_cast<unsigned>(data.size()));
    // The read returns the byte count or a negative error, so this catches a short read as well.
    EXPECT_EQ(got, static_cast<int>(data.size()));
    unzCloseCurrentFile(uf);
    unzClose(uf);
    return {name, data};
}

TEST_F(FlashMpLogPack, CompressGivesOneNamedEntry) {
    root.WriteFile("run/debuglog.txt", std::string(70000, 'x'));
    root.WriteFile("run/ParamLog.bin", "param");
    ASSERT_TRUE(CFlashMpLog::CompressSrcFiles(Folder(), Folder() + "\\CompressDesFile.bin"));
    const auto [name, data] = ReadZip(root.HostPath("run/CompressDesFile.bin"));
    EXPECT_EQ(name, "CompressSrcFile.bin");
    EXPECT_EQ(data, root.ReadFile("run/CompressSrcFile.bin"));
    // Just the two logs are in the records; the packed file written beside them is not.
    EXPECT_EQ(UnpackRecords(data).size(), 2u);
}

TEST_F(FlashMpLogPack, UnwrittenZipFails) {
    root.WriteFile("run/a.txt", "a");
    // The zip's place is a folder: nothing can be written there.
    fs::create_directories(root.HostPath("run2/CompressDesFile.bin"));
    // Packing itself can succeed here, so the failure to write the zip must be passed on.
    EXPECT_FALSE(CFlashMpLog::CompressSrcFiles(Folder(), root.HostPath("run2/CompressDesFile.bin")));
    // A missing source must fail without leaving an empty zip behind.
    EXPECT_FALSE(CFlashMpLog::ZipFile(root.HostPath("run/none.bin"), root.HostPath("run/z.bin")));
    EXPECT_FALSE(root.Exists("run/z.bin"));
}

TEST(FlashMpLogChunks, HeaderAndPiecesOfTheZip) {
    // 8192 + 1024 bytes per page: B = 90 x 32 = 2880, P = 2876.
    const DWORD maxBytes = 9216;
    // The division comes first and drops its remainder: 9216 / 102 is 90, not 90.35.
    const DWORD b = maxBytes / 102 * 32, p = b - 4;
    const struct {
        DWORD len;
        std::size_t dataChunks;
    } cases[] = {{1, 1}, {p, 1}, {3 * p, 3}, {3 * p + 1, 4}, {70000, (70000 + p - 1) / p}};
    // The lengths sit on the piece limits: 3 x 2876 = 8628 bytes fill three pieces, one byte more
    // needs a fourth, and 70000 bytes need 25, the last holding 976.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<BYTE> zip(c.len);
        // The pattern repeats after 256 bytes, and 2876 is no multiple of that, so swapped
        // neighbouring pieces would show in the joined data.
        for (DWORD i = 0; i < c.len; ++i) zip[i] = static_cast<BYTE>(i * 13 + 1);
        const auto chunks = CFlashMpLog::BuildFmlChunks(zip, maxBytes);
        ASSERT_EQ(chunks.size(), 1 + c.dataChunks);
        const BYTE* h = chunks[0].data();
        ASSERT_EQ(chunks[0].size(), 24u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), std::string("FML\0", 4));
        // This count can be one higher than the number of data chunks: for 2876 bytes it is (2880
        // + 2875) / 2876 = 2, though one piece follows. For 8629 bytes both are 4.
        EXPECT_EQ(CdbFields::GetLe32(h + 4), (b + c.len - 1) / p);  // the count keeps its own formula
        EXPECT_EQ(CdbFields::GetLe32(h + 8), p);
        EXPECT_EQ(CdbFields::GetLe32(h + 12), c.len);
        // The data hash covers the whole zip, also beyond 64 KiB.
        DWORD whole = 0x004C4D46;
        for (BYTE x : zip) whole = whole * 33 + x;
        EXPECT_EQ(CdbFields::GetLe32(h + 16), whole);
        // The header's own hash covers its first 20 bytes, the data hash at 16 included, so it has
        // to be computed last.
        EXPECT_EQ(CdbFields::GetLe32(h + 20), PublicW32::CalcHash33(h, 20, 0x004C4D46));
        std::vector<BYTE> joined;
        for (std::size_t k = 1; k < chunks.size(); ++k) {
            EXPECT_LE(chunks[k].size(), p);
            joined.insert(joined.end(), chunks[k].begin(), chunks[k].end());
        }
        EXPECT_EQ(joined, zip);
    }
    // No data gives no chunks at all, not a lone header. A page size of 0 would make b 0 and wrap
    // p below zero, so it gives none either.
    EXPECT_TRUE(CFlashMpLog::BuildFmlChunks({}, maxBytes).empty());
    EXPECT_TRUE(CFlashMpLog::BuildFmlChunks({1, 2}, 0).empty());
}

// Adds nothing to its base; it gives these tests a suite name and the base's drive and rec.
class FlashMpLogObject : public prodtest::ProductionTest {};

TEST_F(FlashMpLogObject, BuiltForTheDriveWithBadBlocksPerDie) {
    CFlashMpLog fml(drive->part.flashId, nullptr, rec.tChannelModel, rec.tCeModel);
    ASSERT_NE(fml.FlashConf(), nullptr);
    EXPECT_EQ(fml.FlashConf()->m_tFlashParam.wTotalBlock, drive->part.blocks);
    EXPECT_EQ(fml.ChannelModel().byChannelNum, rec.tChannelModel.byChannelNum);
    EXPECT_EQ(std::memcmp(&fml.CeModel(), &rec.tCeModel, sizeof rec.tCeModel), 0);

    CLogManage log("fmlbad");
    // The entries start with channel, CE and LUN and end with the block, as the log lines below
    // show: {5, 9, 0, 0, 3} is named "ch 5 ce 9 lun 0 blk 3".
    fml.SetFmlBadBlocks({{0, 0, 0, 0, 7}, {1, 1, 1, 0, 9}, {0, 0, 0, 0, 65535}, {5, 9, 0, 0, 3}, {3, 3, 4, 0, 8}}, &log);
    // Block 65535 is kept like any other block number, not taken as an end mark.
    EXPECT_EQ(fml.BadBlocks(0, 0, 0).size(), 2u);
    EXPECT_TRUE(fml.IsFmlBadBlock(1, 1, 1, 9));
    EXPECT_FALSE(fml.IsFmlBadBlock(1, 1, 0, 9));
    EXPECT_TRUE(fml.IsFmlBadBlock(0, 0, 0, 65535));
    EXPECT_TRUE(fml.IsFmlBadBlock(5, 9, 0, 3)) << "dies beyond the 4 x 4 x 4 lists still count";
    EXPECT_TRUE(fml.IsFmlBadBlock(3, 3, 4, 8));
    // A die beyond the lists returns an empty list although it has a bad block, so IsFmlBadBlock
    // is the one to ask about a single block.
    EXPECT_TRUE(fml.BadBlocks(5, 9, 0).empty());
    // Only the two beyond the lists are named in the log.
    const std::string debug = testsupport::ReadHostFile(plat::ToHostPath(log.GetLogPath() + "\\debuglog.txt"));
    EXPECT_NE(debug.find("ch 5 ce 9 lun 0 blk 3"), std::string::npos) << debug;
    EXPECT_NE(debug.find("ch 3 ce 3 lun 4 blk 8"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("blk 7"), std::string::npos) << debug;
    // A second call replaces the lists.
    fml.SetFmlBadBlocks({{2, 0, 0, 0, 1}});
    EXPECT_FALSE(fml.IsFmlBadBlock(1, 1, 1, 9));
    // The blocks kept outside the lists are dropped by the new call too.
    EXPECT_FALSE(fml.IsFmlBadBlock(5, 9, 0, 3));
    EXPECT_TRUE(fml.IsFmlBadBlock(2, 0, 0, 1));
}

TEST_F(FlashMpLogObject, SaveToFlashStopsAtItsSwitch) {
    CFlashMpLog fml(drive->part.flashId, nullptr, rec.tChannelModel, rec.tCeModel);
    const std::string zip = root.WriteFile("run/CompressDesFile.bin", std::string(5000, 'z'));
    const std::string empty = root.WriteFile("run/empty.bin", "");
    EXPECT_TRUE(fml.SaveMpLog2Flash(zip)) << "switch off: the stream is built, the drive untouched";
    EXPECT_FALSE(fml.SaveMpLog2Flash(empty));
    EXPECT_FALSE(fml.SaveMpLog2Flash(root.HostPath("run/none.bin")));
    // The object already exists, so the switch is read at the time of saving. The zip is the one
    // accepted above, which leaves the write as the reason for the failure.
    SetPrivate("DEBUG", "IS_WRITE_FLASH_LOG", "True");
    EXPECT_FALSE(fml.SaveMpLog2Flash(zip)) << "no code manager and environment given: never a silent success";
}

}  // namespace
