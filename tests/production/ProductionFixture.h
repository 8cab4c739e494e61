// A production run's surroundings for tests: the fixture tool tree with an
// example drive's settings, its disk record on a port, a recording main
// window, and the process-wide configuration objects released at the end.
#pragma once

#include <memory>
#include <string>

#include "common/INI/IniFile.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/RecordingMainWindow.h"
#include "tests/support/ToolTree.h"

namespace prodtest {

class ProductionTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        ReleaseFlashObjects();
        window = std::make_unique<testsupport::CRecordingMainWindow>();
        UseDrive("N18A-2x2x2x4", 3, 7);
    }
    void TearDown() override {
        window.reset();
        ReleaseFlashObjects();
        ToolTreeTest::TearDown();
    }
    static void ReleaseFlashObjects() {
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
    }

    // The drive's settings into the tool tree and its record on port/disk.
    void UseDrive(const std::string& name, BYTE port, BYTE disk) {
        drive = &testsupport::ExampleDriveByName(name);
        drive->WriteSettings(root);
        drive->FillDiskParam(rec, port, disk);
        rec.hMainWnd = window->Handle();
    }

    // A key of the private configuration's text copy, where the MP kind lives.
    void SetPrivate(const std::string& section, const std::string& key, const std::string& value) {
        PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString(section, key, value);
    }
    void SetParam(const std::string& section, const std::string& key, const std::string& value) {
        Param().WriteString(section, key, value);
    }
    void SetUserCfg(const std::string& section, const std::string& key, const std::string& value) {
        PublicW32::IIniFile(root.HostPath("UserCfg/Setting.ini")).WriteString(section, key, value);
    }

    const testsupport::ExampleDrive* drive = nullptr;
    _STR_DISK_PARAM rec{};
    std::unique_ptr<testsupport::CRecordingMainWindow> window;
};

}  // namespace prodtest
