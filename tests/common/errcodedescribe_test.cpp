// The operator texts of the error numbers: one parser for every reader, and
// the tables the station ships, built from the error table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/ErrcodeDescribe.h"
#include "common/ErrorCode.h"

TEST(ErrcodeDescribe, FieldsAndNumbersAsTheReadersTakeThem) {
    const std::string table =
        "ErrCode,Describe,Explanation,Suggestion\r\n"
        "5175,Read/write check failed,Production flow step failed,Check the drive, then the cable\r\n"
        "  0x1389,Hex\r\n"
        "no number,skipped\r\n"
        "70770,Low sixteen bits\n"  // a bare LF ends a line too
        "1234,Operator text of 1234";
    const auto all = ParseErrcodeDescribe(table);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].number, 5175);
    EXPECT_EQ(all[0].text, "Read/write check failed");
    EXPECT_EQ(all[0].explanation, "Production flow step failed");
    EXPECT_EQ(all[0].suggestion, "Check the drive, then the cable");
    EXPECT_EQ(all[1].number, 0x1389);
    EXPECT_EQ(all[1].explanation, "");

    const struct {
        int errNo;
        const char* text;  // nullptr: not found
    } cases[] = {{5175, "Read/write check failed"}, {5001, "Hex"}, {5234, "Low sixteen bits"},
                 {34, nullptr},  // digits inside a longer number or a text never match
                 {1234, "Operator text of 1234"}, {0, nullptr}};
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
    std::set<long> numbers = {ERR_NO_NOT_IN_TABLE, 4001};
    for (const _STR_ERR_CODE_ITEM& item : GetErrCodeTable()) numbers.insert(item.wErrNo);
    for (bool english : {true, false}) {
        const std::string table = BuildErrcodeDescribeTable(english);
        const auto entries = ParseErrcodeDescribe(table);
        std::set<long> listed;
        for (const CErrcodeDescribe& e : entries) {
            EXPECT_TRUE(listed.insert(e.number).second) << "twice: " << e.number;
            EXPECT_FALSE(e.text.empty()) << e.number;
            // The tile shows the text after the result's last ':'.
            EXPECT_EQ(e.text.find(':'), std::string::npos) << e.number << " " << e.text;
        }
        EXPECT_EQ(listed, numbers) << (english ? "en" : "zh");
        EXPECT_EQ(table.find('\n'), table.find("\r\n") + 1) << "CR LF lines";
    }
    EXPECT_EQ(FindErrcodeDescribe(BuildErrcodeDescribeTable(true), 5175)->text, "Read/write check failed");
    // The Chinese table's texts are code page 936 bytes.
    EXPECT_EQ(FindErrcodeDescribe(BuildErrcodeDescribeTable(false), 4001)->text, "\xB3\xAC\xCA\xB1");
}
