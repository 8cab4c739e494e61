/*
 * Builds the fixture tree in a test's root and keeps two forms of each packed file in step: the
 * .dat block below the root and its plain text copy in the temporary tool folder. InstallToolTree
 * copies, packs and then unpacks; the later helpers edit the text copies, so they need an
 * installed tree. ToolTreeTest runs the installation in SetUp and drops the configuration
 * singleton on both sides of a test, so that no settings carry over.
 */
#include "tests/support/ToolTree.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/CompressBlock.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

void WriteHost(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// The station path of a file below the root: the tool folder, then '\'-separated parts.
std::string StationPath(const TempToolRoot& root, const std::string& rel) {
    // Only the part after the root gets backslashes: "ssd/conf/a.dat" becomes the root followed by
    // "\ssd\conf\a.dat".
    std::string r = rel;
    for (char& c : r)
        if (c == '/') c = '\\';
    if (r.empty() || r[0] != '\\') r.insert(r.begin(), '\\');
    return root.Host() + r;
}

}  // namespace

void WritePacked(const TempToolRoot& root, const std::string& rel, const std::string& text) {
    // The packer is offered 12 bytes less than the buffer holds. A text of 1000 bytes gives a
    // buffer of 1000 + 100 + 64 + 12 = 1176 and a len of 1164; after the call len is taken as the
    // length of the finished block.
    std::vector<BYTE> block(text.size() + text.size() / 10 + 64 + 12);
    DWORD len = static_cast<DWORD>(block.size() - 12);
    // A failed ASSERT_TRUE returns from this function only, so a caller's loop goes on to its next
    // file.
    ASSERT_TRUE(PublicW32::CompressTextBlock(text, block.data(), len, false)) << rel;
    WriteHost(root.HostPath(rel), std::string(reinterpret_cast<const char*>(block.data()), len));
}

std::string TextCopyHostPath(const TempToolRoot& root, const std::string& rel) {
    std::string copy;
    GetDatTempTxtPath(StationPath(root, rel), copy);
    return plat::ToHostPath(copy);
}

void UnpackToolTree(const TempToolRoot& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root.Host())) {
        // The comparison is case-sensitive, so a name ending in ".DAT" would be passed over.
        if (!entry.is_regular_file() || entry.path().extension() != ".dat") continue;
        const std::string block = ReadHostFile(entry.path().string());
        std::string text;
        ASSERT_TRUE(PublicW32::UncompressBlockToText(reinterpret_cast<const BYTE*>(block.data()),
                                                     static_cast<DWORD>(block.size()), text))
            << entry.path();
        const std::string rel = fs::relative(entry.path(), root.Host()).string();
        WriteHost(TextCopyHostPath(root, rel), text);
    }
}

void InstallToolTree(const TempToolRoot& root) {
    CopyFixture("tool", root);
    const fs::path plain = fs::path(STATION_TEST_DATA) / "tool-dat";
    for (const auto& entry : fs::recursive_directory_iterator(plain)) {
        if (!entry.is_regular_file()) continue;
        // The relative name is kept as it is, so a plain text must already be called .dat for the
        // unpacking below to find it.
        WritePacked(root, fs::relative(entry.path(), plain).string(), ReadHostFile(entry.path().string()));
    }
    // This comes last so that it covers both the blocks copied with the tree and those just
    // packed.
    UnpackToolTree(root);
}

bool GiveTheCodeTree(const TempToolRoot& root, const std::string& flashId) {
    const std::string copy = TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat");
    std::string text = ReadHostFile(copy);
    const std::size_t head = text.find("[" + flashId + "]");
    if (head == std::string::npos) return false;
    const std::size_t line = text.find('\n', head);
    if (line == std::string::npos) return false;
    // Both searches start at the end of the header line, and npos is the largest value. A key at
    // 500 with the next section at 800 counts as present; a key at 900 belongs to a later section,
    // and a missing key never compares less. In the last section the right side is npos, so a key
    // that is found still counts.
    if (text.find("SCAN_CODE_PATH", line) < text.find("\n[", line)) return true;
    // Inserting directly after the header line keeps the new keys inside this record.
    text.insert(line + 1, "SCAN_CODE_PATH=\\ssd\\code\\B27A\\scan\\RdtScan.bin\r\n"
                          "BT_CFG_FILE_PATH=\\ssd\\code\\B27A\\btCfg\r\n"
                          "MP_CFG_FILE_PATH=\\ssd\\code\\B27A\\mpCfg\r\n"
                          "BT_CODE_PATH=\\ssd\\code\\B27A\\bt\r\n"
                          "MP_CODE_PATH=\\ssd\\code\\B27A\\mp\r\n");
    // Only the text copy changes. Another UnpackToolTree would rewrite it from the .dat and lose
    // these keys.
    WriteHost(copy, text);
    return true;
}

void OverlayFlashSections(const TempToolRoot& root, const std::string& fixture) {
    const fs::path base = fs::path(STATION_TEST_DATA) / "flash-sections" / fixture;
    ASSERT_TRUE(fs::is_directory(base)) << base;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), base).string();
        const std::string copy = TextCopyHostPath(root, rel);
        if (!fs::exists(copy)) {
            // A file the tree lacks comes whole, packed as shipped.
            const std::string text = ReadHostFile(entry.path().string());
            WritePacked(root, rel, text);
            WriteHost(copy, text);
            continue;
        }
        const PublicW32::IIniFile from(entry.path().string());
        // The keys are written one at a time into the existing copy, so the fixture needs to name
        // only the values it changes.
        const PublicW32::IIniFile to(copy);
        std::vector<std::string> sections;
        from.GetSectionNames(sections);
        for (const std::string& section : sections) {
            std::vector<std::string> keys, values;
            from.GetSection(section, keys, values);
            for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i)
                ASSERT_TRUE(to.WriteString(section, keys[i], values[i])) << copy << " " << keys[i];
        }
    }
}

void PackScanScripts(const TempToolRoot& root) {
    for (const char* name : {"LOAD_DEVINFO_SCAN", "SAVE_DEVINFO_SCAN", "FAST_CONCURRENT", "ERASE_S_HIGH_SCAN", "ERASE"}) {
        const std::string rel = std::string("public/Script/") + name;
        WritePacked(root, rel + ".dat", root.ReadFile(rel + ".lua"));
    }
}

void RemoveTempToolFolder() {
    std::string dir;
    GetTempRootDir(dir);
    const std::string host = plat::ToHostPath(dir);
    // Only ever a folder of its own below a temporary location.
    if (host.size() > 4 && host != "/" && fs::is_directory(host)) {
        std::error_code ec;
        fs::remove_all(host, ec);
    }
}

void ToolTreeTest::SetUp() {
    // Any instance left over is released before the new tree is installed, so the first Conf() of
    // this test reads the new files.
    CSettingConf::ReleaseInstance();
    // The process-wide reservations of an earlier test are not this one's.
    {
        // Both containers are cleared under one lock, so a thread that takes the same mutex can't
        // see one emptied and the other not.
        CReservedSerials& reserved = ReservedSerials();
        plat::MutexLock lock(reserved.mutex);
        reserved.byPort.clear();
        reserved.taken.clear();
    }
    InstallToolTree(root);
}

// Pass begin with ten digits to match SN_LEN and the mask. The default range, 0000000100 to
// 0000009999, spans 9900 numbers with both ends counted.
void ToolTreeTest::SequentialSerials(const std::string& begin) {
    const PublicW32::IIniFile p = Param();
    p.WriteString("SERIAL_NO", "SN_TYPE", "2");
    p.WriteString("SERIAL_NO", "SN_LEN", "10");
    p.WriteString("SERIAL_NO", "SERIAL_MASK", "##########");
    p.WriteString("SERIAL_NO", "BEGIN_SERIAL", begin);
    p.WriteString("SERIAL_NO", "END_SERIAL", "0000009999");
}

void ToolTreeTest::TearDown() {
    // The root member is destroyed only after TearDown, so its folders are still registered while
    // the temporary folder is looked up.
    CSettingConf::ReleaseInstance();
    RemoveTempToolFolder();
}

}  // namespace testsupport
