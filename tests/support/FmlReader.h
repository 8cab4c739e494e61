// Reading a failed drive's packed log back out of its flash, as a service
// tool would: the FML stream's pages from the top blocks of its dies, walked
// in the writer's order, every hash checked; the zip they carry comes back.
//
// The stream starts at the first block (in walk order) whose page 0 holds a
// header page; from there every block whose pages check out carries the next
// chunks, and a block that does not (left erased by the writer) is passed
// over, as the writer passed over it.
#pragma once

#include <string>
#include <vector>

#include "deviceio/sim/TarqSimNand.h"
#include "drivemodel/ChCeModel.h"
#include "production/FmlTransfer.h"

namespace testsupport {

struct FmlReadResult {
    std::vector<BYTE> zip;
    std::vector<FmlPlacement> blocks;  // where the chunks were found, in order
};

// False (and why) when no header is found, a hash does not match or the
// stream ends before its last chunk.
bool ReadFmlStream(TarqSim::INandStore& nand, const FmlFlash& flash, const _STR_CHANNEL_MODEL& chModel,
                   const _STR_CE_MODEL& ceModel, FmlReadResult& out, std::string& why);

}  // namespace testsupport
