// The RDT loop consistency check: for the first loops of each mode (up to
// three), the status pages the RDT-scan firmware kept per loop are judged
// block by block and compared with the loop before; a block that failed in
// one loop but passed in the next marks its CE unstable.
#pragma once

#include <array>
#include <vector>

#include "platform/wintypes.h"
#include "scan/RdtRecord.h"

namespace scan {

// One mode's per-block kinds of a loop, one value per (LUN, block).
struct RdtLoopTables {
    DWORD blocks = 0;
    std::vector<DWORD> cur;
    std::vector<DWORD> prev;
    DWORD carried = 0;   // previous-loop failures not yet seen again
    DWORD newFails = 0;  // failures new in this loop
};

}  // namespace scan

// The page-location record of loop i of a mode (0 SLC, 1 TLC) from the
// information block, and its groups' byte sizes. False past loop 3 or the
// mode's loop count (param84 at 16 / 18), when all three counts are 0, or
// when a count exceeds its row slots.
bool GetRdtLoopPageLoc(DWORD loop, const BYTE* param84, const BYTE* info, int mode, BYTE* outLoc84,
                       std::array<DWORD, 3>& groupBytes);

// Judges one loop's three groups (data: dataLen bytes, laid out by loc84)
// into t. g: LUN count, blocks per LUN and cap. flashId for the status
// judge; readTh: the read-error threshold.
void JudgeRdtLoopStatus(int mode, const BYTE* data, DWORD dataLen, const BYTE* loc84, const BYTE* param84,
                        const scan::RdtGeometry& g, const std::string& flashId, BYTE readTh, scan::RdtLoopTables& t);
