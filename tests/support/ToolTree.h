// The shared fixture tool tree (tests/data/tool and tests/data/tool-dat),
// installed into a test's own tool root the way the station finds it at run
// time: packed files as .dat blocks, their text copies in the temporary tool
// folder.
#pragma once

#include <string>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/TempToolRoot.h"

namespace testsupport {

// Copies tests/data/tool below the root, packs every plain text of
// tests/data/tool-dat into its .dat with the station's packer, then unpacks
// every .dat of the root into its text copy (UnpackToolTree).
void InstallToolTree(const TempToolRoot& root);

// Packs a text into a .dat block at rel below the root (as shipped).
void WritePacked(const TempToolRoot& root, const std::string& rel, const std::string& text);

// What the operator program does when it starts: every .dat below the root is
// unpacked into its text copy in the temporary tool folder.
void UnpackToolTree(const TempToolRoot& root);

// Host path of the text copy of the file at rel below the root.
std::string TextCopyHostPath(const TempToolRoot& root, const std::string& rel);

// Writes the keys of a flash-section fixture (tests/data/flash-sections/
// <fixture>/, laid out like tool-dat) into the text copies of the same files,
// so that a fixture part takes the values of a judgement no example drive
// reaches; a file the tree lacks is added whole. The flash objects must be
// released afterwards to read them.
void OverlayFlashSections(const TempToolRoot& root, const std::string& fixture);

// The fixture tree holds one controller code set (B27A's); points the
// extended flash record of flashId at it, as a station with that part's codes
// installed would have it. A record that names a scan code already is left
// alone; false when the record is missing. The extended flash configuration
// must be released afterwards to read it.
bool GiveTheCodeTree(const TempToolRoot& root, const std::string& flashId);

// Packs the scan scripts that scanScriptPath.ini names (the .lua texts of the
// tree) into .dat files beside them, as a station ships them when its
// configuration list covers them.
void PackScanScripts(const TempToolRoot& root);

// Removes the temporary tool folder of the current tool root.
void RemoveTempToolFolder();

// A test on the fixture tree, with a configuration manager loaded from it on
// first use and released again at the end.
class ToolTreeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CSettingConf* Conf() { return CSettingConf::GetInstance(); }
    // The tree's parameter file, to read or change behind the manager's back.
    PublicW32::IIniFile Param() { return PublicW32::IIniFile(root.HostPath("ssd/conf/MP_B47R_1TB.conf")); }
    // Sequential ten-digit serials in the parameter file, from begin to
    // 0000009999.
    void SequentialSerials(const std::string& begin = "0000000100");

    TempToolRoot root;
};

}  // namespace testsupport
