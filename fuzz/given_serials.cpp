// The station's record of given serials, of arbitrary bytes (a torn line, a
// line of other fields, NULs, no LF at the end): read, every serial a line
// names looked up, then one new entry appended, which the same record and a
// fresh read of the file must both find whatever stood before it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/GivenSerials.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string RecordPath() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz-given-serials-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/GivenSerials.txt";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::string bytes = in.Rest();
    const std::string path = RecordPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    CGivenSerials record;
    if (!record.Open(path)) return 0;
    // Every first field of a line is looked up, as a drive's and a bridge's.
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\n', at);
        const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string serial = line.substr(0, line.find('\t'));
        GivenSerial found;
        for (bool bridge : {false, true})
            if (record.Contains(serial, bridge)) FUZZ_CHECK(record.Find(serial, bridge, found));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const std::string fresh = "FZ" + std::to_string(record.Size()) + "X" + std::to_string(bytes.size());
    if (record.Contains(fresh)) return 0;
    FUZZ_CHECK(record.Append({GivenSerial{fresh, "sequential", "MP_fuzz.conf", 0, ""}}));
    FUZZ_CHECK(record.Contains(fresh));
    CGivenSerials again;
    FUZZ_CHECK(again.Open(path));
    FUZZ_CHECK(again.Contains(fresh));
    GivenSerial back;
    FUZZ_CHECK(again.Find(fresh, false, back));
    FUZZ_CHECK(back.serial == fresh && back.set == "MP_fuzz.conf");
    return 0;
}
