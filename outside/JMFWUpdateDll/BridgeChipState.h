// The simulated USB bridge chip behind our firmware-update library: what the
// chip holds (firmware state, the identity in its NVRAM, partitions) and the
// faults a test arms on it. Each library call loads and frees the library, so
// the chip lives in a text file, one per drive, that the library reads and
// writes through the device handle the caller opened on it.
//
// File form: one "key=value" a line, '#' starts a comment line, unknown keys
// are kept as they are so a newer file survives an older library. Keys:
//   chip_type, code_mode, fw_version, boot_image, erased, activate_after,
//   security1, security2, encryption, vcd_sectors, part_first, part_second,
//   part_vcd, part_count, PID, VID, MANUF, PROD, SN, HDD1, HDD2, STANDBY,
//   eeprom_flags (the enable flags of the last EEPROM update, as 9 digits),
//   fail.<function>=<count>[:<result>]  the next <count> calls of the
//                                        function fail (-1: every call) with
//                                        <result> (default 0),
//   calls.<function>                     calls made so far (kept by the chip).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bridgesim {

// Longest value the chip stores; the library's text buffers hold 260 bytes.
constexpr std::size_t kMaxValue = 259;

struct CBridgeChipState {
    std::string chipType;
    std::uint32_t codeMode = 2;  // 1: boot image wanted, 2: running
    std::string fwVersion;
    std::string bootImage;  // file name of the last programmed boot image
    bool erased = false;
    // JM_ActiveFirmware succeeds from this call on (1: the first); 0: never.
    std::uint32_t activateAfter = 1;
    std::uint8_t security1 = 0;
    std::uint8_t security2 = 0;
    std::uint8_t encryption = 0;
    std::uint32_t vcdSectors = 0;
    std::uint64_t partFirst = 0;
    std::uint64_t partSecond = 0;
    std::uint64_t partVcd = 0;
    std::uint32_t partCount = 0;
    // The NVRAM identity.
    std::string pid, vid, manuf, prod, sn, hdd1, hdd2;
    std::uint32_t standby = 0;
    std::string eepromFlags;

    struct Fault {
        long long count = 0;  // -1: every call
        int result = 0;
    };
    std::map<std::string, Fault> faults;            // by function name
    std::map<std::string, std::uint64_t> calls;     // by function name
    std::map<std::string, std::string> otherKeys;   // kept unread
};

// Parses a chip file; false with the line and reason for a line that is not
// "key=value", a number that does not fit its field or a value longer than
// kMaxValue.
bool ParseChipState(const std::string& text, CBridgeChipState& out, std::string& why);
std::string FormatChipState(const CBridgeChipState& s);

// A new chip of a type, as it leaves the factory: running (mode 2) with the
// expected bridge firmware, an empty identity.
CBridgeChipState NewChip(const std::string& chipType);

// The tag a boot image must carry to fit a chip of that type ("578" for a
// type naming "577/8", "580" for one naming "580"); empty: no image fits.
std::string BootTagOf(const std::string& chipType);
// The first line of a boot image made for a chip: "BRIDGE-BOOT <tag>".
std::string BootImageHeader(const std::string& tag);

// Where the simulated station keeps the chip of a drive the station serves
// inside the process: <tool root>/sim/bridge/<node>.ini.
std::string ChipFilePath(const std::string& toolRoot, const std::string& node);

}  // namespace bridgesim
