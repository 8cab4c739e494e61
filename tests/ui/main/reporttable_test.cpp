/*
 * Checks the CSV reports and the result summary, from single cells up to whole files read back
 * from a temporary root. A batch begins with Setup, which fixes the file name prefix; WriteRow
 * then adds one line per drive, and the sort calls reorder finished files by sample number.
 * Writing is queued, so the tests flush or drain before they read. Most expected lines are spelled
 * out in full, so a change in column order or cell format shows up here.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempToolRoot.h"
#include "drivemodel/DiskParam.h"
#include "ui/main/ReportTable.h"
#include "ui/main/ReportTitles.h"

using namespace uimain;

namespace {

// Splits at each CR LF, including one inside a quoted cell, so a row with such a cell comes back
// as two entries. Text left after the last CR LF fails the check.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

// Each title is followed by a comma, the last one too, which is why the rows also end with a
// comma.
std::string Header(std::initializer_list<const char*> titles) {
    std::string h;
    for (const char* t : titles) h += std::string(t) + ",";
    return h;
}

// A batch of rows in a temporary tool root; the prefix's time is fixed.
struct ReportFixture : ::testing::Test {
    // Declared before prefix, because the prefix's path is built from root.Host() and members are
    // initialised in this order.
    testsupport::TempToolRoot root;
    CReportTables tables{"host1"};
    CReportPrefixInput prefix{true, root.Host() + "/moved", "8.1.2.3", 1700000000};

    // A complete row for a drive; tests change only what they are about. rdtResult is not set
    // here, so a K2 row made this way has no RDT values.
    CReportRowInput Row(const std::string& stage, const std::string& sample, bool passed = true) {
        CReportRowInput in;
        in.stage = stage;
        in.sampleNo = sample;
        in.materialType = "MT";
        in.flashSelect = "a,b,XY123(A1)B,c";
        in.flashId = "98DE98B2";
        in.channels = 2;
        in.ces = 4;
        in.planeNum = 2;
        in.runSeconds = 3930;  // 01:05:30
        in.capacityText = "Capacity:256GB";
        in.totalBadText = "TB:47(LB:4)(DB:5)";
        in.passed = passed;
        in.errorCode = 4001;
        in.errorText = "Port 1:Run time out.";
        return in;
    }
    std::string Read(const std::string& file) {
        tables.Flush();
        return testsupport::ReadHostFile(std::filesystem::path(root.Host()) / "moved/log/2.3" /
                                         ("host1_" + StampOf(prefix.now) + "_" + file));
    }
    // Uses local time, as the report names do, so the tests hold in any time zone.
    static std::string StampOf(std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
        return buf;
    }
};

}  // namespace

TEST(ReportCells, CsvQuotingAndDefusing) {
    // A leading '=', '+', '-', '@', tab or CR would make a spreadsheet read the cell as a formula,
    // so it gets an apostrophe. Plain numbers such as -5 and a single "-" are left alone. The
    // apostrophe goes in before the quoting, so "=a,b" becomes '=a,b inside the quotes.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"=1+1", "'=1+1"},     {"a,b", "\"a,b\""},      {"x\r\ny", "\"x\r\ny\""}, {"-", "-"},
        {"-5", "-5"},          {"+3.25", "+3.25"},      {"-1-2", "'-1-2"},       {"@x", "'@x"},
        {"\tx", "'\tx"},       {"\rx", "\"'\rx\""},     {"a\"b", "\"a\"\"b\""},  {"=a,b", "\"'=a,b\""},
        {"plain text", "plain text"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvCell(c.in), c.out) << c.in;
}

TEST(ReportCells, CellsFromTileTextsAndSettings) {
    // The tile counts in units of 2^30 bytes and the report in 10^9: 256 x 1.0737 is 274.88,
    // rounded to 275.
    EXPECT_EQ(CapacityCell("Capacity:256GB"), "275G");
    EXPECT_EQ(CapacityCell("256G"), "275G") << "no ':' reads from the start";
    EXPECT_EQ(CapacityCell("Capacity:"), "");
    EXPECT_EQ(BadBlockCell("TB:47(LB:4)(DB:5)"), "47");
    // A total with no digits before the bracket counts as 0, as does an empty text.
    EXPECT_EQ(BadBlockCell("TB:(LB:0)"), "0");
    EXPECT_EQ(BadBlockCell(""), "0");
    // Takes the third comma field and cuts it after the closing bracket, so the B is dropped. A
    // field without brackets gives an empty model.
    EXPECT_EQ(FlashModelFromSelect("a,b,XY123(A1)B,c"), "XY123(A1)");
    EXPECT_EQ(FlashModelFromSelect("a,b,XY123"), "");
    EXPECT_EQ(FlashModelFromSelect("a,b(1)"), "") << "fewer than three fields";
    // The code comes first, then the text between the ':' and the final full stop. A passed run
    // gives an empty remark whatever the code and text are.
    EXPECT_EQ(RemarkCell(false, 4001, "Port 1:Run time out."), "4001:Run time out");
    EXPECT_EQ(RemarkCell(false, 7, ""), "7:");
    EXPECT_EQ(RemarkCell(true, 7, "x:y"), "");
    // The last argument marks a stop by the operator; it replaces the error text but keeps the
    // code.
    EXPECT_EQ(RemarkCell(false, 8116, "[8116:Firmware code step failed (CodeManage 16)]", true),
              "8116:Stopped by the operator");
    EXPECT_EQ(PlaneModeText(4), "Multi Plane");
    EXPECT_EQ(PlaneModeText(3), "");
    // The three flags stand for erase, program and read, in that order; the modes that are off are
    // left out of the text.
    EXPECT_EQ(TestModeText(1, 0, 1), "Erase Read");
    // Keeps what follows the second dot, and the whole text when there are fewer dots.
    EXPECT_EQ(VersionTail("8.1.2.3"), "2.3");
    EXPECT_EQ(VersionTail("8.1"), "8.1");
}

TEST(ReportCells, TitlesAreCodePage936OfTheirUtf8Spelling) {
    iconv_t cd = iconv_open("CP936", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (const CGeneratedTitle& t : GENERATED_TITLES) {
        std::string in = t.utf8;
        // Code page 936 needs at most two bytes per character, so twice the UTF-8 length is enough
        // room. iconv counts dstLeft down, and the resize below cuts off what was not used.
        std::string out(in.size() * 2 + 4, '\0');
        char* src = in.data();
        std::size_t srcLeft = in.size();
        char* dst = out.data();
        std::size_t dstLeft = out.size();
        ASSERT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<std::size_t>(-1)) << t.utf8;
        out.resize(out.size() - dstLeft);
        EXPECT_EQ(out, t.cp936) << t.utf8;
    }
    iconv_close(cd);
    // Compares one title with fixed bytes, so the check does not rest on the table and iconv
    // alone.
    EXPECT_STREQ(rpt::SAMPLE_NO, "\xd1\xf9\xc6\xb7\xb1\xe0\xba\xc5");
}

TEST(ReportCells, RowFromTheRecord) {
    _STR_DISK_PARAM rec{};
    InitDiskParam(&rec);
    std::memset(rec.szFlashId, 'A', sizeof(rec.szFlashId));  // no terminator: the field bounds it
    rec.tChannelModel.byChannelNum = 4;
    rec.tCeModel.byCeNum = 2;
    CReportRowInput in;
    FillReportRecord(rec, in);
    // With every byte filled, the length has to equal the field's size; reading on to a zero byte
    // would run into the members behind it.
    EXPECT_EQ(in.flashId, std::string(sizeof(rec.szFlashId), 'A'));
    EXPECT_EQ(in.channels, 4);
    EXPECT_EQ(in.ces, 2);
}

TEST_F(ReportFixture, K2BatchIsOneFileSortedBySampleNumber) {
    // The third argument says whether a port is already running. With false, Setup opens a new
    // batch and takes the given prefix; with true, as in the loop, the batch's first prefix stays,
    // and all five rows reach one file.
    tables.Setup("K2", 8, false, prefix);
    const char* samples[] = {"b2", "=1+1", "a,b", "x\r\ny", "A1"};
    for (int port = 0; port < 5; ++port) {
        // A start during the batch keeps its prefix, even a second later.
        tables.Setup("K2", 8, true, {true, prefix.moveLogPath, prefix.version, prefix.now + 1});
        // Only port 2, the sample "a,b", fails, so only its line carries a remark.
        ASSERT_TRUE(tables.WriteRow(port, Row("K2", samples[port], port != 2), prefix));
    }
    tables.SortBatch();  // queued behind the rows, without waiting for them
    // Read flushes the queue, so the five rows and the sort behind them are done before the file
    // is opened.
    const std::vector<std::string> k2 = Lines(Read("K2.csv"));
    // One header, one line per row; the quoted sample "x\r\ny" spans two.
    ASSERT_EQ(k2.size(), 7u);
    EXPECT_EQ(k2[0], Header({rpt::SEQ, rpt::PC_NAME, rpt::STAGE, rpt::SAMPLE_NO, rpt::MATERIAL_TYPE, rpt::TEST_PC_NO,
                             rpt::HUB_NO, rpt::RACK_NO, rpt::RELAY_NO, rpt::DEPEND, rpt::FLASH_MODEL, rpt::FLASH_ID,
                             rpt::PLANE_MODE, rpt::FLASH_CONF, rpt::SECONDS, rpt::CAPACITY, rpt::BAD_BLOCKS,
                             rpt::RESULT, rpt::REMARK}));
    // Sorted by sample number, upper-cased, byte by byte: "'=1+1" < "A,B" < "A1" < "B2" < "X\r\nY".
    EXPECT_EQ(k2[1], "2,host1,K2,'=1+1,MT,,,,,,XY123(A1),98DE98B2,Two Plane,XY123(A1)-2*4,3930,275G,47,PASS,,");
    // The sort compares the cell's value, not its quoted spelling. The raw text starts with a
    // quote, 0x22, which would come before the apostrophe, 0x27, and put this line first. The
    // number 3 shows that lines keep the sequence they were written with.
    EXPECT_EQ(k2[2], "3,host1,K2,\"a,b\",MT,,,,,,XY123(A1),98DE98B2,Two Plane,XY123(A1)-2*4,3930,275G,47,FAIL,"
                     "4001:Run time out,");
    EXPECT_EQ(k2[3].substr(0, 14), "5,host1,K2,A1,");
    EXPECT_EQ(k2[4].substr(0, 14), "1,host1,K2,b2,");
    // The sample holds a CR LF inside its quotes, so Lines cuts the row here; the next entry is
    // its second half. The sort has to move both halves together.
    EXPECT_EQ(k2[5], "4,host1,K2,\"x");
    EXPECT_EQ(k2[6].substr(0, 6), "y\",MT,");

    // A K2 row goes into two files, and SortBatch reorders only the first, so the RDT file still
    // begins with port 0's row.
    const std::vector<std::string> rdt = Lines(Read("K2_RDT.csv"));
    ASSERT_EQ(rdt.size(), 7u);
    EXPECT_EQ(rdt[1].substr(0, 14), "1,host1,K2,b2,") << "K2_RDT is not sorted";
    // Without an RDT result every RDT cell is "-" and the RDT result FAIL.
    EXPECT_NE(rdt[1].find(",98DE98B2,-,-,-,-,-,-,-,Two Plane,-,-,-,275G,XY123(A1)-2*4,-,-,-,-,-,-,-,FAIL,PASS,,"),
              std::string::npos)
        << rdt[1];
}

TEST_F(ReportFixture, K2RdtCellsFromTheResult) {
    tables.Setup("K2", 8, false, prefix);
    CRdtReportResult r;
    // The settings become texts: REF_MODE 1 is "1:No Reference Mode", SCAN_RETRY_EN gives "Y", a
    // program threshold of 0 reads "Don't care" and a read threshold of 9 reads "9 Counts". The
    // loop counts are printed as they are, and the ECC limits get " bit" behind them.
    r.head.REF_MODE = 1;
    r.head.SCAN_RETRY_EN = 1;
    r.head.PROGRAM_FAIL_CNT_TH = 0;
    r.head.READ_FAIL_CNT_TH_LUN = 9;
    r.head.SLC_LOOP = 2;
    r.head.TLC_LOOP = 3;
    r.head.SLC_ECC_TH = 40;
    r.head.TLC_ECC_TH = 70;
    r.head.IS_ERASE = r.head.IS_PROGRAM = r.head.IS_READ = 1;
    r.head.WRITE_READ_SQ = 1;
    r.head.LED_MODE = 1;
    // The words come out in another order than they lie here: 16, 12, 20, 24, 11, then 10, which
    // is the last word, 600, divided by 60.
    const std::uint32_t detail[10] = {11, 0, 1, 12, 16, 20, 24, 0, 0, 600};
    std::memcpy(r.detail.data(), detail, sizeof(detail));
    CReportRowInput in = Row("K2", "S1");
    // The input only points at r, so r has to live through WriteRow. The first PASS in the
    // expected line belongs to the RDT result, the second to the run.
    in.rdtResult = &r;
    ASSERT_TRUE(tables.WriteRow(0, in, prefix));
    const std::vector<std::string> rdt = Lines(Read("K2_RDT.csv"));
    ASSERT_EQ(rdt.size(), 2u);
    EXPECT_NE(rdt[1].find(",98DE98B2,1:No Reference Mode,2,40 bit,3,70 bit,Erase Program Read,Write All Block Then Read,"
                          "Two Plane,Y,Don't care,9 Counts,275G,XY123(A1)-2*4,16,12,20,24,11,10,Low Active,PASS,PASS,,"),
              std::string::npos)
        << rdt[1];
}

TEST_F(ReportFixture, K1RowAndNewBatchStartsANewFile) {
    tables.Setup("K1", 8, false, prefix);
    CReportRowInput in = Row("K1", "S1");
    // K1 takes its RDT cells from the parameters, not from a result. A REF_MODE of 7 has no text
    // and leaves its cell empty, and limits that were not set read "0 bit".
    in.rdtParam.REF_MODE = 7;
    in.rdtParam.SLC_LOOP = 1;
    in.rdtParam.IS_READ = 1;
    // Port 7 is the last of the eight rows Setup asked for.
    ASSERT_TRUE(tables.WriteRow(7, in, prefix));
    const std::vector<std::string> k1 = Lines(Read("K1.csv"));
    ASSERT_EQ(k1.size(), 2u);
    EXPECT_EQ(k1[1], "1,host1,K1,S1,MT,,,,,,XY123(A1),98DE98B2,,1,0 bit,0,0 bit,Read,Write One Block Then Read,Two Plane,"
                     "XY123(A1)-2*4,3930,275G,47,PASS,,");

    // The next batch (no port running) has a prefix of its own; its file starts at 1 again.
    const std::string first = tables.Prefix();
    // The stamp counts whole seconds, so a later time is needed for a different file name. Setup
    // has to follow, because changing the input alone does not start a new batch.
    prefix.now += 60;
    tables.Setup("K1", 8, false, prefix);
    EXPECT_NE(tables.Prefix(), first);
    ASSERT_TRUE(tables.WriteRow(0, in, prefix));
    const std::vector<std::string> next = Lines(Read("K1.csv"));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1].substr(0, 2), "1,");

    // Removed by the operator between two rows: the next row starts the file again.
    ASSERT_TRUE(std::filesystem::remove(root.Host() + "/moved/log/2.3/host1_" + StampOf(prefix.now) + "_K1.csv"));
    // The Read above has emptied the queue, so the file was complete when it was removed. This row
    // has to bring back the header and number itself 1, although the batch is the same.
    ASSERT_TRUE(tables.WriteRow(1, in, prefix));
    const std::vector<std::string> again = Lines(Read("K1.csv"));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].substr(0, 5), std::string(rpt::SEQ) + ",");
    EXPECT_EQ(again[1].substr(0, 2), "1,");
}

TEST_F(ReportFixture, EachStageSortsItsOwnFilesBySampleNumber) {
    // The sample number is the fourth column: the nested finds locate the third comma, and the
    // text up to the next one is taken. Counting commas works because no cell before it is quoted
    // here. The header line is skipped.
    auto firstSamples = [&](const std::string& file) {
        std::vector<std::string> samples;
        const std::vector<std::string> lines = Lines(Read(file));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::size_t a = lines[i].find(',', lines[i].find(',', lines[i].find(',') + 1) + 1);
            samples.push_back(lines[i].substr(a + 1, lines[i].find(',', a + 1) - a - 1));
        }
        return samples;
    };
    for (const char* stage : {"K1", "K2"}) {
        tables.Setup(stage, 8, false, prefix);
        ASSERT_TRUE(tables.WriteRow(0, Row(stage, "S9"), prefix));
        ASSERT_TRUE(tables.WriteRow(1, Row(stage, "S1"), prefix));
        // The order S9, S1 is read back after this call, which shows that the queued sort for K3
        // left the files alone.
        tables.SortStage("K3");  // another stage's files stay as written
        EXPECT_EQ(firstSamples(std::string(stage) + ".csv"), (std::vector<std::string>{"S9", "S1"})) << stage;
        tables.SortStage(stage);
        EXPECT_EQ(firstSamples(std::string(stage) + ".csv"), (std::vector<std::string>{"S1", "S9"})) << stage;
    }
    // SortStage covers both files of K2, unlike SortBatch, which leaves the RDT file in writing
    // order.
    EXPECT_EQ(firstSamples("K2_RDT.csv"), (std::vector<std::string>{"S1", "S9"})) << "K2 sorts its RDT file too";
}

// Two drives in a row on one port, the second with fewer cells set: nothing of
// the first (its remark, its RDT counts) shows in the second's line, and the
// PC name is there again.
TEST_F(ReportFixture, APortsRowStartsEmptyForItsNextDrive) {
    // The table and the test share the writer, so the test can drain it before reading the file.
    auto writer = std::make_shared<CReportWriter>();
    CReportTable t(writer, "host1");
    for (const char* title : {rpt::SEQ, rpt::PC_NAME, rpt::SAMPLE_NO, rpt::ERASE_FAIL, rpt::REMARK}) t.AddTitle(title);
    // The titles are added first, because Build lays out the rows from them. Four rows make port 3
    // the last one.
    t.Build(4);
    const std::string path = root.Host() + "/rows.csv";
    t.SetCell(3, rpt::SAMPLE_NO, "S1");
    t.SetCell(3, rpt::ERASE_FAIL, "17");
    t.SetCell(3, rpt::REMARK, "4001:Run time out");
    t.WriteRow(3, path);
    // WriteRow empties the port's row as soon as the line is queued and puts the PC name back, so
    // the next drive has to set its other cells again.
    EXPECT_EQ(t.Cell(3, rpt::REMARK), "");
    EXPECT_EQ(t.Cell(3, rpt::PC_NAME), "host1");
    t.SetCell(3, rpt::SAMPLE_NO, "S2");
    t.WriteRow(3, path);
    writer->Drain();
    const std::vector<std::string> lines = Lines(testsupport::ReadHostFile(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "1,host1,S1,17,4001:Run time out,");
    // The test never sets a sequence number; the table supplies 1 and 2 as it writes. The empty
    // ERASE_FAIL and REMARK cells, with the comma that ends each line, give the three commas after
    // S2.
    EXPECT_EQ(lines[2], "2,host1,S2,,,");
}

TEST_F(ReportFixture, NothingWrittenWithoutPathSampleOrReportStage) {
    CReportPrefixInput off = prefix;
    off.moveLogTo = false;
    tables.Setup("K3", 8, false, off);
    EXPECT_FALSE(tables.K3().IsBuilt()) << "no table without MOVE_LOG_TO";
    EXPECT_FALSE(tables.WriteRow(0, Row("K3", "S"), off));
    tables.Setup("K3", 8, false, prefix);
    EXPECT_FALSE(tables.WriteRow(0, Row("K3", ""), prefix)) << "no sample number";
    CReportPrefixInput noPath = prefix;
    // Setup was given a path, and only the row's own prefix lacks one, so WriteRow has to check
    // the path itself.
    noPath.moveLogPath.clear();
    EXPECT_FALSE(tables.WriteRow(0, Row("K3", "S"), noPath)) << "no MOVE_LOG_PATH";
    EXPECT_FALSE(tables.WriteRow(0, Row("K9", "S"), prefix)) << "a stage without reports";
    tables.Flush();
    // A refused row must not leave even a header behind, so the file does not exist after the
    // flush.
    EXPECT_FALSE(std::filesystem::exists(root.Host() + "/moved/log/2.3/host1_" + StampOf(prefix.now) + "_K3.csv"));
    ASSERT_TRUE(tables.WriteRow(0, Row("K3", "S"), prefix));
    // Two lines, the header and this row: the refused calls added nothing to the batch.
    EXPECT_EQ(Lines(Read("K3.csv")).size(), 2u);
}

TEST(ReportCells, ResultSummaryLine) {
    std::vector<BYTE> udp(UDP_BLOCK_SIZE, 0);
    // The version text lies at offset 12, the bad block count at 44 and the sector count at 368.
    // The numbers are copied bytewise, so their place in the block needs no alignment. Five bytes
    // take the closing zero of "V1.2" along.
    std::memcpy(udp.data() + 12, "V1.2", 5);
    const std::uint32_t sectors = 2097152, bad = 3;
    std::memcpy(udp.data() + 368, &sectors, 4);
    std::memcpy(udp.data() + 44, &bad, 4);
    CResultSummaryInput in;
    in.port = 3;
    in.instanceId = "ERR";
    in.disk = 5;
    in.flashId = "98DE";
    in.stage = "K1";
    in.tileInfo = "STATUS: [FW01_F]";
    in.controller = "T1";
    in.udp = udp.data();
    // Added to the 3 in the block, which gives the 5 in the bad count column.
    in.rdtBadBlockCount = 2;
    in.errorCode = 0;
    in.passed = true;
    in.now = 1700000000;
    const std::string line = BuildResultSummary(in);
    const std::size_t brk = line.find("\r\n");
    ASSERT_NE(brk, std::string::npos);
    // The summary is a title line and a value line. The columns from FW onward carry the stage in
    // front, so the same summary from another stage has different titles.
    const std::string t = std::string("PortNo,INSTANCEID,") + summary::DISK_LETTER + ",FlashID," + summary::FLASH_NAME +
                          ",(K1)FW,(K1)" + summary::CONTROLLER + ",(K1)" + summary::MP_MODE + ",(K1)" +
                          summary::TOOL_VERSION + ",(K1)" + summary::ERROR_CODE + ",(K1)" + summary::TEST_DATE +
                          ",(K1)" + summary::CAPACITY + ",(K1)" + summary::BAD_COUNT + ",(K1)" + summary::RESULT + ",";
    EXPECT_EQ(line.substr(0, brk), t);
    std::tm tm{};
    const std::time_t now = in.now;
    localtime_r(&now, &tm);
    char date[16];
    std::strftime(date, sizeof(date), "%Y-%m-%d", &tm);
    // The FW value is the part of the tile text between the square brackets, and the unset flash
    // name shows as one space. 2097152 sectors at 2048 per MB give 1024MB. The value line ends
    // without a comma or CR LF.
    EXPECT_EQ(line.substr(brk + 2), "3,ERR,5,98DE, ,FW01_F,T1,K1,V1.2,0," + std::string(date) + ",1024MB,5,PASS");
}

TEST(ReportCells, ResultSummaryDriveTextsStayInTheirFields) {
    // Texts read from the drive: none may add a field or a line for the
    // peers, nor start a formula.
    std::vector<BYTE> udp(UDP_BLOCK_SIZE, 0);
    // Holds both a comma and a line break, followed by the array's closing zero, which sizeof
    // counts.
    const char version[] = "V1,2\r\nX";
    std::memcpy(udp.data() + 12, version, sizeof version);
    CResultSummaryInput in;
    in.port = 3;
    in.instanceId = "USB\\A,B";
    in.flashId = "98,DE";
    in.flashName = "=cmd|x";
    in.stage = "K1";
    in.tileInfo = "[F\"W,1]";
    in.controller = "\tT1";
    in.udp = udp.data();
    in.now = 1700000000;
    const std::string line = BuildResultSummary(in);
    const std::size_t brk = line.find("\r\n");
    ASSERT_NE(brk, std::string::npos);
    const std::string values = line.substr(brk + 2);
    // Compares the fields up to the stage cell. Commas and quotes lead to quoting, a leading '='
    // or tab gets an apostrophe, and the disk that was not set prints as 0.
    EXPECT_EQ(values.substr(0, values.find(",K1,")),
              "3,\"USB\\A,B\",0,\"98,DE\",'=cmd|x,\"F\"\"W,1\",'\tT1");
    // The CR LF in the version becomes one space, where CsvCell would keep it inside quotes; a
    // summary has to stay one value line for those who read it. The comma still calls for the
    // quotes.
    EXPECT_NE(values.find(",K1,\"V1,2 X\",0,"), std::string::npos) << values;
}
