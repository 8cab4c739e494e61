// The device-information loader plug-in, loaded and called the way the
// script runner calls it: generated per-LUN trees load back into equal
// records; the files' edge cases; the reset when the run keeps no files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/dynlib.h"
#include "scan/SSMachanism.h"
#include "tests/support/DeviceInfoFiles.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;

// Checks a compiled loader by a round trip. BuildRecord shapes a record and FillRecord then puts
// seeded values into it, in that order, since filling writes into blocks and planes that must
// already exist. The fixture keeps two filled records as the expected data, writes them out as
// file trees, and has Load call the plug-in on two unfilled records of the same shape.
// ExpectEqualRecords compares the outcome. The failure tests damage a file, a record or a setting
// between writing and loading, then look at the result and at what stayed untouched.
void BuildRecord(_STR_DEVICE_INFO& rec, int mode, DevOption option = {1, 1, 0}) {
    // A failed ASSERT returns from this helper only, so the test is marked failed but its caller
    // still runs on with the record.
    ASSERT_TRUE(testsupport::BuildSmallDeviceInfo(rec, mode, option));
}

// Distinct values in every place the loader fills.
void FillRecord(_STR_DEVICE_INFO& rec, BYTE seed) {
    // The cast wraps at 256: with seed 3, byte 252 holds 255 and byte 253 holds 0.
    for (std::size_t i = 0; i < rec.advBlock.size(); ++i) rec.advBlock[i] = static_cast<BYTE>(seed + i);
    rec.ceLists[0][0].assign(16, 0);
    for (DWORD i = 0; i < 16; ++i) rec.ceLists[0][0][i] = seed * 1000u + i;
    ForEachPopulated(&rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* l = GetLunDevInfo(&rec, ch, ce, lun);
        // Each LUN gets its own base value, so data loaded into the wrong LUN shows up: with seed
        // 3, LUN 0 uses 3 and LUN 2 uses 35.
        const BYTE s = static_cast<BYTE>(seed + lun * 16);
        for (std::size_t b = 0; b < l->blocks.size(); ++b) {
            l->blocks[b].byFlag = static_cast<BYTE>(s + b);
            l->blocks[b].wWearCnt = static_cast<WORD>(s * 7 + b);
            for (std::size_t p = 0; p < l->blocks[b].pageStatus.size(); ++p)
                l->blocks[b].pageStatus[p] = static_cast<BYTE>(s + b * 4 + p);
        }
        l->wSlcBlkNo = static_cast<WORD>(s + 3);
        l->lunBuffer = {s, 1, 2, 3, 4};
        for (std::size_t i = 0; i < LUN_STATE_LEN; ++i) rec.lunState[ch][ce][lun][i] = static_cast<BYTE>(s ^ i);
        for (BYTE n = 0; n < l->byPlaneNum; ++n) {
            for (std::size_t i = 0; i < PLANE_STATE_LEN; ++i) l->planeStates[n][i] = static_cast<BYTE>(s + n + i);
            l->planePageMaps[n] = {static_cast<BYTE>(s + n), 0, 0xFF, 1};
            l->planeKbLists[n] = {s * 10 + n, -1};
            // For LUN 0 with seed 3, plane 1 gets {101, 3}: the first entry tells planes apart,
            // the second LUNs and records.
            l->planeBadColumns[n] = {static_cast<WORD>(100 + n), static_cast<WORD>(s)};
        }
        return true;
    });
}

// Walks the LUNs populated in a, so a LUN that only b has goes unnoticed. The checks are
// non-fatal, so one run reports every differing field.
void ExpectEqualRecords(const _STR_DEVICE_INFO& a, const _STR_DEVICE_INFO& b) {
    EXPECT_EQ(a.advBlock, b.advBlock);
    EXPECT_EQ(a.ceLists, b.ceLists);
    EXPECT_EQ(a.lunState, b.lunState);
    ForEachPopulated(&a, [&](BYTE ch, BYTE ce, BYTE lun) {
        SCOPED_TRACE(static_cast<int>(lun));
        const CLunDevInfo* x = GetLunDevInfo(&a, ch, ce, lun);
        const CLunDevInfo* y = GetLunDevInfo(&b, ch, ce, lun);
        EXPECT_TRUE(y != nullptr);
        // ASSERT macros need a void function and this lambda returns bool, so the null case leaves
        // by hand before y is dereferenced.
        if (y == nullptr) return false;
        EXPECT_EQ(x->blocks.size(), y->blocks.size());
        // Bounded by both sizes, because the size check above does not stop the comparison when it
        // fails.
        for (std::size_t i = 0; i < x->blocks.size() && i < y->blocks.size(); ++i) {
            EXPECT_EQ(x->blocks[i].byFlag, y->blocks[i].byFlag);
            EXPECT_EQ(x->blocks[i].wWearCnt, y->blocks[i].wWearCnt);
            EXPECT_EQ(x->blocks[i].pageStatus, y->blocks[i].pageStatus);
        }
        if (a.mode == 0) {  // the normal record never reads it
            EXPECT_EQ(x->wSlcBlkNo, y->wSlcBlkNo);
        }
        EXPECT_EQ(x->lunBuffer, y->lunBuffer);
        EXPECT_EQ(x->planeStates, y->planeStates);
        EXPECT_EQ(x->planePageMaps, y->planePageMaps);
        EXPECT_EQ(x->planeKbLists, y->planeKbLists);
        EXPECT_EQ(x->planeBadColumns, y->planeBadColumns);
        return true;
    });
}

class LurbantTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        // The trailing slash matters: LunDir appends folder names directly to this string.
        dataDir = root.Host() + "/data/";
        BuildRecord(savedSlc, 0);
        BuildRecord(savedNormal, 1);
        // Different seeds for the two records make a load that swaps the SLC and normal data fail
        // the comparison.
        FillRecord(savedSlc, 3);
        FillRecord(savedNormal, 5);
        // The load targets are built but not filled. Their block flags start at 0xFF, which is how
        // tests recognise a block the loader never wrote.
        BuildRecord(slc, 0);
        BuildRecord(normal, 1);
    }

    // A fresh copy of the plug-in reads the parameter file as it is now.
    int Load(bool needLogFile, const std::string& dir) {
        Param().WriteString("TEST_PROCEDURE", "IS_NEED_LOG_FILE", needLogFile ? "True" : "False");
        // The counter is shared by all calls in the process, so no library name repeats: the first
        // load uses Lurbant0, the next Lurbant1.
        static std::atomic<int> n{0};
        const std::string name = "Lurbant" + std::to_string(n++);
        testsupport::InstallScanPluginAs(root.Host(), testsupport::BuiltScanPluginFolder() + "/libLurbant.so", name);
        auto scan = reinterpret_cast<NorScanFunc>(LibMag().GetScanFunc(name));
        EXPECT_NE(scan, nullptr);
        // -1 is neither of the results the tests expect, so a plug-in that did not load cannot
        // pass for an expected failure of 0.
        if (scan == nullptr) return -1;
        DWORD code = 0;
        const int result = scan(&normal, &slc, nullptr, nullptr, nullptr, dir.c_str(), &code);
        // Holds for failing loads too: the plug-in reports them through its result alone and
        // leaves the code at 0.
        EXPECT_EQ(code, 0u);
        return result;
    }
    int Load() { return Load(true, dataDir); }

    // LunDir(2, "SLC") gives the data directory followed by CH0_CE0_LUN2/SLC/.
    std::string LunDir(int lun, const char* mode) const {
        return dataDir + "CH0_CE0_LUN" + std::to_string(lun) + "/" + mode + "/";
    }
    void WriteBoth() {
        testsupport::WriteDeviceInfoTree(savedSlc, dataDir);
        testsupport::WriteDeviceInfoTree(savedNormal, dataDir);
    }

    std::string dataDir;
    _STR_DEVICE_INFO savedSlc, savedNormal, slc, normal;
};

TEST_F(LurbantTest, GeneratedTreeLoadsBackIntoEqualRecords) {
    WriteBoth();
    ASSERT_EQ(Load(), 1);
    {
        SCOPED_TRACE("SLC");
        ExpectEqualRecords(savedSlc, slc);
    }
    {
        SCOPED_TRACE("normal");
        ExpectEqualRecords(savedNormal, normal);
    }
    // This file belongs to the SLC tree alone, which is why ExpectEqualRecords compares wSlcBlkNo
    // only for mode 0.
    EXPECT_FALSE(fs::exists(LunDir(0, "NORMAL") + "MaxSlcBlkNo.dat"));
    EXPECT_TRUE(fs::exists(LunDir(2, "SLC") + "MaxSlcBlkNo.dat"));
}

TEST_F(LurbantTest, RunsFromAScanScript) {
    WriteBoth();
    Param().WriteString("TEST_PROCEDURE", "IS_NEED_LOG_FILE", "True");
    testsupport::InstallScanPluginAs(root.Host(), testsupport::BuiltScanPluginFolder() + "/libLurbant.so", "LurbantRun");
    _STR_SCAN_PARAM param{};
    param.dwThreadId = CurrentScanThreadId();
    param.pDevInfoA = &normal;
    param.pDevInfoB = &slc;
    CErrorCode errors;
    param.pErrorCode = &errors;
    // Copying one byte less than the limit keeps the terminator, since param was zero-initialised.
    std::strncpy(param.szDataDir, dataDir.c_str(), SCAN_PATH_LEN - 1);
    const std::string script = root.WriteFile("public/Script/load.lua", "function main() return NorScan('LurbantRun') end");
    std::strncpy(param.szScriptPath, script.c_str(), SCAN_PATH_LEN - 1);
    _STR_NORSCAN_OBJ obj{nullptr, nullptr};
    _STR_SCAN_CTX ctx{&param, nullptr, &obj};
    EXPECT_EQ(CSSMachanism().RunScanScript(&ctx, ""), 1);
    EXPECT_EQ(errors.GetLastErrorCode(), 0);
    ExpectEqualRecords(savedNormal, normal);
}

TEST_F(LurbantTest, DifferingDeviceModelFailsBeforeAnyLunFile) {
    WriteBoth();
    slc.model.Lun(0, 0).abyLunOff[2] = DEV_POSITION_OFF;  // switched off since the files were written
    EXPECT_EQ(Load(), 0);
    EXPECT_NE(slc.advBlock, savedSlc.advBlock);
    // A failing SLC record leaves the normal one untouched.
    EXPECT_EQ(GetLunDevInfo(&normal, 0, 0, 0)->blocks[0].byFlag, 0xFF);
}

TEST_F(LurbantTest, EmptyDataDirectoryFailsUntouched) {
    WriteBoth();
    // An empty directory is an error only while log files are needed;
    // WithoutLogFilesOnlyResetsBlockData passes the same empty string and succeeds.
    EXPECT_EQ(Load(true, ""), 0);
    EXPECT_EQ(GetLunDevInfo(&slc, 0, 0, 0)->blocks[0].byFlag, 0xFF);
}

TEST_F(LurbantTest, FileEdgeCases) {
    struct Case {
        const char* what;
        std::string file;  // below LUN 2's SLC folder
        std::vector<BYTE> content;  // empty with remove = the file is removed
        // Needed apart from content because an absent file and an empty one differ: a missing
        // RetryTab.dat loads, an empty one fails.
        bool remove;
        int result;
    };
    std::vector<BYTE> retryZero = {0, 0, 0, 0};
    // The leading four bytes give a length of 5, so a matching file would have 9 bytes; this one
    // has 6.
    std::vector<BYTE> retryShort = {5, 0, 0, 0, 1, 2};
    const Case cases[] = {
        {"retry length 0", "RetryTab.dat", retryZero, false, 0},
        {"retry size not length + 4", "RetryTab.dat", retryShort, false, 0},
        {"retry empty", "RetryTab.dat", {}, false, 0},
        {"retry missing", "RetryTab.dat", {}, true, 1},
        {"character 511", "CharacterEx.dat", std::vector<BYTE>(511, 7), false, 0},
        {"character missing", "CharacterEx.dat", {}, true, 0},
        {"high table short", "HighTabAddr.dat", std::vector<BYTE>(63, 1), false, 0},
        {"by LUN missing", "CharactersByLun.dat", {}, true, 0},
        {"by plane missing", "CharactersByPlane1.dat", {}, true, 0},
        {"page model missing", "Plane0_PageModel.dat", {}, true, 0},
        {"slc number short", "MaxSlcBlkNo.dat", {1}, false, 0},
        {"slc number missing", "MaxSlcBlkNo.dat", {}, true, 1},
        {"block flags missing", "BlkEcc.dat", {}, true, 1},
        {"wear missing", "Wear.dat", {}, true, 1},
        {"dma missing", "Plane1_DmaEccMode.dat", {}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole tree is rewritten for each case, so damage from one case cannot decide the
        // next.
        fs::remove_all(dataDir);
        WriteBoth();
        // LUN 0's files stay intact, so a result of 0 shows that one bad LUN fails the whole load.
        const std::string path = LunDir(2, "SLC") + c.file;
        if (c.remove)
            fs::remove(path);
        else
            testsupport::WriteHostBytes(path, c.content.data(), c.content.size());
        BuildRecord(slc, 0);
        BuildRecord(normal, 1);
        EXPECT_EQ(Load(), c.result);
    }
}

TEST_F(LurbantTest, ShortAndLongFilesFillWhatTheyHold) {
    WriteBoth();
    std::vector<BYTE> character(600);
    for (std::size_t i = 0; i < character.size(); ++i) character[i] = static_cast<BYTE>(i * 3);
    // The record has one advBlock but each LUN folder has its own CharacterEx.dat. Giving both the
    // same bytes keeps the expected value independent of which is read last.
    for (int lun : {0, 2}) testsupport::WriteHostBytes(LunDir(lun, "SLC") + "CharacterEx.dat", character.data(), 600);
    const BYTE flags[2] = {0x11, 0x22};
    testsupport::WriteHostBytes(LunDir(0, "SLC") + "BlkEcc.dat", flags, 2);
    fs::remove(LunDir(0, "SLC") + "Wear.dat");
    const BYTE one = 9;
    testsupport::WriteHostBytes(LunDir(0, "SLC") + "Plane0_BadCol.dat", &one, 1);
    // Filled beforehand so that the empty list at the end proves the load replaced it: the
    // one-byte file is too short for a single WORD entry.
    GetLunDevInfo(&slc, 0, 0, 0)->planeBadColumns[0] = {1, 2, 3};
    ASSERT_EQ(Load(), 1);
    // 511 * 3 is 1533, which the cast cuts to 253. The bytes from 512 on do not make the load
    // fail.
    EXPECT_EQ(slc.advBlock[511], static_cast<BYTE>(511 * 3));
    const CLunDevInfo* l = GetLunDevInfo(&slc, 0, 0, 0);
    EXPECT_EQ(l->blocks[0].byFlag, 0x11);
    EXPECT_EQ(l->blocks[1].byFlag, 0x22);
    EXPECT_EQ(l->blocks[2].byFlag, 0xFF);  // beyond the file: as it was
    EXPECT_EQ(l->blocks[3].wWearCnt, 0);    // no wear file: as it was
    EXPECT_TRUE(l->planeBadColumns[0].empty());
}

TEST_F(LurbantTest, WithoutLogFilesOnlyResetsBlockData) {
    BuildRecord(slc, 0, {1, 0, 0});
    BuildRecord(normal, 1, {1, 0, 0});
    EXPECT_EQ(Load(false, ""), 1);  // no directory needed, no file read
    for (_STR_DEVICE_INFO* rec : {&slc, &normal})
        ForEachPopulated(rec, [&](BYTE ch, BYTE ce, BYTE lun) {
            // BuildRecord leaves these flags at 0xFF, so zeros here come from the plug-in's reset.
            for (const _STR_BLK_ENTRY& b : GetLunDevInfo(rec, ch, ce, lun)->blocks) EXPECT_EQ(b.byFlag, 0);
            return true;
        });
    // A LUN whose bad-column list lacks a plane fails.
    GetLunDevInfo(&normal, 0, 0, 2)->planeBadColumns.resize(1);
    // The SLC record is still complete, so the shortened list in the normal record's LUN 2 is
    // enough to fail the call, even though no file is read.
    EXPECT_EQ(Load(false, ""), 0);
}

}  // namespace
