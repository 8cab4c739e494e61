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

}  // namespace

std::string CsvCell(const std::string& value) {
    if (value.empty()) return value;
    std::string cell = value;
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
