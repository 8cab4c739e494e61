// A report file the station finds in its log folder may hold anything (an
// operator edits it, a copy was cut short). A row is appended to it and it
// is sorted twice: the sort keeps every byte but the line ends it
// normalises, and a sorted file sorts to itself.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "ui/main/ReportTable.h"

namespace {

std::array<std::size_t, 256> ByteCountsWithoutCr(const std::string& text) {
    std::array<std::size_t, 256> n{};
    for (const char c : text)
        if (c != '\r') ++n[static_cast<unsigned char>(c)];
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::string root = fuzzsupport::ToolRoot();
    // Choices and cells at the end, so that a report file serves as a seed.
    const std::vector<BYTE> tail = in.Tail(3);
    const bool byFirst = !tail.empty() && (tail[0] & 1) != 0;
    const std::string sample(tail.size() > 1 ? 1 : 0, tail.size() > 1 ? static_cast<char>(tail[1]) : 'x');
    const std::string other(tail.size() > 2 ? 1 : 0, tail.size() > 2 ? static_cast<char>(tail[2]) : 'y');
    const std::string existing = in.Rest();
    if (!fuzzsupport::WriteHostFile(root + "/report/K9.csv", existing)) return 0;

    auto writer = std::make_shared<uimain::CReportWriter>();
    uimain::CReportTable table(writer, "host");
    table.AddTitle("A");
    table.AddTitle("B");
    table.Build(1);
    table.SetCell(0, "A", sample);
    table.SetCell(0, "B", other);
    table.WriteRow(0, "\\report\\K9.csv");
    writer->Drain();
    const std::string unsorted = ReadFile(root + "/report/K9.csv");
    FUZZ_CHECK(unsorted.size() >= existing.size());

    table.SortFile(byFirst ? "A" : "B");
    writer->Drain();
    const std::string sorted = ReadFile(root + "/report/K9.csv");
    FUZZ_CHECK(ByteCountsWithoutCr(sorted) == ByteCountsWithoutCr(unsorted));

    table.SortFile(byFirst ? "A" : "B");
    writer->Drain();
    FUZZ_CHECK(ReadFile(root + "/report/K9.csv") == sorted);
    return 0;
}
