// A produced drive as the simulated-drive mode (MP kind 6) keeps it: its
// NAND in the flash simulator's files under the tool root and its RAM as
// the snapshot files the simulated I/O driver reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/PageFiles.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/SimulatorLibs.h"
#include "tests/support/TempToolRoot.h"

namespace mirrortest {

// Installs the flash simulator, writes nand (a copy of the produced drive's)
// and the snapshots, and sets ref to the folder to open CSimCMD on.
inline void SaveSimulatedDrive(const testsupport::TempToolRoot& root, const testsupport::ProducedDrive& produced,
                               pindrel::CNandModel& nand, std::string& ref) {
    testsupport::InstallSimulator(root);
    ref = root.Host() + "/public/FlashModel";
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(produced.drive, produced.seed);
    for (auto& die : setup.defects) die.badColumns.clear();  // as the drive was produced
    ASSERT_TRUE(pindrel::WriteSetupFile(ref, setup));
    std::string why;
    ASSERT_TRUE(pindrel::SaveFlashFiles(nand, ref, why)) << why;
    const std::string snapshots = pindrel::SnapshotFolder(ref);
    const std::pair<const char*, const std::vector<BYTE>*> files[] = {
        {"\\OriginalUDP.ram", &produced.g3Udp},
        {"\\G0OriginalUDP.ram", &produced.g0Udp},
        {"\\OriginalIndex.bin", &produced.index},
        {"\\OriginalSuperIndex.bin", &produced.superIndex},
    };
    for (const auto& [file, bytes] : files)
        ASSERT_TRUE(PublicW32::SaveBuffToFile((snapshots + file).c_str(), bytes->data(), bytes->size(), true)) << file;
}

}  // namespace mirrortest
