// The NAND model behind every simulated drive: one instance per drive.
//
// Flash is kept per die (channel, CE, LUN) as sparse pages: a page exists
// only once programmed, an erased page reads 0xFF, and a page is programmed
// once per erase. Each page is pageBytes of main data followed by spareBytes
// of spare, one buffer ("raw page").
//
// Defects come from outside (an example drive, a geometry file) or from the
// seed: factory-bad blocks (spare byte 0 of page 0 reads 0x00; erase and
// program fail), bad columns per plane (the byte reads inverted in every
// page), wear (a starting erase count per block), an endurance per block drawn
// from the seed (once the erase count reaches it, erase fails for good) and
// bit flips on read whose number grows with wear and with the block's reads.
// Flips are decided by a hash of (seed, die, block, page, read count), so the
// same seed and the same operations on a die give the same bytes whatever
// other threads do on other dies. What a read shows never changes what is
// stored.
//
// Time: every operation adds its duration (SLC durations when asked) to the
// die's simulated NAND time. With timing on, the die's ready line is also
// held low for that long on the station clock (plat::Clock), and an
// operation on a die that is not ready is refused with Busy.
//
// Threads: one lock per die and one per CE register; nothing is shared
// across dies, so threads on distinct dies never wait for each other. The
// geometry never changes after construction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace pindrel {

// Smallest power of two not below x (1 for 0).
DWORD Pow2AtLeast(DWORD x);

struct Geometry {
    BYTE channels = 1;
    BYTE cesPerChannel = 1;
    BYTE lunsPerCe = 1;
    BYTE planes = 1;
    DWORD blocksPerLun = 64;
    DWORD pagesPerBlock = 64;
    DWORD addressStep = 64;  // page addresses one block takes (>= pagesPerBlock)
    DWORD pageBytes = 4096;  // main bytes of a page
    DWORD spareBytes = 16;   // spare bytes of a page
    std::array<BYTE, 8> id = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0x00, 0x00};
    std::uint32_t absentChannels = 0;  // bit n: channel n has no flash on the board

    DWORD RawPageBytes() const { return pageBytes + spareBytes; }
    // Page addresses of one LUN: address step x blocks per LUN rounded up to
    // a power of two. A CE's page address is LUN x span + block x step + page.
    std::uint64_t LunSpan() const { return std::uint64_t{addressStep} * Pow2AtLeast(blocksPerLun); }
    DWORD Dies() const { return DWORD{channels} * cesPerChannel * lunsPerCe; }
    bool HasCe(BYTE channel, BYTE ce) const {
        return channel < channels && ce < cesPerChannel && !(absentChannels >> channel & 1u);
    }
    // Empty when the model can hold this geometry, else why not.
    std::string Check() const;
};

// Operation times in microseconds.
struct Timing {
    bool enabled = false;  // hold the ready line low on the station clock
    DWORD readUs = 60;
    DWORD programUs = 700;
    DWORD eraseUs = 3500;
    DWORD slcReadUs = 30;
    DWORD slcProgramUs = 250;
    DWORD slcEraseUs = 2000;
};

struct Params {
    std::uint64_t seed = 0;
    DWORD endurance = 0;   // mean erase cycles of a block; 0: blocks never wear out
    double flipRate = 0;   // flipped bits per page read of a fresh block; 0: none
    Timing timing;
};

// The ECC of the controllers built on the model, as an ideal decoder. The
// raw page (main, then spare bytes) is cut into frames of frameBytes, the
// last one shorter. A frame of a programmed page in which at most
// correctableBits read otherwise than they were programmed (bad columns,
// flips) comes back as programmed; one with more comes back as the die shows
// it and counts as uncorrectable. An erased page holds no code words and
// reads as the die shows it, so a factory-bad mark stays in sight. The
// decoder needs no parity bytes in the page: what a drive programs keeps the
// layout its commands give it.
struct Ecc {
    DWORD frameBytes = 1024;
    DWORD correctableBits = 40;
};

struct DieAddr {
    BYTE channel = 0;
    BYTE ce = 0;
    BYTE lun = 0;
};

struct PageAddr {
    BYTE channel = 0;
    BYTE ce = 0;
    BYTE lun = 0;
    DWORD block = 0;
    DWORD page = 0;
    DieAddr Die() const { return {channel, ce, lun}; }
};

enum class Status : BYTE {
    Ok = 0,
    Failed,      // the operation's status reports failure
    BadAddress,  // no such channel, CE, LUN, block or page
    Busy,        // the die's ready line is low
};

class CNandModel {
  public:
    explicit CNandModel(const Geometry& geometry, const Params& params = Params());
    ~CNandModel();
    CNandModel(const CNandModel&) = delete;
    CNandModel& operator=(const CNandModel&) = delete;

    const Geometry& GetGeometry() const { return m_geometry; }
    const Params& GetParams() const { return m_params; }
    bool ValidDie(const DieAddr& die) const;
    bool ValidPage(const PageAddr& at) const;
    // Splits a CE's page address by the span rule; false when the address
    // lies outside the CE or names a page past the block's pages.
    bool SplitPageAddress(std::uint64_t pageAddress, PageAddr& at) const;

    // The eight ID bytes of a CE; false when there is no such CE.
    bool ReadId(BYTE channel, BYTE ce, BYTE id[8]) const;
    // Programs an erased page with RawPageBytes() bytes (main, then spare).
    Status Program(const PageAddr& at, const BYTE* rawPage, bool slc = false);
    // Reads RawPageBytes() bytes as the die shows them (flips, marks).
    Status Read(const PageAddr& at, BYTE* rawPage, bool slc = false);
    // The same read through a controller's ECC; uncorrectable (when given)
    // receives the number of frames it could not correct, failedFrames (when
    // given) the first byte of each of them in the raw page.
    Status ReadDecoded(const PageAddr& at, BYTE* rawPage, const Ecc& ecc, bool slc = false,
                       DWORD* uncorrectable = nullptr, std::vector<DWORD>* failedFrames = nullptr);
    Status Erase(const DieAddr& die, DWORD block, bool slc = false);
    // The ready line: a die, and a CE (ready when all its dies are).
    bool IsDieReady(const DieAddr& die);
    bool IsReady(BYTE channel, BYTE ce);
    // How long the CE's ready line stays low from now, microseconds (0:
    // ready), so that a waiter can sleep through the operation instead of
    // polling it. A held die, or no such die, has no end in sight: it
    // reports kHeldBusyUs, after which the waiter looks again.
    static constexpr std::uint64_t kHeldBusyUs = 1000;
    std::uint64_t BusyForUs(BYTE channel, BYTE ce);
    // Factory-bad or failed for good.
    bool IsBadBlock(const DieAddr& die, DWORD block);
    DWORD EraseCount(const DieAddr& die, DWORD block);

    // Per-CE page register, as the simulator's exports use it: data loaded
    // at a column (the rest of the register becomes 0xFF) and programmed with
    // the spare bytes given; a read fills it. A copy from a column inside the
    // page may run past its end, as a transfer in whole 512-byte units does:
    // the bytes beyond read 0xFF.
    bool LoadRegister(BYTE channel, BYTE ce, DWORD column, const BYTE* data, DWORD count);
    Status ProgramRegister(const PageAddr& at, const BYTE* spare, DWORD spareCount, bool slc);
    Status ReadToRegister(const PageAddr& at, bool slc, const Ecc* ecc = nullptr);
    bool CopyRegister(BYTE channel, BYTE ce, DWORD column, BYTE* out, DWORD count);

    // Defects an example drive or a file gives.
    void SetFactoryBad(const DieAddr& die, DWORD block);
    void SetBadColumn(const DieAddr& die, BYTE plane, DWORD column);
    void SetWear(const DieAddr& die, DWORD block, DWORD eraseCount);
    // Test hooks: the block's next erase or program fails (once); a bit of a
    // page reads flipped until the block is erased (a weak cell: for good),
    // from the page's read after the next hiddenReads reads on; a page is
    // dead for good (its programs store nothing and fail, its reads fail); a
    // die stays busy.
    void FailNextErase(const DieAddr& die, DWORD block);
    void FailNextProgram(const DieAddr& die, DWORD block);
    void InjectFlip(const PageAddr& at, DWORD bit, DWORD hiddenReads = 0, bool weakCell = false);
    void KillPage(const PageAddr& at);
    void HoldBusy(const DieAddr& die, bool busy);

    // The endurance the seed gives a block (0: unlimited).
    DWORD EnduranceOf(const DieAddr& die, DWORD block) const;
    // Simulated NAND time of a die and of all dies together, microseconds.
    std::uint64_t DieTimeUs(const DieAddr& die);
    std::uint64_t TotalTimeUs();
    std::size_t ProgrammedPages();

    // Every programmed page of a die as stored (no flips), and the raw
    // store of one, for the simulator's page files.
    void ForEachPage(const DieAddr& die, const std::function<void(DWORD block, DWORD page, const BYTE* raw)>& fn);
    bool RestorePage(const PageAddr& at, const BYTE* rawPage);
    // Every die's stored pages as another model of the same geometry holds
    // them, shared rather than copied (what either model programs or
    // restores later is its own); block states and defects are left alone.
    // False, and nothing changed, for another geometry.
    bool SharePagesOf(const CNandModel& from);
    // A block's erase count with the grown-bad state, as page files keep it.
    void BlockState(const DieAddr& die, DWORD block, DWORD& eraseCount, bool& grownBad);
    void RestoreBlockState(const DieAddr& die, DWORD block, DWORD eraseCount, bool grownBad);

  private:
    struct Block;
    struct Die;
    struct Register;

    std::size_t DieIndex(const DieAddr& die) const;
    Die& DieOf(const DieAddr& die);
    std::size_t CeIndex(BYTE channel, BYTE ce) const { return std::size_t{channel} * m_geometry.cesPerChannel + ce; }
    // With the die locked: ready now, and start an operation of us microseconds.
    bool ReadyLocked(Die& d) const;
    void Account(Die& d, DWORD us);
    Status ProgramLocked(Die& d, const PageAddr& at, const BYTE* raw, bool slc);
    Status ReadLocked(Die& d, std::size_t dieIndex, const PageAddr& at, BYTE* raw, bool slc);

    Geometry m_geometry;
    Params m_params;
    std::unique_ptr<Die[]> m_dies;
    std::unique_ptr<Register[]> m_registers;
};

}  // namespace pindrel
