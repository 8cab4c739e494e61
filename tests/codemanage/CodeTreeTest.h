// Code-manager tests on the shared fixture tree: the B27A extended flash
// record points at the code tree under ssd/Code, and the packed code-check
// list covers every file of it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codemanage/CodeManage.h"
#include "deviceio/TarqCMD.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "tests/support/ToolTree.h"

namespace codetest {

constexpr const char* kB27A = "2CC41832A200";
constexpr const char* kSelB27A = "MP,512Gbit,B27A_512Gb_TLC(B27A)(T7)";
// Folders of the B27A code set below the tool root.
constexpr const char* kB27ADir = "ssd/Code/B27A";

class CodeTreeTest : public testsupport::ToolTreeTest {
  protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        std::memset(&record, 0, sizeof record);
        ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(kSelB27A, &record, kB27A));
    }
    void TearDown() override {
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        ToolTreeTest::TearDown();
    }

    // A value in the text copy of the private configuration.
    void SetPrivate(const std::string& section, const std::string& key, const std::string& value) {
        // The manager keeps the path of the text copy already.
        ASSERT_TRUE(PublicW32::IIniFile(Conf()->GetPrivateCfgFilePath()).WriteString(section, key, value));
    }
    void SetToolType(int type) {
        root.WriteFile("UI_3/MainCfg.ini", "[TYPE]\r\nTOOL_TYPE=" + std::to_string(type) + "\r\n");
    }
    // Station path of a file below the tool root.
    std::string Station(const std::string& rel) const { return root.HostPath(rel); }
    // Creates the log file so that the manager writes to it.
    std::string MakeLog() {
        return root.WriteFile("UI_3/log/cm.log", "");
    }

    _STR_EXTEND_FLASH_INFO record;
    CTarqCMD cmd;  // never opened: Init does not talk to the drive
};

}  // namespace codetest
