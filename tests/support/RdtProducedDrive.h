// A produced drive whose advance data holds the RDT records of a real scan:
// the example drive is scanned by the simulated RDT-scan firmware
// (RdtScannedDrive), the records of its RDT pool are read back as the
// station reads them, and the drive is produced (ProducedDrive) with those
// records as the advance data's RDT records instead of seeded bytes.
//
// Made once per test process on first use, and only by the tests that ask
// for it: call it before the test makes its own tool root and configuration
// (from SetUpTestSuite), like GetProducedDrive.
#pragma once

#include <memory>
#include <string>

#include "scan/RdtRecordTable.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/RdtScannedDrive.h"

namespace testsupport {

struct RdtProducedDrive {
    const RdtScannedDrive* scanned = nullptr;  // the scan the records come from
    scan::RdtRecordTable records;              // the records as read from the scanned drive's pool
    std::unique_ptr<ProducedDrive> produced;   // the drive, its advance data holding them
};

// The example drive whose RDT scan runs end to end.
inline constexpr const char* kRdtProducedDriveName = "B27A-4x2x2x2";

// The drive, made on first use; a failed test (and null) when it cannot be made.
const RdtProducedDrive* GetRdtProducedDrive();

// The same example drive produced as the station's normal flow leaves a
// drive that never went through an RDT scan: its advance data holds no RDT
// record (and its RDT-scan firmware keeps no information block). Made once
// per test process on first use, like GetRdtProducedDrive; a failed test
// (and null) when it cannot be made.
const ProducedDrive* GetProducedDriveWithoutRdt();

// Produces an example drive with these records as its advance RDT records
// (what ProduceDrive does with seeded ones).
std::unique_ptr<ProducedDrive> ProduceDriveWithRdtRecords(const std::string& name, const scan::RdtRecordTable& records,
                                                          std::string& why);

}  // namespace testsupport
