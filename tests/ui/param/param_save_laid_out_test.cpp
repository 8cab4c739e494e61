// Save Config on the station as it is laid out for the operator
// (station_tree): with nothing edited, every key of every file the save
// writes keeps its value, for the parameter set of every example drive; a
// control the operator cannot see, or a list that offers no choice, keeps the
// stored value when something else was edited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "drivewatch/ExampleDrives.h"
#include "flashconf/ExtendFlashConf.h"
#include "tests/support/TempToolRoot.h"
#include "ui/config/TempCfgCopies.h"
#include "ui/core/Headless.h"
#include "ui/param/ParameterDlg.h"

namespace {

namespace fs = std::filesystem;
using D = CParameterDlg;

// Every file below the folders, by host path.
std::map<std::string, std::string> Files(const std::vector<std::string>& folders) {
    std::map<std::string, std::string> files;
    for (const std::string& folder : folders) {
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) files[entry.path().string()] = testsupport::ReadHostFile(entry.path().string());
        }
    }
    return files;
}

// Every key of an INI file as "[SECTION] KEY" -> value as read.
std::map<std::string, std::string> Keys(const std::string& hostPath) {
    PublicW32::IIniFile ini(hostPath);
    std::vector<std::string> sections;
    ini.GetSectionNames(sections);
    std::map<std::string, std::string> keys;
    for (const std::string& s : sections) {
        std::vector<std::string> names, values;
        ini.GetSection(s, names, values);
        for (const std::string& k : names) keys["[" + s + "] " + k] = ini.GetString(s, k, "\x01");
    }
    return keys;
}

// What changed between two pictures of the tree, key by key for a file that
// was rewritten; the lines say file, key, before and after.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after, const std::string& scratch) {
    std::vector<std::string> changes;
    for (const auto& [path, content] : after) {
        auto const was = before.find(path);
        if (was != before.end() && was->second == content) continue;
        if (was == before.end()) {
            changes.push_back(path + ": made");
            continue;
        }
        std::ofstream(scratch, std::ios::binary | std::ios::trunc) << was->second;
        auto const old = Keys(scratch);
        auto const now = Keys(path);
        for (const auto& [key, value] : now) {
            auto const o = old.find(key);
            // A key the file lacked reads as zero, False or empty: written
            // with that value it changes nothing.
            bool const asMissing = value.empty() || value == "0" || value == "False" || value == "0.000000";
            if (o == old.end()) {
                if (!asMissing) changes.push_back(path + ": " + key + " added = " + value);
            } else if (o->second != value) changes.push_back(path + ": " + key + " " + o->second + " -> " + value);
        }
        for (const auto& [key, value] : old) {
            if (!now.count(key)) changes.push_back(path + ": " + key + " removed (was " + value + ")");
        }
    }
    return changes;
}

class LaidOutSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        CSettingConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
        std::string const cmd = std::string(STATION_TREE_TOOL) + " '" + root.Host() + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // What the program does at its start: the packed files' text copies.
        ASSERT_TRUE(UnpackCfgFilesToTemp());
    }
    void TearDown() override {
        page.reset();
        CSettingConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
    }
    void Activate(const exampledrive::ExampleDrive& drive) {
        page.reset();
        CSettingConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
        CSettingConf::GetInstance()->SetCfgPath(drive.StationParamFile());
    }
    // The page over the active set, unlocked as "Edit Config" leaves it.
    D& EditPage() {
        page = std::make_unique<D>(8);
        EXPECT_TRUE(page->Create(nullptr));
        page->EnableEditCtrls(true);
        CSettingConf::GetInstance()->SetIsParameterSave(FALSE);
        return *page;
    }
    std::vector<std::string> Folders() const { return {root.Host(), root.TempBase()}; }
    PublicW32::IIniFile Param(const exampledrive::ExampleDrive& drive) {
        return PublicW32::IIniFile(root.HostPath(drive.StationParamFile()));
    }

    testsupport::TempToolRoot root;
    ui::CHeadlessBackend backend;
    std::unique_ptr<D> page;
};

TEST_F(LaidOutSaveTest, SaveWithoutEditsKeepsEveryKeyOfEveryExampleSet) {
    // Beside the test's own temporary base: a name of its own, outside the folders compared.
    std::string const scratch = root.TempBase() + ".scratch.ini";
    int sets = 0;
    for (const exampledrive::ExampleDrive& drive : exampledrive::ExampleDrives()) {
        if (!drive.supported) continue;
        ++sets;
        SCOPED_TRACE(drive.name);
        Activate(drive);
        auto const before = Files(Folders());
        D& p = EditPage();
        p.OnSaveConfig();
        EXPECT_FALSE(p.IsUnlocked()) << "the save went through";
        // With "System Time" ticked the production date is the day of the save.
        auto changes = Changes(before, Files(Folders()), scratch);
        std::erase_if(changes, [](const std::string& c) { return c.find("[SERIAL_NO] PRODUCTION_DATE") != std::string::npos; });
        EXPECT_TRUE(changes.empty()) << [&] {
            std::string all;
            for (const std::string& c : changes) all += "\n  " + c;
            return all;
        }();
    }
    EXPECT_GE(sets, 4);
    std::error_code ec;
    fs::remove(scratch, ec);
}

// The set's own text after a Save with nothing edited: only the save's mark
// (IS_PARAMETER_SAVE) and, with "System Time" ticked, the day of the save as
// the production date differ; no key is added with the value it already
// reads as.
TEST_F(LaidOutSaveTest, SaveWithoutEditsChangesNoLineOfTheSetButItsMarks) {
    int sets = 0;
    for (const exampledrive::ExampleDrive& drive : exampledrive::ExampleDrives()) {
        if (!drive.supported) continue;
        ++sets;
        SCOPED_TRACE(drive.name);
        Activate(drive);
        D& p = EditPage();
        std::string const host = root.HostPath(drive.StationParamFile());
        auto lines = [&] {
            std::vector<std::string> out;
            std::string line;
            std::istringstream in(testsupport::ReadHostFile(host));
            while (std::getline(in, line)) {
                if (line.rfind("IS_PARAMETER_SAVE=", 0) == 0) continue;
                if (line.rfind("PRODUCTION_DATE=", 0) == 0 && Param(drive).GetBool("SERIAL_NO", "SYSTEM_TIME", false))
                    continue;
                out.push_back(line);
            }
            return out;
        };
        auto const before = lines();
        p.OnSaveConfig();
        ASSERT_FALSE(p.IsUnlocked()) << "the save went through";
        EXPECT_TRUE(Param(drive).GetBool("GENERAL", "IS_PARAMETER_SAVE", false));
        auto const after = lines();
        std::vector<std::string> added;
        for (const std::string& l : after)
            if (std::find(before.begin(), before.end(), l) == before.end()) added.push_back(l);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_TRUE(added.empty()) << [&] {
            std::string all;
            for (const std::string& l : added) all += "\n  " + l;
            return all;
        }();
    }
    EXPECT_GE(sets, 4);
}

// An edit of the serial numbers alone: the settings behind a hidden "LLF"
// box and an empty speed list stay as stored.
TEST_F(LaidOutSaveTest, HiddenOrEmptyControlsKeepTheStoredValue) {
    const exampledrive::ExampleDrive& drive = *exampledrive::FindExampleDrive("B17A-1x1x1x2");
    PublicW32::IIniFile param = Param(drive);
    // The LLF box is shown only when the UI asks for it; the speed list holds
    // the speeds the set offers (MAX_SATA_SPEED0 and on), none here.
    PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_LLF_CFG_DEL", "False");
    param.WriteString("CID", "MAX_SATA_SPEED", "6.0");
    param.WriteString("TEST_PROCEDURE", "IS_LLF", "True");
    Activate(drive);
    D& p = EditPage();
    ASSERT_FALSE(p.m_chkLlf.IsWindowVisible());
    ASSERT_EQ(p.m_cbMaxSataSpeed.GetCount(), 0);

    std::string const begin = p.m_edBeginSerial.GetWindowText();
    p.m_edBeginSerial.SetWindowText(begin.substr(0, begin.size() - 1) + "1");
    p.OnSaveConfig();
    ASSERT_FALSE(p.IsUnlocked());
    EXPECT_EQ(param.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), begin.substr(0, begin.size() - 1) + "1");
    EXPECT_EQ(param.GetString("TEST_PROCEDURE", "IS_LLF", ""), "True");
    EXPECT_EQ(param.GetDouble("CID", "MAX_SATA_SPEED", 0.0), 6.0);
}

}  // namespace
