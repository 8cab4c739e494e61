// The simulated table-writing firmware's page and block commands: the table
// blocks of deviceio/TarqTableBlock.h on groups 0x50 (page data out and in),
// 0x5A (advance-table pages) and 0x52 (block operations, status back).
//
// Rules this firmware model follows ("p[n]" is parameter byte n, block byte
// n + 1; the forms are told apart as TarqTableBlock.h says):
//   - Table blocks name a logical channel and a logical LUN; the die is found
//     through the maps of the latest table environment received
//     (TarqTableBlock::PhysicalDie). Without a table environment, or for a
//     logical address its maps do not name, every table block fails.
//   - A page form addresses row p[0..3] of the die: block = row / the
//     geometry's address step, page = row mod it.
//   - A block operation addresses block p[4..5], page p[6..7]; its row
//     p[0..3] must be block x the address step + page and its plane p[11]
//     block mod the planes, else the command fails; its seed
//     p[18..19] must be TarqScrambler::TableSeed(slc, page) for either kind
//     of flash, another seed fails the command.
//   - A program takes the data area first, then the spare bytes; a read gives
//     them back in that order. A program or read that the NAND fails fails
//     the command.
//   - Every page and block operation first waits for its die's ready line,
//     as the firmware does before it drives a die (TarqSimNand.h WaitReady).
//   - A block operation on group 0x52 erases its block and answers one status
//     byte: 0xE0 good; bit 0 set: the erase failed; bit 7 clear: the die did
//     not come ready in the wait. Erases are counted per block.
//   - Groups 0x61 to 0x63 name a die by a channel field and a CE field and a
//     page by a row (RowAddress). Table blocks of kinds 2 and 4 travel there
//     with their logical channel and logical LUN in those fields and a row of
//     block x address step + page, and the wire does not tell them from the
//     plain page forms: once the drive holds a table environment the fields
//     are logical and mapped like every other table form; before, they are
//     the physical channel and CE and the row one of the CE (SplitRow).
//     A super-index piece (kind 4) goes there as a raw page: its sectors
//     from column 0 of the data area, the spare left erased. With the table
//     environment's table ECC on (Envir::TAB_ECC_OFF 0) such reads come
//     through the ECC (TarqSimDrive::ReadFlashPages).
//   - The boot index travels as a page form on group 0x51 (parameter write
//     and read): its data length p[20..23] lies in the page at the column
//     that block bytes 5-6 carry, the rest of the page erased. The page is
//     programmed once: a second index into a programmed page fails as a
//     program over data does. A page form written on group 0x50 lies at its
//     column the same way (a whole page at column 0).
//   - Table clusters travel on group 0x62 in the page-with-spare layout with
//     p[8] = 1 once a table environment was received: the write's data (the
//     clusters back to back) and the user data of each cluster, in cluster
//     order from p[16], go to one page, row p[12..15] of logical channel p[9],
//     logical LUN p[10]: clusters in the data area, user data in the spare.
//     The read (first entry at p[8]: 1, logical channel, logical LUN, index,
//     row) answers the p[2..3] data bytes and then the spare area; a read
//     whose shape is the analysis environment's split read is the
//     table-reading firmware's (sim/fw/MirrorReadHandler.h).
//   - Page forms are read back on groups 0x50 and 0x51 by the table-reading
//     firmware (sim/fw/MirrorReadHandler.h), from their column.
//   - Table clusters are read through the ECC (INandStore::ReadDecoded): a
//     frame within its strength comes back as programmed, so a bad column of
//     the die or a few flipped bits do not reach the host; a frame beyond it
//     comes back as the die shows it. The other forms of this handler (block
//     operations, advance-table pages, which the host codes itself) read as
//     the die shows. A page whose read the NAND fails fails the command.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <map>
#include <tuple>

#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"

namespace TarqSim::fw {

// One page of len bytes, data area then spare, programmed and read back
// (decoded: through the ECC, INandStore::ReadDecoded).
bool ProgramRawPage(INandStore& nand, const NandAddress& at, const BYTE* data, DWORD len);
bool ReadRawPage(INandStore& nand, const NandAddress& at, BYTE* data, DWORD len, bool decoded = false);
// The physical channel, CE and LUN of a logical channel and LUN by the
// flash-driver block fdl (its descriptor table); false when it names none.
bool MapLogicalDie(const BYTE* fdl, BYTE logCh, BYTE logLun, NandAddress& at);

class CTableBlockHandler {
  public:
    CTableBlockHandler(INandStore& nand, const CEnvirSectionHandler& envir) : nand_(nand), envir_(envir) {}

    // blockOp: the block-operation form, else a page form.
    bool Write(const BYTE* p, bool blockOp, const BYTE* data, DWORD len);
    bool Read(const BYTE* p, bool blockOp, BYTE* data, DWORD len);
    bool Erase(const BYTE* p, BYTE* status, DWORD len);

    // Page forms of groups 0x51 (the boot index) and 0x50: the data length
    // at the column.
    bool WriteIndex(const BYTE* p, const BYTE* data, DWORD len);
    // Group 0x62: the cluster form of the page-with-spare layout.
    bool IsClusterForm(const BYTE* p) const;
    bool WriteClusters(const BYTE* p, const BYTE* data, DWORD len);
    bool ReadClusters(const BYTE* p, BYTE* data, DWORD len);

    DWORD EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const;

    // The page that a channel field, a CE field and a row of groups 0x61 to
    // 0x63 name; false for a logical address the maps do not name.
    bool RowAddress(BYTE chField, BYTE ceField, DWORD row, NandAddress& at) const;

  private:
    bool Locate(const BYTE* p, bool blockOp, NandAddress& at) const;
    // The die of a logical channel and LUN through the latest table
    // environment's maps, into at; false without one or when they name none.
    bool MapDie(BYTE logCh, BYTE logLun, NandAddress& at) const;
    // Block and page of a row of the table firmware: row / address step and
    // the remainder.
    bool SplitTableRow(DWORD row, NandAddress& at) const;

    INandStore& nand_;
    const CEnvirSectionHandler& envir_;
    std::map<std::tuple<BYTE, BYTE, BYTE, DWORD>, DWORD> erases_;
};

}  // namespace TarqSim::fw
