// The station's own writes keep its configuration list true: on the
// configuration as the station target lays it out, each dialog that writes
// settings is driven as an operator drives it, and the next start's integrity
// check still passes. A change behind the station's back still fails it, by
// name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/PasswordHash.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/TempCfgCopies.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/StationFlows.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/FaeCfgDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/UsbSettingDlg.h"

namespace {

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) text += " " + n;
    return text;
}

class OwnWritesCheckTest : public testsupport::ToolRootTest {
protected:
    void SetUp() override {
        const std::string cmd = std::string(STATION_TREE_TOOL) + " '" + root.Host() + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(UnpackCfgFilesToTemp());
        std::vector<std::string> failed;
        ASSERT_TRUE(CheckCfgFileMd5(&failed)) << "as laid out:" << Joined(failed);
    }
    void TearDown() override {
        backend.SetModalHook({});
        CSettingConf::ReleaseInstance();
        PackTempCfgFiles();
        testsupport::RemoveTempToolFolder();
    }
    // The program ends (copies packed back) and starts again: its check.
    bool NextStartPasses(std::vector<std::string>& failed) {
        CSettingConf::ReleaseInstance();
        failed.clear();
        return PackTempCfgFiles() && UnpackCfgFilesToTemp() && CheckCfgFileMd5(&failed);
    }
    // Runs a modal dialog with act inside it.
    template <class Dlg>
    void RunModal(Dlg& dlg, const std::function<void(ui::CWnd&)>& act) {
        backend.SetModalHook([&](ui::CWnd& d) {
            act(d);
            if (!static_cast<ui::CDialog&>(d).IsEnded()) d.PostMessage(WM_CLOSE);
        });
        dlg.DoModal();
        backend.SetModalHook({});
    }
    static void Click(ui::CWnd& d, UINT id) { d.GetDlgItem(static_cast<int>(id))->SendMessage(WM_LBUTTONDOWN, 0, 0); }
    static void Type(ui::CWnd& d, UINT id, const std::string& text) {
        d.GetDlgItem(static_cast<int>(id))->SetWindowText(text);
    }

    ui::CHeadlessBackend backend;
};

TEST_F(OwnWritesCheckTest, EachDialogsWriteLeavesTheNextStartsCheckPassing) {
    // A password an older station kept in the clear, listed by the field
    // engineer's "UpdateCheckFile".
    std::string faeSet;
    GetDatTempTxtPath(root.Host() + "\\UI_3\\Conf\\FAE\\FASet.ini", faeSet);
    ASSERT_TRUE(PublicW32::IIniFile(faeSet).WriteString("APP", "PASS_WORD", "$ecret7"));
    ASSERT_TRUE(SetCfgFileMd5());
    std::vector<std::string> failed;
    ASSERT_TRUE(NextStartPasses(failed)) << Joined(failed);

    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"password change (an old clear password converted first)",
         [&] {
             CPasswordEditDlg edit;
             RunModal(edit, [&](ui::CWnd& d) {
                 Type(d, CPasswordEditDlg::IDC_OLD, "$ecret7");
                 Type(d, CPasswordEditDlg::IDC_NEW, "Field2");
                 d.SendMessage(WM_COMMAND, ui::IDOK_COMMAND);
             });
             EXPECT_TRUE(pwhash::IsHashed(CSettingConf::GetInstance()->GetPassWord()));
             EXPECT_TRUE(CSettingConf::GetInstance()->CheckPassWord("Field2"));
         }},
        {"FAE CFG OK",
         [&] {
             CDlgFaeCfgFram frame;
             RunModal(frame, [&](ui::CWnd& d) {
                 auto& f = static_cast<CDlgFaeCfgFram&>(d);
                 Click(f.ConfigPage(), CFAECfgDlg::IDC_WARNING);
                 Type(f.ConfigPage(), CFAECfgDlg::IDC_VDT_LEVEL, "7");
                 Click(d, CDlgFaeCfgFram::IDC_OK);
             });
         }},
        {"USB Setting OK",
         [&] {
             CDlgUSBSettingFram frame;
             RunModal(frame, [&](ui::CWnd& d) { Click(d, CDlgUSBSettingFram::IDC_OK); });
         }},
        {"BIN Cfg Save",
         [&] {
             ui::CDialog frame(ui::DialogTemplate{"frame", {0, 0, 1100, 760}, {{10, "Static", {0, 0, 1050, 720}, {}}}});
             RunModal(frame, [&](ui::CWnd& d) {
                 CBinBadBlkThreshDlg page([] { return std::string("Pelmora"); });
                 ASSERT_TRUE(page.Create(d.GetDlgItem(10)));
                 Type(page, CBinBadBlkThreshDlg::IDC_FIRST_TOTAL, "77");
                 Click(page, CBinBadBlkThreshDlg::IDC_SAVE);
             });
         }},
        {"Parameter page Save, then Save Config As",
         [&] {
             CMainFramDlg frame;
             backend.SetModalHook([&](ui::CWnd& d) {
                 if (&d != &frame) {  // the password dialog
                     d.GetDlgItem(CPasswordDlg::IDC_PASSWORD)->SetWindowText("Field2");
                     d.PostMessage(WM_COMMAND, ui::IDOK_COMMAND);
                     return;
                 }
                 frame.SelectTab(TAB_PARAMETER);
                 CParameterDlg* page = frame.ParameterPage();
                 ASSERT_NE(page, nullptr);
                 Click(*page, CParameterDlg::IDC_EDIT_CFG);
                 ASSERT_TRUE(page->IsUnlocked());
                 page->m_edModelName.SetWindowText("Own Model");
                 Click(*page, CParameterDlg::IDC_SAVE_CFG);
                 Click(*page, CParameterDlg::IDC_EDIT_CFG);
                 backend.ScriptFile(root.Host() + "\\ssd\\conf\\Setting\\Saved");
                 Click(*page, CParameterDlg::IDC_SAVE_CFG_AS);
                 frame.PostMessage(WM_CLOSE);
             });
             frame.DoModal();
             backend.SetModalHook({});
         }},
        {"capacity levels OK",
         [&] {
             CCapacityLevelSettingDlg levels;
             RunModal(levels, [&](ui::CWnd& d) {
                 Click(d, CCapacityLevelSettingDlg::IDC_OPEN_BIN);
                 Click(d, CCapacityLevelSettingDlg::IDC_OK);
             });
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_TRUE(NextStartPasses(failed)) << "Check CFG File fail!" << Joined(failed);
    }

    // A change the station did not make still fails, and the box names it.
    PublicW32::IIniFile(faeSet).WriteString("APP", "PASS_WORD", "");
    EXPECT_FALSE(NextStartPasses(failed));
    EXPECT_EQ(Joined(failed), " \\UI_3\\Conf\\FAE\\FASet.ini");
}

// The settings a flow choice makes, as the station reads them back.
struct FlowSettings {
    int mpKind;
    int scanKind;
    bool rdtTest;
    bool spiRdt;
    int bootTables;
    bool takesRdtResult;
    bool operator==(const FlowSettings&) const = default;
};

FlowSettings SettingsNow() {
    CSettingConf* c = CSettingConf::GetInstance();
    return {c->GetMpType(), c->GetScanType(),  c->GetIsRdtTest() != 0,       c->GetIsSpiRdt() != 0,
            c->GetCsBtBootTabNum(), c->GetEnableLoadweartab() != 0};
}

std::string Text(const FlowSettings& f) {
    std::ostringstream s;
    s << "MP " << f.mpKind << " scan " << f.scanKind << " RDT " << f.rdtTest << " SPI " << f.spiRdt << " boot tables "
      << f.bootTables << " RDT result " << f.takesRdtResult;
    return s.str();
}

// Every text file of the folders, by path, logs left out.
std::map<std::string, std::vector<std::string>> TextFiles(const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& folder : folders) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if (!it->is_regular_file() || path.find("/log") != std::string::npos || it->file_size() > (1u << 20))
                continue;
            std::ifstream in(path, std::ios::binary);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            out[path] = std::move(lines);
        }
    }
    return out;
}

// The lines that differ between two snapshots, as "file: line".
std::vector<std::string> ChangedLines(const std::map<std::string, std::vector<std::string>>& before,
                                      const std::map<std::string, std::vector<std::string>>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, lines] : after) {
        const auto was = before.find(path);
        if (was == before.end()) {
            changed.push_back(path + ": a new file");
            continue;
        }
        if (was->second.size() != lines.size()) {
            changed.push_back(path + ": " + std::to_string(was->second.size()) + " lines, now " +
                              std::to_string(lines.size()));
            continue;
        }
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] != was->second[i]) changed.push_back(path + ": " + lines[i]);
    }
    return changed;
}

// Each flow choice writes exactly its settings, whatever flow was chosen
// before it: a flow leaves nothing of the one before behind (the RDT flows'
// two boot-table copies went on into the normal flow), and writes no other
// setting. The table is every flow --flow offers.
TEST_F(OwnWritesCheckTest, EachFlowChoiceWritesExactlyItsSettingsAfterAnyOther) {
    const std::map<std::string, FlowSettings> want = {
        {"normal", {0, 2, false, false, 1, false}},
        {"scan-no-original-bad", {0, 1, false, false, 1, false}},
        {"scan-runtime-bad", {0, 7, false, false, 1, false}},
        {"scan-rdt-bad", {0, 5, false, false, 1, true}},
        {"erase", {0, 4, false, false, 1, false}},
        {"rdt", {0, 2, true, false, 2, false}},
        {"spi-rdt", {0, 2, true, true, 2, false}},
        {"boot-test", {4, 2, false, false, 1, false}},
        {"replace-fly-code", {7, 2, false, false, 1, false}},
        {"upgrade", {13, 2, false, false, 1, false}},
        {"qc", {14, 2, false, false, 1, false}},
        {"update", {15, 2, false, false, 1, false}},
        {"simulation", {6, 2, false, false, 1, false}},
    };
    ASSERT_EQ(StationFlows().size(), want.size()) << "a flow the table lacks";
    // The keys behind the settings above, the QC test's capacity, which only
    // that flow reads, and the integrity lists' digests of the files written.
    const std::vector<std::string> keys = {"MP_TYPE=",           "SCAN_TYPE=",          "IS_RDT_TEST=",   "IS_SPI_RDT=",
                                           "CS_BT_BOOT_TAB_NUM=", "ENABLE_LOADWEARTAB=", "DISK_CAPACITY=", "MD5"};
    // Where the settings live while the program runs: the configuration's
    // text copies and the parameter sets.
    const std::vector<std::string> folders = {GetTempCfgRoot(), root.HostPath("UI_3/Parameter")};
    // The flows before: between them they change every setting above from
    // the way the station ships (the normal flow, a plain start).
    const std::vector<std::string> befores = {"normal", "spi-rdt", "scan-rdt-bad", "qc", "boot-test", "simulation"};
    std::string why;
    for (const std::string& before : befores) {
        for (const StationFlow& flow : StationFlows()) {
            ASSERT_EQ(want.count(flow.name), 1u) << flow.name << " is not in the table";
            ASSERT_TRUE(SelectStationFlow(before, why)) << why;
            const auto snapshot = TextFiles(folders);
            ASSERT_TRUE(SelectStationFlow(flow.name, why)) << why;
            EXPECT_EQ(Text(SettingsNow()), Text(want.at(flow.name))) << flow.name << " after " << before;
            for (const std::string& line : ChangedLines(snapshot, TextFiles(folders))) {
                const std::size_t at = line.rfind(": ");
                const std::string text = at == std::string::npos ? line : line.substr(at + 2);
                const bool ours = std::any_of(keys.begin(), keys.end(),
                                              [&](const std::string& k) { return text.rfind(k, 0) == 0; });
                EXPECT_TRUE(ours) << flow.name << " after " << before << " wrote " << line;
            }
        }
    }
    // Chosen twice, a flow writes nothing the second time.
    ASSERT_TRUE(SelectStationFlow("rdt", why)) << why;
    const auto snapshot = TextFiles(folders);
    ASSERT_TRUE(SelectStationFlow("rdt", why)) << why;
    EXPECT_TRUE(ChangedLines(snapshot, TextFiles(folders)).empty());
    std::vector<std::string> failed;
    EXPECT_TRUE(NextStartPasses(failed)) << "after the choices:" << Joined(failed);
}

}  // namespace

// The QC test chosen on the station as laid out compares drives with the QC
// configuration the station ships, its checks on (a packed one was read as
// empty: every drive passed unchecked), and with the capacity the active
// parameter set builds drives to (B17A-1x1x1x2 at 48 GB: 93789360 sectors);
// the next start's check still passes.
TEST_F(OwnWritesCheckTest, ChoosingTheQcTestComparesWithTheShippedChecksAndTheSetsCapacity) {
    std::string why;
    ASSERT_TRUE(SelectStationFlow("qc", why)) << why;
    CSettingConf* conf = CSettingConf::GetInstance();
    EXPECT_EQ(conf->GetMpType(), 14);
    _STR_QC_COMMON_CFG qc;
    conf->GetQcCommonConfig(&qc);
    EXPECT_EQ(qc.IS_PRODUCT_NAME, 1);
    EXPECT_EQ(qc.PRODUCT_NAME, "SSD 1TB");
    EXPECT_EQ(qc.IS_DISK_CAPACITY, 1);
    EXPECT_EQ(qc.DISK_CAPACITY, "44.72");
    EXPECT_EQ(qc.IS_FW_VERSION, 1);
    EXPECT_EQ(qc.FW_VERSION, "SN12045A");
    EXPECT_EQ(qc.IS_SN_PREFIX, 1);
    EXPECT_EQ(qc.SN_PREFIX, "AA");
    std::vector<std::string> failed;
    EXPECT_TRUE(NextStartPasses(failed)) << "after the choice:" << Joined(failed);
}
