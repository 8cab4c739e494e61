// The parallel zero-bit read plug-in through the script runner on the
// simulated controller (2 channels x 2 CEs x 2 LUNs x 4 planes, 2016 blocks):
// blocks marked bad by the zero bits injected into their first page, erase
// statuses kept when asked, and the transfers it makes.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "deviceio/CdbFields.h"
#include "tests/scanplugins/PluginRunFixture.h"

namespace {

using Position = std::tuple<BYTE, BYTE, BYTE, DWORD>;  // channel, CE, LUN, block

class FennalyTest : public plugintest::PluginRunTest {
  protected:
    void SetUp() override {
        PluginRunTest::SetUp();
        AttachCleanDrive();
        SetThresholds(40, 600, 0, 0);
    }
    void SetThresholds(WORD zeroBits, WORD readLength, BYTE collect, BYTE keepWorse) {
        CdbFields::PutLe16(normal->threshold.data() + 7, zeroBits);
        CdbFields::PutLe16(normal->threshold.data() + 9, readLength);
        normal->threshold[2] = collect;
        normal->threshold[5] = keepWorse;
    }
    void ZeroBits(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD bits) {
        simDrive->WithScanFirmware([&](TarqSim::fw::CScanBlockHandler& f) { f.SetZeroBits(ch, ce, lun, block, 0, bits); });
    }
    // Every block's status byte: the expected ones, all others 0; blocks
    // from blocks on are not the plug-in's and keep the record's 0xFF.
    void ExpectFlags(const std::map<Position, BYTE>& expect, DWORD blocks = 0) {
        if (blocks == 0) blocks = drive->part.blocks;
        std::size_t wrong = 0;
        ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            for (DWORD b = 0; b < drive->part.blocks; ++b) {
                const auto it = expect.find({ch, ce, lun, b});
                const BYTE want = b >= blocks ? 0xFF : it == expect.end() ? 0 : it->second;
                const BYTE got = Flag(ch, ce, lun, b);
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "block " << b << " of " << int(ch) << "/" << int(ce) << "/" << int(lun) << ": "
                                  << int(got) << ", not " << int(want);
            }
            return true;
        });
        EXPECT_EQ(wrong, 0u);
    }
    DWORD MaxAddresses() {
        DWORD n = 0;
        simDrive->WithScanFirmware([&](TarqSim::fw::CScanBlockHandler& f) { n = f.MaxMultiAddresses(); });
        return n;
    }
    DWORD MaxBytes() {
        DWORD n = 0;
        simDrive->WithScanFirmware([&](TarqSim::fw::CScanBlockHandler& f) { n = f.MaxMultiBytes(); });
        return n;
    }
};

TEST_F(FennalyTest, MarksBlocksWithTooManyZeroBits) {
    ZeroBits(0, 0, 0, 10, 40);
    ZeroBits(1, 1, 1, 2015, 41);
    ZeroBits(1, 0, 1, 7, 39);  // one fewer than the threshold
    ZeroBits(0, 1, 0, 3, 600 * 8);
    ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        Flag(ch, ce, lun, 100) = 0xFF;  // cleared before the passes
        return true;
    });
    ASSERT_EQ(RunPlugin("Fennaly"), 1);
    ExpectFlags({{{0, 0, 0, 10}, 0xFD}, {{1, 1, 1, 2015}, 0xFD}, {{0, 1, 0, 3}, 0xFD}});
    // 600 bytes take two sectors: 63 addresses would fit 65024 bytes, the
    // environment takes 36, a multiple of the 4 planes.
    EXPECT_EQ(MaxAddresses(), 36u);
    EXPECT_EQ(MaxBytes(), 36u * 1024);
}

TEST_F(FennalyTest, EraseStatusesKeptWhenCollected) {
    struct Case {
        const char* what;
        BYTE collect, keepWorse;
        std::map<Position, BYTE> expect;
    };
    const Case cases[] = {
        {"statuses not collected: only the read counts", 0, 0, {{{1, 0, 0, 21}, 0xFD}}},
        {"collected: erase failure and not ready stay, a failed read wins", 1, 0,
         {{{0, 1, 1, 12}, 0xFA}, {{1, 1, 0, 1999}, 0xF9}, {{1, 0, 0, 21}, 0xFD}}},
        {"keep-worse alone keeps what the erase pass left: nothing", 0, 1, {{{1, 0, 0, 21}, 0xFD}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttachCleanDrive();
        SetThresholds(40, 600, c.collect, c.keepWorse);
        Model().FailNextErase({0, 1, 1}, 12);
        simDrive->WithScanFirmware([](TarqSim::fw::CScanBlockHandler& f) { f.NotReadyOnce(1, 1, 0, 1999); });
        Model().FailNextErase({1, 0, 0}, 21);
        ZeroBits(1, 0, 0, 21, 64);
        ASSERT_EQ(RunPlugin("Fennaly"), 1);
        ExpectFlags(c.expect);
    }
}

// With statuses per channel and interleave off, and planes erased one by one.
TEST_F(FennalyTest, PlanesErasedAloneMarkTheirOwnBlocks) {
    SetThresholds(40, 600, 1, 1);
    normal->threshold[0] = 0;
    normal->threshold[1] = 0;
    SetLunChars(0, 0);
    // 64 blocks a LUN: each is erased on its own.
    SetLunBlocks(64);
    Model().FailNextErase({1, 1, 1}, 6);
    ASSERT_EQ(RunPlugin("Fennaly"), 1);
    ExpectFlags({{{1, 1, 1, 6}, 0xFA}}, 64);
}

// A read length whose addresses do not fill the last transfer: the tail is
// still read (20 addresses of 3072 bytes a transfer, 16128 addresses).
TEST_F(FennalyTest, TailAfterTheLastFullTransferIsRead) {
    SetThresholds(40, 3000, 0, 0);
    ZeroBits(1, 1, 1, 2015, 40);
    ZeroBits(1, 1, 1, 2012, 40);
    ASSERT_EQ(RunPlugin("Fennaly"), 1);
    ExpectFlags({{{1, 1, 1, 2015}, 0xFD}, {{1, 1, 1, 2012}, 0xFD}});
    EXPECT_EQ(MaxAddresses(), 20u);
    EXPECT_LE(MaxBytes(), 65024u);
}

TEST_F(FennalyTest, Failures) {
    struct Case {
        const char* what;
        WORD readLength;
        bool failReads;
    };
    const Case cases[] = {
        {"read length 0", 0, false},
        {"read length 4096 is refused by the environment", 4096, false},
        {"a failed transfer marks nothing", 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttachCleanDrive();
        SetThresholds(0, c.readLength, 0, 0);  // threshold 0: every block that is read is marked
        if (c.failReads) simDrive->InjectFault(TarqSim::Fault::StatusFailed, -1, 0x5B);
        EXPECT_EQ(RunPlugin("Fennaly"), 0);
        EXPECT_EQ(errors.GetLastErrorCode(), 902);
        ExpectFlags({});
        simDrive->ClearFaults();
    }
}

}  // namespace
