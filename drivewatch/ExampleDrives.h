// The example drives every test and simulated run takes its drives from:
// named topologies on the three NAND parts of the fixture tool tree
// (scripts/gen_flash_fixtures.py), each with the parameter-file settings that
// select its flash and a seeded generator of factory-bad blocks, bad columns
// and wear. The same drive with the same seed always gives the same defects.
// A drive-set file names them ("example:<name>"), so the station's simulated
// drives and the tests' drives are the same.
//
//   name          part  ch x CE x LUN x planes   note
//   B17A-1x1x1x2  B17A  1 x 1 x 1 x 2            smallest drive
//   N18A-2x2x2x4  N18A  2 x 2 x 2 x 4
//   B27A-4x2x2x2  B27A  4 x 2 x 2 x 2
//   N18A-4x2-gap  N18A  4 x 2 x 2 x 4            channel 2 absent
//   B27A-8x2x2x2  B27A  8 x 2 x 2 x 2            beyond the 4 x 4 x 4 the station supports
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "outside/RamPindrel/ModelSetup.h"
#include "platform/wintypes.h"

namespace exampledrive {

// One NAND part of the fixture tree, as its flash parameter file gives it.
struct ExamplePart {
    std::string tag;        // "B17A"
    std::string flashId;    // section name of the flash parameter file
    std::string flashName;  // FLASH_NAME
    WORD blocks;            // BLOCK_OF_LUN + EXTEND_BLOCK_OF_LUN
    WORD pages;             // PAGE_OF_BLOCK
    WORD slcPages;          // SLC_PAGE_OF_BLOCK
    WORD realPages;         // REAL_PAGE_OF_BLOCK
    BYTE lunsPerChip;       // LUN_OF_CHIP
    BYTE planes;            // PLANE_NUM
    BYTE sectorsPerPage;    // SECTOR_OF_PAGE
    DWORD bytesPerPage;     // MAX_BYTE_PERPAGE: data and spare of one page
};

// One parameter-file setting.
struct ExampleSetting {
    std::string section;
    std::string key;
    std::string value;
};

struct ExampleDrive {
    std::string name;
    ExamplePart part;
    BYTE channels;                    // channels 0 .. channels-1 exist on the board
    BYTE ces;                         // CEs per populated channel
    std::vector<BYTE> absentChannels;  // among 0 .. channels-1
    unsigned capacityGb;              // configured capacity; fits the flash
    bool supported;                   // false: the station must refuse the topology

    BYTE Luns() const { return part.lunsPerChip; }
    BYTE Planes() const { return part.planes; }
    bool ChannelPresent(BYTE ch) const;
    // Populated (channel, CE) pairs, channel-major.
    std::vector<std::pair<BYTE, BYTE>> PopulatedCes() const;
    // Populated dies (channel, CE, LUN) count.
    unsigned DieCount() const { return static_cast<unsigned>(PopulatedCes().size()) * Luns(); }

    // [GENERAL] FLASH_SELECT: "0,<Gbit>,<FLASH_NAME>(BGA132),<tag>", whose third
    // field holds the part's FLASH_NAME followed by "(".
    std::string FlashSelect() const;
    // FLASH_SELECT, [TEST_PROCEDURE] PLANE_NUM and the capacity ([DISK_CAP]
    // SELECT_DISK_SIZE). How the capacity is chosen (CAP_TYPE) is the
    // parameter file's: a fixed size, or the largest of its list that fits.
    std::vector<ExampleSetting> Settings() const;
    // The drive's own parameter file of the fixture tree
    // ("\\ssd\\conf\\MP_<name>.conf"): the shipped file with Settings() and
    // the erase scan (SCAN_TYPE 4). Supported drives only.
    std::string ParamFile() const;
    // The same set where a laid-out station keeps it, in the sets folder that
    // the Parameter page lists ("\\UI_3\\Parameter\\MP_<name>.conf").
    std::string StationParamFile() const;
};

// Every example drive, in the order of the table above.
const std::vector<ExampleDrive>& ExampleDrives();
// The drive of that name, or nullptr.
const ExampleDrive* FindExampleDrive(const std::string& name);

// The defects of one drive, drawn from a seed. Every answer is a pure
// function of (seed, drive, position), so two objects with the same seed
// agree, and asking in any order gives the same values.
class CExampleDefects {
public:
    CExampleDefects(const ExampleDrive& drive, std::uint64_t seed);

    // Factory-bad blocks of a die, ascending, never block 0: about 1 % of the
    // blocks, at least one.
    std::vector<WORD> FactoryBadBlocks(BYTE ch, BYTE ce, BYTE lun) const;
    bool IsFactoryBad(BYTE ch, BYTE ce, BYTE lun, WORD block) const;
    // Bad byte columns of one plane of a die, ascending, below the page's
    // byte count: 0 to 4 of them, never the first byte of the data or of the
    // spare (where the bad-block mark is read).
    std::vector<WORD> BadColumns(BYTE ch, BYTE ce, BYTE lun, BYTE plane) const;
    // The erase count of a block: 0 to 2999.
    WORD Wear(BYTE ch, BYTE ce, BYTE lun, WORD block) const;

    std::uint64_t Seed() const { return m_seed; }
    const ExampleDrive& Drive() const { return m_drive; }

private:
    std::uint64_t Draw(std::uint64_t kind, BYTE ch, BYTE ce, BYTE lun, std::uint64_t index) const;

    ExampleDrive m_drive;
    std::uint64_t m_seed;
};

// The NAND model of a drive and seed. Geometry: the drive's channels (absent
// ones marked), CEs and LUNs, the part's planes and blocks, PAGE_OF_BLOCK
// pages a block with REAL_PAGE_OF_BLOCK as the address step, SECTOR_OF_PAGE x
// 512 main bytes and the rest of MAX_BYTE_PERPAGE as spare, the part's flash
// ID. Defects: factory-bad blocks, bad columns and wear of every populated
// die. The model's own seed is the same seed; no wear-out, flips or timing
// unless the caller sets them.
pindrel::ModelSetup ExampleModelSetup(const ExampleDrive& drive, std::uint64_t seed);

// The station's simulated drive of MP kind 6, a virtual drive on the NAND
// simulator: the flash-structure XML the virtual drive watcher reads (every
// populated CE of the drive with the part's flash ID) and the geometry file
// the simulator reads, with the seed's factory-bad blocks and wear but no bad
// columns (the simulator's command set does not map them out).
std::string ExampleFlashStructXml(const ExampleDrive& drive);
pindrel::ModelSetup ExampleVirtualModelSetup(const ExampleDrive& drive, std::uint64_t seed);
// Both written where the station's configuration as shipped names them
// (\public\FlashStruct.xml and \public\FlashModel\ of the tool root), with
// the simulator's snapshot folder below the model made (FLASH_UDP_PATH).
// False with why.
bool WriteVirtualDriveFiles(const ExampleDrive& drive, std::uint64_t seed, std::string& why);

}  // namespace exampledrive

namespace exampledrive {

// The block device the kernel gives the i-th disk of a fixture tree: sdb,
// sdc, ... (sda is the host's own disk).
std::string TreeDiskName(unsigned i);

// A drive-set file (drivewatch/SimSource.h) of count main-controller drives
// with the example drive's flash on the tree's disks in order, each drive's
// defects from seed firstSeed + its place; the drive at place failing (when
// below count) fails its erase commands; clean: every drive without seeded
// faults (bad columns, factory-bad blocks); bridge: every drive stands behind
// a USB bridge chip, and the failing one's bridge refuses the serial number
// instead of its erase failing; kept: every drive is kept between runs
// (kept:<ExampleKeptName>).
std::string ExampleDriveSetText(const std::string& tree, const std::string& name, unsigned count,
                                std::uint64_t firstSeed, unsigned failing = ~0u, bool clean = false,
                                bool bridge = false, bool kept = false);
// The name the example drive at place i (0-based) is kept under: the part
// and the port, "B17A-1x1x1x2-port1", so that the same port of the same part
// comes back job after job, and a drive of another part never takes its
// state.
std::string ExampleKeptName(const std::string& name, unsigned i);

}  // namespace exampledrive
