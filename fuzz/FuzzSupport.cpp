/*
 * Splits a fuzz input into typed values and gives targets their surroundings and text checks. The
 * readers share one position and one count of bytes left, so the order of calls decides which
 * bytes each gets. The tool root, plane choice, clock and log sink live in function statics, so
 * they carry over from one input to the next within a process.
 */
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/clock.h"
#include "platform/logsink.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace fuzzsupport {

void CheckFailed(const char* cond, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, cond);
    // Aborting ends the run as a crash, right after the condition is printed.
    std::abort();
}

BYTE Input::U8() {
    if (m_n == 0) return 0;
    --m_n;
    return *m_p++;
}

WORD Input::U16() { return static_cast<WORD>(U8() | (U8() << 8)); }

DWORD Input::U32() { return static_cast<DWORD>(U16()) | (static_cast<DWORD>(U16()) << 16); }

std::vector<BYTE> Input::Bytes(std::size_t n) {
    // Clamped before the pointer moves, so the copy stays inside the input.
    n = std::min(n, m_n);
    std::vector<BYTE> out(m_p, m_p + n);
    m_p += n;
    m_n -= n;
    return out;
}

std::string Input::Text(std::size_t maxLen) {
    // The length is one byte, so a text never exceeds 255 characters, whatever maxLen is.
    const std::size_t n = std::min<std::size_t>(U8(), maxLen);
    const std::vector<BYTE> b = Bytes(n);
    return std::string(b.begin(), b.end());
}

std::string Input::Rest() {
    std::string out(reinterpret_cast<const char*>(m_p), m_n);
    m_p += m_n;
    m_n = 0;
    return out;
}

std::vector<BYTE> Input::Tail(std::size_t n) {
    n = std::min(n, m_n);
    // The count shrinks first, so m_p + m_n is then where the taken bytes start: with 10 left and
    // n 3, bytes 7 to 9 come back in input order.
    m_n -= n;
    return std::vector<BYTE>(m_p + m_n, m_p + m_n + n);
}

Buffer::Buffer(Input& in, std::size_t n) : m_p(new BYTE[n]), m_n(n) {
    const std::vector<BYTE> b = in.Bytes(n);
    std::memset(m_p.get(), 0, n);
    // An empty vector may hold a null pointer, which memcpy must not get.
    if (!b.empty()) std::memcpy(m_p.get(), b.data(), b.size());
}

std::vector<Call> ReadCalls(Input& in, std::size_t recordLen, std::size_t maxData) {
    std::vector<Call> calls;
    // Used-up input still gives one call, with selector 0 and zeroed buffers.
    const int count = 1 + in.U8() % 4;
    for (int i = 0; i < count; ++i) {
        const BYTE what = in.U8();
        Buffer record(in, recordLen ? recordLen : in.U8() % 128);
        // maxData must not be 0, as it is the divisor.
        Buffer data(in, in.U16() % maxData);
        calls.push_back(Call{what, std::move(record), std::move(data)});
    }
    return calls;
}

std::vector<std::string> SplitList(const char* list, std::size_t len) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i < len; ++i) {
        // Only a NUL closes an item: "a", NUL, "b", NUL, NUL gives "a", "b" and an empty item,
        // while characters after the last NUL are dropped.
        if (list[i] == '\0') {
            items.emplace_back(list + start, i - start);
            start = i + 1;
        }
    }
    return items;
}

bool IsPlainName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

const std::string& ToolRoot(bool withTree) {
    // Removed at exit, also when libFuzzer ends a run at its time limit.
    static std::unique_ptr<testsupport::TempToolRoot> root;
    // Only the first call's withTree counts, so a target that needs the tree must ask before
    // UsePlaneChoice or another caller creates the root.
    if (!root) {
        root = std::make_unique<testsupport::TempToolRoot>();
        if (withTree) testsupport::InstallToolTree(*root);
    }
    return root->Host();
}

bool WriteHostFile(const std::string& hostPath, const std::string& data) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

void UsePlaneChoice(int planes) {
    // Starts at -1, so the first choice of 0 or more is written.
    static int last = -1;
    if (last == planes) return;
    const std::string& root = ToolRoot();
    const std::string param = root + "/ssd/conf/MP_TEST.conf";
    WriteHostFile(param, "[TEST_PROCEDURE]\r\nPLANE_NUM=" + std::to_string(planes) + "\r\n");
    WriteHostFile(root + "/UI_3/UI.conf", "[CFG]\r\nCFG_PATH=" + param + "\r\n");
    last = planes;
}

void UseFakeClock() {
    // Statics are destroyed in reverse order, so the clock outlives the guard that refers to it.
    static plat::FakeClock clock{1000000, true};
    static plat::ScopedClock guard{clock};
}

void SilenceLogSink() {
    static const bool once = [] {
        plat::SetLogSink([](std::string_view) {});
        return true;
    }();
    (void)once;
}

bool SplitCsvLine(const std::string& line, std::vector<std::string>& fields) {
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
    // Starts with one empty field, so a bare CR LF gives one field, not none.
    fields.assign(1, std::string());
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = 0; i < line.size() - 2; ++i) {
        const char c = line[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one: "a""b" in the line becomes a"b.
            if (c == '"' && i + 1 < line.size() - 2 && line[i + 1] == '"') {
                fields.back().push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back().push_back(c);
            }
        } else if (c == '"' && fields.back().empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
        } else if (c == '\r' || c == '\n' || c == '"') {
            return false;
        } else {
            fields.back().push_back(c);
        }
    }
    return !quoted;
}

bool IsDefusedCsvField(const std::string& f) {
    if (f.empty()) return true;
    const char c = f[0];
    if (c == '=' || c == '@' || c == '\t' || c == '\r') return false;
    // With sign leads left over, "-1.5" passes, "-1+2" stops at the second sign, and "+" or "-."
    // fails for want of a digit.
    if ((c != '-' && c != '+') || f == "-") return true;
    bool digit = false, dot = false;
    for (std::size_t i = 1; i < f.size(); ++i) {
        if (f[i] >= '0' && f[i] <= '9') {
            digit = true;
        } else if (f[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digit;
}


}  // namespace fuzzsupport
