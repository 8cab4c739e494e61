// Carrying a failed run's packed log (its FML page stream, FlashMpLog.h) into
// the drive's own flash, so that the log travels with the drive: one chunk
// per page, in the top third of every die's blocks, walked from the last
// block down and die by die. Each block is erased first; each page is read
// back and compared; a block that fails anywhere is erased again and left,
// and its chunks go to the next die or block.
//
// The drive must run its table-writing code with the run's table environment
// (PrepareFmlWrite does both), which maps the requests' channel ordinal and
// die number onto its flash.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "drivemodel/ChCeModel.h"
#include "platform/wintypes.h"

class CBaseFlashConf;
class CBasicCMD;
class CCodeManage;
class CLogManage;
namespace scan {
class CEnvirSetTarq;
}

// The flash parameters the walk and the requests use.
struct FmlFlash {
    DWORD blocksPerLun = 0;    // BLOCK_OF_LUN + EXTEND_BLOCK_OF_LUN
    BYTE lunsPerChip = 0;      // LUN_OF_CHIP
    DWORD slcPages = 0;        // SLC_PAGE_OF_BLOCK: chunks per block
    DWORD realPages = 0;       // REAL_PAGE_OF_BLOCK: page-address step of a block
    DWORD maxBytePerPage = 0;  // MAX_BYTE_PERPAGE
    BYTE planes = 0;
};
FmlFlash FmlFlashOf(const CBaseFlashConf& flash);

constexpr std::size_t FML_REQUEST_SIZE = 437;
using FmlRequest = std::array<BYTE, FML_REQUEST_SIZE>;

// The page write and read request of a page carrying byteLength bytes (a
// chunk and its hash).
FmlRequest MakeFmlPageRequest(const FmlFlash& f, BYTE chOrdinal, BYTE die, DWORD block, DWORD page,
                              DWORD byteLength);
// The erase request of a block.
FmlRequest MakeFmlEraseRequest(const FmlFlash& f, BYTE chOrdinal, BYTE logCe, BYTE die, DWORD block);

// A page's bytes: the chunk's hash, then the chunk.
std::vector<BYTE> FmlPageData(const std::vector<BYTE>& chunk);

// Where a run of chunks went.
struct FmlPlacement {
    BYTE ch = 0, ce = 0, lun = 0;
    DWORD block = 0;
    std::size_t firstChunk = 0;
    std::size_t chunks = 0;
};

struct FmlTarget {
    CBasicCMD* cmd = nullptr;
    FmlFlash flash;
    _STR_CHANNEL_MODEL chModel{};
    _STR_CE_MODEL ceModel{};
    // Blocks not to touch (the drive's known bad blocks); null: none.
    std::function<bool(BYTE ch, BYTE ce, BYTE lun, DWORD block)> isBad;
    CLogManage* log = nullptr;
};

// Switches the drive to its table-writing code and sends the run's table
// environment (again, whatever was sent before). False when either fails.
bool PrepareFmlWrite(CCodeManage* code, scan::CEnvirSetTarq* envir);

// The walk; true once every chunk is stored, false when the blocks run out
// (or the request would not fit: no chunks, a page too small). placed, when
// given, receives the blocks that hold the stream, in chunk order.
bool WriteFmlToFlash(const FmlTarget& t, const std::vector<std::vector<BYTE>>& chunks,
                     std::vector<FmlPlacement>* placed = nullptr);
