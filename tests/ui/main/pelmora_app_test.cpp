#include "ui/main/PelmoraApp.h"

#include "ui/main/MainFramDlg.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/SettingConf.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/config/TempCfgCopies.h"
#include "ui/core/Headless.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kProbe = "public/Conf/FlashType.dat";

class PelmoraAppTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        std::string const cfg = root.Host() + "/cfg";
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ToolTreeTest::TearDown();
    }
    std::string Packed(const std::string& rel) {
        EXPECT_TRUE(UnpackCfgFile(root.Host() + "\\" + rel, root.Host() + "\\check\\out.txt")) << rel;
        return root.ReadFile("check/out.txt");
    }
    // Runs start-up; the hook acts inside the frame's modal run, then closes it.
    bool Run(std::function<void(ui::CWnd&)> inFrame = {}) {
        frames = 0;
        backend.SetModalHook([&, inFrame](ui::CWnd& frame) {
            ++frames;
            frameFlagged = static_cast<CMainFramDlg&>(frame).MainPage()->m_bIntegrityFailed != 0;
            mainWindow = ui::FindProcessMainWindow(0) == frame.m_hWnd && plat::GetMainWindow() == frame.m_hWnd;
            if (inFrame) inFrame(frame);
            frame.PostMessage(WM_CLOSE);
        });
        return app.InitInstance() != FALSE;
    }

    ui::CHeadlessBackend backend;
    CPelmoraApp app;
    int frames = 0;
    bool frameFlagged = false;
    bool mainWindow = false;
};

TEST_F(PelmoraAppTest, StartsInOrderRunsTheFrameAndPacksTheCopiesBack) {
    // An integrity list that matches the tree, as a field engineer writes it.
    testsupport::PackScanScripts(root);
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    ASSERT_TRUE(SetCfgFileMd5());
    ASSERT_TRUE(PackTempCfgFiles());
    root.WriteFile("UI_3/MainCfg.ini", "[TYPE]\r\nTOOL_TYPE=3\r\n");
    EXPECT_FALSE(Run([&](ui::CWnd&) {
        // The run changes a temporary copy; exit packs it into its .dat.
        std::ofstream(testsupport::TextCopyHostPath(root, kProbe), std::ios::app) << "[PROBE]\r\nVALUE=42\r\n";
    }));
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(mainWindow);
    EXPECT_FALSE(frameFlagged);
    // The tool tree here has no thread manager: the Main page says so, nothing else is shown.
    ASSERT_EQ(backend.Boxes().size(), 1u);
    EXPECT_EQ(backend.Boxes()[0].text, CPelmoraDlg::kNoThreadManagerText);
    EXPECT_EQ(CSettingConf::GetToolType(), 0);
    EXPECT_NE(Packed(kProbe).find("VALUE=42"), std::string::npos);
    EXPECT_EQ(app.RegistryKey(), "Local AppWizard-Generated Applications");
}

TEST_F(PelmoraAppTest, FailedIntegrityCheckShowsTheMessageAndFlagsTheFrame) {
    testsupport::WritePacked(root, "public/Conf/CfgCheck.dat", "[CFG_CHECK]\r\nFILE0=nothing\r\nMD50=00\r\n");
    Run();
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(frameFlagged);
    ASSERT_EQ(backend.Boxes().size(), 2u);
    // The text, then each file that failed (more files than entries: the
    // entry left is not named).
    std::string const text = backend.Boxes()[0].text;
    EXPECT_EQ(text.rfind(std::string(CPelmoraApp::kCfgCheckFailText) + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n\\public\\Conf\\FlashType.dat\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("FILE0=nothing"), std::string::npos) << text;
    EXPECT_EQ(backend.Boxes()[1].text, CPelmoraDlg::kNoThreadManagerText);
}

// A flow's choice refreshes the integrity entries of the files it writes:
// on a station that failed its check it would vouch for files nobody
// checked. The choice is refused, with the reason, and nothing runs.
TEST_F(PelmoraAppTest, AFlowIsNotChosenOnAStationThatFailedItsIntegrityCheck) {
    testsupport::WritePacked(root, "public/Conf/CfgCheck.dat", "[CFG_CHECK]\r\nFILE0=nothing\r\nMD50=00\r\n");
    const std::string before = Packed("public/Conf/CfgCheck.dat");
    app.m_flow = "erase";
    Run();
    EXPECT_EQ(frames, 0) << "the frame ran";
    ASSERT_EQ(backend.Boxes().size(), 2u);
    EXPECT_EQ(backend.Boxes()[0].text.rfind(CPelmoraApp::kCfgCheckFailText, 0), 0u);
    EXPECT_EQ(backend.Boxes()[1].text,
              std::string(CPelmoraApp::kFlowNotChosenText) + "erase: the station failed its integrity check.");
    CSettingConf::ReleaseInstance();
    EXPECT_NE(CSettingConf::GetInstance()->GetScanType(), 4) << "the flow's scan kind was written";
    EXPECT_EQ(Packed("public/Conf/CfgCheck.dat"), before) << "the integrity list was rewritten";
}

TEST_F(PelmoraAppTest, ASecondInstanceOnlyShowsTheEnglishMessage) {
    ASSERT_TRUE(AcquireSingleInstance());
    // The crash reporter would make its dump folder: not for a refused start.
    fs::create_directories(root.HostPath("public/DLL/Release"));
    fs::copy_file(ABRUNEL_LIBRARY, root.HostPath("public/DLL/Release/libAbrunel.so"));
    root.WriteFile("UI_3/MainCfg.ini", "[TYPE]\r\nTOOL_TYPE=3\r\n");
    std::string const marker = plat::ToHostPath(GetTempCfgRoot()) + "/marker";
    std::ofstream(marker) << "x";
    EXPECT_FALSE(Run());
    EXPECT_EQ(frames, 0);
    ASSERT_EQ(backend.Boxes().size(), 1u);
    EXPECT_EQ(backend.Boxes()[0].text, CPelmoraApp::kSecondInstanceText);
    EXPECT_EQ(backend.Boxes()[0].caption, "Tips");
    EXPECT_EQ(backend.Boxes()[0].lang, 0x0409);
    EXPECT_EQ(CSettingConf::GetToolType(), 3);  // no tool-type write
    EXPECT_TRUE(fs::exists(marker));            // no unpack
    EXPECT_FALSE(fs::exists(root.HostPath("UI_3/log/dump")));
}

TEST_F(PelmoraAppTest, AStartOnAMissingOrUnreadableParameterFileIsRefusedNamingIt) {
    // Started on the defaults, the first save would leave a stub of them in
    // the file's place and every later start would produce with it.
    std::string const file = root.HostPath("ssd/conf/Gone.conf");
    root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\Gone.conf\r\n");
    std::string const marker = plat::ToHostPath(GetTempCfgRoot()) + "/marker";
    std::ofstream(marker) << "x";
    app.m_singleInstance = true;  // the program's own lock, held from its first start
    for (const char* what : {"does not exist", "is not a file"}) {
        if (std::string(what) == "is not a file") fs::create_directories(file);
        CSettingConf::ReleaseInstance();
        std::size_t const boxes = backend.Boxes().size();
        EXPECT_FALSE(Run());
        EXPECT_EQ(frames, 0) << what;
        ASSERT_EQ(backend.Boxes().size(), boxes + 1) << what;
        EXPECT_EQ(backend.Boxes()[boxes].text, "The parameter set cannot be used: " + file + " " + what + ".");
        EXPECT_TRUE(fs::exists(marker)) << what;  // refused before the unpack
    }
    EXPECT_TRUE(fs::is_empty(file));
    CSettingConf::ReleaseInstance();
}

TEST_F(PelmoraAppTest, OneInstancePerStationFolderNotPerUser) {
    // Another station folder of the same user runs; the same folder, even
    // with another private temporary folder (another user's), does not.
    std::string const other = root.Host() + "/other-station";
    fs::create_directories(other);
    ASSERT_TRUE(AcquireSingleInstance());
    plat::SetTempBase(root.Host() + "/another-users-temp");
    EXPECT_FALSE(AcquireSingleInstance());
    plat::SetToolRoot(other);
    EXPECT_TRUE(AcquireSingleInstance());
    EXPECT_TRUE(fs::exists(other + "/SSDForjel.exe.lock"));
    plat::SetToolRoot(root.Host());
    plat::SetTempBase(root.TempBase());
}

TEST_F(PelmoraAppTest, ASameNamedStationFolderElsewhereIsRefusedWhileTheTemporaryFolderIsInUse) {
    // Its temporary tool folder has the same name: sharing it, it would pack
    // and remove the copies the running program reads. With a temporary
    // folder of its own it runs.
    const std::string twin = root.Host() + "/elsewhere/" + fs::path(root.Host()).filename().string();
    fs::create_directories(twin);
    ASSERT_TRUE(AcquireSingleInstance());
    plat::SetToolRoot(twin);
    EXPECT_FALSE(AcquireSingleInstance());
    // The refused start let go of its station folder's lock: a lock held by
    // another descriptor, even of this process, would refuse this one.
    plat::SetTempBase(root.Host() + "/twin-temp");
    EXPECT_TRUE(AcquireSingleInstance());
    plat::SetToolRoot(root.Host());
    plat::SetTempBase(root.TempBase());
}

TEST_F(PelmoraAppTest, AProgramFolderOfUpTo130CharactersIsAccepted) {
    for (std::size_t length : {130u, 131u}) {
        std::string folder = root.Host() + "/";
        folder += std::string(length - folder.size(), 'f');
        ASSERT_EQ(folder.size(), length);
        fs::create_directories(folder);
        plat::SetToolRoot(folder);
        std::string const base = root.Host() + "/base" + std::to_string(length);
        fs::create_directories(base);
        fs::permissions(base, fs::perms::owner_all);
        plat::SetTempBase(base);  // a lock of its own for each start
        CSettingConf::ReleaseInstance();
        std::size_t const boxes = backend.Boxes().size();
        Run();
        bool const refused =
            backend.Boxes().size() > boxes && backend.Boxes()[boxes].text == CPelmoraApp::kFolderTooLongText;
        EXPECT_EQ(refused, length == 131) << length;
        EXPECT_EQ(frames, length == 131 ? 0 : 1) << length;
    }
    plat::SetToolRoot(root.Host());
    plat::SetTempBase(root.TempBase());
    CSettingConf::ReleaseInstance();
}

TEST_F(PelmoraAppTest, AFailedUnpackEndsSilently) {
    // A copy folder that cannot be emptied: the unpack step fails.
    std::string const temp = plat::ToHostPath(GetTempCfgRoot());
    fs::remove_all(temp);
    std::ofstream(temp) << "a file where the folder belongs";
    EXPECT_FALSE(Run());
    EXPECT_EQ(frames, 0);
    EXPECT_TRUE(backend.Boxes().empty());
    fs::remove(temp);
}

TEST_F(PelmoraAppTest, APackedActiveSetIsUsedThroughItsTextSetAndNeverWritten) {
    std::string const text = "[GENERAL]\r\nFLASH_SELECT=F1\r\n";
    testsupport::WritePacked(root, "UI_3/Parameter/P.dat", text);
    std::string const packed = root.ReadFile("UI_3/Parameter/P.dat");
    root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\UI_3\\Parameter\\P.dat\r\n");
    CSettingConf::ReleaseInstance();

    Run([&](ui::CWnd&) {
        EXPECT_EQ(Conf()->GetFlashSelect(), "F1");
        Conf()->SetIsParameterSave(TRUE);
    });
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/P.dat"), packed);
    EXPECT_EQ(plat::ToHostPath(Conf()->GetCfgPath()), root.HostPath("UI_3/Parameter/P.conf"));
    std::string const now = root.ReadFile("UI_3/Parameter/P.conf");
    EXPECT_NE(now.find("FLASH_SELECT=F1"), std::string::npos);
    EXPECT_NE(now.find("IS_PARAMETER_SAVE"), std::string::npos);
    CSettingConf::ReleaseInstance();
}

TEST_F(PelmoraAppTest, APackedActiveSetWithAnotherTextSetBesideRefusesToStart) {
    // The text set beside may hold other values than the packed one.
    testsupport::WritePacked(root, "UI_3/Parameter/P.dat", "[GENERAL]\r\nFLASH_SELECT=F1\r\n");
    std::string const packed = root.ReadFile("UI_3/Parameter/P.dat");
    root.WriteFile("UI_3/Parameter/P.conf", "[GENERAL]\r\nFLASH_SELECT=F2\r\n");
    root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\UI_3\\Parameter\\P.dat\r\n");
    CSettingConf::ReleaseInstance();

    EXPECT_FALSE(Run());
    EXPECT_EQ(frames, 0);
    ASSERT_EQ(backend.Boxes().size(), 1u);
    EXPECT_NE(backend.Boxes()[0].text.find("P.conf"), std::string::npos);
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/P.dat"), packed);
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/P.conf"), "[GENERAL]\r\nFLASH_SELECT=F2\r\n");
    EXPECT_TRUE(root.ReadFile("UI_3/UI.conf").find("P.dat") != std::string::npos);
    CSettingConf::ReleaseInstance();
}

TEST_F(PelmoraAppTest, ExtensionToolHandsOverAPreModelOnlyForTrueAndAnExistingFile) {
    root.WriteFile("premodel/model.ini", "[A]\r\n");
    struct Case {
        const char* flag;
        const char* path;
        bool taken;
    } const cases[] = {{"true", "premodel\\model.ini", false},
                       {"True", "premodel\\missing.ini", false},
                       {"TRUE", "premodel\\model.ini", true}};
    for (const Case& c : cases) {
        _STR_PRE_MODEL off;
        Conf()->SetPreModel(off);
        root.WriteFile("public/Conf/CfgForExtendTool.ini", std::string("[PRE_MODEL]\r\nENSHURE_EXTEND_PRE_MODEL=") +
                                                               c.flag + "\r\nPRE_MODEL_PATH=" + c.path + "\r\n");
        EXPECT_TRUE(UpdateExtendToolSettings());
        _STR_PRE_MODEL const now = Conf()->GetPreModel();
        EXPECT_EQ(now.ENABLE_PRE_MODEL != 0, c.taken) << c.flag << " " << c.path;
        if (c.taken) {
            EXPECT_EQ(plat::ToHostPath(now.PRE_MODEL_CFG_PATH), root.HostPath("premodel/model.ini"));
        }
    }
}

TEST_F(PelmoraAppTest, ToolModeNameFollowsRdtThenScanType) {
    struct Case {
        BOOL rdt;
        BYTE scanKind;
        const char* name;
    } const cases[] = {{TRUE, 4, "K1"}, {FALSE, 1, "K2"}, {FALSE, 5, "K2"}, {FALSE, 4, "Erase"}, {FALSE, 7, "K3"}};
    for (const Case& c : cases) {
        Conf()->SetIsRdtTest(c.rdt);
        Conf()->SetScanType(c.scanKind);
        EXPECT_EQ(GetToolModeName(), c.name) << int(c.scanKind);
    }
}

// The program as a process.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    *out = fds[0];
    return pid;
}

// Reads the child's output until it holds want (or 30 s of real time pass).
bool ReadUntil(int fd, std::string& seen, const std::string& want) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t const n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return seen.find(want) != std::string::npos;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

int WaitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class PelmoraProgramTest : public PelmoraAppTest {
protected:
    // Host path of the program's text copy of a file below the root.
    std::string ProgramCopy(const std::string& rel) const {
        std::string const mine = testsupport::TextCopyHostPath(root, rel);
        std::string tempDir;
        EXPECT_TRUE(plat::TempToolDir(tempDir));
        return root.TempBase() + "/" + plat::TempToolDirName(root.Host(), "Pelmora") + mine.substr(tempDir.size());
    }
    std::vector<std::string> Env() const {
        return {"STATION_TOOL_ROOT=" + root.Host(), "STATION_TEMP_DIR=" + root.TempBase(),
                "XDG_CONFIG_HOME=" + root.Host() + "/cfg"};
    }
};

TEST_F(PelmoraProgramTest, HeadlessProgramRunsUntilClosedAndRefusesASecondCopy) {
    std::vector<std::string> const env = Env();
    int out = -1;
    pid_t const first = Spawn({PELMORA_PROGRAM, "--headless"}, env, &out);
    ASSERT_GT(first, 0);
    std::string seen;
    ASSERT_TRUE(ReadUntil(out, seen, "is up")) << seen;

    int out2 = -1;
    pid_t const second = Spawn({PELMORA_PROGRAM, "--headless"}, env, &out2);
    std::string seen2;
    EXPECT_TRUE(ReadUntil(out2, seen2, "Twice"));
    EXPECT_EQ(seen2, std::string("[Tips] ") + CPelmoraApp::kSecondInstanceText + "\n");
    EXPECT_EQ(WaitExit(second), 0);
    ::close(out2);

    // The copy the program made (its temporary folder is named after it).
    std::string const program = ProgramCopy(kProbe);
    ASSERT_TRUE(fs::exists(program)) << program;
    std::ofstream(program, std::ios::app) << "[PROBE]\r\nVALUE=7\r\n";

    ::kill(first, SIGTERM);
    int const status = WaitExit(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(out);
    EXPECT_NE(Packed(kProbe).find("VALUE=7"), std::string::npos);
}

// The program with its libraries in the tool tree: it starts without a
// warning, a controller on the link socket gets its answers, and a close
// request ends the idle station as an operator's close does.
TEST_F(PelmoraProgramTest, HeadlessProgramWithItsLibrariesEndsOnARemoteCloseRequest) {
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    fs::create_directories(root.HostPath("public/DLL/Release/Communicate"));
    fs::create_symlink(STATION_COMMUNICATE_LIB, root.HostPath("public/DLL/Release/Communicate/libCommunicate.so"));
    int out = -1;
    pid_t const pid = Spawn({PELMORA_PROGRAM, "--headless"}, Env(), &out);
    ASSERT_GT(pid, 0);
    std::string seen;
    ASSERT_TRUE(ReadUntil(out, seen, "is up")) << seen;
    EXPECT_EQ(seen.find("ThreadManage"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("CommunicateMag"), std::string::npos) << seen;

    testsupport::CLinkPeer peer;
    ASSERT_TRUE(peer.Connect(root.TempBase() + "/communicate/communicate.sock"));
    ASSERT_TRUE(peer.Send(testsupport::MakeLinkMessage(0x20)));
    testsupport::LinkMessage m;
    ASSERT_TRUE(peer.Receive(m, 10000));
    EXPECT_EQ(m, testsupport::MakeLinkMessage(0x01, 0x01));
    ASSERT_TRUE(peer.Send(testsupport::MakeLinkMessage(0x23)));
    int const status = WaitExit(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(peer.WaitClosed(5000));
    ::close(out);
}

TEST_F(PelmoraProgramTest, ConsoleLogAppendsTheOutputToAFileWhenNoTerminalHasIt) {
    // The switch as the last run left it in the copy (start-up reads it before unpacking).
    std::string const copy = ProgramCopy("ssd/conf/Setting/PrivateCfg.dat");
    fs::create_directories(fs::path(copy).parent_path());
    fs::copy_file(testsupport::TextCopyHostPath(root, "ssd/conf/Setting/PrivateCfg.dat"), copy);
    ASSERT_TRUE(CIniFile(copy).WriteString("DEBUG", "IS_CONSOLE_LOG", "True"));
    root.WriteFile("UI_3/log/console.log", "earlier run\n");

    int out = -1;
    pid_t const pid = Spawn({PELMORA_PROGRAM, "--headless"}, Env(), &out);
    ASSERT_GT(pid, 0);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (root.ReadFile("UI_3/log/console.log").find("is up") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        ::usleep(10000);
    }
    ::kill(pid, SIGTERM);
    WaitExit(pid);
    std::string seen;
    ReadUntil(out, seen, "is up");
    ::close(out);
    EXPECT_EQ(seen, "");  // nothing on the pipe: stdout went to the file
    std::string const log = root.ReadFile("UI_3/log/console.log");
    EXPECT_EQ(log.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(log.find("is up"), std::string::npos);
}

TEST_F(PelmoraAppTest, CrashReporterIsOptionalAndWritesABacktraceForACrashingChild) {
    EXPECT_EQ(LoadCrashReporter(), nullptr);  // no library: start-up goes on
    fs::create_directories(root.HostPath("public/DLL/Release"));
    fs::copy_file(ABRUNEL_LIBRARY, root.HostPath("public/DLL/Release/libAbrunel.so"));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!LoadCrashReporter()) ::_exit(3);
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    int const status = WaitExit(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::string const report =
        root.ReadFile("UI_3/log/dump/crash_" + std::to_string(child) + "_" + std::to_string(SIGSEGV) + ".txt");
    EXPECT_NE(report.find("signal 11"), std::string::npos);
    EXPECT_NE(report.find("backtrace:"), std::string::npos);
    EXPECT_NE(report.find("maps:"), std::string::npos);  // mode 2
}

}  // namespace
