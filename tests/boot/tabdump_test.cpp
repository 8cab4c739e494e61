/*
 * Checks the two dumps of boot requests below UI_3/log: OutputTabInfoCsv, which appends lines to a
 * CSV file in code page 936, and OutputAlgTabBin, which writes the data of requests to binary
 * files chosen by kind. Req makes requests with fixed fields, so the expected text and file names
 * can be written out by hand. The last test passes an extent function that limits how many bytes
 * may be read behind a pointer.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/TabDump.h"
#include "tests/support/ToolTree.h"

namespace {

// Returns an empty string if the converter can't be opened or the input is not valid, which the
// caller checks for.
std::string FromCp936(const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Three bytes of output for each input byte are enough: ASCII stays one byte, and a two-byte
    // character becomes at most three in UTF-8.
    std::string out(in.size() * 3, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = out.data();
    std::size_t srcLeft = in.size(), dstLeft = out.size();
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) return {};
    // dstLeft is the unused part of the buffer, so the difference is the number of bytes written.
    out.resize(out.size() - dstLeft);
    return out;
}

class TabDumpTest : public testsupport::ToolTreeTest {
protected:
    // CE and LUN are left at their defaults, which the expected line and file names show as 0. The
    // row is set in both fields because the binary files are named by dwRowAgain.
    _STR_TAB_ADDR_INFO Req(DWORD kind, DWORD row, WORD pieceNo, BYTE* data, DWORD len) {
        _STR_TAB_ADDR_INFO r;
        r.dwTabKind = kind;
        r.dwRow = r.dwRowAgain = row;
        r.wPieceNo = pieceNo;
        r.wPieceCnt = 5;
        r.dwBlkOrPoint = 0x12;
        r.dwLen = len;
        r.wDmaLen = 1024;
        r.byEccMode = 40;
        r.byCh = 1;
        r.dwBlock = 7;
        r.dwColumn = 0x200;
        r.pData = data;
        return r;
    }
    std::string Read(const std::string& rel) { return root.ReadFile("UI_3/log/P1/" + rel); }
    bool Has(const std::string& rel) { return root.Exists("UI_3/log/P1/" + rel); }
};

TEST_F(TabDumpTest, CsvAppendsHeaderAndLines) {
    BYTE buf[16] = {};
    TAB_MAP a, b;
    ASSERT_TRUE(a.Insert(Req(1, 0x100, 0, buf, 512)));
    ASSERT_TRUE(b.Insert(Req(23, 0x200, 1, buf, 512)));
    OutputTabInfoCsv("P1", {a}, {b});
    // Even empty lists add a header line, so the file then holds two; the second search starts at
    // position 1 to step over the first.
    OutputTabInfoCsv("P1", {}, {});
    const std::string text = Read("tabInfo.csv");
    const std::string header =
        "表格类型,BOOT序号,表格共分多少段,段号,数据长度,DMA长度,ECC模式,跳列,Randomize,CH,CE,LUN,PLN,BLK,PAGE,COL\r\n";
    const std::string utf8 = FromCp936(text);
    ASSERT_FALSE(utf8.empty());
    EXPECT_EQ(utf8.find(header), 0u);
    EXPECT_NE(utf8.find(header, 1), std::string::npos);  // the second call's header
    // This part is plain ASCII, so it can be looked up in the raw bytes. Values appear in
    // hexadecimal: 512 as 0x00200, DMA length 1024 as 0x0400, ECC mode 40 as 0x28.
    EXPECT_NE(text.find("bootTab:1,0x012,0x05,0x00,0x00200,0x0400,0x28,0x00,0x00,0x01,0x00,0x00,0x00,0x0007,0x00100,"
                        "0x00200\r\n"),
              std::string::npos);
    // Kind 23 has no name, so its line begins with the colon.
    EXPECT_NE(text.find("\n:23,"), std::string::npos);
}

TEST_F(TabDumpTest, BinaryFilesPerKind) {
    std::vector<BYTE> one(64, 1), two(64, 2), three(64, 3);
    TAB_MAP a, b;
    ASSERT_TRUE(a.Insert(Req(1, 0x100, 0, one.data(), 64)));
    ASSERT_TRUE(a.Insert(Req(3, 0x300, 0, one.data(), 64)));
    // Kind 2 goes to CodeBuf under its piece number, here 4, and not under its row.
    ASSERT_TRUE(a.Insert(Req(2, 0x400, 4, three.data(), 64)));
    ASSERT_TRUE(a.Insert(Req(4, 0x500, 0, nullptr, 64)));  // no data: skipped
    // Same kind, row and position as the first request of a, so both go to one file and the later
    // map overwrites it.
    ASSERT_TRUE(b.Insert(Req(1, 0x100, 0, two.data(), 64)));
    OutputAlgTabBin("P1", {a, b});
    EXPECT_EQ(Read("tabInfo/algTab_ch1_ce0_lun0_00000100.bin"), std::string(64, '\2'));  // the last wins
    EXPECT_TRUE(Has("CodeInfo/algTab_ch1_ce0_lun0_codetype1.bin"));
    EXPECT_TRUE(Has("tabInfo/algTab_ch1_ce0_lun0_00000300.bin"));
    EXPECT_FALSE(Has("CodeInfo/algTab_ch1_ce0_lun0_codetype3.bin"));
    EXPECT_TRUE(Has("CodeBuf/algTab_ch1_ce0_lun0_seg4.bin"));
    EXPECT_FALSE(Has("tabInfo/algTab_ch1_ce0_lun0_00000500.bin"));
    // With nothing to write, not even the directory is made.
    OutputAlgTabBin("P2", {});
    EXPECT_FALSE(root.Exists("UI_3/log/P2/tabInfo"));
}

// With the builder's extent, a request longer than the bytes behind its data
// (or pointing outside the builder's buffers) is not read; the rest are written.
TEST_F(TabDumpTest, RequestsLongerThanTheirBufferAreSkipped) {
    std::vector<BYTE> page(64, 7), foreign(64, 9);
    // Offset 32 of the 64-byte page leaves 32 bytes, so a request for 32 is written and one for 33
    // is skipped. A pointer outside the page gives no value at all, which also means skip.
    const TAB_DATA_EXTENT extent = [&page](const BYTE* p) -> std::optional<std::size_t> {
        if (p < page.data() || p >= page.data() + page.size()) return std::nullopt;
        return page.size() - static_cast<std::size_t>(p - page.data());
    };
    TAB_MAP a;
    ASSERT_TRUE(a.Insert(Req(11, 0x100, 0, page.data(), 64)));       // the whole page
    ASSERT_TRUE(a.Insert(Req(11, 0x200, 0, page.data() + 32, 32)));  // its second half
    ASSERT_TRUE(a.Insert(Req(11, 0x300, 0, page.data() + 32, 33)));  // one byte past the page
    ASSERT_TRUE(a.Insert(Req(11, 0x400, 0, foreign.data(), 16)));    // none of the builder's
    OutputAlgTabBin("P1", {a}, extent);
    EXPECT_EQ(Read("tabInfo/algTab_ch1_ce0_lun0_00000100.bin"), std::string(64, '\7'));
    EXPECT_EQ(Read("tabInfo/algTab_ch1_ce0_lun0_00000200.bin"), std::string(32, '\7'));
    EXPECT_FALSE(Has("tabInfo/algTab_ch1_ce0_lun0_00000300.bin"));
    EXPECT_FALSE(Has("tabInfo/algTab_ch1_ce0_lun0_00000400.bin"));
}

}  // namespace
