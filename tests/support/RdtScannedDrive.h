// Drives after an RDT scan of the simulated RDT-scan firmware, for the tests
// that read RDT information back: one per supported example drive, scanned
// once per test process (GetRdtScannedDrive caches it) with a known set of
// faults, and copies of it on fresh simulated drives (MakeRdtScannedSimDrive)
// that share its NAND pages and carry its information area.
//
// Faults of every scan, all on (channel 0, CE 0, LUN 0) except the factory
// marks, on good blocks from a first block on (10 unless asked otherwise):
// one erase failure (loop 0 only), one program failure (loop 0 only),
// read flips of exactly SLC_ECC_TH bits and of SLC_ECC_TH + 3 bits (weak
// cells, every loop), one block read uncorrectable (every loop), one block
// with a bit fewer than the threshold, and the example drive's factory-bad
// blocks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/NandModel.h"
#include "platform/wintypes.h"
#include "tests/support/ExampleDrives.h"

namespace TarqSim {
class TarqSimDrive;
}

namespace testsupport {

// What the RDT information area holds before a scan: the tags, the
// parameter block the scan runs with and the version text; the record
// blocks left 0 (the firmware picks its own).
struct RdtSeed {
    WORD slcLoops = 2;
    WORD tlcLoops = 1;
    WORD slcEccTh = 20;
    WORD tlcEccTh = 20;
    std::string version = "RDT_V1.0";
};
std::vector<BYTE> SeedRdtInfoBlock(const RdtSeed& seed);

// One injected block and the kind the judgement must give it.
struct RdtInjected {
    BYTE ch = 0, ce = 0, lun = 0;
    DWORD block = 0;
    DWORD kind = 0;  // 2 program, 3 read, 4 original/erase/uncorrectable
};

struct RdtScannedDrive {
    ExampleDrive drive;
    std::uint64_t seed = 0;
    RdtSeed rdt;
    pindrel::ModelSetup setup;
    std::shared_ptr<pindrel::CNandModel> model;       // the scanned NAND, never changed again
    std::map<std::pair<BYTE, BYTE>, std::vector<BYTE>> info;  // the information area after the scan
    std::vector<RdtInjected> injected;                 // every failing block, factory marks included
    DWORD goodWithFlips = 0;                           // block of (0, 0, 0) read one bit under the threshold
};

// Where the faults start unless asked otherwise: away from the firmware's
// own blocks at the LUN's start.
inline constexpr DWORD kRdtFirstFaultBlock = 10;

// The scanned drive of an example drive, its faults on the good blocks from
// firstFaultBlock on, made on first use (once per name and first block).
const RdtScannedDrive& GetRdtScannedDrive(const std::string& name, DWORD firstFaultBlock = kRdtFirstFaultBlock);

// A fresh simulated drive whose NAND shares the scanned pages and whose RDT
// information area is the scanned one.
std::shared_ptr<TarqSim::TarqSimDrive> MakeRdtScannedSimDrive(const RdtScannedDrive& scanned, BYTE port);

}  // namespace testsupport
