/*
 * Checks a store that keeps one drive record per physical disk number, not per port. Records are
 * written whole, come back as optionals that are empty for a number past the slots, and are
 * emptied by setting a single byte. Each test builds its own store and fills it through one
 * helper, so no state passes from test to test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/path.h"
#include "tests/support/TempToolRoot.h"
#include "ui/main/DiskInfoMgr.h"

namespace {

_STR_DISK_PARAM Record(BYTE port, BYTE disk, const std::string& flashId) {
    _STR_DISK_PARAM rec{};
    InitDiskParam(&rec);
    rec.byPortNo = port;
    rec.byPhyDiskNo = disk;
    SetFieldText(rec.szFlashId, DISK_FLASH_ID_LEN, flashId);
    return rec;
}

}  // namespace

TEST(DiskInfoMgr, SlotsByDiskNumberOverwrittenWhole) {
    CDiskInfoMgr store;
    ASSERT_TRUE(store.WriteSlot(Record(0, 5, "AAAA")));
    ASSERT_TRUE(store.WriteSlot(Record(0, 6, "BBBB")));  // same port, another disk: another slot
    _STR_DISK_PARAM again = Record(3, 5, "CCCC");
    again.nDisplayState = 9;
    // Disk 5 already holds port 0 and AAAA; this write must replace port, flash id and display
    // state together, while disk 6 keeps BBBB.
    ASSERT_TRUE(store.WriteSlot(again));
    auto five = store.ReadSlot(5);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->byPortNo, 3);
    EXPECT_EQ(FieldText(five->szFlashId, DISK_FLASH_ID_LEN), "CCCC");
    EXPECT_EQ(five->nDisplayState, 9);
    EXPECT_EQ(FieldText(store.ReadSlot(6)->szFlashId, DISK_FLASH_ID_LEN), "BBBB");
    store.MarkRemoved(5);
    EXPECT_EQ(store.ReadSlot(5)->byPhyDiskNo, 0xFF);
    EXPECT_EQ(store.ReadSlot(5)->byPortNo, 3) << "only the disk byte marks it empty";
    EXPECT_EQ(store.ReadSlot(31)->byPhyDiskNo, 0) << "slots start zeroed";
}

TEST(DiskInfoMgr, DiskNumbersPastTheSlotsAreRefused) {
    CDiskInfoMgr store;
    // 32 is the first number past the last slot, 31, and 255 is also the byte that marks a record
    // empty.
    for (BYTE disk : {BYTE{32}, BYTE{63}, BYTE{255}}) {
        EXPECT_FALSE(store.WriteSlot(Record(1, disk, "DDDD"))) << int(disk);
        EXPECT_FALSE(store.ReadSlot(disk).has_value()) << int(disk);
        // Returns nothing to check; the loop below shows that neither the refused writes nor this
        // call left DDDD in a slot.
        store.MarkRemoved(disk);
    }
    for (BYTE disk = 0; disk < CDiskInfoMgr::SLOT_COUNT; ++disk)
        EXPECT_NE(FieldText(store.ReadSlot(disk)->szFlashId, DISK_FLASH_ID_LEN), "DDDD");
}

TEST(DiskInfoMgr, DebugLogPathIsUnderTheProgramFolderAndNotCreated) {
    testsupport::TempToolRoot root;
    CDiskInfoMgr store;
    EXPECT_EQ(plat::ToHostPath(store.DebugLogPath()), root.HostPath("Log/debuglog.txt"));
    EXPECT_FALSE(root.Exists("Log"));
    EXPECT_EQ(CDiskInfoMgr::GetInstance(), CDiskInfoMgr::GetInstance());
}
