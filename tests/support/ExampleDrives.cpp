#include "tests/support/ExampleDrives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/INI/IniFile.h"
#include "tests/support/TempToolRoot.h"

namespace testsupport {

namespace {

// The parts as scripts/gen_flash_fixtures.py writes them.
const ExamplePart kB17A{"B17A", "2CC40832A600", "B17A_256Gb_TLC", 2016, 2304, 792, 4096, 1, 2, 32, 18592};
const ExamplePart kN18A{"N18A", "2CD40C32AA00", "N18A_1Tb_QLC", 2016, 3072, 792, 4096, 2, 4, 32, 18592};
const ExamplePart kB27A{"B27A", "2CC41832A200", "B27A_512Gb_QLC", 944, 3072, 792, 8192, 2, 2, 32, 18592};

unsigned PartGbit(const ExamplePart& p) {
    if (p.tag == "B17A") return 256;
    if (p.tag == "N18A") return 1024;
    return 512;
}

// splitmix64: a fixed, portable mixing function, so the defects of a seed
// are the same on every build.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

std::uint64_t HashText(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

enum : std::uint64_t { kBadCount = 1, kBadBlock = 2, kColCount = 3, kColumn = 4, kWear = 5 };

}  // namespace

bool ExampleDrive::ChannelPresent(BYTE ch) const {
    return ch < channels && std::find(absentChannels.begin(), absentChannels.end(), ch) == absentChannels.end();
}

std::vector<std::pair<BYTE, BYTE>> ExampleDrive::PopulatedCes() const {
    std::vector<std::pair<BYTE, BYTE>> out;
    for (BYTE ch = 0; ch < channels; ++ch) {
        if (!ChannelPresent(ch)) continue;
        for (BYTE ce = 0; ce < ces; ++ce) out.emplace_back(ch, ce);
    }
    return out;
}

std::string ExampleDrive::FlashSelect() const {
    return "0," + std::to_string(PartGbit(part)) + "," + part.flashName + "(BGA132)," + part.tag;
}

std::vector<ExampleSetting> ExampleDrive::Settings() const {
    return {
        {"GENERAL", "FLASH_SELECT", FlashSelect()},
        {"TEST_PROCEDURE", "PLANE_NUM", std::to_string(part.planes)},
        {"DISK_CAP", "CAP_TYPE", "1"},
        {"DISK_CAP", "SELECT_DISK_SIZE", std::to_string(capacityGb)},
        {"BIN_LEVLE_UI", "OPEN_BIN_LEVEL", "False"},
    };
}

void ExampleDrive::WriteSettings(const TempToolRoot& root) const {
    PublicW32::IIniFile ui(root.HostPath("UI_3/UI.conf"));
    std::string rel = ui.GetString("CFG", "CFG_PATH", "");
    ASSERT_FALSE(rel.empty()) << "UI.conf names no parameter file";
    PublicW32::IIniFile param(root.HostPath(rel));
    for (const ExampleSetting& s : Settings()) {
        ASSERT_TRUE(param.WriteString(s.section, s.key, s.value)) << s.section << " " << s.key;
    }
}

std::string ExampleDrive::ParamFile() const { return "\\ssd\\conf\\MP_" + name + ".conf"; }

void ExampleDrive::SelectParamFile(const TempToolRoot& root) const {
    PublicW32::IIniFile ui(root.HostPath("UI_3/UI.conf"));
    ASSERT_TRUE(ui.WriteString("CFG", "CFG_PATH", ParamFile()));
}

const std::vector<ExampleDrive>& ExampleDrives() {
    static const std::vector<ExampleDrive> drives = {
        {"B17A-1x1x1x2", kB17A, 1, 1, {}, 32, true},
        {"N18A-2x2x2x4", kN18A, 2, 2, {}, 256, true},
        {"B27A-4x2x2x2", kB27A, 4, 2, {}, 256, true},
        {"N18A-4x2-gap", kN18A, 4, 2, {2}, 512, true},
        {"B27A-8x2x2x2", kB27A, 8, 2, {}, 512, false},
    };
    return drives;
}

const ExampleDrive& ExampleDriveByName(const std::string& name) {
    for (const ExampleDrive& d : ExampleDrives()) {
        if (d.name == name) return d;
    }
    ADD_FAILURE() << "no example drive " << name;
    return ExampleDrives().front();
}

std::vector<ExampleDrive> SupportedExampleDrives() {
    std::vector<ExampleDrive> out;
    for (const ExampleDrive& d : ExampleDrives()) {
        if (d.supported) out.push_back(d);
    }
    return out;
}

CExampleDefects::CExampleDefects(const ExampleDrive& drive, std::uint64_t seed) : m_drive(drive), m_seed(seed) {}

std::uint64_t CExampleDefects::Draw(std::uint64_t kind, BYTE ch, BYTE ce, BYTE lun, std::uint64_t index) const {
    std::uint64_t h = Mix(m_seed ^ HashText(m_drive.name));
    h = Mix(h ^ (kind << 56) ^ (std::uint64_t{ch} << 48) ^ (std::uint64_t{ce} << 40) ^ (std::uint64_t{lun} << 32));
    return Mix(h ^ index);
}

std::vector<WORD> CExampleDefects::FactoryBadBlocks(BYTE ch, BYTE ce, BYTE lun) const {
    const WORD blocks = m_drive.part.blocks;
    if (blocks < 2) return {};
    const unsigned maxBad = std::max(1u, blocks / 100u);
    const unsigned count = 1 + static_cast<unsigned>(Draw(kBadCount, ch, ce, lun, 0) % maxBad);
    std::set<WORD> bad;
    for (std::uint64_t i = 0; bad.size() < count; ++i) {
        // Block 0 holds the drive's boot data and is good on every part.
        bad.insert(static_cast<WORD>(1 + Draw(kBadBlock, ch, ce, lun, i) % (blocks - 1)));
    }
    return {bad.begin(), bad.end()};
}

bool CExampleDefects::IsFactoryBad(BYTE ch, BYTE ce, BYTE lun, WORD block) const {
    const std::vector<WORD> bad = FactoryBadBlocks(ch, ce, lun);
    return std::binary_search(bad.begin(), bad.end(), block);
}

std::vector<WORD> CExampleDefects::BadColumns(BYTE ch, BYTE ce, BYTE lun, BYTE plane) const {
    const std::uint64_t base = std::uint64_t{plane} << 24;
    const unsigned count = static_cast<unsigned>(Draw(kColCount, ch, ce, lun, base) % 5);
    std::set<WORD> cols;
    for (std::uint64_t i = 0; cols.size() < count; ++i) {
        cols.insert(static_cast<WORD>(Draw(kColumn, ch, ce, lun, base + i) % m_drive.part.bytesPerPage));
    }
    return {cols.begin(), cols.end()};
}

WORD CExampleDefects::Wear(BYTE ch, BYTE ce, BYTE lun, WORD block) const {
    return static_cast<WORD>(Draw(kWear, ch, ce, lun, block) % 3000);
}

}  // namespace testsupport
