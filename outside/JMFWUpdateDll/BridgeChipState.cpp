/*
 * Turns the text of a chip file into a CBridgeChipState and back, and supplies the small rules
 * about chip types, boot tags and file paths that go with it. ParseChipState splits the text into
 * lines, sends numbers through range-checked helpers and puts keys it doesn't know into a map.
 * FormatChipState writes that map back after the known fields, so a read, change and write cycle
 * keeps them. The two functions must agree on key names: a key written under another name than the
 * one parsed would land in otherKeys at the next read. Nothing here opens a file or keeps state
 * between calls.
 */
#include "outside/JMFWUpdateDll/BridgeChipState.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace bridgesim {

namespace {

// The digit check comes before strtoull because strtoull itself would accept leading blanks and a
// sign. Twenty characters are enough for the largest 64-bit value, 18446744073709551615. out is
// written only on success.
bool ParseUnsigned(const std::string& v, std::uint64_t max, std::uint64_t& out) {
    if (v.empty() || v.size() > 20) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    // strtoull reports overflow through errno but never resets it, so an old error would otherwise
    // reject a good number.
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
    if (errno != 0 || n > max) return false;
    out = n;
    return true;
}

// The limit comes from the field's own type, so the cast cannot lose bits: for a std::uint8_t
// field "255" passes and "256" is refused.
template <typename T>
bool ParseField(const std::string& v, T& field) {
    std::uint64_t n = 0;
    if (!ParseUnsigned(v, std::numeric_limits<T>::max(), n)) return false;
    field = static_cast<T>(n);
    return true;
}

// Parses the digits without the sign, then checks the range. The magnitude may be one larger for a
// negative number, since the lowest int is -2147483648 and the highest 2147483647. A lone "-"
// fails because no digits remain.
bool ParseSigned(const std::string& v, long long min, long long max, long long& out) {
    if (v.empty() || v.size() > 20) return false;
    const bool negative = v[0] == '-';
    std::uint64_t magnitude = 0;
    if (!ParseUnsigned(negative ? v.substr(1) : v, static_cast<std::uint64_t>(max) + (negative ? 1 : 0), magnitude))
        return false;
    // Subtracting one before negating and one after keeps the lowest value from overflowing on the
    // way. For "-5" this is -(4) - 1 = -5, and "-0" gives 0.
    out = negative ? -static_cast<long long>(magnitude - 1) - 1 : static_cast<long long>(magnitude);
    return out >= min && out <= max;
}

// "<count>[:<result>]"
bool ParseFault(const std::string& v, CBridgeChipState::Fault& f) {
    // "3" means three failures with result 0, and "-1:7" means every call answers 7. "3:" is
    // refused, because a colon must be followed by a number.
    const std::size_t colon = v.find(':');
    long long count = 0, result = 0;
    if (!ParseSigned(v.substr(0, colon), -1, std::numeric_limits<int>::max(), count)) return false;
    if (colon != std::string::npos &&
        !ParseSigned(v.substr(colon + 1), std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), result))
        return false;
    f.count = count;
    f.result = static_cast<int>(result);
    return true;
}

}  // namespace

// Fills a local state and moves it to out at the end, so a failed parse leaves out as it was. A
// key that appears twice takes its later value.
bool ParseChipState(const std::string& text, CBridgeChipState& out, std::string& why) {
    CBridgeChipState s;
    // These two override the struct's defaults of 2 and 1: a file without code_mode or
    // activate_after reads as 0 for them, and 0 in activateAfter means activation never succeeds.
    s.codeMode = 0;
    s.activateAfter = 0;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' separates, so a value may contain more of them. Blanks are not
        // trimmed and become part of the key or value.
        const std::size_t eq = line.find('=');
        const std::string where = "line " + std::to_string(number) + ": ";
        if (eq == std::string::npos || eq == 0) {
            why = where + "not key=value";
            return false;
        }
        const std::string key = line.substr(0, eq);
        const std::string v = line.substr(eq + 1);
        if (v.size() > kMaxValue) {
            why = where + key + " longer than " + std::to_string(kMaxValue) + " characters";
            return false;
        }
        std::string* text_field = nullptr;
        bool ok = true;
        if (key == "chip_type") text_field = &s.chipType;
        else if (key == "fw_version") text_field = &s.fwVersion;
        else if (key == "boot_image") text_field = &s.bootImage;
        else if (key == "PID") text_field = &s.pid;
        else if (key == "VID") text_field = &s.vid;
        else if (key == "MANUF") text_field = &s.manuf;
        else if (key == "PROD") text_field = &s.prod;
        else if (key == "SN") text_field = &s.sn;
        else if (key == "HDD1") text_field = &s.hdd1;
        else if (key == "HDD2") text_field = &s.hdd2;
        else if (key == "eeprom_flags") text_field = &s.eepromFlags;
        else if (key == "code_mode") ok = ParseField(v, s.codeMode);
        else if (key == "erased") {
            // Read as a number first, so that "2" is reported as a bad value and not taken as
            // true.
            std::uint8_t b = 0;
            ok = ParseField(v, b) && b <= 1;
            s.erased = b != 0;
        } else if (key == "activate_after") ok = ParseField(v, s.activateAfter);
        else if (key == "security1") ok = ParseField(v, s.security1);
        else if (key == "security2") ok = ParseField(v, s.security2);
        else if (key == "encryption") ok = ParseField(v, s.encryption);
        else if (key == "vcd_sectors") ok = ParseField(v, s.vcdSectors);
        else if (key == "part_first") ok = ParseField(v, s.partFirst);
        else if (key == "part_second") ok = ParseField(v, s.partSecond);
        else if (key == "part_vcd") ok = ParseField(v, s.partVcd);
        else if (key == "part_count") ok = ParseField(v, s.partCount);
        else if (key == "STANDBY") ok = ParseField(v, s.standby);
        else if (key.rfind("fail.", 0) == 0 && key.size() > 5) ok = ParseFault(v, s.faults[key.substr(5)]);
        else if (key.rfind("calls.", 0) == 0 && key.size() > 6) ok = ParseField(v, s.calls[key.substr(6)]);
        else s.otherKeys[key] = v;
        if (text_field != nullptr) *text_field = v;
        if (!ok) {
            why = where + "bad value for " + key + ": " + v;
            return false;
        }
    }
    out = std::move(s);
    return true;
}

// Blank and comment lines were not stored by the parser, so rewriting a file drops them. The maps
// are written in sorted order, which makes the output the same for the same state.
std::string FormatChipState(const CBridgeChipState& s) {
    std::ostringstream o;
    o << "chip_type=" << s.chipType << "\n"
      << "code_mode=" << s.codeMode << "\n"
      << "fw_version=" << s.fwVersion << "\n"
      << "boot_image=" << s.bootImage << "\n"
      << "erased=" << (s.erased ? 1 : 0) << "\n"
      << "activate_after=" << s.activateAfter << "\n"
      << "security1=" << unsigned{s.security1} << "\n"
      << "security2=" << unsigned{s.security2} << "\n"
      << "encryption=" << unsigned{s.encryption} << "\n"
      << "vcd_sectors=" << s.vcdSectors << "\n"
      << "part_first=" << s.partFirst << "\n"
      << "part_second=" << s.partSecond << "\n"
      << "part_vcd=" << s.partVcd << "\n"
      << "part_count=" << s.partCount << "\n"
      << "PID=" << s.pid << "\n"
      << "VID=" << s.vid << "\n"
      << "MANUF=" << s.manuf << "\n"
      << "PROD=" << s.prod << "\n"
      << "SN=" << s.sn << "\n"
      << "HDD1=" << s.hdd1 << "\n"
      << "HDD2=" << s.hdd2 << "\n"
      << "STANDBY=" << s.standby << "\n";
    // The flags line appears only once an EEPROM update has recorded some.
    if (!s.eepromFlags.empty()) o << "eeprom_flags=" << s.eepromFlags << "\n";
    for (const auto& [name, f] : s.faults) o << "fail." << name << "=" << f.count << ":" << f.result << "\n";
    for (const auto& [name, n] : s.calls) o << "calls." << name << "=" << n << "\n";
    for (const auto& [key, v] : s.otherKeys) o << key << "=" << v << "\n";
    return o.str();
}

CBridgeChipState NewChip(const std::string& chipType) {
    CBridgeChipState s;
    s.chipType = chipType;
    s.codeMode = 2;
    s.fwVersion = "222.01.00.03";
    s.activateAfter = 1;
    s.vcdSectors = 2048;
    return s;
}

// "577/8" is looked for first, so a name containing both patterns gets "578".
std::string BootTagOf(const std::string& chipType) {
    if (chipType.find("577/8") != std::string::npos) return "578";
    if (chipType.find("580") != std::string::npos) return "580";
    return std::string();
}

std::string BootImageHeader(const std::string& tag) { return "BRIDGE-BOOT " + tag; }

std::string ChipFilePath(const std::string& toolRoot, const std::string& node) {
    return toolRoot + "/sim/bridge/" + node + ".ini";
}

}  // namespace bridgesim
