/*
 * Works out where the unpacked text copy of a configuration file lies, finds a port's test-scan
 * folder, and supplies small text helpers. The path lookups all end in TextCopyOf and differ in
 * what they test: GetDatTempTxtPath looks for the copy, MapDatToTempTxt for the source,
 * TextCopyPathIn for neither. An empty root is the failure signal between them, so each checks it
 * before building a path. The only state kept between calls is the last reported folder error,
 * held under its own mutex.
 */
#include "common/PublicFun.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/FileOp/FileOp.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "platform/tempdir.h"

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// A path that ends in a separator gives an empty name, and one without a separator comes back
// whole.
std::string FileNameOf(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSep(path[i - 1])) return path.substr(i);
    return path;
}

// Without a safe temporary folder every copy reads as missing; say why once,
// since the settings then silently fall back to their defaults.
void ReportTempDirError(const std::string& error) {
    static std::mutex mutex;
    // Only the latest text is remembered: a different error is logged at once, and the earlier one
    // is logged again if it returns after that.
    static std::string last;
    std::lock_guard<std::mutex> lock(mutex);
    if (error == last) return;
    last = error;
    plat::WriteLogLine(error);
}

// The text-copy rule; tempRoot is the temporary tool folder.
std::string TextCopyOf(const std::string& tempRoot, const std::string& cfgPath) {
    const std::string toolDir = plat::ToolRoot();
    std::string rel;
    if (!toolDir.empty() && cfgPath.find(toolDir) != std::string::npos) {
        // The part from the length of the tool directory on; its length is a
        // 16-bit count in the station's rule.
        rel = cfgPath.substr(toolDir.size(), static_cast<WORD>(cfgPath.size() - toolDir.size()));
    } else if (!cfgPath.empty() && cfgPath[0] == '\\') {
        // The station's relative form already names a place below the tool directory.
        rel = cfgPath;
    } else {
        rel = "\\" + FileNameOf(cfgPath);
    }
    const std::string full = tempRoot + "\\bin" + rel;
    const std::string name = FileNameOf(full);
    std::string folder = full.substr(0, full.size() - name.size());
    while (!folder.empty() && IsSep(folder.back())) folder.pop_back();
    // Only the last extension goes: "a.b.dat" becomes "a.b", then "b.a.txt". Without a dot, rfind
    // gives npos and the whole name is kept.
    std::string base = name.substr(0, name.rfind('.'));
    std::reverse(base.begin(), base.end());
    return folder + "\\" + base + ".txt";
}

}  // namespace

void GetTempRootDir(std::string& out) {
    std::string error;
    if (!plat::TempToolDir(out, &error)) {
        ReportTempDirError(error);
        out.clear();
    }
}

void GetTempBinDir(std::string& out) {
    GetTempRootDir(out);
    // An empty root must stay empty, since "\bin" alone would look like a usable folder to the
    // caller.
    if (!out.empty()) out += "\\bin";
}

bool GetDatTempTxtPath(const std::string& cfgPath, std::string& out) {
    std::string root;
    GetTempRootDir(root);
    if (root.empty()) {
        out.clear();
        return false;
    }
    out = TextCopyOf(root, cfgPath);
    return PublicW32::IsFileExist(out);
}

std::string TextCopyPathIn(const std::string& tempRoot, const std::string& cfgPath) {
    return tempRoot.empty() ? std::string() : TextCopyOf(tempRoot, cfgPath);
}

bool MapDatToTempTxt(const std::string& cfgPath, std::string& out) {
    if (!PublicW32::CanOpenFile(cfgPath)) return false;
    std::string root;
    GetTempRootDir(root);
    if (root.empty()) return false;
    out = TextCopyOf(root, cfgPath);
    return true;
}

void GetTestScanDirOfPort(std::string& out, BYTE port, bool takeFirst) {
    out.clear();
    const std::string folder = plat::ToolRoot() + "\\UI_3\\log\\testScanDir\\";
    std::vector<std::string> names;
    if (!PublicW32::IsDirExist(folder) || !PublicW32::GetSubDirNames(folder, names)) return;
    // A listing comes in no set order here; take the folders by name, as the
    // station's own file system lists them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Names that differ only in case compare equal here; the plain comparison then settles
        // their order, so the result doesn't depend on the listing.
        int c = ::strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    const std::string portText = std::to_string(port);
    for (const std::string& name : names) {
        const std::string full = folder + name;
        if (takeFirst) {
            out = full;
            return;
        }
        // The search covers the full path, so a folder without '_' can pick up the one in "UI_3".
        // Its tail then still holds "\log\testScanDir\" and matches no port. For port 12, "x_12"
        // matches but "x_012" does not.
        auto pos = full.rfind('_');
        std::string tail = pos != std::string::npos && pos > 0 ? full.substr(pos + 1) : std::string();
        if (::strcasecmp(tail.c_str(), portText.c_str()) == 0) {
            out = full;
            return;
        }
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t HexStrToBytes(const std::string& hex, BYTE* out, std::size_t outSize) {
    // The count wraps: 512 characters give 256, which becomes 0 bytes, and 600 give 300, which
    // becomes 44.
    const BYTE n = static_cast<BYTE>(hex.size() / 2);  // the count is 8 bits wide by design
    BYTE work[50] = {};
    // A character that is not a digit counts as 0 here.
    auto Nibble = [](char c) { return std::max(HexDigitValue(c), 0); };
    // A null out makes the count 0, so the loop and the copy are both skipped. With 120 digits and
    // enough room, 60 is cut to the 50 bytes of work.
    const std::size_t count = std::min({static_cast<std::size_t>(n), sizeof work, out ? outSize : 0});
    for (std::size_t i = 0; i < count; ++i)
        work[i] = static_cast<BYTE>(Nibble(hex[2 * i]) * 16 + Nibble(hex[2 * i + 1]));
    if (count) std::memcpy(out, work, count);
    return count;
}

void LowerAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

std::vector<std::string> SplitString(const std::string& text, const std::string& sep) {
    // An empty separator would be found at the same position forever, and the loop below would
    // never end.
    if (sep.empty()) return {text};
    std::string s = text;
    // The added separator lets the loop pick up the last piece like the others: "a,,b" becomes
    // "a,,b," and gives "a", "" and "b".
    if (s.size() < sep.size() || s.compare(s.size() - sep.size(), sep.size(), sep) != 0) s += sep;
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    for (std::size_t next; (next = s.find(sep, pos)) != std::string::npos; pos = next + sep.size())
        pieces.push_back(s.substr(pos, next - pos));
    return pieces;
}

int CountTextLines(const std::string& path) {
    if (!PublicW32::IsFileExist(path)) return 0;
    std::ifstream in(plat::ToHostPath(path));
    if (!in) return 0;
    int lines = 0;
    // A last line without a line break still counts: "a\nb" gives 2, "a\n" gives 1 and an empty
    // file 0.
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// Rows are searched by kind, so their order is free, but their number must match
// TAB_KIND_NAME_COUNT: a missing row would leave a zeroed entry with a null name.
const _STR_TAB_KIND_NAME g_tabKindName[TAB_KIND_NAME_COUNT] = {
    {0, "bootIndex"},        {1, "bootTab"},         {2, "G3_CODE"},       {3, "G0_CODE"},
    {4, "G3_CODE"},          {5, "G3_CODE"},         {6, "G3_CODE"},       {7, "G0_CODE"},
    {8, "G0_CODE"},          {9, "G0_CODE"},         {101, "RDTCfg"},      {11, "CsTab"},
    {12, "WearTab"},         {13, "BitmapTab"},      {14, "CsIndexTab"},   {15, "WearIndexTab"},
    {16, "TableZoneWearTab"}, {17, "TableZoneCtrTab"}, {18, "DataZoneCtrTab"}, {19, "IndexTab"},
    {20, "SuperIndexTab"},   {140, "High_Tab"},
};

// Several kinds share a name, so the number is what tells them apart: 2 gives "G3_CODE:2", 4 gives
// "G3_CODE:4", and the unlisted 10 gives ":10".
std::string GetTabKindLabel(DWORD kind) {
    std::string label;
    for (const auto& row : g_tabKindName) {
        if (row.dwKind == kind) {
            label = row.pName;
            break;
        }
    }
    return label + ":" + std::to_string(kind);
}
