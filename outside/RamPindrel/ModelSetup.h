// What a NAND model is built from: its geometry, its parameters and the
// defects of a drive, in memory and as the geometry file the simulator reads
// at its reference path.
//
// The file is an INI text:
//   [GEOMETRY] CHANNELS, CE_PER_CHANNEL, LUN_PER_CE, PLANES, BLOCKS_PER_LUN,
//              PAGES_PER_BLOCK, ADDRESS_STEP, PAGE_BYTES, SPARE_BYTES,
//              ID (up to eight hexadecimal bytes, "2C A4 64 32 AA 04"),
//              ABSENT_CHANNELS (channels without flash)
//   [MODEL]    SEED, ENDURANCE, FLIP_RATE, TIMING (0/1), T_READ_US,
//              T_PROG_US, T_ERASE_US, T_SLC_READ_US, T_SLC_PROG_US,
//              T_SLC_ERASE_US
//   [DIE_<channel>_<CE>_<LUN>] FACTORY_BAD (block list), BAD_COLUMNS_<plane>
//              (byte columns of a raw page), WEAR (erase count per block
//              from block 0 on)
// Lists are decimal numbers separated by ','. A key left out keeps the
// default of Geometry and Params.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "outside/RamPindrel/NandModel.h"

namespace pindrel {

struct DieDefects {
    DieAddr die;
    std::vector<DWORD> factoryBad;
    std::vector<std::vector<DWORD>> badColumns;  // per plane
    std::vector<DWORD> wear;                     // per block, from block 0
};

struct ModelSetup {
    Geometry geometry;
    Params params;
    std::vector<DieDefects> defects;
};

// The file name below the reference path.
inline constexpr const char* kSetupFileName = "FlashModel.ini";

// A model with the setup's defects; null (why says why) for a geometry the
// model cannot hold.
std::unique_ptr<CNandModel> BuildModel(const ModelSetup& setup, std::string* why = nullptr);

std::string SetupFileText(const ModelSetup& setup);
// Writes <folder>\FlashModel.ini (folder: a station path).
bool WriteSetupFile(const std::string& folder, const ModelSetup& setup);
// Reads <folder>\FlashModel.ini; false with a reason for a missing file, a
// number that does not parse or a geometry the model cannot hold.
bool ReadSetupFile(const std::string& folder, ModelSetup& setup, std::string& why);

}  // namespace pindrel
