// The files an earlier RDT run leaves in a port's test-scan folder:
// "RDT_INFO\MaxSlcBlk.bin" (the raw SLC block-number table) and one
// "RDT_INFO\ch<c>_ce<e>\WearTab.bin" per (channel, CE): tag "WEAR", a 32-bit
// byte count, then 16-bit wear values LUN-major.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "production/BadBlkInherit.h"

namespace testsupport {

inline void WriteHostBytes(const std::string& stationPath, const std::vector<std::uint8_t>& bytes) {
    const std::string host = plat::ToHostPathAsSpelt(stationPath);
    const auto slash = host.find_last_of('/');
    if (slash != std::string::npos) std::filesystem::create_directories(host.substr(0, slash));
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The table's first `bytes` bytes (all 2048 by default).
inline void WriteMaxSlcBlk(const std::string& folder, const std::vector<std::uint32_t>& entries,
                           std::size_t bytes = 2048) {
    std::vector<std::uint8_t> out(2048, 0);
    for (std::size_t i = 0; i < entries.size() && i < 512; ++i)
        for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<std::uint8_t>(entries[i] >> (8 * k));
    out.resize(bytes);
    WriteHostBytes(inherit::MaxSlcBlkPath(folder), out);
}

// values as the data bytes; lengthField overrides the stored count.
inline void WriteWearTab(const std::string& folder, int ch, int ce, const std::vector<std::uint16_t>& values,
                         const char* tag = "WEAR", long long lengthField = -1) {
    const std::uint32_t n =
        lengthField < 0 ? static_cast<std::uint32_t>(values.size() * 2) : static_cast<std::uint32_t>(lengthField);
    std::vector<std::uint8_t> out(tag, tag + 4);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    for (std::uint16_t v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    WriteHostBytes(inherit::WearTabPath(folder, static_cast<BYTE>(ch), static_cast<BYTE>(ce)), out);
}

}  // namespace testsupport
