// The simulated normal firmware's SMART counts: the record it keeps in its
// SATA-log area and the SMART READ DATA page it answers with.
//
// Rules this firmware model follows:
//   - The record is sector 555 of the SATA-log area (the user capacity + 555):
//     a u64 little-endian count per attribute, in the attribute order below,
//     from byte 0. Zeros are no counts: a production's SATA-log write and the
//     product update's SMART clearing, which both put zeros there, start the
//     counts afresh.
//   - The page lists the 30 attributes in the order of the station's SMART
//     name table, one 12-byte entry each from byte 2 (slot k at 2 + 12 k), flags 0,
//     value and worst 100, the count as the 48-bit raw value; data structure
//     revision 0x0010 in bytes 0-1 and byte 511 making all 512 bytes sum to 0.
//     The temperature (194) is the sensor's reading, never a count.
//   - Counted: power cycles (12) at every power-on; sectors the host wrote
//     into the user area with the plain write commands (241). Vendor requests,
//     raw-area writes and reads count nothing.
#pragma once

#include <array>
#include <cstddef>

#include "platform/wintypes.h"

namespace TarqSim::fw {

// The record's sector, relative to the user capacity.
constexpr ULONGLONG kSmartRecordSector = 555;

constexpr BYTE kSmartPowerCycles = 12;
constexpr BYTE kSmartTemperature = 194;
constexpr BYTE kSmartHostWrites = 241;
// The sensor's reading, in degrees Celsius.
constexpr ULONGLONG kSmartTemperatureC = 40;

constexpr std::array<BYTE, 30> kSmartAttributes = {1,   5,   9,   12,  160, 161, 163, 164, 165, 166,
                                                   167, 168, 169, 175, 176, 177, 178, 181, 182, 192,
                                                   194, 195, 196, 197, 198, 199, 232, 241, 242, 249};

// Adds n to the count of attribute id in the 512-byte record (saturating);
// an attribute not listed is left alone.
void AddSmartCount(BYTE* record, BYTE id, ULONGLONG n);

// The 512-byte SMART data page of the record.
void MakeSmartDataPage(const BYTE* record, BYTE* page);

}  // namespace TarqSim::fw
