// The one export of the GUID library the production flow loads at run time.
#pragma once

#include <cstdint>

// Writes one LUN's 32-byte GUID into out from the 4-byte vendor code and the
// 4-byte controller code. The result is 0 when the GUID was made; callers
// do not rely on it.
using PFN_CreateVaqGuid = int (*)(const std::uint8_t* vendorCode, const std::uint8_t* controllerCode,
                                  std::uint8_t* out);
constexpr const char* kCreateVaqGuidName = "CreateVaqGuid";
