#include "production/DiskParamCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "flashconf/ExtendFlashConf.h"
#include "production/DeviceInfo.h"
#include "tests/production/DevModelGen.h"
#include "tests/production/ProductionFixture.h"

namespace {

TEST(DiskParamCheck, FlashPartNo) {
    const struct {
        const char* select;
        const char* before;
        const char* after;
    } cases[] = {
        {"0,512,MT29F4T08(BGA132),_48", "old", "MT29F4T08"},
        {"0,512,MT29F4T08(BGA132)", "old", "MT29F4T08"},
        {"0,512,L06B_B0KB(BGA132)", "old", "PF29F48B2ALCTG2"},
        {"x L06B_B0KB y", "old", "PF29F48B2ALCTG2"},
        {"0,512,MT29F4T08,_48", "old", "old"},  // no '(' in the third field
        {"0,512", "old", "old"},                // no third field
        {"", "old", "old"},
        {"0,512,(BGA)", "old", ""},
    };
    for (const auto& c : cases) {
        std::string out = c.before;
        GetFlashPartNo(c.select, out);
        EXPECT_EQ(out, c.after) << c.select;
    }
}

TEST(DiskParamCheck, CapLimitSectors) {
    const struct {
        ULONGLONG raw;
        bool slc;
        WORD alg;
        WORD slcPages;
        ULONGLONG limit;
    } cases[] = {
        {100, false, 0, 0, 96},
        {199, false, 0, 0, 96},  // integer division before the 96
        {0, false, 0, 0, 0},
        {10'000'000'000ULL, false, 0, 0, 9'600'000'000ULL},  // beyond 32 bits
        {1000, true, 3, 1, 320},
        {1000, true, 0, 1, 0},  // no algorithm pages: nothing fits
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapLimitSectors(c.raw, c.slc, c.alg, c.slcPages), c.limit) << c.raw << " " << c.alg;
}

class JudgeCapTest : public prodtest::ProductionTest {
protected:
    _STR_EXTEND_FLASH_INFO Ext() {
        _STR_EXTEND_FLASH_INFO ext{};
        EXPECT_TRUE(GetExtendFlashInfo(drive->FlashSelect(), drive->part.flashId, &ext));
        return ext;
    }
};

TEST_F(JudgeCapTest, RawCapacityOfPopulatedCes) {
    for (const char* name : {"N18A-2x2x2x4", "N18A-4x2-gap", "B17A-1x1x1x2"}) {
        UseDrive(name, 2, 3);
        const _STR_EXTEND_FLASH_INFO ext = Ext();
        const ULONGLONG want = ULONGLONG{drive->part.blocks} * drive->part.sectorsPerPage * drive->Luns() *
                               ext.wAlgUsePageOfBlk * drive->PopulatedCes().size();
        EXPECT_EQ(RawCapSectors(&rec, ext), want) << name;
        std::string why;
        EXPECT_TRUE(JudgeCapConfig(&rec, ext, &why)) << name << ": " << why;
    }
}

TEST_F(JudgeCapTest, CapacityAboveTheFlashFails) {
    _STR_EXTEND_FLASH_INFO ext = Ext();
    ext.wAlgUsePageOfBlk = 1;
    std::string why;
    EXPECT_FALSE(JudgeCapConfig(&rec, ext, &why));
    EXPECT_NE(why.find("ALG_USE_PAGE_OF_BLK 1"), std::string::npos) << why;
}

TEST(DiskParamCheck, SetAllGoodBlk) {
    const struct {
        DevOption option;
        BYTE flag;      // block flag afterwards
        BYTE page0;     // first page mark afterwards
        BYTE lastPage;  // page mark beyond the LUN's page count afterwards
    } cases[] = {
        {{0, 1, 0}, 0xFF, 0xFF, 0xFF},
        {{1, 0, 0}, 0, 0xFF, 0xFF},
        {{1, 1, 0}, 0, 0, 0xFF},
    };
    for (const auto& c : cases) {
        _STR_DEVICE_INFO info;
        devgen::Spec s;
        s.chNum = 2;
        s.ceNum = 1;
        s.lunNum = 2;
        s.blocks = 3;
        s.offLun = {{1, 0, 1}};
        devgen::Build(info, s);
        info.option = c.option;
        for (const _STR_CH_CE_LUN& p : GetValidChCeLunList(&info)) {
            CLunDevInfo* lun = GetLunDevInfo(&info, p.byCh, p.byCe, p.byLun);
            lun->wPagePerBlk = 4;
            for (_STR_BLK_ENTRY& b : lun->blocks) {
                b.byFlag = 0xFF;
                b.pageStatus.assign(6, 0xFF);  // longer than the LUN's page count
            }
        }
        GetLunDevInfo(&info, 0, 0, 1)->blocks[2].pageStatus.assign(2, 0xFF);  // shorter
        SetAllGoodBlk(&info);
        for (const _STR_CH_CE_LUN& p : GetValidChCeLunList(&info)) {
            const CLunDevInfo* lun = GetLunDevInfo(&info, p.byCh, p.byCe, p.byLun);
            for (const _STR_BLK_ENTRY& b : lun->blocks) {
                EXPECT_EQ(b.byFlag, c.flag);
                EXPECT_EQ(b.pageStatus[0], c.page0);
                EXPECT_EQ(b.pageStatus.back(), b.pageStatus.size() > 4 ? c.lastPage : c.page0);
            }
        }
    }
}

}  // namespace
