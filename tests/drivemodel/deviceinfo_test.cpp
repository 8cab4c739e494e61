/*
 * Checks the device model and the device record built from it. The model holds counts and off
 * flags (0 for on, 0xFF for off) for a grid of 8 channels, 16 CEs and 16 LUNs; the record adds a
 * CLunDevInfo for each LUN that is on, with its blocks and per-plane page maps. The first tests
 * fill records through devgen and try the accessors and resets, and the later ones run
 * BuildDeviceInfoRecord on a model with holes. Building needs a model with something switched on,
 * and option words set beforehand decide whether blocks get page status buffers.
 */
#include "drivemodel/DeviceInfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/ToolTree.h"

namespace {

TEST(DeviceModel, ResetAndRecount) {
    _STR_DEVICE_MODEL m;
    // 0x5A is neither 0 nor 0xFF, so a checked byte that the reset skipped would show.
    std::memset(&m, 0x5A, sizeof(m));
    InitDeviceModel(m);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&m);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0);
    EXPECT_EQ(raw[2], 0xFF);
    EXPECT_EQ(raw[10], 0);                    // CE count of channel 0
    EXPECT_EQ(raw[12], 0xFF);                 // CE 0 of channel 0
    // The layout is 2 counts and 8 channel flags, then 18 bytes (2 counts, 16 flags) per CE table
    // and per LUN table. The LUN tables therefore start at 10 + 8 * 18 = 154, and channel 1, CE 1
    // is table 1 * 16 + 1 = 17.
    EXPECT_EQ(raw[154 + 18 * 17 + 2], 0xFF);  // LUN 0 of channel 1, CE 1

    // Recounting looks at the flags of every position, not at the counts.
    m.abyChannelOff[1] = 0;
    m.abyChannelOff[7] = 0;
    m.atCe[7].abyCeOff[15] = 0;
    m.Lun(7, 15).abyLunOff[3] = 0;
    m.Lun(7, 15).abyLunOff[9] = 0;
    _STR_DEVICE_MODEL dest;
    InitDeviceModel(dest);
    CountValidChCeLun(dest, m);
    // Channel 1 is on without any CE on, yet it counts, which makes 2 with channel 7.
    EXPECT_EQ(dest.byValidChannelNum, 2);
    EXPECT_EQ(dest.atCe[7].byValidCeNum, 1);
    EXPECT_EQ(dest.Lun(7, 15).byValidLunNum, 2);
    EXPECT_EQ(dest.atCe[0].byValidCeNum, 0);
    EXPECT_EQ(dest.byChannelNum, 0);
}

TEST(DeviceInfo, NewRecordsStartEmpty) {
    _STR_DEVICE_INFO info;
    EXPECT_TRUE(info.lunRecords.empty());
    EXPECT_EQ(info.model.abyChannelOff[0], 0xFF);
    EXPECT_EQ(info.option, (DevOption{1, 0, 0}));
    EXPECT_TRUE(GetValidChCeLunList(&info).empty());

    CLunDevInfo lun;
    DWORD h = 5381;
    // This is the times-33 hash started at 5381 over 504 zero bytes: a zero byte adds nothing, so
    // each step is just the multiplication, wrapping at 32 bits.
    for (int i = 0; i < 504; ++i) h = h * 33;
    EXPECT_EQ(lun.dwCharactersHash, h);
    EXPECT_EQ(lun.option, (DevOption{1, 0, 0}));
    EXPECT_TRUE(lun.blocks.empty());
}

TEST(DeviceInfo, AccessorsFollowTheOffFlags) {
    devgen::Spec s;
    s.chNum = 3;
    s.ceNum = 2;
    s.lunNum = 2;
    s.offCh = {1};
    s.offCe = {{2, 0}};
    s.offLun = {{0, 1, 0}};
    s.blocks = 4;
    _STR_DEVICE_INFO info;
    devgen::Build(info, s);

    EXPECT_EQ(GetCeNum(0, &info), 2);
    EXPECT_EQ(GetCeNum(1, &info), 2);  // the count as stored, even for an off channel
    EXPECT_EQ(GetCeNum(8, &info), 0);
    EXPECT_EQ(GetLunNum(2, 1, &info), 2);
    EXPECT_EQ(GetLunNum(8, 0, &info), 0);
    EXPECT_EQ(GetLunNum(0, 16, &info), 0);
    EXPECT_EQ(GetCeNum(0, nullptr), 0);

    EXPECT_TRUE(IsValidLun(&info, 0, 0, 1));
    EXPECT_FALSE(IsValidLun(&info, 1, 0, 0));   // channel off
    EXPECT_FALSE(IsValidLun(&info, 2, 0, 0));   // CE off
    EXPECT_FALSE(IsValidLun(&info, 0, 1, 0));   // LUN off
    EXPECT_FALSE(IsValidLun(&info, 0, 0, 16));  // beyond the grid
    EXPECT_NE(GetLunDevInfo(&info, 0, 1, 1), nullptr);
    EXPECT_EQ(GetLunDevInfo(&info, 2, 0, 1), nullptr);
    EXPECT_EQ(GetLunDevInfo(nullptr, 0, 0, 0), nullptr);

    const auto list = GetValidChCeLunList(&info);
    std::vector<devgen::Pos> got;
    for (const auto& e : list) got.emplace_back(e.byCh, e.byCe, e.byLun);
    // The list runs by channel, then CE, then LUN. Channel 1 drops out whole, channel 2 loses CE
    // 0, and CE 1 of channel 0 keeps only LUN 1.
    const std::vector<devgen::Pos> want = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {2, 1, 0}, {2, 1, 1}};
    EXPECT_EQ(got, want);

    // The populated-position list goes by the off flags of the whole grid.
    info.model.Lun(0, 0).abyLunOff[5] = 0;
    EXPECT_EQ(GetValidChCeLunList(&info).size(), 6u);
    // A LUN that the flags call valid but that lies beyond the record's
    // vectors has no record rather than a read past them.
    EXPECT_EQ(GetLunDevInfo(&info, 0, 0, 5), nullptr);
    BYTE state[LUN_STATE_LEN];
    EXPECT_FALSE(GetCharactersByLun(&info, 0, 0, 5, state));
}

TEST(DeviceInfo, LunStateAndBadBlockThreshold) {
    devgen::Spec s;
    s.chNum = 1;
    s.ceNum = 1;
    s.lunNum = 2;
    s.offLun = {{0, 0, 1}};
    _STR_DEVICE_INFO info;
    devgen::Build(info, s);
    info.lunState[0][0][0] = {1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9};
    BYTE state[LUN_STATE_LEN] = {};
    ASSERT_TRUE(GetCharactersByLun(&info, 0, 0, 0, state));
    EXPECT_EQ(state[7], 1);
    EXPECT_EQ(state[15], 9);
    EXPECT_FALSE(GetCharactersByLun(&info, 0, 0, 1, state));

    info.threshold[7] = 0x34;
    info.threshold[8] = 0x12;
    // The threshold is stored low byte first: 0x34 + (0x12 << 8).
    EXPECT_EQ(GetBadBlkThreshold(&info), 0x1234);
}

TEST(DeviceInfo, PerLunOperations) {
    CLunDevInfo lun;
    EXPECT_FALSE(SetBlkFlag(0, &lun, 5));  // no blocks
    lun.blocks.resize(3);
    lun.wPagePerBlk = 4;
    EXPECT_TRUE(SetBlkFlag(2, &lun, 5));
    EXPECT_EQ(lun.blocks[2].byFlag, 5);
    EXPECT_FALSE(SetBlkFlag(3, &lun, 5));

    // Without status buffers the clear fails at the first block.
    EXPECT_FALSE(ClearLunBlkFlags(&lun));
    for (auto& b : lun.blocks) b.pageStatus.assign(4, 0xFF);
    lun.blocks[1].pageStatus.resize(3);
    EXPECT_FALSE(ClearLunBlkFlags(&lun));  // one buffer shorter than the pages per block
    lun.blocks[1].pageStatus.resize(4, 0xFF);
    EXPECT_TRUE(ClearLunBlkFlags(&lun));
    EXPECT_EQ(lun.blocks[2].pageStatus, std::vector<BYTE>(4, 0));

    const BYTE data[] = {1, 2, 3};
    EXPECT_FALSE(SetLunBuffer(nullptr, 3, &lun));
    EXPECT_FALSE(SetLunBuffer(data, 0, &lun));
    EXPECT_TRUE(SetLunBuffer(data, 3, &lun));
    EXPECT_EQ(lun.lunBuffer, std::vector<BYTE>({1, 2, 3}));

    lun.planePageMaps = {{0, 0, 7, 0xFF}, {1}};
    // Zero stays zero and the other values become 0xFF, so 7 turns into 0xFF. A plane without a
    // map gives an empty vector.
    EXPECT_EQ(GetDevArrayFlags(&lun, 0), std::vector<BYTE>({0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(GetDevArrayFlags(&lun, 1), std::vector<BYTE>({0xFF}));
    EXPECT_TRUE(GetDevArrayFlags(&lun, 2).empty());
}

TEST(DeviceInfo, LunPathNamesTheRecordKind) {
    _STR_DEVICE_INFO info;
    info.mode = 0;
    // The base path is joined on as it stands, so it has to end with a backslash; the last folder
    // follows info.mode, 0 for SLC and 1 for NORMAL.
    EXPECT_EQ(GetLunPath(&info, "D:\\data\\", 1, 2, 0), "D:\\data\\CH1_CE2_LUN0\\SLC");
    info.mode = 1;
    EXPECT_EQ(GetLunPath(&info, "x\\", 7, 15, 12), "x\\CH7_CE15_LUN12\\NORMAL");
}

TEST(DeviceInfo, BootTestReset) {
    devgen::Spec s;
    s.chNum = 2;
    s.ceNum = 1;
    s.lunNum = 1;
    s.offCh = {1};
    s.blocks = 2;
    _STR_DEVICE_INFO info;
    devgen::Build(info, s);
    CLunDevInfo* lun = GetLunDevInfo(&info, 0, 0, 0);
    ASSERT_NE(lun, nullptr);
    lun->blocks[1].byFlag = 0xF2;
    lun->byPlaneNum = 2;
    lun->planePageMaps.resize(1);
    EXPECT_FALSE(ResetBootTestBlkFlags(&info));  // plane 1 has no page map
    lun->planePageMaps.resize(2);
    EXPECT_TRUE(ResetBootTestBlkFlags(&info));
    EXPECT_EQ(lun->blocks[1].byFlag, 0);

    // Word 0 of the option governs the block flags and word 1 the page status buffers. With {0, 1,
    // 0} the reset therefore needs buffers of wPagePerBlk entries and zeroes them, but leaves 0xF2
    // in place.
    info.option = {0, 1, 0};
    lun->blocks[1].byFlag = 0xF2;
    lun->wPagePerBlk = 2;
    EXPECT_FALSE(ResetBootTestBlkFlags(&info));  // blocks without status buffers
    for (auto& b : lun->blocks) b.pageStatus.assign(2, 0xFF);
    EXPECT_TRUE(ResetBootTestBlkFlags(&info));
    EXPECT_EQ(lun->blocks[1].byFlag, 0xF2);  // option word 0 clear: flags kept
    EXPECT_EQ(lun->blocks[0].pageStatus, std::vector<BYTE>(2, 0));
}

// Fixture for tests that read configuration files from a tool tree. CExtendFlashConf and CMcuConf
// are shared instances, so they are released after the tree is set up and again before it is torn
// down; otherwise settings loaded for one test could carry over to the next.
class DeviceInfoBuildTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        testsupport::ToolTreeTest::SetUp();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
    }
    void TearDown() override {
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        testsupport::ToolTreeTest::TearDown();
    }
};

// Channels 0 and 2 of three on (1 off); channel 0 with CEs 0 and 1 of three
// (2 off, and LUN 1 of CE 1 off); channel 2 on with no CEs.
_STR_DEVICE_MODEL HoleyModel(BYTE lunOfChip) {
    _STR_DEVICE_MODEL m;
    InitDeviceModel(m);
    m.byChannelNum = 3;
    m.abyChannelOff[0] = 0;
    m.abyChannelOff[2] = 0;
    m.atCe[0].byCeNum = 3;
    m.atCe[0].abyCeOff[0] = 0;
    m.atCe[0].abyCeOff[1] = 0;
    // CE 2 gets a LUN count but keeps its flags at 0xFF. For a chip of 2 LUNs this leaves three
    // on: both of CE 0, and LUN 0 of CE 1.
    for (BYTE ce = 0; ce < 3; ++ce) {
        m.Lun(0, ce).byLunNum = lunOfChip;
        for (BYTE lun = 0; lun < lunOfChip; ++lun) m.Lun(0, ce).abyLunOff[lun] = ce == 2 ? 0xFF : 0;
    }
    m.Lun(0, 1).abyLunOff[1] = 0xFF;
    return m;
}

TEST_F(DeviceInfoBuildTest, RecordFromAModelWithHoles) {
    const auto flash = devgen::FixtureFlash("2CC41832A200");  // B27A
    const _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
    ASSERT_EQ(fp.byLunOfChip, 2);
    ASSERT_EQ(fp.byPlaneNum, 2);
    _STR_DEVICE_INFO info;
    info.mode = 7;
    ASSERT_TRUE(BuildDeviceInfoRecord(HoleyModel(fp.byLunOfChip), &info, fp, 1, 1));
    EXPECT_EQ(info.mode, 1);
    // HoleyModel sets no valid counts, so these come from the build counting the flags.
    EXPECT_EQ(info.model.byValidChannelNum, 2);
    EXPECT_EQ(info.model.atCe[0].byValidCeNum, 2);
    EXPECT_EQ(info.model.Lun(0, 1).byValidLunNum, 1);

    // The vectors follow the model's counts, so indexes stay physical; positions that are off hold
    // empty vectors or null instead of being left out.
    ASSERT_EQ(info.lunRecords.size(), 3u);
    EXPECT_EQ(info.lunRecords[0].size(), 3u);
    EXPECT_TRUE(info.lunRecords[1].empty());  // channel off
    EXPECT_TRUE(info.lunRecords[2].empty());  // no CEs
    EXPECT_TRUE(info.lunRecords[0][2].empty());  // CE off
    EXPECT_EQ(info.ceNames[0][0], "2CC41832A200");
    EXPECT_EQ(info.ceNames[0][2], "");
    EXPECT_EQ(info.lunRecords[0][1][1], nullptr);  // LUN off
    EXPECT_EQ(GetValidChCeLunList(&info).size(), 3u);

    const CLunDevInfo* lun = GetLunDevInfo(&info, 0, 1, 0);
    ASSERT_NE(lun, nullptr);
    ASSERT_EQ(lun->blocks.size(), 944u);  // 940 + 4
    EXPECT_EQ(lun->blocks[943].wBlkNo, 943);
    EXPECT_EQ(lun->blocks[943].byFlag, 0xFF);
    EXPECT_TRUE(lun->blocks[0].pageStatus.empty());  // option word 1 clear
    ASSERT_EQ(fp.wPageOfBlock, 3072);
    // The SLC flag passed as the last argument does not matter in mode 1: the page count is the
    // full one.
    EXPECT_EQ(lun->wPagePerBlk, 3072);                // normal record
    EXPECT_EQ(lun->wKbPerPage, 16);
    EXPECT_EQ(lun->byPlaneNum, 2);
    ASSERT_EQ(lun->planePageMaps.size(), 2u);
    EXPECT_EQ(lun->planePageMaps[1], std::vector<BYTE>(3072, 0));
    EXPECT_EQ(lun->planeStates[1], g_defaultPlaneState);
    EXPECT_EQ(lun->planeKbLists[0], std::vector<std::int32_t>(16, 0));
    BYTE state[LUN_STATE_LEN];
    ASSERT_TRUE(GetCharactersByLun(&info, 0, 1, 0, state));
    const BYTE wantState[LUN_STATE_LEN] = {1, 1, 1, 1, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(state, wantState, LUN_STATE_LEN), 0);

    EXPECT_FALSE(ClearLunBlkFlags(GetLunDevInfo(&info, 0, 0, 0)));  // no status buffers
}

TEST_F(DeviceInfoBuildTest, SlcRecordsAndPageStatusBuffers) {
    const auto flash = devgen::FixtureFlash("2CC41832A200");
    const _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
    const _STR_DEVICE_MODEL model = HoleyModel(fp.byLunOfChip);
    // In mode 0 the last argument picks the page count: 792 when it is 1, the full 3072 when it is
    // 0.
    for (const auto& [flag, pages] : {std::pair<int, WORD>{1, 792}, {0, 3072}}) {
        _STR_DEVICE_INFO info;
        // The option has to be set before the build, which creates the page status buffers, filled
        // with 0xFF, when word 1 is set.
        info.option = {1, 1, 0};
        ASSERT_TRUE(BuildDeviceInfoRecord(model, &info, fp, 0, flag));
        const CLunDevInfo* lun = GetLunDevInfo(&info, 0, 0, 1);
        ASSERT_NE(lun, nullptr);
        EXPECT_EQ(lun->wPagePerBlk, pages);
        EXPECT_EQ(lun->blocks[5].pageStatus, std::vector<BYTE>(pages, 0xFF));
        EXPECT_EQ(lun->option, (DevOption{1, 1, 0}));
        EXPECT_EQ(GetLunPath(&info, "", 0, 0, 1), "CH0_CE0_LUN1\\SLC");
        EXPECT_TRUE(ResetBootTestBlkFlags(&info));
    }

    _STR_DEVICE_MODEL empty;
    InitDeviceModel(empty);
    _STR_DEVICE_INFO info;
    EXPECT_FALSE(BuildDeviceInfoRecord(empty, &info, fp, 1, 0));
}

TEST_F(DeviceInfoBuildTest, ExtendedRecordOfTheDrivesFlash) {
    _STR_EXTEND_FLASH_INFO ext{};
    ASSERT_TRUE(GetExtendFlashInfo("MP,512Gbit,B27A_512Gb_TLC(B27A)(T7)", "2CC41832A200", &ext));
    // InitDeviceInfo derives the bad block threshold from this value: 72 * 80 / 100 = 57 in whole
    // numbers.
    EXPECT_EQ(ext.wEccMode, 72);
    EXPECT_EQ(std::string(ext.szFlashId), "2CC41832A200");
}

}  // namespace
