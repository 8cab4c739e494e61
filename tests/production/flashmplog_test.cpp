#include "production/FlashMpLog.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/LogManage.h"
#include "deviceio/CdbFields.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ToolRootTest;

// The packed file's records as (relative path, bytes).
std::vector<std::pair<std::string, std::string>> Unpack(const std::string& packed) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos + packrec::DATA <= packed.size()) {
        const auto* p = reinterpret_cast<const BYTE*>(packed.data() + pos);
        const ULONGLONG len = CdbFields::GetLe32(p) | (ULONGLONG{CdbFields::GetLe32(p + 4)} << 32);
        const char* path = packed.data() + pos + packrec::PATH;
        const std::string rel(path, strnlen(path, packrec::PATH_LEN));
        if (pos + packrec::DATA + len > packed.size()) break;
        out.emplace_back(rel, packed.substr(pos + packrec::DATA, len));
        pos += packrec::DATA + len;
    }
    EXPECT_EQ(pos, packed.size()) << "trailing bytes in the packed file";
    return out;
}

class FlashMpLogPack : public ToolRootTest {
protected:
    std::string Folder() const { return root.HostPath("run"); }
    std::string Packed() const { return root.HostPath("run/CompressSrcFile.bin"); }
};

TEST_F(FlashMpLogPack, SortedRecordsWithRelativePaths) {
    root.WriteFile("run/b.txt", "second");
    root.WriteFile("run/a.txt", "first");
    root.WriteFile("run/sub/c.bin", std::string("\0\1\2", 3));
    root.WriteFile("run/empty.txt", "");
    root.WriteFile("run/CompressSrcFile.bin", "stale packed file of an earlier run");
    ASSERT_TRUE(CFlashMpLog::PackFolderFiles(Folder() + "\\", Packed()));
    const auto records = Unpack(root.ReadFile("run/CompressSrcFile.bin"));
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
    ASSERT_TRUE(CFlashMpLog::PackFolderFiles(Folder(), Packed(), &log));
    const std::string packed = root.ReadFile("run/CompressSrcFile.bin");
    ASSERT_EQ(packed.size(), packrec::DATA + 4);
    EXPECT_EQ(packed.substr(packrec::PATH, packrec::PATH_LEN), "\\" + fits);
    EXPECT_EQ(packed.substr(packrec::DATA), "kept");
    const std::string debug = testsupport::ReadHostFile(plat::ToHostPath(log.GetLogPath() + "\\debuglog.txt"));
    EXPECT_NE(debug.find(over), std::string::npos) << debug;
}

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
    EXPECT_EQ(Unpack(data).size(), 2u);
}

TEST_F(FlashMpLogPack, UnwrittenZipFails) {
    root.WriteFile("run/a.txt", "a");
    // The zip's place is a folder: nothing can be written there.
    fs::create_directories(root.HostPath("run2/CompressDesFile.bin"));
    EXPECT_FALSE(CFlashMpLog::CompressSrcFiles(Folder(), root.HostPath("run2/CompressDesFile.bin")));
    EXPECT_FALSE(CFlashMpLog::ZipFile(root.HostPath("run/none.bin"), root.HostPath("run/z.bin")));
    EXPECT_FALSE(root.Exists("run/z.bin"));
}

}  // namespace
