// The model tag of a flash text: the part a flash name or a [GENERAL]
// FLASH_SELECT value carries in parentheses, e.g. "B27A" of "...(B27A)...".
// Kept header-only: the flash configuration needs it, and the table builder
// that owns it links the flash configuration in turn.
#pragma once

#include <string>

// Empty when the text has no "(" before its first ")". For the family tags
// "M16" and "N18" the tag is instead the text from the first "(" up to the
// last "(" (so "P(M16)Q(R)" gives "(M16)Q"), empty without a second "(".
inline std::string GetPindrelTag(std::string text) {
    if (text.empty()) return std::string();
    const auto open = text.find('(');
    const auto close = text.find(')');
    if (open == std::string::npos || close == std::string::npos || open > close) return std::string();
    std::string tag = text.substr(open + 1, close - open - 1);
    if (tag != "M16" && tag != "N18") return tag;
    const auto last = text.rfind('(');
    if (last == open) return std::string();
    return text.substr(open, last - open);
}

// The layer tag of a B0KB flash text: "28" or "48", the first two characters
// after an "_" of the third comma field (or at its start) that are exactly
// one of them. Empty for a text without "B0KB", fewer than three fields or
// no such pair.
inline void GetB0KBLayerTag(const std::string& text, std::string& out) {
    out.clear();
    if (text.find("B0KB") == std::string::npos) return;
    std::size_t start = 0;
    for (int field = 0; field < 2; ++field) {
        start = text.find(',', start);
        if (start == std::string::npos) return;
        ++start;
    }
    std::string rest = text.substr(start, text.find(',', start) - start);
    for (;;) {
        const auto us = rest.find('_');
        const std::string two = us == std::string::npos ? rest.substr(0, 2) : rest.substr(us + 1, 2);
        if (two == "28" || two == "48") {
            out = two;
            return;
        }
        if (us == std::string::npos) return;
        rest = rest.substr(us + 1);
    }
}
