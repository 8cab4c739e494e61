// The plug-ins' shared helpers on an example drive's normal record (2
// channels x 2 CEs x 2 LUNs, 4 planes, 2016 blocks per LUN) with a recording
// environment and device: topology walk, read-environment requests, where
// each erase status lands, and the erase pass's commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "deviceio/CdbFields.h"
#include "scanplugins/common/ScanHelpers.h"
#include "tests/scan/ScanFixture.h"
#include "tests/scanplugins/ScanFakes.h"

namespace {

using namespace scanplugins;
using CdbFields::GetLe32;

constexpr BYTE kGood = 0xE0;      // ready, no failure bit
constexpr BYTE kFailed = 0xE1;    // erase failure bit
constexpr BYTE kNotReady = 0x60;  // ready bit clear

class ScanHelpersTest : public scantest::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        helpers = std::make_unique<CScanHelpers>(normal.get(), flash.get(), &dev, &envir);
    }
    CLunDevInfo& Lun(BYTE ch, BYTE ce, BYTE lun) { return *GetLunDevInfo(normal.get(), ch, ce, lun); }
    BYTE& Flag(BYTE ch, BYTE ce, BYTE lun, DWORD block) { return Lun(ch, ce, lun).blocks[block].byFlag; }
    void SetThreshold(BYTE t0, BYTE t1, BYTE t2, BYTE t5) {
        normal->threshold[Threshold::STATUS_PER_CHANNEL] = t0;
        normal->threshold[Threshold::INTERLEAVE] = t1;
        normal->threshold[Threshold::COLLECT_ERASE_STATUS] = t2;
        normal->threshold[Threshold::KEEP_WORSE] = t5;
    }
    // E[0] and E[1] of every LUN.
    void SetLunChars(BYTE multiChannel, BYTE multiPlane) {
        ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            normal->lunState[ch][ce][lun][LunChar::MULTI_CHANNEL] = multiChannel;
            normal->lunState[ch][ce][lun][LunChar::MULTI_PLANE] = multiPlane;
            return true;
        });
    }

    scanfakes::CFakeEnvir envir;
    scanfakes::CFakeDev dev;
    std::unique_ptr<CScanHelpers> helpers;
};

TEST_F(ScanHelpersTest, FirstChannelAndCeSkipSwitchedOffOnes) {
    BYTE ch = 9, ce = 9;
    ASSERT_TRUE(helpers->FindFirstChCe(ch, ce));
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(ce, 0);
    normal->model.atCe[0].abyCeOff[0] = 1;
    ASSERT_TRUE(helpers->FindFirstChCe(ch, ce));
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(ce, 1);
    normal->model.abyChannelOff[0] = 1;
    ASSERT_TRUE(helpers->FindFirstChCe(ch, ce));
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(ce, 0);

    // No channel left: nothing is erased.
    normal->model.abyChannelOff[1] = 1;
    EXPECT_FALSE(helpers->FindFirstChCe(ch, ce));
    EXPECT_FALSE(helpers->ErasePass(0, 1));
    EXPECT_TRUE(envir.reqs.empty());
    EXPECT_EQ(dev.sends, 0u);
}

TEST_F(ScanHelpersTest, FirstLunSwitchedOffFailsTheErasePass) {
    normal->model.Lun(0, 0).abyLunOff[0] = 1;
    EXPECT_FALSE(helpers->ErasePass(0, 1));
    EXPECT_EQ(dev.sends, 0u);
}

TEST_F(ScanHelpersTest, ClearBlockStatusZeroesEveryEnabledLun) {
    Flag(1, 1, 1, 2015) = 0xFD;
    Flag(0, 0, 0, 7) = 0xF2;
    helpers->ClearBlockStatus();
    EXPECT_EQ(Flag(1, 1, 1, 2015), 0);
    EXPECT_EQ(Flag(0, 0, 0, 7), 0);
}

TEST_F(ScanHelpersTest, SwitchLunSendsTheCharacteristicsInTheFirmwareOrder) {
    auto& e = normal->lunState[1][0][1];
    for (BYTE i = 0; i < 4; ++i) e[i] = static_cast<BYTE>(0xE0 + i);
    auto& pl = Lun(1, 0, 1).planeStates[2];
    for (BYTE i = 0; i < 14; ++i) pl[i] = static_cast<BYTE>(0x10 + i);

    ASSERT_TRUE(helpers->SwitchLun(1, 0, 1, 2, 0));
    ASSERT_EQ(envir.readEnvirs.size(), 1u);
    const BYTE* r = envir.readEnvirs[0].raw.data();
    const DWORD words[12] = {0x10, 0x11, 0x12, 0x13, 0x14, 0xE1, 0x15, 0x16, 0xE0, 0x17, 0x18, 0x19};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(GetLe32(r + i * 4), words[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[48 + i], 0x1A + i);
    EXPECT_EQ(r[52], 0xE2);
    EXPECT_EQ(r[53], 0xE3);
    EXPECT_EQ(r[54], 0);

    ASSERT_TRUE(helpers->SwitchLun(1, 0, 1, 2, 1));
    EXPECT_EQ(GetLe32(envir.readEnvirs[1].raw.data() + 20), 0u);
    EXPECT_EQ(envir.readEnvirs[1].raw[54], 1);
    ASSERT_TRUE(helpers->SwitchLun(1, 0, 1, 2, 0, true));
    EXPECT_EQ(GetLe32(envir.readEnvirs[2].raw.data() + 20), 0xE1u);
    EXPECT_EQ(envir.readEnvirs[2].raw[54], 1);

    // No plane record 4, a switched-off LUN, a refusing environment.
    EXPECT_FALSE(helpers->SwitchLun(1, 0, 1, 4, 0));
    normal->model.Lun(1, 0).abyLunOff[1] = 1;
    EXPECT_FALSE(helpers->SwitchLun(1, 0, 1, 0, 0));
    envir.readEnvirResult = 0;
    EXPECT_FALSE(helpers->SwitchLun(0, 0, 0, 0, 0));
}

TEST_F(ScanHelpersTest, EraseStatusOfOneLun) {
    struct Case {
        const char* what;
        BYTE multiPlane;
        BYTE plane;
        std::vector<BYTE> status;
        std::vector<std::pair<DWORD, BYTE>> expect;  // block, status byte
        DWORD consumed;
    };
    const Case cases[] = {
        {"four planes at once take four bytes", 1, 0, {kGood, kFailed, kNotReady, kFailed, kFailed},
         {{20, 0}, {21, 0xFA}, {22, 0xF9}, {23, 0xFA}, {24, 0}}, 4},
        {"a plane erased alone marks the block it erased", 0, 3, {kFailed, kFailed},
         {{23, 0xFA}, {5, 0}, {20, 0}}, 1},
        {"plane 0 alone", 0, 0, {kNotReady}, {{20, 0xF9}, {5, 0}}, 1},
    };
    SetThreshold(0, 0, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        helpers->ClearBlockStatus();
        SetLunChars(0, c.multiPlane);
        DWORD index = 0;
        EXPECT_EQ(helpers->StoreEraseStatus(0, 0, 1, 1, 5, c.plane, index, c.status.data(), 256), 1);
        EXPECT_EQ(index, c.consumed);
        for (const auto& [block, value] : c.expect) EXPECT_EQ(Flag(0, 1, 1, block), value) << block;
    }
}

TEST_F(ScanHelpersTest, KeepWorseAndPageMarks) {
    SetLunChars(0, 0);
    const BYTE failed[1] = {kFailed};
    const BYTE good[1] = {kGood};
    auto store = [&](const BYTE* s) {
        DWORD index = 0;
        return helpers->StoreEraseStatus(0, 0, 0, 0, 2, 1, index, s, 1);
    };
    helpers->ClearBlockStatus();
    SetThreshold(0, 0, 1, 0);
    Flag(0, 0, 0, 9) = 0xFD;
    ASSERT_EQ(store(good), 1);
    EXPECT_EQ(Flag(0, 0, 0, 9), 0) << "without keep-worse a later status overwrites 0xFD";

    SetThreshold(0, 0, 1, 1);
    Flag(0, 0, 0, 9) = 0xFD;
    ASSERT_EQ(store(failed), 1);
    EXPECT_EQ(Flag(0, 0, 0, 9), 0xFD);
    Flag(0, 0, 0, 9) = 0xFA;
    ASSERT_EQ(store(good), 1);
    EXPECT_EQ(Flag(0, 0, 0, 9), 0xFA);

    // Option word 1: the failed erase marks every page of the block.
    normal->option[1] = 1;
    Flag(0, 0, 0, 9) = 0;
    auto& pages = Lun(0, 0, 0).blocks[9].pageStatus;
    pages.assign(flash->m_tFlashParam.wPageOfBlock + 5, 0x11);
    ASSERT_EQ(store(failed), 1);
    EXPECT_EQ(Flag(0, 0, 0, 9), 0xFA);
    for (std::size_t p = 0; p < flash->m_tFlashParam.wPageOfBlock; ++p) ASSERT_EQ(pages[p], 0xFA) << p;
    EXPECT_EQ(pages.back(), 0x11) << "pages past PAGE_OF_BLOCK stay";
}

TEST_F(ScanHelpersTest, EraseStatusRefusals) {
    SetLunChars(0, 1);
    std::vector<BYTE> status(3, kFailed);
    DWORD index = 0;
    EXPECT_EQ(helpers->StoreEraseStatus(0, 0, 0, 0, 1, 0, index, status.data(), 3), 0) << "four planes, three bytes";
    EXPECT_EQ(index, 3u);
    index = 0;
    normal->model.Lun(0, 0).abyLunOff[1] = 1;
    EXPECT_EQ(helpers->StoreEraseStatus(0, 0, 0, 1, 1, 0, index, status.data(), 3), 0);
    EXPECT_EQ(index, 0u) << "a switched-off LUN takes no status";
}

// With interleave and statuses per channel one command answers for every CE,
// LUN, channel and plane, in that nesting.
TEST_F(ScanHelpersTest, EraseStatusOrderAcrossCesLunsChannels) {
    SetThreshold(1, 1, 1, 0);
    SetLunChars(1, 1);
    helpers->ClearBlockStatus();
    // 2 CEs x 2 LUNs x 2 channels x 4 planes: mark byte i failed when i % 3 == 0.
    std::vector<BYTE> status(256, kGood);
    for (std::size_t i = 0; i < 32; ++i)
        if (i % 3 == 0) status[i] = kFailed;
    helpers->StoreEraseStatusAllCeLun(0, 0, 0, 0, 10, 0, status.data(), 256);
    std::size_t i = 0;
    for (BYTE ce = 0; ce < 2; ++ce)
        for (BYTE lun = 0; lun < 2; ++lun)
            for (BYTE ch = 0; ch < 2; ++ch)
                for (DWORD k = 0; k < 4; ++k, ++i)
                    EXPECT_EQ(Flag(ch, ce, lun, 40 + k), i % 3 == 0 ? 0xFA : 0) << ch << ce << lun << k;

    // Without both flags only the addressed LUN takes bytes.
    SetThreshold(0, 0, 1, 0);
    helpers->ClearBlockStatus();
    helpers->StoreEraseStatusAllCeLun(0, 1, 1, 1, 10, 0, status.data(), 256);
    for (DWORD k = 0; k < 4; ++k) EXPECT_EQ(Flag(1, 1, 1, 40 + k), k == 0 || k == 3 ? 0xFA : 0);
    EXPECT_EQ(Flag(0, 1, 1, 40), 0);
}

TEST_F(ScanHelpersTest, ErasePassCommandsPerCombination) {
    const DWORD blocks = drive->part.blocks;  // 2016
    const DWORD planes = drive->part.planes;  // 4
    struct Case {
        BYTE multiChannel, interleave, multiPlane;
        DWORD commands;
    };
    const Case cases[] = {
        {0, 0, 0, 2 * 2 * 2 * blocks},           // every die, every plane alone
        {0, 0, 1, 2 * 2 * 2 * blocks / planes},  // every die, plane groups
        {1, 0, 1, 2 * 2 * blocks / planes},      // one channel reaches both
        {0, 1, 1, 2 * blocks / planes},          // one CE and LUN reach a channel
        {1, 1, 1, blocks / planes},              // one command per plane group
        {1, 1, 0, blocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.multiChannel) << int(c.interleave) << int(c.multiPlane));
        envir.reqs.clear();
        dev.sends = 0;
        SetThreshold(0, c.interleave, 0, 0);
        SetLunChars(c.multiChannel, c.multiPlane);
        ASSERT_TRUE(helpers->ErasePass(0, 1));
        EXPECT_EQ(envir.reqs.size(), c.commands);
        EXPECT_EQ(dev.sends, c.commands);
    }
    // The request of one erase (the last case: plane 0, position 3): the
    // block's first page, the marks and the mode.
    const BYTE* q = envir.reqs[3].raw.data();
    EXPECT_EQ(GetLe32(q + 8), 3u * planes * drive->part.realPages);
    EXPECT_EQ(q[14], 1);
    EXPECT_EQ(q[16], 1);
    EXPECT_EQ(GetLe32(q + 28), 1u);
}

TEST_F(ScanHelpersTest, ErasePassFailsOnARefusedBlockOrSend) {
    SetLunChars(1, 1);
    envir.buildFailsAt = 5;
    EXPECT_FALSE(helpers->ErasePass(0, 1));
    EXPECT_EQ(dev.sends, 4u) << "a block the environment could not build is not sent";

    envir.buildFailsAt = 0;
    envir.reqs.clear();
    dev.sends = 0;
    dev.sendFailsAt = 7;
    EXPECT_FALSE(helpers->ErasePass(0, 1));
    EXPECT_EQ(envir.reqs.size(), 7u);
}

TEST_F(ScanHelpersTest, ErasePassStoresStatusesWhenAsked) {
    SetLunChars(0, 1);
    SetThreshold(0, 0, 1, 0);
    // Send 2 of the first LUN (blocks 4-7): plane 1 failed; the LUNs go CE,
    // LUN, channel, each with its commands in a row: send 3 of the second
    // (channel 1, blocks 8-11) plane 2, and send 1 of the last plane 3.
    const std::size_t perLun = drive->part.blocks / drive->part.planes;
    dev.answer = [perLun](std::size_t n, BYTE* s, DWORD) {
        for (int k = 0; k < 4; ++k) s[k] = kGood;
        if (n == 2) s[1] = kFailed;
        if (n == perLun + 3) s[2] = kFailed;
        if (n == 7 * perLun + 1) s[3] = kFailed;
    };
    ASSERT_TRUE(helpers->ErasePass(0, 1));
    EXPECT_EQ(Flag(0, 0, 0, 5), 0xFA);
    EXPECT_EQ(Flag(0, 0, 0, 4), 0);
    EXPECT_EQ(Flag(0, 0, 0, 9), 0);
    EXPECT_EQ(Flag(1, 0, 0, 10), 0xFA);
    EXPECT_EQ(Flag(0, 0, 0, 10), 0);
    EXPECT_EQ(Flag(1, 1, 1, 3), 0xFA);
    EXPECT_EQ(Flag(1, 1, 0, 3), 0);
    EXPECT_EQ(Flag(0, 0, 0, 3), 0);

    SetThreshold(0, 0, 0, 0);
    helpers->ClearBlockStatus();
    ASSERT_TRUE(helpers->ErasePass(0, 1));
    EXPECT_EQ(Flag(0, 0, 0, 5), 0) << "statuses are not collected";
}

// A pass judges its statuses by the part's fail bits (bit 2 fails only the
// parts that use it) and keeps nothing of the part once it ends: a status
// stored afterwards follows the flash name and keep-worse flag as they are
// then.
TEST_F(ScanHelpersTest, ErasePassJudgesByItsPartAndForgetsItAfterwards) {
    constexpr BYTE kBit2 = 0xE4;  // ready, bit 2 set
    auto& name = flash->m_tFlashParam.szFlashName;
    const std::string original = name;
    SetLunChars(0, 1);
    SetThreshold(0, 0, 1, 0);
    dev.answer = [](std::size_t n, BYTE* s, DWORD) {
        for (int k = 0; k < 4; ++k) s[k] = kGood;
        if (n == 2) s[1] = kBit2;
    };
    for (const char* part : {"983C98B37672", "983C98B3767"}) {
        SCOPED_TRACE(part);
        std::snprintf(name, sizeof name, "%s", part);
        helpers->ClearBlockStatus();
        ASSERT_TRUE(helpers->ErasePass(0, 1));
        EXPECT_EQ(Flag(0, 0, 0, 5), std::string(part).size() == 12 ? 0xFA : 0);
    }
    std::snprintf(name, sizeof name, "%s", "983C98B37672");
    SetThreshold(0, 0, 1, 1);
    Flag(0, 0, 0, 9) = 0xFD;
    const BYTE status[4] = {kBit2, kBit2, kGood, kGood};
    DWORD index = 0;
    ASSERT_EQ(helpers->StoreEraseStatus(0, 0, 0, 0, 2, 0, index, status, 4), 1);
    EXPECT_EQ(Flag(0, 0, 0, 8), 0xFA) << "the part named after the pass";
    EXPECT_EQ(Flag(0, 0, 0, 9), 0xFD) << "keep-worse set after the pass";
    std::snprintf(name, sizeof name, "%s", original.c_str());
}

// Addresses that fit a multi-address entry go as one request; a batch with
// a LUN, CE or channel beyond the entry's fields, or for an environment that
// builds no multi-address block (the simulated drive's), reads each address
// and slot on its own and puts the same bytes in the same places.
TEST_F(ScanHelpersTest, MultiAddressReadFallsBackToOneAddressAtATime) {
    const auto addr = [](BYTE ch, BYTE ce, BYTE lun, DWORD page, DWORD off0, DWORD off1) {
        _STR_SCAN_ADDR a{};
        a.byChannel = ch;
        a.byCe = ce;
        a.byLun = lun;
        a.dwPageAddr = page;
        for (int k = 0; k < 4; ++k) a.adwDataOffset[k] = a.adwSectorCount[k] = 0xFFFFFFFF;
        a.adwDataOffset[0] = off0;
        a.adwSectorCount[0] = 1;
        a.adwDataOffset[1] = off1;
        a.adwSectorCount[1] = 1;
        return a;
    };
    // Each single read's page: byte i of sector s is the page address + s.
    envir.reqs.clear();
    dev.dataIn = [&](const BYTE*, BYTE* data, DWORD length) {
        if (envir.reqs.empty()) return;  // the multi-address read
        const BYTE* q = envir.reqs.back().raw.data();
        EXPECT_EQ(length, CdbFields::GetLe16(q + ScanReq::SECTORS) * 512u);
        for (DWORD i = 0; i < length; ++i) data[i] = static_cast<BYTE>(GetLe32(q + ScanReq::PAGE_ADDR) + i / 512);
    };
    std::vector<BYTE> buffer;
    const struct {
        const char* what;
        std::vector<_STR_SCAN_ADDR> addrs;
        std::size_t multi, singles;
        DWORD addrLimit = 36;
    } cases[] = {
        {"all fit", {addr(7, 3, 1, 10, 0, 2), addr(0, 0, 0, 20, 1, 3)}, 1, 0},
        {"LUN 2", {addr(0, 0, 2, 10, 0, 2), addr(0, 0, 1, 20, 1, 3)}, 0, 4},
        {"LUN 3", {addr(1, 1, 3, 10, 0, 2)}, 0, 2},
        {"CE 4", {addr(0, 4, 0, 10, 0, 2)}, 0, 2},
        {"channel 8", {addr(8, 0, 0, 10, 0, 2)}, 0, 2},
        {"no multi-address blocks", {addr(7, 3, 1, 10, 0, 2), addr(0, 0, 0, 20, 1, 3)}, 0, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        envir.maxScanAddrs = c.addrLimit;
        envir.multiReqs.clear();
        envir.reqs.clear();
        dev.reads = 0;
        std::vector<_STR_SCAN_ADDR> addrs = c.addrs;
        const DWORD length = static_cast<DWORD>(addrs.size()) * 1024;
        ASSERT_TRUE(helpers->MultiAddrRead(addrs, 1, 8, 4, 1024, length, buffer, "test read"));
        EXPECT_EQ(envir.multiReqs.size(), c.multi);
        EXPECT_EQ(envir.reqs.size(), c.singles);
        ASSERT_EQ(buffer.size(), length);
        if (c.singles == 0) continue;
        // Each read names its own die and page, up to its slot's end.
        for (std::size_t i = 0; i < envir.reqs.size(); ++i) {
            const _STR_SCAN_ADDR& a = addrs[i / 2];
            const BYTE* q = envir.reqs[i].raw.data();
            EXPECT_EQ(q[ScanReq::LUN], a.byLun);
            EXPECT_EQ(q[ScanReq::CE], a.byCe);
            EXPECT_EQ(q[ScanReq::CHANNEL], a.byChannel);
            EXPECT_EQ(CdbFields::GetLe16(q + ScanReq::SECTORS), a.adwDataOffset[i % 2] + 1);
        }
        for (std::size_t i = 0; i < addrs.size(); ++i)
            for (int k = 0; k < 2; ++k)
                EXPECT_EQ(buffer[i * 1024 + k * 512 + 100],
                          static_cast<BYTE>(addrs[i].dwPageAddr + addrs[i].adwDataOffset[k]));
    }
}

}  // namespace
