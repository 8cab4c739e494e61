// The files Pindrel_d keeps its flash in, per CE under the reference path:
// <ref>\data\LastData\Pindrel\CHANNEL_<c>\CE_<e> (the folder of a CE):
//   Pages.bin     every programmed page as stored: a 16-byte head ("PDPG",
//                 u32 version 1, u32 page bytes, u32 spare bytes), then per
//                 page u8 LUN, 3 zero bytes, u32 block, u32 page, the raw page
//   Wear.bin      a 16-byte head ("PDWR", u32 version 1, u32 LUNs, u32 blocks
//                 per LUN), then per LUN and block a u32 erase count whose
//                 top bit marks a block failed for good
//   BadBlkTab.dat written by the production flows, read only: per LUN one
//                 byte per block, 0xFD for a bad block (taken as factory-bad)
// All numbers little-endian.
#pragma once

#include <functional>
#include <string>

#include "outside/RamPindrel/NandModel.h"

namespace pindrel {

// The snapshot folder below a reference path, "<ref>\data\LastData\Pindrel":
// the simulator keeps its files there, the mirror-data library reads a
// simulated drive's UDP and index snapshots from there, and the
// configuration's FLASH_UDP_PATH names it, so that what the UDP and index
// builders write is what a simulated drive reads back.
std::string SnapshotFolder(const std::string& refPath);
// Station path of a CE's folder below the reference path.
std::string CeFolder(const std::string& refPath, BYTE channel, BYTE ce);

// Loads what the files of every CE hold into a fresh model. A missing file
// is an empty one; a file made for another geometry, or cut short, fails
// with a reason (the model then stays unused, so the files are not replaced).
bool LoadFlashFiles(CNandModel& model, const std::string& refPath, std::string& why);
// Writes Pages.bin and Wear.bin of every CE; through write (the file's
// station path below refPath, its bytes) when one is given, for a caller
// that writes its own files by host paths.
using FlashFileWriter = std::function<bool(const std::string& path, const std::string& bytes)>;
bool SaveFlashFiles(CNandModel& model, const std::string& refPath, std::string& why,
                    const FlashFileWriter& write = nullptr);

}  // namespace pindrel
