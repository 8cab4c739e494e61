/*
 * Exercises the settings manager against a throwaway tool folder: tests write settings files, load
 * the manager through Conf(), then compare what its getters answer. Getters read their value from
 * disk again at the call, whereas the choice of files is made at load and redone by SetCfgPath or
 * PrepareRun. Tests that change that choice therefore call ReleaseInstance first or go through one
 * of those two. The manager, tool root, log sink and notifier are process-wide, so a test that
 * replaces one puts it back before it ends.
 */
#include "common/SettingConf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "outside/RamPindrel/PageFiles.h"
#include "platform/logsink.h"
#include "platform/notify.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

// Reaches the per-port serial map, which only the serial-number generators fill.
struct SettingConfTestPeer {
    // Hands out the live map by reference, so a test can both plant serials and see whether
    // PrepareRun emptied it.
    static std::map<BYTE, std::string>& PortSn(CSettingConf& conf) { return conf.m_mapPortSn; }
};

namespace {

using testsupport::ToolTreeTest;

const char kParamRel[] = "ssd/conf/MP_B47R_1TB.conf";

// Only the relative part gets backslashes; the root is left as the host spells it. With root
// /tmp/t, "ssd/conf/A.conf" becomes "/tmp/t\ssd\conf\A.conf", the mixed form the manager's path
// getters are compared with.
std::string Station(const testsupport::TempToolRoot& root, const std::string& rel) {
    std::string r = "\\" + rel;
    for (char& c : r)
        if (c == '/') c = '\\';
    return root.Host() + r;
}

// A folder outside the tool root, removed again at the end.
struct OutsideDir {
    // mkdtemp replaces the X's inside tmpl itself, so tmpl holds the real name afterwards. If it
    // fails, path stays empty and the destructor removes nothing.
    OutsideDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "station-outside-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~OutsideDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before the path is returned. Binary mode keeps "\r\n" as given.
    std::string Write(const std::string& rel, const std::string& content) const {
        const std::filesystem::path p = std::filesystem::path(path) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string path;
};

// Writes one key into the text copy of the private configuration now in use.
void SetPrivate(const std::string& section, const std::string& key, const std::string& value) {
    // Writes through a file object of its own, behind the manager's back, so a test that sees the
    // new value has shown that the getter reads again. The path is asked for at the call and thus
    // follows a change of tool type.
    PublicW32::IIniFile(CSettingConf::GetInstance()->GetPrivateCfgFilePath()).WriteString(section, key, value);
}

class SettingConfTest : public ToolTreeTest {
protected:
    // The backslash form of the fixture's parameter file, as GetCfgFilePath() reports it after a
    // plain load.
    std::string ParamPath() { return Station(root, kParamRel); }
};

// Garbage in the settings files is read as the readers always read it (the
// defaults stay), and the log tells which file, line, section and key.
TEST_F(SettingConfTest, GarbageInTheSettingsFilesIsToldWithItsFileLineAndKey) {
    root.WriteFile("UserCfg/Setting.ini", "\x01\x02junk\x7F\r\nno section here\r\n[OPTION\r\n"
                                          "MOVE_LOG_TO=Ture\r\nSPECIAL_PARAM=12abc\r\n");
    root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\MP_B47R_1TB.conf\r\n[LAGUAGE]\r\nLAGUAGE_TYPE=english\r\n");
    PublicW32::IIniFile(ParamPath()).WriteString("RDT", "TH_PROG_BAD_COUNT", "lots");
    // Drops a manager that may have loaded the old files. The sink must be in place before Conf()
    // loads the new ones, or messages written during loading would be lost.
    CSettingConf::ReleaseInstance();
    std::vector<std::string> logged;
    plat::SetLogSink([&logged](std::string_view line) { logged.emplace_back(line); });
    CSettingConf* c = Conf();
    EXPECT_FALSE(c->GetMoveLogTo());
    EXPECT_EQ(c->GetSpecialParam(), 12);
    EXPECT_EQ(c->GetLaguageType(), 0);
    _STR_RDT_PARAM rdt{};
    c->GetRdtParam(&rdt);
    EXPECT_EQ(rdt.TH_PROG_BAD_COUNT, 0u);
    c->GetLaguageType();  // a second read is not told again
    // The sink holds a reference to the local vector, so it has to be taken out before the test
    // returns.
    plat::SetLogSink({});
    const std::string setting = Station(root, "UserCfg/Setting.ini"), ui = Station(root, "UI_3/UI.conf");
    const std::vector<std::string> want = {
        "Settings file " + setting + ": line 1 is not text: \"??junk?\"",
        "Settings file " + setting + ": line 2 lies outside any section and is not read: \"no section here\"",
        "Settings file " + setting + ": line 3 opens a section without its ']': \"[OPTION\"",
        "Settings file " + setting + ": [OPTION] MOVE_LOG_TO=Ture is not True or False; read as False",
        "Settings file " + setting + ": [OPTION] SPECIAL_PARAM=12abc is not a number; read as 12",
        "Settings file " + ui + ": [LAGUAGE] LAGUAGE_TYPE=english is not a number; read as 0",
        "Settings file " + ParamPath() + ": [RDT] TH_PROG_BAD_COUNT=lots is not a number; read as 0",
    };
    for (const std::string& line : want) {
        // Exactly one: zero means the message is missing, two means a repeated read was reported
        // again.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), line), 1) << line;
    }
    // Lists everything that was logged, but only after a mismatch, so that a changed wording can
    // be compared with the expected one.
    if (HasFailure()) {
        for (const std::string& line : logged) ADD_FAILURE() << "logged: " << line;
    }
}

TEST_F(SettingConfTest, ReadsEveryFileOfTheFixtureTree) {
    CSettingConf* c = Conf();
    EXPECT_EQ(c->GetCfgFilePath(), ParamPath());
    EXPECT_EQ(c->GetCfgPath(), ParamPath());
    EXPECT_EQ(c->GetMainVer(), "V8");
    EXPECT_EQ(c->GetSubVer(), "V8.3.17");
    EXPECT_EQ(c->GetLaguageType(), 1);

    // private configuration, read through its text copy
    EXPECT_EQ(c->GetMpType(), 0);
    EXPECT_EQ(c->GetCsBtCoreType(), 2);
    EXPECT_TRUE(c->GetIsWriteSataLog());
    EXPECT_TRUE(c->GetIsVirtualPlaenBindBlk());
    EXPECT_TRUE(c->GetEnableDwa());
    EXPECT_TRUE(c->GetIsBuildCsBs());
    EXPECT_FALSE(c->GetEnableLoadweartab());
    EXPECT_FALSE(c->GetIsOutputDmp());
    EXPECT_EQ(c->GetLogOutputMode(), 0);
    EXPECT_EQ(c->GetAlgType(), 1);
    EXPECT_EQ(c->GetMcuType(), 5);
    EXPECT_EQ(c->GetTabzoneUserDataLen(), 8);
    EXPECT_EQ(c->GetDatazoneUserDataLen(), 16);
    // The largest value 16 bits can hold, so this also shows that the getter does not cut the
    // number down to a byte or make it negative.
    EXPECT_EQ(c->GetAdvancePointMaxBlkNo(), 65535);
    EXPECT_EQ(c->GetAdvancePointMaxPageNo(), 65535);  // key spelt with a trailing blank

    // parameter file
    EXPECT_DOUBLE_EQ(c->GetMaxSataSpeed(), 6.0);
    EXPECT_TRUE(c->GetIsSupportTrim());
    EXPECT_FALSE(c->GetIsSupportSecurity());
    EXPECT_TRUE(c->GetEnableHipm());
    EXPECT_TRUE(c->GetEnableDipm());
    EXPECT_FALSE(c->GetIsSupportDevslp());
    EXPECT_TRUE(c->GetSaveMpdetailLog());
    EXPECT_FALSE(c->IsVerifyStrMatch());

    // the other files
    EXPECT_FALSE(c->GetMoveLogTo());
    EXPECT_TRUE(c->GetIsShowBinCfgDlg());
    EXPECT_FALSE(c->GetIsUsbCfgDel());
    EXPECT_EQ(c->GetVdtLevel(), 3);
    EXPECT_EQ(c->GetPindrelPath(), root.Host() + "\\public\\FlashModel");
    // The snapshot rule: the UDP folder is the simulator's own snapshot folder.
    EXPECT_EQ(c->GetFlashUdpPath(), pindrel::SnapshotFolder(c->GetPindrelPath()));
}

TEST_F(SettingConfTest, AValueWrittenAfterLoadingIsSeenAtTheNextCall) {
    CSettingConf* c = Conf();
    EXPECT_FALSE(c->GetIsOutputDmp());
    SetPrivate("DEBUG", "IS_OUTPUT_DMP", "True");
    EXPECT_TRUE(c->GetIsOutputDmp());
    // The parameter file follows the same rule as the private configuration: a write from outside
    // needs no reload.
    PublicW32::IIniFile(ParamPath()).WriteString("CID", "IS_SUPPORT_TRIM", "False");
    EXPECT_FALSE(c->GetIsSupportTrim());
}

TEST_F(SettingConfTest, ErrorStoresAskThePrivateConfigurationForDumpOutput) {
    // Called for its effect alone: IsOutputDmpEnabled() asks the manager, which has to exist
    // before the key can count.
    Conf();
    EXPECT_FALSE(IsOutputDmpEnabled());
    SetPrivate("DEBUG", "IS_OUTPUT_DMP", "True");
    EXPECT_TRUE(IsOutputDmpEnabled());
    // Without a manager the stores answer the setting's default.
    CSettingConf::ReleaseInstance();
    EXPECT_FALSE(IsOutputDmpEnabled());
}

TEST_F(SettingConfTest, NarrowingAndBooleanTexts) {
    CSettingConf* c = Conf();
    // Numbers too large for the getter's type lose their high bits instead of being clamped: 70000
    // - 65536 = 4464 in 16 bits, and 300 - 256 = 44 and 258 - 256 = 2 in 8 bits. -1 becomes 255 in
    // a byte, and 4294967297 is 2^32 + 1, which leaves 1.
    SetPrivate("DEBUG", "RANDOM_BADBLK_NUM", "70000");
    SetPrivate("DEBUG", "TABZONE_USER_DATA_LEN", "300");
    SetPrivate("DEBUG", "DEBUG_MODE", "-1");
    SetPrivate("DEBUG", "LOG_OUTPUT_MODE", "4294967297");  // low half: 1
    SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "258");
    // "True" and "TRUE" count as true, while "true" and "1" read as false. The fixture holds true
    // for the three keys expected to be false below, so each of those answers comes from the new
    // text.
    SetPrivate("DEBUG", "IS_ERASE_ALL_BLK", "TRUE");
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "true");
    SetPrivate("DEBUG", "ENABLE_DWA", "1");
    SetPrivate("DEBUG", "IS_BUILD_CS_BS", "");  // empty: the default
    EXPECT_EQ(c->GetRandomBadblkNum(), 4464);
    EXPECT_EQ(c->GetTabzoneUserDataLen(), 44);
    EXPECT_EQ(c->GetDebugMode(), 255);
    EXPECT_EQ(c->GetLogOutputMode(), 1);
    EXPECT_EQ(c->GetCsBtCoreType(), 2);
    EXPECT_TRUE(c->GetIsEraseAllBlk());
    EXPECT_FALSE(c->GetIsWriteSataLog());
    EXPECT_FALSE(c->GetEnableDwa());
    EXPECT_FALSE(c->GetIsBuildCsBs());
}

TEST_F(SettingConfTest, MpKindOfEveryStoredValue) {
    // The stored number is an index, not the kind itself: 1 stands for kind 6, 2 for kind 4, and
    // so on up to 6 for kind 15. Numbers outside 0 to 6 give 255.
    const struct {
        const char* stored;
        BYTE kind;
    } cases[] = {{"0", 0},  {"1", 6},   {"2", 4},   {"3", 7}, {"4", 13},
                 {"5", 14}, {"6", 15},  {"7", 255}, {"-1", 255}};
    for (const auto& tc : cases) {
        SetPrivate("DEBUG", "MP_TYPE", tc.stored);
        EXPECT_EQ(Conf()->GetMpType(), tc.kind) << "MP_TYPE=" << tc.stored;
    }
}

TEST_F(SettingConfTest, SetMpTypeWritesTheStoredValueIntoTheTextCopy) {
    // The reverse of the table used for reading. A kind without an index, such as 5 or 255, is
    // stored as "0", so a 255 read from a bad value does not survive being written back: it reads
    // as 0 from then on.
    const struct {
        BYTE kind;
        const char* stored;
    } cases[] = {{6, "1"}, {4, "2"}, {7, "3"}, {13, "4"}, {14, "5"}, {15, "6"}, {0, "0"}, {5, "0"}, {255, "0"}};
    // Opened once and kept through the loop, so the file object has to see what the manager writes
    // afterwards.
    PublicW32::IIniFile copy(Conf()->GetPrivateCfgFilePath());
    for (const auto& tc : cases) {
        EXPECT_TRUE(Conf()->SetMpType(tc.kind));
        EXPECT_EQ(copy.GetString("DEBUG", "MP_TYPE", "?"), tc.stored) << "kind " << int(tc.kind);
    }
}

TEST_F(SettingConfTest, OpenBlockUserDataConvertsPairsWhileTheNextPairStartsBeforeTheEnd) {
    // Builds the pairs 01, 12, 23, 34 and so on, so neighbouring bytes differ and a conversion
    // shifted by one digit or one pair is noticed. No pair comes out as EE, the filler used below.
    auto fill = [](std::size_t digits) {
        std::string s;
        for (std::size_t i = 0; i < digits; ++i) s.push_back("0123456789ABCDEF"[(i / 2 + i % 2) % 16]);
        return s;
    };
    // Pair i is converted while 2(i + 1) is below the text length. Eight digits pass for i = 0, 1,
    // 2 and stop at 8 < 8, giving 3 bytes; 128 digits give 63. A 129th character lets pair 63
    // through and fills all 64. At 130 the call answers false and writes nothing.
    const struct {
        std::string text;
        bool result;
        int converted;  // bytes written from the start
    } cases[] = {
        {"A1b2C3D4", true, 3},   // 2n digits fill n - 1 bytes
        {fill(128), true, 63},
        {fill(129), true, 64},
        {fill(130), false, 0},
        {"7F", true, 0},
        {"", true, 0},
    };
    for (const auto& tc : cases) {
        SetPrivate("DEBUG", "OPEN_BLK_USER_DATA", tc.text);
        BYTE buf[64];
        // The filler marks the bytes the call left alone, which shows that it neither clears the
        // rest of the buffer nor writes past the converted part.
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(Conf()->GetOpenBlkUserData(buf), tc.result) << tc.text.size();
        for (int i = 0; i < 64; ++i) {
            if (i < tc.converted) {
                // Works out the expected byte independently of the code under test. OR with 0x20
                // turns an upper-case letter into lower case, so 'B' and 'b' both give 11.
                const int hi = tc.text[2 * i] <= '9' ? tc.text[2 * i] - '0' : (tc.text[2 * i] | 0x20) - 'a' + 10;
                const int lo = tc.text[2 * i + 1] <= '9' ? tc.text[2 * i + 1] - '0'
                                                         : (tc.text[2 * i + 1] | 0x20) - 'a' + 10;
                ASSERT_EQ(buf[i], hi * 16 + lo) << "length " << tc.text.size() << " byte " << i;
            } else {
                ASSERT_EQ(buf[i], 0xEE) << "length " << tc.text.size() << " byte " << i;
            }
        }
    }

    // A pair stops at its first character that is not a hexadecimal digit.
    SetPrivate("DEBUG", "OPEN_BLK_USER_DATA", "1GG1A5x");
    BYTE buf[64] = {};
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_TRUE(Conf()->GetOpenBlkUserData(buf));
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(buf[1], 0x00);
    EXPECT_EQ(buf[2], 0xA5);
    EXPECT_EQ(buf[3], 0xEE);
}

TEST_F(SettingConfTest, VerifyStringMatchesTheAccessCodeOfThePrivateConfiguration) {
    PublicW32::IIniFile param(ParamPath());
    // The access code is a setting; the texts below never name the built-in one.
    SetPrivate("PERMISSION", "ACCESS_CODE", "KQZT");
    // Letter case is ignored, but the length must agree and blanks count: a shorter text, a longer
    // one and one with a blank inside are all refused.
    const struct {
        const char* verify;
        bool match;
    } cases[] = {{"KQZT", true}, {"kqzt", true}, {"KqZt", true}, {"KQZ", false}, {"KQZTX", false}, {"", false}, {"KQ ZT", false}};
    for (const auto& tc : cases) {
        param.WriteString("PERMISSION", "VERIFY_STR", tc.verify);
        EXPECT_EQ(Conf()->IsVerifyStrMatch(), tc.match) << tc.verify;
    }
    // An empty access code never matches, not even an empty text.
    SetPrivate("PERMISSION", "ACCESS_CODE", "");
    param.WriteString("PERMISSION", "VERIFY_STR", "");
    EXPECT_FALSE(Conf()->IsVerifyStrMatch());
}

TEST_F(SettingConfTest, PublicConfPathsNeedTheNamedFilesTextCopy) {
    // PUBLIC_CFG_PATH shorter than its two leading characters names nothing.
    for (const char* v : {"", ".", "\\"}) {
        PublicW32::IIniFile(Station(root, "public/Conf/PublicConf.ini"))
            .WriteString("FLASH_MODEL_CFG_PATH", "PUBLIC_CFG_PATH", v);
        EXPECT_EQ(Conf()->GetPindrelPath(), "") << '"' << v << '"';
        EXPECT_EQ(Conf()->GetFlashUdpPath(), "") << '"' << v << '"';
    }
    // The two leading characters, here "..", are not part of the path below the tool folder. What
    // follows names the packed file whose text copy holds the model folder.
    PublicW32::IIniFile(Station(root, "public/Conf/PublicConf.ini"))
        .WriteString("FLASH_MODEL_CFG_PATH", "PUBLIC_CFG_PATH", "..\\public\\Conf\\FlashModelCfg.dat");
    // An assertion, because the empty answers below prove something only if the path could be read
    // beforehand.
    ASSERT_EQ(Conf()->GetPindrelPath(), root.Host() + "\\public\\FlashModel");
    // Only the text copy goes; PublicConf.ini still names the packed file. Both paths turn empty,
    // as the snapshot folder is derived from the model folder.
    std::filesystem::remove(testsupport::TextCopyHostPath(root, "public/Conf/FlashModelCfg.dat"));
    EXPECT_EQ(Conf()->GetPindrelPath(), "");
    EXPECT_EQ(Conf()->GetFlashUdpPath(), "");
    std::filesystem::remove(root.HostPath("public/Conf/PublicConf.ini"));
    EXPECT_EQ(Conf()->GetPindrelPath(), "");
}

// ---- loading ----

struct Box {
    HWND owner;
    std::string text, caption;
    UINT type;
};

class LoadTest : public SettingConfTest {
protected:
    // The recorder answers IDOK at once, so loading goes on as if the operator had confirmed the
    // box.
    void SetUp() override {
        SettingConfTest::SetUp();
        plat::SetNotifier([this](HWND owner, const std::string& text, const std::string& caption, UINT type) {
            boxes.push_back(Box{owner, text, caption, type});
            return IDOK;
        });
    }
    // The recorder captures this, so it is removed while the fixture still exists.
    void TearDown() override {
        plat::SetNotifier(nullptr);
        SettingConfTest::TearDown();
    }
    std::vector<Box> boxes;
};

TEST_F(LoadTest, AnExistingParameterFileRaisesNoBox) {
    // Loading is the moment a missing parameter file would be reported, so the call alone is the
    // test.
    Conf();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LoadTest, AMissingParameterFileIsReportedOnceAndReadsDefaults) {
    // An empty key, an absent key and a key naming a file that is not there. Only the last has a
    // path to show, so only its box text begins with one, in the form HostPath gives and not with
    // the backslashes UI.conf holds.
    const struct {
        const char* uiConf;
        std::string boxText;
    } cases[] = {
        {"[CFG]\r\nCFG_PATH=\r\n", "File not exist\xA3\xA1"},
        {"[LAGUAGE]\r\nLAGUAGE_TYPE=1\r\n", "File not exist\xA3\xA1"},
        {"[CFG]\r\nCFG_PATH=\\ssd\\conf\\Gone.conf\r\n", root.HostPath("ssd/conf/Gone.conf") + "File not exist\xA3\xA1"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.uiConf);
        root.WriteFile("UI_3/UI.conf", tc.uiConf);
        // The report is made at load, so each case needs a fresh manager, and the list is emptied
        // so that the count below belongs to this case alone.
        CSettingConf::ReleaseInstance();
        boxes.clear();
        std::vector<std::string> logged;
        plat::SetLogSink([&logged](std::string_view line) { logged.emplace_back(line); });
        CSettingConf* c = Conf();
        plat::SetLogSink({});
        // The log names the file and the key the box leaves out.
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
            return l.find("UI_3/UI.conf [CFG] CFG_PATH") != std::string::npos;
        }));
        // An assertion, since boxes[0] is read next and must exist.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[0].text, tc.boxText);
        EXPECT_EQ(boxes[0].caption, "err");
        // 0xF0 keeps the icon bits of the style and leaves the buttons out of the comparison.
        EXPECT_EQ(boxes[0].type & 0xF0u, MB_ICONERROR);
        // Loading went on: the parameter file reads defaults, the rest is there.
        EXPECT_DOUBLE_EQ(c->GetMaxSataSpeed(), 0.0);
        EXPECT_FALSE(c->GetIsSupportTrim());
        EXPECT_FALSE(c->GetSaveMpdetailLog());
        EXPECT_EQ(c->GetSubVer(), "V8.3.17");
        EXPECT_EQ(c->GetVdtLevel(), 3);
        // Reads after loading must not raise the box again, hence the second count.
        c->GetMpType();
        EXPECT_EQ(boxes.size(), 1u);
    }
}

TEST_F(LoadTest, AnEmptyToolFolderGivesEveryDefault) {
    {
        // Constructing the object makes the empty folder the current tool root, so the manager
        // released next loads from there.
        testsupport::TempToolRoot empty;
        CSettingConf::ReleaseInstance();
        CSettingConf* c = Conf();
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(c->GetCfgFilePath(), "");
        EXPECT_EQ(c->GetSubVer(), "");
        EXPECT_EQ(c->GetLaguageType(), 0);
        EXPECT_EQ(c->GetMpType(), 0);
        EXPECT_EQ(c->GetRandomBadblkNum(), 0);
        EXPECT_FALSE(c->GetIsOutputDmp());
        EXPECT_FALSE(c->GetMoveLogTo());
        EXPECT_FALSE(c->GetIsShowBinCfgDlg());
        EXPECT_EQ(c->GetVdtLevel(), 0);
        EXPECT_EQ(c->GetPindrelPath(), "");
        EXPECT_FALSE(c->IsVerifyStrMatch());
        // With no text stored the call succeeds and converts nothing, so the 7 put in beforehand
        // is still there.
        BYTE buf[64] = {7};
        EXPECT_TRUE(c->GetOpenBlkUserData(buf));
        EXPECT_EQ(buf[0], 7);
        // Done while the empty folder is still the current root, so neither the manager nor its
        // temporary folder is carried over to the fixture's own root.
        CSettingConf::ReleaseInstance();
        testsupport::RemoveTempToolFolder();
    }
    plat::SetToolRoot(root.Host());  // the fixture cleans up its own root
}

// ---- which private configuration ----

TEST_F(SettingConfTest, ToolTypeChoosesThePrivateConfiguration) {
    // Types 1, 3, 4 and 5 have a private configuration of their own; the other values tried here,
    // like an absent key, fall back to the common one. A copy's name is the packed file's base
    // name spelt backwards: PrivateCfg becomes gfCetavirP.
    const struct {
        const char* toolType;  // nullptr: key absent
        const char* copyName;
        const char* subVer;
        BYTE mpKind;
    } cases[] = {
        {nullptr, "gfCetavirP.txt", "V8.3.17", 0},
        {"0", "gfCetavirP.txt", "V8.3.17", 0},
        {"2", "gfCetavirP.txt", "V8.3.17", 0},
        {"-1", "gfCetavirP.txt", "V8.3.17", 0},
        {"6", "gfCetavirP.txt", "V8.3.17", 0},
        {"1", "gfCetavirPIV.txt", "V8.3.17-VI", 15},
        {"3", "gfCetavirPAS.txt", "V8.3.17-SA", 0},
        {"4", "gfCetavirPCQ.txt", "V8.3.17-QC", 14},
        {"5", "gfCetavirPetadpuWF.txt", "V8.3.17-FW", 13},
    };
    const std::string copyFolder = CSettingConf::GetTempBinDir() + "\\ssd\\conf\\Setting\\";
    for (const auto& tc : cases) {
        // The absent case still writes a MainCfg.ini, only without the key; a missing file is
        // tried after the loop.
        if (tc.toolType)
            root.WriteFile("UI_3/MainCfg.ini", std::string("[TYPE]\r\nTOOL_TYPE=") + tc.toolType + "\r\n");
        else
            root.WriteFile("UI_3/MainCfg.ini", "[LOG]\r\nDLL_PATH=\\vezi\\Dll\\\r\n");
        CSettingConf::ReleaseInstance();
        SCOPED_TRACE(tc.toolType ? tc.toolType : "absent");
        // Asked before Conf(), so the static function has to work out the path from MainCfg.ini
        // without a loaded manager.
        EXPECT_EQ(CSettingConf::GetPrivateCfgPath(), copyFolder + tc.copyName);
        EXPECT_EQ(Conf()->GetPrivateCfgFilePath(), copyFolder + tc.copyName);
        EXPECT_EQ(Conf()->GetSubVer(), tc.subVer);
        EXPECT_EQ(Conf()->GetMpType(), tc.mpKind);
    }
    // The last case left type 5 in the file, so the 0 shows that the type is read at the call and
    // not remembered.
    std::filesystem::remove(root.HostPath("UI_3/MainCfg.ini"));
    EXPECT_EQ(CSettingConf::GetToolType(), 0);
}

TEST_F(SettingConfTest, PrivateConfigurationWithoutItsTextCopyAnswersDefaults) {
    std::filesystem::remove(testsupport::TextCopyHostPath(root, "ssd/conf/Setting/PrivateCfg.dat"));
    // A plain .ini beside the packed file is never read.
    root.WriteFile("ssd/conf/Setting/PrivateCfg.ini", "[APP]\r\nSUB_VER=plain\r\n[DEBUG]\r\nMP_TYPE=5\r\n");
    EXPECT_EQ(Conf()->GetSubVer(), "");
    // Had the plain file been read, its MP_TYPE=5 would give kind 14 here.
    EXPECT_EQ(Conf()->GetMpType(), 0);
    EXPECT_EQ(Conf()->GetAlgType(), 0);
}

// ---- packed files ----

TEST_F(SettingConfTest, PackedUserSettingsAreReadThroughTheirTextCopy) {
    // The .ini says False, the packed file True: the copy of the .dat wins.
    testsupport::WritePacked(root, "UserCfg/Setting.dat", "[OPTION]\r\nMOVE_LOG_TO=True\r\n");
    // Packing alone is not enough: the manager reads the text copy, which this call produces, so
    // it has to come before the load.
    testsupport::UnpackToolTree(root);
    EXPECT_TRUE(Conf()->GetMoveLogTo());
}

TEST_F(SettingConfTest, PackedFileNotYetUnpackedAnswersDefaults) {
    root.WriteFile("UserCfg/Setting.ini", "[OPTION]\r\nMOVE_LOG_TO=True\r\n");
    testsupport::WritePacked(root, "UserCfg/Setting.dat", "[OPTION]\r\nMOVE_LOG_TO=True\r\n");
    // Both files say True, so False shows that a packed file without its copy hides the .ini
    // beside it; there is no way back to the plain file.
    EXPECT_FALSE(Conf()->GetMoveLogTo());
}

TEST_F(SettingConfTest, ThePackedFilesChoiceIsMadeOnceAtLoad) {
    root.WriteFile("UI_3/Conf/FAE/FASet.ini", "[OTHER]\r\nVDT_LEVEL=3\r\n");
    // This load finds no packed file and settles on the .ini. The .dat written next, with 7 in it,
    // counts only after ReleaseInstance().
    EXPECT_EQ(Conf()->GetVdtLevel(), 3);
    testsupport::WritePacked(root, "UI_3/Conf/FAE/FASet.dat", "[OTHER]\r\nVDT_LEVEL=7\r\n");
    testsupport::UnpackToolTree(root);
    EXPECT_EQ(Conf()->GetVdtLevel(), 3);
    CSettingConf::ReleaseInstance();
    EXPECT_EQ(Conf()->GetVdtLevel(), 7);
}

TEST_F(SettingConfTest, MapDatToTempTxt) {
    // A missing packed file gives 0 and leaves the output string alone, so a caller must check the
    // result before using the path.
    std::string out = "unchanged";
    EXPECT_EQ(CSettingConf::MapDatToTempTxt(Station(root, "UserCfg/Missing.dat"), &out), 0);
    EXPECT_EQ(out, "unchanged");

    root.WriteFile("UserCfg/Setting.dat", "x");
    ASSERT_EQ(CSettingConf::MapDatToTempTxt(Station(root, "UserCfg/Setting.dat"), &out), 1);
    // The folder below the tool root is kept and only the base name is turned round: Setting
    // becomes gnitteS. The content "x" does not matter, since the call only works out a name.
    EXPECT_EQ(out, CSettingConf::GetTempBinDir() + "\\UserCfg\\gnitteS.txt");

    // A file outside the tool folder lands directly in the bin folder.
    OutsideDir elsewhere;
    // The folder x is dropped as well: yz.dat becomes zy.txt with no folder in between.
    const std::string outside = elsewhere.Write("x/yz.dat", "x");
    ASSERT_EQ(CSettingConf::MapDatToTempTxt(outside, &out), 1);
    EXPECT_EQ(out, CSettingConf::GetTempBinDir() + "\\zy.txt");
}

// ---- switching the parameter file ----

class SetCfgPathTest : public SettingConfTest {
protected:
    void SetUp() override {
        SettingConfTest::SetUp();
        // Differs from the fixture's parameter file in both keys, 3.0 against 6.0 and False
        // against True, so one read tells which file is open.
        root.WriteFile("ssd/conf/A.conf", "[CID]\r\nMAX_SATA_SPEED=3.000000\r\nIS_SUPPORT_TRIM=False\r\n");
    }
    // Returns the raw stored text, not the path the manager makes of it; "?" would mean that the
    // key is absent.
    std::string StoredCfgPath() {
        return PublicW32::IIniFile(Station(root, "UI_3/UI.conf")).GetString("CFG", "CFG_PATH", "?");
    }
};

TEST_F(SetCfgPathTest, AFileInsideTheToolFolderIsStoredRelative) {
    CSettingConf* c = Conf();
    EXPECT_TRUE(c->GetIsSupportTrim());
    for (const std::string& given : {Station(root, "ssd/conf/A.conf"), root.Host() + "/ssd/conf/A.conf"}) {
        // Goes back to the first file, so the second round really switches instead of finding
        // A.conf already open.
        c->SetCfgPath(ParamPath());
        c->SetCfgPath(given);
        EXPECT_EQ(StoredCfgPath(), "\\ssd\\conf\\A.conf") << given;
        EXPECT_EQ(c->GetCfgFilePath(), Station(root, "ssd/conf/A.conf")) << given;
        // What UI.conf names now is what is open: the next run does not switch again.
        EXPECT_EQ(c->GetCfgPath(), c->GetCfgFilePath()) << given;
        EXPECT_FALSE(c->GetIsSupportTrim()) << given;
        EXPECT_DOUBLE_EQ(c->GetMaxSataSpeed(), 3.0) << given;
    }
}

TEST_F(SetCfgPathTest, AFileOutsideTheToolFolderIsStoredUnchanged) {
    OutsideDir other;
    const std::string outside = other.Write("B.conf", "[CID]\r\nMAX_SATA_SPEED=1.500000\r\n");
    // A folder whose name merely begins with the tool folder's is outside it.
    const std::string sibling = root.Host() + "2/ssd/conf/A.conf";
    Conf()->SetCfgPath(sibling);
    EXPECT_EQ(StoredCfgPath(), sibling);
    Conf()->SetCfgPath(outside);
    EXPECT_EQ(StoredCfgPath(), outside);
    EXPECT_EQ(Conf()->GetCfgFilePath(), outside);
    EXPECT_EQ(Conf()->GetCfgPath(), outside);
    EXPECT_DOUBLE_EQ(Conf()->GetMaxSataSpeed(), 1.5);
}

TEST_F(SetCfgPathTest, ARelativePathIsStoredAsGivenAndOpenedBelowTheToolFolder) {
    Conf()->SetCfgPath("\\ssd\\conf\\A.conf");
    EXPECT_EQ(StoredCfgPath(), "\\ssd\\conf\\A.conf");
    EXPECT_EQ(Conf()->GetCfgFilePath(), Station(root, "ssd/conf/A.conf"));
    EXPECT_DOUBLE_EQ(Conf()->GetMaxSataSpeed(), 3.0);
}

TEST_F(SetCfgPathTest, SwitchingReopensThePrivateConfigurationOfTheCurrentToolType) {
    EXPECT_EQ(Conf()->GetSubVer(), "V8.3.17");
    root.WriteFile("UI_3/MainCfg.ini", "[TYPE]\r\nTOOL_TYPE=4\r\n");
    EXPECT_EQ(Conf()->GetSubVer(), "V8.3.17");  // chosen at load
    Conf()->SetCfgPath(Station(root, "ssd/conf/A.conf"));
    EXPECT_EQ(Conf()->GetSubVer(), "V8.3.17-QC");
    EXPECT_EQ(Conf()->GetMpType(), 14);
}

TEST_F(SetCfgPathTest, ReadersOnOtherThreadsKeepWorkingWhileTheFileIsSwitched) {
    CSettingConf* c = Conf();
    const std::string a = Station(root, "ssd/conf/A.conf");
    const std::string param = ParamPath();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Each getter is a call of its own and a switch may fall between two of them, so
                // the values are checked against both files but not against each other.
                const double speed = c->GetMaxSataSpeed();
                const std::string sub = c->GetSubVer();
                const std::string open = c->GetCfgFilePath();
                // Both numbers are exact in a double, so comparing directly is sound. A 0.0, the
                // default of a file that is not open, would count as bad.
                if (speed != 3.0 && speed != 6.0) ++bad;
                if (sub != "V8.3.17") ++bad;
                if (open != a && open != param) ++bad;
                ++reads;
            }
        });
    }
    // Even rounds open A.conf and odd rounds the fixture's file; the last is round 299, so the
    // fixture's file is open at the end. The wait that follows makes sure the readers really ran,
    // even if the switching finished first.
    for (int i = 0; i < 300; ++i) c->SetCfgPath(i % 2 ? param : a);
    while (reads.load() < 1000) std::this_thread::yield();
    // Has to come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(c->GetCfgFilePath(), param);
}

// Two runs at once, each on a parameter file of its own: each reads and
// writes its own file while the other's scope lives, the station's file
// stays what every other thread reads, and a run's scope ends with it.
TEST_F(SetCfgPathTest, RunsWithTheirOwnParameterFilesReadOnlyTheirOwn) {
    CSettingConf* c = Conf();
    // Run 1 gets a copy of A.conf with 3.0, run 2 a copy of the fixture's file with 6.0, so each
    // run has a file nobody else writes.
    root.WriteFile("run1/RunMpCfg.ini", root.ReadFile("ssd/conf/A.conf"));
    root.WriteFile("run2/RunMpCfg.ini", root.ReadFile(kParamRel));
    const std::string files[2] = {Station(root, "run1/RunMpCfg.ini"), Station(root, "run2/RunMpCfg.ini")};
    const double speeds[2] = {3.0, 6.0};
    // Serves as two barriers: 2 means both scopes are open, 4 means both runs have finished their
    // checks. Without them one run could end before the other began and the overlap would go
    // untested.
    std::atomic<int> inside{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> runs;
    for (int r = 0; r < 2; ++r) {
        // r is captured by value, because the loop changes it while the threads run.
        runs.emplace_back([&, r] {
            {
                const CSettingConf::RunParamFile own(files[r]);
                ++inside;
                while (inside.load() < 2) std::this_thread::yield();
                for (int i = 0; i < 200; ++i)
                    if (c->GetMaxSataSpeed() != speeds[r]) ++bad;
                c->SetTestDescribe("run" + std::to_string(r));
                if (c->GetTestDescribe() != "run" + std::to_string(r)) ++bad;
                {
                    // A scope inside a scope: the inner file counts until the block ends, then the
                    // outer one must be back, which the read after the block checks.
                    const CSettingConf::RunParamFile nested(files[1 - r]);
                    if (c->GetMaxSataSpeed() != speeds[1 - r]) ++bad;
                }
                if (c->GetMaxSataSpeed() != speeds[r]) ++bad;
                // Holds this scope open until the other run is done too, so neither run's checks
                // go on without the other's scope alive.
                ++inside;
                while (inside.load() < 4) std::this_thread::yield();
            }
            // The scope is closed here, so the station's file is read again. The speed alone says
            // nothing for the second run, whose own file also has 6.0; its description tells the
            // two apart.
            if (c->GetMaxSataSpeed() != 6.0 || c->GetTestDescribe() == "run" + std::to_string(r)) ++bad;
        });
    }
    while (inside.load() < 2) std::this_thread::yield();
    // This thread opened no scope, so it reads the station's file whether or not the runs are
    // still going.
    EXPECT_DOUBLE_EQ(c->GetMaxSataSpeed(), 6.0);
    for (auto& t : runs) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(PublicW32::IIniFile(files[0]).GetString("TEST_PROCEDURE", "TEST_DESCRIBE", ""), "run0");
    EXPECT_EQ(PublicW32::IIniFile(files[1]).GetString("TEST_PROCEDURE", "TEST_DESCRIBE", ""), "run1");
    EXPECT_NE(c->GetTestDescribe(), "run0");
    EXPECT_NE(c->GetTestDescribe(), "run1");
    EXPECT_EQ(c->GetCfgFilePath(), ParamPath());
}

// Many writes as one change of the parameter file: reads on the editing
// thread see the writes at once; the file changes only at Commit, once, with
// the keys whose values changed; a key the writes left alone keeps what the
// file holds then (a serial a run moved on meanwhile); nothing changed
// leaves the file as it was, to the byte and in its place.
TEST_F(SettingConfTest, AParamFileEditWritesOnlyWhatChangedInOneGo) {
    CSettingConf* c = Conf();
    // Spelt with forward slashes because std::filesystem is given this path directly.
    std::string const host = root.Host() + "/" + kParamRel;
    auto written = [&] { return std::filesystem::last_write_time(host).time_since_epoch().count(); };
    {
        std::string const before = root.ReadFile(kParamRel);
        auto const stamp = written();
        // From here on the setters called on this thread collect their values in the edit, and the
        // file waits for Commit().
        CSettingConf::ParamFileEdit edit;
        c->SetIsSupportTrim(c->GetIsSupportTrim() ? TRUE : FALSE);   // the same value
        c->SetIsSupportDevslp(c->GetIsSupportDevslp() ? TRUE : FALSE);
        c->SetTestDescribe("");  // a key the set may lack, as it reads already
        EXPECT_TRUE(edit.Commit());
        EXPECT_EQ(root.ReadFile(kParamRel), before);
        // Equal bytes could also come from writing the same text again; the unchanged time stamp
        // shows that the file was not touched.
        EXPECT_EQ(written(), stamp);
    }
    std::string const begin = c->GetSerialNoInfo().BEGIN_SERIAL;
    {
        CSettingConf::ParamFileEdit edit;
        c->SetTestDescribe("line 7");
        c->SetIsSupportTrim(c->GetIsSupportTrim() ? FALSE : TRUE);
        EXPECT_EQ(c->GetTestDescribe(), "line 7") << "the editing thread reads its writes";
        std::string seen;
        // Joined at once, so the result is there before it is compared and the edit is still open
        // while the other thread reads.
        std::thread([&] { seen = c->GetTestDescribe(); }).join();
        EXPECT_NE(seen, "line 7") << "other threads read the file";
        // A file object of its own goes to the disk and not through the edit, so even on the
        // editing thread it shows the old text.
        EXPECT_NE(PublicW32::IIniFile(ParamPath()).GetString("TEST_PROCEDURE", "TEST_DESCRIBE", ""), "line 7");
        // A run moves the serial on meanwhile.
        PublicW32::IIniFile(ParamPath()).WriteString("SERIAL_NO", "BEGIN_SERIAL", "AA0000000777");
        // Must lay the two changed keys over the file as it is now. Writing back the whole text
        // seen when the edit began would undo the serial just moved on.
        EXPECT_TRUE(edit.Commit());
    }
    PublicW32::IIniFile const file(ParamPath());
    EXPECT_EQ(file.GetString("TEST_PROCEDURE", "TEST_DESCRIBE", ""), "line 7");
    EXPECT_EQ(file.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "AA0000000777") << "was " << begin;
}

// A set edited by hand or merged from two: a key twice in a section, a line
// without '=', a section under two headers. An edit of one key changes what
// the station reads of that key only; every other line keeps its bytes.
TEST_F(SettingConfTest, AParamFileEditKeepsWhatTheSetReadsWhateverItsForm) {
    std::string text = root.ReadFile(kParamRel);
    // Takes over the file's own line ends, so the added lines look like the rest of the set.
    auto const eol = text.find("\r\n") != std::string::npos ? std::string("\r\n") : std::string("\n");
    text += "[TEST_PROCEDURE]" + eol + "IS_RECURRENCE=True" + eol + "A LINE WITHOUT A VALUE" + eol +
            "IS_RECURRENCE=False" + eol + "[SERIAL_NO]" + eol + "SAME_SN_IS_ENABLE_MP=False" + eol +
            "same_sn_is_enable_mp=True" + eol;
    root.WriteFile(kParamRel, text);
    PublicW32::IIniFile const file(ParamPath());
    // What the set reads as it is: the first line of each key.
    std::string const recurrence = file.GetString("TEST_PROCEDURE", "IS_RECURRENCE", "");
    bool const same = file.GetBool("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", false);
    CSettingConf* c = Conf();
    {
        CSettingConf::ParamFileEdit edit;
        // The opposite of what is read now, so there is one real change to write.
        c->SetSameSnIsEnableMp(same ? FALSE : TRUE);
        EXPECT_TRUE(edit.Commit());
    }
    EXPECT_EQ(file.GetString("TEST_PROCEDURE", "IS_RECURRENCE", ""), recurrence);
    EXPECT_EQ(file.GetBool("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", false), !same);
    // One line changed, the one read.
    std::string const after = root.ReadFile(kParamRel);
    // Splits at "\n" and leaves a "\r" on the line, so a changed line end counts as a difference
    // too.
    auto lines = [](const std::string& t) {
        std::vector<std::string> out;
        std::istringstream in(t);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    auto const was = lines(text), now = lines(after);
    // The comparison below goes by index; equal counts also show that no line was added or
    // dropped.
    ASSERT_EQ(now.size(), was.size());
    int differ = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == was[i]) continue;
        ++differ;
        // rfind with position 0 tests whether the line begins with the key. The upper-case
        // spelling rules out the lower-case duplicate added above.
        EXPECT_EQ(now[i].rfind("SAME_SN_IS_ENABLE_MP=", 0), 0u) << was[i] << " -> " << now[i];
    }
    EXPECT_EQ(differ, 1);
}

// ---- start of a production run ----

TEST_F(SetCfgPathTest, PrepareRunSwitchesToTheParameterFileNamedSinceTheLastRun) {
    CSettingConf* c = Conf();
    // Planted directly, as serials left over from an earlier run; PrepareRun() must forget them
    // for every port.
    SettingConfTestPeer::PortSn(*c)[3] = "AA0000004711";
    SettingConfTestPeer::PortSn(*c)[7] = "AA0000004712";
    // The operator picks another parameter set; the tool type changed meanwhile.
    PublicW32::IIniFile(Station(root, "UI_3/UI.conf")).WriteString("CFG", "CFG_PATH", "\\ssd\\conf\\A.conf");
    root.WriteFile("UI_3/MainCfg.ini", "[TYPE]\r\nTOOL_TYPE=4\r\n");
    // Compares the file named in UI.conf with the open one and, as they differ, switches. The
    // switch also reopens the private configuration, which is how the new tool type takes effect.
    c->PrepareRun();
    EXPECT_TRUE(SettingConfTestPeer::PortSn(*c).empty());
    EXPECT_EQ(c->GetCfgFilePath(), Station(root, "ssd/conf/A.conf"));
    EXPECT_DOUBLE_EQ(c->GetMaxSataSpeed(), 3.0);
    EXPECT_EQ(c->GetSubVer(), "V8.3.17-QC");
}

TEST_F(SetCfgPathTest, PrepareRunKeepsTheOpenFilesWhenNothingChangedOrUiConfNamesNothing) {
    CSettingConf* c = Conf();
    root.WriteFile("UI_3/MainCfg.ini", "[TYPE]\r\nTOOL_TYPE=4\r\n");
    c->PrepareRun();  // same file: no switch, so the private configuration stays
    EXPECT_EQ(c->GetSubVer(), "V8.3.17");
    // An empty name is no order to switch: the open file stays and the defaults do not take over.
    PublicW32::IIniFile(Station(root, "UI_3/UI.conf")).WriteString("CFG", "CFG_PATH", "");
    c->PrepareRun();
    EXPECT_EQ(c->GetCfgFilePath(), ParamPath());
    EXPECT_EQ(c->GetSubVer(), "V8.3.17");
}


// A process whose tool root moved between two runs (a library that outlived
// its first run's root) reads every file of the new root from the next run
// on, not the old root's.
TEST_F(SettingConfTest, PrepareRunOpensTheFilesOfTheToolRootTheProcessMovedTo) {
    CSettingConf* c = Conf();
    ASSERT_DOUBLE_EQ(c->GetMaxSataSpeed(), 6.0);
    {
        // The new folder becomes the current root here, while the manager still holds the files of
        // the old one.
        testsupport::TempToolRoot moved;
        testsupport::InstallToolTree(moved);
        PublicW32::IIniFile(moved.HostPath(kParamRel)).WriteString("CID", "MAX_SATA_SPEED", "1.500000");
        // The static path follows the current root and so names the new folder's copy.
        // SetPrivate() would ask the manager and write into the old one.
        PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("APP", "SUB_VER", "V8.4.1");
        moved.WriteFile("UI_3/Conf/FAE/FASet.ini", "[OTHER]\r\nVDT_LEVEL=5\r\n");
        EXPECT_EQ(c->GetCfgFilePath(), ParamPath()) << "nothing moves before a run starts";
        c->PrepareRun();
        EXPECT_EQ(c->GetCfgFilePath(), Station(moved, kParamRel));
        EXPECT_DOUBLE_EQ(c->GetMaxSataSpeed(), 1.5);
        EXPECT_EQ(c->GetSubVer(), "V8.4.1");
        // FASet.ini is neither the parameter file nor the private configuration, so this shows
        // that the move reopens the remaining files as well.
        EXPECT_EQ(c->GetVdtLevel(), 5);
    }
    // Back to this test's root for its own end.
    plat::SetToolRoot(root.Host());
    // Set together with the root, because the text copies are looked up below the temporary base
    // and the moved folder's base has gone with it.
    plat::SetTempBase(root.TempBase());
    c->PrepareRun();
    EXPECT_EQ(c->GetCfgFilePath(), ParamPath());
}

}  // namespace
