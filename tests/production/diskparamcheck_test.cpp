/*
 * Checks the rules that fit a disk record to its flash, from part-number parsing and capacity
 * limits to channel maps, the layer query and controller limits. The plain functions are driven by
 * tables of inputs, while ModifyDiskParam and the capacity judges run against a simulated drive
 * whose record is rec and whose settings are rewritten before a call. Expected failures are given
 * as small indexes and turned into error numbers through LookupErrNo. An error object keeps its
 * first code, so a case that expects its own code needs a fresh one. The command-based tests also
 * look at the running firmware name and at the reply buffer, which show whether a query really
 * took place.
 */
#include "production/DiskParamCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/DiskParam.h"
#include "drivemodel/DeviceInfo.h"
#include "production/CeStatusCheck.h"
#include "production/RdtResultCheck.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/production/ProductionFixture.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ToolTree.h"

namespace {

// The part number is the third comma-separated field up to its '(', so "0,512,MT29F4T08(BGA132)"
// gives "MT29F4T08". L06B_B0KB is replaced by a fixed part number, even in a text without commas.
// With no third field or no '(' in it the caller's string stays as it was, but an empty name
// before '(' does overwrite it.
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

// The limit is raw / 100 * 96 in 64-bit integers, so 199 gives 1 * 96 = 96 and not 191. For the
// SLC share that figure is divided by the algorithm's pages and multiplied by the SLC pages: 1000
// gives 960, then 960 / 3 * 1 = 320. Zero algorithm pages must give 0 rather than a division by
// zero.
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
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. If the lookup
    // fails the test is marked as failed but goes on with whatever the record then holds.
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
        // The CE factor is the number of populated CEs, not channels times CEs, which matters for
        // a drive with gaps. Bracing the first factor as ULONGLONG makes the whole product 64 bits
        // wide; otherwise it could overflow before it is stored.
        const ULONGLONG want = ULONGLONG{drive->part.blocks} * drive->part.sectorsPerPage * drive->Luns() *
                               ext.wAlgUsePageOfBlk * drive->PopulatedCes().size();
        EXPECT_EQ(RawCapSectors(&rec, ext), want) << name;
        std::string why;
        EXPECT_TRUE(JudgeCapConfig(&rec, ext, &why)) << name << ": " << why;
    }
}

TEST_F(JudgeCapTest, CapacityAboveTheFlashFails) {
    _STR_EXTEND_FLASH_INFO ext = Ext();
    // One algorithm page per block shrinks the raw capacity until the drive's unchanged configured
    // capacity no longer fits. The reason text must name this page count, so that the setting
    // behind the refusal can be found.
    ext.wAlgUsePageOfBlk = 1;
    std::string why;
    EXPECT_FALSE(JudgeCapConfig(&rec, ext, &why));
    EXPECT_NE(why.find("ALG_USE_PAGE_OF_BLK 1"), std::string::npos) << why;
}

// The limit itself fits, one sector more does not: 96 % of the raw sectors
// (integer division first), with the SLC share that figure scaled from the
// algorithm's pages to the SLC pages of a block.
TEST_F(JudgeCapTest, CapacityExactlyAtTheLimitFits) {
    UseDrive("N18A-2x2x2x4", 2, 3);
    const _STR_EXTEND_FLASH_INFO ext = Ext();
    const ULONGLONG raw = ULONGLONG{drive->part.blocks} * drive->part.sectorsPerPage * drive->Luns() *
                          ext.wAlgUsePageOfBlk * drive->PopulatedCes().size();
    // The SLC limit below divides by this page count, so a zero has to end the test here.
    ASSERT_GT(ext.wAlgUsePageOfBlk, 0);
    for (const bool slcShare : {false, true}) {
        SCOPED_TRACE(slcShare ? "SLC share" : "whole");
        SetPrivate("DEBUG", "ENABLE_SLC_ALG_DEBUG", slcShare ? "True" : "False");
        // The operations run strictly left to right, and each division drops its remainder.
        // Reordering them, for instance multiplying by 96 before dividing by 100, can move the
        // limit by some sectors, and the checks at limit and limit + 1 would then fail.
        const ULONGLONG limit = slcShare ? raw / 100 * 96 / ext.wAlgUsePageOfBlk * drive->part.slcPages
                                         : raw / 100 * 96;
        EXPECT_TRUE(JudgeCapSectors(&rec, ext, limit - 1));
        EXPECT_TRUE(JudgeCapSectors(&rec, ext, limit));
        std::string why;
        EXPECT_FALSE(JudgeCapSectors(&rec, ext, limit + 1, &why));
        // The blank after the number is part of the search text. Without it a longer number that
        // merely begins with the same digits would also match.
        EXPECT_NE(why.find("above the limit " + std::to_string(limit) + " "), std::string::npos) << why;
    }
}

// The first option value alone clears the block flags, and the page marks are cleared only when
// the second is set as well. {0, 1, 0} therefore changes nothing, {1, 0, 0} clears flags only, and
// {1, 1, 0} clears both, with page marks limited to the LUN's page count.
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
        // This block holds 2 page marks while its LUN counts 4 pages. Clearing must stop at the
        // shorter of the two, or it would write past the end of the vector.
        GetLunDevInfo(&info, 0, 0, 1)->blocks[2].pageStatus.assign(2, 0xFF);  // shorter
        SetAllGoodBlk(&info);
        for (const _STR_CH_CE_LUN& p : GetValidChCeLunList(&info)) {
            const CLunDevInfo* lun = GetLunDevInfo(&info, p.byCh, p.byCe, p.byLun);
            for (const _STR_BLK_ENTRY& b : lun->blocks) {
                EXPECT_EQ(b.byFlag, c.flag);
                EXPECT_EQ(b.pageStatus[0], c.page0);
                // The last mark of a 6-entry block is index 5, beyond the 4 pages, so it keeps
                // 0xFF. In the 2-entry block the last mark is index 1, which lies within the page
                // count and follows the same rule as page 0.
                EXPECT_EQ(b.pageStatus.back(), b.pageStatus.size() > 4 ? c.lastPage : c.page0);
            }
        }
    }
}

// ModifyDiskParam on the 2 x 2 N18A drive (not B0KB: no layer query).
class ModifyDiskParamTest : public prodtest::ProductionTest {
protected:
    // The buffer starts as 0xEE so that a written reply would show. The error goes to the shared
    // err, which a test replaces when it needs to see a new first code.
    bool Modify() {
        BYTE out[16];
        std::fill(std::begin(out), std::end(out), BYTE{0xEE});
        const bool ok = ModifyDiskParam(Conf(), out, "", &rec, err.get());
        EXPECT_EQ(out[0], 0xEE) << "no layer query ran, the buffer stays";
        return ok;
    }
    // Tests name a failure by its index in the "drenvik" table, while the error object holds the
    // number looked up from it. The cast to short matches the type of GetFirstErrorCode.
    short Index(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }
    // The map on, exactly the given channels and CEs enabled.
    void Map(const std::vector<int>& channels, const std::vector<int>& ces, bool on = true) {
        const auto flag = [](const std::vector<int>& v, int i) {
            return std::find(v.begin(), v.end(), i) != v.end() ? "True" : "False";
        };
        // Every one of the 8 channel and 16 CE switches is written, with "False" for those not
        // listed. A switch left on by an earlier case therefore cannot widen the map of the next
        // one.
        SetParam("TEST_PROCEDURE", "IS_CH_CE_MAP", on ? "True" : "False");
        for (int i = 0; i < 8; ++i) SetParam("TEST_PROCEDURE", "IS_CH" + std::to_string(i), flag(channels, i));
        for (int i = 0; i < 16; ++i) SetParam("TEST_PROCEDURE", "IS_CE" + std::to_string(i), flag(ces, i));
    }
    std::unique_ptr<CSSDErrorCode> err = std::make_unique<CSSDErrorCode>();
};

TEST_F(ModifyDiskParamTest, FlashIdsOfTheSelectedFlashPass) {
    const _STR_DISK_PARAM before = rec;
    ASSERT_TRUE(Modify());
    EXPECT_EQ(FieldText(rec.szFlashId, DISK_FLASH_ID_LEN), drive->part.flashId);
    EXPECT_EQ(std::memcmp(&rec.tCeModel, &before.tCeModel, sizeof rec.tCeModel), 0);
    EXPECT_EQ(err->GetFirstErrorCode(), 0);
}

// IDs that stand for no real reading must not be refused as a foreign flash, although they differ
// from the selected one. Four forms are placed on the 2 x 2 drive, one per CE, and the last check
// shows that such an ID is left in the record as it was.
TEST_F(ModifyDiskParamTest, PlaceholderIdsNeedNoCorrection) {
    for (auto& ch : rec.aszFlashId)
        for (auto& id : ch) SetFieldText(id, DISK_FLASH_ID_LEN, "FFFFFFFFFFFF0001");
    // This fills the whole field with 0xFF bytes, so it holds neither hex text nor a terminating
    // zero, unlike the IDs set through SetFieldText.
    std::memset(rec.aszFlashId[0][0], 0xFF, DISK_FLASH_ID_LEN);
    SetFieldText(rec.aszFlashId[0][1], DISK_FLASH_ID_LEN, "000000000000");
    SetFieldText(rec.aszFlashId[1][0], DISK_FLASH_ID_LEN, "474F43414348");
    ASSERT_TRUE(Modify());
    EXPECT_EQ(FieldText(rec.aszFlashId[1][1], DISK_FLASH_ID_LEN), "FFFFFFFFFFFF0001");
}

// Each row breaks one precondition and expects its own index, apart from the foreign ID and the
// unknown part, which share 70. On the 2 x 2 drive a map with CEs 0 to 2 asks for a missing CE and
// gives 72, while a map without channels gives 74. Marking CE 1 of channel 1 absent leaves 2 CEs
// against 1, which gives 73.
TEST_F(ModifyDiskParamTest, RefusalsByIndex) {
    const struct {
        const char* what;
        std::function<void()> setup;
        short index;
    } cases[] = {
        {"empty FLASH_SELECT", [this] { SetParam("GENERAL", "FLASH_SELECT", ""); }, 75},
        {"foreign flash ID without a change rule",
         [this] { SetFieldText(rec.aszFlashId[1][1], DISK_FLASH_ID_LEN, "2CC41832A200"); }, 70},
        {"selection naming no known part",
         [this] { SetParam("GENERAL", "FLASH_SELECT", "0,256,NOPART(BGA),_48"); }, 70},
        {"map enables a CE the drive lacks", [this] { Map({0, 1}, {0, 1, 2}); }, 72},
        {"map leaves no channel", [this] { Map({}, {0}); }, 74},
        {"channels with different CE counts",
         [this] { rec.tCeModel.abyCe[1][1] = CHCE_MODEL_ABSENT; }, 73},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The drive is loaded again, the map switched off and the error object replaced before the
        // row's setup runs. The rows edit the record and the settings, so without this order a
        // later row could be refused for an earlier row's reason.
        UseDrive("N18A-2x2x2x4", 3, 7);
        Map({}, {}, false);
        err = std::make_unique<CSSDErrorCode>();
        c.setup();
        EXPECT_FALSE(Modify());
        EXPECT_EQ(err->GetFirstErrorCode(), Index(c.index));
    }
}

// Narrowing to channel 0 and CE 0 lowers both counts from 2 to 1 and marks the dropped positions
// absent. This includes the CE row of the dropped channel, so code that reads the CE table without
// first looking at the channel table still finds nothing there.
TEST_F(ModifyDiskParamTest, MapNarrowsTheModels) {
    Map({0}, {0});
    ASSERT_TRUE(Modify());
    EXPECT_EQ(rec.tChannelModel.byChannelNum, 1);
    EXPECT_EQ(rec.tCeModel.byCeNum, 1);
    EXPECT_EQ(rec.tChannelModel.abyChannel[1], CHCE_MODEL_ABSENT);
    EXPECT_EQ(rec.tCeModel.abyCe[0][0], 0);
    EXPECT_EQ(rec.tCeModel.abyCe[0][1], CHCE_MODEL_ABSENT);
    EXPECT_EQ(rec.tCeModel.abyCe[1][0], CHCE_MODEL_ABSENT);
}

// The layer query of a B0KB flash, on the simulated B27A drive made a B0KB
// part by its flash section, with a selection that names 48 layers.
class B0kbLayerQuery : public scantest::ScanTest {
protected:
    // The changed flash sections must be in place before the flash objects are released and the
    // drive is loaded, so that the objects used from then on follow the B0KB sections. The record
    // borrows the command set through a raw pointer, which has to be set again whenever that set
    // is replaced.
    void SetUp() override {
        ScanTest::SetUp();
        testsupport::OverlayFlashSections(root, "b0kb");
        ReleaseFlashObjects();
        Load("B27A-4x2x2x2");
        rec.pCmd = cmd.get();
        simDrive->SetRunningCode("CODE");
        SetParam("GENERAL", "FLASH_SELECT", "0,512,B27A_512Gb_QLC(B0KB_48),B27A");
    }
    static short Index(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }
};

// The reply has 4 bytes per channel, so CH1/CE1 is byte 1 * 4 + 1 = 5. One deviating CE among 8 is
// enough to refuse the drive. A known layer count that differs from the selection gives 77, while
// a value that names no layer count, 0 or 3, gives 76.
TEST_F(B0kbLayerQuery, EveryPopulatedCeMustReportTheSelectedLayers) {
    const struct {
        const char* what;
        BYTE value;     // the layer byte of CH1/CE1; the others report 48 layers (2)
        short index;    // 0: passes
    } cases[] = {
        {"48 layers everywhere", 2, 0},
        {"a 28-layer CE", 1, 77},
        {"a CE without a layer", 0, 76},
        {"an unknown value", 3, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto st = simDrive->VendorRequests();
        // 0x55 is itself an unknown value. If an unpopulated position were judged, even the first
        // row would fail with 76.
        st.layers.fill(0x55);  // CEs the drive does not populate are not looked at
        for (BYTE ch = 0; ch < 4; ++ch)
            for (BYTE ce = 0; ce < 2; ++ce) st.layers[ch * 4 + ce] = 2;
        st.layers[1 * 4 + 1] = c.value;
        simDrive->SetVendorRequests(st);
        // The query leaves RDT_SCAN running, so the name is put back each round. Otherwise the
        // check at the end of a later round would pass without any switch having happened.
        simDrive->SetRunningCode("CODE");
        CSSDErrorCode err;
        BYTE out[16] = {};
        EXPECT_EQ(ModifyDiskParam(Conf(), out, "", &rec, &err), c.index == 0);
        EXPECT_EQ(err.GetFirstErrorCode(), c.index == 0 ? 0 : Index(c.index));
        // All 16 reply bytes are handed to the caller even when the layers are refused, including
        // the 0x55 of positions that were not judged.
        EXPECT_EQ(std::vector<BYTE>(out, out + 16), std::vector<BYTE>(st.layers.begin(), st.layers.end()));
        EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN") << "asked through the scan firmware";
    }
    // Each round changes a copy of the current simulator state and puts it back, so the counter
    // carries over. Four rounds must have raised it to at least 4.
    EXPECT_GE(simDrive->VendorRequests().dontOfflineCount, 4u);
}

TEST_F(B0kbLayerQuery, RefusedQueryRecordsTheCommandsError) {
    simDrive->InjectAtaError(0x04, -1, 0x81, true);
    CSSDErrorCode err;
    BYTE out[16];
    std::fill(std::begin(out), std::end(out), BYTE{0xEE});
    EXPECT_FALSE(ModifyDiskParam(Conf(), out, "", &rec, &err));
    EXPECT_EQ(out[0], 0xEE) << "no reply copied";
    ASSERT_NE(cmd->GetFirstErrorCode(), 0);
    // The code is looked up under the part name the command set reports, not under "drenvik" as
    // for the refusals decided by ModifyDiskParam itself. The same number under another key could
    // stand for a different error.
    EXPECT_EQ(err.GetFirstErrorCode(),
              static_cast<short>(LookupErrNo(cmd->GetPartNameOfFirstErr(), cmd->GetFirstErrorCode())))
        << "the command set's code under its own key";

    // A selection without a layer count skips the query.
    simDrive->ClearFaults();
    // The selection now has B0KB without "_48", so there is no layer count to compare with. The
    // call passes, and both the untouched buffer and the unchanged running code show that no query
    // was sent.
    SetParam("GENERAL", "FLASH_SELECT", "0,512,B27A_512Gb_QLC(B0KB),B27A");
    simDrive->SetRunningCode("CODE");
    CSSDErrorCode err2;
    EXPECT_TRUE(ModifyDiskParam(Conf(), out, "", &rec, &err2));
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(simDrive->RunningCode(), "CODE");
}

// A refused vendor command of the layer query, the scan-code CE question and
// the cache read-back names the command set's error only when the command
// raised it. An error the set held before the step (an earlier exchange's)
// is no cause: the step records the index its callers use for that failure.
TEST_F(B0kbLayerQuery, ARefusedCommandNamesOnlyAnErrorItRaised) {
    SetParam("OTHER_CID", "IS_CACHE_RB_SCAN", "True");
    enum class Place { LayerQuery, ScanCeStatus, CacheReadBack };
    const struct {
        const char* what;
        Place place;
        int group;
        bool olderError;
        short ownIndex;  // the flows' index for the step
    } cases[] = {
        {"layer query, clean set", Place::LayerQuery, 0x81, false, 1},
        {"layer query, older error", Place::LayerQuery, 0x81, true, 1},
        {"scan-code CE status, clean set", Place::ScanCeStatus, 0x5F, false, 156},
        {"scan-code CE status, older error", Place::ScanCeStatus, 0x5F, true, 156},
        {"cache read-back, clean set", Place::CacheReadBack, rdtcheck::CACHE_RB_OPCODE, false, 176},
        {"cache read-back, older error", Place::CacheReadBack, rdtcheck::CACHE_RB_OPCODE, true, 176},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simDrive->ClearFaults();
        simDrive->SetRunningCode("CODE");
        // A new command set starts each row without an earlier error. The record's pointer must be
        // renewed right after it, and the code manager further down is also built on the new set.
        OpenCmd();
        rec.pCmd = cmd.get();
        WORD older = 0;
        if (c.olderError) {
            // A 0x85 exchange that failed before the step.
            simDrive->InjectAtaError(0x10, 1, rdtcheck::CACHE_RB_OPCODE, true);
            auto req = BuildCacheReadBackRequest(0, 0, 0, 0);
            std::vector<BYTE> reply(rdtcheck::CACHE_RB_REPLY_LEN);
            // ExecVendorCmd returns 0 for the injected failure. The error stays in the command
            // set, and clearing the simulator's fault afterwards leaves that older error as the
            // only trace.
            ASSERT_EQ(cmd->ExecVendorCmd(req.data(), reply.data(), static_cast<DWORD>(reply.size())), 0);
            older = cmd->GetFirstErrorCode();
            ASSERT_NE(older, 0);
            simDrive->ClearFaults();
        }
        CCodeManage code("", 0);
        ASSERT_TRUE(code.Init(&ext, cmd.get(), 0));
        simDrive->InjectAtaError(0x04, -1, c.group, c.place != Place::ScanCeStatus);
        CSSDErrorCode err;
        switch (c.place) {
            case Place::LayerQuery: {
                BYTE out[16] = {};
                EXPECT_FALSE(ModifyDiskParam(Conf(), out, "", &rec, &err));
                break;
            }
            case Place::ScanCeStatus: {
                std::array<BYTE, cestat::RESULT_LEN> result{};
                EXPECT_FALSE(CheckScanCodeCeStatus(&rec, &code, flash.get(), &ext, "run", normal.get(), slc.get(),
                                                   result.data(), result.size(), &err));
                break;
            }
            case Place::CacheReadBack: {
                // One valid CE on the first channel: the read-back applies;
                // every block good, so each LUN has its group.
                for (auto& ce : normal->model.atCe) ce.byValidCeNum = 1;
                // The block lists are sized to the normal plus the extended blocks of a LUN, so a
                // flag exists for every block number of the flash.
                const std::size_t blocks =
                    flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun;
                ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
                    auto& lunBlocks = GetLunDevInfo(normal.get(), ch, ce, lun)->blocks;
                    lunBlocks.resize(blocks);
                    for (auto& b : lunBlocks) b.byFlag = 0;
                    return true;
                });
                std::array<DWORD, 16> result{};
                EXPECT_FALSE(CheckCacheReadBackSpeed(&rec, result.data(), flash.get(), &ext, "run", normal.get(),
                                                     slc.get(), 0xFF, &code, &err));
                break;
            }
        }
        const WORD raised = cmd->GetFirstErrorCode();
        ASSERT_NE(raised, 0);
        // The step's own index is the default expectation. Only a set that was clean beforehand
        // can name the cause, because with an older error its first code stays the same and says
        // nothing about the command just refused.
        short want = Index(c.ownIndex);
        if (!c.olderError)
            want = static_cast<short>(LookupErrNo(cmd->GetPartNameOfFirstErr(), raised));
        else
            EXPECT_EQ(raised, older) << "the set keeps its first error";
        EXPECT_EQ(err.GetFirstErrorCode(), want);
        // The expected value also comes from LookupErrNo, so an index missing from the table would
        // make both sides equal. This check keeps such a match from passing.
        EXPECT_NE(err.GetFirstErrorCode(), static_cast<short>(ERR_NO_NOT_IN_TABLE));
    }
}

class JudgeControllerLimits : public prodtest::ProductionTest {};

// Index 171 needs four things together: more than 5 dies, more than 4096 pages, binding switched
// on and an alignment of 0. With 2 x 3 = 6 dies and 4608 pages it fails, and each following row
// lifts one condition and passes. Index 172 needs 4 CEs together with 4 planes, so 3 CEs or 2
// planes pass.
TEST_F(JudgeControllerLimits, DieAndPlaneLimits) {
    const struct {
        BYTE channels, ces;
        WORD pages;
        BYTE planes;
        bool bind;
        DWORD align;
        short index;  // 0: passes
    } cases[] = {
        {2, 3, 4608, 2, true, 0, 171},   // 6 dies, long blocks, binding without alignment
        {2, 3, 4608, 2, true, 1, 0},     // aligned
        {2, 3, 4608, 2, false, 0, 0},    // no binding
        {2, 3, 4096, 2, true, 0, 0},     // exactly 4096 pages
        {1, 5, 4608, 2, true, 0, 0},     // 5 dies
        {1, 4, 1152, 4, false, 0, 172},  // 4 CEs, 4 planes
        {1, 4, 1152, 2, false, 0, 0},
        {2, 3, 1152, 4, false, 0, 0},    // 3 CEs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.channels) << "x" << int(c.ces) << " pages " << c.pages << " planes "
                                        << int(c.planes) << " bind " << c.bind << " align " << c.align);
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", c.bind ? "True" : "False");
        // The limits are tried on a copy, so the counts set for one row do not change the
        // fixture's record.
        _STR_DISK_PARAM d = rec;
        d.tChannelModel.byChannelNum = c.channels;
        d.tCeModel.byCeNum = c.ces;
        _STR_FLASH_PARAM fp{};
        fp.wPageOfBlock = c.pages;
        fp.byPlaneNum = c.planes;
        _STR_EXTEND_FLASH_INFO ext{};
        ext.dwAlgVirtualBindNeedPlaneAlign = c.align;
        CSSDErrorCode err;
        EXPECT_EQ(JudgeCap(&d, &err, fp, ext), c.index == 0);
        EXPECT_EQ(err.GetFirstErrorCode(),
                  c.index == 0 ? 0 : static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(c.index))));
    }
}

}  // namespace
