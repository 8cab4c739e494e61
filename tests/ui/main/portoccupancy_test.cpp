/*
 * Checks how drives and ports are judged free or taken, and the helpers that file drives and read
 * flash ids from their records. The rescan case combines three sources: the lock table, the thread
 * manager's idle answer and the record slots that tie a disk to its port. The tests clear the
 * slots and fill them through AddDiskRecord before asking about them. FakeThreads replaces the
 * port threads, so a port is made busy by writing to a map.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "flashconf/BaseFlashConf.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "threadmanage/IThreadManage.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/PortOccupancy.h"

using namespace uimain;

namespace {

// A thread manager whose ports are idle unless told otherwise; it keeps the texts it was sent.
class FakeThreads final : public IThreadManage {
public:
    // Looking up a port that was not set inserts false, so IsPortIdle answers idle for it.
    std::map<BYTE, bool> busy;
    std::map<BYTE, std::string> texts;
    e_Bool StartProduction(BYTE) override { return true; }
    e_Bool StopProduction(BYTE) override { return true; }
    e_Bool AddDisk(const _STR_DISK_INFO*, std::string) override { return true; }
    void RemoveDisk(BYTE) override {}
    void RefreshDisk(const _STR_DISK_INFO*) override {}
    e_Bool IsAllIdle() override { return true; }
    e_Bool IsPortIdle(BYTE port) override { return !busy[port]; }
    _STR_DISK_PARAM* GetDiskParam(BYTE) override { return nullptr; }
    void SetChCeMap(BYTE, _STR_CHANNEL_MODEL, _STR_CE_MODEL) override {}
    e_Bool IsPortState10(BYTE) override { return false; }
    e_Bool IsPortState11(BYTE) override { return false; }
    e_Bool IsPortFinished(BYTE) override { return false; }
    e_Bool IsPortReady(BYTE) override { return true; }
    e_Bool IsPortFailed(BYTE) override { return false; }
    e_Bool SetPortState(BYTE, int) override { return true; }
    e_Bool SendPortText(BYTE port, const std::string& text) override {
        texts[port] = text;
        // The text is stored before the answer is given, so port 9, which refuses, still leaves
        // its text in the map.
        return port != 9;
    }
    void SetPortPath(BYTE, std::string) override {}
};

_STR_DISK_INFO Info(BYTE disk, BYTE port) {
    _STR_DISK_INFO info;
    InitDiskInfo(info, disk);
    info.diskPortNo = port;
    return info;
}

}  // namespace

TEST(PortOccupancy, RescanFlagsBringTheControlsBack) {
    CScanProgressFlags f;
    EXPECT_TRUE(f.StartEnabled(false));
    f.BeginRescan();
    // Three bits are open after BeginRescan: 0x80, 0x02 and 0x01. Step 4 takes off 0x01 and leaves
    // 0x82; step 5 takes off 0x02, and since only 0x80 remains, that is dropped too and the call
    // returns true. Both controls stay off until the word is 0.
    EXPECT_EQ(f.Word(), 0x83u);
    EXPECT_FALSE(f.OnScanStepDone(4));
    EXPECT_EQ(f.Word(), 0x82u);
    EXPECT_FALSE(f.RefreshEnabled());
    EXPECT_FALSE(f.StartEnabled(false));
    EXPECT_TRUE(f.OnScanStepDone(5)) << "0x80 alone closes the cycle";
    EXPECT_EQ(f.Word(), 0u);
    EXPECT_TRUE(f.RefreshEnabled());
    EXPECT_FALSE(f.StartEnabled(true)) << "not while a production runs";

    // With REFRESH set by hand, step 5 does not end the cycle; step 6 does.
    f.Set(CScanProgressFlags::REFRESH);
    EXPECT_FALSE(f.OnScanStepDone(5));
    EXPECT_TRUE(f.OnScanStepDone(6));
}

TEST(PortOccupancy, BusyPortsAndTheRescanClaim) {
    CDiskLockMgr locks;
    FakeThreads threads;
    std::vector<_STR_DISK_PARAM> slots(RECORD_SLOT_COUNT);  // as the page holds them
    ClearRecordSlots(slots);
    CDiskInfoMgr store;
    // disk/port: 1/0 free and idle, 2/1 held by a run, 3/2 unknown to the lock
    // table with a running port, 4/3 unknown and idle, 5/4 free with a running port.
    for (BYTE d = 1; d <= 5; ++d) ASSERT_TRUE(AddDiskRecord(slots, store, Info(d, static_cast<BYTE>(d - 1))));
    locks.AddDisk(1);
    locks.AddDisk(2);
    locks.TryLockDisk(2, DISK_LOCK_MP);
    locks.AddDisk(5);
    threads.busy[2] = true;
    threads.busy[4] = true;

    // The answer depends on the lock table: a disk number asks about that drive, 0xFF asks whether
    // any filed drive is held. Here disk 2 alone makes the 0xFF question answer 1.
    EXPECT_EQ(IsDiskBusy(locks, slots, 2), 1);
    EXPECT_EQ(IsDiskBusy(locks, slots, 3), 0) << "a drive the lock table lacks is not held";
    EXPECT_EQ(IsDiskBusy(locks, slots, 0xFF), 1);

    CScanProgressFlags flags;
    // The list holds ports, not disks, and ends with 0xFF. Port 1 is in it although its thread is
    // idle, because disk 2 is held; ports 2 and 4 are in it because their threads run. Ports 0 and
    // 3 are left out.
    const CPortList list = BeginRescan(flags, locks, threads, slots);
    EXPECT_EQ(flags.Word(), 0x83u);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 2);
    EXPECT_EQ(list[2], 4);
    EXPECT_EQ(list[3], 0xFF);
    EXPECT_EQ(locks.GetLockState(1), DISK_LOCK_REFRESH) << "the free idle drive is claimed";
    EXPECT_EQ(locks.GetLockState(3), DISK_LOCK_NONE) << "never locked by the rescan";
    EXPECT_EQ(locks.GetLockState(4), DISK_LOCK_NONE);
    EXPECT_EQ(locks.GetLockState(5), DISK_LOCK_FREE) << "a busy port's drive is not claimed";

    locks.UnlockDisk(1);
    locks.TryLockDisk(2, DISK_LOCK_FREE);
    locks.UnlockDisk(2);
    // Ports 2 and 4 are still busy in the thread manager, yet the answer is 0, since IsDiskBusy is
    // given locks and slots but no threads.
    EXPECT_EQ(IsDiskBusy(locks, slots, 0xFF), 0);
}

TEST(PortOccupancy, FilingDrives) {
    std::array<_STR_DISK_PARAM, RECORD_SLOT_COUNT> slots;
    ClearRecordSlots(slots);
    CDiskInfoMgr store;
    // The 9s are markers: a failed lookup has to leave the caller's values untouched.
    BYTE ch = 9, ce = 9;
    EXPECT_FALSE(GetFirstChannelCeModel(slots, ch, ce));
    EXPECT_EQ(ch, 9);

    EXPECT_FALSE(AddDiskRecord(slots, store, Info(7, 32))) << "port 32 has no slot";
    EXPECT_FALSE(store.ReadSlot(7)->byPhyDiskNo == 7) << "nor a store entry";
    EXPECT_FALSE(IsSlotOccupied(slots[0]));

    ASSERT_TRUE(AddDiskRecord(slots, store, Info(7, 3)));
    // A record goes into the first free slot, not the slot numbered like its port: port 3 lands in
    // slot 0.
    EXPECT_EQ(slots[0].byPhyDiskNo, 7);
    EXPECT_EQ(slots[0].byPortNo, 3);
    EXPECT_EQ(store.ReadSlot(7)->byPortNo, 3);
    slots[0].tChannelModel.byChannelNum = 2;
    slots[0].tCeModel.byCeNum = 4;
    EXPECT_TRUE(GetFirstChannelCeModel(slots, ch, ce));
    EXPECT_EQ(ch, 2);
    EXPECT_EQ(ce, 4);

    // d runs from 8 to 38, which modulo 32 gives 8 to 31 and then 0 to 6. With disk 7 already
    // filed that makes 32 different drives, so the next add finds no room.
    for (BYTE d = 8; d < 8 + 31; ++d) ASSERT_TRUE(AddDiskRecord(slots, store, Info(d % 32, d % 32)));
    EXPECT_FALSE(AddDiskRecord(slots, store, Info(6, 6))) << "all 32 slots taken";
}

TEST(PortOccupancy, FirstFlashIdSkipsAbsentChannelsAndCes) {
    _STR_DISK_INFO info = Info(1, 1);
    EXPECT_EQ(FirstFlashIdOfInfo(info), "");
    // A 0 in chMap or ceMap marks the channel or CE as present. The search goes by channel, then
    // CE, so [1][2] wins over [1][5], and [0][0] is passed over because chMap[0] was not set.
    info.chMap[1] = 0;
    info.ceMap[1][2] = 0;
    std::strcpy(info.flashId[1][2], "98DE98B2");
    info.ceMap[0][0] = 0;  // channel 0 itself is absent
    std::strcpy(info.flashId[0][0], "111111");
    info.ceMap[1][5] = 0;
    std::strcpy(info.flashId[1][5], "222222");
    EXPECT_EQ(FirstFlashIdOfInfo(info), "98DE98B2");
}

TEST(PortOccupancy, OutputDumpGoesToThePort) {
    FakeThreads threads;
    EXPECT_EQ(OnOutputDmp(&threads, 4, "dump text"), 1);
    EXPECT_EQ(threads.texts[4], "dump text");
    EXPECT_EQ(OnOutputDmp(&threads, 9, "refused"), 0);
    EXPECT_EQ(OnOutputDmp(nullptr, 4, "x"), 0);
}

TEST(PortOccupancy, FlashConfigurationOfTheFirstPresentFlashId) {
    testsupport::TempToolRoot root;
    testsupport::InstallToolTree(root);
    _STR_DISK_INFO info = Info(1, 1);
    info.chMap[0] = 0;
    info.ceMap[0][3] = 0;
    // CE 3 comes before CE 4 on channel 0, so its twelve-digit id chooses the configuration. The
    // tool tree has to be installed first, as the flash list is looked up there.
    std::strcpy(info.flashId[0][3], "2CD40C32AA00");
    info.ceMap[0][4] = 0;
    std::strcpy(info.flashId[0][4], "98DE98B2");
    const std::unique_ptr<CBaseFlashConf> conf = CreateFlashConfForRecord(info, "");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->GetFlashId(), "2CD40C32AA00");
    EXPECT_NE(conf->GetFlashIniPath(), "") << "the shipped flash list describes it";
}
