/*
 * Gives typed access to a settings file on top of the platform's text-based profile calls. The
 * numeric getters turn their default into text, let GetString return either that or the stored
 * value, and parse what comes back; text of the wrong kind is logged but still yields a value. The
 * single-value writers format their argument and end in WriteString, which creates the file's
 * folder first. The object holds only the path, so reads and writes go through the profile calls
 * each time.
 */
#include "common/INI/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/FileOp/FileOp.h"
#include "platform/logsink.h"
#include "platform/profile.h"

namespace {

// Fixed sizes of the buffers the values pass through.
constexpr DWORD kValueBuffer = 512;
constexpr DWORD kSectionBuffer = 524288;
constexpr std::size_t kNamesBuffer = 32000;
// Smaller than kNamesBuffer, so the zeroed rest of the buffer ends the list even when the offered
// part is filled.
constexpr DWORD kNamesOffered = 12800;
constexpr std::size_t kMaxNames = 500;

// The number formats of the settings files, each through the fixed buffer.
std::string FormatDecimal32(std::int32_t value) {
    char buf[kValueBuffer];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

std::string FormatDouble(double value) {
    char buf[kValueBuffer];
    // Six decimals are written: 0.1234567 becomes "0.123457" and 0.0000001 becomes "0.000000". The
    // largest double has 309 digits before the point, which fits the buffer.
    std::snprintf(buf, sizeof buf, "%lf", value);
    return buf;
}

std::string FormatHex(std::int32_t value) {
    char buf[kValueBuffer];
    // The cast prints a negative value as its 32-bit pattern: -1 gives 0xffffffff.
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
    return buf;
}

// Whether text is a whole number of the base: blanks, a sign, digits (for
// base 16 an optional "0x"), blanks; nothing else.
bool IsWholeNumber(const std::string& text, int base) {
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    (void)std::strtoll(p, &end, base);
    // strtoll leaves end at the start when it finds no digits, as for "abc" or an empty text. "12
    // " passes once the blank is skipped, while "12x" stops at the x and fails.
    if (end == p) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

// A value that is present but not of its key's kind is read as the readers
// always read it; the log names the file, the section and the key once.
void ReportValue(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value, const char* kind, const std::string& taken) {
    if (value.empty()) return;  // a key left empty is unset, not garbage
    plat::WriteLogLineOnce("Settings file " + file + ": [" + section + "] " + key + "=" + value + " is not " + kind +
                           "; read as " + taken);
}

}  // namespace

CIniFile::CIniFile(std::string path) : m_strPath(std::move(path)) {}

CIniFile::~CIniFile() = default;

std::string CIniFile::GetString(const std::string& section, const std::string& key, const std::string& def) const {
    // An empty section name gives the default without a call to the profile reader.
    if (section.empty()) return def;
    char buf[kValueBuffer];
    plat::GetPrivateProfileString(section, key, def, buf, kValueBuffer, m_strPath);
    // Built from a NUL-ended buffer, so a value has at most 511 characters.
    return buf;
}

std::string CIniFile::GetPath(const std::string& section, const std::string& key, const std::string& def) const {
    if (section.empty()) return def;
    std::string text = GetString(section, key, def);
    // ':' marks the station's absolute form; a leading '/' a host path.
    if (PublicW32::IsAbsolutePath(text)) return text;
    // An empty value stays empty and does not turn into the program's own folder.
    if (text.empty()) return text;
    // "\log\a.txt" brings its own separator, "log\a.txt" gets one below; both end up under the
    // module path. A relative default is resolved in the same way.
    if (text[0] == '\\') return PublicW32::GetModulePath() + text;
    return PublicW32::GetModulePath() + "\\" + text;
}

std::int64_t CIniFile::GetInt64(const std::string& section, const std::string& key, std::int64_t def) const {
    std::string text = GetString(section, key, std::to_string(def));
    // Leading blanks, a sign, digits up to the first other character; no digits give 0.
    const std::int64_t v = std::strtoll(text.c_str(), nullptr, 10);
    if (!IsWholeNumber(text, 10)) ReportValue(m_strPath, section, key, text, "a number", std::to_string(v));
    return v;
}

BYTE CIniFile::GetByte(const std::string& section, const std::string& key, BYTE def) const {
    // The cast keeps the low eight bits: a stored 300 comes back as 44.
    return static_cast<BYTE>(GetInt64(section, key, static_cast<std::int64_t>(def)));
}

std::int32_t CIniFile::GetHex(const std::string& section, const std::string& key, std::int32_t def) const {
    const std::string defText = FormatDecimal32(def);
    std::string text = GetString(section, key, defText);
    // The default travels as decimal text and must not reach the base-16 parse: a default of 10
    // would be read as hexadecimal "10" and come back as 16.
    if (text == defText) return def;
    long long v = std::strtoll(text.c_str(), nullptr, 16);
    // Limited while still 64 bits wide, so that the narrowing below cannot change the value.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    if (!IsWholeNumber(text, 16)) ReportValue(m_strPath, section, key, text, "a hexadecimal number", FormatHex(static_cast<std::int32_t>(v)));
    return static_cast<std::int32_t>(v);
}

std::uint32_t CIniFile::GetHexU32(const std::string& section, const std::string& key, std::uint32_t def) const {
    const std::string defText = std::to_string(def);
    std::string text = GetString(section, key, defText);
    if (text == defText) return def;
    long long v = std::strtoll(text.c_str(), nullptr, 16);
    // The upper limit is the unsigned one, so "0xFFFFFFFF" comes through whole, where GetHex would
    // stop at INT32_MAX. A negative text wraps in the final cast: "-1" gives 4294967295.
    if (v > static_cast<long long>(UINT32_MAX)) v = static_cast<long long>(UINT32_MAX);
    if (v < INT32_MIN) v = INT32_MIN;
    if (!IsWholeNumber(text, 16))
        ReportValue(m_strPath, section, key, text, "a hexadecimal number", FormatHex(static_cast<std::int32_t>(v)));
    return static_cast<std::uint32_t>(v);
}

bool CIniFile::GetBool(const std::string& section, const std::string& key, bool def) const {
    // Asked with an empty default, so a missing key and one left empty both give def.
    std::string text = GetString(section, key, std::string());
    if (text.empty()) return def;
    // Only these two spellings switch the value on; "true" or "1" is logged and read as false.
    const bool on = text == "True" || text == "TRUE";
    if (!on && text != "False" && text != "FALSE") ReportValue(m_strPath, section, key, text, "True or False", "False");
    return on;
}

double CIniFile::GetDouble(const std::string& section, const std::string& key, double def) const {
    const std::string defText = FormatDouble(def);
    std::string text = GetString(section, key, defText);
    // Returns the caller's own double, not its six-decimal text: a default of 1.0 / 3 would
    // otherwise come back as 0.333333.
    if (text == defText) return def;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    if (end == text.c_str() || (end != nullptr && *end != '\0')) ReportValue(m_strPath, section, key, text, "a number", FormatDouble(v));
    return v;
}

void CIniFile::GetSectionNames(std::vector<std::string>& names) const {
    std::vector<char> buf(kNamesBuffer, '\0');
    // On success the buffer holds NUL-ended names one after another, closed by an empty one: "A",
    // "B", "". They are added to whatever names already contains.
    if (plat::GetPrivateProfileSectionNames(buf.data(), kNamesOffered, m_strPath) == 0) return;
    const char* p = buf.data();
    for (std::size_t taken = 0; *p != '\0' && taken < kMaxNames; ++taken) {
        std::string name = p;
        // One more than the length, to step over the name's NUL.
        p += name.size() + 1;
        names.push_back(std::move(name));
    }
}

bool CIniFile::GetSection(const std::string& section, std::vector<std::string>& keys,
                          std::vector<std::string>& values) const {
    // Left as it comes: the reader closes what it copies with its NULs, and
    // clearing half a megabyte at every call (every code manager's start reads
    // a section) costs more than reading the section.
    std::unique_ptr<char[]> buf(new char[kSectionBuffer]);
    DWORD n = plat::GetPrivateProfileSection(section, buf.get(), kSectionBuffer, m_strPath);
    // A return of the size minus 2 is the profile call's sign that the section did not fit;
    // nothing has been added to the lists yet.
    if (n == kSectionBuffer - 2) return false;
    const char* p = buf.get();
    while (*p != '\0') {
        std::string line = p;
        p += line.size() + 1;
        // The first '=' divides the line, so "a=b=c" gives key a and value "b=c".
        auto eq = line.find('=');
        // Pairs taken before this line stay in keys and values, so a caller must not use the lists
        // after false.
        if (eq == std::string::npos) return false;
        keys.push_back(line.substr(0, eq));
        // As the key's own read gives it: the writer's quotes are not the value's.
        values.emplace_back(plat::UnquoteProfileValue(std::string_view(line).substr(eq + 1)));
    }
    return true;
}

bool CIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) const {
    // The folder must exist before the file in it can be written.
    PublicW32::CreateMultiDir(PublicW32::GetParentPath(m_strPath));
    return plat::WritePrivateProfileString(section, key, value, m_strPath);
}

bool CIniFile::WriteStrings(const std::vector<std::array<std::string, 3>>& writes) const {
    PublicW32::CreateMultiDir(PublicW32::GetParentPath(m_strPath));
    std::vector<plat::ProfileWrite> all;
    all.reserve(writes.size());
    // Each array is in the order section, key, value. The whole batch goes to the platform in one
    // call and shares one result.
    for (const auto& [section, key, value] : writes) all.push_back({section, key, value});
    return plat::WritePrivateProfileStrings(std::move(all), m_strPath);
}

bool CIniFile::WriteInt64(const std::string& section, const std::string& key, std::int64_t value) const {
    return WriteString(section, key, std::to_string(value));
}

bool CIniFile::WriteByte(const std::string& section, const std::string& key, BYTE value) const {
    return WriteInt64(section, key, value);
}

bool CIniFile::WriteBool(const std::string& section, const std::string& key, BOOL value) const {
    // Callers must pass exactly 1 for true; every other value is written as "False". Both words
    // are spellings GetBool accepts.
    return WriteString(section, key, value == 1 ? "True" : "False");
}

bool CIniFile::WriteDouble(const std::string& section, const std::string& key, double value) const {
    return WriteString(section, key, FormatDouble(value));
}

bool CIniFile::WriteHex(const std::string& section, const std::string& key, std::int32_t value) const {
    return WriteString(section, key, FormatHex(value));
}

bool CIniFile::ClearSection(const std::string& section) const {
    PublicW32::CreateMultiDir(PublicW32::GetParentPath(m_strPath));
    return plat::ClearPrivateProfileSection(section, m_strPath);
}

namespace PublicW32 {

// Creates a CIniFile of its own, bound to the given path.
IIniFile::IIniFile(std::string path) : m_pIniFile(std::make_unique<CIniFile>(std::move(path))) {}

IIniFile::~IIniFile() = default;

}  // namespace PublicW32
