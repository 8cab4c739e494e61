/*
 * Checks the board file that is backed by an ordinary host file, first opened by path and then
 * through a drive letter. The opener looks the letter up in the drive registry, takes the mount
 * point from it and finds driver.txt there. Each read and write then starts at byte 0, so a new
 * command overwrites the previous one. The registry is shared, so it is cleared before and after
 * each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deviceio/BoardFile.h"
#include "platform/driveregistry.h"
#include "tests/support/TempToolRoot.h"

using namespace ZelDeviceIo;

// The host backend on files of the test's tool root; the volume's mount point
// comes from the drive registry.
class BoardHostFile : public testsupport::ToolRootTest {
  protected:
    void SetUp() override {
        plat::Drives().Clear();
    }
    void TearDown() override { plat::Drives().Clear(); }

    std::string MakeBoard(const std::string& folder, const std::string& name = "driver.txt") {
        // The zero filling ends the texts that are read back as C strings, and the 4096 bytes are
        // the size that the read past the end must report.
        return root.WriteFile(folder + "/" + name, std::string(4096, '\0'));
    }
};

TEST_F(BoardHostFile, TransfersStartAtByteZeroWithAlignedAndUnalignedBuffers) {
    const std::string path = MakeBoard("vol");
    std::unique_ptr<IBoardFile> f;
    ASSERT_EQ(ERROR_SUCCESS, OpenHostBoardFile(path, f));

    AlignedBuffer cmd(1024);
    std::memcpy(cmd.data(), "Version:get;\r", 13);
    ASSERT_TRUE(f->WriteAt0(cmd.data(), 1024));
    // A second command overwrites the first from byte 0.
    std::memcpy(cmd.data(), "VAQ", 3);
    // Only the first three letters changed, so the file now starts with "VAQ" followed by the rest
    // of the old command. Appending would have left "Version" at the front.
    ASSERT_TRUE(f->WriteAt0(cmd.data(), 512));

    AlignedBuffer aligned(512);
    DWORD done = 0;
    ASSERT_TRUE(f->ReadAt0(aligned.data(), 512, &done));
    EXPECT_EQ(512u, done);
    EXPECT_STREQ("VAQsion:get;\r", reinterpret_cast<const char*>(aligned.data()));

    // A buffer at an odd address and a size that is not whole sectors.
    std::vector<char> odd(200, 'z');
    // The read fills odd[1] to odd[100], which leaves odd[101] as the guard.
    ASSERT_TRUE(f->ReadAt0(odd.data() + 1, 100, &done));
    EXPECT_EQ(100u, done);
    EXPECT_EQ(std::string("VAQsion"), std::string(odd.data() + 1, 7));
    EXPECT_EQ('z', odd[101]) << "nothing read past the asked size";

    // A write that is not whole sectors, from an odd address.
    std::vector<char> text(40, 0);
    // The text has 12 characters, and the 13th byte copied is its terminator. It is needed because
    // byte 12 of the file still holds the '\r' of the longer command before it.
    std::memcpy(text.data() + 1, "Flash:unwp;\r", 13);
    ASSERT_TRUE(f->WriteAt0(text.data() + 1, 13));
    ASSERT_TRUE(f->ReadAt0(aligned.data(), 512, &done));
    EXPECT_STREQ("Flash:unwp;\r", reinterpret_cast<const char*>(aligned.data()));

    // Reads past the end of the file are short, not failures.
    AlignedBuffer big(8192);
    ASSERT_TRUE(f->ReadAt0(big.data(), 8192, &done));
    EXPECT_EQ(4096u, done);
}

TEST_F(BoardHostFile, OneOpenHoldsTheBoardAtATime) {
    const std::string path = MakeBoard("vol");
    std::unique_ptr<IBoardFile> first, second;
    ASSERT_EQ(ERROR_SUCCESS, OpenHostBoardFile(path, first));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, OpenHostBoardFile(path, second));
    EXPECT_EQ(nullptr, second);
    // Destroying the first object releases the board, and the same path can be opened again.
    first.reset();
    EXPECT_EQ(ERROR_SUCCESS, OpenHostBoardFile(path, second));
}

TEST_F(BoardHostFile, MissingFilesAndFoldersAreRefused) {
    std::unique_ptr<IBoardFile> f;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenHostBoardFile(root.HostPath("nothing.txt"), f));
    // Writing dir/x creates the folder that is then opened as if it were a board. Only failure is
    // required there, not a particular error code.
    root.WriteFile("dir/x", "");
    EXPECT_NE(ERROR_SUCCESS, OpenHostBoardFile(root.HostPath("dir"), f));
    EXPECT_EQ(nullptr, f);
}

TEST_F(BoardHostFile, TheHostOpenerFindsTheFileUnderTheLettersMountPoint) {
    MakeBoard("mnt/boardG");
    MakeBoard("mnt/boardH", "DRIVER.TXT");
    root.WriteFile("mnt/empty/other.txt", "");
    // The mount points differ on purpose: G is plain, H ends in a slash and holds an upper-case
    // file name, J lacks the board file and K has no mount point.
    plat::Drives().SetVolume('G', plat::VolumeNodes{"/dev/sdx1", "", root.HostPath("mnt/boardG")});
    plat::Drives().SetVolume('H', plat::VolumeNodes{"/dev/sdy1", "", root.HostPath("mnt/boardH") + "/"});
    plat::Drives().SetVolume('J', plat::VolumeNodes{"/dev/sdz1", "", root.HostPath("mnt/empty")});
    plat::Drives().SetVolume('K', plat::VolumeNodes{"/dev/sdw1", "", ""});

    auto opener = HostBoardFileOpener();
    std::unique_ptr<IBoardFile> f;
    // The lower-case letter must find the volume registered as 'G'.
    EXPECT_EQ(ERROR_SUCCESS, opener->Open('g', f));
    ASSERT_NE(nullptr, f);
    std::unique_ptr<IBoardFile> h;
    EXPECT_EQ(ERROR_SUCCESS, opener->Open('H', h)) << "FAT names are found in any letter case";
    std::unique_ptr<IBoardFile> other;
    // A mounted volume without the file gives a different error from a letter with no mount point,
    // so a caller can tell the two apart.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, opener->Open('J', other));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, opener->Open('K', other)) << "a volume that is not mounted";
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, opener->Open('Z', other)) << "an unknown letter";
}
