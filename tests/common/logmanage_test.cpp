/*
 * Exercises CLogManage, which gathers one run's files in a folder under UI_3/log. The constructor
 * only forms the path, and the folder appears with the first write. Debug lines are appended to a
 * file held open between calls, while SaveFileToLog and CopyFileToLog place whole files beside it.
 * The tests read everything back through the temporary tool tree, comparing exact bytes.
 */
#include "common/LogManage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/heldappend.h"
#include "tests/support/ToolTree.h"

namespace {

class LogManageTest : public testsupport::ToolTreeTest {
protected:
    const std::string kRun = "20261213101500_MP_Lg_Po3_2";
    // Relative to the tool root and with forward slashes, as the root's helpers take it;
    // GetLogPath answers an absolute path with backslashes.
    std::string RunRel(const std::string& file) { return "UI_3/log/" + kRun + "/" + file; }
};

TEST_F(LogManageTest, FolderIsNamedButNotCreatedByTheConstructor) {
    CLogManage log(kRun);
    EXPECT_EQ(log.GetLogPath(), root.Host() + "\\UI_3\\log\\" + kRun);
    EXPECT_FALSE(root.Exists("UI_3/log"));
}

TEST_F(LogManageTest, DebugLogLinesByteForByte) {
    CLogManage log(kRun);
    // An error or warning line carries the code, file name and line number. A trace line drops
    // them, as the last call shows with its 12 and 99.
    log.WriteDebugLog(LOG_ERROR, "a", "F", "msg", 43, 8270);
    // The message brings its own line end and the writer adds another, which leaves an empty line
    // in the log.
    log.WriteDebugLog(LOG_TRACE, "", "!CMultiProduction::NormalMpFlow", "init flash conf.\r\n", 0, 0);
    // As a WORD, -5 becomes 65536 - 5 = 65531, while the line number stays signed and prints as
    // -1.
    log.WriteDebugLog(LOG_WARNING, "drenvik", "F", "m", static_cast<WORD>(-5), -1);
    log.WriteDebugLog(LOG_TRACE, "", "F", "", 12, 99);
    EXPECT_EQ(root.ReadFile(RunRel("debuglog.txt")),
              "[ErrCode:43] LOG_ERROR, F, msg  [FileName]:a [Line]:8270\r\n"
              "LOG_TRACE, !CMultiProduction::NormalMpFlow, init flash conf.\r\n\r\n"
              "[ErrCode:65531] LOG_WARNING, F, m  [FileName]:drenvik [Line]:-1\r\n"
              "LOG_TRACE, F, \r\n");
}

TEST_F(LogManageTest, DebugLogAppendsAcrossObjectsAndIgnoresUnknownLevels) {
    root.WriteFile(RunRel("debuglog.txt"), "earlier\r\n");
    CLogManage(kRun).WriteDebugLog(LOG_TRACE, "", "F", "one", 0, 0);
    // Level 3 writes nothing at all, not even a line without a level name.
    CLogManage(kRun).WriteDebugLog(3, "a", "F", "two", 1, 2);
    EXPECT_EQ(root.ReadFile(RunRel("debuglog.txt")), "earlier\r\nLOG_TRACE, F, one\r\n");
}

TEST_F(LogManageTest, LogOutputModeOneSwitchesOnlyTheDebugLogOff) {
    PublicW32::IIniFile(CSettingConf::GetInstance()->GetPrivateCfgFilePath())
        .WriteString("DEBUG", "LOG_OUTPUT_MODE", "1");
    CLogManage log(kRun);
    log.WriteDebugLog(LOG_ERROR, "a", "F", "msg", 43, 8270);
    EXPECT_FALSE(root.Exists(RunRel("debuglog.txt")));

    // The array has a fourth byte, the literal's closing NUL; the length of 3 keeps it out of the
    // file.
    const char dump[] = "\x01\x02\x03";
    EXPECT_TRUE(log.SaveFileToLog("dump.bin", dump, 3, true));
    EXPECT_EQ(root.ReadFile(RunRel("dump.bin")), std::string(dump, 3));
    root.WriteFile("in/flash.ini", "[X]\r\n");
    EXPECT_TRUE(log.CopyFileToLog(root.HostPath("in/flash.ini"), "flash.ini"));
    EXPECT_EQ(root.ReadFile(RunRel("flash.ini")), "[X]\r\n");

    // Any other mode writes.
    PublicW32::IIniFile(CSettingConf::GetInstance()->GetPrivateCfgFilePath())
        .WriteString("DEBUG", "LOG_OUTPUT_MODE", "2");
    // The same object obeys the changed setting, so the mode is neither fixed at construction nor
    // kept from the first call.
    log.WriteDebugLog(LOG_TRACE, "", "F", "on", 0, 0);
    EXPECT_EQ(root.ReadFile(RunRel("debuglog.txt")), "LOG_TRACE, F, on\r\n");
}

TEST_F(LogManageTest, SaveFileToLogOverwritesOrAppends) {
    CLogManage log(kRun);
    EXPECT_TRUE(log.SaveFileToLog("r.txt", "abc", 3, true));
    // The last argument decides: false adds to the file, giving "abcde", and true replaces what it
    // held.
    EXPECT_TRUE(log.SaveFileToLog("r.txt", "de", 2, false));
    EXPECT_EQ(root.ReadFile(RunRel("r.txt")), "abcde");
    EXPECT_TRUE(log.SaveFileToLog("r.txt", "x", 1, true));
    EXPECT_EQ(root.ReadFile(RunRel("r.txt")), "x");
    // A missing source still counts as done: only the folder decides.
    EXPECT_TRUE(log.CopyFileToLog(root.HostPath("nothing/here.bin"), "here.bin"));
    EXPECT_FALSE(root.Exists(RunRel("here.bin")));
}

TEST_F(LogManageTest, AFolderThatCannotBeCreatedFailsTheWriters) {
    // A file stands where the log folder should be.
    root.WriteFile("UI_3/log", "not a folder");
    CLogManage log(kRun);
    EXPECT_FALSE(log.SaveFileToLog("r.txt", "abc", 3, true));
    // A missing source would still return true, so this false can only come from the folder.
    EXPECT_FALSE(log.CopyFileToLog(root.HostPath("UI_3/UI.conf"), "UI.conf"));
    log.WriteDebugLog(LOG_ERROR, "a", "F", "msg", 1, 1);
    EXPECT_EQ(root.ReadFile("UI_3/log"), "not a folder");
}

// The run keeps its debug log open, yet a line is in the file as soon as it
// is written, and a file or folder taken away or replaced under the run
// never swallows the lines after it.
TEST_F(LogManageTest, DebugLogIsOpenedOncePerRunAndFollowsItsName) {
    namespace fs = std::filesystem;
    CLogManage log(kRun);
    // The counter is shared by all held files, so only the difference from here on counts.
    const unsigned long opensBefore = plat::HeldAppendFile::Opens();
    for (int i = 0; i < 50; ++i) log.WriteDebugLog(LOG_TRACE, "", "F", std::to_string(i), 0, 0);
    EXPECT_EQ(plat::HeldAppendFile::Opens() - opensBefore, 1u);
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "LOG_TRACE, F, " + std::to_string(i) + "\r\n";
    EXPECT_EQ(root.ReadFile(RunRel("debuglog.txt")), fifty);

    // The folder removed: the next line makes it and the file again.
    fs::remove_all(root.HostPath("UI_3/log/" + kRun));
    log.WriteDebugLog(LOG_TRACE, "", "F", "after removal", 0, 0);
    EXPECT_EQ(root.ReadFile(RunRel("debuglog.txt")), "LOG_TRACE, F, after removal\r\n");

    // Another file renamed over the log: the lines go on in that one.
    root.WriteFile(RunRel("other.txt"), "other\r\n");
    // A file held open stays tied to the old contents after a rename, so the writer has to notice
    // that the name now leads to another file.
    fs::rename(root.HostPath(RunRel("other.txt")), root.HostPath(RunRel("debuglog.txt")));
    log.WriteDebugLog(LOG_ERROR, "a", "F", "m", 1, 2);
    EXPECT_EQ(root.ReadFile(RunRel("debuglog.txt")), "other\r\n[ErrCode:1] LOG_ERROR, F, m  [FileName]:a [Line]:2\r\n");
    // One open for the fifty lines, one after the removal and one after the rename.
    EXPECT_EQ(plat::HeldAppendFile::Opens() - opensBefore, 3u);
}

}  // namespace
