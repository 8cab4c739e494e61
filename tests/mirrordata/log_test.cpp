// The mirror-data library's log facade: binding the outside log library from
// the tool root and DLL_PATH, the failure texts at the main window, cut lines
// and lines of several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/INI/IniFile.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "platform/message.h"
#include "tests/support/RecordingMainWindow.h"
#include "tests/support/TempToolRoot.h"

namespace {

using osmerel::GetLogInterface;
using osmerel::LogError;
using osmerel::LogInfo;

// The expected texts stand as escaped bytes, so their comparison with the recorded texts does not
// depend on how a compiler reads this source file.
const char kLoadFail[] = "\xBC\xD3\xD4\xD8\xC8\xD5\xD6\xBE\xBF\xE2\xCA\xA7\xB0\xDC\xA3\xA1";
const char kExportFail[] = "\xBB\xF1\xC8\xA1\xC8\xD5\xD6\xBE\xBF\xE2\xBD\xD3\xBF\xDA\xCA\xA7\xB0\xDC\xA3\xA1";

// The facade keeps its binding, or its failure to bind, from one call to the next, so it is reset
// on both sides of every test. TearDown runs before the members are destroyed, so that reset still
// finds the window and the tool root in place.
class LogFacadeTest : public testsupport::ToolRootTest {
  protected:
    void SetUp() override {
        osmerel::ResetLogInterfaceForTest();
        window.RecordTextsOf(osmerel::WM_LOG_LIB_FAIL);
    }
    void TearDown() override { osmerel::ResetLogInterfaceForTest(); }

    // Whatever the built file is called, its copy is named libLog.so, so a variant library can
    // take the place of the normal one. An empty folder means the tool root itself.
    void InstallLibrary(const std::string& folder, const char* built = STATION_LOG_LIB) {
        const std::filesystem::path dir = root.HostPath(folder.empty() ? "." : folder);
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(built, dir / "libLog.so", std::filesystem::copy_options::overwrite_existing);
    }
    void SetDllPath(const std::string& value) {
        // Starting from an empty file leaves no key of an earlier round beside the new DLL_PATH.
        root.WriteFile("UI_3/MainCfg.ini", "");
        PublicW32::IIniFile(root.HostPath("UI_3/MainCfg.ini")).WriteString("LOG", "DLL_PATH", value);
    }
    std::string LogText() const { return root.ReadFile("log/Osmerel/Log.txt"); }
    std::vector<std::string> FailTexts() const {
        std::vector<std::string> out;
        for (const auto& t : window.Texts()) out.push_back(t.text);
        return out;
    }

    testsupport::CRecordingMainWindow window;
};

TEST_F(LogFacadeTest, BindsTheLibraryUnderTheToolRootOrFoldersOfDllPath) {
    // No DLL_PATH key: right under the tool root.
    InstallLibrary("");
    ASSERT_NE(GetLogInterface(), nullptr);
    LogInfo("code %d of %s", 7, "TarqCMD");
    LogError("%s", "bad tag");
    const std::string text = LogText();
    // Search rather than compare, because the text before the level tag is not part of this check.
    EXPECT_NE(text.find("[INFO] Info:code 7 of TarqCMD\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR] Error:bad tag\n"), std::string::npos) << text;
    EXPECT_TRUE(FailTexts().empty());

    // A loaded library is never overwritten: the copies go in place first.
    std::filesystem::remove(root.HostPath("libLog.so"));
    // With the copy under the root gone, only the folder named by DLL_PATH can supply the library.
    InstallLibrary("Logs");
    for (const std::string value : {"Logs", "\\Logs"}) {
        // Without the reset, the binding of the round before would answer and the new value would
        // go untested.
        osmerel::ResetLogInterfaceForTest();
        SetDllPath(value);
        EXPECT_NE(GetLogInterface(), nullptr) << value;
    }
    // Folders below the tool root, as stations ship them.
    InstallLibrary("vezi/Dll");
    for (const std::string value : {"\\vezi\\Dll\\", "vezi\\Dll"}) {
        osmerel::ResetLogInterfaceForTest();
        SetDllPath(value);
        EXPECT_NE(GetLogInterface(), nullptr) << value;
    }
}

TEST_F(LogFacadeTest, RefusedDllPathValuesBindNothingAndTellTheMainWindow) {
    InstallLibrary("");
    // Both copies are in place on purpose: "Logs\\.." would lead back to the root, where a library
    // lies, so a null result shows that the value itself was refused.
    InstallLibrary("Logs");
    for (const std::string value : {"..", "Logs\\..", "a\\..\\..\\b", "a/b", "/tmp", "C:\\Logs", "\\\\Logs", "."}) {
        osmerel::ResetLogInterfaceForTest();
        window.Clear();
        SetDllPath(value);
        EXPECT_EQ(GetLogInterface(), nullptr) << value;
        EXPECT_EQ(FailTexts(), std::vector<std::string>{kLoadFail}) << value;
    }
}

TEST_F(LogFacadeTest, AMissingLibraryIsTriedOncePerToolRoot) {
    // Every line would otherwise look for the library again and tell the
    // main window again.
    LogInfo("%s", "lost");  // goes to the platform sink
    LogInfo("%s", "lost again");
    EXPECT_EQ(FailTexts(), (std::vector<std::string>{kLoadFail}));
    InstallLibrary("");
    LogInfo("%s", "still lost");
    // The word "lost" is part of all three lines sent so far, so one search covers them. The
    // library installed before the third line changes nothing, as the failure for this root is
    // remembered.
    EXPECT_EQ(LogText().find("lost"), std::string::npos);
    EXPECT_EQ(FailTexts().size(), 1u);

    // Another tool root is another place to look.
    {
        testsupport::TempToolRoot other;
        std::filesystem::copy_file(STATION_LOG_LIB, std::filesystem::path(other.Host()) / "libLog.so");
        LogInfo("%s", "kept");
        // The line lands under the second root, so both the library and its log follow the tool
        // root in force at the call.
        EXPECT_NE(other.ReadFile("log/Osmerel/Log.txt").find("Info:kept"), std::string::npos);
    }
    EXPECT_EQ(FailTexts().size(), 1u);
}

TEST_F(LogFacadeTest, ALibraryWithoutFatalIsRefusedThoughFatalIsNeverCalled) {
    InstallLibrary("", STATION_LOG_NO_FATAL_LIB);
    // The file is there and loads, so the failure reported is the one about exports, not the one
    // about loading.
    EXPECT_EQ(GetLogInterface(), nullptr);
    EXPECT_EQ(FailTexts(), std::vector<std::string>{kExportFail});
}

TEST_F(LogFacadeTest, LongLinesAreCutAndThreadsKeepTheirLinesWhole) {
    InstallLibrary("");
    const std::string longText(3000, 'x');
    LogInfo("%s", longText.c_str());
    // The limit counts the five characters of "Info:" but not the newline. Were it 100, 95 of the
    // 3000 x would remain, and the search below for a run of 96 would have to fail.
    const std::string cut = "Info:" + std::string(osmerel::LOG_LINE_MAX - 5, 'x') + "\n";
    EXPECT_NE(LogText().find(cut), std::string::npos);
    EXPECT_EQ(LogText().find(std::string(osmerel::LOG_LINE_MAX - 4, 'x')), std::string::npos);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The closing "end" and the newline make a search fail for a line that was cut short
            // or mixed with another thread's.
            for (int i = 0; i < 50; ++i) LogInfo("thread %d line %d end", t, i);
        });
    for (auto& th : threads) th.join();
    const std::string text = LogText();
    // All 200 lines must be there, but their order across threads is left open.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i)
            EXPECT_NE(text.find("Info:thread " + std::to_string(t) + " line " + std::to_string(i) + " end\n"),
                      std::string::npos);
}

}  // namespace
