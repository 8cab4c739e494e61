// The example drives every test and simulated run takes its drives from:
// named topologies on the three NAND parts of the fixture tool tree
// (scripts/gen_flash_fixtures.py), each with the disk record the drive
// watcher would fill, the parameter-file settings that select its flash, and
// a seeded generator of factory-bad blocks, bad columns and wear. The same
// drive with the same seed always gives the same defects.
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

#include "platform/wintypes.h"

struct _STR_DISK_PARAM;

namespace testsupport {

class TempToolRoot;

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
    // FLASH_SELECT, [TEST_PROCEDURE] PLANE_NUM and the capacity ([DISK_CAP]).
    std::vector<ExampleSetting> Settings() const;
    // Writes Settings() into the parameter file that UI.conf names in root.
    void WriteSettings(const TempToolRoot& root) const;
    // The drive's own parameter file of the fixture tree
    // ("\\ssd\\conf\\MP_<name>.conf"): the shipped file with Settings() and
    // the erase scan (SCAN_TYPE 4). Supported drives only.
    std::string ParamFile() const;
    // Makes ParamFile() the active parameter file of root (UI.conf CFG_PATH).
    void SelectParamFile(const TempToolRoot& root) const;

    // The record the drive watcher fills for this drive on a port:
    // InitDiskParam defaults, port and disk number, device name "<letter>:",
    // the part's flash ID on every populated CE and as the first flash ID, and
    // the channel and CE models. Command object and window stay null.
    void FillDiskParam(_STR_DISK_PARAM& rec, BYTE port, BYTE disk, char letter = 'E') const;
};

// Every example drive, in the order of the table above.
const std::vector<ExampleDrive>& ExampleDrives();
// The drive of that name; a failed test and the first drive when there is none.
const ExampleDrive& ExampleDriveByName(const std::string& name);
// The drives the station supports (all but the oversized one).
std::vector<ExampleDrive> SupportedExampleDrives();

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
    // byte count: 0 to 4 of them.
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

}  // namespace testsupport
