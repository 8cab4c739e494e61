// What the planner reads of the tool's settings: FASet.ini's [ALG] values, the
// private configuration's switches, the capacity and BIN levels of the
// parameter file and the flash-model folder, each from its own file.
#include <gtest/gtest.h>

#include "OfficialAlg/zone/Zone.h"
#include "common/INI/IniFile.h"
#include "tests/support/ToolTree.h"

namespace {

// Writes known values into the tool's ini files, has ReadZoneSettings collect them into one
// ZONE_SETTINGS and checks each field against what was written. Fae() and Private() open two of
// those files anew on each call, while Param() comes from the base class. Files must be written
// before ReadZoneSettings runs, as the result is a plain snapshot.
class ZoneSettingsTest : public testsupport::ToolTreeTest {
protected:
    PublicW32::IIniFile Fae() { return PublicW32::IIniFile(root.HostPath("UI_3/Conf/FAE/FASet.ini")); }
    PublicW32::IIniFile Private() { return PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()); }
};

}  // namespace

TEST_F(ZoneSettingsTest, AlgValuesCapacityAndFolder) {
    PublicW32::IIniFile fae = Fae();
    // Six different numbers, so a key read into a neighbour's field shows up as a wrong value.
    const std::pair<const char*, WORD> alg[] = {
        {"TAB_OP_BLK", 6},           {"ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH", 3}, {"DZ_TLC_RECY_OP_BLK_PERCENTAGE", 25},
        {"DZ_TLC_EXIT_RECY_FREE_BLK_TH", 4}, {"DZ_CACHE_EXIT_RECY_FREE_BLK_TH", 5}, {"OP_SEQ_BIND_BLK", 7},
    };
    for (const auto& [key, value] : alg) ASSERT_TRUE(fae.WriteString("ALG", key, std::to_string(value)));
    Param().WriteString("DISK_CAP", "CAP_TYPE", "0");
    // CAP_CNT says how many CAP_n keys make up the list: 3 gives CAP_0 to CAP_2, in that order.
    Param().WriteString("DISK_CAP", "CAP_CNT", "3");
    Param().WriteString("DISK_CAP", "CAP_0", "120");
    Param().WriteString("DISK_CAP", "CAP_1", "240");
    Param().WriteString("DISK_CAP", "CAP_2", "480");
    Param().WriteString("BIN_LEVLE_UI", "OPEN_BIN_LEVEL", "True");
    // Level names count from 1 but EDIT_LEVEL counts from 0, so level 2, the highest, is
    // EDIT_LEVEL[1] = 200. That gives 150 x 1953504 + 97696368 = 390721968 sectors.
    Param().WriteString("BIN_LEVLE_UI", "MAX_BIN_LEVEL", "2");
    Param().WriteString("BIN_LEVLE_UI", "EDIT_LEVEL_L1", "240");
    Param().WriteString("BIN_LEVLE_UI", "EDIT_LEVEL_L2", "200");
    Private().WriteString("APP_CFG", "ALG_TYPE", "1");

    const ZONE_SETTINGS z = ReadZoneSettings(*Conf());
    EXPECT_EQ(z.fae.TAB_OP_BLK, 6);
    EXPECT_EQ(z.fae.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH, 3);
    EXPECT_EQ(z.fae.DZ_TLC_RECY_OP_BLK_PERCENTAGE, 25);
    EXPECT_EQ(z.fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH, 4);
    EXPECT_EQ(z.fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH, 5);
    EXPECT_EQ(z.fae.OP_SEQ_BIND_BLK, 7);
    EXPECT_EQ(z.algType, 1);
    EXPECT_EQ(z.cap.CAP_TYPE, 0u);
    EXPECT_EQ(z.cap.CAP, (std::vector<ULONGLONG>{120, 240, 480}));
    EXPECT_EQ(z.bin.OPEN_BIN_LEVEL, 1);
    EXPECT_EQ(z.bin.MAX_BIN_LEVEL, 2);
    EXPECT_EQ(z.bin.EDIT_LEVEL[0], 240);
    EXPECT_EQ(z.bin.EDIT_LEVEL[1], 200);
    // The configured size is the highest BIN level's: (200 - 50) x 1953504 + 97696368.
    EXPECT_EQ(z.dwConfiguredSectors, 150u * 1953504 + 97696368);
    EXPECT_FALSE(z.zoneIniFolder.empty());
    EXPECT_EQ(z.zoneIniFolder, Conf()->GetPindrelPath());
}

TEST_F(ZoneSettingsTest, DebugSwitchesOneByOne) {
    struct Case {
        const char* key;
        // A pointer to member lets one loop check a different bool for each key.
        bool ZONE_SETTINGS::*field;
    };
    const Case cases[] = {
        {"ENABLE_SLC_ALG_DEBUG", &ZONE_SETTINGS::bSlcAlgDebug},
        {"IS_VIRTUAL_PLAEN_BIND_BLK", &ZONE_SETTINGS::bVirtualPlaneBind},
        {"IS_VMC_TABLE", &ZONE_SETTINGS::bVmcTable},
        {"IS_TABLE_SHARE_WITH_CACHE", &ZONE_SETTINGS::bTableShareWithCache},
    };
    for (const Case& on : cases) {
        // All four keys are rewritten each round, which clears the switch the round before had
        // turned on. Comparing the key pointers is enough, as both come from the same array.
        for (const Case& c : cases) Private().WriteString("DEBUG", c.key, c.key == on.key ? "True" : "False");
        const ZONE_SETTINGS z = ReadZoneSettings(*Conf());
        // Four rounds of four checks: a key wired to the wrong field fails twice, once as missing
        // and once as set.
        for (const Case& c : cases) EXPECT_EQ(z.*(c.field), c.key == on.key) << on.key << " on, reading " << c.key;
    }
}
