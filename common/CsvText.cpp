#include "common/CsvText.h"

#include <cctype>

namespace {

// A plain decimal number, sign and one point allowed: a spreadsheet reads it
// as a value, never as a formula, so it keeps its sign unmarked.
bool IsNumber(const std::string& v) {
    std::size_t i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
    bool digits = false, dot = false;
    for (; i < v.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(v[i]))) {
            digits = true;
        } else if (v[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digits;
}

// Each CR LF, CR or LF of the text as one space.
std::string LineEndsToSpaces(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

}  // namespace

std::string CsvCell(const std::string& value, CsvLineEnds lineEnds) {
    if (value.empty()) return value;
    // Marked by the text's own first character, before its line ends change.
    std::string cell = lineEnds == CsvLineEnds::Space ? LineEndsToSpaces(value) : value;
    const char first = value[0];
    const bool risky = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
    if (risky && value != "-" && !IsNumber(value)) cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}
