#include "flashconf/ConfText.h"

#include <cctype>
#include <cstdlib>

namespace ConfText {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::uint32_t ParseULong(const std::string& text, int base) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only digits go to the 64-bit parser, so that it sees no sign or blank
    // of its own; a run of digits too long for it saturates as well.
    if (i >= text.size()) return 0;
    const unsigned char first = static_cast<unsigned char>(text[i]);
    if (base == 16 ? !std::isxdigit(first) : !std::isdigit(first)) return 0;
    const unsigned long long value = std::strtoull(text.c_str() + i, nullptr, base);
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const auto cut = static_cast<std::uint32_t>(value);
    return negative ? 0u - cut : cut;
}

}  // namespace ConfText
