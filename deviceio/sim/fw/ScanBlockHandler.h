// The simulated scan firmware's page and block commands: scan blocks (see
// TarqEnvir::IsScanBlock) on group 0x50 (page data out and in) and 0x52
// (erase and other block commands, status back).
//
// Rules this firmware model follows ("p[n]" is byte n of the parameter area,
// block byte n + 1):
//   - The address is block p[4..5], page p[6..7], channel p[8], CE p[9],
//     LUN p[10]; the geometry is the received flash-parameter section
//     (REAL_PAGE_OF_BLOCK R at 8, planes at 5, a LUN's rows at 16). Without
//     it every scan block fails. The row p[0..3] names the page: block x R
//     + page + LUN x the LUN's rows. The page field must be the row's page,
//     the block field the row's block cut to 16 bits or, as the RDT page
//     read fills it, the row's low 16 bits / R, and the plane p[11] the block
//     field mod planes; a block whose fields disagree fails.
//   - Every page and block operation first waits for its CE's ready line
//     (WaitReady); a die still busy then refuses the page operation.
//   - The seed p[18..19] must be TarqScrambler::ScanSeed(block * R + page),
//     the row within its LUN;
//     another seed fails the command.
//   - A page program takes the data area first, then the spare bytes; a read
//     gives them back in that order, and 0xFF past the spare bytes. With the
//     ECC switched on (bit 0 of the received register section's word at 84)
//     a read of a programmed page goes through the drive's ECC, so bad
//     columns and a few flipped bits read as programmed; with it off, and
//     for an erased page, the page comes as the die shows it. A program
//     the NAND fails fails the command; a read fails only where the NAND
//     cannot read (busy die, bad address): a bad block's page comes as the die
//     shows it, as the scans judge those bytes themselves.
//   - An erase answers one status byte per addressed plane: all the block's
//     planes when the received flash-operation section's multi-plane flag
//     (byte 0) is set, else the one block; a multi-plane erase must name
//     its plane group's first block (block mod planes 0), another fails.
//     With its interleave flag (byte 1) it reaches every CE and LUN of the
//     channel, with its multi-channel flag (byte 2) every channel; absent CEs
//     are left out, and so are the dies the received presence map (section
//     0x10B, byte channel x 4 + CE: 1 in use) does not list, when one was
//     received. Status order: CE, then
//     LUN, then channel, then plane. 0xE0 good; bit 0 set: the erase failed;
//     bit 7 clear: the die was not ready (nothing erased). A die that stays
//     busy through the wait also fails the whole command. Erases are counted
//     per block.
//   - A multi-address read (group 0x5B, block kind 6 without its kind byte:
//     p[0] address count, entries of 12 bytes from p[4]: the word channel
//     bits 0-2, CE 3-4, LUN 5, plane 6-7 (block mod planes, or the
//     transfer fails), page address from bit 8, then four data
//     offsets and four sector counts in 512-byte sectors) is told from the
//     other 0x5B requests by its length: the sum of the used slots' sector
//     counts x 512 (IsMultiRead; a slot is unused when its offset or count
//     is 0xFF). Each address gives, slot by slot, the slot's sectors of the
//     page's data and spare from the slot's data offset (0xFF past the
//     spare), in order. A page the NAND shows with a failed status still
//     gives its bytes; a busy die or a bad address fails the transfer.
//   - Test faults: pages whose first bits read 0 whatever the flash holds
//     (worn cells, kept across erases), and erases answered not ready once.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <map>
#include <tuple>

#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"

namespace TarqSim::fw {

class CScanBlockHandler {
  public:
    CScanBlockHandler(INandStore& nand, const CEnvirSectionHandler& envir) : nand_(nand), envir_(envir) {}

    bool Write(const BYTE* p, const BYTE* data, DWORD len);
    bool Read(const BYTE* p, BYTE* data, DWORD len);
    bool Exec(const BYTE* p, BYTE* status, DWORD len);
    static bool IsMultiRead(const BYTE* p, DWORD len);
    bool ReadMulti(const BYTE* p, BYTE* data, DWORD len);

    // Erases of (channel, CE, LUN, block) so far.
    DWORD EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const;
    // The largest multi-address read so far: addresses and bytes.
    DWORD MaxMultiAddresses() const { return maxMultiAddresses_; }
    DWORD MaxMultiBytes() const { return maxMultiBytes_; }
    DWORD MultiReads() const { return multiReads_; }

    // Test faults. Reads of the page show its first bits data bits as 0.
    void SetZeroBits(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, DWORD bits);
    // The block's next erase answers not ready and erases nothing.
    void NotReadyOnce(BYTE ch, BYTE ce, BYTE lun, DWORD block);

  private:
    using BlockKey = std::tuple<BYTE, BYTE, BYTE, DWORD>;
    // The addressed page; false when the geometry is missing or the seed is wrong.
    bool Address(const BYTE* p, NandAddress& at, DWORD& planes) const;
    bool EccOn() const;
    // The raw page (data, then spare) through the ECC when it is on.
    NandResult ReadPage(const NandAddress& at, BYTE* raw);
    // hung: the die stayed busy through the wait.
    BYTE EraseOne(BYTE ch, BYTE ce, BYTE lun, DWORD block, bool& hung);
    void ApplyZeroBits(const NandAddress& at, BYTE* data, DWORD len) const;

    INandStore& nand_;
    const CEnvirSectionHandler& envir_;
    std::map<BlockKey, DWORD> erases_;
    std::map<std::tuple<BYTE, BYTE, BYTE, DWORD, DWORD>, DWORD> zeroBits_;
    std::map<BlockKey, bool> notReady_;
    DWORD maxMultiAddresses_ = 0;
    DWORD maxMultiBytes_ = 0;
    DWORD multiReads_ = 0;
};

}  // namespace TarqSim::fw
