#include "tests/support/UpgradeProducedDrive.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "scan/AdvanceFormats.h"

namespace testsupport {

const UpgradeProducedDrive* GetUpgradeProducedDrive() {
    static std::mutex lock;
    static std::unique_ptr<UpgradeProducedDrive> made;
    static std::optional<std::string> failed;
    std::lock_guard<std::mutex> lk(lock);
    if (made) return made.get();
    if (failed) {
        ADD_FAILURE() << *failed;
        return nullptr;
    }
    auto out = std::make_unique<UpgradeProducedDrive>();
    std::string why;
    out->produced = ProduceDriveStoringStationFile(kUpgradeProducedDriveName, why);
    if (out->produced) {
        // Every channel/CE's record stores the same log: the first one's.
        for (const ProducedDrive::AdvanceEntry& e : out->produced->advance) {
            if (e.type != adv::TYPE_RECORD) continue;
            if (const auto record = adv::DecodeRecord(e.plain.data(), e.plain.size())) out->paramLog = record->paramLog;
            break;
        }
        if (out->paramLog.empty()) why = "no parameter log in the advance record";
    }
    if (!out->produced || out->paramLog.empty()) {
        failed = std::string(kUpgradeProducedDriveName) + " storing the station's parameter file: " + why;
        ADD_FAILURE() << *failed;
        return nullptr;
    }
    made = std::move(out);
    return made.get();
}

}  // namespace testsupport
