// The operator texts of the error numbers: one parser for every reader, and
// the tables the station ships, built from the error table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/ErrcodeDescribe.h"
#include "common/ErrorCode.h"

TEST(ErrcodeDescribe, FieldsAsTheReadersTakeThem) {
    const std::string table =
        "ErrCode,Describe,Explanation,Suggestion\r\n"
        "5175,Read/write check failed,Production flow step failed,Check the drive, then the cable\r\n"
        "0x1389,Hex\r\n"
        "\r\n"
        "no number,kept as written\n"  // a bare LF ends a line too
        "1234,Operator text of 1234";
    const auto all = ParseErrcodeDescribe(table);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].code, "5175");
    EXPECT_EQ(all[0].text, "Read/write check failed");
    EXPECT_EQ(all[0].explanation, "Production flow step failed");
    EXPECT_EQ(all[0].suggestion, "Check the drive, then the cable");
    EXPECT_EQ(all[1].code, "0x1389");
    EXPECT_EQ(all[1].explanation, "");
    EXPECT_EQ(all[2].code, "no number");
    EXPECT_EQ(all[2].text, "kept as written");
    EXPECT_EQ(all[3].text, "Operator text of 1234");
}

TEST(ErrcodeDescribe, LookupTakesTheDecimalCodeWhole) {
    const std::string table =
        "ErrCode,Describe\r\n"
        "0x1389,Hex\r\n"
        "012,Octal twelve\r\n"
        "70537,Low sixteen bits are 5001\r\n"
        "1234,Operator text of 1234\r\n"
        "5047,Digits 34 inside a text\r\n"
        "  34 ,Blanks around the code\r\n"
        "-5,Negative\r\n"
        "5001,Decimal 5001\r\n"
        "5001,A second line for 5001";
    const struct {
        int errNo;
        const char* text;  // nullptr: not found
    } cases[] = {{5001, "Decimal 5001"},  // neither 0x1389 nor 70537
                 {10, nullptr},           {12, nullptr},  // 012 is no decimal code
                 {70537, "Low sixteen bits are 5001"},
                 {5001 + 65536 * 2, nullptr},
                 {34, "Blanks around the code"},  // not 1234's line, nor 5047's text
                 {-5, "Negative"},         {0, nullptr}};
    for (const auto& c : cases) {
        const auto found = FindErrcodeDescribe(table, c.errNo);
        ASSERT_EQ(found.has_value(), c.text != nullptr) << c.errNo;
        if (c.text) {
            EXPECT_EQ(found->text, c.text) << c.errNo;
        }
    }
    EXPECT_FALSE(FindErrcodeDescribe("5175,header only", 5175).has_value()) << "the first line is the header";
}

TEST(ErrcodeDescribe, ShippedTablesCoverEveryNumberTheStationSets) {
    std::set<std::string> numbers = {std::to_string(ERR_NO_NOT_IN_TABLE), "4001"};
    for (const _STR_ERR_CODE_ITEM& item : GetErrCodeTable()) numbers.insert(std::to_string(item.wErrNo));
    for (bool english : {true, false}) {
        const std::string table = BuildErrcodeDescribeTable(english);
        const auto entries = ParseErrcodeDescribe(table);
        std::set<std::string> listed;
        for (const CErrcodeDescribe& e : entries) {
            EXPECT_TRUE(listed.insert(e.code).second) << "twice: " << e.code;
            EXPECT_FALSE(e.text.empty()) << e.code;
            // The tile shows the text after the result's last ':'.
            EXPECT_EQ(e.text.find(':'), std::string::npos) << e.code << " " << e.text;
        }
        EXPECT_EQ(listed, numbers) << (english ? "en" : "zh");
        EXPECT_EQ(table.find('\n'), table.find("\r\n") + 1) << "CR LF lines";
    }
    EXPECT_EQ(FindErrcodeDescribe(BuildErrcodeDescribeTable(true), 5175)->text, "Read/write check failed");
    // A failed QC names the item the drive differs in.
    EXPECT_EQ(FindErrcodeDescribe(BuildErrcodeDescribeTable(true), 5112)->text, "QC serial number prefix differs");
    EXPECT_EQ(FindErrcodeDescribe(BuildErrcodeDescribeTable(true), 5110)->text, "QC capacity differs");
    // The Chinese table's texts are code page 936 bytes.
    EXPECT_EQ(FindErrcodeDescribe(BuildErrcodeDescribeTable(false), 4001)->text, "\xB3\xAC\xCA\xB1");
}
