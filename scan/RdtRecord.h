// The host's view of one RDT record (RDT1 or the older layout) and of the
// drive geometry the RDT judgement walks by, and the RDT block entry the
// judgement produces. A record is read only through RdtRecordView, which
// checks every length the record carries against the record's own size
// before anything is taken from it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"
#include "scan/RdtRecordTable.h"

class CRDTInfoManage;
struct _STR_FLASH_PARAM;

namespace scan {

// One judged block position. kind: 0 good, 1 erase failure, 2 program
// failure, 3 read failure, 4 original bad, erase-status failure of group 1
// or uncorrectable read. mode: 1 SLC, 2 TLC, 0 map entries.
struct RdtBlkEntry {
    BYTE ch = 0;
    BYTE ce = 0;
    BYTE lun = 0;
    BYTE plane = 0;
    DWORD block = 0;
    DWORD status = kNoStatus;
    DWORD status2 = kNoStatus;
    DWORD kind = 0;
    BYTE loop = 0;
    BYTE mode = 0;
    WORD value = 0;

    static constexpr DWORD kNoStatus = 0xE0E0;
};

namespace RdtKind {
constexpr DWORD GOOD = 0;
constexpr DWORD ERASE = 1;
constexpr DWORD PROGRAM = 2;
constexpr DWORD READ = 3;
constexpr DWORD ORIGINAL = 4;
}  // namespace RdtKind

// The geometry RDT pages are cut by. Valid only when no divisor is 0.
struct RdtGeometry {
    DWORD luns = 0;       // LUN_OF_CHIP
    DWORD planes = 0;     // PLANE_NUM
    DWORD blocks = 0;     // BLOCK_OF_LUN + EXTEND_BLOCK_OF_LUN
    DWORD realPages = 0;  // REAL_PAGE_OF_BLOCK
    DWORD cap = 0;        // block values per LUN section of a status page
    bool Valid() const { return luns != 0 && planes != 0 && blocks != 0 && realPages != 0 && cap != 0; }
};
// From the flash parameter block; planes as given (the caller's plane count).
RdtGeometry RdtGeometryOf(const _STR_FLASH_PARAM& param, DWORD planes);
// Logs which divisor is 0 when the geometry is not valid; true when it is.
bool CheckRdtGeometry(const RdtGeometry& g, const char* step);

// One record's areas. Offsets are from the record's start; a length of 0
// means the area is absent.
struct RdtRecordView {
    const BYTE* rec = nullptr;
    DWORD len = 0;
    bool rdt1 = false;
    std::size_t header = 0;  // 92 bytes
    std::size_t param = 0;   // 84 bytes
    std::size_t map = 0;
    DWORD mapLen = 0;
    std::size_t slc = 0;
    DWORD slcLen = 0;
    std::size_t tlc = 0;
    DWORD tlcLen = 0;
    std::size_t summary = 0;
    DWORD summaryLen = 0;
    std::size_t pool = 0;
    DWORD poolLen = 0;

    const BYTE* Header() const { return rec + header; }
    const BYTE* Param() const { return rec + param; }
    const BYTE* Map() const { return rec + map; }
    const BYTE* Slc() const { return rec + slc; }
    const BYTE* Tlc() const { return rec + tlc; }
    const BYTE* Summary() const { return summaryLen ? rec + summary : nullptr; }
    const BYTE* Pool() const { return poolLen ? rec + pool : nullptr; }
};

// Parses an entry in either layout. False (with a log line naming the field
// and its value) for a record whose lengths do not fit it: RDT1 lengths that
// do not sum to its length less 696, areas of part pages, a summary length
// other than 0 or 1028, older-layout areas past its end.
bool ParseRdtRecord(const RdtRecordEntry& e, RdtRecordView& v);
// The record's last dword equals the XOR of all its preceding whole dwords.
bool RdtRecordXorOk(const RdtRecordEntry& e);
// The XOR of the whole dwords of bytes [0, len - 4).
DWORD RdtRecordXor(const BYTE* rec, DWORD len);

// Logs one refused RDT field: "RDT: <what> <value>".
void LogRdtRefusal(const std::string& what, ULONGLONG value);

}  // namespace scan
