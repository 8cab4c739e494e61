// A sweep by hand of one road over a range of an example drive's seeds:
// STATION_ROAD_DRIVE names the drive, STATION_ROAD_SEEDS gives "first-last".
// Seeds whose drive lacks the defects the road wants are passed over; each
// other seed's outcome is printed (its first failure, a refusal, or PASS).
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/ExampleDrives.h"

namespace drenviktest {

struct SeedSweep {
    const testsupport::ExampleDrive* drive;
    std::uint64_t first;
    std::uint64_t last;
};

// The sweep the environment asks for; none when it names no drive and range.
inline std::optional<SeedSweep> SeedSweepFromEnv() {
    const char* name = std::getenv("STATION_ROAD_DRIVE");
    const char* range = std::getenv("STATION_ROAD_SEEDS");
    if (name == nullptr || range == nullptr) return std::nullopt;
    char* end = nullptr;
    const std::uint64_t first = std::strtoull(range, &end, 0);
    const std::uint64_t last = *end == '-' ? std::strtoull(end + 1, nullptr, 0) : first;
    return SeedSweep{&testsupport::ExampleDriveByName(name), first, last};
}

// Runs road(seed, &refused) on every seed whose model setup wants(setup)
// takes, each with its failures caught, then after(); the failing seeds,
// each behind a blank (empty: none failed).
template <class Wants, class Road, class After>
std::string SweepSeeds(const SeedSweep& sweep, Wants wants, Road road, After after) {
    std::string failed;
    for (std::uint64_t seed = sweep.first; seed <= sweep.last; ++seed) {
        if (!wants(exampledrive::ExampleModelSetup(*sweep.drive, seed))) continue;
        ::testing::TestPartResultArray results;
        bool refused = false;
        {
            const ::testing::ScopedFakeTestPartResultReporter catcher(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            road(seed, &refused);
        }
        std::printf("  %s seed %llu: %s\n", sweep.drive->name.c_str(), static_cast<unsigned long long>(seed),
                    results.size() != 0 ? results.GetTestPartResult(0).message()
                                        : (refused ? "refused, its bitmap past the index" : "PASS"));
        if (results.size() != 0) failed += " " + std::to_string(seed);
        after();
    }
    return failed;
}

}  // namespace drenviktest
