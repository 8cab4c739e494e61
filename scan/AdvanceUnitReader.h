// Reads one advance-data unit back from the drive at an index row: the
// index record, its page-list record (the first of four copies that
// decodes), the page-record list, the entry pages it names (for each page
// the recorded rows in turn until one reads clean and decodes) and the unit
// summary. Every count and length taken from the drive is checked against
// the record and the page buffer before it is used.
//
// Reads are flash reads through the caller's table reader; a read that
// fails, a page that looks erased and a frame that does not decode only make
// the unit unreadable: nothing is recorded.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "boot/TabTypes.h"
#include "scan/AdvanceFormats.h"
#include "scan/AdvanceUnit.h"

struct T_LDPC_CODER;

namespace adv {

// One flash read of a table request into out (at least the request's length).
using TabRead = std::function<bool(const _STR_TAB_ADDR_INFO&, BYTE*)>;

// Where a unit is looked for: the die and its row.
struct UnitAt {
    BYTE ch = 0, ce = 0, lun = 0;
    DWORD row = 0;
};

struct UnitRead {
    IndexRecord index;
    // Type -> the entry's LDPC-decoded bytes (item header and scrambled
    // payload); the summary is taken out.
    std::map<BYTE, std::vector<BYTE>> entries;
    BYTE threshold = 0;
};

// The page buffer a search reuses from row to row: most rows it reads are
// erased and are refused before anything is kept, so a walk over thousands
// of rows allocates nothing per row. Only one read uses it at a time.
struct ReadBuffers {
    std::vector<BYTE> page;
    std::vector<BYTE> frame;
};

// The unit at `at` whose index carries mode flag `mode`; nullopt when it
// cannot be read. buffers: kept by the caller across reads (none: the read's
// own).
std::optional<UnitRead> ReadUnitAt(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape,
                                   const UnitAt& at, BYTE mode, ReadBuffers* buffers = nullptr);

// Only the index record at `at`, checked as ReadUnitAt checks it.
std::optional<IndexRecord> ReadIndexAt(const TabRead& read, T_LDPC_CODER* coder, const ReadShape& shape,
                                       const UnitAt& at, BYTE mode, ReadBuffers* buffers = nullptr);

}  // namespace adv
