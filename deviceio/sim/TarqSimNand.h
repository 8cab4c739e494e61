// The flash behind a simulated drive. The drive's firmware model reaches its
// NAND only through INandStore: pages with spare bytes that are programmed
// once and read back, blocks that are erased whole, a ready line per CE and
// bad blocks. ModelNandStore keeps the flash in the station's one NAND model
// (outside/RamPindrel), an instance per drive.
//
// The firmware addresses a page by a row of its CE: LUN x span + block x
// address step + page, the span being the address step times the blocks per
// LUN rounded up to a power of two (SplitRow).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/RamPindrel/NandModel.h"
#include "platform/wintypes.h"

namespace TarqSim {

struct NandGeometry {
    BYTE channels = 2;
    BYTE cesPerChannel = 2;
    BYTE lunsPerCe = 1;
    BYTE planes = 1;
    DWORD blocksPerLun = 64;
    DWORD pagesPerBlock = 64;
    DWORD addressStep = 64;  // rows one block takes (>= pagesPerBlock)
    DWORD pageBytes = 4096;  // data bytes of a page
    DWORD spareBytes = 16;   // spare bytes of a page
    std::array<BYTE, 6> id = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04};
};

struct NandAddress {
    BYTE channel = 0;
    BYTE ce = 0;
    DWORD block = 0;
    DWORD page = 0;
    BYTE lun = 0;
};

// The page a row of a CE names.
NandAddress SplitRow(const NandGeometry& g, BYTE channel, BYTE ce, DWORD row);

enum class NandResult : BYTE {
    Ok = 0,
    Failed,      // the operation's status reports failure (bad block, program over data)
    BadAddress,  // no such channel, CE, LUN, block or page
    Busy,        // the CE's ready line is low
};

// Frames of a decoded page read that the ECC could not correct.
struct UncorrectedFrames {
    DWORD frameBytes = 0;
    std::vector<DWORD> starts;  // first byte of each in the page, ascending
    // Whether [from, from + n) of the page touches one of them.
    bool Touch(DWORD from, DWORD n) const {
        for (DWORD s : starts)
            if (n != 0 && s < from + n && from < s + frameBytes) return true;
        return false;
    }
};

class INandStore {
  public:
    virtual ~INandStore() = default;

    virtual NandGeometry Geometry() const = 0;
    // The six ID bytes of a CE; false when there is no such CE.
    virtual bool ReadId(BYTE channel, BYTE ce, BYTE id[6]) = 0;
    // Programs one erased page: pageBytes of data and spareBytes of spare
    // (a null pointer programs 0xFF).
    virtual NandResult Program(const NandAddress& at, const BYTE* data, const BYTE* spare) = 0;
    // Reads one page; an erased page reads 0xFF. Null pointers skip a part.
    // A page of a bad block is read as it shows, with the status Failed.
    virtual NandResult Read(const NandAddress& at, BYTE* data, BYTE* spare) = 0;
    // The same read through the controller's ECC (pindrel::Ecc): frames
    // within its strength come back as programmed. A store without a
    // decoder reads as the die shows.
    virtual NandResult ReadDecoded(const NandAddress& at, BYTE* data, BYTE* spare) { return Read(at, data, spare); }
    // The decoded read that also tells where the ECC gave up: the first byte
    // in the page (data, then spare) of each frame it could not correct,
    // those frames left as the die shows them. A store without a decoder
    // gives none.
    virtual NandResult ReadChecked(const NandAddress& at, BYTE* data, BYTE* spare, UncorrectedFrames& failed) {
        failed = UncorrectedFrames{};
        return ReadDecoded(at, data, spare);
    }
    virtual NandResult Erase(BYTE channel, BYTE ce, DWORD block, BYTE lun = 0) = 0;
    // The ready line of a CE: false while an operation is in progress.
    virtual bool IsReady(BYTE channel, BYTE ce) = 0;
    // How long the line stays low from now, microseconds (0: ready); a store
    // that cannot tell says a millisecond, and is asked again after it.
    virtual std::uint64_t BusyForUs(BYTE channel, BYTE ce) { return IsReady(channel, ce) ? 0 : 1000; }
    // Factory-bad blocks and those that failed for good since.
    virtual bool IsBadBlock(BYTE channel, BYTE ce, DWORD block, BYTE lun = 0) = 0;
};

// Waits for the CE's ready line, as the firmware does before each
// operation: sleeps on the station clock for as long as the store says the
// line stays low (a NAND operation's time, not a millisecond poll), for at
// most a minute of it; false when the line stays low.
bool WaitReady(INandStore& nand, BYTE channel, BYTE ce);

// The drive's flash in a NAND model. Operation times hold the ready line low
// on the station clock when the model's timing is on.
class ModelNandStore : public INandStore {
  public:
    // A fresh model of that geometry, without defects or timing.
    explicit ModelNandStore(const NandGeometry& geometry = NandGeometry());
    explicit ModelNandStore(std::shared_ptr<pindrel::CNandModel> model);

    NandGeometry Geometry() const override { return m_geometry; }
    bool ReadId(BYTE channel, BYTE ce, BYTE id[6]) override;
    NandResult Program(const NandAddress& at, const BYTE* data, const BYTE* spare) override;
    NandResult Read(const NandAddress& at, BYTE* data, BYTE* spare) override;
    NandResult ReadDecoded(const NandAddress& at, BYTE* data, BYTE* spare) override;
    NandResult ReadChecked(const NandAddress& at, BYTE* data, BYTE* spare, UncorrectedFrames& failed) override;
    NandResult Erase(BYTE channel, BYTE ce, DWORD block, BYTE lun = 0) override;
    bool IsReady(BYTE channel, BYTE ce) override;
    std::uint64_t BusyForUs(BYTE channel, BYTE ce) override;
    bool IsBadBlock(BYTE channel, BYTE ce, DWORD block, BYTE lun = 0) override;

    // The model, for defects and faults a test sets up.
    pindrel::CNandModel& Model() { return *m_model; }

  private:
    NandResult ReadAs(const NandAddress& at, BYTE* data, BYTE* spare, bool decoded,
                      UncorrectedFrames* failed = nullptr);

    std::shared_ptr<pindrel::CNandModel> m_model;
    NandGeometry m_geometry;
};

// The model geometry of a drive geometry, and back.
pindrel::Geometry ToModelGeometry(const NandGeometry& g);
NandGeometry FromModelGeometry(const pindrel::Geometry& g);

}  // namespace TarqSim
