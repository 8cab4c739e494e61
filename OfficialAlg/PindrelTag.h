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
