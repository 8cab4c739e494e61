/*
 * Tests the operations around the extended flash record: finding a flash ID by name, comparing
 * select values, the clock table, searching sections, and writing a record back to the file. The
 * save tests share one path: Load reads a fresh record, the test changes fields, SaveFlashParam or
 * SetFlashParam checks them against the MCU and writes keys, and the result is read by a second
 * Load or directly through Key. Load releases both shared objects first, so what it returns comes
 * from the files and not from a cached record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"

namespace {

constexpr const char* kB27A = "2CC41832A200";
// The name after the second comma is compared letter for letter with the known names, so a change
// here would break the ID lookups below.
constexpr const char* kSelB27A = "MP,512Gbit,B27A_512Gb_QLC(B27A)(T7)";
// The answer for a name that is not found. It is written with commas, so it cannot be mistaken for
// a 12-digit flash ID.
constexpr const char* kNoId = "FF,FF,FF,FF,FF,FF";

// N is deduced from the array itself, so the limit follows the field's declared size. Clearing
// first and copying at most N - 1 characters keeps a terminator and leaves no remains of a longer
// old text.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

class ExtendFlashExtras : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared objects may still hold records from an earlier test's folder, so they are
        // dropped before this tree is used.
        Release();
        testsupport::InstallToolTree(root);
    }
    void TearDown() override { Release(); }
    static void Release() {
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
    }

    // Releasing first is what makes the round-trip tests meaningful: without it the values could
    // come from the cache although the save wrote nothing.
    _STR_EXTEND_FLASH_INFO Load() {
        Release();
        _STR_EXTEND_FLASH_INFO info;
        std::memset(&info, 0xCC, sizeof(info));
        EXPECT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(kSelB27A, &info, kB27A));
        return info;
    }
    // Asks for the path with the same flash ID and select value as Load, so the tests inspect the
    // file that the loader uses.
    std::string FilePath() {
        std::string path;
        EXPECT_TRUE(GetExtendFlashCfgPath(kB27A, kSelB27A, path));
        return path;
    }
    std::string Key(const std::string& key) { return PublicW32::IIniFile(FilePath()).GetString(kB27A, key, "<none>"); }

    testsupport::TempToolRoot root;
};

TEST_F(ExtendFlashExtras, FlashIdOfNameTakesTheNameBetweenSecondCommaAndBracket) {
    // For the first row the text after the second comma is "B27A_512Gb_QLC(B27A)(T7)", and the
    // first bracket ends it at "B27A_512Gb_QLC". The tag in brackets has no influence: "N18A_28"
    // still gives the ID of N18A_1Tb_QLC.
    const struct {
        const char* select;
        const char* id;
    } cases[] = {
        {kSelB27A, kB27A},
        {"0,1024Gbit,N18A_1Tb_QLC(N18A_28)(T7)", "2CD40C32AA00"},
        {"MP,512Gbit,B27A_512Gb_QLC", kB27A},             // no bracket after the commas
        {"B27A_512Gb_QLC(B27A)", kB27A},                   // no comma: from the start
        {"B27A_512Gb_QLC", kB27A},
        {"MP,B27A_512Gb_QLC(B27A)", kNoId},                // one comma: "MP,B27A_..." is no name
        {"MP,512Gbit,b27a_512gb_qlc(B27A)(T7)", kNoId},   // names compare exactly
        {"MP,512Gbit,Unknown(X)(T7)", kNoId},
        {"MP,512Gbit,", kNoId},
        {"", kNoId},
    };
    for (const auto& c : cases) EXPECT_EQ(CExtendFlashConf::GetFlashIdOfName(c.select), c.id) << c.select;
}

TEST_F(ExtendFlashExtras, SameFlashKindComparesPartAndMarkers) {
    // The rows show what counts. Different _96GB and _128GB markers separate two values in either
    // order, and so does _58GB on one side. "N18A_28" equals plain "N18A" but not "N18A_48". The
    // capacity text and the last bracket, T7 or T5, do not matter.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"0,1,Nope(X)(T7)", "0,2,Other(Y)(T7)", true},  // both unknown
        {"0,1,Nope(X)_58GB(T7)", "0,2,Other(Y)(T7)", false},
        {"0,1024Gbit,N18A_1Tb_QLC(N18A)_96GB(T7)", "0,1024Gbit,N18A_1Tb_QLC(N18A)_128GB(T7)", false},
        {"0,1024Gbit,N18A_1Tb_QLC(N18A)_128GB(T7)", "0,1024Gbit,N18A_1Tb_QLC(N18A)_96GB(T7)", false},
        {"0,1024Gbit,N18A_1Tb_QLC(N18A)_58GB(T7)", "0,1024Gbit,N18A_1Tb_QLC(N18A)(T7)", false},
        {"0,1024Gbit,N18A_1Tb_QLC(N18A_28)(T7)", "0,1024Gbit,N18A_1Tb_QLC(N18A_48)(T7)", false},
        {"0,1024Gbit,N18A_1Tb_QLC(N18A_28)(T7)", "0,1024Gbit,N18A_1Tb_QLC(N18A)(T7)", true},
        {"0,1024Gbit,N18A_1Tb_QLC(N18A)_96GB(T7)", "0,512Gbit,N18A_1Tb_QLC(N18A)_96GB(T5)", true},
        {kSelB27A, "0,1024Gbit,N18A_1Tb_QLC(N18A)(T7)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CExtendFlashConf::IsSameFlashKind(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST_F(ExtendFlashExtras, ClockTableRowsMatchTheirRegisters) {
    // Source code -> source clock in MHz as a fraction num / den.
    auto source = [](DWORD code, DWORD& num, DWORD& den) {
        switch (code) {
            case 8: num = 200, den = 1; return true;
            case 4: num = 375, den = 2; return true;
            case 2: num = 500, den = 3; return true;
            case 1: num = 125, den = 1; return true;
            default: return false;
        }
    };
    for (std::size_t i = 0; i < TRX_CLOCK_ROW_NUM; ++i) {
        const TrxClockRow& r = TrxClockTable[i];
        const DWORD code = r.dwCpmTrxClkSourSel & 0xFF, divider = r.dwCpmTrxClkPeriod & 0xFF;
        // Multiplying by 0x01010101 repeats one byte four times, so code 8 becomes 0x08080808. The
        // comparison fails if the four bytes of a row differ.
        EXPECT_EQ(r.dwCpmTrxClkSourSel, code * 0x01010101u) << i;
        EXPECT_EQ(r.dwCpmTrxClkPeriod, divider * 0x01010101u) << i;
        DWORD num = 0, den = 1;
        ASSERT_TRUE(source(code, num, den)) << i;
        // Guards the division below.
        ASSERT_NE(divider, 0u);
        // Integer division drops the fraction. Code 4 with divider 2 gives 375 / (2 * 2) = 93,
        // where the exact value is 93.75.
        EXPECT_EQ(r.dwClockMhz, num / (den * divider)) << i;
        // Finding the row's own index also proves that no earlier row has the same clock.
        EXPECT_EQ(CExtendFlashConf::FindClockIndex(r.dwClockMhz), static_cast<int>(i));
    }
    // 187 is 187.5 MHz with the fraction dropped, so callers have to ask with the truncated
    // number.
    EXPECT_EQ(CExtendFlashConf::FindClockIndex(187), 1);
    EXPECT_EQ(CExtendFlashConf::FindClockIndex(10), 23);
    EXPECT_EQ(CExtendFlashConf::FindClockIndex(99), -1);  // never the 200 MHz row
    EXPECT_EQ(CExtendFlashConf::FindClockIndex(0), -1);
}

TEST_F(ExtendFlashExtras, FlashInExtendCfgFindsTheLastOf260Sections) {
    std::string text;
    // 260 sections go beyond what an 8-bit count can hold, and the mixed case of the names tests a
    // comparison that ignores case.
    for (int i = 0; i < 260; ++i) text += "[Flash" + std::to_string(i) + "Ab]\r\nCMD_CYCLE=1\r\n";
    root.WriteFile("ssd/conf/own/ext.ini", text);
    root.WriteFile("ssd/conf/PathCfg.ini", "[FALSH_CFG]\r\nEXTEND_FLASH_CFG=\\ssd\\conf\\own\\ext.ini\r\n");
    EXPECT_TRUE(CExtendFlashConf::IsFlashInExtendCfg("FLASH259AB"));
    EXPECT_TRUE(CExtendFlashConf::IsFlashInExtendCfg("flash259ab"));
    // The beginning of a section name is not a match; the complete name is needed.
    EXPECT_FALSE(CExtendFlashConf::IsFlashInExtendCfg("flash259a"));

    // With no file configured the answer is false. The new setting takes effect without releasing
    // anything.
    root.WriteFile("ssd/conf/PathCfg.ini", "[FALSH_CFG]\r\nEXTEND_FLASH_CFG=\r\n");
    EXPECT_FALSE(CExtendFlashConf::IsFlashInExtendCfg("FLASH259AB"));
}

TEST_F(ExtendFlashExtras, SavedRecordReadsBackFieldByField) {
    _STR_EXTEND_FLASH_INFO r = Load();
    // Values the loader keeps as they are (ECC mode, DMA length and inter-ECC
    // stay ones the MCU offers), each different from the fixture's.
    r.byCmdCycle = 7;
    r.byInterfaceType = 3;
    Put(r.szChangeIdTo, "2CD40C32AA00");
    // "00" is kept as text, unlike a single "0", which stands for no ID.
    Put(r.szChangeIdFrom, "00");
    // The loaded field starts with the tool folder, so saving and loading must neither lose that
    // part nor put it in twice.
    Put(r.szLowScan1ScriptPath, PublicW32::GetModulePath() + "\\ssd\\script\\Other.lua");
    r.byFlashCrcMode = 2, r.byRdtProCacheEn = 0, r.bySnapReadEn = 0, r.byRdtIgnorProStsEn = 1;
    r.wRetrySValue = 0xBEEF;
    r.dwEnableMultiPlane = 0, r.dwEnableInterLeave = 0, r.dwEnableMultiChannel = 0;
    r.dwEnableRandomDataOutput = 0, r.dwEnableRandomDataInput = 1, r.dwIsUseSlcMode = 0;
    r.tClstInfo = {17, 2048, 40, 3, 5, 9, 1024, 60, 1, 4};
    r.wAlgUsePageOfBlk = 1234, r.dwSetDwaBlkWearThreadBeZero = 1, r.wDwaThresholdH = 4321;
    // The area size is read as hexadecimal without a prefix. 0xABC is 2748, so a save in decimal
    // would come back as 0x2748 and be noticed.
    r.dwDwaAreaCfgEn = 0, r.dwDwaAreaSize = 0xABC, r.wAlgPeScaleOfSlcTlc = 11, r.byAlgK2BadBlkQueueMark = 0x5A;
    // The loader keeps these widths in 8 bits, so the test values have to stay below 256 to
    // survive.
    r.wWideOfWearClassInCacheZone = 12, r.wWideOfWearClassInTabZone = 13, r.wWideOfWearClassInDatZone = 14;
    r.byAlgFtlRdBlkCntThre = 21, r.byAlgRdBlkMoveThre = 22, r.byAlgSlcOpenBlkStopWrThre = 23;
    // 4000000000 is above the signed 32-bit range, so it would come back changed if either
    // direction treated it as signed.
    r.byAlgXlcOpenBlkStopWrThre = 24, r.dwAlgMaxVirtualPlaneBindBlkNum = 4000000000u;
    r.dwAlgVirtualBindNeedPlaneAlign = 0;
    r.dwCpmTrxClkSourSel = TrxClockTable[5].dwCpmTrxClkSourSel, r.dwCpmTrxClkPeriod = TrxClockTable[5].dwCpmTrxClkPeriod;
    r.dwDqsDelayCtrl = 0x12345678, r.byPadFlashOdt = 0xF1, r.dwPadSselCtrl = 0x55, r.dwPadTselCtrl = 0x66;
    r.byFlashDiffSignalEn = 1, r.dwRegAleCleTimCfg = 0x7ABCDEF1, r.byRdtRegBchMode = 0x7E;
    r.wRdtFlashTypeId = 0xC0DE, r.byMaxSetOption = 9, r.byMaxArcCnt = 8, r.dwDevHwJointBuffSectCnt = 0x800;
    // SaveFlashParam can change the record it is given, so the expected values are put aside
    // before the call.
    const _STR_EXTEND_FLASH_INFO saved = r;
    ASSERT_TRUE(CExtendFlashConf::SaveFlashParam(r, kB27A, kSelB27A));

    const _STR_EXTEND_FLASH_INFO b = Load();
    EXPECT_EQ(b.wEccMode, saved.wEccMode);
    EXPECT_EQ(b.wDmaLen, saved.wDmaLen);
    EXPECT_EQ(b.dwInterEcc, saved.dwInterEcc);
    EXPECT_EQ(b.byCmdCycle, 7);
    EXPECT_EQ(b.byInterfaceType, 3);
    EXPECT_STREQ(b.szChangeIdTo, "2CD40C32AA00");
    EXPECT_STREQ(b.szChangeIdFrom, "00");
    EXPECT_STREQ(b.szLowScan1ScriptPath, saved.szLowScan1ScriptPath);
    EXPECT_EQ(b.byFlashCrcMode, 2);
    EXPECT_EQ(b.byRdtProCacheEn, 0);
    EXPECT_EQ(b.bySnapReadEn, 0);
    EXPECT_EQ(b.byRdtIgnorProStsEn, 1);
    EXPECT_EQ(b.wRetrySValue, 0xBEEF);
    EXPECT_EQ(b.dwEnableMultiPlane, 0u);
    // Written without the trailing blank the reader spells them with.
    EXPECT_EQ(b.dwEnableInterLeave, 0u);
    EXPECT_EQ(b.dwEnableMultiChannel, 0u);
    EXPECT_EQ(b.dwEnableRandomDataOutput, 0u);
    EXPECT_EQ(b.dwEnableRandomDataInput, 1u);
    EXPECT_EQ(b.dwIsUseSlcMode, 0u);
    EXPECT_EQ(std::memcmp(&b.tClstInfo, &saved.tClstInfo, sizeof(b.tClstInfo)), 0);
    EXPECT_EQ(b.wAlgUsePageOfBlk, 1234);
    EXPECT_EQ(b.dwSetDwaBlkWearThreadBeZero, 1u);
    EXPECT_EQ(b.wDwaThresholdH, 4321);
    EXPECT_EQ(b.dwDwaAreaCfgEn, 0u);
    EXPECT_EQ(b.dwDwaAreaSize, 0xABCu);
    EXPECT_EQ(b.wAlgPeScaleOfSlcTlc, 11);
    EXPECT_EQ(b.byAlgK2BadBlkQueueMark, 0x5A);
    EXPECT_EQ(b.wWideOfWearClassInCacheZone, 12);
    EXPECT_EQ(b.wWideOfWearClassInTabZone, 13);
    EXPECT_EQ(b.wWideOfWearClassInDatZone, 14);
    EXPECT_EQ(b.byAlgFtlRdBlkCntThre, 21);
    EXPECT_EQ(b.byAlgRdBlkMoveThre, 22);
    EXPECT_EQ(b.byAlgSlcOpenBlkStopWrThre, 23);
    EXPECT_EQ(b.byAlgXlcOpenBlkStopWrThre, 24);
    EXPECT_EQ(b.dwAlgMaxVirtualPlaneBindBlkNum, 4000000000u);
    EXPECT_EQ(b.dwAlgVirtualBindNeedPlaneAlign, 0u);
    // The literal values pin row 5 of the clock table, source code 4 with divider 2, which the
    // table expression used above would not do.
    EXPECT_EQ(b.dwCpmTrxClkSourSel, 0x04040404u);
    EXPECT_EQ(b.dwCpmTrxClkPeriod, 0x02020202u);
    EXPECT_EQ(b.dwDqsDelayCtrl, 0x12345678u);
    EXPECT_EQ(b.byPadFlashOdt, 0xF1);
    EXPECT_EQ(b.dwPadSselCtrl, 0x55u);
    EXPECT_EQ(b.dwPadTselCtrl, 0x66u);
    EXPECT_EQ(b.byFlashDiffSignalEn, 1);
    EXPECT_EQ(b.dwRegAleCleTimCfg, 0x7ABCDEF1u);
    EXPECT_EQ(b.byRdtRegBchMode, 0x7E);
    EXPECT_EQ(b.wRdtFlashTypeId, 0xC0DE);
    EXPECT_EQ(b.byMaxSetOption, 9);
    EXPECT_EQ(b.byMaxArcCnt, 8);
    EXPECT_EQ(b.dwDevHwJointBuffSectCnt, 0x800u);
    // Keys the save does not write keep their values.
    EXPECT_STREQ(b.szMpCodePath, saved.szMpCodePath);
    EXPECT_EQ(b.dwMaxRowAddrVal, saved.dwMaxRowAddrVal);
}

TEST_F(ExtendFlashExtras, SaveWritesTheKeysInTableOrderWithTheirEncodings) {
    _STR_EXTEND_FLASH_INFO r = Load();
    // Together with the two switches set to 2 below, these values test encodings that a normal
    // record from the file would not reach.
    r.dwInterEcc = 3;  // no text: the key is left out
    Put(r.szChangeIdTo, "0");
    r.wRetrySValue = 0x1F, r.dwIsUseSlcMode = 2, r.dwEnableMultiPlane = 2;
    // Emptying the section makes the order of the keys that of the save. Keys already present
    // could otherwise keep their old places.
    ASSERT_TRUE(PublicW32::IIniFile(FilePath()).ClearSection(kB27A));
    ASSERT_TRUE(CExtendFlashConf::SaveFlashParam(r, kB27A, kSelB27A));

    std::vector<std::string> keys, values;
    ASSERT_TRUE(PublicW32::IIniFile(FilePath()).GetSection(kB27A, keys, values));
    // Names are compared exactly as the file spells them, including the unusual spellings, since a
    // changed name would be a different key.
    const std::vector<std::string> order = {
        "DMA_LEN", "ECC_MODE", "CMD_CYCLE", "INTERFACE_TYPE", "CHANGE_ID_TO", "CHANGE_ID_FROM",
        "LOWSCAN1_SCRIPT_PATH", "FLASH_CRC_MODE", "RDT_PRO_CACHE_EN", "SNAP_READ_EN", "RDT_IGNOR_PRO_STS_EN",
        "RETRY_SVALUE", "ENABLE_MULTI_PLANE", "ENABLE_INTER_LEAVE", "ENABLE_MULTI_CHANNEL",
        "ENABLE_RANDOM_DATA_OUTPUT", "ENABLE_RANDOM_DATA_INPUT", "IS_USE_SLC_MODE", "DATA_CLST_USERDATA_LEN",
        "DATA_CLST_DMA_LEN", "DATA_CLST_ECC_MODE", "DATA_CLST_CRC_MODE", "DMA_CNT_OF_DATA_CLST",
        "TAB_CLST_USERDATA_LEN", "TAB_CLST_DMA_LEN", "TAB_CLST_ECC_MODE", "TAB_CLST_CRC_MODE",
        "DMA_CNT_OF_TAB_CLST", "ALG_USE_PAGE_OF_BLK", "SET_DWA_BLK_WEAR_THREAD_BE_ZEOR", "DWA_THRESHOLDH",
        "DWA_AREA_CFG_EN", "DWA_AREA_SIZE", "ALG_PE_SCALE_OF_SLC_TLC", "ALG_K2_BAD_BLK_QUEUE_MARK",
        "WIDE_OF_WEAR_CLASS_IN_CACHE_ZONE", "WIDE_OF_WEAR_CLASS_IN_TAB_ZONE", "WIDE_OF_WEAR_CLASS_IN_DAT_ZONE",
        "ALG_FTL_RD_BLK_CNT_THRE", "ALG_RD_BLK_MOVE_THRE", "ALG_SLC_OPEN_BLK_STOP_WR_THRE",
        "ALG_XLC_OPEN_BLK_STOP_WR_THRE", "ALG_MAX_VIRUTAL_PALNE_BIND_BLK_NUM", "ALG_VIRTUAL_BIND_NEED_PLANE_ALIGN",
        "CPM_TRX_CLK_SOUR_SEL", "CPM_TRX_CLK_PERIOD", "DQS_DELAY_CTRL", "PAD_FLASH_ODT", "PAD_SSEL_CTRL",
        "PAD_TSEL_CTRL", "FLASH_DIFF_SIGNAL_EN", "REG_ALE_CLE_TIM_CFG", "RDT_REG_BCH_MODE", "RDT_FLASH_TYPE_ID",
        "MAX_SET_OPTION", "MAX_ARC_CNT", "DEV_HW_JOINT_BUFF_SECT_CNT"};
    EXPECT_EQ(keys, order);  // 57: every key but INTER_ECC
    EXPECT_EQ(Key("DMA_LEN"), "1K");
    EXPECT_EQ(Key("CHANGE_ID_TO"), "");
    EXPECT_EQ(Key("RETRY_SVALUE"), "0x1f");
    EXPECT_EQ(Key("IS_USE_SLC_MODE"), "False");  // only exactly 1 is true
    EXPECT_EQ(Key("ENABLE_MULTI_PLANE"), "0");
    // Leading zeros are not written, so 0x08080808 appears with seven digits and still reads back
    // as the same number.
    EXPECT_EQ(Key("CPM_TRX_CLK_SOUR_SEL"), "0x8080808");
}

TEST_F(ExtendFlashExtras, RefusedSavesWriteNothing) {
    _STR_EXTEND_FLASH_INFO r = Load();
    // The standard streams and file functions need the host's form of the tool path.
    const std::string host = plat::ToHostPath(FilePath());
    auto read = [&] {
        std::ifstream in(host, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = read();
    // A file that could not be read would give two equal empty texts, and the comparison below
    // would pass without proving anything.
    ASSERT_FALSE(before.empty());

    // 1536 is not a DMA length that the MCU offers, so the check marks the field and the save
    // stops before the first key.
    r.wDmaLen = 1536;
    EXPECT_FALSE(CExtendFlashConf::SaveFlashParam(r, kB27A, kSelB27A));
    EXPECT_EQ(r.wDmaLen, 0xFFFF);  // marked by the MCU check
    // The refused save has changed the record, so the next case starts from a fresh one.
    r = Load();
    r.wDmaLen = 0;
    EXPECT_FALSE(CExtendFlashConf::SaveFlashParam(r, kB27A, kSelB27A));
    EXPECT_EQ(read(), before);

    // A file that cannot be written: the first key fails the save.
    r = Load();
    std::filesystem::remove(host);
    // A folder in place of the file cannot be opened for writing, whatever rights the test runs
    // with. The record was loaded before this, while the file still existed.
    std::filesystem::create_directories(host);
    EXPECT_FALSE(CExtendFlashConf::SaveFlashParam(r, kB27A, kSelB27A));
    EXPECT_TRUE(std::filesystem::is_directory(host));
}

TEST_F(ExtendFlashExtras, SetAndSaveCurrentRecord) {
    _STR_EXTEND_FLASH_INFO r = Load();
    // Unlike an unsupported DMA length, an unsupported ECC mode does not stop the save; the mark
    // itself is written, in decimal.
    r.wEccMode = 0xFFF0;  // stronger than any offered: the file and the caller get 0xFFFF
    r.byCmdCycle = 9;
    CExtendFlashConf* conf = CExtendFlashConf::GetInstance();
    ASSERT_TRUE(conf->SetFlashParam(r, kB27A, kSelB27A));
    EXPECT_EQ(r.wEccMode, 0xFFFF);
    EXPECT_EQ(Key("ECC_MODE"), "65535");
    EXPECT_EQ(Key("CMD_CYCLE"), "9");

    // The cached record goes back to the file over a key changed behind it.
    ASSERT_TRUE(PublicW32::IIniFile(FilePath()).WriteString(kB27A, "CMD_CYCLE", "2"));
    // The file says 2 at this point, so a 9 afterwards shows both that SetFlashParam updated the
    // cached record and that this call writes it without loading the file first.
    conf->SaveCurFlashParam();
    EXPECT_EQ(Key("CMD_CYCLE"), "9");
}

}  // namespace
