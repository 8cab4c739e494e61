/*
 * Finds the NAND page or block that a table command names and programs, reads or erases it. The
 * logical channel and LUN pass through the maps of the latest table environment, and the row is
 * split by the geometry's address step; only then does a command touch the NAND. Handlers return
 * false when the address cannot be resolved, so such a command changes nothing. Pages travel as
 * one buffer, data area first and spare behind it, through ProgramRawPage and ReadRawPage. The
 * NAND and the environment store are references, so both must outlive the handler.
 */
#include "deviceio/sim/fw/TableBlockHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqScrambler.h"
#include "deviceio/TarqTableBlock.h"

namespace TarqSim::fw {

namespace tb = TarqTableBlock;
using CdbFields::GetLe16;

// Both areas start as 0xFF, so whatever a short buffer does not cover stays erased. Bytes beyond
// data area plus spare are dropped.
bool ProgramRawPage(INandStore& nand, const NandAddress& at, const BYTE* data, DWORD len) {
    const NandGeometry g = nand.Geometry();
    std::vector<BYTE> page(g.pageBytes, 0xFF), spare(g.spareBytes, 0xFF);
    const DWORD inData = std::min(len, g.pageBytes);
    std::memcpy(page.data(), data, inData);
    if (len > inData) std::memcpy(spare.data(), data + inData, std::min(len - inData, g.spareBytes));
    WaitReady(nand, at.channel, at.ce);
    return nand.Program(at, page.data(), spare.data()) == NandResult::Ok;
}

bool ReadRawPage(INandStore& nand, const NandAddress& at, BYTE* data, DWORD len, bool decoded) {
    const NandGeometry g = nand.Geometry();
    // One buffer holds both areas back to back, so a single copy below can run from the data area
    // into the spare.
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    BYTE* spare = page.data() + g.pageBytes;
    WaitReady(nand, at.channel, at.ce);
    const bool ok = (decoded ? nand.ReadDecoded(at, page.data(), spare) : nand.Read(at, page.data(), spare)) == NandResult::Ok;
    // The copy happens even when the NAND reports a failure, so a caller must check the result
    // before using the data. Bytes of data beyond the page and its spare are left as they were.
    std::memcpy(data, page.data(), std::min<std::size_t>(len, page.size()));
    return ok;
}

bool MapLogicalDie(const BYTE* fdl, BYTE logCh, BYTE logLun, NandAddress& at) {
    tb::Die die{};
    if (!tb::PhysicalDie(fdl, logCh, logLun, die)) return false;
    at.channel = die.channel;
    at.ce = die.ce;
    at.lun = die.lun;
    return true;
}

// The size is checked here because MapLogicalDie gets a bare pointer and has no length to check
// the maps against.
bool CTableBlockHandler::MapDie(BYTE logCh, BYTE logLun, NandAddress& at) const {
    const auto envir = envir_.Latest(TarqEnvir::kTableEnvirType);
    if (!envir || envir->size() < tb::Envir::FDL_SIZE) return false;
    return MapLogicalDie(envir->data(), logCh, logLun, at);
}

bool CTableBlockHandler::SplitTableRow(DWORD row, NandAddress& at) const {
    const DWORD step = nand_.Geometry().addressStep;
    // A geometry without an address step would divide by zero. With a step of 384, row 1000 is
    // block 2, page 232.
    if (step == 0) return false;
    at.block = row / step;
    at.page = row % step;
    return true;
}

bool CTableBlockHandler::Locate(const BYTE* p, bool blockOp, NandAddress& at) const {
    // The layout constants count block bytes while p starts at block byte 1, hence the 1 taken off
    // each offset.
    const BYTE logCh = blockOp ? p[tb::BlockOp::LOG_CH - 1] : p[tb::Page::LOG_CH - 1];
    const BYTE logLun = blockOp ? p[tb::BlockOp::LOG_LUN - 1] : p[tb::Page::LOG_LUN - 1];
    if (!MapDie(logCh, logLun, at)) return false;
    if (blockOp) {
        at.block = GetLe16(p + tb::BlockOp::BLOCK - 1);
        at.page = GetLe16(p + tb::BlockOp::PAGE - 1);
        const WORD seed = GetLe16(p + tb::BlockOp::SEED - 1);
        if (seed != TarqScrambler::TableSeed(true, at.page) && seed != TarqScrambler::TableSeed(false, at.page))
            return false;
        // The row and the plane must name the page that block and page name.
        const NandGeometry g = nand_.Geometry();
        // With an address step of 384 and 4 planes, block 5 page 7 needs row 1927 and plane 1. The
        // lower bound of 1 keeps a geometry with no planes from dividing by zero.
        return CdbFields::GetLe32(p + tb::BlockOp::ROW - 1) == at.block * g.addressStep + at.page &&
               p[tb::BlockOp::PLANE - 1] == at.block % std::max<DWORD>(g.planes, 1);
    }
    return SplitTableRow(CdbFields::GetLe32(p + tb::Page::ROW - 1), at);
}

bool CTableBlockHandler::RowAddress(BYTE chField, BYTE ceField, DWORD row, NandAddress& at) const {
    // Unlike the table forms, a missing environment is no failure here: the fields are then taken
    // as physical. Once one is held, a failed mapping does not fall back to that reading.
    if (!envir_.Latest(TarqEnvir::kTableEnvirType)) {
        at = SplitRow(nand_.Geometry(), chField, ceField, row);
        return true;
    }
    return MapDie(chField, ceField, at) && SplitTableRow(row, at);
}

bool CTableBlockHandler::Write(const BYTE* p, bool blockOp, const BYTE* data, DWORD len) {
    NandAddress at;
    return Locate(p, blockOp, at) && ProgramRawPage(nand_, at, data, len);
}

bool CTableBlockHandler::Read(const BYTE* p, bool blockOp, BYTE* data, DWORD len) {
    NandAddress at;
    return Locate(p, blockOp, at) && ReadRawPage(nand_, at, data, len);
}

// The return value only tells whether the address was valid. A failed erase or a die that is not
// ready still returns true and is reported in the status byte: 0xE1 or 0x60.
bool CTableBlockHandler::Erase(const BYTE* p, BYTE* status, DWORD len) {
    NandAddress at;
    if (!Locate(p, true, at)) return false;
    BYTE s = 0xE0;
    if (!WaitReady(nand_, at.channel, at.ce)) {
        s = 0x60;
    } else {
        if (nand_.Erase(at.channel, at.ce, at.block, at.lun) != NandResult::Ok) s |= 1;
        // Counted under the physical address once the erase was attempted, even if the NAND failed
        // it; a die that stayed busy adds nothing.
        ++erases_[{at.channel, at.ce, at.lun, at.block}];
    }
    if (len != 0) status[0] = s;
    return true;
}

bool CTableBlockHandler::WriteIndex(const BYTE* p, const BYTE* data, DWORD len) {
    NandAddress at;
    if (!Locate(p, false, at)) return false;
    const NandGeometry g = nand_.Geometry();
    const DWORD raw = g.pageBytes + g.spareBytes;
    const DWORD column = GetLe16(p + tb::Page::INDEX_COLUMN - 1);
    const DWORD n = CdbFields::GetLe32(p + tb::Page::DATA_LEN - 1);
    // The column is checked first so that raw - column cannot wrap. With raw 18048 and column
    // 18000, at most 48 bytes fit.
    if (n > len || column > raw || n > raw - column) return false;
    std::vector<BYTE> page(raw, 0xFF);
    std::memcpy(page.data() + column, data, n);
    return ProgramRawPage(nand_, at, page.data(), raw);
}

namespace {
// The page-with-spare layout: the spare room of a write from parameter byte 16.
constexpr DWORD kClusterSpareAt = 16;
// Caps the copy at parameter bytes 16 to 271, even on a part with a larger spare area.
constexpr DWORD kClusterSpareRoom = 256;
}  // namespace

bool CTableBlockHandler::IsClusterForm(const BYTE* p) const {
    return p[8] == 1 && envir_.Latest(TarqEnvir::kTableEnvirType).has_value();
}

bool CTableBlockHandler::WriteClusters(const BYTE* p, const BYTE* data, DWORD len) {
    NandAddress at;
    if (!MapDie(p[9], p[10], at) || !SplitTableRow(CdbFields::GetLe32(p + 12), at)) return false;
    const NandGeometry g = nand_.Geometry();
    // Data may fill the data area but not run into the spare, which is taken from the parameters.
    // A shorter write leaves the rest of the data area erased.
    if (len > g.pageBytes) return false;
    std::vector<BYTE> page(g.pageBytes + g.spareBytes, 0xFF);
    std::memcpy(page.data(), data, len);
    std::memcpy(page.data() + g.pageBytes, p + kClusterSpareAt, std::min(g.spareBytes, kClusterSpareRoom));
    return ProgramRawPage(nand_, at, page.data(), static_cast<DWORD>(page.size()));
}

bool CTableBlockHandler::ReadClusters(const BYTE* p, BYTE* data, DWORD len) {
    // The entry starts at p[8], so e[1], e[2] and e + 4 are the same p[9], p[10] and p[12] that
    // WriteClusters uses.
    const BYTE* e = p + 8;
    NandAddress at;
    if (p[0] == 0 || !MapDie(e[1], e[2], at) || !SplitTableRow(CdbFields::GetLe32(e + 4), at)) return false;
    const NandGeometry g = nand_.Geometry();
    const DWORD dataBytes = GetLe16(p + 2);
    if (dataBytes > g.pageBytes) return false;
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    if (!ReadRawPage(nand_, at, page.data(), static_cast<DWORD>(page.size()), true)) return false;
    std::memset(data, 0, len);
    std::memcpy(data, page.data(), std::min(len, dataBytes));
    // The spare follows the requested data directly, not at the page size. With dataBytes 4096 and
    // len 4352, reply bytes 4096 to 4351 come from the spare.
    if (len > dataBytes)
        std::memcpy(data + dataBytes, page.data() + g.pageBytes,
                    std::min({len - dataBytes, g.spareBytes, kClusterSpareRoom}));
    return true;
}

DWORD CTableBlockHandler::EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const {
    auto it = erases_.find({ch, ce, lun, block});
    return it == erases_.end() ? 0 : it->second;
}

}  // namespace TarqSim::fw
