// Small text conversions of the controller and flash configuration files.
#pragma once

#include <cstdint>
#include <string>

namespace ConfText {

// A-Z for a-z; other bytes unchanged.
std::string Upper(std::string text);

// The value as the station's configuration readers take an unsigned long:
// leading blanks, an optional sign, digits of the base (16 allows a 0x
// prefix) up to the first other character; no digits give 0. The number is
// 32 bits wide: a larger one gives 0xFFFFFFFF, a minus sign negates it.
std::uint32_t ParseULong(const std::string& text, int base);

}  // namespace ConfText
