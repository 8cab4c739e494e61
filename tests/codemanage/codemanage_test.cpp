/*
 * Runs CCodeManage against a small tree of code files on disk and checks what it loads, which
 * paths it picks and which first error number it leaves. Changes to the tree or the parameter
 * files come before Init, the step that reads them; afterwards a code is asked for as a CODE_MAP
 * of segments by core or as one flat CODE_DATA_INFO. Tests of the layout rules put their own
 * segments into the gocache set and look at that one type. An unusable segment file makes Init
 * fail, while an unusable configuration leaves Init true and shows up as a failed look-up.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codemanage/CodeManage.h"
#include "codemanage/CodePath.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace {

using namespace ZelTableManager;
using codetest::CodeTreeTest;
namespace fs = std::filesystem;

std::string ReadAll(const std::string& host) { return testsupport::ReadHostFile(host); }

// One segment section of a configuration. The cases fill it by position, so the field order is
// part of their meaning; fields left out keep these defaults, a 0x1000-byte segment at RAM 0 with
// both flags off.
struct Seg {
    std::string section;
    std::string file;
    DWORD segAddr = 0, fileSize = 0x1000, base = 0, offs = 0, ramSize = 0x1000;
    int udp = 0, identify = 0;
};

// Writes one section per segment. File Size goes out in hex without the 0x that the other hex
// values carry. The fixed text of a section takes 111 characters, so 48 of the 159 usable ones
// remain for the names and values; snprintf would cut a longer section and lose the flags at its
// end.
std::string CfgText(const std::vector<Seg>& segs) {
    std::string t;
    char line[160];
    for (const Seg& s : segs) {
        std::snprintf(line, sizeof line,
                      "[%s]\r\nFile Name=%s\r\nFile SegAddr=0x%X\r\nFile Size=%X\r\nRam Base=0x%X\r\nRam Offs=0x%X\r\n"
                      "Ram Size=0x%X\r\nUDP Flag=%d\r\nIdentify Flag=%d\r\n",
                      s.section.c_str(), s.file.c_str(), s.segAddr, s.fileSize, s.base, s.offs, s.ramSize, s.udp,
                      s.identify);
        t += line;
    }
    return t;
}

// Adds helpers that swap the gocache set for one made up by the test. The other code sets of the
// fixture stay as they are, so a failing Init can be put down to the gocache step.
class CodeManageTest : public CodeTreeTest {
  protected:
    // Replaces the gocache code set (configuration and segment files), which
    // the fixture's check list then no longer covers.
    void WriteGocache(const std::vector<Seg>& segs, DWORD fileBytes = 100) {
        // Every segment file gets fileBytes bytes of 'g', whatever its File Size says. The default
        // of 100 stays below the default limit of 0x1000, so the files load unless a case changes
        // the sizes or segment address.
        root.WriteFile(std::string(codetest::kB27ADir) + "/mpCfg/gocache.ini", CfgText(segs));
        for (const Seg& s : segs)
            root.WriteFile(std::string(codetest::kB27ADir) + "/mp/gocache/" + s.file, std::string(fileBytes, 'g'));
    }
    bool Map(CCodeManage& m, CODE_TYPE type, CODE_MAP& out) { return m.GetCodeDataInfo(type, out); }
};

// Walks through the untouched fixture with the digest check on: whole codes first, then the flat
// images cut out of them, then the kinds that have no bytes to give.
TEST_F(CodeManageTest, FixtureTreeLoadsEveryCodeWithTheCheckOn) {
    CCodeManage m("", 1);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    for (CODE_TYPE t : {E_MP_SINGLE_CODE, E_MP_DUAL_CODE, E_BT_SINGLE_CODE, E_BT_DUAL_CODE, E_BT_SPI_SINGLE_CODE,
                        E_BT_SPI_DUAL_CODE, E_RDT_FLY_CODE, E_MP_GOCACHE_CODE, E_SPI_SECOND_BOOT_CODE}) {
        // A fresh map for each type, so that segments of the previous type cannot make a later
        // look-up seem to work.
        CODE_MAP map;
        EXPECT_EQ(map.pExtraData, nullptr);
        EXPECT_TRUE(Map(m, t, map)) << t;
    }
    CODE_MAP single;
    ASSERT_TRUE(Map(m, E_MP_SINGLE_CODE, single));
    ASSERT_EQ(single.segMap.at(CORE_G3).size(), 3u);
    ASSERT_EQ(single.segMap.at(CORE_G0).size(), 2u);
    EXPECT_EQ(single.segMap.at(CORE_G3)[0].segInfo.byMainCode, 1);
    EXPECT_GE(single.segMap.at(CORE_G3)[0].dwDataLen, 164u + 40u);
    // RamAddr() is the sum of the segment's RAM base and offset, not the base alone.
    EXPECT_EQ(single.segMap.at(CORE_G0)[1].segInfo.RamAddr(), 0x45D200u);

    // The RDT fly code holds RDT segments only, under the G3 core.
    CODE_MAP rdt;
    ASSERT_TRUE(Map(m, E_RDT_FLY_CODE, rdt));
    EXPECT_EQ(rdt.segMap.size(), 1u);
    EXPECT_STREQ(rdt.segMap.at(CORE_G3)[0].segInfo.szFileName, "rdt_main.bin");

    CODE_DATA_INFO udp;
    ASSERT_TRUE(m.GetCodeDataInfo(E_MP_SINGLE_UDP, udp));
    // 8704 is 4.25 times 2048, so the buffer is rounded up to 5 * 2048 = 10240 bytes, which is the
    // bound of the loop below. dwLen stays the length of the data without that padding.
    EXPECT_EQ(udp.dwLen, 8704u);
    // Core 0 stands for a segment found under G3; one found under G0 gives 1.
    EXPECT_EQ(udp.dwCore, 0u);
    // Zero past the data up to the next multiple of 2048.
    for (DWORD i = udp.dwLen; i < 10240; ++i) ASSERT_EQ(udp.pData[i], 0) << i;
    DWORD ram = 0;
    ASSERT_TRUE(m.GetCodeRamAddr(E_MP_SINGLE_UDP, ram));
    EXPECT_EQ(ram, 0x45A800u);

    // The identify segment starts 0x100 bytes into its file.
    CODE_DATA_INFO idfy;
    // The identify image is cut out at the segment address: file.substr(0x100) has to equal the
    // 512 bytes, so the file itself is 0x100 + 512 = 768 bytes long.
    ASSERT_TRUE(m.GetCodeDataInfo(E_MP_SINGLE_IDENTIFY, idfy));
    std::string file = ReadAll(root.HostPath(std::string(codetest::kB27ADir) + "/mp/single/g3_idfy.bin"));
    ASSERT_EQ(idfy.dwLen, 512u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(idfy.pData), 512), file.substr(0x100));

    CODE_DATA_INFO scan, tab, sata;
    ASSERT_TRUE(m.GetCodeDataInfo(E_SCAN_CODE, scan));
    ASSERT_TRUE(m.GetCodeDataInfo(E_WRITE_TAB_CODE, tab));
    ASSERT_TRUE(m.GetCodeDataInfo(E_SATA_IDY_CODE, sata));
    // An image that is a file of its own, not a segment of a core, gives neither 0 nor 1 here.
    EXPECT_EQ(scan.dwCore, 2u);
    EXPECT_EQ(scan.dwLen, 40u * 1024 + 100);
    EXPECT_EQ(tab.dwLen, 72u * 1024 + 36);
    EXPECT_EQ(sata.dwLen, 512u);
    // The unused slot never holds a code; the switch-only kinds hold no bytes.
    CODE_DATA_INFO flyUdp;
    EXPECT_TRUE(m.GetCodeDataInfo(E_RDT_FLY_UDP, flyUdp));
    EXPECT_EQ(flyUdp.dwLen, 27648u);  // room for the RDT-scan parameter image
    // E_MP_SINGLE_CODE did load, but it consists of several segments and is handed out through the
    // CODE_MAP form; the flat form refuses it.
    for (CODE_TYPE t : {E_UNUSED_CODE_SLOT, E_BOOT_CODE, E_NORMAL_CODE, E_MP_SINGLE_CODE}) {
        CODE_DATA_INFO none;
        EXPECT_FALSE(m.GetCodeDataInfo(t, none)) << t;
    }
    // 17 belongs to a failed look-up. Other tests here meet 1 for bad input to Init, 6, 9 and 18
    // for loading steps, and 16 for a failed switch, so the number tells which step broke first.
    EXPECT_EQ(m.GetFirstErrorCode(), 17);
    EXPECT_EQ(m.GetPartNameOfFirstErr(), "CodeManage");
}

// The flags change different parts of the paths: singleCe picks another configuration folder,
// while is28 puts _28 behind the code folder, or _NEW_ORDER_28 when newOrder is set too. The
// table-writing image moves along with the code folder.
TEST_F(CodeManageTest, PathsFollowTheFlags) {
    const std::string mp = record.szMpCodePath;
    struct Case {
        int singleCe, is28, newOrder;
        std::string mpCode, writeTab, mpCfgTail;
    };
    const Case cases[] = {
        {0, 0, 0, mp, mp + "\\WriteBootAlgTabScan.bin", "mpCfg"},
        {1, 0, 0, mp, mp + "\\WriteBootAlgTabScan.bin", "mpCfg_SingleCE"},
        {0, 1, 0, mp + "_28", mp + "_28\\WriteBootAlgTabScan.bin", "mpCfg"},
        {0, 1, 1, mp + "_NEW_ORDER_28", mp + "_NEW_ORDER_28\\WriteBootAlgTabScan.bin", "mpCfg"},
    };
    for (const Case& c : cases) {
        CCodeManage m("", 0);
        m.Init(&record, &cmd, c.singleCe, c.is28, c.newOrder);  // sibling folders are absent: loading may fail
        // The paths are compared whatever Init returned, so they must be set even when a later
        // load fails.
        EXPECT_EQ(m.MpCodePath(), c.mpCode);
        EXPECT_EQ(m.WriteTabCodePath(), c.writeTab);
        EXPECT_TRUE(m.MpCfgPath().ends_with(c.mpCfgTail)) << m.MpCfgPath();
    }
    // IS_LLF is written before the manager exists because Init reads it: "True" selects the LLF
    // folder and "False" the RDT folder.
    for (const char* llf : {"False", "True"}) {
        Param().WriteString("TEST_PROCEDURE", "IS_LLF", llf);
        CCodeManage m("", 0);
        ASSERT_TRUE(m.Init(&record, &cmd, 1));  // the SingleCE configuration of the fixture loads as well
        EXPECT_TRUE(m.FlyCodePath().ends_with(std::string("\\ssd\\Code\\flycode\\mp\\") + (llf[0] == 'T' ? "LLF" : "RDT")));
        CODE_MAP fly;
        ASSERT_TRUE(m.GetCodeDataInfo(E_RDT_FLY_CODE, fly));
        // Each fly-code folder has its own bytes: the map comes from the matching configuration.
        std::string first = testsupport::ReadHostFile(
            root.HostPath(std::string("ssd/Code/flycode/mp/") + (llf[0] == 'T' ? "LLF" : "RDT") + "/rdt_main.bin"));
        // The two folders hold a file of the same name, so a look at the path alone would not show
        // a map loaded from the wrong one. The first 16 bytes do.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(fly.segMap[CORE_G3][0].pData), 16), first.substr(0, 16));
    }
}

// A configuration that is not there is no error of Init: the type is left out, and the failure
// appears when somebody asks for that type.
TEST_F(CodeManageTest, MissingConfigurationSkipsItsType) {
    fs::remove(root.HostPath(std::string(codetest::kB27ADir) + "/btCfg/spiDual.ini"));
    fs::remove(root.HostPath("ssd/Code/codeCfg/mp/LLF/RDTCode.ini"));  // the fixture's parameter file sets IS_LLF
    // The log has to exist beforehand, since the manager writes into an existing file but does not
    // create one.
    const std::string log = MakeLog();
    CCodeManage m(log, 1);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    CODE_MAP map;
    EXPECT_TRUE(Map(m, E_BT_SPI_SINGLE_CODE, map));
    EXPECT_FALSE(Map(m, E_BT_SPI_DUAL_CODE, map));
    // The same map was filled by the look-up two lines up, so this shows that a failed look-up
    // empties what the caller passes in.
    EXPECT_TRUE(map.segMap.empty());
    EXPECT_FALSE(Map(m, E_RDT_FLY_CODE, map));
    // The first error is that of the look-up; had the two skipped configurations recorded one
    // during Init, it would stand here instead.
    EXPECT_EQ(m.GetFirstErrorCode(), 17);
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("Trace:CCodeManage:!LoadFileData:Analyze spi dual code cfg fail!\r\n"), std::string::npos);
    // A skipped configuration is logged as a trace and a failed look-up as an error. The texts are
    // compared to the letter, including the missing space before the type number.
    EXPECT_NE(text.find("Error:CCodeManage:!GetCodeDataInfo:get code data info fail, code type is14"), std::string::npos);
}

// Section names decide which core a segment belongs to. If a name contains RDT, those sections
// alone are taken and stored under G3; otherwise G3 and G0 sections are sorted by core, and a set
// without G3 is refused.
TEST_F(CodeManageTest, SectionNamesChooseTheCores) {
    struct Case {
        const char* what;
        std::vector<Seg> segs;
        bool parses;
        std::size_t g3, g0;
    };
    // "xRDT_SEG" shows that RDT may stand anywhere in the name. "g3_seg1" shows that case matters:
    // it has the same RAM range as G3_SEG0, so the set would be refused for overlap if that
    // section were read.
    const Case cases[] = {
        {"RDT wins over G3 and G0",
         {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000}, {"xRDT_SEG", "b.bin", 0, 0x1000, 0x3000}, {"G0_SEG0", "c.bin", 0, 0x1000, 0x5000}},
         true, 1, 0},
        {"only G0 does not parse", {{"G0_SEG0", "c.bin", 0, 0x1000, 0x5000}}, false, 0, 0},
        {"G3 and G0, other sections ignored",
         {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000}, {"g3_seg1", "x.bin", 0, 0x1000, 0x1000}, {"G0_SEG0", "c.bin", 0, 0x1000, 0x5000}},
         true, 1, 1},
    };
    for (const Case& c : cases) {
        WriteGocache(c.segs);
        CCodeManage m("", 0);
        // Init stays true for the set that does not parse as well; the difference shows in the
        // look-up below.
        ASSERT_TRUE(m.Init(&record, &cmd, 0)) << c.what;
        CODE_MAP map;
        EXPECT_EQ(Map(m, E_MP_GOCACHE_CODE, map), c.parses) << c.what;
        // count() comes first because operator[] would add an empty entry for a core that is not
        // there.
        EXPECT_EQ(map.segMap.count(CORE_G3) ? map.segMap[CORE_G3].size() : 0, c.g3) << c.what;
        EXPECT_EQ(map.segMap.count(CORE_G0) ? map.segMap[CORE_G0].size() : 0, c.g0) << c.what;
    }
}

// Segments of one code must not share RAM, whichever core they belong to, and the UDP and identify
// flags may be combined only in certain ways. A set that breaks a rule leaves Init true but cannot
// be looked up.
TEST_F(CodeManageTest, RamLayoutRules) {
    struct Case {
        const char* what;
        std::vector<Seg> segs;
        bool accepted;
    };
    // A segment covers base + offset up to, but not including, base + offset + size. 0x1000 +
    // 0x1000 ends at 0x2000 and may touch the next segment; a size of 0x1001 reaches into it.
    // 0x1000 + 0x800 is the same start as 0x1800. In the last case 0x100 + 0xFFFFFFF0 becomes 0xF0
    // in 32 bits, which would look like an end below 0x200, so the sum must not be trusted to stay
    // in range.
    const Case cases[] = {
        {"touching ranges", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1000}, {"G3_SEG1", "b.bin", 0, 0x1000, 0x2000, 0, 0x1000}}, true},
        {"one byte of overlap", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1001}, {"G3_SEG1", "b.bin", 0, 0x1000, 0x2000, 0, 0x1000}}, false},
        {"overlap across cores", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1001}, {"G0_SEG1", "b.bin", 0, 0x1000, 0x2000, 0, 0x1000}}, false},
        {"same start by base + offset", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0x800, 0x10}, {"G3_SEG1", "b.bin", 0, 0x1000, 0x1800, 0, 0x10}}, false},
        {"two UDP segments in one core", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1000, 1}, {"G3_SEG1", "b.bin", 0, 0x1000, 0x3000, 0, 0x1000, 1}}, false},
        {"one UDP segment per core", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1000, 1}, {"G0_SEG1", "b.bin", 0, 0x1000, 0x3000, 0, 0x1000, 1}}, true},
        // The fly code would write the G0 UDP over the UDP in that one segment.
        {"one segment both UDP and identify", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1000, 1, 1}}, false},
        {"UDP and identify apart", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1000, 1}, {"G3_SEG1", "b.bin", 0, 0x1000, 0x3000, 0, 0x1000, 0, 1}}, true},
        // The dual set's G0 UDP segment holds the identify image; the UDP goes to G3's.
        {"G0 UDP segment with the identify", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1000, 1}, {"G0_SEG1", "b.bin", 0, 0x1000, 0x3000, 0, 0x1000, 1, 1}}, true},
        {"G3 UDP segment with the identify", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000, 0, 0x1000, 1, 1}, {"G0_SEG1", "b.bin", 0, 0x1000, 0x3000, 0, 0x1000, 1}}, false},
        // start + size wraps in 32 bits to below the next start
        {"a size that wraps", {{"G3_SEG0", "a.bin", 0, 0x1000, 0x100, 0, 0xFFFFFFF0}, {"G3_SEG1", "b.bin", 0, 0x1000, 0x200, 0, 0x10}}, false},
    };
    for (const Case& c : cases) {
        WriteGocache(c.segs);
        CCodeManage m("", 0);
        ASSERT_TRUE(m.Init(&record, &cmd, 0)) << c.what;
        CODE_MAP map;
        EXPECT_EQ(Map(m, E_MP_GOCACHE_CODE, map), c.accepted) << c.what;
    }
}

// The loaded length is the file's length minus the segment address. It has to be above zero and
// within both File Size and Ram Size; otherwise the loading step fails and Init with it, unlike a
// bad configuration.
TEST_F(CodeManageTest, SegmentFileSizes) {
    struct Case {
        const char* what;
        DWORD fileBytes, segAddr, fileSize, ramSize;
        bool loads;
        DWORD length;
    };
    // 3000 bytes from address 1000 on leave 2000. 4096 bytes fit a File Size of 0x1000 exactly,
    // and one more is refused. With 100 bytes and address 200 an unsigned difference would wrap to
    // a huge length, so the address must be compared with the length first.
    const Case cases[] = {
        {"empty file", 0, 0, 0x1000, 0x1000, false, 0},
        {"fewer bytes than allowed", 3000, 0, 0x1000, 0x1000, true, 3000},
        {"from the segment address on", 3000, 1000, 0x1000, 0x1000, true, 2000},
        {"exactly the file size", 4096, 0, 0x1000, 0x2000, true, 4096},
        {"more than the file size", 4097, 0, 0x1000, 0x2000, false, 0},
        {"more than the RAM size", 4097, 0, 0x2000, 0x1000, false, 0},
        {"segment address past the end", 100, 200, 0x1000, 0x1000, false, 0},
    };
    for (const Case& c : cases) {
        WriteGocache({{"G3_SEG0", "a.bin", c.segAddr, c.fileSize, 0x1000, 0, c.ramSize, 1}}, c.fileBytes);
        CCodeManage m("", 0);
        EXPECT_EQ(m.Init(&record, &cmd, 0), c.loads) << c.what;
        if (!c.loads) {
            EXPECT_EQ(m.GetFirstErrorCode(), 18) << c.what;  // the gocache step
            continue;
        }
        CODE_MAP map;
        ASSERT_TRUE(Map(m, E_MP_GOCACHE_CODE, map)) << c.what;
        const _CODE_DETAIL_INFO& d = map.segMap[CORE_G3][0];
        EXPECT_EQ(d.dwDataLen, c.length) << c.what;
        // dwFileSize starts as the limit from the configuration and ends as the loaded length:
        // 0x1000 becomes 3000 in the second case.
        EXPECT_EQ(d.segInfo.dwFileSize, c.length) << c.what;
        // Rounds up to whole 2048-byte units: 3000 gives 4096, 2000 gives 2048, and 4096 stays
        // 4096, where nothing is left to pad.
        DWORD room = (c.length + 2047) / 2048 * 2048;
        for (DWORD i = c.length; i < room; ++i) ASSERT_EQ(d.pData[i], 0) << c.what;
        EXPECT_EQ(d.pData[0], 'g');
    }
}

TEST_F(CodeManageTest, CodeCheckSkipsConfigurationsAndFailsSegmentFiles) {
    // Not in the list: skipped like a missing file.
    WriteGocache({{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000}});
    {
        // Both managers read the same files and differ in the check flag alone, so the check must
        // be what keeps the set out of the first one.
        CCodeManage m("", 1);
        ASSERT_TRUE(m.Init(&record, &cmd, 0));
        CODE_MAP map;
        EXPECT_FALSE(Map(m, E_MP_GOCACHE_CODE, map));
        CCodeManage unchecked("", 0);
        ASSERT_TRUE(unchecked.Init(&record, &cmd, 0));
        EXPECT_TRUE(Map(unchecked, E_MP_GOCACHE_CODE, map));
    }
    // A listed segment file whose digest no longer matches fails its step.
    fs::remove(root.HostPath(std::string(codetest::kB27ADir) + "/mpCfg/gocache.ini"));
    // The gocache set is out of the way by now, so the error must come from this file. Its path is
    // still in the list, but its content has changed.
    root.WriteFile(std::string(codetest::kB27ADir) + "/mp/single/g0_udp.bin", std::string(1024, 'x'));
    CCodeManage m("", 1);
    EXPECT_FALSE(m.Init(&record, &cmd, 0));
    // 6 is the step that loads the mp/single set.
    EXPECT_EQ(m.GetFirstErrorCode(), 6);
    CCodeManage unchecked("", 0);
    EXPECT_TRUE(unchecked.Init(&record, &cmd, 0));
}

// The UDP is looked for in both cores. Here G3 has none, so the G0 segment is given, with core 1
// and the RAM address 0x3000 + 0x10 = 0x3010.
TEST_F(CodeManageTest, UdpOnlyInG0GivesCoreOne) {
    WriteGocache({{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000}, {"G0_SEG0", "b.bin", 0, 0x1000, 0x3000, 0x10, 0x1000, 1}});
    CCodeManage m("", 0);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    CODE_DATA_INFO udp;
    ASSERT_TRUE(m.GetCodeDataInfo(E_MP_GOCACHE_UDP, udp));
    EXPECT_EQ(udp.dwCore, 1u);
    DWORD ram = 0;
    ASSERT_TRUE(m.GetCodeRamAddr(E_MP_GOCACHE_UDP, ram));
    EXPECT_EQ(ram, 0x3010u);
    // The set has no identify segment, so there is no address to give.
    EXPECT_FALSE(m.GetCodeRamAddr(E_MP_GOCACHE_IDENTIFY, ram));
    EXPECT_EQ(m.GetFirstErrorCode(), 0);  // GetCodeRamAddr records nothing
}

// Table files are listed by the number after _Offs in their names, and the data map uses the same
// numbers as keys. With the table switch on, core types 1 and 2 find files; 0, 3 and 4 leave the
// list empty.
TEST_F(CodeManageTest, VmcTablesByOffsetNumber) {
    const std::string vmc = std::string(codetest::kB27ADir) + "/mp/single/VMC/";
    SetPrivate("DEBUG", "IS_VMC_TABLE", "True");
    struct Case {
        const char* core;
        std::size_t listed;
    };
    for (const Case& c : {Case{"2", 2}, Case{"1", 2}, Case{"3", 0}, Case{"0", 0}, Case{"4", 0}}) {
        SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", c.core);
        CCodeManage m("", 0);
        ASSERT_TRUE(m.Init(&record, &cmd, 0));
        EXPECT_EQ(m.VmcFileList().size(), c.listed) << c.core;
    }
    // A later name wins an offset number; tab.bin has none and stays out.
    root.WriteFile(vmc + "tab_Offs12b.bin", "not a number");
    // The number must run up to the extension, so "12b" above adds no entry. This file takes over
    // number 12, and the list therefore still has two entries.
    root.WriteFile(vmc + "z_Offs12.bin", std::string(3, 'z'));
    SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "2");
    CCodeManage m("", 0);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    ASSERT_EQ(m.VmcFileList().size(), 2u);
    EXPECT_TRUE(m.VmcFileList().at(12).ends_with("z_Offs12.bin"));
    ASSERT_EQ(m.VmcData().size(), 2u);
    // The three bytes are those of z_Offs12.bin, so the data follows the same choice as the file
    // list.
    EXPECT_EQ(m.VmcData().at(12).dwLen, 3u);
    EXPECT_EQ(m.VmcData().at(3).dwLen, 1536u);
}

TEST_F(CodeManageTest, FirmwareVersionCodeRoot) {
    SetToolType(5);
    fs::create_directories(root.HostPath("ssd/Code/SSD.xxx/V1.2_z"));  // later by name: not the first
    fs::create_directories(root.HostPath("ssd/Code/SSD.xxx/V1.3_a"));
    CCodeManage m("", 1);
    ASSERT_TRUE(m.Init(&record, &cmd, 0));
    const std::string tool = root.Host();
    EXPECT_EQ(m.FwVerRoot(), tool + "\\ssd\\code\\SSD.xxx\\V1.2_x");
    EXPECT_EQ(m.ScanCodePath(), tool + "\\ssd\\code\\SSD.xxx\\V1.2_x\\B27A\\scan\\RdtScan.bin");
    EXPECT_EQ(m.FlyCodePath(), tool + "\\ssd\\code\\SSD.xxx\\V1.2_x\\flycode\\mp\\RDT");
    CODE_DATA_INFO scan;
    ASSERT_TRUE(m.GetCodeDataInfo(E_SCAN_CODE, scan));
    // The normal tree's scan image has 40 * 1024 + 100 bytes, so this length proves that the
    // version folder's file was read.
    EXPECT_EQ(scan.dwLen, 36u * 1024);
    CODE_MAP map;
    EXPECT_TRUE(Map(m, E_RDT_FLY_CODE, map));
    // The station boots from the dual code (CS_BT_CORE_TYPE=2): the version
    // it names carries that set for a fly-code replacement.
    EXPECT_TRUE(Map(m, E_MP_DUAL_CODE, map));
    EXPECT_FALSE(Map(m, E_SPI_SECOND_BOOT_CODE, map));  // not part of the version layout

    // The marker is found without regard to case.
    _STR_EXTEND_FLASH_INFO upper = record;
    std::snprintf(upper.szScanCodePath, sizeof upper.szScanCodePath, "%s",
                  (tool + "\\SSD\\CODE\\B27A\\scan\\RdtScan.bin").c_str());
    CCodeManage shouting("", 1);
    ASSERT_TRUE(shouting.Init(&upper, &cmd, 0));
    // What stood in the record keeps its capitals; just the two version folders are put in
    // between.
    EXPECT_EQ(shouting.ScanCodePath(), tool + "\\SSD\\CODE\\SSD.xxx\\V1.2_x\\B27A\\scan\\RdtScan.bin");

    // An empty version goes the normal way.
    root.WriteFile("FWupdateTool/Param.ini", "[UI]\r\nFW_VERSION_TYPE=SSD\r\nFW_VERSION=\r\n");
    CCodeManage normal("", 1);
    ASSERT_TRUE(normal.Init(&record, &cmd, 0));
    EXPECT_EQ(normal.ScanCodePath(), std::string(record.szScanCodePath));
}

// A version that cannot be resolved stops Init with code 1 instead of falling back to the normal
// tree. Type and version become folder names, so separators and ".." are refused.
TEST_F(CodeManageTest, FirmwareVersionFailures) {
    SetToolType(5);
    struct Case {
        const char* what;
        std::string type, version;
        bool recorded;
    };
    const Case cases[] = {
        {"no folder for the version", "SSD", "V9", true},
        {"version type with a separator", "..\\SSD", "V1.2", true},
        {"version that climbs", "SSD", "..", true},
    };
    for (const Case& c : cases) {
        root.WriteFile("FWupdateTool/Param.ini", "[UI]\r\nFW_VERSION_TYPE=" + c.type + "\r\nFW_VERSION=" + c.version + "\r\n");
        CCodeManage m("", 0);
        EXPECT_FALSE(m.Init(&record, &cmd, 0)) << c.what;
        EXPECT_EQ(m.GetFirstErrorCode(), 1) << c.what;
    }
    // The marker is found without regard to case; without it, code 1.
    root.WriteFile("FWupdateTool/Param.ini", "[UI]\r\nFW_VERSION_TYPE=SSD\r\nFW_VERSION=V1.2\r\n");
    _STR_EXTEND_FLASH_INFO other = record;
    std::snprintf(other.szScanCodePath, sizeof other.szScanCodePath, "%s", (root.Host() + "\\ssd\\B27A\\s.bin").c_str());
    CCodeManage noMarker("", 0);
    EXPECT_FALSE(noMarker.Init(&other, &cmd, 0));
    EXPECT_EQ(noMarker.GetFirstErrorCode(), 1);
    // No Param.ini under tool type 5: false, nothing recorded.
    fs::remove(root.HostPath("FWupdateTool/Param.ini"));
    CCodeManage noParam("", 0);
    EXPECT_FALSE(noParam.Init(&record, &cmd, 0));
    EXPECT_EQ(noParam.GetFirstErrorCode(), 0);
}

TEST_F(CodeManageTest, NamesAndPathsOutsideTheCodeTreeAreRefused) {
    // A segment file name that climbs out of its folder counts as missing.
    root.WriteFile(std::string(codetest::kB27ADir) + "/mp/evil.bin", std::string(100, 'e'));
    // Parent folders with either slash, an absolute path and a drive prefix. evil.bin does exist
    // one level above the gocache folder, so the first two fail because of their names, not for
    // lack of a file.
    for (const char* name : {"..\\evil.bin", "../evil.bin", "/etc/hostname", "C:evil.bin"}) {
        // A harmless set goes first and just the configuration is replaced afterwards, because
        // WriteGocache would also create a segment file under the given name.
        WriteGocache({{"G3_SEG0", "a.bin", 0, 0x1000, 0x1000}});
        std::string text = CfgText({{"G3_SEG0", name, 0, 0x1000, 0x1000}});
        root.WriteFile(std::string(codetest::kB27ADir) + "/mpCfg/gocache.ini", text);
        CCodeManage m("", 0);
        EXPECT_FALSE(m.Init(&record, &cmd, 0)) << name;
        EXPECT_EQ(m.GetFirstErrorCode(), 18) << name;
    }
    // A code file outside the tool root is never opened.
    // (a sibling of the root whose name begins with the root's own name)
    const std::string outsideDir = root.Host() + "-outside";
    fs::create_directories(outsideDir);
    const std::string outside = outsideDir + "/scan.bin";
    std::ofstream(outside) << std::string(600, 's');
    _STR_EXTEND_FLASH_INFO other = record;
    std::snprintf(other.szScanCodePath, sizeof other.szScanCodePath, "%s", outside.c_str());
    // The last bad name is still in this configuration and would make Init fail by itself.
    fs::remove(root.HostPath(std::string(codetest::kB27ADir) + "/mpCfg/gocache.ini"));
    CCodeManage m("", 0);
    EXPECT_FALSE(m.Init(&other, &cmd, 0));
    // 9 is the step that loads the scan image.
    EXPECT_EQ(m.GetFirstErrorCode(), 9);
    EXPECT_FALSE(codemanage::LiesUnderToolRoot(outside));
    // ".." is worked out before the comparison: ssd\x\..\y is ssd\y and stays inside, while
    // ssd\..\..\y goes one folder down and two up, which ends above the root.
    EXPECT_TRUE(codemanage::LiesUnderToolRoot(root.Host() + "\\ssd\\x\\..\\y"));
    EXPECT_FALSE(codemanage::LiesUnderToolRoot(root.Host() + "\\ssd\\..\\..\\y"));
    // The folder lies beside the root, so it is removed here by hand. The checks above are
    // EXPECTs, which let the test run on to this line after a failure.
    fs::remove_all(outsideDir);
}

TEST_F(CodeManageTest, InitNeedsRecordAndCommandObject) {
    CCodeManage m("", 0);
    EXPECT_FALSE(m.Init(nullptr, &cmd, 0));
    EXPECT_EQ(m.GetFirstErrorCode(), 1);
    CCodeManage n("", 0);
    EXPECT_FALSE(n.Init(&record, nullptr, 0));
    // Without a command object there is no drive to ask, so the answer is false.
    EXPECT_FALSE(n.IsFWProType("CODE"));
}

// The log file is looked for at each write, not once in the constructor, so a manager made before
// its file starts logging when the file appears.
TEST_F(CodeManageTest, LogLinesOnlyIntoAnExistingFile) {
    const std::string missing = root.HostPath("UI_3/log/none.log");
    CCodeManage quiet(missing, 0);
    quiet.WriteLog(0, "x\r\n");
    EXPECT_FALSE(fs::exists(missing));
    // Made by the caller later, it takes the lines from then on.
    fs::create_directories(fs::path(missing).parent_path());
    { std::ofstream(missing, std::ios::binary); }
    quiet.WriteLog(0, "y\r\n");
    const std::string late = ReadAll(missing);
    // 19 characters of time plus the 10 of ":Trace:y\r\n". The exact size also shows that the
    // earlier line "x" was dropped and not kept for later.
    ASSERT_EQ(late.size(), 19u + 10u) << late;
    EXPECT_EQ(late.substr(19), ":Trace:y\r\n");
    const std::string log = MakeLog();
    CCodeManage m(log, 0);
    m.WriteLog(1, "CCodeManage:!test!\r\n");
    m.WriteLog(0, "second\r\n");
    const std::string text = ReadAll(log);
    // "%Y-%m-%d %H:%M:%S" is 19 characters.
    ASSERT_GE(text.size(), 20u);
    // Level 1 is written as Error and level 0 as Trace. The 26 characters are 7 for ":Error:", 18
    // for the text and 1 for the carriage return.
    EXPECT_EQ(text.substr(19, 26), ":Error:CCodeManage:!test!\r");
    EXPECT_NE(text.find(":Trace:second\r\n"), std::string::npos);
}

}  // namespace
