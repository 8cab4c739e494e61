// The station's RDT statistics and SMART summary tables, and the blocks of
// the advance-data maps given to the block manager.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "boot/AlgBlkManage.h"
#include "common/CsvText.h"
#include "common/ProtocolAnalyze.h"
#include "common/PublicFun.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "drivemodel/DiskParam.h"
#include "production/AdvanceRdtStep.h"
#include "production/DriveGuid.h"
#include "production/RdtStatisticFile.h"
#include "production/SmartInfoFile.h"
#include "tests/support/CountingCMD.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "common/SettingConf.h"

namespace {

using testsupport::ToolRootTest;

// Each piece keeps its newline, so a test can check the exact \r\n ending of a row. Text without a
// final newline still gives its last piece, and empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        // The npos test has to come before nl + 1, because npos + 1 wraps to 0 and the length
        // would be wrong.
        out.push_back(text.substr(at, (nl == std::string::npos ? text.size() : nl + 1) - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The counts differ from one another so that two swapped columns would show up in the expected
// row. The row's total is 7 + 1 + 2 + 3 = 13; counting otherBad as well would make it 113.
_STR_RDT_STATISTIC Stat(DWORD seconds) {
    _STR_RDT_STATISTIC s{};
    s.originalBad = 7;
    s.eraseBad = 1;
    s.programBad = 2;
    s.readBad = 3;
    s.otherBad = 100;  // not in the file
    s.temperature = 41;
    s.scanSeconds = seconds;
    s.maxLoop = 4;
    s.maxSlcLoop = 5;
    s.maxTlcLoop = 6;
    return s;
}

using RdtStatisticFileTest = ToolRootTest;

TEST_F(RdtStatisticFileTest, NewFileGetsHeaderThenNumberedLines) {
    const _STR_RDT_STATISTIC s = Stat(3725);
    SaveRdtStatistic(&s, nullptr);
    SaveRdtStatistic(&s, nullptr);
    const auto lines = Lines(root.ReadFile("UI_3/log/RDT/Statistic.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], rdtstat::HEADER);
    const std::string zeros(64, '0');
    // A null GUID record prints as 64 zeros. 3725 seconds is 62 whole minutes, and also 1 h (3600)
    // + 2 min (120) + 5 s.
    EXPECT_EQ(lines[1], "1," + zeros + ",13,7,1,2,3,41,62min(01h:02m:05s),4,5,6\r\n");
    EXPECT_EQ(lines[2].substr(0, 2), "2,");
    // The time column starts at offset 18, the length of "9,g,13,7,1,2,3,41,". Under a minute the
    // minute count is 0, not rounded up.
    EXPECT_EQ(FormatRdtStatisticLine(9, "g", Stat(59)).find("0min(00h:00m:59s)"), 18u);
}

TEST_F(RdtStatisticFileTest, GuidTextIsTheFirst32BytesInLowercaseHex) {
    BYTE guid[32];
    // The bytes run 0x0A, 0x12, 0x1A and so on, so leading zeros, letter case and byte order are
    // all visible in the text.
    for (int i = 0; i < 32; ++i) guid[i] = static_cast<BYTE>(i * 8 + 0x0A);
    const std::string text = GuidToHexText(guid);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 6), "0a121a");
    EXPECT_EQ(text.substr(62), "02");  // 31 * 8 + 10 = 258, kept as a byte
    // A record that holds its GUID block gives its first 32 bytes.
    _STR_DRIVE_GUID rec;
    rec.pGuidBlock = std::make_unique<BYTE[]>(guidrec::BLOCK_LEN);
    std::memcpy(rec.pGuidBlock.get(), guid, 32);
    const _STR_RDT_STATISTIC s = Stat(0);
    SaveRdtStatistic(&s, &rec);
    EXPECT_NE(root.ReadFile("UI_3/log/RDT/Statistic.csv").find("1," + text + ","), std::string::npos);
}

// Taking the next number and appending the row must act as one step across threads. If two ports
// read the same last number, the set below would hold fewer than eight values.
TEST_F(RdtStatisticFileTest, PortsFinishingTogetherGetDistinctConsecutiveNumbers) {
    const _STR_RDT_STATISTIC s = Stat(10);
    std::vector<std::thread> ports;
    for (int i = 0; i < 8; ++i) ports.emplace_back([&] { SaveRdtStatistic(&s, nullptr); });
    // All threads must be joined before the file is read, and before s, which they use by
    // reference, goes out of scope.
    for (auto& t : ports) t.join();
    const auto lines = Lines(root.ReadFile("UI_3/log/RDT/Statistic.csv"));
    ASSERT_EQ(lines.size(), 9u);
    std::set<int> numbers;
    // Starting at 1 skips the header. stoi stops at the first comma, so it yields just the row
    // number.
    for (std::size_t i = 1; i < lines.size(); ++i) numbers.insert(std::stoi(lines[i]));
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A SMART page from {attribute, raw value} pairs.
std::array<BYTE, 512> SmartPage(const std::vector<std::pair<BYTE, ULONGLONG>>& attrs) {
    std::array<BYTE, 512> p{};
    const std::vector<BYTE> page = TarqSim::MakeSmartPage(attrs);
    std::copy(page.begin(), page.end(), p.begin());
    return p;
}

// A drive answering the SMART summary's reads.
class SmartCmd : public testsupport::CCountingCMD {
public:
    // All pages start zeroed, so a test fills in only the bytes it cares about.
    std::array<BYTE, 512> info{}, identify{}, smart{}, ram{};
    int IdentifyDevice(BYTE* out, DWORD len) override { return Copy(info, out, len); }
    int ReadIdentifyData(BYTE* out, DWORD len) override { return Copy(identify, out, len); }
    int VendorDataIn(BYTE* out, DWORD len) override { return Copy(smart, out, len); }
    int ReadBuffer(BYTE* header, BYTE* out, DWORD len) override {
        // Keeps the 8 command bytes for checking; an empty vector means ReadBuffer was never
        // called.
        ramHeader.assign(header, header + 8);
        return Copy(ram, out, len);
    }
    std::vector<BYTE> ramHeader;

private:
    static int Copy(const std::array<BYTE, 512>& src, BYTE* out, DWORD len) {
        std::memcpy(out, src.data(), std::min<std::size_t>(len, src.size()));
        return 1;
    }
};

class SmartInfoFileTest : public ToolRootTest {
protected:
    void SetUp() override {
        InitDiskParam(&disk);
        disk.byPortNo = 3;
        // Copies 17 characters without a terminator, so this must follow InitDiskParam and relies
        // on the bytes after them being zero.
        std::memcpy(disk.szFlashId, "98DE98B272E10000X", 17);
        disk.pCmd = &cmd;
    }
    // Drops the closing \r\n, then splits at every comma. It knows nothing of quoted cells and
    // needs a line of at least two characters. Starting with one empty field keeps empty columns,
    // including a last one: 23 commas give 24 fields.
    std::vector<std::string> Fields(const std::string& line) {
        std::vector<std::string> f(1);
        for (char c : line.substr(0, line.size() - 2)) {
            if (c == ',')
                f.emplace_back();
            else
                f.back().push_back(c);
        }
        return f;
    }
    SmartCmd cmd;
    _STR_DISK_PARAM disk{};
};

TEST_F(SmartInfoFileTest, RomModeDriveLeavesIdentityAndCountersEmpty) {
    std::memcpy(cmd.info.data(), "TQ1.00.00", 9);
    SaveSmartInfo(&disk);
    const auto lines = Lines(root.ReadFile("UI_3/log/Smart/SmartInfo.csv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], smartinfo::HEADER);
    // Port and flash ID come from the disk parameters, so they are present even here. Capacity is
    // printed as a number, hence 0.00 where the other unread columns stay empty.
    EXPECT_EQ(lines[1], "3,ROM Mode,,,,98DE98B272E10000X,,,,0.00,,,,,,,,,,,,,,\r\n");
    EXPECT_TRUE(cmd.ramHeader.empty());  // nothing read but the information block
}

TEST_F(SmartInfoFileTest, FlyCodeDriveFillsEveryColumn) {
    std::memcpy(cmd.info.data() + 40, "TQ-G0-2.1", 9);
    SetIdentifyModelName(cmd.identify.data(), "TARQ SSD 512G");
    SetIdentifySerialNo(cmd.identify.data(), "SN0001");
    SetIdentifyFirmwareVer(cmd.identify.data(), "FW12");
    // In 512-byte sectors this is 1000215216 / 2097152 = 476.94 GiB, the value expected in column
    // 9.
    SetIdentifyCapacity(cmd.identify.data(), 1000215216);
    cmd.smart = SmartPage({{194, 0x1234002Aull}, {241, 3200}, {242, 64}, {12, 17}, {9, 250}, {5, 0}, {178, 26},
                           {197, 0xFFFFFFFEull}});
    std::memcpy(cmd.ram.data() + 12, "MP_V2.3", 7);
    SaveSmartInfo(&disk);
    SaveSmartInfo(&disk);
    const auto lines = Lines(root.ReadFile("UI_3/log/Smart/SmartInfo.csv"));
    // One header and two rows: the second save appends without repeating the header.
    ASSERT_EQ(lines.size(), 3u);
    const auto f = Fields(lines[1]);
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f[1], "Fly Code");
    EXPECT_EQ(f[2], "TARQ SSD 512G");
    EXPECT_EQ(f[4], "MP_V2.3");
    EXPECT_EQ(f[7], "SN0001");
    EXPECT_EQ(f[8], "FW12");
    EXPECT_EQ(f[9], "476.94");
    EXPECT_EQ(f[10], "42");   // the first raw byte only
    EXPECT_EQ(f[11], "100");  // 3200 x 32 / 1024
    EXPECT_EQ(f[12], "2");
    EXPECT_EQ(f[13], "17");
    EXPECT_EQ(f[14], "250");
    // Attribute 5 is on the page with value 0, so it prints "0"; an attribute missing from the
    // page leaves its cell empty.
    EXPECT_EQ(f[15], "0");
    EXPECT_EQ(f[16], "0x1a");
    EXPECT_EQ(f[17], "");     // B5 absent
    EXPECT_EQ(f[21], "-2");   // C5 as a signed 32-bit value
    EXPECT_EQ(cmd.ramHeader, (std::vector<BYTE>{0x00, 0xA8, 0x45, 0x00, 1, 0, 0, 0}));
}

TEST_F(SmartInfoFileTest, DriveTextsCannotBreakTheLineOrStartAFormula) {
    // A comma, quote, CR or LF puts the cell in quotes, with inner quotes doubled. A leading =, +,
    // -, @, tab or CR gets an apostrophe in front, which lands inside the quotes when both rules
    // apply, as with "=a,b".
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"plain", "plain"},       {"a,b", "\"a,b\""},        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"x\r\ny", "\"x\r\ny\""}, {"=1+2", "'=1+2"},         {"+x", "'+x"},
        {"-x", "'-x"},            {"@SUM(A1)", "'@SUM(A1)"}, {"=a,b", "\"'=a,b\""},
        {"\t=1", "'\t=1"},        {"\r=1", "\"'\r=1\""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvCell(c.in), c.out) << c.in;

    _STR_SMART_SUMMARY rec;
    InitSmartSummary(rec);
    std::array<BYTE, 512> identify{}, ram{};
    SetIdentifyModelName(identify.data(), "=HYPERLINK(\"x\"),1");
    // 12 + 500 = 512, so the text runs to the very end of the page and only the length limit can
    // stop it.
    std::memset(ram.data() + 12, 'V', 500);  // no terminator: cut at 63 characters
    const auto smart = SmartPage({});
    FillSmartSummary(rec, 1, "ID", true, identify.data(), smart.data(), ram.data());
    const std::string line = BuildSmartInfoLine(rec);
    // The first newline found is the last character, so the record stays on a single line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find("\"'=HYPERLINK(\"\"x\"\"),1\""), std::string::npos);
    // The commas on both sides prove that exactly 63 characters were kept.
    EXPECT_NE(line.find("," + std::string(63, 'V') + ","), std::string::npos);
}

TEST(AdvanceMapBlksTest, EachBlockOnceInWalkOrderWithoutCap) {
    const auto row = [](BYTE ch, BYTE ce, DWORD block, DWORD page) {
        TAB_PAGE_ADDR r{};
        // The channel sits in the low byte and the CE in the next one, so channel 1 with CE 1
        // gives 0x101.
        r.dwLunKey = DWORD{ch} | DWORD{ce} << 8;
        r.dwBlock = block;
        r.dwPage = page;
        return r;
    };
    adv::AllocMap map;
    adv::UnitAlloc a;
    // Block 50 comes up again on page 1 here and on page 2 in the next unit, yet is expected once,
    // with page 0. The same block number under CE 1 counts as a different block.
    a.indexRows = {row(1, 0, 50, 0), row(1, 0, 50, 1), row(1, 0, 51, 0)};
    adv::UnitAlloc b;
    b.indexRows = {row(1, 0, 50, 2), row(1, 1, 50, 0)};
    b.copyRows = {{row(1, 1, 70, 0)}};  // copy rows are not index rows
    // Key 1 is filled before key 0, but the blocks of key 0 are expected first: the walk follows
    // the keys, not the order of insertion.
    map[1] = {a, b};
    adv::UnitAlloc many;
    for (DWORD i = 0; i < 300; ++i) many.indexRows.push_back(row(0, 0, 1000 + i, 0));
    map[0] = {many};
    CAlgBlkManage blocks;
    AddAdvanceMapBlks(map, blocks);
    std::vector<std::tuple<int, int, DWORD, DWORD>> got;
    for (const auto& [n, e] : blocks.Entries()) {
        got.emplace_back(e.addr.byCh, e.addr.byCe, e.addr.dwBlock, e.addr.dwPage);
        EXPECT_EQ(e.aKind[0], 0xA0);
    }
    // Must be an ASSERT, since the checks below index up to got[302].
    ASSERT_EQ(got.size(), 300u + 3u);
    EXPECT_EQ(got[0], std::make_tuple(0, 0, DWORD{1000}, DWORD{0}));
    EXPECT_EQ(got[299], std::make_tuple(0, 0, DWORD{1299}, DWORD{0}));
    EXPECT_EQ(got[300], std::make_tuple(1, 0, DWORD{50}, DWORD{0}));
    EXPECT_EQ(got[301], std::make_tuple(1, 0, DWORD{51}, DWORD{0}));
    EXPECT_EQ(got[302], std::make_tuple(1, 1, DWORD{50}, DWORD{0}));
}

}  // namespace

namespace {

using AdvanceRdtStepTest = testsupport::ToolTreeTest;

TEST_F(AdvanceRdtStepTest, EraseScanReturnsAtOnceTouchingNothing) {
    Conf()->SetScanType(4);
    _STR_RDT_STATISTIC stat{};
    // Nonzero starting values make a reset to zero visible as well as any other write.
    stat.programBad = 5;
    ULONGLONG lg = 7;
    std::int32_t fail = 0;
    std::vector<scan::RdtBlkEntry> list;
    scan::RdtRecordTable adv;
    AdvanceRdtInputs in;  // no drive, no managers: none may be reached
    in.stat = &stat;
    in.lgWrCnt = &lg;
    in.inheritFail = &fail;
    in.blockList = &list;
    in.advanceRdt = &adv;
    EXPECT_TRUE(GetRdtAdvanceInfo(in));
    EXPECT_EQ(stat.programBad, 5);
    EXPECT_EQ(lg, 7u);
    EXPECT_TRUE(adv.empty());
    EXPECT_FALSE(root.Exists("UI_3/log")) << "no log folder written";
}

}  // namespace
