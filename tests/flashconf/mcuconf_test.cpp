/*
 * Checks how CMcuConf turns an MCU settings file into device limits and lookup lists. GetInstance
 * loads one shared object on first use, following PathCfg.ini in the current tool root to the MCU
 * file. A test therefore writes its files first, then asks for the instance, and must call
 * ReleaseInstance before different files can take effect. The cases cover list order, the ECC mode
 * search, malformed sections, absent and packed files, and threads racing for the first load.
 */
#include "flashconf/McuConf.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ToolTree.h"

namespace {

using testsupport::TempToolRoot;

// Every test starts and ends without an instance, so that each loads the
// files of its own tool root.
class McuConfTest : public ::testing::Test {
protected:
    void SetUp() override { CMcuConf::ReleaseInstance(); }
    // Runs before the root member is destroyed, so the instance is gone before its files are, and
    // the next test cannot pick up these lists.
    void TearDown() override { CMcuConf::ReleaseInstance(); }

    // A tool root whose PathCfg.ini names an MCU file with the given text.
    void WriteMcuFile(const std::string& text) {
        // PathCfg.ini gives the path relative to the tool root, with a leading backslash, so it
        // has to match where the next line puts the file.
        root.WriteFile("ssd/conf/PathCfg.ini", "[MCU]\r\nMCU_CFG=\\ssd\\conf\\mcu\\Mcu.ini\r\n");
        root.WriteFile("ssd/conf/mcu/Mcu.ini", text);
    }

    TempToolRoot root;
};

// Keeps the list's own order and repeats, so comparisons also check the sorting.
std::vector<WORD> EccModes(const CMcuConf& mcu) {
    std::vector<WORD> modes;
    for (const auto& e : mcu.m_vecEccMode) modes.push_back(e.wEccMode);
    return modes;
}

TEST_F(McuConfTest, FixtureTreeLoadsEveryListInOrder) {
    testsupport::InstallToolTree(root);
    const CMcuConf* mcu = CMcuConf::GetInstance();
    EXPECT_EQ(mcu->m_byChannelNum, 8);
    EXPECT_EQ(mcu->m_byCeNum, 16);
    // The order follows the mode, not the code: the codes checked below run 1, 3, 7 and 5 at
    // positions 0, 2, 3 and 4.
    EXPECT_EQ(EccModes(*mcu), (std::vector<WORD>{40, 60, 72, 72, 120}));
    ASSERT_EQ(mcu->m_vecEccMode.size(), 5u);
    EXPECT_EQ(mcu->m_vecEccMode[0].wCode, 0x1);
    EXPECT_EQ(mcu->m_vecEccMode[0].wValue3, 70);
    EXPECT_EQ(mcu->m_vecEccMode[0].wValue4, 1);
    EXPECT_EQ(mcu->m_vecEccMode[4].wCode, 0x5);
    // Code 7 is the boot structures' LDPC mode: the table clusters' mode 72
    // again, listed after it so that a search for 72 still finds code 3, and
    // no mode above 120 exists, so a flash asking for more stays refused.
    EXPECT_EQ(mcu->m_vecEccMode[2].wCode, 0x3);
    EXPECT_EQ(mcu->m_vecEccMode[3].wCode, 0x7);
    EXPECT_EQ(mcu->m_vecEccMode[3].wValue3, 126);
    EXPECT_EQ(mcu->m_vecEccMode[3].wValue4, 1);
    ASSERT_NE(mcu->FindEccMode(72), nullptr);
    EXPECT_EQ(mcu->FindEccMode(72)->wCode, 0x3);
    // The highest mode in the list is 120, so 121 has no match and gives null.
    EXPECT_EQ(mcu->FindEccMode(121), nullptr);

    ASSERT_EQ(mcu->m_vecDmaLen.size(), 4u);
    // Each pair is a length in bytes and its code. The codes here equal length / 512, but they
    // come from the file; another test pairs 2048 with 3.
    const std::pair<WORD, BYTE> dma[] = {{512, 1}, {1024, 2}, {2048, 4}, {4096, 8}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(mcu->m_vecDmaLen[i].wDmaLen, dma[i].first);
        EXPECT_EQ(mcu->m_vecDmaLen[i].byCode, dma[i].second);
    }
    ASSERT_EQ(mcu->m_vecInterEcc.size(), 3u);
    EXPECT_EQ(mcu->m_vecInterEcc[2].dwMode, 2u);
    EXPECT_EQ(mcu->m_vecInterEcc[2].byCode, 2);
    ASSERT_EQ(mcu->m_vecWriteCycle.size(), 2u);
    EXPECT_EQ(mcu->m_vecWriteCycle[1].wValue, 30);
    EXPECT_EQ(mcu->m_vecWriteCycle[1].byCode, 0x11);
    ASSERT_EQ(mcu->m_vecReadCycle.size(), 3u);
    EXPECT_EQ(mcu->m_vecReadCycle[2].wValue, 35);
    EXPECT_EQ(mcu->m_vecReadCycle[2].byCode, 0x22);

    // Later calls give the same object, loaded once.
    EXPECT_EQ(CMcuConf::GetInstance(), mcu);
}

TEST_F(McuConfTest, FindEccModeTakesTheFirstModeNotBelowTheArgument) {
    // The file lists 72 before 40 and the load sorts them upwards. That order is what makes the
    // first match also the smallest sufficient one: 60 finds 72, while 0 finds 40. An entry is
    // four lines taken by position: mode, code and two values.
    WriteMcuFile(
        "[ECC_MODE]\r\nECC_MODE0=72\r\nP1=3\r\nP2=0\r\nP3=0\r\n"
        "ECC_MODE1=40\r\nP1=1\r\nP2=0\r\nP3=0\r\n");
    const CMcuConf* mcu = CMcuConf::GetInstance();
    ASSERT_EQ(EccModes(*mcu), (std::vector<WORD>{40, 72}));
    ASSERT_NE(mcu->FindEccMode(60), nullptr);
    EXPECT_EQ(mcu->FindEccMode(60)->wEccMode, 72);
    EXPECT_EQ(mcu->FindEccMode(40)->wEccMode, 40);
    EXPECT_EQ(mcu->FindEccMode(0)->wEccMode, 40);
    EXPECT_EQ(mcu->FindEccMode(80), nullptr);
    // The argument is compared as an unsigned 16-bit value.
    EXPECT_EQ(mcu->FindEccMode(-1), nullptr);
}

TEST_F(McuConfTest, EqualEccModesKeepTheirFileOrder) {
    WriteMcuFile(
        "[ECC_MODE]\r\nECC_MODE0=72\r\nC=a\r\nX=0\r\nY=0\r\n"
        "ECC_MODE1=40\r\nC=b\r\nX=0\r\nY=0\r\n"
        "ECC_MODE2=72\r\nC=c\r\nX=0\r\nY=0\r\n");
    const CMcuConf* mcu = CMcuConf::GetInstance();
    ASSERT_EQ(mcu->m_vecEccMode.size(), 3u);
    // The codes are read as hexadecimal, a and c, and tell the two entries of mode 72 apart.
    // Sorting must keep a before c, because FindEccMode returns the first match.
    EXPECT_EQ(mcu->m_vecEccMode[1].wCode, 0xa);
    EXPECT_EQ(mcu->m_vecEccMode[2].wCode, 0xc);
}

// Sections that do not make whole entries.
TEST_F(McuConfTest, MalformedEccSectionsGiveNoList) {
    const char* cases[] = {
        // 9 lines in groups of 4
        "[ECC_MODE]\r\nECC_MODE0=72\r\nA=1\r\nB=2\r\nC=3\r\nECC_MODE1=40\r\nA=1\r\nB=2\r\nC=3\r\nD=4\r\n",
        // no key naming ECC_MODE: group size 0
        "[ECC_MODE]\r\nMODE0=72\r\nA=1\r\nB=2\r\nC=3\r\n",
        // groups of three lines would borrow the next group's values
        "[ECC_MODE]\r\nECC_MODE0=72\r\nA=1\r\nB=2\r\nECC_MODE1=40\r\nA=1\r\nB=2\r\n",
        // no section at all
        "[DEVICE_STRUCT_SUPORT]\r\nCHANNEL_NUM=4\r\n",
    };
    for (const char* text : cases) {
        // Without this, GetInstance would return the object loaded for the previous text and the
        // new file would never be read.
        CMcuConf::ReleaseInstance();
        WriteMcuFile(text);
        const CMcuConf* mcu = CMcuConf::GetInstance();
        // One bad group drops the whole list: the nine-line text yields nothing, although its
        // first four lines would make a complete entry. FindEccMode then returns null even for 0,
        // which otherwise matches any entry.
        EXPECT_TRUE(mcu->m_vecEccMode.empty()) << text;
        EXPECT_EQ(mcu->FindEccMode(0), nullptr) << text;
    }
}

TEST_F(McuConfTest, LongerGroupsIgnoreTheirExtraLines) {
    WriteMcuFile(
        "[ECC_MODE]\r\nECC_MODE0=40\r\nA=7\r\nB=2\r\nC=3\r\nD=99\r\n"
        "ECC_MODE1=72\r\nA=8\r\nB=5\r\nC=6\r\nD=99\r\n");
    const CMcuConf* mcu = CMcuConf::GetInstance();
    ASSERT_EQ(mcu->m_vecEccMode.size(), 2u);
    // Both groups use the same key names, yet the second entry gets its own A=8, so values are
    // taken by line position and not by looking up the key. The fifth line, D=99, goes nowhere.
    EXPECT_EQ(mcu->m_vecEccMode[1].wCode, 8);
    EXPECT_EQ(mcu->m_vecEccMode[1].wValue3, 5);
    EXPECT_EQ(mcu->m_vecEccMode[1].wValue4, 6);
}

TEST_F(McuConfTest, PairSectionsReadTheirTextsAndDropAnUnpairedLine) {
    // Lines are taken two at a time, a value and then its code. READ_CYCLE has five lines, so R2
    // has no partner and is dropped, and the single line of WRITE_CYCLE leaves that list empty.
    WriteMcuFile(
        "[DMA_LEN]\r\nL0=2k\r\nC0=03\r\nL1=8K\r\nC1=05\r\nL2=1k\r\nC2=0x1FF\r\n"
        "[INTER_ECC]\r\nM0=bit\r\nC0=1\r\nM1=whatever\r\nC1=7\r\n"
        "[READ_CYCLE]\r\nR0=20\r\nC0=0x20\r\nR1=70000\r\nC1=21\r\nR2=99\r\n"
        "[WRITE_CYCLE]\r\nW0=12\r\n");
    const CMcuConf* mcu = CMcuConf::GetInstance();
    ASSERT_EQ(mcu->m_vecDmaLen.size(), 3u);
    EXPECT_EQ(mcu->m_vecDmaLen[0].wDmaLen, 2048);  // upper-cased before the comparison
    EXPECT_EQ(mcu->m_vecDmaLen[0].byCode, 3);
    EXPECT_EQ(mcu->m_vecDmaLen[1].wDmaLen, 512);  // unknown lengths count as 512
    EXPECT_EQ(mcu->m_vecDmaLen[1].byCode, 5);
    // 0x1FF does not fit in a BYTE; only its low eight bits, 0xFF, remain.
    EXPECT_EQ(mcu->m_vecDmaLen[2].byCode, 0xFF);  // cut to the field
    ASSERT_EQ(mcu->m_vecInterEcc.size(), 2u);
    EXPECT_EQ(mcu->m_vecInterEcc[0].dwMode, 1u);
    EXPECT_EQ(mcu->m_vecInterEcc[0].byCode, 1);
    // An unknown text counts as mode 0 and the entry is kept, with its code, rather than skipped.
    EXPECT_EQ(mcu->m_vecInterEcc[1].dwMode, 0u);
    ASSERT_EQ(mcu->m_vecReadCycle.size(), 2u);
    // The value is decimal and cut to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(mcu->m_vecReadCycle[1].wValue, static_cast<WORD>(70000));
    // Codes are hexadecimal with or without the prefix, so the text 21 gives 0x21, which is 33.
    EXPECT_EQ(mcu->m_vecReadCycle[1].byCode, 0x21);
    EXPECT_TRUE(mcu->m_vecWriteCycle.empty());
}

TEST_F(McuConfTest, NoConfiguredFileLeavesEverythingEmpty) {
    // The first text leaves the path empty; the second names a file that does not exist. Both must
    // still give an instance, with zero counts and empty lists, so callers get an object and not
    // null.
    for (const char* pathCfg : {"[MCU]\r\nMCU_CFG=\r\n", "[MCU]\r\nMCU_CFG=\\ssd\\conf\\mcu\\Missing.ini\r\n"}) {
        CMcuConf::ReleaseInstance();
        root.WriteFile("ssd/conf/PathCfg.ini", pathCfg);
        const CMcuConf* mcu = CMcuConf::GetInstance();
        ASSERT_NE(mcu, nullptr);
        EXPECT_EQ(mcu->m_byChannelNum, 0);
        EXPECT_EQ(mcu->m_byCeNum, 0);
        EXPECT_TRUE(mcu->m_vecEccMode.empty());
        EXPECT_TRUE(mcu->m_vecDmaLen.empty());
        EXPECT_TRUE(mcu->m_vecInterEcc.empty());
        EXPECT_TRUE(mcu->m_vecReadCycle.empty());
    }
    std::string path = "untouched";
    // The loop ended with a path to a missing file, so the empty setting is written again before
    // GetMcuCfgPath is asked directly.
    root.WriteFile("ssd/conf/PathCfg.ini", "[MCU]\r\nMCU_CFG=\r\n");
    EXPECT_FALSE(CMcuConf::GetMcuCfgPath(path));
}

TEST_F(McuConfTest, PackedFileIsReadThroughItsTextCopy) {
    // The plain file says 2 channels and the packed one 4, so the count read later shows which was
    // used. PathCfg.ini names the .ini file, yet the packed .dat beside it wins.
    WriteMcuFile("[DEVICE_STRUCT_SUPORT]\r\nCHANNEL_NUM=2\r\n");
    testsupport::WritePacked(root, "ssd/conf/mcu/Mcu.dat", "[DEVICE_STRUCT_SUPORT]\r\nCHANNEL_NUM=4\r\nCE_NUM=8\r\n");
    // Creates the text copies, so it must come after the packed file is written and before the
    // path is asked for.
    testsupport::UnpackToolTree(root);
    std::string path;
    ASSERT_TRUE(CMcuConf::GetMcuCfgPath(path));
    EXPECT_EQ(path.find(root.Host()), std::string::npos) << path;  // the copy lies in the temporary folder
    const CMcuConf* mcu = CMcuConf::GetInstance();
    EXPECT_EQ(mcu->m_byChannelNum, 4);
    EXPECT_EQ(mcu->m_byCeNum, 8);
}

TEST_F(McuConfTest, ThreadsAskingTogetherGetOneObject) {
    WriteMcuFile("[DEVICE_STRUCT_SUPORT]\r\nCHANNEL_NUM=3\r\n");
    // Sized in advance so that each thread writes only its own slot; no lock is needed, and the
    // vector never moves while threads run.
    std::vector<const CMcuConf*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop changes it while threads are starting.
        // SetUp has released the instance, so these calls compete for the first load.
        threads.emplace_back([&seen, i] { seen[i] = CMcuConf::GetInstance(); });
    }
    // The slots may be read only after every thread has finished. One distinct pointer in the set
    // then means all eight got the same object.
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<const CMcuConf*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0]->m_byChannelNum, 3);
}

}  // namespace
