/*
 * Turns a model setup into INI text, reads it back and builds the NAND model from it. Reading goes
 * through small parsers that refuse a malformed number, and the reason ends up in why; keys that
 * are left out keep their defaults. The geometry is checked before die sections are read, because
 * their addresses and plane lists depend on it, and again before a model is made. Defects are then
 * put into the finished model through its setters.
 */
#include "outside/RamPindrel/ModelSetup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"

namespace pindrel {

namespace {

using Section = std::map<std::string, std::string>;

// toupper is undefined for negative values other than EOF, hence the detour through unsigned char.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Spaces and tabs go at both ends, a carriage return only at the end.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts a text only when all of it is one number up to max; out stays as it was on failure. With
// max 255, "255" passes, while "256", "12x" and a blank text fail.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out, int base = 10) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(t.c_str(), &end, base);
    // strtoull would take "-1" and wrap it to a huge value, so the minus sign is refused here.
    // errno reports numbers too long for 64 bits.
    if (errno != 0 || *end != '\0' || t[0] == '-' || v > max) return false;
    out = v;
    return true;
}

// A blank text is an empty list, but a blank item is an error: "1,,2" and "1," both fail. The loop
// runs once more with from at the end of the text so that a trailing comma is noticed.
bool ParseList(const std::string& text, std::vector<DWORD>& out) {
    out.clear();
    if (Trim(text).empty()) return true;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        std::uint64_t v = 0;
        if (!ParseNumber(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from), 0xFFFFFFFFu,
                         v))
            return false;
        out.push_back(static_cast<DWORD>(v));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

std::string JoinList(const std::vector<DWORD>& values) {
    std::string s;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(values[i]);
    }
    return s;
}

// Reads one key as a number within max; a missing key keeps the value.
template <typename T>
bool Take(const Section& sec, const char* key, T& value, std::uint64_t max, std::string& why) {
    auto it = sec.find(key);
    if (it == sec.end()) return true;
    std::uint64_t v = 0;
    if (!ParseNumber(it->second, max, v)) {
        why = std::string("bad number for ") + key + ": \"" + it->second + "\"";
        return false;
    }
    // Nothing is lost in the cast as long as max fits T; the bool for TIMING is read with max 1.
    value = static_cast<T>(v);
    return true;
}

// Upper-cases the key names, so the file may use either case while the lookups ask for capitals.
// Of returned keys that differ only in case, the later one wins.
bool ReadSection(const PublicW32::IIniFile& ini, const std::string& name, Section& out) {
    std::vector<std::string> keys, values;
    if (!ini.GetSection(name, keys, values)) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) out[Upper(Trim(keys[i]))] = Trim(values[i]);
    return true;
}

}  // namespace

std::unique_ptr<CNandModel> BuildModel(const ModelSetup& setup, std::string* why) {
    // The model's constructor sizes its arrays from the geometry without checking it, so a bad one
    // must stop here.
    const std::string problem = setup.geometry.Check();
    if (!problem.empty()) {
        if (why) *why = problem;
        return nullptr;
    }
    auto model = std::make_unique<CNandModel>(setup.geometry, setup.params);
    for (const DieDefects& d : setup.defects) {
        // The setters ignore addresses outside the geometry, so a listed block or column beyond it
        // has no effect.
        for (DWORD block : d.factoryBad) model->SetFactoryBad(d.die, block);
        for (std::size_t plane = 0; plane < d.badColumns.size(); ++plane) {
            for (DWORD col : d.badColumns[plane]) model->SetBadColumn(d.die, static_cast<BYTE>(plane), col);
        }
        // The position in the list is the block number: wear 0, 0, 500 gives block 2 an erase
        // count of 500.
        for (std::size_t block = 0; block < d.wear.size(); ++block)
            model->SetWear(d.die, static_cast<DWORD>(block), d.wear[block]);
    }
    return model;
}

// Writes defaults out too, so a file keeps its meaning if the defaults change later.
std::string SetupFileText(const ModelSetup& setup) {
    const Geometry& g = setup.geometry;
    const Params& p = setup.params;
    std::string t;
    auto line = [&t](const std::string& key, const std::string& value) { t += key + "=" + value + "\r\n"; };
    t += "[GEOMETRY]\r\n";
    line("CHANNELS", std::to_string(g.channels));
    line("CE_PER_CHANNEL", std::to_string(g.cesPerChannel));
    line("LUN_PER_CE", std::to_string(g.lunsPerCe));
    line("PLANES", std::to_string(g.planes));
    line("BLOCKS_PER_LUN", std::to_string(g.blocksPerLun));
    line("PAGES_PER_BLOCK", std::to_string(g.pagesPerBlock));
    line("ADDRESS_STEP", std::to_string(g.addressStep));
    line("PAGE_BYTES", std::to_string(g.pageBytes));
    line("SPARE_BYTES", std::to_string(g.spareBytes));
    std::string id;
    for (BYTE b : g.id) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        id += (id.empty() ? "" : " ") + std::string(hex);
    }
    line("ID", id);
    std::vector<DWORD> absent;
    // The mask becomes channel numbers: 0xA has bits 1 and 3 set and gives "1,3".
    for (DWORD ch = 0; ch < 32; ++ch)
        if (g.absentChannels >> ch & 1u) absent.push_back(ch);
    line("ABSENT_CHANNELS", JoinList(absent));
    t += "[MODEL]\r\n";
    line("SEED", std::to_string(p.seed));
    line("ENDURANCE", std::to_string(p.endurance));
    char rate[32];
    // 17 significant digits are enough to read the same double back.
    std::snprintf(rate, sizeof rate, "%.17g", p.flipRate);
    line("FLIP_RATE", rate);
    line("TIMING", p.timing.enabled ? "1" : "0");
    line("T_READ_US", std::to_string(p.timing.readUs));
    line("T_PROG_US", std::to_string(p.timing.programUs));
    line("T_ERASE_US", std::to_string(p.timing.eraseUs));
    line("T_SLC_READ_US", std::to_string(p.timing.slcReadUs));
    line("T_SLC_PROG_US", std::to_string(p.timing.slcProgramUs));
    line("T_SLC_ERASE_US", std::to_string(p.timing.slcEraseUs));
    for (const DieDefects& d : setup.defects) {
        t += "[DIE_" + std::to_string(d.die.channel) + "_" + std::to_string(d.die.ce) + "_" +
             std::to_string(d.die.lun) + "]\r\n";
        line("FACTORY_BAD", JoinList(d.factoryBad));
        for (std::size_t plane = 0; plane < d.badColumns.size(); ++plane)
            line("BAD_COLUMNS_" + std::to_string(plane), JoinList(d.badColumns[plane]));
        line("WEAR", JoinList(d.wear));
    }
    return t;
}

bool WriteSetupFile(const std::string& folder, const ModelSetup& setup) {
    const std::string text = SetupFileText(setup);
    const std::string path = folder + "\\" + kSetupFileName;
    return PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), true);
}

// On failure setup may be partly filled; only a missing file leaves it untouched.
bool ReadSetupFile(const std::string& folder, ModelSetup& setup, std::string& why) {
    const std::string path = folder + "\\" + kSetupFileName;
    if (!PublicW32::IsFileExist(path)) {
        why = "no geometry file " + path;
        return false;
    }
    PublicW32::IIniFile ini(path);
    setup = ModelSetup();
    Section geo, model;
    if (!ReadSection(ini, "GEOMETRY", geo) || !ReadSection(ini, "MODEL", model)) {
        why = "unreadable section in " + path;
        return false;
    }
    Geometry& g = setup.geometry;
    Params& p = setup.params;
    if (!Take(geo, "CHANNELS", g.channels, 255, why) || !Take(geo, "CE_PER_CHANNEL", g.cesPerChannel, 255, why) ||
        !Take(geo, "LUN_PER_CE", g.lunsPerCe, 255, why) || !Take(geo, "PLANES", g.planes, 255, why) ||
        !Take(geo, "BLOCKS_PER_LUN", g.blocksPerLun, 0xFFFFFFFFu, why) ||
        !Take(geo, "PAGES_PER_BLOCK", g.pagesPerBlock, 0xFFFFFFFFu, why) ||
        !Take(geo, "ADDRESS_STEP", g.addressStep, 0xFFFFFFFFu, why) ||
        !Take(geo, "PAGE_BYTES", g.pageBytes, 0xFFFFFFFFu, why) ||
        !Take(geo, "SPARE_BYTES", g.spareBytes, 0xFFFFFFFFu, why))
        return false;
    if (auto it = geo.find("ID"); it != geo.end()) {
        // A given ID replaces the default as a whole: "2C A4" sets two bytes and leaves the rest
        // zero.
        g.id.fill(0);
        std::size_t n = 0, from = 0;
        const std::string& text = it->second;
        while (from < text.size()) {
            std::size_t sp = text.find(' ', from);
            std::string part = text.substr(from, sp == std::string::npos ? std::string::npos : sp - from);
            from = sp == std::string::npos ? text.size() : sp + 1;
            if (Trim(part).empty()) continue;
            std::uint64_t v = 0;
            if (n >= g.id.size() || !ParseNumber(part, 0xFF, v, 16)) {
                why = "bad ID \"" + text + "\"";
                return false;
            }
            g.id[n++] = static_cast<BYTE>(v);
        }
    }
    if (auto it = geo.find("ABSENT_CHANNELS"); it != geo.end()) {
        std::vector<DWORD> absent;
        if (!ParseList(it->second, absent)) {
            why = "bad ABSENT_CHANNELS \"" + it->second + "\"";
            return false;
        }
        g.absentChannels = 0;
        // A channel that has no bit in the mask sets the top one instead. At most 16 channels are
        // allowed, so the check below then refuses the geometry rather than dropping the entry.
        for (DWORD ch : absent) g.absentChannels |= ch < 32 ? 1u << ch : 0x80000000u;
    }
    bool timing = p.timing.enabled;
    if (!Take(model, "SEED", p.seed, ~std::uint64_t{0}, why) ||
        !Take(model, "ENDURANCE", p.endurance, 0xFFFFFFFFu, why) || !Take(model, "TIMING", timing, 1, why) ||
        !Take(model, "T_READ_US", p.timing.readUs, 0xFFFFFFFFu, why) ||
        !Take(model, "T_PROG_US", p.timing.programUs, 0xFFFFFFFFu, why) ||
        !Take(model, "T_ERASE_US", p.timing.eraseUs, 0xFFFFFFFFu, why) ||
        !Take(model, "T_SLC_READ_US", p.timing.slcReadUs, 0xFFFFFFFFu, why) ||
        !Take(model, "T_SLC_PROG_US", p.timing.slcProgramUs, 0xFFFFFFFFu, why) ||
        !Take(model, "T_SLC_ERASE_US", p.timing.slcEraseUs, 0xFFFFFFFFu, why))
        return false;
    p.timing.enabled = timing;
    if (auto it = model.find("FLIP_RATE"); it != model.end()) {
        char* end = nullptr;
        double v = std::strtod(it->second.c_str(), &end);
        // Written as !(v >= 0) to refuse NaN too, which v < 0 would let through.
        if (end == it->second.c_str() || *end != '\0' || !(v >= 0) || v > 1e6) {
            why = "bad FLIP_RATE \"" + it->second + "\"";
            return false;
        }
        p.flipRate = v;
    }
    // A good geometry leaves why empty. From here on planes and lunsPerCe can be relied on as
    // bounds.
    why = g.Check();
    if (!why.empty()) return false;

    std::vector<std::string> names;
    ini.GetSectionNames(names);
    for (const std::string& name : names) {
        unsigned ch = 0, ce = 0, lun = 0;
        char tail = 0;
        // The extra %c catches trailing characters: DIE_0_1_0 converts three fields, DIE_0_1_0X
        // four and is skipped like other foreign sections.
        if (std::sscanf(Upper(name).c_str(), "DIE_%u_%u_%u%c", &ch, &ce, &lun, &tail) != 3) continue;
        DieDefects d;
        d.die = {static_cast<BYTE>(ch), static_cast<BYTE>(ce), static_cast<BYTE>(lun)};
        // Compared in full width, since a channel of 256 would have become 0 in the narrowed
        // address.
        if (ch > 0xFF || ce > 0xFF || !g.HasCe(static_cast<BYTE>(ch), static_cast<BYTE>(ce)) || lun >= g.lunsPerCe) {
            why = "section " + name + " names no die of the geometry";
            return false;
        }
        Section sec;
        if (!ReadSection(ini, name, sec)) {
            why = "unreadable section " + name;
            return false;
        }
        d.badColumns.resize(g.planes);
        for (const auto& [key, value] : sec) {
            std::vector<DWORD>* list = nullptr;
            unsigned plane = 0;
            if (key == "FACTORY_BAD")
                list = &d.factoryBad;
            else if (key == "WEAR")
                list = &d.wear;
            else if (std::sscanf(key.c_str(), "BAD_COLUMNS_%u%c", &plane, &tail) == 1 && plane < g.planes)
                list = &d.badColumns[plane];
            // A misspelt key in a die section is an error, whereas unknown keys of GEOMETRY and
            // MODEL are passed over.
            if (list == nullptr || !ParseList(value, *list)) {
                why = "bad key " + key + " in " + name;
                return false;
            }
        }
        setup.defects.push_back(std::move(d));
    }
    return true;
}

}  // namespace pindrel
