/*
 * Describes a fixed set of example drives and derives from a drive and a seed the defects, model
 * setup and files of a simulated one. CExampleDefects computes each value afresh from the seed,
 * the drive's name and the position in the drive, so separate calls agree without a stored table.
 * ExampleModelSetup gathers these values die by die, the virtual variant drops the bad columns,
 * and WriteVirtualDriveFiles puts that setup on disk beside the matching flash description. The
 * last functions write the text that lists several drives with consecutive seeds.
 */
#include "drivewatch/ExampleDrives.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "outside/RamPindrel/PageFiles.h"
#include "platform/path.h"

namespace exampledrive {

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

// Reads the bytes as unsigned char, so the sign of plain char cannot change the result between
// platforms; std::hash promises no equal values across libraries.
std::uint64_t HashText(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// The kind keeps the series of draws apart. Changing a number here gives existing seeds other
// defects.
enum : std::uint64_t { kBadCount = 1, kBadBlock = 2, kColCount = 3, kColumn = 4, kWear = 5 };

}  // namespace

bool ExampleDrive::ChannelPresent(BYTE ch) const {
    return ch < channels && std::find(absentChannels.begin(), absentChannels.end(), ch) == absentChannels.end();
}

// Ordered by channel, then CE: four channels of two CEs without channel 2 give (0,0), (0,1),
// (1,0), (1,1), (3,0), (3,1).
std::vector<std::pair<BYTE, BYTE>> ExampleDrive::PopulatedCes() const {
    std::vector<std::pair<BYTE, BYTE>> out;
    for (BYTE ch = 0; ch < channels; ++ch) {
        if (!ChannelPresent(ch)) continue;
        for (BYTE ce = 0; ce < ces; ++ce) out.emplace_back(ch, ce);
    }
    return out;
}

// For the B17A part this gives "0,256,B17A_256Gb_TLC(BGA132),B17A".
std::string ExampleDrive::FlashSelect() const {
    return "0," + std::to_string(PartGbit(part)) + "," + part.flashName + "(BGA132)," + part.tag;
}

std::vector<ExampleSetting> ExampleDrive::Settings() const {
    return {
        {"GENERAL", "FLASH_SELECT", FlashSelect()},
        {"TEST_PROCEDURE", "PLANE_NUM", std::to_string(part.planes)},
        {"DISK_CAP", "SELECT_DISK_SIZE", std::to_string(capacityGb)},
        {"BIN_LEVLE_UI", "OPEN_BIN_LEVEL", "False"},
    };
}

std::string ExampleDrive::ParamFile() const { return "\\ssd\\conf\\MP_" + name + ".conf"; }

std::string ExampleDrive::StationParamFile() const { return "\\UI_3\\Parameter\\MP_" + name + ".conf"; }

// Built once and kept until the program ends, so a pointer from FindExampleDrive stays valid. The
// name also feeds the defects: renaming a drive changes them.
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

const ExampleDrive* FindExampleDrive(const std::string& name) {
    for (const ExampleDrive& d : ExampleDrives()) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

CExampleDefects::CExampleDefects(const ExampleDrive& drive, std::uint64_t seed) : m_drive(drive), m_seed(seed) {}

std::uint64_t CExampleDefects::Draw(std::uint64_t kind, BYTE ch, BYTE ce, BYTE lun, std::uint64_t index) const {
    std::uint64_t h = Mix(m_seed ^ HashText(m_drive.name));
    // Kind, channel, CE and LUN each fill a byte of their own, so no two dies or kinds share an
    // input; the index gets a round to itself.
    h = Mix(h ^ (kind << 56) ^ (std::uint64_t{ch} << 48) ^ (std::uint64_t{ce} << 40) ^ (std::uint64_t{lun} << 32));
    return Mix(h ^ index);
}

std::vector<WORD> CExampleDefects::FactoryBadBlocks(BYTE ch, BYTE ce, BYTE lun) const {
    const WORD blocks = m_drive.part.blocks;
    if (blocks < 2) return {};
    // At most one block in a hundred, but at least one: 2016 blocks give 1 to 20 bad ones, 150
    // blocks exactly 1. The count never exceeds the blocks left to choose from, or the loop below,
    // which skips repeated draws, would not end.
    const unsigned maxBad = std::max(1u, blocks / 100u);
    const unsigned count = 1 + static_cast<unsigned>(Draw(kBadCount, ch, ce, lun, 0) % maxBad);
    std::set<WORD> bad;
    for (std::uint64_t i = 0; bad.size() < count; ++i) {
        // Block 0 holds the drive's boot data and is good on every part.
        bad.insert(static_cast<WORD>(1 + Draw(kBadBlock, ch, ce, lun, i) % (blocks - 1)));
    }
    // The set hands the blocks out in ascending order, which the binary search in IsFactoryBad
    // relies on.
    return {bad.begin(), bad.end()};
}

bool CExampleDefects::IsFactoryBad(BYTE ch, BYTE ce, BYTE lun, WORD block) const {
    const std::vector<WORD> bad = FactoryBadBlocks(ch, ce, lun);
    return std::binary_search(bad.begin(), bad.end(), block);
}

std::vector<WORD> CExampleDefects::BadColumns(BYTE ch, BYTE ce, BYTE lun, BYTE plane) const {
    // The plane sits above bit 23, so the planes draw from separate indices as long as one needs
    // fewer than 2^24 draws.
    const std::uint64_t base = std::uint64_t{plane} << 24;
    const unsigned count = static_cast<unsigned>(Draw(kColCount, ch, ce, lun, base) % 5);
    // The bad-block mark of a block's first page lies in the first byte of
    // its data and of its spare; the maker keeps those columns sound, or no
    // scan could tell a factory-bad block from a good one on that plane.
    const WORD spareStart = static_cast<WORD>(m_drive.part.sectorsPerPage * 512u);
    std::set<WORD> cols;
    for (std::uint64_t i = 0; cols.size() < count; ++i) {
        const WORD col = static_cast<WORD>(Draw(kColumn, ch, ce, lun, base + i) % m_drive.part.bytesPerPage);
        // A refused or repeated column does not count, so the page must have enough other columns
        // to reach the count of 0 to 4.
        if (col != 0 && col != spareStart) cols.insert(col);
    }
    return {cols.begin(), cols.end()};
}

WORD CExampleDefects::Wear(BYTE ch, BYTE ce, BYTE lun, WORD block) const {
    return static_cast<WORD>(Draw(kWear, ch, ce, lun, block) % 3000);
}

pindrel::ModelSetup ExampleModelSetup(const ExampleDrive& drive, std::uint64_t seed) {
    const ExamplePart& part = drive.part;
    pindrel::ModelSetup s;
    pindrel::Geometry& g = s.geometry;
    g.channels = drive.channels;
    g.cesPerChannel = drive.ces;
    g.lunsPerCe = part.lunsPerChip;
    g.planes = part.planes;
    g.blocksPerLun = part.blocks;
    g.pagesPerBlock = part.pages;
    g.addressStep = part.realPages;
    g.pageBytes = DWORD{part.sectorsPerPage} * 512;
    // A page of 18592 bytes with 32 sectors has 16384 data bytes and 2208 spare bytes.
    g.spareBytes = part.bytesPerPage - g.pageBytes;
    g.id.fill(0);
    // Two hex digits make one byte: 2CC40832A600 becomes 2C C4 08 32 A6 00. Bytes past the end of
    // the text stay 0, and an odd last digit is ignored.
    for (std::size_t i = 0; i < g.id.size() && 2 * i + 1 < part.flashId.size(); ++i) {
        unsigned v = 0;
        std::sscanf(part.flashId.c_str() + 2 * i, "%2x", &v);
        g.id[i] = static_cast<BYTE>(v);
    }
    for (BYTE ch : drive.absentChannels) g.absentChannels |= 1u << ch;
    s.params.seed = seed;

    const CExampleDefects defects(drive, seed);
    for (const auto& [ch, ce] : drive.PopulatedCes()) {
        for (BYTE lun = 0; lun < drive.Luns(); ++lun) {
            pindrel::DieDefects d;
            d.die = {ch, ce, lun};
            for (WORD b : defects.FactoryBadBlocks(ch, ce, lun)) d.factoryBad.push_back(b);
            d.badColumns.resize(part.planes);
            for (BYTE plane = 0; plane < part.planes; ++plane)
                for (WORD col : defects.BadColumns(ch, ce, lun, plane)) d.badColumns[plane].push_back(col);
            // Wear is indexed by block and the bad columns by plane, so both are sized before they
            // are filled.
            d.wear.resize(part.blocks);
            for (WORD b = 0; b < part.blocks; ++b) d.wear[b] = defects.Wear(ch, ce, lun, b);
            s.defects.push_back(std::move(d));
        }
    }
    return s;
}

std::string ExampleFlashStructXml(const ExampleDrive& drive) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Device>\n";
    for (BYTE ch = 0; ch < drive.channels; ++ch) {
        if (!drive.ChannelPresent(ch)) continue;
        // The index is the real channel number, so an absent channel leaves a gap and the later
        // ones are not renumbered.
        xml += "  <Channel Index=\"" + std::to_string(ch) + "\">\n";
        for (BYTE ce = 0; ce < drive.ces; ++ce) xml += "    <CE><ID>" + drive.part.flashId + "</ID></CE>\n";
        xml += "  </Channel>\n";
    }
    return xml + "</Device>\n";
}

pindrel::ModelSetup ExampleVirtualModelSetup(const ExampleDrive& drive, std::uint64_t seed) {
    pindrel::ModelSetup s = ExampleModelSetup(drive, seed);
    // The lists are emptied, not removed, so there is still one per plane; factory-bad blocks and
    // wear stay.
    for (pindrel::DieDefects& d : s.defects)
        for (std::vector<DWORD>& plane : d.badColumns) plane.clear();
    return s;
}

bool WriteVirtualDriveFiles(const ExampleDrive& drive, std::uint64_t seed, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path xmlPath = plat::ToHostPath("\\public\\FlashStruct.xml");
    const std::string xml = ExampleFlashStructXml(drive);
    std::error_code ec;
    fs::create_directories(xmlPath.parent_path(), ec);
    std::ofstream out(xmlPath, std::ios::binary | std::ios::trunc);
    out << xml;
    // Closing before the test flushes the buffer, so a full disk also shows as a failed write.
    out.close();
    if (!out) {
        why = "cannot write " + xmlPath.string();
        return false;
    }
    const std::string model = "\\public\\FlashModel";
    fs::create_directories(plat::ToHostPath(model), ec);
    if (!pindrel::WriteSetupFile(model, ExampleVirtualModelSetup(drive, seed))) {
        why = "cannot write " + plat::ToHostPath(model + "\\" + pindrel::kSetupFileName);
        return false;
    }
    // The UDP and index builders write their images into the snapshot folder
    // (FLASH_UDP_PATH) only when it exists, and the table build fails without
    // it: a station's first simulated run would find it missing.
    const fs::path snapshots = plat::ToHostPath(pindrel::SnapshotFolder(model));
    // create_directories also returns false for a folder that already exists, hence the second
    // question.
    if (!fs::create_directories(snapshots, ec) && !fs::is_directory(snapshots)) {
        why = "cannot make " + snapshots.string();
        return false;
    }
    return true;
}

}  // namespace exampledrive

namespace exampledrive {

std::string TreeDiskName(unsigned i) {
    std::string s;
    // Counts in letters without a zero digit, as spreadsheet columns do: i = 0 gives sdb, 24 gives
    // sdz and 25 gives sdaa. Starting at 2 leaves out sda.
    for (unsigned n = i + 2; n != 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('a' + (n - 1) % 26));
    return "sd" + s;
}

std::string ExampleDriveSetText(const std::string& tree, const std::string& name, unsigned count,
                                std::uint64_t firstSeed, unsigned failing, bool clean, bool bridge, bool kept) {
    std::string text = "tree " + tree + "\n";
    // failing is an index from 0, and a value of count or more marks no drive. With bridge set,
    // the mark goes into the bridge option instead of a word of its own.
    for (unsigned i = 0; i < count; ++i) {
        text += "drive tarq example:" + name + " " + std::to_string(firstSeed + i) + " " + TreeDiskName(i) +
                (i == failing && !bridge ? " failing" : "") + (clean ? " clean" : "") +
                (bridge ? (i == failing ? " bridge:JM_SetSN" : " bridge") : "") +
                (kept ? " kept:" + ExampleKeptName(name, i) : "") + "\n";
    }
    return text;
}

std::string ExampleKeptName(const std::string& name, unsigned i) { return name + "-port" + std::to_string(i + 1); }

}  // namespace exampledrive
