// The debug build's utilities: packed-block files and the configuration
// folder's working copies, file comparison, the configuration folder's
// setting, serial ports from a recorded device tree, the registry stand-in
// and the small helpers.
#include <algorithm>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Checksum.h"
#include "common/CompressBlock.h"
#include "common/LeBytes.h"
#include "mirrordata/extras/PublicW32Extras.h"
#include "platform/notify.h"
#include "platform/path.h"
#include "platform/sysfs.h"
#include "tests/support/TempToolRoot.h"

#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadHostFile;

class UtilitiesTest : public testsupport::ToolRootTest {
protected:
    std::string Station(const std::string& rel) { return root.Host() + "/" + rel; }

    // A packed block of text; complement stores the checksum complemented.
    static std::string Pack(const std::string& text, bool complement = false) {
        std::string block(text.size() + 256, '\0');
        auto len = static_cast<DWORD>(block.size());
        EXPECT_TRUE(PublicW32::CompressStringToBlock(text, reinterpret_cast<BYTE*>(block.data()), len, complement));
        block.resize(len);
        return block;
    }
    // The block with its stream cut to about half, its checksum made to match:
    // a block whose stream ends early.
    static std::string CutStream(const std::string& block) {
        std::string stream = block.substr(PublicW32::QVOB_HEADER_SIZE);
        stream.resize((stream.size() / 2) & ~std::size_t{3});
        std::string cut = block.substr(0, PublicW32::QVOB_HEADER_SIZE);
        LeStore32(reinterpret_cast<BYTE*>(cut.data()), 4,
                  PublicW32::CalcXorDword(reinterpret_cast<const BYTE*>(stream.data()), static_cast<DWORD>(stream.size())));
        return cut + stream;
    }
    static BOOL Unpack(const std::string& block, std::string& text) {
        return PublicW32::UncompressBlockToString(reinterpret_cast<const BYTE*>(block.data()),
                                                  static_cast<DWORD>(block.size()), text);
    }
};

TEST_F(UtilitiesTest, PackedFilesRoundTripAndPlainFilesPassThrough) {
    const std::string text = "[PATH]\r\nKEY=\xD6\xD0\xCE\xC4\r\n";
    root.WriteFile("a.txt", text);
    ASSERT_TRUE(PublicW32::PackFile(Station("a.txt"), Station("packed/a.dat")));
    EXPECT_EQ(PublicW32::CheckBlockHeader(root.ReadFile("packed/a.dat").data(),
                                          static_cast<DWORD>(root.ReadFile("packed/a.dat").size())),
              1);
    ASSERT_TRUE(PublicW32::UnpackFile(Station("packed/a.dat"), Station("out/a.txt")));
    EXPECT_EQ(root.ReadFile("out/a.txt"), text);
    // A plain file, and a block with the complemented checksum.
    ASSERT_TRUE(PublicW32::UnpackFile(Station("a.txt"), Station("out/plain.txt")));
    EXPECT_EQ(root.ReadFile("out/plain.txt"), text);
    root.WriteFile("c.dat", Pack(text, true));
    ASSERT_TRUE(PublicW32::UnpackFile(Station("c.dat"), Station("out/c.txt")));
    EXPECT_EQ(root.ReadFile("out/c.txt"), text);
    // Nothing to read, or a buffer without room for the header.
    EXPECT_FALSE(PublicW32::PackFile(Station("missing.txt"), Station("m.dat")));
    EXPECT_FALSE(PublicW32::UnpackFile(Station("missing.dat"), Station("m.txt")));
    BYTE small[8];
    DWORD len = sizeof(small);
    EXPECT_FALSE(PublicW32::CompressStringToBlock(text, small, len, false));
}

TEST_F(UtilitiesTest, HostilePackedHeadersFailCleanly) {
    const std::string good = Pack(std::string(1000, 'x'));
    std::string text = "kept";
    // A valid checksum over a header that declares 4 GiB: refused before any allocation.
    std::string huge = good;
    LeStore32(reinterpret_cast<BYTE*>(huge.data()), 8, 0xFFFFFFF0u);
    EXPECT_FALSE(Unpack(huge, text));
    EXPECT_EQ(text, "kept");
    root.WriteFile("huge.dat", huge);
    EXPECT_FALSE(PublicW32::UnpackFile(Station("huge.dat"), Station("huge.txt")));
    EXPECT_FALSE(root.Exists("huge.txt"));
    // Just over the limit, and a stream that ends early.
    LeStore32(reinterpret_cast<BYTE*>(huge.data()), 8, PublicW32::MAX_UNPACKED_TEXT + 1);
    EXPECT_FALSE(Unpack(huge, text));
    EXPECT_EQ(PublicW32::CheckBlockHeader(CutStream(good).data(), static_cast<DWORD>(CutStream(good).size())), 1);
    EXPECT_FALSE(Unpack(CutStream(good), text));
    EXPECT_EQ(text, "kept");
    // A damaged checksum: not a block, so its bytes are taken as text up to
    // the first NUL, never beyond the buffer.
    std::string bad = good;
    bad[4] = static_cast<char>(bad[4] ^ 1);
    ASSERT_TRUE(Unpack(bad, text));
    EXPECT_EQ(text, bad.substr(0, std::strlen(bad.c_str())));
    std::string noNul(40, 'Q');
    ASSERT_TRUE(Unpack(noNul, text));
    EXPECT_EQ(text, noNul);
}

// A block whose stream really unpacks to its declared size: at the limit it
// is taken, one byte over it is refused though the stream is whole. Files the
// same: one of exactly the limit is read, one byte longer is not.
TEST_F(UtilitiesTest, PackedSizeLimitHoldsForInputThatReallyReachesIt) {
    auto blockOf = [](DWORD plain) {
        z_stream zs{};
        EXPECT_EQ(deflateInit(&zs, 1), Z_OK);
        const std::string piece(1u << 20, 'x');
        std::string stream;
        std::string room(1u << 16, '\0');
        for (DWORD left = plain;;) {
            const DWORD n = std::min<DWORD>(left, static_cast<DWORD>(piece.size()));
            left -= n;
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            zs.avail_in = n;
            const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            int rc = Z_OK;
            do {
                zs.next_out = reinterpret_cast<Bytef*>(room.data());
                zs.avail_out = static_cast<uInt>(room.size());
                rc = deflate(&zs, flush);
                stream.append(room, 0, room.size() - zs.avail_out);
            } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            if (left == 0) break;
        }
        deflateEnd(&zs);
        std::string block = Pack("").substr(0, PublicW32::QVOB_HEADER_SIZE) + stream;
        LeStore32(reinterpret_cast<BYTE*>(block.data()), 4,
                  PublicW32::CalcXorDword(reinterpret_cast<const BYTE*>(stream.data()), static_cast<DWORD>(stream.size())));
        LeStore32(reinterpret_cast<BYTE*>(block.data()), 8, plain);
        return block;
    };
    std::string text = "kept";
    EXPECT_FALSE(Unpack(blockOf(PublicW32::MAX_UNPACKED_TEXT + 1), text));
    EXPECT_EQ(text, "kept");
    ASSERT_TRUE(Unpack(blockOf(PublicW32::MAX_UNPACKED_TEXT), text));
    EXPECT_EQ(text.size(), PublicW32::MAX_UNPACKED_TEXT);
    text.clear();
    text.shrink_to_fit();

    // Files of zeros (sparse, so they take no room): not blocks, read as empty texts.
    for (const auto& [length, taken] : {std::pair{ULONGLONG{PublicW32::MAX_UNPACKED_TEXT}, true},
                                        std::pair{ULONGLONG{PublicW32::MAX_UNPACKED_TEXT} + 1, false}}) {
        const std::string host = root.HostPath("zeros.dat");
        fs::remove(host);
        { std::ofstream touch(host, std::ios::binary); }
        fs::resize_file(host, length);
        fs::remove(root.HostPath("zeros.txt"));
        EXPECT_EQ(PublicW32::UnpackFile(Station("zeros.dat"), Station("zeros.txt")), taken ? 1 : 0) << length;
        EXPECT_EQ(root.Exists("zeros.txt"), taken) << length;
    }
}

TEST_F(UtilitiesTest, ConfigurationFolderUnpacksAndPacksBackByteIdentical) {
    root.WriteFile("cfg/Config.ini", "[PATH]\r\nCONFIG_PATH=\\conf_root\r\n");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"conf_root/a.conf", "[A]\r\nX=1\r\n"}, {"conf_root/sub/b.conf", "[B]\r\nY=\xB4\xAE\r\n"},
        {"conf_root/sub/deeper/c.conf", std::string(5000, 'c')}};
    for (const auto& [rel, text] : files) root.WriteFile(rel, Pack(text));
    root.WriteFile("conf_root/notes.txt", "not listed");
    std::vector<std::string> cfg, copies;
    ASSERT_TRUE(PublicW32::GetConfigFileLists(cfg, copies));
    ASSERT_EQ(cfg.size(), 3u);
    const std::string temp = PublicW32::GetTempDir();
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        EXPECT_EQ(copies[i].substr(0, temp.size()), temp);
        EXPECT_EQ(copies[i].substr(temp.size()), cfg[i].substr(PublicW32::GetConfigDir().size()));
    }
    // The copies live in the user's private temporary folder.
    struct stat st{};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    ASSERT_TRUE(PublicW32::UnpackConfigFiles());
    for (const auto& [rel, text] : files)
        EXPECT_EQ(ReadHostFile(temp + "/" + rel.substr(std::strlen("conf_root/"))), text) << rel;
    std::vector<std::string> before;
    for (const std::string& c : cfg) before.push_back(ReadHostFile(plat::ToHostPath(c)));
    ASSERT_TRUE(PublicW32::PackConfigFiles());
    for (std::size_t i = 0; i < cfg.size(); ++i) EXPECT_EQ(ReadHostFile(plat::ToHostPath(cfg[i])), before[i]) << cfg[i];

    // An edited copy is packed back; a missing copy fails the pack, and the
    // others are packed all the same.
    root.WriteFile("edited.txt", "[EDITED]\r\n");
    fs::copy_file(root.HostPath("edited.txt"), plat::ToHostPath(copies[0]), fs::copy_options::overwrite_existing);
    ASSERT_TRUE(fs::remove(plat::ToHostPath(copies[2])));
    EXPECT_FALSE(PublicW32::PackConfigFiles());
    std::string text;
    ASSERT_TRUE(Unpack(ReadHostFile(plat::ToHostPath(cfg[0])), text));
    EXPECT_EQ(text, "[EDITED]\r\n");
    EXPECT_EQ(ReadHostFile(plat::ToHostPath(cfg[2])), before[2]);

    // Deleting the copies, then an unpack that stops at a file that does
    // not unpack: the copies after it stay absent.
    ASSERT_TRUE(PublicW32::DeleteTempConfigFiles());
    for (const std::string& c : copies) EXPECT_FALSE(fs::exists(plat::ToHostPath(c))) << c;
    root.WriteFile("broken.dat", CutStream(Pack(std::string(3000, 'z'))));
    fs::copy_file(root.HostPath("broken.dat"), plat::ToHostPath(cfg[1]), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(PublicW32::UnpackConfigFiles());
    // The unpack goes in the folder's listing order, which the file system
    // chooses: the copies listed before the broken file are there, the
    // broken one's and those after it are not.
    std::vector<std::string> order, orderCopies;
    ASSERT_TRUE(PublicW32::GetConfigFileLists(order, orderCopies));
    auto broken = std::find(order.begin(), order.end(), cfg[1]);
    ASSERT_NE(broken, order.end());
    auto const stop = static_cast<std::size_t>(broken - order.begin());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(fs::exists(plat::ToHostPath(orderCopies[i])), i < stop) << orderCopies[i];
}

TEST_F(UtilitiesTest, CompareFilesNeedsBothFilesWithTheSameBytes) {
    std::string a(3000, 'a');
    std::string b = a;
    b.back() = 'b';
    root.WriteFile("a", a);
    root.WriteFile("a2", a);
    root.WriteFile("b", b);
    root.WriteFile("short", a.substr(1));
    EXPECT_TRUE(PublicW32::CompareFiles(Station("a"), Station("a2")));
    EXPECT_FALSE(PublicW32::CompareFiles(Station("a"), Station("b")));
    EXPECT_FALSE(PublicW32::CompareFiles(Station("a"), Station("short")));
    // The shorter file first: its bytes all match the longer one's beginning.
    EXPECT_FALSE(PublicW32::CompareFiles(Station("short"), Station("a")));
    EXPECT_FALSE(PublicW32::CompareFiles(Station("a"), Station("missing")));
}

TEST_F(UtilitiesTest, ConfigurationFolderSetting) {
    EXPECT_EQ(PublicW32::GetConfigDir(), PublicW32::GetModulePath() + "/cfg/config");
    root.WriteFile("cfg/Config.ini", "[PATH]\r\nCONFIG_PATH=D:\\cfg\r\n");
    EXPECT_EQ(PublicW32::GetConfigDir(), "D:\\cfg");
    root.WriteFile("cfg/Config.ini", "[PATH]\r\nCONFIG_PATH=\\cfg\\x\r\n");
    EXPECT_EQ(PublicW32::GetConfigDir(), PublicW32::GetModulePath() + "\\cfg\\x");
    // No .conf file there: no lists.
    std::vector<std::string> cfg, copies;
    EXPECT_FALSE(PublicW32::GetConfigFileLists(cfg, copies));
    EXPECT_FALSE(PublicW32::PackConfigFiles());
    EXPECT_FALSE(PublicW32::UnpackConfigFiles());
}

TEST_F(UtilitiesTest, SerialPortsAreTheTtysWithADevice) {
    const std::string sys = root.Host() + "/sys";
    fs::create_directories(sys + "/devices/pnp0/serial");
    fs::create_directories(sys + "/devices/usb1/ttyUSB0");
    for (const char* tty : {"ttyS0", "ttyUSB0", "tty0", "console"}) fs::create_directories(sys + "/class/tty/" + tty);
    fs::create_directory_symlink("../../../devices/pnp0/serial", sys + "/class/tty/ttyS0/device");
    fs::create_directory_symlink("../../../devices/usb1/ttyUSB0", sys + "/class/tty/ttyUSB0/device");
    plat::SetSysfsRoot(sys);
    std::vector<std::string> ports = {"stale"};
    PublicW32::EnumSerialPorts(ports);
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));

    // Without the tty class: no ports, and the box says so.
    std::vector<std::string> boxes;
    plat::SetNotifier([&](HWND, const std::string& text, const std::string& caption, UINT) {
        boxes.push_back(caption + ":" + text);
        return IDOK;
    });
    plat::SetSysfsRoot(root.Host() + "/nothing");
    PublicW32::EnumSerialPorts(ports);
    plat::SetNotifier({});
    plat::SetSysfsRoot("");
    EXPECT_TRUE(ports.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].substr(0, 6), "Error:");
}

TEST_F(UtilitiesTest, RegistryReadsComeFromTheStandIn) {
    std::string out = "kept";
    EXPECT_FALSE(PublicW32::GetVcProductDir(out));
    EXPECT_EQ(out, "kept");
    root.WriteFile("public/Conf/Registry.ini",
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Setup\\VC]\r\nProductDir=C:\\VC\\\r\n"
                   "[HKEY_CURRENT_USER\\Software\\Station]\r\nLong=" + std::string(64, 'L') + "\r\nFit=" +
                       std::string(63, 'F') + "\r\nEmpty=\r\n");
    EXPECT_TRUE(PublicW32::GetVcProductDir(out));
    EXPECT_EQ(out, "C:\\VC\\");
    EXPECT_FALSE(PublicW32::ReadRegString(PublicW32::HKEY_CURRENT_USER, "Software\\Station", "Long", out));
    EXPECT_TRUE(PublicW32::ReadRegString(PublicW32::HKEY_CURRENT_USER, "Software\\Station", "Fit", out));
    EXPECT_EQ(out, std::string(63, 'F'));
    EXPECT_TRUE(PublicW32::ReadRegString(PublicW32::HKEY_CURRENT_USER, "Software\\Station", "Empty", out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(PublicW32::ReadRegString(PublicW32::HKEY_LOCAL_MACHINE, "Software\\Station", "Fit", out));
}

TEST_F(UtilitiesTest, SmallHelpers) {
    for (auto [mask, letter] : {std::pair{0x4u, 'C'}, std::pair{0x1u, 'A'}, std::pair{0x6u, 'B'},
                                std::pair{0x2000000u, 'Z'}, std::pair{0u, '['}, std::pair{0x4000000u, '['}}) {
        EXPECT_EQ(PublicW32::DriveLetterFromMask(mask), letter) << mask;
    }
    const std::string cp936 = "\xD6\xD0\xCE\xC4 OK";  // "Chinese" in code page 936
    EXPECT_EQ(PublicW32::AnsiToUtf8(cp936), "\xE4\xB8\xAD\xE6\x96\x87 OK");
    EXPECT_EQ(PublicW32::Utf8ToAnsi(PublicW32::AnsiToUtf8(cp936)), cp936);
    EXPECT_EQ(PublicW32::GetLibVersion(), "PublicW32 Version 1.0.0.3");
    EXPECT_EQ(GetFlashNameIniPath(), PublicW32::GetModulePath() + "\\..\\public\\Conf\\FlashName.ini");

    root.WriteFile("logs/one.log", "1");
    fs::create_directories(root.Host() + "/logs/sub1");
    std::time_t when = 0;
    EXPECT_TRUE(PublicW32::GetFileLastWriteTime(Station("logs/*.log"), when));
    struct stat st{};
    ASSERT_EQ(::stat((root.Host() + "/logs/one.log").c_str(), &st), 0);
    EXPECT_EQ(when, st.st_mtime);
    EXPECT_FALSE(PublicW32::GetFileLastWriteTime(Station("logs/*.none"), when));
    std::vector<std::string> dirs;
    EXPECT_TRUE(PublicW32::GetSubDirPaths(Station("logs"), dirs));
    EXPECT_EQ(dirs, (std::vector<std::string>{Station("logs") + "\\sub1"}));

    // The folder chooser starts at the last folder chosen.
    std::vector<std::string> starts;
    PublicW32::SetFolderChooser([&](HWND, const std::string&, const std::string& start, bool, std::string& chosen) {
        starts.push_back(start);
        chosen = starts.size() == 1 ? "/data/one" : "";
        return true;
    });
    std::string path;
    EXPECT_TRUE(PublicW32::BrowseForFolder(nullptr, path, false));
    EXPECT_EQ(path, "/data/one");
    EXPECT_FALSE(PublicW32::BrowseForFolder(nullptr, path, true));
    PublicW32::SetFolderChooser({});
    EXPECT_FALSE(PublicW32::BrowseForFolder(nullptr, path, true));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], "C:\\Users\\Administrator\\Desktop\\");
    EXPECT_EQ(starts[1], "/data/one");
    EXPECT_EQ(PublicW32::BrowseFolderCallback(PublicW32::BFFM_INITIALIZED, ""), "/data/one");
    EXPECT_EQ(PublicW32::BrowseFolderCallback(PublicW32::BFFM_SELCHANGED, "/x"), "/x");
}

}  // namespace
