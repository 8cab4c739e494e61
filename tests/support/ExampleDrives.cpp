/*
 * Wraps the shared example-drive list in the test type and applies a drive to a tool root through
 * UI.conf. SelectParamFile changes which file CFG_PATH names and WriteSettings follows that entry,
 * so select first when the settings belong in the drive's own file.
 */
#include "tests/support/ExampleDrives.h"

#include <gtest/gtest.h>

#include "common/INI/IniFile.h"
#include "tests/support/TempToolRoot.h"

namespace testsupport {

void ExampleDrive::WriteSettings(const TempToolRoot& root) const {
    PublicW32::IIniFile ui(root.HostPath("UI_3/UI.conf"));
    std::string rel = ui.GetString("CFG", "CFG_PATH", "");
    ASSERT_FALSE(rel.empty()) << "UI.conf names no parameter file";
    PublicW32::IIniFile param(root.HostPath(rel));
    for (const ExampleSetting& s : Settings()) {
        // Stops at the first failed write; settings written before it stay in the file.
        ASSERT_TRUE(param.WriteString(s.section, s.key, s.value)) << s.section << " " << s.key;
    }
}

void ExampleDrive::SelectParamFile(const TempToolRoot& root) const {
    PublicW32::IIniFile ui(root.HostPath("UI_3/UI.conf"));
    ASSERT_TRUE(ui.WriteString("CFG", "CFG_PATH", ParamFile()));
}

const std::vector<ExampleDrive>& ExampleDrives() {
    // Built once on first use and never changed, so references handed out by ExampleDriveByName
    // stay valid.
    static const std::vector<ExampleDrive> drives = [] {
        std::vector<ExampleDrive> out;
        for (const exampledrive::ExampleDrive& d : exampledrive::ExampleDrives()) out.push_back(ExampleDrive{d});
        return out;
    }();
    return drives;
}

const ExampleDrive& ExampleDriveByName(const std::string& name) {
    for (const ExampleDrive& d : ExampleDrives()) {
        if (d.name == name) return d;
    }
    // Non-fatal, so the test continues with the first drive; the list must not be empty.
    ADD_FAILURE() << "no example drive " << name;
    return ExampleDrives().front();
}

std::vector<ExampleDrive> SupportedExampleDrives() {
    std::vector<ExampleDrive> out;
    for (const ExampleDrive& d : ExampleDrives()) {
        if (d.supported) out.push_back(d);
    }
    return out;
}

}  // namespace testsupport
