// The INI engine on a file of arbitrary bytes: the section-name list, each
// section's list, and single values, read into buffers of every kind of size
// (each exactly as large as it claims, so a byte past it is caught), then one
// write that must read back as written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/KnownFaults.h"
#include "platform/profile.h"

namespace {

using fuzzsupport::Input;

// Reads a list whole, then again into a buffer of a size the input chooses.
// names: the section-name list, which Windows counts as cut when it fills
// the buffer to its last byte.
template <class Read>
std::vector<std::string> CheckList(Input& in, Read read, bool names) {
    std::vector<char> whole(1 << 16);
    const DWORD full = read(whole.data(), static_cast<DWORD>(whole.size()));
    if (full + 2 > whole.size()) return {};  // too long to compare; still read once
    const std::vector<std::string> items = fuzzsupport::SplitList(whole.data(), full);
    FUZZ_CHECK(whole[full] == '\0' && (full != 0 || whole[1] == '\0'));

    for (int round = 0; round < 3; ++round) {
        DWORD size = in.Below(full + 4);
        if (fuzzsupport::kAvoidSectionListOverrun && fuzzsupport::HitsSectionListOverrun(items, size)) continue;
        std::vector<char> buf(size, 'X');
        const DWORD got = read(size ? buf.data() : nullptr, size);
        if (size == 0) {
            FUZZ_CHECK(got == 0);
        } else if ((full ? full + 1 : 2) + (names && full ? 1 : 0) <= size) {
            // It fits (the items and the closing NUL; an empty list is two NULs): the same list.
            FUZZ_CHECK(got == full && std::memcmp(buf.data(), whole.data(), full + 1) == 0);
        } else if (size >= 2) {
            // It does not: what fits, closed by two NULs.
            FUZZ_CHECK(got == size - 2 && buf[size - 2] == '\0' && buf[size - 1] == '\0');
        } else {
            FUZZ_CHECK(got == 0 && buf[0] == '\0');
        }
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::string file = fuzzsupport::ToolRoot() + "/fuzz.ini";
    // The choices come last, the file is the rest of the input.
    const std::vector<BYTE> choices = in.Tail(16);
    const std::string content = in.Rest();
    if (!fuzzsupport::WriteHostFile(file, content)) return 0;
    Input pick(choices.data(), choices.size());

    const std::vector<std::string> names =
        CheckList(pick, [&](char* b, DWORD n) { return plat::GetPrivateProfileSectionNames(b, n, file); }, true);
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
        const std::vector<std::string> lines = CheckList(
            pick, [&](char* b, DWORD n) { return plat::GetPrivateProfileSection(names[i], b, n, file); }, false);
        for (std::size_t k = 0; k < lines.size() && k < 8; ++k) {
            const std::string key = lines[k].substr(0, lines[k].find('='));
            const DWORD room = pick.Below(64);
            std::vector<char> value(room);
            const DWORD got = plat::GetPrivateProfileString(names[i], key, "def", room ? value.data() : nullptr,
                                                            room, file);
            FUZZ_CHECK(room ? got < room && value[got] == '\0' : got == 0);
        }
    }

    // One write: a key of a section (present or new) must read back as written,
    // blanks and quotes included.
    std::string section = names.empty() || pick.Bool() ? pick.Text(8) : names[pick.Below(names.size())];
    const std::string key = pick.Text(8);
    std::string value = pick.Text(24);
    if (!fuzzsupport::IsPlainName(section) || !fuzzsupport::IsPlainName(key)) return 0;
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0') c = '.';
    FUZZ_CHECK(plat::WritePrivateProfileString(section, key, value, file));
    std::vector<char> back(256);
    const DWORD n = plat::GetPrivateProfileString(section, key, "\x01", back.data(), 256, file);
    FUZZ_CHECK(std::string(back.data(), n) == value);
    return 0;
}
