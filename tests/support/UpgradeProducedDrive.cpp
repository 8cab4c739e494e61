/*
 * Produces the drive through a function-local static, so later callers share the first caller's
 * result. The making step also decodes the parameter log from the drive's advance data and keeps
 * it beside the drive, so tests can compare against it without decoding again.
 */
#include "tests/support/UpgradeProducedDrive.h"

#include <gtest/gtest.h>

#include "scan/AdvanceFormats.h"
#include "tests/support/MadeOnce.h"

namespace testsupport {

const UpgradeProducedDrive* GetUpgradeProducedDrive() {
    static CMadeOnce<UpgradeProducedDrive> once;
    return once.Get(std::string(kUpgradeProducedDriveName) + " storing the station's parameter file",
                    [](std::string& why) -> std::unique_ptr<UpgradeProducedDrive> {
                        auto out = std::make_unique<UpgradeProducedDrive>();
                        out->produced = ProduceDriveStoringStationFile(kUpgradeProducedDriveName, why);
                        if (!out->produced) return nullptr;
                        // Every channel/CE's record stores the same log: the first one's.
                        for (const ProducedDrive::AdvanceEntry& e : out->produced->advance) {
                            // Entries of other types are skipped, and the loop stops at the first
                            // record whether or not it decodes. A failed decode leaves paramLog
                            // empty and is reported by the check below.
                            if (e.type != adv::TYPE_RECORD) continue;
                            if (const auto record = adv::DecodeRecord(e.plain.data(), e.plain.size()))
                                out->paramLog = record->paramLog;
                            break;
                        }
                        if (out->paramLog.empty()) {
                            why = "no parameter log in the advance record";
                            return nullptr;
                        }
                        return out;
                    });
}

}  // namespace testsupport
