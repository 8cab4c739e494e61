// What the fuzz targets share: typed values taken off the front of an input,
// and a tool root of the process's own for the targets that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

// A property every input must keep; a broken one is reported as a fault
// (with the condition and its place) like a sanitizer's finding.
#define FUZZ_CHECK(cond)                                                          \
    do {                                                                          \
        if (!(cond)) ::fuzzsupport::CheckFailed(#cond, __FILE__, __LINE__);       \
    } while (0)

namespace fuzzsupport {

[[noreturn]] void CheckFailed(const char* cond, const char* file, int line);

// Reads values off the input in order; once it is used up every value is 0
// or empty, so a target never has to count bytes.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_p(data), m_n(size) {}

    bool Empty() const { return m_n == 0; }
    std::size_t Left() const { return m_n; }
    BYTE U8();
    WORD U16();
    DWORD U32();
    bool Bool() { return (U8() & 1) != 0; }
    // A value in [0, n); n must not be 0.
    DWORD Below(DWORD n) { return U32() % n; }
    // Up to n bytes (fewer when the input runs out).
    std::vector<BYTE> Bytes(std::size_t n);
    // A text of up to maxLen characters: a length byte, then the characters.
    std::string Text(std::size_t maxLen);
    // Everything that is left.
    std::string Rest();
    // Takes up to n bytes off the end instead: targets whose input is mostly a
    // file keep their choices there, so a plain file serves as a seed.
    std::vector<BYTE> Tail(std::size_t n);

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
};

// A caller's buffer of exactly n bytes, never null (also for 0 bytes), so
// that a read or write past its length is caught.
class Buffer {
public:
    // n bytes taken from the input, zeros where it runs out.
    Buffer(Input& in, std::size_t n);
    BYTE* data() { return m_p.get(); }
    DWORD size() const { return static_cast<DWORD>(m_n); }

private:
    std::unique_ptr<BYTE[]> m_p;
    std::size_t m_n;
};

// Operations a target runs in turn: a selector byte, a request record and a
// data buffer each. Read all at once ahead of the replies, so that the rest
// of the input is what the device answers.
struct Call {
    BYTE what;
    Buffer record;
    Buffer data;
};
// 1 to 4 calls; records of recordLen bytes (0: a length from the input, below
// 128), data buffers below maxData bytes.
std::vector<Call> ReadCalls(Input& in, std::size_t recordLen, std::size_t maxData);

// The items of a NUL-separated list of len characters (the INI engine's list form).
std::vector<std::string> SplitList(const char* list, std::size_t len);

// A section or key name of letters, digits and '_' only, not empty.
bool IsPlainName(const std::string& name);

// A fresh tool root (and temporary tool folder) for the process, made on the
// first call and removed when the process ends. With the tree asked for, the
// shared fixture tool tree is installed into it first, packed files and
// their text copies included.
const std::string& ToolRoot(bool withTree = false);

// Writes a whole file by its host path, folders created; false when it fails.
bool WriteHostFile(const std::string& hostPath, const std::string& data);

// Makes the operator's plane choice ([TEST_PROCEDURE] PLANE_NUM of the
// settings file UI.conf names, in ToolRoot()) planes; the files are written
// again only when the choice changes.
void UsePlaneChoice(int planes);

// Makes every wait of the station go by the fake clock, which moves on at
// once, so a device or board that never answers costs no real time.
void UseFakeClock();

// Drops the lines that go to the platform log sink (the refusals an input
// provokes by the thousand), once per process.
void SilenceLogSink();

// The RFC 4180 fields of one CR LF ended line; false when a quote is left
// open or a line break lies outside quotes before the final CR LF.
bool SplitCsvLine(const std::string& line, std::vector<std::string>& fields);

// A CSV field a spreadsheet cannot take for a formula: no formula lead
// (= + - @ TAB CR), unless it is a signed plain number or "-" alone.
bool IsDefusedCsvField(const std::string& field);

}  // namespace fuzzsupport
