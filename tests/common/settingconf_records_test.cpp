// Whole-section writers against the readers the framework already has, the
// operator program's own readers, and the flash-model folder setters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"

namespace {

// Stores whole records through the CSettingConf setters and checks them twice over: through the
// matching getters, and as raw text in the INI files where the stored form matters. The raw look
// catches what a round trip would hide, such as the spelling of a switch, leftover keys, or keys a
// writer must not touch. The tests share the fixture's tool folder layout and edit its parameter
// file, the FAE files and the text copy of the flash-model file. Within a test the order of writes
// matters, because later checks build on what earlier calls left in the file.
class SettingConfRecordsTest : public testsupport::ToolTreeTest {
protected:
    std::string ParamText() { return root.ReadFile("ssd/conf/MP_B47R_1TB.conf"); }
    // Returns the key names in the order GetSection reports them and drops the values. Comparisons
    // against the result are therefore sensitive to order as well as to leftover keys.
    std::vector<std::string> Keys(const std::string& hostPath, const char* section) {
        std::vector<std::string> keys, values;
        PublicW32::IIniFile(hostPath).GetSection(section, keys, values);
        return keys;
    }
    std::string FlashModelCopy() { return testsupport::TextCopyHostPath(root, "public/Conf/FlashModelCfg.dat"); }
};

}  // namespace

TEST_F(SettingConfRecordsTest, ParameterFileRecordsReadBackThroughTheFrameworksReaders) {
    CSettingConf* c = Conf();
    _STR_OTHER_CID cid;
    cid.IS_FIX_DEVICE_TEMP = 1;
    cid.ADJUST_TEMP = 65535;
    cid.IS_CACHE_RB_SCAN = 2;  // not 1: written False
    cid.SMART_C3 = 200;
    cid.SMART_A9 = 7;
    ASSERT_TRUE(c->SetOtherCid(cid));
    const _STR_OTHER_CID cidBack = c->GetOtherCid();
    EXPECT_EQ(cidBack.IS_FIX_DEVICE_TEMP, 1);
    EXPECT_EQ(cidBack.ADJUST_TEMP, 65535);
    EXPECT_EQ(cidBack.IS_CACHE_RB_SCAN, 0);
    EXPECT_EQ(cidBack.SMART_C3, 200);
    EXPECT_EQ(cidBack.SMART_A9, 7);

    _STR_RDT_PARAM rdt{};
    rdt.REF_MODE = 3;
    rdt.TLC_ECC_TH = 900;
    rdt.IS_READ = 1;
    rdt.VDT_CNT_TH = 9;
    rdt.LED_MODE = 2;
    // Above 2147483647, the signed 32-bit maximum, so a signed conversion on either the write or
    // the read would spoil it.
    rdt.TH_READ_BAD_COUNT = 4000000000u;
    rdt.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH = 77;
    rdt.BAD_BLK_LEVEL[3] = {11, 12};
    ASSERT_TRUE(c->SetRdtParam(rdt));
    _STR_RDT_PARAM rdtBack{};
    c->GetRdtParam(&rdtBack);
    EXPECT_EQ(rdtBack.REF_MODE, 3u);
    EXPECT_EQ(rdtBack.TLC_ECC_TH, 900);
    EXPECT_EQ(rdtBack.IS_READ, 1);
    EXPECT_EQ(rdtBack.VDT_CNT_TH, 9);
    EXPECT_EQ(rdtBack.LED_MODE, 2u);
    EXPECT_EQ(rdtBack.TH_READ_BAD_COUNT, 4000000000u);
    EXPECT_EQ(rdtBack.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH, 77);
    EXPECT_EQ(rdtBack.BAD_BLK_LEVEL[3].PROG_BAD_BLK_LEVEL, 11u);
    EXPECT_EQ(rdtBack.BAD_BLK_LEVEL[3].READ_BAD_BLK_LEVEL, 12u);
    // The register keys and the plane switch are the reader's alone.
    EXPECT_EQ(Param().GetString("RDT", "REG_NF_CFG", ""), "0x1A2B");
    EXPECT_EQ(Param().GetString("RDT", "IS_MULTI_PLANE", ""), "True");

    _STR_BIN_LEVEL_UI bin{};
    bin.OPEN_BIN_LEVEL = 1;
    bin.MAX_BIN_LEVEL = 4;
    bin.BUTTON_LEVEL_COLOC[0] = 0xFF00FF;
    bin.EDIT_LEVEL[15] = 2048;
    ASSERT_TRUE(c->SetBinLevelUi(bin));
    // Index 0 is stored under the suffix L1, as lower-case hexadecimal with 0x. The section name
    // must be spelled exactly as here, or the lookup returns the empty default.
    EXPECT_EQ(Param().GetString("BIN_LEVLE_UI", "BUTTON_LEVEL_COLOC_L1", ""), "0xff00ff");
    _STR_BIN_LEVEL_UI binBack;
    c->GetBinLevelUi(binBack);
    // Field by field: the record's padding is nobody's value.
    EXPECT_EQ(binBack.OPEN_BIN_LEVEL, bin.OPEN_BIN_LEVEL);
    EXPECT_EQ(binBack.MAX_BIN_LEVEL, bin.MAX_BIN_LEVEL);
    EXPECT_EQ(std::memcmp(binBack.BUTTON_LEVEL_COLOC, bin.BUTTON_LEVEL_COLOC, sizeof bin.BUTTON_LEVEL_COLOC), 0);
    EXPECT_EQ(std::memcmp(binBack.EDIT_LEVEL, bin.EDIT_LEVEL, sizeof bin.EDIT_LEVEL), 0);

    // Taken before the write, because the record written below does not carry this list; the
    // comparison afterwards shows the stored list survived.
    const std::vector<ULONGLONG> capList = c->GetCapacity().CAP;
    _STR_CAPACITY_INFO cap;
    cap.CAP_TYPE = 2;
    cap.SELECT_DISK_SIZE = 512;
    // Does not fit in 32 bits (maximum 4294967295), so the size has to stay 64 bits wide through
    // text and back.
    cap.MANUAL_DISK_SIZE = 5000000000ULL;
    ASSERT_TRUE(c->SetCapacity(cap));
    const _STR_CAPACITY_INFO capBack = c->GetCapacity();
    EXPECT_EQ(capBack.CAP_TYPE, 2u);
    EXPECT_EQ(capBack.SELECT_DISK_SIZE, 512u);
    EXPECT_EQ(capBack.MANUAL_DISK_SIZE, 5000000000ULL);
    EXPECT_EQ(capBack.CAP, capList) << "the capacity list is not the writer's";

    _STR_CH_CE_MAP map;
    map.IS_CH_CE_MAP = 1;
    // 0xFF marks a channel or CE as switched off and is stored as False. Entries left at the
    // record's default are stored as True, as channel 1 shows.
    map.IS_CH[0] = 0xFF;
    map.IS_CE[15] = 0xFF;
    ASSERT_TRUE(c->SetChCeMap(map));
    EXPECT_EQ(Param().GetString("TEST_PROCEDURE", "IS_CH0", ""), "False");
    EXPECT_EQ(Param().GetString("TEST_PROCEDURE", "IS_CH1", ""), "True");
    _STR_CH_CE_MAP mapBack;
    c->GetChCeMap(&mapBack);
    // A whole-record comparison: the reader must turn False back into 0xFF and every other entry
    // back into the default.
    EXPECT_EQ(std::memcmp(&mapBack, &map, sizeof map), 0);

    _STR_TRAN_ADJ adj;
    adj.IS_ADJ_WARNING = 1;
    adj.TRAN_ADJ_MAX_ECC = 300;
    ASSERT_TRUE(c->SetTranAdj(adj));
    _STR_TRAN_ADJ adjBack;
    c->GetTranAdj(&adjBack);
    EXPECT_EQ(adjBack.IS_TRAN_ADJ, 0);
    EXPECT_EQ(adjBack.IS_ADJ_WARNING, 1);
    EXPECT_EQ(adjBack.TRAN_ADJ_MAX_ECC, 300);
}

TEST_F(SettingConfRecordsTest, ProtocolModesAndOwnRecords) {
    CSettingConf* c = Conf();
    // Compared whole below: the padding must be equal too.
    _STR_PROTOCOL_PARAM p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.PIO_MODE = 4;
    p.MDMA_MODE = PROTOCOL_MODE_DISABLED;
    p.UDMA_MODE = 6;
    p.PROTOCOL_TYPE = 2;
    p.ENABLE_SMART = 1;
    ASSERT_TRUE(c->SetProtocol(p));
    // The disabled mode is stored as a word, not as its number, and the comparison below requires
    // the reader to turn that word back into the same constant.
    EXPECT_EQ(Param().GetString("PROTOCOL", "MDMA_MODE", ""), "Disable");
    _STR_PROTOCOL_PARAM back;
    std::memset(static_cast<void*>(&back), 0, sizeof back);
    c->GetProtocol(back);
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
    Param().WriteString("PROTOCOL", "UDMA_MODE", "disable");
    EXPECT_EQ(c->GetProtocol(back).UDMA_MODE, 0u);

    // The negative mode must keep its sign through the text form.
    ASSERT_TRUE(c->SetProgramMode({1, -3}));
    EXPECT_EQ(c->GetProgramMode().IS_PROGRAM_MODE, 1);
    EXPECT_EQ(c->GetProgramMode().PROGRAM_MODE, -3);
    ASSERT_TRUE(c->SetSupportDm({0, 1, 1}));
    EXPECT_EQ(c->GetSupportDm().IS_SUPPORT_DM_03H, 0);
    EXPECT_EQ(c->GetSupportDm().IS_SUPPORT_DM_0EH_0FH, 1);

    _STR_PRE_MODEL pre;
    pre.ENABLE_PRE_MODEL = 1;
    pre.PRE_MODEL_CFG_PATH = "\\ssd\\conf\\pre.conf";
    ASSERT_TRUE(c->SetPreModel(pre));
    EXPECT_EQ(c->GetPreModel().ENABLE_PRE_MODEL, 1);
    // Comes back exactly as stored, without the tool folder in front, unlike the path from
    // GetFlashUdpPath.
    EXPECT_EQ(c->GetPreModel().PRE_MODEL_CFG_PATH, "\\ssd\\conf\\pre.conf");
}

TEST_F(SettingConfRecordsTest, FlashIoDrivingKeepsItsIndex) {
    CSettingConf* c = Conf();
    struct {
        const char* stored;
        BYTE driving;
    } reads[] = {{nullptr, 51}, {"0", 51}, {"1", 68}, {"12", 255}, {"13", 51}, {"268", 255}};
    for (const auto& r : reads) {
        if (r.stored)
            Param().WriteString("CID", "FLASH_CONTROL_DRIVING", r.stored);
        EXPECT_EQ(c->GetFlashIoDriving().FLASH_CONTROL_DRIVING, r.driving) << (r.stored ? r.stored : "(missing)");
    }
    struct {
        BYTE driving;
        const char* stored;
    } writes[] = {{255, "12"}, {60, "0"}, {68, "1"}, {30, "255"}};
    for (const auto& w : writes) {
        _STR_FLASH_IO_DRIVING rec;
        rec.FLASH_DQS_DATA_DRIVING = w.driving;
        ASSERT_TRUE(c->SetFlashIoDriving(rec));
        // The key has a slash where the field name has an underscore.
        EXPECT_EQ(Param().GetString("CID", "FLASH_DQS/DATA_DRIVING", ""), w.stored) << int(w.driving);
    }
    EXPECT_EQ(c->GetFlashIoDriving().FLASH_DQS_DATA_DRIVING, 51) << "index 255 reads as the weakest";
}

TEST_F(SettingConfRecordsTest, ZeroSpeedsLeaveTheirKeys) {
    CSettingConf* c = Conf();
    double speeds[MAX_SATA_SPEED_COUNT] = {};
    const std::string before = ParamText();
    ASSERT_TRUE(c->SetMaxSataSpeedN(speeds));
    // Zero speeds are skipped and not written as 0, so a record of zeros leaves the file identical
    // byte for byte.
    EXPECT_EQ(ParamText(), before);
    speeds[3] = 6.0;
    speeds[254] = 1.5;
    ASSERT_TRUE(c->SetMaxSataSpeedN(speeds));
    double back[MAX_SATA_SPEED_COUNT];
    c->GetMaxSataSpeedN(back);
    // The buffer starts uninitialised, so the reader must fill every entry, giving 0.0 where the
    // key is missing.
    EXPECT_EQ(std::memcmp(back, speeds, sizeof back), 0);
    EXPECT_EQ(Param().GetString("CID", "MAX_SATA_SPEED3", ""), "6.000000");
    // The default coming back proves that no key was created for a zero speed.
    EXPECT_EQ(Param().GetString("CID", "MAX_SATA_SPEED4", "none"), "none");
}

TEST_F(SettingConfRecordsTest, FieldEngineerRecordReplacesTheFixedIdList) {
    CSettingConf* c = Conf();
    const std::string fae = root.HostPath("UI_3/Conf/FAE/FASet.ini");
    _STR_FAE_SET rec = c->GetFaeSet();
    const BYTE vendor = rec.VENDOR_PARAM0;
    // Five ids go in first and three replace them later, so FIX_ID_3 and FIX_ID_4 would be left
    // behind if the writer only overwrote matching keys.
    rec.FIX_ID = {"A0", "A1", "A2", "A3", "A4"};
    rec.FIX_FLASH_EN = 1;
    rec.RDT_SCAN_CIRCLE[7] = 0x1F;
    rec.PRETEST = 5;
    rec.CHECK_RDT_LOOP = 1;
    rec.TAB_OP_BLK = 321;
    ASSERT_TRUE(c->SetFaeSet(rec));
    // Runs once, before the second SetFaeSet, so whatever it stored has to outlive that call.
    ASSERT_TRUE(c->SetAlgParam(rec));
    rec.FIX_ID = {"B0", "B1", "B2"};
    ASSERT_TRUE(c->SetFaeSet(rec));
    EXPECT_EQ(Keys(fae, "FIX_FLASH"), (std::vector<std::string>{"FIX_ID_0", "FIX_ID_1", "FIX_ID_2", "FIX_FLASH_EN"}));
    // PRETEST is a switch in the file: the 5 set above is stored as 1 and reads back as 1.
    EXPECT_EQ(PublicW32::IIniFile(fae).GetString("OTHER", "PRETEST", ""), "1");
    EXPECT_EQ(PublicW32::IIniFile(fae).GetString("RDT", "RDT_SCAN_CIRCLE_7", ""), "0x1f");
    const _STR_FAE_SET back = c->GetFaeSet();
    EXPECT_EQ(back.FIX_ID, rec.FIX_ID);
    EXPECT_EQ(back.FIX_FLASH_EN, 1u);
    EXPECT_EQ(back.RDT_SCAN_CIRCLE[7], 0x1F);
    EXPECT_EQ(back.PRETEST, 1);
    EXPECT_EQ(back.CHECK_RDT_LOOP, 1);
    EXPECT_EQ(back.TAB_OP_BLK, 321);
    EXPECT_EQ(back.VENDOR_PARAM0, vendor);

    rec.FIX_ID.clear();
    ASSERT_TRUE(c->SetFaeSet(rec));
    // An empty list removes all the id keys but keeps the enable key in the section.
    EXPECT_EQ(Keys(fae, "FIX_FLASH"), (std::vector<std::string>{"FIX_FLASH_EN"}));

    // Zeroed in full because the records are compared whole at the end: the bytes behind "512GB"
    // must match too. The record read into starts uninitialised, so the reader has to clear the
    // rest of each text field itself.
    _STR_BIN_THRESH bins{};
    bins.BADBLK_THRESH[8] = 900;
    bins.PLAN_MODE[0] = 2;
    std::strcpy(bins.CAP_LEVEL[4], "512GB");
    bins.LED_MODE = 3;
    ASSERT_TRUE(c->SetBinThresh(bins));
    _STR_BIN_THRESH binsBack;
    c->GetBinThresh(&binsBack);
    EXPECT_EQ(std::memcmp(&binsBack, &bins, sizeof bins), 0);
}

TEST_F(SettingConfRecordsTest, FolderSettersStoreBelowTheToolFolderRelatively) {
    CSettingConf* c = Conf();
    ASSERT_TRUE(c->SetFlashStructPath(root.Host() + "/public/FlashStruct"));
    // Read straight from the file, to see the stored form: the tool folder is cut off and the
    // slashes become backslashes.
    EXPECT_EQ(PublicW32::IIniFile(FlashModelCopy()).GetString("PATH", "FLASH_STRUCT_PATH", ""), "\\public\\FlashStruct");
    // A path outside the tool folder has no relative form, so it is stored in full and the getter
    // adds nothing in front.
    ASSERT_TRUE(c->SetPindrelPath("D:\\elsewhere\\model"));
    EXPECT_EQ(c->GetPindrelPath(), "D:\\elsewhere\\model");
    // Already relative, so it is stored as given; the getter puts the tool folder in front.
    ASSERT_TRUE(c->SetFlashUdpPath("\\public\\Udp2"));
    EXPECT_EQ(c->GetFlashUdpPath(), root.Host() + "\\public\\Udp2");
    // A line break inside the value would end the key's line and let the rest be read as a new
    // section, so the setter refuses the path.
    EXPECT_FALSE(c->SetFlashUdpPath("\\public\\Udp\r\n[PATH]"));

    // Without the copy there is nowhere to store it.
    std::filesystem::remove(FlashModelCopy());
    EXPECT_FALSE(c->SetPindrelPath("\\public\\FlashModel"));
    // The failed setter must not create the copy as a side effect.
    EXPECT_FALSE(std::filesystem::exists(FlashModelCopy()));
}
