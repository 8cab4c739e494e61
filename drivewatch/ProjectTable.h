// The station's firmware projects by the version prefix their firmware
// reports, and the efuse bytes that tell controller variants apart.
#pragma once

#include <cstdint>

namespace drivewatch {

struct ProjectRow {
    std::int32_t code;   // chip-type code
    const char* prefix;  // the firmware version text starts with it
};

// Searched in row order; the first row whose prefix begins a version text wins.
inline constexpr ProjectRow kProjectTable[] = {
    {2, "FD21"},   {2, "FD2A"},   {4, "FD41"},   {4, "FD4A"},   {3, "FD31"},   {3, "FD3A"},
    {17, "U3A7"},  {18, "U3A8"},  {17, "U3B7"},  {19, "U3A9"},  {18, "U3B8"},  {18, "U3C8"},
    {17, "U3C7"},  {17, "U3D7"},  {19, "U3B9"},  {19, "U3C9"},  {20, "U3R8"},  {38, "U3E8"},
    {41, "U3F1"},  {30, "U3G0"},  {18, "U3D8"},  {19, "U3D9"},  {13, "U2D3"},  {12, "U2C2"},
    {14, "U2E4"},  {14, "U2F4"},  {12, "U2D2"},  {9, "U2A9"},   {9, "U2B9"},   {46, "EM46"},
    {47, "EM47"},  {47, "EM4A"},  {48, "EM48"},  {48, "EM4B"},  {48, "EM4C"},  {48, "EM4D"},
    {47, "EM4E"},  {52, "BR52"},  {53, "BR53"},  {51, "BR51"},  {56, "TB56"},  {56, "TB5A"},
    {56, "TB5B"},  {59, "SS59"},  {60, "SS60"},  {61, "SS61"},  {62, "SS62"},  {59, "SS5A"},
    {60, "SS6A"},  {60, "SS6B"},  {61, "SS6C"},  {62, "SS6D"},  {75, "UB75"},
};
static_assert(sizeof(kProjectTable) / sizeof(kProjectTable[0]) == 53);

// A firmware version no row matches.
constexpr std::int32_t kNoProject = 79;

// The efuse word's low byte marking the controller variant of the middle
// U3 ranges, the low byte a full controller carries, and the top byte of
// controllers withdrawn from production.
constexpr std::uint8_t kEfuseVariantMark = 0x5A;
constexpr std::uint8_t kEfuseFullMark = 0xA5;
constexpr std::uint8_t kEfuseExcludedTop = 0xFF;

}  // namespace drivewatch
