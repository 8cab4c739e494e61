// The station's record of the serials it gave: what a later program reads
// back, a torn last entry, bridges apart from drives, a record that cannot be
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/GivenSerials.h"
#include "tests/support/TempToolRoot.h"

namespace {

class GivenSerialsTest : public ::testing::Test {
protected:
    void TearDown() override { GivenSerials().FailWritesForTest(false); }
    std::string Path() { return root.HostPath("UI_3/log/GivenSerials.txt"); }
    testsupport::TempToolRoot root;
};

}  // namespace

TEST_F(GivenSerialsTest, WhatOneProgramRecordsTheNextReadsBack) {
    CGivenSerials first;
    ASSERT_TRUE(first.Open(Path()));
    EXPECT_EQ(first.Size(), 0u) << "no file yet: an empty record";
    ASSERT_TRUE(first.Append({{"AA0000000001", "sequential", "MP_B17A-1x1x1x2.conf", 0, ""},
                              {"AA0000000002", "sequential", "MP_B17A-1x1x1x2.conf", 1, ""}}));
    ASSERT_TRUE(first.Append({{"AA0000000001", "bridge", "JMCfg.ini", 0, ""}}));
    EXPECT_TRUE(first.Contains("AA0000000002"));

    CGivenSerials next;  // the program started again
    ASSERT_TRUE(next.Open(Path()));
    EXPECT_EQ(next.Size(), 3u);
    EXPECT_EQ(next.Skipped(), 0u);
    GivenSerial e;
    ASSERT_TRUE(next.Find("AA0000000002", false, e));
    EXPECT_EQ(e.kind, "sequential");
    EXPECT_EQ(e.set, "MP_B17A-1x1x1x2.conf");
    EXPECT_EQ(e.port, 1);
    EXPECT_EQ(e.time.size(), 19u) << e.time;
    // A bridge chip's serial is no drive's.
    EXPECT_TRUE(next.Contains("AA0000000001", true));
    EXPECT_FALSE(next.Contains("AA0000000002", true));
    ASSERT_TRUE(next.Find("AA0000000001", false, e));
    EXPECT_EQ(e.kind, "sequential") << "the drive's entry, not the bridge's";
}

// A program killed in the middle of an append leaves a last line without its
// end: that entry is absent (reported), the others stand, and the next append
// starts on a line of its own, so the torn one never becomes an entry.
TEST_F(GivenSerialsTest, ATornLastEntryIsAbsentAndTheRecordGoesOn) {
    std::filesystem::create_directories(root.HostPath("UI_3/log"));
    {
        std::ofstream out(Path(), std::ios::binary);
        out << "AA0000000001\tsequential\tMP_a.conf\t0\t2026-12-18 10:00:00\n"
            << "AA0000000002\tsequential\tMP_a.conf\t1\t2026-12-18 10:00:00\n"
            << "AA0000000003\tsequential\tMP_a.conf\t2\t2026-12-";
    }
    CGivenSerials record;
    ASSERT_TRUE(record.Open(Path())) << "a torn entry is no reason to refuse the record";
    EXPECT_EQ(record.Size(), 2u);
    EXPECT_EQ(record.Skipped(), 1u);
    EXPECT_TRUE(record.Contains("AA0000000002"));
    EXPECT_FALSE(record.Contains("AA0000000003"));
    ASSERT_TRUE(record.Append({{"AA0000000009", "bar code", "MP_a.conf", 5, ""}}));

    CGivenSerials next;
    ASSERT_TRUE(next.Open(Path()));
    EXPECT_EQ(next.Size(), 3u);
    EXPECT_TRUE(next.Contains("AA0000000009"));
    EXPECT_FALSE(next.Contains("AA0000000003"));
    EXPECT_EQ(next.Skipped(), 1u) << "the torn line stays what it was";
    GivenSerial e;
    ASSERT_TRUE(next.Find("AA0000000009", false, e));
    EXPECT_EQ(e.port, 5);
}

TEST_F(GivenSerialsTest, ARecordThatCannotBeWrittenTakesNothing) {
    CGivenSerials record;
    ASSERT_TRUE(record.Open(Path()));
    record.FailWritesForTest(true);
    EXPECT_FALSE(record.Append({{"AA0000000001", "random", "MP_a.conf", 0, ""}}));
    EXPECT_FALSE(record.Contains("AA0000000001"));
    record.FailWritesForTest(false);
    // A file that cannot be read leaves no record to check against: every
    // append fails rather than give a serial unchecked.
    std::filesystem::create_directories(root.HostPath("UI_3/log/GivenSerials.txt"));
    CGivenSerials unreadable;
    EXPECT_FALSE(unreadable.Open(Path()));
    EXPECT_FALSE(unreadable.Append({{"AA0000000001", "random", "MP_a.conf", 0, ""}}));
}
