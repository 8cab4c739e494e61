// Conversions between the station's 8-bit code page (936) and UTF-8, with
// iconv. A byte sequence that does not convert ends the conversion: the
// result is what converted before it.
#pragma once

#include <string>

namespace plat {

// in, in the encoding named by from (an iconv name), as the encoding named
// by to; empty when iconv knows either name not.
std::string ConvertEncoding(const char* to, const char* from, const std::string& in);

std::string Utf8FromCp936(const std::string& text);
std::string Cp936FromUtf8(const std::string& text);

}  // namespace plat
