// Fresh managers on unchanged code files take what an earlier one read; any
// change to a file, to the check list or to where a path leads must show.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codemanage/CodeFileCache.h"
#include "codemanage/CodeManage.h"
#include "codemanage/CodePath.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "platform/path.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/support/TempToolRoot.h"

namespace {

using namespace ZelTableManager;
using codetest::CodeTreeTest;
namespace fs = std::filesystem;

const std::string kSingle = std::string(codetest::kB27ADir) + "/mp/single/";

// Same inode, new bytes.
void RewriteInPlace(const std::string& host, const std::string& content) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << host;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

class CodeFileCacheTest : public CodeTreeTest {
  protected:
    void SetUp() override {
        CodeTreeTest::SetUp();
        codemanage::DropCodeFileCache();
    }
    // Past the file system's time step, so that what is read may be kept.
    static void Age() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

    // Init with the check on or off: the error code (0 on success) and the
    // reads it made.
    struct Outcome {
        WORD error;
        std::size_t reads;
    };
    Outcome Run(int codeCheck, const std::function<void(CCodeManage&)>& look = nullptr) {
        const std::size_t before = codemanage::CodeFileReads();
        CCodeManage m("", codeCheck);
        const bool ok = m.Init(&record, &cmd, 0);
        if (ok && look) look(m);
        return {ok ? WORD{0} : static_cast<WORD>(std::max<WORD>(m.GetFirstErrorCode(), 1)),
                codemanage::CodeFileReads() - before};
    }
    // The bytes of the single MP code's G0 UDP segment (file g0_udp.bin).
    std::string G0Udp(CCodeManage& m) {
        CODE_MAP map;
        EXPECT_TRUE(m.GetCodeDataInfo(E_MP_SINGLE_CODE, map));
        const _CODE_DETAIL_INFO& d = map.segMap.at(CORE_G0).at(1);
        return std::string(reinterpret_cast<const char*>(d.pData), d.dwDataLen);
    }
    std::string CheckListText() {
        std::string copy;
        EXPECT_TRUE(GetDatTempTxtPath(root.Host() + "\\public\\Conf\\CodeCheck.dat", copy));
        return plat::ToHostPath(copy);
    }
};

TEST_F(CodeFileCacheTest, UnchangedFilesAreReadOnceAndFreshFilesEveryTime) {
    const Outcome cold = Run(1);
    EXPECT_EQ(cold.error, 0);
    EXPECT_GT(cold.reads, 10u);
    Age();
    Run(1);
    for (int codeCheck : {1, 0}) {
        const Outcome again = Run(codeCheck);
        EXPECT_EQ(again.error, 0);
        EXPECT_EQ(again.reads, 0u) << codeCheck;
    }
    // Times that do not lie well before the read (here: ahead of the clock)
    // could not tell a change made in the same step: that file is read at
    // every Init, the others still come from the cache.
    const std::string host = root.HostPath(kSingle + "g0_udp.bin");
    const struct timespec ahead[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), ahead, 0), 0);
    for (int i = 0; i < 2; ++i) {
        const Outcome fresh = Run(1);
        EXPECT_EQ(fresh.error, 0);
        EXPECT_EQ(fresh.reads, 1u);
    }
    // Every manager still gets buffers of its own.
    CCodeManage a("", 0), b("", 0);
    ASSERT_TRUE(a.Init(&record, &cmd, 0));
    ASSERT_TRUE(b.Init(&record, &cmd, 0));
    CODE_DATA_INFO ua, ub;
    ASSERT_TRUE(a.GetCodeDataInfo(E_MP_SINGLE_UDP, ua));
    ASSERT_TRUE(b.GetCodeDataInfo(E_MP_SINGLE_UDP, ub));
    EXPECT_NE(ua.pData, ub.pData);
    ua.pData[0] ^= 0xFF;
    EXPECT_NE(ua.pData[0], ub.pData[0]);
}

TEST_F(CodeFileCacheTest, SegmentFileOfSeveralStepsIsReadOncePerLoad) {
    // The four boot-test steps take their segments from one folder. With its
    // times ahead of the clock the file is never kept, so every use would
    // read it again.
    const std::string host = root.HostPath(std::string(codetest::kB27ADir) + "/bt/g3_main.bin");
    const std::string bytes = testsupport::ReadHostFile(host);
    ASSERT_FALSE(bytes.empty());
    const struct timespec ahead[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), ahead, 0), 0);
    Age();
    ASSERT_EQ(Run(1).error, 0);
    std::vector<std::string> seen;
    const Outcome warm = Run(1, [&](CCodeManage& m) {
        for (CODE_TYPE t : {E_BT_SINGLE_CODE, E_BT_DUAL_CODE, E_BT_SPI_SINGLE_CODE, E_BT_SPI_DUAL_CODE}) {
            CODE_MAP map;
            ASSERT_TRUE(m.GetCodeDataInfo(t, map)) << t;
            const _CODE_DETAIL_INFO& d = map.segMap.at(CORE_G3).at(0);
            seen.emplace_back(reinterpret_cast<const char*>(d.pData), d.dwDataLen);
        }
    });
    EXPECT_EQ(warm.error, 0);
    EXPECT_EQ(warm.reads, 1u);
    ASSERT_EQ(seen.size(), 4u);
    for (const std::string& s : seen) EXPECT_EQ(s, bytes);
}

TEST_F(CodeFileCacheTest, ChangedCodeFileIsReadAndCheckedAgain) {
    const std::string host = root.HostPath(kSingle + "g0_udp.bin");
    const std::string original = testsupport::ReadHostFile(host);
    ASSERT_EQ(original.size(), 1024u);
    struct stat st0;
    ASSERT_EQ(::stat(host.c_str(), &st0), 0);
    struct Edit {
        const char* what;
        std::function<void()> apply;
        std::string content;
    };
    const std::string same(1024, 'x');
    const Edit edits[] = {
        // The last write time put back: only the change time tells.
        {"same size in place, write time put back",
         [&] {
             RewriteInPlace(host, same);
             const struct timespec times[2] = {st0.st_atim, st0.st_mtim};
             ::utimensat(AT_FDCWD, host.c_str(), times, 0);
         },
         same},
        {"shorter", [&] { RewriteInPlace(host, std::string(1000, 'y')); }, std::string(1000, 'y')},
        {"replaced by another file", [&] { root.WriteFile(kSingle + "g0_udp.bin", std::string(1024, 'z')); },
         std::string(1024, 'z')},
    };
    for (const Edit& e : edits) {
        RewriteInPlace(host, original);
        Age();
        ASSERT_EQ(Run(1).error, 0) << e.what;
        ASSERT_EQ(Run(1).reads, 0u) << e.what;
        e.apply();
        // Not in the check list any more: the MP single step fails.
        EXPECT_EQ(Run(1).error, 6) << e.what;
        std::string seen;
        EXPECT_EQ(Run(0, [&](CCodeManage& m) { seen = G0Udp(m); }).error, 0) << e.what;
        EXPECT_EQ(seen, e.content) << e.what;
    }
    // Back as listed: the check passes again.
    RewriteInPlace(host, original);
    EXPECT_EQ(Run(1).error, 0);
}

TEST_F(CodeFileCacheTest, CodesAreHandedOutAsInitReadThem) {
    // A code is copied into the manager's buffer when first asked for: a file
    // changed between Init and then must not reach the drive half-checked.
    const std::string udp = root.HostPath(kSingle + "g0_udp.bin");
    const std::string udpBefore = testsupport::ReadHostFile(udp);
    CCodeManage m("", 0);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    const std::string writeTab = plat::ToHostPath(m.WriteTabCodePath());
    const std::string writeTabBefore = testsupport::ReadHostFile(writeTab);
    ASSERT_FALSE(writeTabBefore.empty());
    RewriteInPlace(udp, std::string(udpBefore.size(), 'u'));
    RewriteInPlace(writeTab, std::string(writeTabBefore.size() + 100, 'w'));
    EXPECT_EQ(G0Udp(m), udpBefore);
    CODE_DATA_INFO info;
    ASSERT_TRUE(m.GetCodeDataInfo(E_WRITE_TAB_CODE, info));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pData), info.dwLen), writeTabBefore);
    // Asked again: the same buffer. A second Init takes the files as they are
    // now; what the first handed out stays as it was.
    CODE_DATA_INFO again;
    ASSERT_TRUE(m.GetCodeDataInfo(E_WRITE_TAB_CODE, again));
    EXPECT_EQ(again.pData, info.pData);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    EXPECT_EQ(G0Udp(m), std::string(udpBefore.size(), 'u'));
    ASSERT_TRUE(m.GetCodeDataInfo(E_WRITE_TAB_CODE, again));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.pData), again.dwLen),
              std::string(writeTabBefore.size() + 100, 'w'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pData), info.dwLen), writeTabBefore);
}

TEST_F(CodeFileCacheTest, ChangedConfigurationIsParsedAgain) {
    const std::string cfg = root.HostPath(std::string(codetest::kB27ADir) + "/mpCfg/single.ini");
    const std::string text = testsupport::ReadHostFile(cfg);
    Age();
    DWORD ram = 0;
    auto udpAddress = [&](CCodeManage& m) { EXPECT_TRUE(m.GetCodeRamAddr(E_MP_SINGLE_UDP, ram)); };
    ASSERT_EQ(Run(0, udpAddress).error, 0);
    EXPECT_EQ(ram, 0x45A800u);
    ASSERT_EQ(Run(0, udpAddress).reads, 0u);
    // Same size, within the same second.
    std::string moved = text;
    const std::size_t at = moved.find("Ram Base=0x45A800");
    ASSERT_NE(at, std::string::npos);
    moved.replace(at, 17, "Ram Base=0x45A700");
    RewriteInPlace(cfg, moved);
    ASSERT_EQ(Run(0, udpAddress).error, 0);
    EXPECT_EQ(ram, 0x45A700u);
}

TEST_F(CodeFileCacheTest, ChangedCheckListGivesANewCheckResult) {
    const std::string list = CheckListText();
    const std::string text = testsupport::ReadHostFile(list);
    Age();
    ASSERT_EQ(Run(1).error, 0);
    ASSERT_EQ(Run(1).reads, 0u);
    // The digest of one segment file no longer listed: every code file is
    // unchanged, yet the check fails.
    const std::string digest = [&] {
        std::string d;
        const std::string bytes = testsupport::ReadHostFile(root.HostPath(kSingle + "g0_udp.bin"));
        GetMd5String(bytes.size(), d, bytes.data());
        return d;
    }();
    std::string changed = text;
    const std::size_t at = changed.find(digest);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, digest.size(), std::string(digest.size(), '0'));
    RewriteInPlace(list, changed);
    const Outcome refused = Run(1);
    EXPECT_EQ(refused.error, 6);
    EXPECT_EQ(refused.reads, 0u);  // the files did not change, only the list
    RewriteInPlace(list, text);
    EXPECT_EQ(Run(1).error, 0);
}

TEST_F(CodeFileCacheTest, OneCheckRuleOverTheListAsInitReadIt) {
    // A file on disk and its bytes in memory pass or fail alike, against the
    // list as the last Init read it; a list changed since then counts at the
    // next Init.
    const std::string list = CheckListText();
    const std::string text = testsupport::ReadHostFile(list);
    // The list names station paths: the file as the manager names it.
    const std::string file = root.Host() + "\\ssd\\Code\\B27A\\mp\\single\\g0_udp.bin";
    const std::string bytes = testsupport::ReadHostFile(root.HostPath(kSingle + "g0_udp.bin"));
    std::string digest;
    GetMd5String(bytes.size(), digest, bytes.data());
    std::string changed = text;
    const std::size_t at = changed.find(digest);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, digest.size(), std::string(digest.size(), '0'));

    CCodeManage m("", 1);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    auto fromBytes = [&] {
        return m.CheckCodeBytes(file, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    };
    EXPECT_TRUE(m.CheckCodeFile(file));
    EXPECT_TRUE(fromBytes());
    root.WriteFile("unlisted.bin", bytes);
    EXPECT_FALSE(m.CheckCodeFile(root.Host() + "\\unlisted.bin"));
    RewriteInPlace(list, changed);
    EXPECT_TRUE(m.CheckCodeFile(file));
    EXPECT_TRUE(fromBytes());
    m.Init(&record, &cmd, 0);
    EXPECT_FALSE(m.CheckCodeFile(file));
    EXPECT_FALSE(fromBytes());
    RewriteInPlace(list, text);
}

TEST_F(CodeFileCacheTest, PathLeadingOutsideTheRootIsRefusedAfterItWasAccepted) {
    const std::string outside = root.Host() + "-outside";
    fs::create_directories(outside);
    const std::string single = root.HostPath(kSingle);
    struct Swap {
        const char* what;
        std::function<void()> apply, undo;
    };
    // The same bytes outside: only the root rule can refuse them.
    const Swap swaps[] = {
        {"file replaced by a link",
         [&] {
             fs::copy_file(single + "g0_udp.bin", outside + "/g0_udp.bin", fs::copy_options::overwrite_existing);
             fs::remove(single + "g0_udp.bin");
             fs::create_symlink(outside + "/g0_udp.bin", single + "g0_udp.bin");
         },
         [&] {
             fs::remove(single + "g0_udp.bin");
             fs::copy_file(outside + "/g0_udp.bin", single + "g0_udp.bin");
         }},
        // The files keep their inodes and times: their stamps do not change.
        {"folder moved out and replaced by a link",
         [&] {
             fs::rename(single, outside + "/single");
             fs::create_directory_symlink(outside + "/single", root.HostPath(kSingle.substr(0, kSingle.size() - 1)));
         },
         [&] {
             fs::remove(root.HostPath(kSingle.substr(0, kSingle.size() - 1)));
             fs::rename(outside + "/single", root.HostPath(kSingle.substr(0, kSingle.size() - 1)));
         }},
    };
    const std::string log = MakeLog();
    for (const Swap& s : swaps) {
        Age();
        ASSERT_EQ(Run(0).error, 0) << s.what;
        ASSERT_EQ(Run(0).reads, 0u) << s.what;
        s.apply();
        EXPECT_EQ(Run(0).error, 6) << s.what;
        EXPECT_EQ(Run(1).error, 6) << s.what;
        s.undo();
        EXPECT_EQ(Run(0).error, 0) << s.what;
    }
    CCodeManage logged(log, 0);
    swaps[0].apply();
    EXPECT_FALSE(logged.Init(&record, &cmd, 0));
    EXPECT_NE(testsupport::ReadHostFile(log).find("refused, path outside the tool root:"), std::string::npos);
    fs::remove_all(outside);
}

// The records spell the tree in another letter case than the disk; where
// the look-up led last time must not hold once the tree is spelt otherwise.
TEST_F(CodeFileCacheTest, TreeRespeltBetweenInitsIsFoundAgain) {
    ASSERT_EQ(Run(0).error, 0);
    fs::rename(root.HostPath("ssd/Code"), root.HostPath("ssd/cODE"));
    EXPECT_EQ(Run(0).error, 0);
    fs::rename(root.HostPath("ssd/cODE"), root.HostPath("ssd/Code"));
    EXPECT_EQ(Run(0).error, 0);
}

// Opening beneath the held root accepts and refuses exactly what a check by
// name does: every case opened both ways.
class CodeRootTest : public testsupport::ToolRootTest {};

TEST_F(CodeRootTest, OpenedBeneathTheRootAsCheckedByName) {
    const std::string outside = root.Host() + "-outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/f.bin") << "outside";
    const std::string rootName = fs::path(root.Host()).filename().string();
    root.WriteFile("ssd/Code/f.bin", "inside");
    root.WriteFile("ssd/other/g.bin", "inside too");
    fs::create_directories(root.HostPath("ssd/Code/dir"));
    fs::create_symlink("../other/g.bin", root.HostPath("ssd/Code/rel-in.bin"));
    fs::create_symlink("../../../" + fs::path(outside).filename().string() + "/f.bin",
                       root.HostPath("ssd/Code/rel-out.bin"));
    fs::create_symlink(root.HostPath("ssd/other/g.bin"), root.HostPath("ssd/Code/abs-in.bin"));
    fs::create_symlink(outside + "/f.bin", root.HostPath("ssd/Code/abs-out.bin"));
    fs::create_directory_symlink(outside, root.HostPath("ssd/Code/out-dir"));
    fs::create_directory_symlink("../other", root.HostPath("ssd/Code/in-dir"));
    fs::create_symlink("/proc/self/root" + root.HostPath("ssd/Code/f.bin"), root.HostPath("ssd/Code/magic.bin"));

    using R = codemanage::CodeFileRef::Refusal;
    const struct {
        const char* path;  // as the station spells it; '@' is the root's own folder name
        R why;
        const char* content;
    } cases[] = {
        {"\\ssd\\Code\\f.bin", R::None, "inside"},
        {"\\SSD\\code\\F.BIN", R::None, "inside"},  // spelt in another case
        {"\\ssd\\Code\\rel-in.bin", R::None, "inside too"},
        {"\\ssd\\Code\\in-dir\\g.bin", R::None, "inside too"},
        {"\\ssd\\Code\\abs-in.bin", R::None, "inside too"},
        {"\\ssd\\Code\\magic.bin", R::None, "inside"},
        {"\\ssd\\Code\\rel-out.bin", R::OutsideRoot, nullptr},
        {"\\ssd\\Code\\abs-out.bin", R::OutsideRoot, nullptr},
        {"\\ssd\\Code\\out-dir\\f.bin", R::OutsideRoot, nullptr},
        {"\\ssd\\..\\..\\@-outside\\f.bin", R::OutsideRoot, nullptr},
        // Above the root and back into it.
        {"\\ssd\\..\\..\\@\\ssd\\Code\\f.bin", R::None, "inside"},
        {"\\ssd\\Code\\none.bin", R::Missing, nullptr},
        {"\\ssd\\Code\\out-dir\\none.bin", R::Missing, nullptr},
        {"\\ssd\\Code\\dir", R::NotAFile, nullptr},
    };
    const std::string resolved = codemanage::ResolvedToolRoot();
    const auto held = codemanage::CodeRoot::Get(resolved);
    ASSERT_NE(held, nullptr);  // this kernel opens beneath a folder
    for (const auto& c : cases) {
        std::string path = c.path;
        if (const std::size_t at = path.find('@'); at != std::string::npos) path.replace(at, 1, rootName);
        codemanage::CodeFileRef byName, beneath;
        const bool a = byName.Open(path, &resolved);
        const bool b = beneath.Open(path, *held);
        EXPECT_EQ(a, c.why == R::None) << path;
        EXPECT_EQ(b, a) << path;
        EXPECT_EQ(byName.Why(), c.why) << path;
        EXPECT_EQ(beneath.Why(), c.why) << path;
        if (c.content != nullptr && b) {
            const auto file = codemanage::ReadCodeFile(beneath);
            ASSERT_NE(file, nullptr) << path;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->Data()), file->Size()), c.content) << path;
        }
    }
    fs::remove_all(outside);
}

TEST_F(CodeRootTest, RootFolderReplacedIsHeldAnew) {
    root.WriteFile("ssd/f.bin", "first");
    const std::string resolved = codemanage::ResolvedToolRoot();
    const auto first = codemanage::CodeRoot::Get(resolved);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(codemanage::CodeRoot::Get(resolved), first);  // held while it stays
    // The folder moved aside and another put in its place: files come from
    // the folder now at the root, and the one moved away is no longer held.
    const std::string aside = root.Host() + "-aside";
    fs::rename(root.Host(), aside);
    fs::create_directories(root.Host());
    root.WriteFile("ssd/f.bin", "second");
    const auto second = codemanage::CodeRoot::Get(resolved);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    codemanage::CodeFileRef ref;
    ASSERT_TRUE(ref.Open("\\ssd\\f.bin", *second));
    const auto file = codemanage::ReadCodeFile(ref);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->Data()), file->Size()), "second");
    // Replaced by a link elsewhere: the root no longer lies where it was
    // resolved, so no handle is given and files are checked by name.
    fs::remove_all(root.Host());
    fs::create_directory_symlink(aside, root.Host());
    EXPECT_EQ(codemanage::CodeRoot::Get(resolved), nullptr);
    fs::remove(root.Host());
    fs::rename(aside, root.Host());
}

TEST_F(CodeFileCacheTest, ThreadsInitOnTheSameFilesAtOnce) {
    auto snapshot = [&](CCodeManage& m) {
        std::string s = G0Udp(m);
        for (CODE_TYPE t : {E_SCAN_CODE, E_WRITE_TAB_CODE, E_SATA_DEV_CODE}) {
            CODE_DATA_INFO info;
            if (m.GetCodeDataInfo(t, info)) s.append(reinterpret_cast<const char*>(info.pData), info.dwLen);
        }
        return s;
    };
    std::string serial;
    ASSERT_EQ(Run(1, [&](CCodeManage& m) { serial = snapshot(m); }).error, 0);
    Age();  // the threads fill the cache and take from it at once
    constexpr int kThreads = 4, kRounds = 6;
    std::vector<std::string> seen(kThreads * kRounds);
    std::vector<char> ok(kThreads * kRounds, 0);  // not vector<bool>: its bits share words
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            CTarqCMD own;
            for (int r = 0; r < kRounds; ++r) {
                CCodeManage m("", (t + r) % 2);
                ok[t * kRounds + r] = m.Init(&record, &own, 0);
                if (ok[t * kRounds + r]) seen[t * kRounds + r] = snapshot(m);
            }
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < kThreads * kRounds; ++i) {
        EXPECT_TRUE(ok[i]) << i;
        EXPECT_EQ(seen[i], serial) << i;
    }
}

}  // namespace
