// The operator texts of the station's error numbers, \UI_3\ErrcodeDescribe.csv
// (Chinese, code page 936) and \UI_3\ErrcodeDescribe_en.csv (English): one
// layout and one parser for every reader.
//
// Lines end with CR LF (a bare LF is taken too); the first line is a header.
// Fields are separated by commas, without quoting: 1 the error number
// (decimal as the station writes it; read with automatic base after white
// space, so "0x1389" and "012" are taken as a hand-edited file may hold them),
// 2 the operator text, 3 the explanation, 4 and on the suggestion (commas
// inside it kept). A line without a number is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CErrcodeDescribe {
    long number = 0;
    std::string text;         // the operator text
    std::string explanation;  // empty when the line has no third field
    std::string suggestion;   // the fourth field and what follows it
};

// Every numbered line of the table's text, in file order.
std::vector<CErrcodeDescribe> ParseErrcodeDescribe(std::string_view fileText);

// The first line whose number equals errNo in the low 16 bits.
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
