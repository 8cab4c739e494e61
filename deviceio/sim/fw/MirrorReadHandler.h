// The simulated table-reading firmware: the mirror-data reads of
// deviceio/TarqMirrorForm.h, answered from what the table writer
// (sim/fw/TableBlockHandler.h) put on the dies.
//
// Rules this firmware model follows ("p[n]" is parameter byte n; for the
// kind-0 and kind-5 forms block byte n + 1):
//   - Every mirror read needs the analysis environment (group 0x60, the
//     table environment's 6072 bytes, sim/fw/EnvirSectionHandler.h): its
//     maps turn the logical channel and logical die of a block into a
//     physical die (TarqTableBlock::PhysicalDie), its descriptor bytes 422 to
//     446 give the unit geometry (TarqMirrorForm::GeometryOf). Before it, and
//     for a logical address its maps do not name, a mirror read fails; a
//     group 0x62 read before it is the older page-with-spare read, which is
//     not a split read (nor is one that does not have the split read's
//     shape, below).
//   - A row is split into block and page by the geometry's address step, as
//     the table forms do.
//   - Kind 0 (groups 0x51 and 0x50, TarqMirrorForm::IsMirrorForm): the
//     transfer's bytes of the raw page (data area, then spare) from the
//     column p[4..5]; bytes past the raw page read 0xFF; a column past it
//     fails the read. With the form's ECC on (ECC_OFF 0, an ECC code that is
//     not 0) the page is read through the ECC (INandStore::ReadDecoded), as
//     the table writer's page forms and boot index come back; else as the
//     die shows it.
//   - Kind 5 (group 0x5A, TarqMirrorForm::IsRawForm): raw units, the data
//     area and then the spare area as stored, from the column. The driver
//     sends the same block once per raw unit (the environment's raw-unit
//     size, byte 446), so the firmware answers a run of identical blocks
//     with the data length's successive pieces: piece k from column +
//     k x unit size. The run ends when the pieces cover the data length, or
//     with any other request; a block that starts a new run starts at the
//     column again. Bytes past the raw page read 0xFF.
//   - Kinds 2 and 3 (group 0x62, in the command set's page-with-spare read:
//     p[0] units, p[2..3] their data bytes, then from p[8] an entry of 8
//     bytes per unit: mode, logical channel, logical die, unit number, row):
//     mode 1 takes the normal set of the environment (bytes 425, 427, 431,
//     441), mode 0 the multi-plane set (424, 426, 430, 440). The read is a
//     split read when its shape is the set's: p[2..3] is the units times D
//     and the sector count p[1] is that of the units' D + L bytes
//     (IsSplitRead); any other group 0x62 read is the table writer's cluster
//     read or the page-with-spare read, as before. The unit numbers must lie
//     inside the page's data area, else the read fails. Unit u of a page is data
//     bytes [u x D, (u + 1) x D) and spare bytes [u x L, (u + 1) x L) (0xFF
//     past the spare). The answer holds every unit's D data bytes, then
//     every unit's L user-data bytes, then W status words per unit, then
//     the list of failed units (its count in the list's second word, one
//     unit number every two words from the third). The command set's answer
//     has one status word per unit in mode 1 and two in mode 0
//     (TarqMirrorForm::SplitStatusWordsOf); a split read whose set has
//     another W fails, as the host would cut the words wrongly.
//   - The status word of a unit tells the outcome in its two top bits:
//     uncorrectable (11) when the NAND reports the page failed, a test
//     injected it or the unit's data or user bytes lie in a frame the ECC
//     could not correct; else all one bits (10) when the data bytes are all
//     0xFF; all zero bits (01) when they are all 0; else clean (00). The
//     split reads pass the controller's ECC: bad columns and bit flips it
//     corrects read back as written, the rest as the die shows them. The raw
//     units (kind 5) do not pass it: the NAND's bits reach the host as they
//     are. Uncorrectable units are also in the failed list.
//   - A busy die or a bad address fails the read; so does a page the NAND
//     reports failed in the kind-0 and kind-5 reads, as in the table forms
//     (the split reads tell it in the status words).
//   - The multi-plane address lists (0x70) and user-data lists (0x71,
//     sub-code 0) are kept in arrival order for tests; the drive stores
//     them as before.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <array>
#include <set>
#include <tuple>
#include <vector>

#include "deviceio/TarqMirrorForm.h"
#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"
#include "deviceio/sim/fw/TableBlockHandler.h"

namespace TarqSim::fw {

// One multi-plane list as it arrived.
struct MultiPlaneList {
    BYTE group = 0;
    std::array<BYTE, 4> params = {};
    std::vector<BYTE> bytes;
};

class CMirrorReadHandler {
  public:
    CMirrorReadHandler(INandStore& nand, const CEnvirSectionHandler& envir, const CTableBlockHandler& table)
        : nand_(nand), envir_(envir), table_(table) {}

    // Kind 0: len bytes of the raw page from the column.
    bool ReadAtColumn(const BYTE* p, BYTE* data, DWORD len);
    // Kind 5: the next raw-unit piece.
    bool ReadRawPiece(const BYTE* p, BYTE* data, DWORD len);
    // Kinds 2 and 3: whether a group 0x62 read has the split read's shape
    // under the analysis environment held, and the read.
    bool IsSplitRead(const BYTE* p) const;
    bool ReadSplit(const BYTE* p, BYTE* data, DWORD len);

    // Any request other than a raw-unit read ends a run of pieces.
    void EndRawRun() { run_.active = false; }

    void KeepList(BYTE group, const BYTE* p, const BYTE* data, DWORD len);
    const std::vector<MultiPlaneList>& Lists() const { return lists_; }

    // Test faults: the unit of a physical page reads uncorrectable in split
    // reads, until cleared.
    void InjectUncorrectable(const NandAddress& at, DWORD unit);
    void ClearUncorrectable() { uncorrectable_.clear(); }

  private:
    using UnitKey = std::tuple<BYTE, BYTE, BYTE, DWORD, DWORD, DWORD>;
    // The latest analysis environment; null without one.
    const std::vector<BYTE>* Envir() const;
    // The physical page of a logical channel, logical die and row.
    bool Locate(BYTE logCh, BYTE logDie, DWORD row, NandAddress& at) const;
    // len bytes of the raw page at 'at' from offset on, 0xFF past it.
    bool ReadRawFrom(const NandAddress& at, DWORD offset, BYTE* data, DWORD len, bool decoded);
    WORD UnitStatus(const NandAddress& at, DWORD unit, bool failed, const BYTE* unitData, DWORD dataBytes) const;

    struct RawRun {
        bool active = false;
        std::array<BYTE, 24> params = {};
        DWORD done = 0;  // bytes of the data length answered so far
    };

    INandStore& nand_;
    const CEnvirSectionHandler& envir_;
    const CTableBlockHandler& table_;
    RawRun run_;
    std::vector<MultiPlaneList> lists_;
    std::set<UnitKey> uncorrectable_;
};

}  // namespace TarqSim::fw
