#include "production/CeStatusCheck.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "tests/drivemodel/DevModelGen.h"

namespace {

using namespace cestat;

TEST(CeStatusCheck, WhichTableCheckAFlashGets) {
    const struct {
        const char* name;
        const char* select;
        BYTE mpKind;
        E_TAB_CE_CHECK check;
    } cases[] = {
        {"2CA36032C600", "0,256,X(BGA),_48", 0, E_TAB_CE_CHECK::State},
        {"2CA36032C600", "0,256,X58G(BGA)", 0, E_TAB_CE_CHECK::None},
        {"89D31C32C600", "0,58G", 0, E_TAB_CE_CHECK::Mark},
        {"89D31C32C600", "", 6, E_TAB_CE_CHECK::None},  // simulated table environment
        {"2CA36032C600", "", 6, E_TAB_CE_CHECK::None},
        {"2CC4012B2A200", "", 0, E_TAB_CE_CHECK::None},
        {"2ca36032c600", "", 0, E_TAB_CE_CHECK::None},  // names compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetTabCeCheck(c.name, c.select, c.mpKind), c.check) << c.name << " " << c.select;
}

TEST(CeStatusCheck, ScanCodeReadsAllSixteenBytes) {
    std::array<BYTE, RESULT_LEN> r{};
    EXPECT_TRUE(JudgeScanCeStatus(r.data(), r.size()));
    r[15] = 1;  // channel 3, CE 3: not populated on most drives, still looked at
    EXPECT_FALSE(JudgeScanCeStatus(r.data(), r.size()));
    r[15] = 0;
    EXPECT_FALSE(JudgeScanCeStatus(r.data(), RESULT_LEN - 1));
    EXPECT_FALSE(JudgeScanCeStatus(nullptr, RESULT_LEN));
}

// A drive of 2 channels x 2 CEs: channel 0 CE 1 switched off in the model.
class TabCeStatus : public ::testing::Test {
protected:
    void SetUp() override {
        devgen::Spec s;
        s.chNum = 2;
        s.ceNum = 2;
        s.lunNum = 1;
        s.offCe = {{0, 1}};
        devgen::Build(normal, s);
        disk.tChannelModel.byChannelNum = 2;
        disk.tCeModel.byCeNum = 2;
        reply.fill(0);
        result.fill(0xEE);
    }
    bool Judge(E_TAB_CE_CHECK check) {
        return JudgeTabCeStatus(check, reply.data(), &disk, &normal, result.data(), &allMarked);
    }
    static std::size_t At(int ch, int ce) { return static_cast<std::size_t>(ch * 4 + ce); }

    _STR_DEVICE_INFO normal;
    _STR_DISK_PARAM disk{};
    std::array<BYTE, TAB_REPLY_LEN> reply{};
    std::array<BYTE, RESULT_LEN> result{};
    std::int32_t allMarked = 7;
};

TEST_F(TabCeStatus, StatesOfPopulatedCes) {
    for (auto [ch, ce] : {std::pair{0, 0}, {1, 0}, {1, 1}}) reply[At(ch, ce)] = TAB_STATE_READY;
    reply[At(0, 1)] = 9;  // off in the model
    reply[At(0, 3)] = 9;  // beyond the model
    reply[At(1, 2)] = 9;  // CE 2 is off in a 2-CE model
    EXPECT_TRUE(Judge(E_TAB_CE_CHECK::State));
    EXPECT_EQ(result[0], 0xEE) << "result untouched on success";

    reply[At(1, 0)] = 2;
    EXPECT_FALSE(Judge(E_TAB_CE_CHECK::State));
    EXPECT_EQ(std::memcmp(result.data(), reply.data(), RESULT_LEN), 0);
    EXPECT_EQ(allMarked, 7);
}

TEST_F(TabCeStatus, MarksNoneAllOrSome) {
    const struct {
        int marked;  // how many of the 3 populated CEs carry the mark
        bool pass;
        std::int32_t flag;
    } cases[] = {{0, true, 7}, {3, false, 7}, {1, false, 7}};
    // The disk record counts 2 x 2 = 4 dies: 3 marked CEs are not all of them.
    for (const auto& c : cases) {
        SetUp();
        const std::pair<int, int> ces[] = {{0, 0}, {1, 0}, {1, 1}};
        for (int i = 0; i < c.marked; ++i) reply[TAB_MARKS + At(ces[i].first, ces[i].second)] = TAB_MARKED;
        EXPECT_EQ(Judge(E_TAB_CE_CHECK::Mark), c.pass) << c.marked;
        EXPECT_EQ(allMarked, c.flag);
        if (!c.pass) {
            EXPECT_EQ(std::memcmp(result.data(), reply.data() + TAB_MARKS, RESULT_LEN), 0);
        }
    }
    // With the CE switched on again every one of the 4 is marked: pass, flag set.
    SetUp();
    normal.model.atCe[0].abyCeOff[1] = 0;
    for (auto [ch, ce] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) reply[TAB_MARKS + At(ch, ce)] = TAB_MARKED;
    EXPECT_TRUE(Judge(E_TAB_CE_CHECK::Mark));
    EXPECT_EQ(allMarked, 1);
}

TEST_F(TabCeStatus, NoCheckPassesWithoutLooking) {
    reply.fill(0xAA);
    EXPECT_TRUE(Judge(E_TAB_CE_CHECK::None));
    EXPECT_EQ(allMarked, 7);
}

}  // namespace
