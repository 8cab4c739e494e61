// printf-style formatting into a std::string for the page's texts.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace uimain {

// Measures the text with a first vsnprintf pass, sizes the string to fit, then formats from a
// copied argument list, because the first pass uses up its own. A failed or empty result gives "".
inline std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

}  // namespace uimain
