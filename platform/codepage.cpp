#include "platform/codepage.h"

#include <iconv.h>

namespace plat {

std::string ConvertEncoding(const char* to, const char* from, const std::string& in) {
    iconv_t const cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    // Two bytes of code page 936 give at most three of UTF-8, one at most two.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char* dst = out.data();
    std::size_t room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

std::string Utf8FromCp936(const std::string& text) { return ConvertEncoding("UTF-8", "CP936", text); }
std::string Cp936FromUtf8(const std::string& text) { return ConvertEncoding("CP936", "UTF-8", text); }

}  // namespace plat
