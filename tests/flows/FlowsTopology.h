// Drives of other topologies than the example list for the flow tests: a
// part's example drive with other channel and CE counts (a channel absent at
// times) and a parameter file of its own in the tree, drawn from a seed that
// each run prints (STATION_FLOWS_SEED repeats a run).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "common/INI/IniFile.h"
#include "tests/support/ExampleDrives.h"

namespace drenviktest {

// The run's seed, printed with the test's name.
inline std::uint64_t FlowsSeed(const char* what) {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    if (const char* given = std::getenv("STATION_FLOWS_SEED")) seed = std::strtoull(given, nullptr, 0);
    std::printf("%s: STATION_FLOWS_SEED=%llu\n", what, static_cast<unsigned long long>(seed));
    return seed;
}

// A drive of base's part with another topology (absent: a channel number
// from 1 on, 0 for none) and a parameter file of its own in the tree, whose
// capacity list offers every 8 GB up to the raw flash.
inline testsupport::ExampleDrive TopologyDrive(const testsupport::TempToolRoot& root, const std::string& base,
                                               const std::string& tag, BYTE channels, BYTE ces, BYTE absent) {
    testsupport::ExampleDrive d = testsupport::ExampleDriveByName(base);
    d.channels = channels;
    d.ces = ces;
    d.absentChannels.clear();
    if (absent != 0) d.absentChannels.push_back(absent);
    d.name = d.part.tag + "-" + tag + "-" + std::to_string(channels) + "x" + std::to_string(ces) +
             (absent != 0 ? "-gap" + std::to_string(absent) : "");
    // FLASH_SELECT names the die's size in Gbit.
    const std::string select = d.FlashSelect();
    const unsigned dieGb = static_cast<unsigned>(std::stoul(select.substr(select.find(',') + 1))) / 8;
    const unsigned sizes = std::min(255u, d.DieCount() * dieGb / 8);
    d.capacityGb = 8;
    const std::string param = root.HostPath("ssd/conf/MP_" + d.name + ".conf");
    std::filesystem::copy_file(root.HostPath("ssd/conf/MP_" + base + ".conf"), param,
                               std::filesystem::copy_options::overwrite_existing);
    d.SelectParamFile(root);
    d.WriteSettings(root);
    const PublicW32::IIniFile file(param);
    file.WriteString("DISK_CAP", "CAP_CNT", std::to_string(sizes));
    for (unsigned k = 0; k < sizes; ++k) file.WriteString("DISK_CAP", "CAP_" + std::to_string(k), std::to_string(8 * (k + 1)));
    return d;
}

// One to four channels (one of them absent at times) and CEs on one of the
// three parts, as many LUNs as the part has, at most maxDies dies. Kept to
// what the part's index numbers in the tree's table layout: B17A's 1 KB index
// takes the bitmap of one die, the 2 KB index of the others four dies a
// channel in its counter records and 48 clusters of CS-table addresses, which
// sixteen four-plane N18A dies outgrow (N18A stops at twelve).
inline testsupport::ExampleDrive DrawTopologyDrive(const testsupport::TempToolRoot& root, std::mt19937_64& draw,
                                                   const std::string& tag, unsigned maxDies = 8) {
    const char* bases[] = {"B17A-1x1x1x2", "N18A-2x2x2x4", "B27A-4x2x2x2"};
    const std::string base = bases[draw() % 3];
    const unsigned luns = testsupport::ExampleDriveByName(base).Luns();
    BYTE channels = 0, ces = 0, absent = 0;
    unsigned dies = 0;
    do {
        channels = static_cast<BYTE>(1 + draw() % 4);
        ces = static_cast<BYTE>(1 + draw() % 4);
        absent = channels >= 3 && draw() % 2 == 0 ? static_cast<BYTE>(1 + draw() % (channels - 1)) : 0;
        dies = (channels - (absent != 0 ? 1u : 0u)) * ces * luns;
    } while (dies > (base[0] == 'B' && base[1] == '1' ? 1u : std::min(maxDies, base[0] == 'N' ? 12u : 16u)) ||
             ces * luns > 4);
    return TopologyDrive(root, base, tag, channels, ces, absent);
}

}  // namespace drenviktest
