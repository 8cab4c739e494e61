/*
 * Turns error numbers into operator texts by way of a four-column comma-separated table, in
 * English or Chinese. One side builds the whole table as text: BuildErrcodeDescribeTable joins the
 * program's error list with the module and flow texts held here and sorts the result by number.
 * The other side reads such a table: the line walker skips the header, cuts each line into fields
 * and hands it to a visitor, which either collects every line or stops at the wanted number. The
 * two sides share no state, only the format, so a change to the header line, the column order or
 * the use of commas has to be made in both.
 */
#include "common/ErrcodeDescribe.h"

#include <algorithm>

#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"

namespace {

// What a module's failure means to the operator, and what to do.
struct CModuleText {
    std::string_view key;
    const char* en;
    // A hex escape in a C++ literal takes in every hexadecimal digit that follows it, so when
    // plain text starting with 0-9 or A-F comes after such a byte, the literal has to be split in
    // two.
    const char* zh;  // code page 936
    const char* suggestionEn;
    const char* suggestionZh;
};

// The production flow's own failures, by index.
struct CIndexText {
    // Compared with the wIndex of an error item, not with its error number.
    int index;
    const char* en;
};

// Keys are matched exactly, case included. The texts go into comma-separated lines without
// quoting, so a comma in a description would push the rest of its line one field on. None of the
// four texts may be null, because BuildErrcodeDescribeTable makes a std::string of the one it
// picks.
constexpr CModuleText kModules[] = {
    {"4KAlgMirrorDataMgr", "Reading the drive's tables back failed", "\xB6\xC1\xC8\xA1\xC5\xCC\xC4\xDA\xB1\xED\xCA\xA7\xB0\xDC", "Check the drive's firmware and tables", "\xBC\xEC\xB2\xE9\xC5\xCC\xB5\xC4\xB9\xCC\xBC\xFE\xBA\xCD\xB1\xED"},
    {"AdvanceDataManage", "Advance data step failed", "\xB8\xDF\xBC\xB6\xCA\xFD\xBE\xDD\xB2\xBD\xD6\xE8\xCA\xA7\xB0\xDC", "Check the drive's flash", "\xBC\xEC\xB2\xE9\xC5\xCC\xB5\xC4\xC9\xC1\xB4\xE6"},
    {"TarqAdvanceDataManage", "Advance data step failed", "\xB8\xDF\xBC\xB6\xCA\xFD\xBE\xDD\xB2\xBD\xD6\xE8\xCA\xA7\xB0\xDC", "Check the drive's flash", "\xBC\xEC\xB2\xE9\xC5\xCC\xB5\xC4\xC9\xC1\xB4\xE6"},
    {"Boot", "Boot code or boot table step failed", "\xC6\xF4\xB6\xAF\xB4\xFA\xC2\xEB\xBB\xF2\xC6\xF4\xB6\xAF\xB1\xED\xCA\xA7\xB0\xDC", "Check the boot code files and the flash", "\xBC\xEC\xB2\xE9\xC6\xF4\xB6\xAF\xB4\xFA\xC2\xEB\xCE\xC4\xBC\xFE\xBA\xCD\xC9\xC1\xB4\xE6"},
    {"BootFlow", "Boot test flow failed", "\xC6\xF4\xB6\xAF\xB2\xE2\xCA\xD4\xC1\xF7\xB3\xCC\xCA\xA7\xB0\xDC", "Check the drive's flash", "\xBC\xEC\xB2\xE9\xC5\xCC\xB5\xC4\xC9\xC1\xB4\xE6"},
    {"CodeManage", "Firmware code step failed", "\xB9\xCC\xBC\xFE\xB4\xFA\xC2\xEB\xB2\xBD\xD6\xE8\xCA\xA7\xB0\xDC", "Check the code files of the parameter set", "\xBC\xEC\xB2\xE9\xB2\xCE\xCA\xFD\xC5\xE4\xD6\xC3\xB5\xC4\xB4\xFA\xC2\xEB\xCE\xC4\xBC\xFE"},
    {"Envir", "Scan environment step failed", "\xC9\xA8\xC3\xE8\xBB\xB7\xBE\xB3\xB2\xBD\xD6\xE8\xCA\xA7\xB0\xDC", "Check the scan configuration", "\xBC\xEC\xB2\xE9\xC9\xA8\xC3\xE8\xC5\xE4\xD6\xC3"},
    {"drenvik", "Production flow step failed", "\xC1\xBF\xB2\xFA\xC1\xF7\xB3\xCC\xB2\xBD\xD6\xE8\xCA\xA7\xB0\xDC", "See the port's log for the step", "\xB2\xE9\xBF\xB4\xB6\xCB\xBF\xDA\xC8\xD5\xD6\xBE"},
    {"OfficialAlg", "FTL table build failed", "FTL\xB1\xED\xBD\xA8\xC1\xA2\xCA\xA7\xB0\xDC", "Check the capacity and table settings", "\xBC\xEC\xB2\xE9\xC8\xDD\xC1\xBF\xBA\xCD\xB1\xED\xC9\xE8\xD6\xC3"},
    {"RDT", "RDT information step failed", "RDT\xD0\xC5\xCF\xA2\xB2\xBD\xD6\xE8\xCA\xA7\xB0\xDC", "Check the drive's RDT scan", "\xBC\xEC\xB2\xE9\xC5\xCC\xB5\xC4" "RDT\xC9\xA8\xC3\xE8"},
    {"TarqCMD", "Drive command failed", "\xC5\xCC\xC3\xFC\xC1\xEE\xCA\xA7\xB0\xDC", "Check the drive's connection", "\xBC\xEC\xB2\xE9\xC5\xCC\xB5\xC4\xC1\xAC\xBD\xD3"},
    {"WrTab", "Table writing failed", "\xD0\xB4\xB1\xED\xCA\xA7\xB0\xDC", "Check the drive's flash", "\xBC\xEC\xB2\xE9\xC5\xCC\xB5\xC4\xC9\xC1\xB4\xE6"},
};

// Searched from the front, so neither order nor gaps matter (138 stands before 132). If an index
// were entered twice, the first entry would win. The texts become fields of a comma-separated line
// and must hold no comma.
constexpr CIndexText kFlowTexts[] = {
    {1, "Disk parameter correction failed"},
    {2, "Extended flash information missing"},
    {3, "Device information could not be read"},
    {4, "Switching to the scan code failed"},
    {5, "Scan scripts failed"},
    {6, "Inherited bad blocks could not be read"},
    {7, "Boot build or download failed"},
    {8, "Advance data address failed"},
    {9, "FTL table build failed"},
    {10, "Table write failed"},
    {12, "Device records could not be restored"},
    {14, "RDT information could not be read"},
    {15, "Bad-block inheritance failed"},
    {16, "Inheritance scan failed"},
    {17, "Firmware code manager init failed"},
    {18, "Code switch failed"},
    {21, "Boot test failed"},
    {24, "Offline scan setting failed"},
    {29, "Fly code build failed"},
    {30, "Advance data save failed"},
    {31, "Drive not produced (run the normal flow first)"},
    {32, "Drive has no RDT result (run the RDT test first)"},
    {41, "Capacity check init failed"},
    {42, "Capacity below the configured one"},
    {43, "Bad-block merge failed"},
    {44, "Scan script missing or outside its folder"},
    {45, "Open block check failed"},
    {46, "Scan environment init failed"},
    {47, "Saving the flow inputs failed"},
    {48, "Flow input backup or recurrence failed"},
    {49, "Packing the run files failed"},
    {50, "No flash of the SPI flash-ID map fits"},
    {51, "Drive UDP could not be read"},
    {52, "Drive does not run its normal code"},
    {53, "Random bad blocks could not be made"},
    {55, "Cache scan failed"},
    {56, "Normal MP initialisation failed"},
    {58, "No scan result"},
    {61, "Shallow read check failed"},
    {63, "Shallow erase scan failed"},
    {64, "Advance RDT information failed"},
    {66, "Adjust scan failed"},
    {69, "Result check failed"},
    {70, "Flash ID of another flash"},
    {71, "Capacity configuration check failed"},
    {72, "Channel/CE map names an absent CE"},
    {73, "CE count differs from the configuration"},
    {74, "Channel/CE map is empty"},
    {75, "Flash selection is empty"},
    {76, "Layer value out of range"},
    {77, "Layer mismatch"},
    {80, "No RDT block list"},
    {100, "Flash parameter block copy failed"},
    {101, "RDT bad-block list could not be built"},
    {102, "RDT information of another tool version"},
    {103, "Previous version check failed"},
    // The QC test: the item of the QC configuration the drive differs from.
    {108, "QC product name differs"},
    {109, "QC vendor text differs"},
    {110, "QC capacity differs"},
    {111, "QC firmware version differs"},
    {112, "QC serial number prefix differs"},
    {113, "QC manufacturing time differs"},
    {114, "QC MP version differs"},
    {115, "QC flash ID differs"},
    {117, "QC flash CE count differs"},
    {122, "QC HIPM support differs"},
    {123, "QC DIPM support differs"},
    {124, "QC spread-spectrum setting differs"},
    {125, "QC device-sleep support differs"},
    {126, "QC TRIM support differs"},
    {127, "QC security support differs"},
    {128, "QC SMART data could not be read"},
    {138, "QC IDENTIFY page could not be read"},
    {132, "Read/write check configuration failed"},
    {156, "Scan code CE status check failed"},
    {160, "Flow not available"},
    {161, "Table code CE status check failed"},
    {162, "GUID library could not be loaded"},
    {163, "Drive GUID could not be made"},
    {165, "RDT last loop failed"},
    {166, "RDT erase-again check failed"},
    {167, "RDT SLC read failed"},
    {168, "RDT loops failed"},
    {169, "Adjust scan (middle) failed"},
    {170, "Adjust scan (high) failed"},
    {173, "RDT loop count differs from the configured one"},
    {174, "Bridge chip programming failed"},
    {175, "SPI read check failed"},
    {176, "Cache read-back speed check failed"},
    {177, "SMART check failed"},
    {178, "HT_RDT version check failed"},
    {179, "Read/write check failed"},
    {181, "No update serial number left (the update range is used up or its numbers were given)"},
};

// Stands between the Chinese module text and the English flow text; it is written as code page 936
// bytes like the other Chinese texts, so that the table stays in one encoding.
constexpr const char* kFullWidthColon = "\xA3\xBA";

// The result points into the constant table and stays valid for the whole run; null means the
// module has no text and the caller must supply a general one.
const CModuleText* ModuleText(std::string_view key) {
    for (const CModuleText& m : kModules)
        if (m.key == key) return &m;
    return nullptr;
}

// Null for an index without a text of its own; the caller then falls back to the module's text.
const char* FlowText(int index) {
    for (const CIndexText& t : kFlowTexts)
        if (t.index == index) return t.en;
    return nullptr;
}

// Cuts the first field off rest and moves rest past the comma. more tells whether a comma was
// found, which separates a last field from one followed by an empty field: "12," gives "12" with
// more true and rest empty, "12" gives "12" with more false. The field is a view into the caller's
// text and must be copied to outlive it.
std::string_view NextField(std::string_view& rest, bool& more) {
    // Searching byte by byte cannot cut a code page 936 character in half: its second byte is 0x40
    // or higher, and the comma is 0x2C.
    const std::size_t comma = rest.find(',');
    std::string_view field = rest.substr(0, comma);
    more = comma != std::string_view::npos;
    rest = more ? rest.substr(comma + 1) : std::string_view();
    return field;
}

// Missing fields stay empty, so a short line is still accepted. Quotes have no special meaning and
// remain in the text.
CErrcodeDescribe ParseLine(std::string_view line) {
    CErrcodeDescribe out;
    bool more = false;
    out.code = std::string(NextField(line, more));
    out.text = more ? std::string(NextField(line, more)) : std::string();
    out.explanation = more ? std::string(NextField(line, more)) : std::string();
    // The last field takes all that is left, commas included: "7,a,b,c,d" gives the suggestion
    // "c,d".
    out.suggestion = more ? std::string(line) : std::string();
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // The second search cannot fail, since a non-blank character was found above. For "  7 " both
    // searches give 2, so the length is 1.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Calls visit for each non-empty line after the header until it returns false. Each parsed line is
// a temporary of its own, so the visitor may move its strings out.
template <typename Visit>
void EachLine(std::string_view text, Visit visit) {
    std::size_t pos = text.find('\n');
    if (pos == std::string_view::npos) return;  // a header alone, or no table
    ++pos;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a line end still counts.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // After such a last line pos is one past the text's size; the loop condition ends the walk
        // before pos is used again.
        pos = end + 1;
        // The CR is already gone here, so a line holding only CR LF counts as empty and is
        // skipped.
        if (!line.empty() && !visit(ParseLine(line))) return;
    }
}

}  // namespace

// Keeps the lines in file order, duplicates included, and the code field as written, with any
// blanks around it. The entries own their strings and do not depend on fileText afterwards.
std::vector<CErrcodeDescribe> ParseErrcodeDescribe(std::string_view fileText) {
    std::vector<CErrcodeDescribe> out;
    EachLine(fileText, [&out](CErrcodeDescribe e) {
        out.push_back(std::move(e));
        return true;
    });
    return out;
}

// The first line with the number wins and ends the walk, so later duplicates are never seen.
std::optional<CErrcodeDescribe> FindErrcodeDescribe(std::string_view fileText, int errNo) {
    std::optional<CErrcodeDescribe> found;
    // Numbers are compared as text: blanks around the code are ignored, but "007" does not match
    // 7.
    const std::string want = std::to_string(errNo);
    EachLine(fileText, [&](CErrcodeDescribe e) {
        if (TrimBlanks(e.code) != want) return true;
        found = std::move(e);
        return false;
    });
    return found;
}

std::string ErrcodeDescribePath(bool english) {
    return PublicW32::GetModulePath() + (english ? "\\UI_3\\ErrcodeDescribe_en.csv" : "\\UI_3\\ErrcodeDescribe.csv");
}

// Reads the file anew at each call. An unreadable file and a number without a line both give an
// empty result, so the caller cannot tell them apart.
std::optional<CErrcodeDescribe> LoadErrcodeDescribe(bool english, int errNo) {
    std::string text;
    if (!PublicW32::LoadFileToString(ErrcodeDescribePath(english), text)) return std::nullopt;
    return FindErrcodeDescribe(text, errNo);
}

std::string BuildErrcodeDescribeTable(bool english) {
    struct Line {
        // Kept as a number for the sort: as text, 1000 would come before 999.
        long number;
        std::string text, explanation, suggestion;
    };
    std::vector<Line> lines;
    for (const _STR_ERR_CODE_ITEM& item : GetErrCodeTable()) {
        const CModuleText* m = ModuleText(item.strModuleKey);
        // Names the module key and index in the output, for example " (drenvik 7)", so that an
        // operator's report can be traced to the failing step.
        const std::string where = " (" + std::string(item.strModuleKey) + " " + std::to_string(item.wIndex) + ")";
        // The flow texts are numbered for this one module; the same index under another module
        // means something else.
        const char* flow = item.strModuleKey == "drenvik" ? FlowText(item.wIndex) : nullptr;
        Line l{item.wErrNo, {}, {}, {}};
        const std::string module = m == nullptr ? "Failure" : english ? m->en : m->zh;
        if (flow != nullptr) {
            // Flow texts exist in English only, so the Chinese table puts the Chinese module text
            // in front. For index 7 the English table has just "Boot build or download failed".
            l.text = english ? std::string(flow) : module + kFullWidthColon + flow;
        } else {
            l.text = module + where;
        }
        // Always the general form, so the key and index stay visible even where the description is
        // a flow text: index 7 gives "Production flow step failed (drenvik 7)" in English.
        l.explanation = module + where;
        l.suggestion = m == nullptr ? "" : english ? m->suggestionEn : m->suggestionZh;
        lines.push_back(std::move(l));
    }
    // This line and the next are added by hand, after the loop over the error list.
    lines.push_back(Line{ERR_NO_NOT_IN_TABLE,
                         english ? "Failure not in the error table" : "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3",
                         english ? "A component reported a failure the error table does not name"
                                 : "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3",
                         english ? "See the port's log" : "\xB2\xE9\xBF\xB4\xB6\xCB\xBF\xDA\xC8\xD5\xD6\xBE"});
    lines.push_back(Line{4001, english ? "Production time over the limit" : "\xB3\xAC\xCA\xB1",
                         english ? "The run took longer than PRODUC_TIME allows" : "\xB3\xAC\xCA\xB1",
                         english ? "Check the drive and the time limit" : ""});
    // Being stable, the sort leaves lines of equal number in the order they were added: a line
    // from the error list stays ahead of one added by hand, and FindErrcodeDescribe would pick it.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.number < b.number; });
    // The header is required: EachLine drops everything up to the first line feed, so without it
    // the first error would be lost.
    std::string out = "ErrCode,Describe,Explanation,Suggestion\r\n";
    for (const Line& l : lines) {
        out += std::to_string(l.number) + "," + l.text + "," + l.explanation + "," + l.suggestion + "\r\n";
    }
    return out;
}
