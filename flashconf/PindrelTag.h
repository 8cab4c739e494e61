// Tags derived from the configured flash texts and the settings: the model
// tag a flash name or a [GENERAL] FLASH_SELECT value carries in parentheses
// (e.g. "B27A" of "...(B27A)..."), the layer tag of a "B0KB" selection and
// the MP version text. They live with the flash configuration, which needs
// them, so the table builders and the flows above it take them from here.
#pragma once

#include <string>

#include "common/SettingConf.h"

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

// The word-line layer count a "B0KB" text names in its third comma field:
// the first "28" or "48" that follows a "_" there (or starts the field when
// it has no "_"). Empty for any other text, and for a "B0KB" text with fewer
// than three fields.
inline void GetB0KBLayerTag(const std::string& text, std::string& out) {
    out.clear();
    if (text.empty() || text.find("B0KB") == std::string::npos) return;
    std::string::size_type start = 0;
    for (int i = 0; i < 2; ++i) {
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

// "8." and [APP] SUB_VER of the private configuration.
inline std::string GetMpVerStr() { return "8." + CSettingConf::GetInstance()->GetSubVer(); }
