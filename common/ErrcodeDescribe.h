// The operator texts of the station's error numbers, \UI_3\ErrcodeDescribe.csv
// (Chinese, code page 936) and \UI_3\ErrcodeDescribe_en.csv (English): one
// layout and one parser for every reader.
//
// Lines end with CR LF (a bare LF is taken too); the first line is a header.
// Fields are separated by commas, without quoting: 1 the error number in
// decimal, 2 the operator text, 3 the explanation, 4 and on the suggestion
// (commas inside it kept). Field 1 is kept as written: a lookup takes the line
// whose field 1, without surrounding blanks, is the number's decimal text
// whole, so "012", "0x1389" or 70537 are never read as 10, 5001 or 5001 in
// their low 16 bits. Empty lines are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CErrcodeDescribe {
    std::string code;         // field 1 as written
    std::string text;         // the operator text
    std::string explanation;  // empty when the line has no third field
    std::string suggestion;   // the fourth field and what follows it
};

// Every line of the table's text but the header, in file order.
std::vector<CErrcodeDescribe> ParseErrcodeDescribe(std::string_view fileText);

// The first line whose field 1 is errNo in decimal.
std::optional<CErrcodeDescribe> FindErrcodeDescribe(std::string_view fileText, int errNo);

// The table of the language: the executable's \UI_3\ErrcodeDescribe_en.csv
// (english) or \UI_3\ErrcodeDescribe.csv, as a station path.
std::string ErrcodeDescribePath(bool english);

// The table the station ships, built from the error table: a line for
// every number the error table gives, for ERR_NO_NOT_IN_TABLE and for the
// page's over-time code 4001, in number order; English or Chinese (code page
// 936) texts.
std::string BuildErrcodeDescribeTable(bool english);

// Looks errNo up in the table of the language; nothing when the file is
// missing or lacks the number.
std::optional<CErrcodeDescribe> LoadErrcodeDescribe(bool english, int errNo);
