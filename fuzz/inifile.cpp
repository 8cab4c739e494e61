// CIniFile, the class every deliverable reads its INI files through, on a file
// of arbitrary bytes: section names, whole sections, and every typed getter
// on the keys found; then typed writes that must read back as written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/KnownFaults.h"
#include "platform/profile.h"

namespace {

// CIniFile offers the engine this many characters for the section names.
constexpr DWORD kNamesOffered = 12800;

// The names as the engine lists them into a buffer that holds them all.
std::vector<std::string> EngineNames(const std::string& file) {
    std::vector<char> buf(1 << 20);
    const DWORD n = plat::GetPrivateProfileSectionNames(buf.data(), static_cast<DWORD>(buf.size()), file);
    return fuzzsupport::SplitList(buf.data(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choices = in.Tail(24);
    const std::string file = fuzzsupport::ToolRoot() + "/fuzz-inifile.ini";
    if (!fuzzsupport::WriteHostFile(file, in.Rest())) return 0;
    fuzzsupport::Input pick(choices.data(), choices.size());

    if (fuzzsupport::kAvoidSectionListOverrun && fuzzsupport::HitsSectionListOverrun(EngineNames(file), kNamesOffered)) return 0;
    const CIniFile ini(file);
    std::vector<std::string> names;
    ini.GetSectionNames(names);
    for (std::size_t i = 0; i < names.size() && i < 6; ++i) {
        std::vector<std::string> keys, values;
        ini.GetSection(names[i], keys, values);
        FUZZ_CHECK(keys.size() == values.size());
        for (std::size_t k = 0; k < keys.size() && k < 6; ++k) {
            const std::string& key = keys[k];
            const std::string text = ini.GetString(names[i], key, "");
            (void)ini.GetPath(names[i], key, "");
            (void)ini.GetInt64(names[i], key, static_cast<std::int64_t>(pick.U32()));
            (void)ini.GetByte(names[i], key, pick.U8());
            (void)ini.GetHex(names[i], key, static_cast<std::int32_t>(pick.U32()));
            (void)ini.GetBool(names[i], key, pick.Bool());
            (void)ini.GetDouble(names[i], key, 1.5);
            FUZZ_CHECK(text.size() < 512);  // the value buffer's room
        }
    }

    // Typed writes into a section and key of simple names read back unchanged.
    const std::string section = names.empty() || pick.Bool() ? "W" : names[pick.Below(names.size())];
    if (!fuzzsupport::IsPlainName(section)) return 0;
    const std::int64_t i64 = static_cast<std::int64_t>((static_cast<std::uint64_t>(pick.U32()) << 32) | pick.U32());
    ini.WriteInt64(section, "fuzz_i64", i64);
    FUZZ_CHECK(ini.GetInt64(section, "fuzz_i64", 0) == i64);
    const std::int32_t hex = static_cast<std::int32_t>(pick.U32() & 0x7FFFFFFF);
    ini.WriteHex(section, "fuzz_hex", hex);
    FUZZ_CHECK(ini.GetHex(section, "fuzz_hex", -1) == hex);
    const bool flag = pick.Bool();
    ini.WriteBool(section, "fuzz_bool", flag);
    FUZZ_CHECK(ini.GetBool(section, "fuzz_bool", !flag) == flag);
    return 0;
}
