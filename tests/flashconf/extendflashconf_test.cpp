/*
 * Tests how a flash's record is loaded from the extended flash file, compared with what the MCU
 * file offers, cached inside one shared object and copied out to callers. Each test builds a
 * temporary tool root, either the complete fixture tree or a small one from WriteOwnTree, and then
 * reads records through Copy or the single-field queries. The loader and the MCU settings are
 * process-wide, so files have to be in place before the first query, and a changed MCU file needs
 * both objects released first. The later tests cover reloading, cut texts, absent records and
 * concurrent copies.
 */
#include "flashconf/ExtendFlashConf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "flashconf/McuConf.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;

// A flash ID is also the name of its section in the extended flash file, as in "[2CC41832A200]".
// Its 12 characters plus a terminator determine where szFlashId must hold its zero.
constexpr const char* kB27A = "2CC41832A200";
constexpr const char* kB17A = "2CC40832A600";
constexpr const char* kN18A = "2CD40C32AA00";
// The part in parentheses is the tag that decides how a select value is compared with the cached
// one. kSelM16 is used together with the N18A flash ID, so one ID can lead to two different files.
constexpr const char* kSelB27A = "MP,512Gbit,B27A_512Gb_TLC(B27A)(T7)";
constexpr const char* kSelN18A = "MP,1024Gbit,N18A_1Tb_QLC(N18A)(T7)";
constexpr const char* kSelM16 = "MP,768Gbit,M16_96GB_TLC(M16)_96GB(T7)";

// strnlen stops at the field size, so a field without a terminator yields its full width instead
// of reading into the next member.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Both process-wide objects start and end empty, so that each test reads the
// files of its own tool root.
class ExtendFlashConfTest : public ::testing::Test {
protected:
    // The root member is constructed before SetUp and destroyed after TearDown, so both objects
    // are released while the folder they read from still exists.
    void SetUp() override {
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
    }
    void TearDown() override {
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
    }

    // The 0xCC fill makes bytes that the copy leaves out visible: a reserved byte left unwritten
    // would compare as 0xCC, not 0. EXPECT is used because an ASSERT cannot return from a function
    // that has a result, so a failed copy hands back the filled record.
    _STR_EXTEND_FLASH_INFO Copy(const char* flashId, const std::string& select) {
        _STR_EXTEND_FLASH_INFO info;
        std::memset(&info, 0xCC, sizeof(info));
        EXPECT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(select, &info, flashId)) << flashId;
        return info;
    }

    // A tool root with only an MCU file and a packed main extended flash file.
    void WriteOwnTree(const std::string& mcu, const std::string& extend) {
        root.WriteFile("ssd/conf/PathCfg.ini", "[MCU]\r\nMCU_CFG=\\ssd\\conf\\mcu\\Mcu.ini\r\n");
        root.WriteFile("ssd/conf/mcu/Mcu.ini", mcu);
        // An empty text leaves the flash file out altogether, which is a different case from a
        // file whose section has no keys.
        if (!extend.empty()) testsupport::WritePacked(root, "ssd/conf/extend flash/flash.dat", extend);
        // Has to come last, because it works on the packed file written just above.
        testsupport::UnpackToolTree(root);
    }

    testsupport::TempToolRoot root;
};

TEST_F(ExtendFlashConfTest, FixtureRecordHoldsEveryKey) {
    testsupport::InstallToolTree(root);
    const _STR_EXTEND_FLASH_INFO r = Copy(kB27A, kSelB27A);
    // Script and code paths come back with the tool folder in front, so the expected texts are
    // built from the same module path.
    const std::string tool = PublicW32::GetModulePath();
    EXPECT_EQ(Text(r.szFlashId, sizeof(r.szFlashId)), kB27A);
    EXPECT_EQ(r.szFlashId[12], 0);
    EXPECT_EQ(Text(r.szFlashSelect, sizeof(r.szFlashSelect)), kSelB27A);
    EXPECT_EQ(r.byInterfaceType, 1);
    EXPECT_EQ(Text(r.szLowScan1ScriptPath, sizeof(r.szLowScan1ScriptPath)), tool + "\\ssd\\script\\B27A\\LowScan1.lua");
    EXPECT_EQ(Text(r.szChangeIdTo, sizeof(r.szChangeIdTo)), "");  // "0" means none
    EXPECT_EQ(r.byFlashCrcMode, 2);
    EXPECT_EQ(r.byRdtProCacheEn, 1);
    EXPECT_EQ(r.bySnapReadEn, 1);
    EXPECT_EQ(r.wRetrySValue, 0x1F);
    EXPECT_EQ(r.dwMaxRowAddrVal, 0xFFFFFFu);
    EXPECT_EQ(r.dwInterEcc, 2u);
    EXPECT_EQ(r.wEccMode, 72);  // offered by the MCU
    EXPECT_EQ(r.wDmaLen, 1024);
    EXPECT_EQ(r.byDmaLenCode, 2);
    EXPECT_EQ(r.byCmdCycle, 5);
    EXPECT_EQ(r.dwJudgeBadBlkByTlcProgStatus, 3u);
    // 0x102 does not fit in 8 bits, so this shows that the value is kept whole and not reduced to
    // a switch.
    EXPECT_EQ(r.dwJudgeBadBlkByTlcCacheProgStatus, 0x102u);
    EXPECT_EQ(r.dwNeedWlRowAddrConversion, 1u);
    EXPECT_EQ(r.dwEnableMultiPlane, 1u);
    EXPECT_EQ(r.dwEnableInterLeave, 1u);  // keys with a trailing blank
    EXPECT_EQ(r.dwEnableMultiChannel, 1u);
    EXPECT_EQ(r.dwEnableRandomDataOutput, 1u);
    EXPECT_EQ(r.dwEnableRandomDataInput, 0u);
    EXPECT_EQ(r.dwIsUseSlcMode, 1u);
    EXPECT_EQ(Text(r.szMpCodePath, sizeof(r.szMpCodePath)), tool + "\\ssd\\code\\B27A\\mp");
    EXPECT_EQ(r.tClstInfo.byDataClstUserDataLen, 16);
    EXPECT_EQ(r.tClstInfo.wTabClstEccMode, 120);
    EXPECT_EQ(r.tClstInfo.byDmaCntOfTabClst, 2);
    EXPECT_EQ(r.wAlgUsePageOfBlk, 2304);
    EXPECT_EQ(r.dwSetDwaBlkWearThreadBeZero, 0u);
    EXPECT_EQ(r.wDwaThresholdH, 3000);
    EXPECT_EQ(r.dwDwaAreaCfgEn, 1u);
    EXPECT_EQ(r.dwDwaAreaSize, 0x100u);  // hexadecimal without a prefix
    EXPECT_EQ(r.byAlgK2BadBlkQueueMark, 0xA5);
    EXPECT_EQ(r.wWideOfWearClassInCacheZone, 32);
    EXPECT_EQ(r.wWideOfWearClassInTabZone, 44);  // 300 kept in 8 bits
    // The 13 entries without an initialiser are zero, so the comparison also requires the loader
    // to clear the list behind its third value.
    const WORD seg2[16] = {1, 2, 0x10};
    EXPECT_EQ(std::memcmp(r.awAlgFclTlcPrgSegCnt2Plane, seg2, sizeof(seg2)), 0);
    EXPECT_EQ(r.awAlgFclTlcPrgSegCnt1Plane[1], 0xC);
    EXPECT_EQ(r.awAlgFclTlcPrgSegCnt4Plane[3], 3);
    EXPECT_EQ(r.byAlgRdBlkMoveThre, 200);
    EXPECT_EQ(r.byAlgXlcOpenBlkStopWrThre, 8);
    EXPECT_EQ(r.dwAlgMaxVirtualPlaneBindBlkNum, 16u);
    EXPECT_EQ(r.dwAlgVirtualBindNeedPlaneAlign, 1u);
    EXPECT_EQ(r.dwAlgVirtualBindSupportCapPre, 0u);
    EXPECT_EQ(r.dwCpmTrxClkSourSel, 0x08080808u);
    EXPECT_EQ(r.dwPadTselCtrl, 0x44u);
    EXPECT_EQ(r.byPadFlashOdt, 2);
    EXPECT_EQ(r.dwRegAleCleTimCfg, 0x112233u);
    EXPECT_EQ(r.byRdtRegBchMode, 3);
    EXPECT_EQ(r.byMaxArcCnt, 3);
    EXPECT_EQ(r.dwDevHwJointBuffSectCnt, 0x400u);

    // Fields other subsystems read by offset.
    const BYTE* raw = reinterpret_cast<const BYTE*>(&r);
    EXPECT_EQ(raw[426], 1);                                                // RDT_PRO_CACHE_EN
    // The low byte comes first: 72 is stored as 72 at offset 440 and 0 at 441. Moving a member of
    // the structure would break readers that use these offsets.
    EXPECT_EQ(raw[440] | raw[441] << 8, 72);                               // ECC_MODE
    EXPECT_EQ(std::vector<BYTE>(raw + 1920, raw + 1924), std::vector<BYTE>(4, 1));  // CPM_TRX_CLK_PERIOD
    EXPECT_EQ(raw[1942] | raw[1943] << 8, 0x1A2B);                         // RDT_FLASH_TYPE_ID
    // Nothing else holds content: the reserved bytes are zero.
    for (std::size_t i = 0; i < sizeof(r.abyReserved1); ++i) EXPECT_EQ(r.abyReserved1[i], 0);
    for (std::size_t i = 0; i < sizeof(r.abyReserved2); ++i) EXPECT_EQ(r.abyReserved2[i], 0);
}

TEST_F(ExtendFlashConfTest, TextsAndSwitchesFollowTheirRules) {
    testsupport::InstallToolTree(root);
    const _STR_EXTEND_FLASH_INFO n18 = Copy(kN18A, kSelN18A);
    EXPECT_EQ(n18.dwInterEcc, 2u);       // "byte" is upper-cased
    EXPECT_EQ(n18.wDmaLen, 0xFFFF);      // "1k" is not
    EXPECT_EQ(n18.byDmaLenCode, 0xFF);
    EXPECT_EQ(n18.wEccMode, 0xFFFF);     // 130: the MCU offers at most 120
    // A switch is on when the low byte of its number is not zero: 2 gives 1, while 256 is 0x100
    // and gives 0 for B17A below.
    EXPECT_EQ(n18.dwEnableMultiPlane, 1u);  // 2
    EXPECT_EQ(Text(n18.szChangeIdFrom, sizeof(n18.szChangeIdFrom)), "2CD40C32AA01");

    const _STR_EXTEND_FLASH_INFO b17 = Copy(kB17A, "");
    EXPECT_EQ(b17.dwEnableMultiPlane, 0u);  // 256: low 8 bits zero
    EXPECT_EQ(b17.dwEnableInterLeave, 1u);
    EXPECT_EQ(b17.dwInterEcc, 0u);
    EXPECT_EQ(b17.wDmaLen, 4096);
    EXPECT_EQ(b17.byDmaLenCode, 8);
    EXPECT_EQ(b17.wEccMode, 40);

    // The single-field queries use the current select value.
    CExtendFlashConf* conf = CExtendFlashConf::GetInstance();
    EXPECT_EQ(conf->GetChangeIdTo(kB17A), "2CC40832A6FF");
    EXPECT_EQ(conf->GetChangeIdFrom(kB17A), "");
    EXPECT_EQ(conf->GetFlashCrcMode(kB17A), 4);
    _STR_CLST_INFO clst{};
    // ASSERT stops here on failure, since the zeroed structure would otherwise produce misleading
    // field errors.
    ASSERT_TRUE(conf->GetClstInfo(kB17A, clst));
    EXPECT_EQ(clst.wDataClstDmaLen, 8);
    EXPECT_EQ(clst.wTabClstEccMode, 72);
    // B17A was the flash asked for last, so this query has to switch to the other section and not
    // answer from the cached record.
    EXPECT_EQ(conf->GetChangeIdFrom(kN18A), "2CD40C32AA01");
}

TEST_F(ExtendFlashConfTest, CapacityTagChoosesTheFileAndTagsForceAReload) {
    testsupport::InstallToolTree(root);
    // The same object serves all calls in this test, so each result depends on the record left
    // behind by the call before it.
    CExtendFlashConf* conf = CExtendFlashConf::GetInstance();
    const _STR_EXTEND_FLASH_INFO m16 = Copy(kN18A, kSelM16);
    EXPECT_EQ(m16.wEccMode, 60);  // from the ssd sub-folder
    EXPECT_EQ(m16.wDmaLen, 2048);
    EXPECT_EQ(m16.dwInterEcc, 1u);
    // Same flash ID, another tagged select value: loaded again, from the main file.
    EXPECT_EQ(Copy(kN18A, kSelN18A).wEccMode, 0xFFFF);

    // Select values with a tag must match exactly ...
    EXPECT_EQ(Text(Copy(kB27A, "a(B27A),x,y").szFlashSelect, 128), "a(B27A),x,y");
    EXPECT_EQ(Text(Copy(kB27A, "b(B27A),x,y").szFlashSelect, 128), "b(B27A),x,y");
    // ... without one, the flash ID alone decides.
    EXPECT_EQ(Text(Copy(kB27A, "a,x,y").szFlashSelect, 128), "b(B27A),x,y");
    // Loading another flash ID replaces the one cached record. The next B27A call must therefore
    // load again and stores "a,x,y", which the untagged "b,x,y" then leaves in place.
    Copy(kB17A, "a,x,y");
    EXPECT_EQ(Text(Copy(kB27A, "a,x,y").szFlashSelect, 128), "a,x,y");
    EXPECT_EQ(Text(Copy(kB27A, "b,x,y").szFlashSelect, 128), "a,x,y");

    // An empty value stands for the current one.
    conf->SetCurFlashSelect("c(B27A),x,y");
    EXPECT_EQ(Text(Copy(kB27A, "").szFlashSelect, 128), "c(B27A),x,y");
    EXPECT_EQ(conf->GetCurFlashSelect(), "c(B27A),x,y");
}

// A changed file is loaded again whatever way its time moved; an unchanged
// one is not read again.
TEST_F(ExtendFlashConfTest, AnyChangeOfTheFileTimeReloads) {
    WriteOwnTree("[ECC_MODE]\r\nECC_MODE0=120\r\nA=1\r\nB=1\r\nC=1\r\n", "[2CC41832A200]\r\nCMD_CYCLE=1\r\n");
    // The edits go to the unpacked text copy, which is what the loader reads, and not to the
    // packed file.
    const fs::path copy = testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat");
    const auto setFile = [&](int cycle, int day, int hour, int minute, int second) {
        // The temporary stream closes at the end of this statement. The time is set afterwards,
        // because writing would move it again.
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << "[2CC41832A200]\r\nCMD_CYCLE=" << cycle << "\r\n";
        std::tm tm{};
        tm.tm_year = 2024 - 1900;
        // Months count from 0, so 4 is May.
        tm.tm_mon = 4;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        // A negative value lets mktime work out daylight saving time itself.
        tm.tm_isdst = -1;
        const auto sys = std::chrono::system_clock::from_time_t(std::mktime(&tm));
        fs::last_write_time(copy, fs::file_time_type::clock::from_sys(sys));
    };
    // Flash ID and select value stay the same in all calls, which leaves the file time as the one
    // reason for a reload.
    const auto cycle = [&] { return Copy(kB27A, kSelB27A).byCmdCycle; };

    setFile(1, 1, 10, 30, 0);
    EXPECT_EQ(cycle(), 1);
    setFile(2, 1, 10, 30, 0);  // same time: the cached record stands
    EXPECT_EQ(cycle(), 1);
    setFile(3, 1, 10, 30, 45);  // only the seconds moved, from 0
    EXPECT_EQ(cycle(), 3);
    // Day 2 at 09:00 is later than day 1 at 10:30:45 although its hour is smaller, so comparing
    // the hour alone would miss it.
    setFile(4, 2, 9, 0, 0);  // a later day at an earlier hour
    EXPECT_EQ(cycle(), 4);
    setFile(5, 1, 8, 0, 0);  // an older copy put back
    EXPECT_EQ(cycle(), 5);
    // The text now says 6, but the time equals that of the previous load, so the cached 5 is
    // returned.
    setFile(6, 1, 8, 0, 0);
    EXPECT_EQ(cycle(), 5);
}

TEST_F(ExtendFlashConfTest, WithoutAFileThereIsNoRecord) {
    WriteOwnTree("[ECC_MODE]\r\nECC_MODE0=40\r\nA=1\r\nB=1\r\nC=1\r\n[DMA_LEN]\r\nL=1K\r\nC=2\r\n", "");
    _STR_EXTEND_FLASH_INFO dest;
    std::memset(&dest, 0x5A, sizeof(dest));
    EXPECT_FALSE(CExtendFlashConf::GetInstance()->CopyFlashInfo(kSelB27A, &dest, kB27A));
    // One byte in the middle of the structure serves as a sample that the failed call wrote
    // nothing.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(&dest)[100], 0x5A);
    EXPECT_EQ(CExtendFlashConf::GetInstance()->GetChangeIdTo(kB27A), "");
}

TEST_F(ExtendFlashConfTest, AnEmptyRecordHoldsDefaultsAndMcuMarks) {
    // An MCU with ECC modes: ECC_MODE 0 is offered.
    WriteOwnTree("[ECC_MODE]\r\nECC_MODE0=40\r\nA=1\r\nB=1\r\nC=1\r\n[DMA_LEN]\r\nL=1K\r\nC=2\r\n",
                 std::string("[") + kB27A + "]\r\n");
    _STR_EXTEND_FLASH_INFO r = Copy(kB27A, kSelB27A);
    // The missing key reads as 0, which is below the offered 40 and therefore stays.
    EXPECT_EQ(r.wEccMode, 0);
    EXPECT_EQ(r.dwInterEcc, 255u);
    EXPECT_EQ(r.wDmaLen, 0xFFFF);
    EXPECT_EQ(r.byDmaLenCode, 0xFF);
    EXPECT_EQ(r.dwJudgeBadBlkBySlcProgStatus, 0u);
    EXPECT_EQ(Text(r.szMpCodePath, sizeof(r.szMpCodePath)), "");

    // No ECC mode at all in the MCU file: every ECC mode is unsupported.
    CExtendFlashConf::ReleaseInstance();
    // The cached record was checked against the old MCU file, so both objects have to go before
    // the new file can take effect.
    CMcuConf::ReleaseInstance();
    root.WriteFile("ssd/conf/mcu/Mcu.ini", "[DEVICE_STRUCT_SUPORT]\r\nCHANNEL_NUM=4\r\n");
    EXPECT_EQ(Copy(kB27A, kSelB27A).wEccMode, 0xFFFF);
}

TEST_F(ExtendFlashConfTest, McuCheckMarksWhatTheControllerLacks) {
    WriteOwnTree(
        "[ECC_MODE]\r\nECC_MODE0=40\r\nA=1\r\nB=1\r\nC=1\r\nECC_MODE1=60\r\nA=2\r\nB=1\r\nC=1\r\n"
        "[DMA_LEN]\r\nL=1K\r\nC=2\r\nL=2K\r\nC=4\r\n[INTER_ECC]\r\nM=BIT\r\nC=1\r\n",
        "");
    _STR_EXTEND_FLASH_INFO r{};
    // ECC modes are measured against the largest one offered: 41 is not listed but lies below 60
    // and stays, while 72 is marked. DMA length and inter-ECC must match an offered entry, so 4096
    // and the inter-ECC values 0 and 2 are marked.
    const struct {
        WORD ecc, dma;
        DWORD inter;
        WORD wantEcc, wantDma;
        DWORD wantInter;
    } cases[] = {
        {72, 1024, 1, 0xFFFF, 1024, 1},   // largest ECC mode 60
        {60, 2048, 2, 60, 2048, 255},
        {41, 4096, 0, 41, 0xFFFF, 255},
    };
    for (const auto& c : cases) {
        r.wEccMode = c.ecc;
        r.wDmaLen = c.dma;
        r.byDmaLenCode = 7;
        r.dwInterEcc = c.inter;
        // The result is 1 even when fields were marked, so a caller has to look at the fields to
        // learn what is unsupported.
        EXPECT_EQ(CExtendFlashConf::CheckMcuSupport(r), 1);
        EXPECT_EQ(r.wEccMode, c.wantEcc) << c.ecc;
        EXPECT_EQ(r.wDmaLen, c.wantDma) << c.dma;
        EXPECT_EQ(r.byDmaLenCode, 7);  // the code stays
        EXPECT_EQ(r.dwInterEcc, c.wantInter) << c.inter;
    }
}

TEST_F(ExtendFlashConfTest, LongTextsAndListsAreCutToTheirFields) {
    const std::string longPath = "C:\\" + std::string(300, 'p');
    std::string seg;
    // Builds "1,2,...,20", four entries more than the list field can hold.
    for (int i = 1; i <= 20; ++i) seg += (i > 1 ? "," : "") + std::to_string(i);
    WriteOwnTree("[ECC_MODE]\r\nECC_MODE0=40\r\nA=1\r\nB=1\r\nC=1\r\n",
                 "[2CC41832A200]\r\nMP_CODE_PATH=" + longPath + "\r\nCHANGE_ID_TO=2CC41832A200FFFF\r\n" +
                     "ALG_FCL_TLC_PRG_SEG_CNT_1PLANE=" + seg + "\r\n");
    const std::string select = "MP," + std::string(200, 's');
    const _STR_EXTEND_FLASH_INFO r = Copy(kB27A, select);
    // 249 characters and the terminator are kept out of 303. The text starts with the given drive,
    // so no tool folder was put in front of it.
    EXPECT_EQ(Text(r.szMpCodePath, sizeof(r.szMpCodePath)), longPath.substr(0, 249));
    EXPECT_EQ(r.szMpCodePath[249], 0);
    EXPECT_EQ(Text(r.szChangeIdTo, sizeof(r.szChangeIdTo)), "2CC41832A200");
    EXPECT_EQ(Text(r.szFlashSelect, sizeof(r.szFlashSelect)), select.substr(0, 127));
    // List entries are read as hexadecimal, so the sixteenth entry "16" becomes 0x16, which is 22.
    EXPECT_EQ(r.awAlgFclTlcPrgSegCnt1Plane[15], 0x16);
    EXPECT_EQ(r.byAlgFtlRdBlkCntThre, 0);  // the field after the list is not touched
}

TEST_F(ExtendFlashConfTest, NoRecordLeavesTheDestinationAlone) {
    root.WriteFile("ssd/conf/PathCfg.ini", "[MCU]\r\nMCU_CFG=\r\n[FALSH_CFG]\r\nEXTEND_FLASH_CFG=\r\n");
    CExtendFlashConf* conf = CExtendFlashConf::GetInstance();
    // Without a flash ID the file comes from PathCfg.ini, which names none.
    _STR_EXTEND_FLASH_INFO dest;
    std::memset(&dest, 0x5A, sizeof(dest));
    EXPECT_FALSE(conf->CopyFlashInfo("", &dest, nullptr));
    EXPECT_EQ(reinterpret_cast<const BYTE*>(&dest)[100], 0x5A);
    // With no record to point at, the pointer query returns null, and the queries below fall back
    // to an empty text, 0 and false.
    EXPECT_EQ(conf->GetFlashInfo(nullptr, ""), nullptr);
    EXPECT_EQ(conf->GetChangeIdTo(nullptr), "");
    EXPECT_EQ(conf->GetFlashCrcMode(nullptr), 0);
    _STR_CLST_INFO clst{};
    EXPECT_FALSE(conf->GetClstInfo(nullptr, clst));

    std::string path;
    EXPECT_FALSE(GetExtendFlashCfgPath(nullptr, "", path));
    root.WriteFile("ssd/conf/PathCfg.ini", "[FALSH_CFG]\r\nEXTEND_FLASH_CFG=\\ssd\\conf\\extend flash\\flash.ini\r\n");
    // The named file does not exist in this root, so success says that a path is configured and
    // not that the file can be opened.
    EXPECT_TRUE(GetExtendFlashCfgPath(nullptr, "", path));
    EXPECT_EQ(path, PublicW32::GetModulePath() + "\\ssd\\conf\\extend flash\\flash.ini");
}

// Ports loading different flashes at once each get whole copies of their own.
TEST_F(ExtendFlashConfTest, CopiesOnManyThreadsAreWhole) {
    testsupport::InstallToolTree(root);
    CExtendFlashConf* conf = CExtendFlashConf::GetInstance();
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value because it changes while the threads run; the
        // shared objects are captured by reference and outlive the joins.
        threads.emplace_back([&, t] {
            const char* id = (t % 2) ? kB27A : kB17A;
            const WORD ecc = (t % 2) ? 72 : 40;
            for (int i = 0; i < 100; ++i) {
                _STR_EXTEND_FLASH_INFO r;
                // Two threads ask for each flash, so the shared record keeps being replaced. A
                // mixed copy would pair one ID with the other's ECC mode, 72 or 40. The record is
                // uninitialised, and the short circuit keeps it from being read after a failed
                // copy.
                if (!conf->CopyFlashInfo("", &r, id) || std::strcmp(r.szFlashId, id) != 0 || r.wEccMode != ecc) ++torn;
            }
        });
    }
    // All threads must end before the counter is read and before TearDown releases the object they
    // use.
    for (auto& th : threads) th.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
