// The device model and records a flow builds for each example drive, the
// topologies it refuses, and the SLC page maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "flashconf/GroupInfo.h"
#include "drivemodel/DeviceInfo.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/production/ProductionFixture.h"

namespace {

using testsupport::ExampleDrive;

class DeviceModelTest : public prodtest::ProductionTest {
protected:
    struct Built {
        std::unique_ptr<CBaseFlashConf> flash;
        _STR_EXTEND_FLASH_INFO ext{};
    };
    Built FlashOf(const ExampleDrive& d) {
        Built b;
        b.flash = devgen::FixtureFlash(d.part.flashId);
        // A failed lookup is recorded but does not stop the test: gtest's ASSERT macros return
        // without a value and so cannot be used in a function that returns Built.
        EXPECT_TRUE(GetExtendFlashInfo(d.FlashSelect(), d.part.flashId, &b.ext));
        return b;
    }
};

TEST_F(DeviceModelTest, EveryExampleDrive) {
    for (const ExampleDrive& d : testsupport::ExampleDrives()) {
        SCOPED_TRACE(d.name);
        UseDrive(d.name, 2, 5);
        Built b = FlashOf(d);
        for (int stored : {0, 1}) {  // MP kinds 0 and 6
            SetPrivate("DEBUG", "MP_TYPE", std::to_string(stored));
            // Expected value of the first LUN state byte and the first two threshold bytes, which
            // follow the MP_TYPE setting: 1 for stored 0, 0 for stored 1.
            const BYTE on = stored == 0 ? 1 : 0;
            for (const auto& [mode, pages] : {std::pair<int, WORD>{1, d.part.pages}, {0, d.part.slcPages}}) {
                _STR_DEVICE_INFO info;
                std::string reason;
                const bool ok = InitDeviceInfo(&info, &rec, mode, 1, b.flash.get(), &b.ext, &reason);
                // Unsupported drives must fail in both modes and for both MP_TYPE values, with
                // channel 4 named in the reason; the record checks are then skipped.
                if (!d.supported) {
                    EXPECT_FALSE(ok);
                    EXPECT_NE(reason.find("channel 4"), std::string::npos) << reason;
                    continue;
                }
                ASSERT_TRUE(ok) << reason;
                const _STR_DEVICE_MODEL& m = info.model;
                EXPECT_EQ(m.byChannelNum, 8);  // the MCU's
                EXPECT_EQ(m.byValidChannelNum, d.channels - d.absentChannels.size());
                const auto dies = GetValidChCeLunList(&info);
                EXPECT_EQ(dies.size(), d.DieCount());
                for (BYTE ch = 0; ch < 8; ++ch) {
                    // The model spans the MCU's whole grid of 8 channels and 16 CEs. Counts are
                    // therefore filled in for absent positions too, while valid counts and LUN
                    // records follow the drive.
                    EXPECT_EQ(m.atCe[ch].byCeNum, 16);
                    EXPECT_EQ(m.atCe[ch].byValidCeNum, d.ChannelPresent(ch) ? d.ces : 0) << int(ch);
                    for (BYTE ce = 0; ce < 16; ++ce) {
                        const bool present = d.ChannelPresent(ch) && ce < d.ces;
                        EXPECT_EQ(m.Lun(ch, ce).byLunNum, d.Luns());
                        for (BYTE lun = 0; lun < d.Luns(); ++lun) {
                            EXPECT_EQ(IsValidLun(&info, ch, ce, lun), present);
                            CLunDevInfo* rec2 = GetLunDevInfo(&info, ch, ce, lun);
                            EXPECT_EQ(rec2 != nullptr, present);
                            if (rec2 == nullptr) continue;
                            EXPECT_EQ(rec2->blocks.size(), d.part.blocks);
                            EXPECT_EQ(rec2->wPagePerBlk, pages);
                            EXPECT_EQ(rec2->byPlaneNum, d.Planes());
                            EXPECT_EQ(rec2->planePageMaps.size(), d.Planes());
                            BYTE state[LUN_STATE_LEN];
                            ASSERT_TRUE(GetCharactersByLun(&info, ch, ce, lun, state));
                            const BYTE want[LUN_STATE_LEN] = {on, 1, 1, 1, 0, 0, 0, 1};
                            EXPECT_EQ(std::memcmp(state, want, LUN_STATE_LEN), 0);
                        }
                    }
                }
                EXPECT_EQ(info.mode, mode);
                EXPECT_EQ(info.option, DEV_OPTION_DEFAULT);
                const auto& t = info.threshold;
                EXPECT_EQ(t[0], on);
                EXPECT_EQ(t[1], on);
                EXPECT_EQ(t[2] + t[3] + t[4], 3);
                // From here the threshold holds 16-bit values, low byte first. The bad block limit
                // is 80 percent of the ECC mode in whole numbers, so 72 gives 5760 / 100 = 57.
                EXPECT_EQ(t[5] | (t[6] << 8), 1);
                EXPECT_EQ(t[7] | (t[8] << 8), b.ext.wEccMode * 80 / 100);
                EXPECT_EQ(GetBadBlkThreshold(&info), b.ext.wEccMode * 80 / 100);
                EXPECT_EQ(t[9] | (t[10] << 8), b.ext.wDmaLen);
                for (std::size_t i = 12; i < DEV_THRESHOLD_LEN; ++i) EXPECT_EQ(t[i], 0);
            }
        }
    }
}

TEST_F(DeviceModelTest, RefusedTopologiesAndConfigurations) {
    const ExampleDrive& d = testsupport::ExampleDriveByName("B27A-4x2x2x2");
    UseDrive(d.name, 2, 5);
    Built b = FlashOf(d);
    // Each refusal must return false and also give a reason. The text is handed back so that a
    // case can check that it was turned down for the expected cause and not for another one.
    const auto refused = [&](const _STR_DISK_PARAM& r, const char* what) {
        _STR_DEVICE_INFO info;
        std::string reason;
        EXPECT_FALSE(InitDeviceInfo(&info, &r, 1, 0, b.flash.get(), &b.ext, &reason)) << what;
        EXPECT_FALSE(reason.empty()) << what;
        return reason;
    };

    _STR_DISK_PARAM r = rec;
    r.tCeModel.abyCe[1][4] = 0;  // a fifth CE
    EXPECT_NE(refused(r, "CE 4").find("CE 4"), std::string::npos);

    r = rec;
    for (auto& ch : r.tChannelModel.abyChannel) ch = 0xFF;  // nothing populated
    EXPECT_NE(refused(r, "empty").find("no LUN"), std::string::npos);

    // These changes are made in the flash object that all cases share, so the value goes back to 2
    // before the MCU cases. Four LUNs are accepted, five are not.
    b.flash->m_tFlashParam.byLunOfChip = 5;
    EXPECT_NE(refused(rec, "5 LUNs").find("LUN_OF_CHIP 5"), std::string::npos);
    b.flash->m_tFlashParam.byLunOfChip = 4;
    _STR_DEVICE_INFO four;
    EXPECT_TRUE(InitDeviceInfo(&four, &rec, 1, 0, b.flash.get(), &b.ext));
    EXPECT_EQ(GetValidChCeLunList(&four).size(), 4u * 2 * 4);
    b.flash->m_tFlashParam.byLunOfChip = 2;

    const struct {
        const char* channels;
        const char* ces;
        const char* expect;
    } mcu[] = {{"9", "16", "above 8"}, {"8", "17", "above 16"}, {"0", "16", "no channels"}};
    for (const auto& c : mcu) {
        root.WriteFile("ssd/conf/mcu/McuCfg.ini",
                       std::string("[DEVICE_STRUCT_SUPORT]\r\nCHANNEL_NUM=") + c.channels + "\r\nCE_NUM=" + c.ces + "\r\n");
        // The MCU settings stay loaded once read; without this release the rewritten file would go
        // unnoticed.
        CMcuConf::ReleaseInstance();
        EXPECT_NE(refused(rec, c.expect).find(c.expect), std::string::npos);
    }
    // This path file has no entry for the MCU settings. It comes last because the cases above need
    // their McuCfg.ini to be found.
    root.WriteFile("ssd/conf/PathCfg.ini", "[FALSH_CFG]\r\nEXTEND_FLASH_CFG=\\ssd\\conf\\extend flash\\flash.ini\r\n");
    CMcuConf::ReleaseInstance();
    EXPECT_NE(refused(rec, "no MCU").find("no MCU"), std::string::npos);
}

TEST_F(DeviceModelTest, SlcPageMaps) {
    // A part that supports SLC mode uses its first SLC_PAGE_OF_BLOCK pages.
    const ExampleDrive& n18 = testsupport::ExampleDriveByName("N18A-2x2x2x4");
    Built b = FlashOf(n18);
    ASSERT_NE(b.flash->m_tFlashParam.dwIsSupportSlcMode, 0u);
    for (const auto& [mode, pages] : {std::pair<int, WORD>{1, 3072}, {0, 792}}) {
        _STR_DEVICE_INFO info;
        ASSERT_TRUE(InitDeviceInfo(&info, &rec, mode, 1, b.flash.get(), &b.ext));
        // InitGroupInfo works on the maps in the LUN records, so the device info must be built
        // first.
        ASSERT_TRUE(InitGroupInfo(&info, b.flash.get()));
        std::vector<BYTE> want(pages, 0xFF);
        // 0 marks an SLC page. The 3072-page map has 792 of them and then 0xFF; min keeps the fill
        // inside the 792-page map, which is 0 throughout.
        std::fill(want.begin(), want.begin() + std::min<WORD>(pages, 792), 0);
        for (const auto& die : GetValidChCeLunList(&info)) {
            const CLunDevInfo* lun = GetLunDevInfo(&info, die.byCh, die.byCe, die.byLun);
            ASSERT_NE(lun, nullptr);
            for (const auto& map : lun->planePageMaps) EXPECT_EQ(map, want);
        }
    }

    // Without SLC mode: member 0 of every page group of the part's type.
    UseDrive("B17A-1x1x1x2", 2, 5);
    const ExampleDrive& b17 = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    Built t = FlashOf(b17);
    // Clearing the support flag makes InitGroupInfo choose pages by group instead of taking the
    // first ones.
    t.flash->m_tFlashParam.dwIsSupportSlcMode = 0;
    _STR_DEVICE_INFO info;
    ASSERT_TRUE(InitDeviceInfo(&info, &rec, 1, 0, t.flash.get(), &t.ext));
    ASSERT_TRUE(InitGroupInfo(&info, t.flash.get()));
    const CLunDevInfo* lun = GetLunDevInfo(&info, 0, 0, 0);
    ASSERT_NE(lun, nullptr);
    ASSERT_EQ(lun->planePageMaps.size(), 2u);
    const std::vector<BYTE>& map = lun->planePageMaps[1];
    ASSERT_EQ(map.size(), 2304u);
    // A TLC word line holds three pages; one of each is an SLC page.
    EXPECT_EQ(std::count(map.begin(), map.end(), BYTE{0}), 792);
    EXPECT_EQ(std::count(map.begin(), map.end(), BYTE{0xFF}), 2304 - 792);
    // A second group table, built apart from the records, tells which member each page is. The
    // three fields have to be set before BuildGroupInfo.
    auto groups = std::make_unique<CGroupInfo>();
    groups->m_byGroupType = 29;
    groups->m_wPageNum = 2304;
    groups->m_wReserved = 0;
    ASSERT_TRUE(groups->BuildGroupInfo());
    for (DWORD g = 0; g < groups->m_dwGroupNum; ++g) {
        for (DWORD k = 0; k < groups->m_dwMemberNum; ++k) {
            const WORD page = groups->m_awGroup[g][k];
            // Members at or above the page count belong to no page of the block and would read
            // past the map.
            if (page < 2304) {
                EXPECT_EQ(map[page], k == 0 ? 0 : 0xFF) << g << " " << k;
            }
        }
    }
    EXPECT_EQ(GetDevArrayFlags(lun, 1), map);
}

}  // namespace
