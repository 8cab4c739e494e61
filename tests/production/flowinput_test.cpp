// The stored inputs of a run: the disk record and parameter file beside the
// log, recurrence from an earlier run, the code upgrade's parameter-file
// backup and the advance RDT file.
#include "production/FlowInput.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "tests/production/ProductionFixture.h"

namespace {

// Puts a complete earlier run of disk 7 beside the station's own files, with another flash, serial
// and LLF switch, so a test can tell which run a value came from.
class FlowInputTest : public prodtest::ProductionTest {
protected:
    // Reads the station's file afresh on each call, so a copy taken earlier can be compared with
    // its present state.
    std::string CfgText() { return root.ReadFile("ssd/conf/MP_B47R_1TB.conf"); }
    // An earlier run of disk 7 in the test-scan folder.
    std::string EarlierDir() const { return "UI_3/log/testScanDir/20260101000000_MP_LE_Po1_7"; }
    // Writes both files of the earlier run and returns the path of the parameter file.
    std::string WriteEarlier(const _STR_DISK_PARAM& earlier, const std::string& cfg) {
        DiskParamImage img = EncodeDiskParam(earlier);
        // An image from another process may carry anything in its pointer slots.
        CdbFields::PutLe32(&img[diskimg::CMD], 0x0BADF00D);
        CdbFields::PutLe32(&img[diskimg::MAIN_WND], 0x0BADF00D);
        root.WriteFile(EarlierDir() + "/DiskInfo.bin", std::string(img.begin(), img.end()));
        return root.WriteFile(EarlierDir() + "/ParamLog.bin", cfg);
    }
    _STR_DISK_PARAM EarlierRecord() {
        _STR_DISK_PARAM earlier;
        testsupport::ExampleDriveByName("B27A-4x2x2x2").FillDiskParam(earlier, 1, 9, 'Q');
        // A text that marks a record as coming from the earlier run.
        SetFieldText(earlier.assignedSerialNo, sizeof(earlier.assignedSerialNo), "EARLIER");
        return earlier;
    }
    // The parameter file of the earlier run: another flash and switches.
    std::string EarlierCfg() {
        std::string cfg = CfgText();
        const std::string key = "IS_LLF=True";
        // If the key were missing, find would return npos and replace would throw, so a changed
        // template shows up at once.
        cfg.replace(cfg.find(key), key.size(), "IS_LLF=False");
        return cfg + "[EARLIER]\r\nMARK=1\r\n";
    }
};

TEST_F(FlowInputTest, SavedRecordAndParameterFile) {
    CLogManage log("run1");
    // A made-up address that is good for comparing, not for use as an object.
    rec.pCmd = reinterpret_cast<CBasicCMD*>(0x1234);
    ASSERT_TRUE(SaveMpFlowInput(&log, &rec, 7, false));
    const DiskParamImage img = EncodeDiskParam(rec);
    EXPECT_EQ(root.ReadFile("UI_3/log/run1/DiskInfo.bin"), std::string(img.begin(), img.end()));
    EXPECT_EQ(root.ReadFile("UI_3/log/run1/ParamLog.bin"), CfgText());

    std::string disk, param;
    GetMpFlowInputPaths(&log, disk, param);
    EXPECT_EQ(disk, log.GetLogPath() + "\\DiskInfo.bin");
    EXPECT_EQ(param, log.GetLogPath() + "\\ParamLog.bin");

    CLogManage log2("run2");
    const std::string cfg = "[A]\r\nB=1\r\n";
    // This variant takes the encoded record and the parameter text from memory, so the text
    // written is the one passed in, not the station's file.
    ASSERT_TRUE(SaveMpFlowInputBuffers(img.data(), &log2, reinterpret_cast<const BYTE*>(cfg.data()),
                                       static_cast<DWORD>(cfg.size())));
    EXPECT_EQ(root.ReadFile("UI_3/log/run2/DiskInfo.bin"), std::string(img.begin(), img.end()));
    EXPECT_EQ(root.ReadFile("UI_3/log/run2/ParamLog.bin"), cfg);
}

TEST_F(FlowInputTest, RecurrenceTakesTheEarlierRunAndKeepsTheLiveIdentity) {
    const _STR_DISK_PARAM earlier = EarlierRecord();
    // Taken before the station's choices are set below, so the earlier file does not pick up those
    // changes.
    const std::string earlierCfg = EarlierCfg();
    WriteEarlier(earlier, earlierCfg);
    // The stored 5 reads back through GetMpType as 14, nine higher, just as 4 reads back as 13 in
    // the backup test.
    SetPrivate("DEBUG", "MP_TYPE", "5");
    Conf()->SetScanType(4);
    Conf()->SetIsRecurrence(1);
    Conf()->SetIsNeedLogFile(0);

    rec.pCmd = reinterpret_cast<CBasicCMD*>(0x1234);
    SetFieldText(rec.szDevName, sizeof(rec.szDevName), "E:live");
    ASSERT_TRUE(RecurrenceMpFlowInput(7, &rec, false));

    // Port, disk number, device name, command object and window belong to the live drive and must
    // survive. The flash ID, the channel and CE models and the assigned serial come from the
    // earlier record.
    EXPECT_EQ(rec.byPortNo, 3);
    EXPECT_EQ(rec.byPhyDiskNo, 7);
    EXPECT_EQ(FieldText(rec.szDevName, sizeof(rec.szDevName)), "E:live");
    EXPECT_EQ(rec.pCmd, reinterpret_cast<CBasicCMD*>(0x1234));
    // The stored image holds 0x0BADF00D in this slot; taking it over would leave the run with a
    // useless window handle.
    EXPECT_EQ(rec.hMainWnd, window->Handle());
    EXPECT_EQ(FieldText(rec.szFlashId, sizeof(rec.szFlashId)), "2CC41832A200");
    EXPECT_EQ(std::memcmp(rec.aszFlashId, earlier.aszFlashId, sizeof(rec.aszFlashId)), 0);
    EXPECT_EQ(std::memcmp(&rec.tChannelModel, &earlier.tChannelModel, sizeof(rec.tChannelModel)), 0);
    EXPECT_EQ(std::memcmp(&rec.tCeModel, &earlier.tCeModel, sizeof(rec.tCeModel)), 0);
    EXPECT_EQ(FieldText(rec.assignedSerialNo, sizeof(rec.assignedSerialNo)), "EARLIER");

    // The earlier run's parameter file, with the station's four choices kept.
    EXPECT_FALSE(Conf()->GetIsLlf());
    // Param reads the station's file, so recurrence has changed that file itself and not a copy
    // for the run.
    EXPECT_EQ(Param().GetString("EARLIER", "MARK", ""), "1");
    EXPECT_EQ(Conf()->GetMpType(), 14);
    EXPECT_EQ(Conf()->GetScanType(), 4);
    EXPECT_TRUE(Conf()->GetIsRecurrence());
    EXPECT_FALSE(Conf()->GetIsNeedLogFile());

    // Saving in a recurrence run writes the earlier record, not the live one.
    CLogManage log("rerun");
    // The record may be null here because it is taken from the earlier run's folder.
    ASSERT_TRUE(SaveMpFlowInput(&log, nullptr, 7, false));
    // Encoded anew from the record, without the garbage that WriteEarlier put into the pointer
    // slots, so that garbage must not reach the saved file.
    const DiskParamImage img = EncodeDiskParam(earlier);
    EXPECT_EQ(root.ReadFile("UI_3/log/rerun/DiskInfo.bin"), std::string(img.begin(), img.end()));
    // The text is saved as the earlier run had it, without the four station choices merged in
    // above.
    EXPECT_EQ(root.ReadFile("UI_3/log/rerun/ParamLog.bin"), earlierCfg);
}

TEST_F(FlowInputTest, RecurrenceRefusalsChangeNothing) {
    const std::string cfgBefore = CfgText();
    _STR_DISK_PARAM before;
    // Copied byte for byte, since the check is a memcmp and a plain assignment need not copy
    // padding.
    std::memcpy(&before, &rec, sizeof(rec));
    const auto unchanged = [&] {
        EXPECT_EQ(std::memcmp(&before, &rec, sizeof(rec)), 0);
        EXPECT_EQ(CfgText(), cfgBefore);
    };

    // No test-scan folder, then a folder without DiskInfo.bin, then one
    // without ParamLog.bin.
    EXPECT_FALSE(RecurrenceMpFlowInput(7, &rec, false));
    unchanged();
    root.WriteFile(EarlierDir() + "/ParamLog.bin", EarlierCfg());
    EXPECT_FALSE(RecurrenceMpFlowInput(7, &rec, false));
    CLogManage log("x");
    // Without a record and with DiskInfo.bin still missing from the earlier run there is nothing
    // to save, so this fails as well.
    EXPECT_FALSE(SaveMpFlowInput(&log, nullptr, 7, false));
    unchanged();
    WriteEarlier(EarlierRecord(), EarlierCfg());
    // WriteEarlier always writes both files, so the second is removed again to leave DiskInfo.bin
    // alone.
    std::remove(root.HostPath(EarlierDir() + "/ParamLog.bin").c_str());
    EXPECT_FALSE(RecurrenceMpFlowInput(7, &rec, false));
    unchanged();

    // Beside another production the station's file stays.
    WriteEarlier(EarlierRecord(), EarlierCfg());
    // The earlier run is complete again, so the second live production is what causes the refusal.
    // Recurrence rewrites the station's file, which the other one shares.
    CMultiProduction mine, other;
    EXPECT_FALSE(RecurrenceMpFlowInput(7, &rec, false));
    unchanged();
}

// The drive's log becomes the run's own parameter file with the station's
// choices written in; the station's file is backed up beside the run's log
// and stays as it is, other productions alive or not.
TEST_F(FlowInputTest, BackUpMpCfgGivesTheRunTheDrivesFileWithTheStationsChoices) {
    SetPrivate("DEBUG", "MP_TYPE", "4");
    Conf()->SetScanType(5);
    Conf()->SetIsRecurrence(0);
    _STR_DRIVER_PARAM driver;
    Conf()->GetDriverParam(driver);
    // Changed in a structure that was read first and is stored whole, so the other driver
    // parameters keep their values.
    driver.ALL_00_THRESHOLD = 0x77;
    Conf()->SetDriverParam(driver);
    // Taken after the station's choices are set, because the backup must hold the file as it
    // stands when the upgrade begins.
    const std::string cfgBefore = CfgText();

    std::string fromDrive = EarlierCfg();
    const std::string key = "DEFAULT_FW_VER=SN12045A";
    fromDrive.replace(fromDrive.find(key), key.size(), "DEFAULT_FW_VER=DRIVE01");
    DiskParamImage out{};
    rec.pCmd = reinterpret_cast<CBasicCMD*>(0x1234);
    CLogManage log("upgrade1");
    // Unlike recurrence, the backup is accepted beside another production, as the run gets a
    // parameter file of its own.
    CMultiProduction mine, other;
    ASSERT_TRUE(BackUpMpCfg(reinterpret_cast<const BYTE*>(fromDrive.data()), static_cast<DWORD>(fromDrive.size()), &rec,
                            out.data(), &log));
    EXPECT_EQ(out, EncodeDiskParam(rec));
    EXPECT_EQ(root.ReadFile("UI_3/log/upgrade1/backUpMpCfg.bin"), cfgBefore);
    EXPECT_EQ(CfgText(), cfgBefore);
    EXPECT_TRUE(Conf()->GetIsLlf()) << "outside the run's scope the station's file is read";
    {
        // While this object lives, Conf() reads the run's file; the closing brace brings the
        // station's file back, which the last check depends on.
        const CSettingConf::RunParamFile run(RunMpCfgPath(&log));
        EXPECT_EQ(RunMpCfgPath(&log), log.GetLogPath() + "\\RunMpCfg.ini");
        // False comes from the drive's file; the station's own file still says True, as checked
        // just before the scope.
        EXPECT_FALSE(Conf()->GetIsLlf());
        EXPECT_EQ(Conf()->GetMpType(), 13);
        EXPECT_EQ(Conf()->GetScanType(), 5);
        EXPECT_FALSE(Conf()->GetIsRecurrence());
        _STR_DRIVER_PARAM after;
        Conf()->GetDriverParam(after);
        EXPECT_EQ(after.ALL_00_THRESHOLD, 0x77u);
    }
    // Opened by its path, with no scope active, to look at the run's file itself.
    PublicW32::IIniFile runFile(root.HostPath("UI_3/log/upgrade1/RunMpCfg.ini"));
    EXPECT_EQ(runFile.GetString("EARLIER", "MARK", ""), "1");
    EXPECT_EQ(Param().GetString("EARLIER", "MARK", ""), "");
}

TEST_F(FlowInputTest, BackUpMpCfgRefusesWhatIsNoParameterFile) {
    // The length 17 takes 16 characters of text and one NUL. The last image is 11 bytes over 1
    // MiB, because the section line comes on top of the x's.
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"NUL byte", std::string("[GENERAL]\r\nA=1\r\n\0\0", 17)},
        {"no section", "FLASH_SELECT=1,2,3\r\n"},
        {"empty", ""},
        {"over 1 MiB", "[GENERAL]\r\n" + std::string(1024 * 1024, 'x')},
    };
    DiskParamImage out{};
    CLogManage log("upgrade2");
    for (const auto& c : cases) {
        EXPECT_FALSE(BackUpMpCfg(reinterpret_cast<const BYTE*>(c.image.data()), static_cast<DWORD>(c.image.size()),
                                 &rec, out.data(), &log))
            << c.what;
    }
    // The cases share one log folder, so a single check shows that none of them wrote a file
    // before it was refused.
    EXPECT_FALSE(root.Exists("UI_3/log/upgrade2/RunMpCfg.ini"));
    EXPECT_FALSE(root.Exists("UI_3/log/upgrade2/backUpMpCfg.bin"));
}

TEST_F(FlowInputTest, AdvanceRdtRoundTripAndTruncatedFiles) {
    // Three groups with an empty one in the middle, and an entry of length 0, so the loader has to
    // keep empty places instead of dropping them.
    AdvanceRdtList list(3);
    list[0].push_back({5, {1, 2, 3, 4, 5}});
    list[0].push_back({0, {}});
    list[2].push_back({2, {0xAA, 0xBB}});
    CLogManage log("adv");
    ASSERT_TRUE(SaveAdvanceRdtInfo(list, "AdavanceRdtInfo.bin", &log));
    const std::string file = root.ReadFile("UI_3/log/adv/AdavanceRdtInfo.bin");
    // All counts are 4 bytes, low byte first: the number of groups, then for each group its number
    // of entries, then for each entry a length and its bytes. That makes 4 + (4 + 9 + 4) + 4 + (4
    // + 6) = 35.
    const std::string expected("\x03\0\0\0" "\x02\0\0\0" "\x05\0\0\0\x01\x02\x03\x04\x05" "\0\0\0\0"
                               "\0\0\0\0" "\x01\0\0\0" "\x02\0\0\0\xAA\xBB", 35);
    EXPECT_EQ(file, expected);

    // Read back from the drive's test-scan folder.
    root.WriteFile(EarlierDir() + "/AdavanceRdtInfo.bin", file);
    AdvanceRdtList back;
    ASSERT_TRUE(LoadAdvanceRdtInfo(7, false, back, "AdavanceRdtInfo.bin"));
    ASSERT_EQ(back.size(), 3u);
    ASSERT_EQ(back[0].size(), 2u);
    EXPECT_EQ(back[0][0].dwLen, 5u);
    EXPECT_EQ(back[0][0].data, std::vector<BYTE>({1, 2, 3, 4, 5}));
    EXPECT_TRUE(back[0][1].data.empty());
    EXPECT_TRUE(back[1].empty());
    EXPECT_EQ(back[2][0].data, std::vector<BYTE>({0xAA, 0xBB}));

    // A group count of 0 is a valid file, unlike a cut one, and must also clear the three groups
    // still in back.
    root.WriteFile(EarlierDir() + "/AdavanceRdtInfo.bin", std::string("\0\0\0\0", 4));
    ASSERT_TRUE(LoadAdvanceRdtInfo(7, false, back, "AdavanceRdtInfo.bin"));
    EXPECT_TRUE(back.empty());

    // Every cut of the file, and counts that promise more than it holds.
    std::vector<std::string> bad;
    // From 0 to 34 bytes, which includes cuts that fall exactly between two fields.
    for (std::size_t n = 0; n < file.size(); ++n) bad.push_back(file.substr(0, n));
    bad.push_back(std::string("\xFF\xFF\xFF\xFF", 4));
    bad.push_back(std::string("\x01\0\0\0\xFF\xFF\xFF\x7F", 8));
    // One entry that claims 0xFFFFFFFF bytes and has one. A 32-bit sum of position and length
    // would wrap, 12 + 0xFFFFFFFF = 11, and seem to fit.
    bad.push_back(std::string("\x01\0\0\0\x01\0\0\0\xFF\xFF\xFF\xFF\x01", 13));
    for (const std::string& b : bad) {
        root.WriteFile(EarlierDir() + "/AdavanceRdtInfo.bin", b);
        // Starts with two groups, so an empty result proves that a failed load clears the list.
        AdvanceRdtList out(2);
        EXPECT_FALSE(LoadAdvanceRdtInfo(7, false, out, "AdavanceRdtInfo.bin")) << b.size();
        EXPECT_TRUE(out.empty());
    }
    AdvanceRdtList out;
    EXPECT_FALSE(LoadAdvanceRdtInfo(7, false, out, "Missing.bin"));
}

}  // namespace
