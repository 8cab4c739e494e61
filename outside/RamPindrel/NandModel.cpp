/*
 * Simulates NAND flash in memory: dies hold blocks, blocks hold programmed pages, and reads lay
 * bad columns, injected flips and wear-dependent random flips over a copy of the stored bytes.
 * Program, read and erase first ask whether the die is ready, then charge their time, then apply
 * the defects. Each die and each CE's page register has its own lock; register operations take the
 * register's lock before the die's, and that order must be kept. Random effects come from hashing
 * the seed with the address, so a repeated sequence gives the same result.
 */
#include "outside/RamPindrel/NandModel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include "platform/clock.h"

namespace pindrel {

namespace {

// Limits of what one model holds; a station's drives stay far below them.
constexpr DWORD kMaxChannels = 16;
constexpr DWORD kMaxCes = 16;
constexpr DWORD kMaxLuns = 8;
constexpr DWORD kMaxPlanes = 16;
constexpr DWORD kMaxBlocks = 1u << 20;
constexpr DWORD kMaxPages = 1u << 16;
constexpr DWORD kMaxPageBytes = 1u << 20;
constexpr DWORD kMaxSpareBytes = 1u << 16;
// Erased blocks whose page buffers a die keeps for its next programs.
constexpr DWORD kPooledBlocks = 4;

// Wear makes a block flip more: the rate grows by this share per erase and
// per read since the last erase.
constexpr double kFlipGrowthPerErase = 1.0 / 1000;
constexpr double kFlipGrowthPerRead = 1.0 / 10000;

// Scrambles 64 bits in steps that can each be undone, so different inputs never collide, and the
// same input gives the same output on every run.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t Hash(std::uint64_t seed, std::uint64_t a, std::uint64_t b, std::uint64_t c = 0, std::uint64_t d = 0) {
    return Mix(Mix(Mix(Mix(seed ^ a) ^ b) ^ c) ^ d);
}

}  // namespace

// Rounds up to a power of two: 5 gives 8, 8 stays, 0 gives 1. Above 0x80000000 the result is
// capped there and is smaller than x, since one more shift would wrap to 0.
DWORD Pow2AtLeast(DWORD x) {
    DWORD p = 1;
    while (p < x && p < 0x80000000u) p <<= 1;
    return p < x ? 0x80000000u : p;
}

std::string Geometry::Check() const {
    auto range = [](const char* name, DWORD v, DWORD lo, DWORD hi) -> std::string {
        if (v >= lo && v <= hi) return std::string();
        return std::string(name) + " " + std::to_string(v) + " outside " + std::to_string(lo) + ".." +
               std::to_string(hi);
    };
    for (const std::string& why :
         {range("channels", channels, 1, kMaxChannels), range("CEs per channel", cesPerChannel, 1, kMaxCes),
          range("LUNs per CE", lunsPerCe, 1, kMaxLuns), range("planes", planes, 1, kMaxPlanes),
          range("blocks per LUN", blocksPerLun, 1, kMaxBlocks), range("pages per block", pagesPerBlock, 1, kMaxPages),
          range("address step", addressStep, pagesPerBlock, kMaxPages),
          range("page bytes", pageBytes, 1, kMaxPageBytes), range("spare bytes", spareBytes, 0, kMaxSpareBytes)}) {
        if (!why.empty()) return why;
    }
    if (LunSpan() * lunsPerCe > 0x100000000ull) return "page addresses of a CE do not fit 32 bits";
    if (absentChannels >> channels != 0) return "an absent channel beyond the channels";
    return std::string();
}

// The state of one erase block, guarded by the lock of its die. The page table is made when a page
// is first stored, so an untouched block costs no page memory. An erase drops the pages, read
// count and ordinary flips, while bad marks, dead pages and weak cells stay.
struct CNandModel::Block {
    // Per page; null: erased. A stored page is never changed in place while
    // another model shares it (SharePagesOf): programs and restores of a
    // shared page take a buffer of their own.
    std::unique_ptr<std::shared_ptr<BYTE[]>[]> pages;
    // Equals the number of non-null entries in pages; whoever fills or clears a slot must keep it
    // in step, as ProgrammedPages only adds these up.
    DWORD programmed = 0;
    DWORD eraseCount = 0;
    DWORD reads = 0;  // since the last erase
    bool factoryBad = false;
    bool grownBad = false;
    bool failErase = false;
    bool failProgram = false;
    struct Flip {
        DWORD page;
        DWORD bit;
        DWORD hiddenReads;  // reads of the page still shown without it
        bool weakCell;      // stays through erases
    };
    std::vector<Flip> flips;  // injected
    std::set<DWORD> deadPages;  // survive erases
};

// One LUN with all its state, guarded by lock. The alignment keeps dies off each other's 64-byte
// cache lines, so threads working on different dies do not slow each other down.
struct alignas(64) CNandModel::Die {
    std::mutex lock;
    std::vector<Block> blocks;
    // Page buffers of erased blocks, taken again by programs: a drive that
    // erases and programs all day neither returns memory to the system nor
    // faults it in again.
    std::vector<std::shared_ptr<BYTE[]>> freePages;
    std::vector<std::vector<DWORD>> badColumns;  // per plane, ascending
    std::uint64_t busyUntilUs = 0;
    // Sum of charged operation times. It grows with timing switched off too, unlike busyUntilUs.
    std::uint64_t timeUs = 0;
    // A waiter saw the die busy (awaited); once it finds it ready again,
    // lateUs is how long after the operation's end it woke: a firmware sees
    // its ready line at once, so the next operation is not put off by that.
    std::uint64_t lateUs = 0;
    bool awaited = false;
    bool held = false;
};

// The page register shared by the LUNs of one CE. bytes is empty until first used, and an unused
// register counts as all 0xFF.
struct alignas(64) CNandModel::Register {
    std::mutex lock;
    std::vector<BYTE> bytes;
};

// Expects a geometry that has passed Check, as the array sizes are taken from it directly.
CNandModel::CNandModel(const Geometry& geometry, const Params& params)
    : m_geometry(geometry),
      m_params(params),
      m_dies(new Die[geometry.Dies()]),
      m_registers(new Register[std::size_t{geometry.channels} * geometry.cesPerChannel]) {
    for (DWORD i = 0; i < geometry.Dies(); ++i) {
        m_dies[i].blocks.resize(geometry.blocksPerLun);
        m_dies[i].badColumns.resize(geometry.planes);
    }
}

CNandModel::~CNandModel() = default;

bool CNandModel::ValidDie(const DieAddr& die) const {
    return m_geometry.HasCe(die.channel, die.ce) && die.lun < m_geometry.lunsPerCe;
}

bool CNandModel::ValidPage(const PageAddr& at) const {
    return ValidDie(at.Die()) && at.block < m_geometry.blocksPerLun && at.page < m_geometry.pagesPerBlock;
}

// The caller sets at.channel and at.ce first, since the final check needs them. With a LUN span of
// 0x40000 and an address step of 256, address 0x40305 is LUN 1, block 3, page 5. Where the step
// exceeds the pages per block, the addresses in the gap are refused.
bool CNandModel::SplitPageAddress(std::uint64_t pageAddress, PageAddr& at) const {
    const std::uint64_t span = m_geometry.LunSpan();
    const std::uint64_t lun = pageAddress / span;
    const std::uint64_t row = pageAddress % span;
    if (lun >= m_geometry.lunsPerCe) return false;
    at.lun = static_cast<BYTE>(lun);
    at.block = static_cast<DWORD>(row / m_geometry.addressStep);
    at.page = static_cast<DWORD>(row % m_geometry.addressStep);
    return ValidPage(at);
}

std::size_t CNandModel::DieIndex(const DieAddr& die) const {
    return (std::size_t{die.channel} * m_geometry.cesPerChannel + die.ce) * m_geometry.lunsPerCe + die.lun;
}

CNandModel::Die& CNandModel::DieOf(const DieAddr& die) { return m_dies[DieIndex(die)]; }

// Needs the die's lock held by the caller, like the other Locked methods. A held die is busy even
// with timing off.
bool CNandModel::ReadyLocked(Die& d) const {
    if (d.held) return false;
    if (!m_params.timing.enabled) return true;
    return plat::NowUs() >= d.busyUntilUs;
}

void CNandModel::Account(Die& d, DWORD us) {
    d.timeUs += us;
    if (!m_params.timing.enabled) return;
    // The operation starts when the firmware would have started it: now,
    // less the time its waiter slept past the last operation's end (the
    // station's scheduling, not the drive's), never before that end.
    const std::uint64_t now = plat::NowUs();
    // If the last operation ended at 1000, its waiter noticed at 1030 and now is 1040, lateUs is
    // 30 and the start is 1010; 50 us of work then end at 1060. The inner min keeps the unsigned
    // subtraction from wrapping.
    const std::uint64_t start = std::max(now - std::min(d.lateUs, now), d.busyUntilUs);
    d.lateUs = 0;
    d.busyUntilUs = start + us;
}

bool CNandModel::ReadId(BYTE channel, BYTE ce, BYTE id[8]) const {
    if (!m_geometry.HasCe(channel, ce)) return false;
    std::memcpy(id, m_geometry.id.data(), 8);
    return true;
}

// Time is charged before the defects are looked at, so a failed program keeps the die busy as long
// as a good one. Only a Busy answer costs nothing.
Status CNandModel::ProgramLocked(Die& d, const PageAddr& at, const BYTE* raw, bool slc) {
    if (!ReadyLocked(d)) return Status::Busy;
    Account(d, slc ? m_params.timing.slcProgramUs : m_params.timing.programUs);
    Block& b = d.blocks[at.block];
    if (b.factoryBad) return Status::Failed;
    if (b.failProgram) {
        b.failProgram = false;
        return Status::Failed;
    }
    if (b.deadPages.count(at.page) != 0) return Status::Failed;
    if (!b.pages) b.pages = std::make_unique<std::shared_ptr<BYTE[]>[]>(m_geometry.pagesPerBlock);
    std::shared_ptr<BYTE[]>& slot = b.pages[at.page];
    if (slot) return Status::Failed;  // once per erase
    // A pooled buffer still holds old data; the copy below overwrites the whole page, so it needs
    // no clearing.
    if (!d.freePages.empty()) {
        slot = std::move(d.freePages.back());
        d.freePages.pop_back();
    } else {
        slot = std::make_shared_for_overwrite<BYTE[]>(m_geometry.RawPageBytes());
    }
    std::memcpy(slot.get(), raw, m_geometry.RawPageBytes());
    ++b.programmed;
    return Status::Ok;
}

Status CNandModel::Program(const PageAddr& at, const BYTE* rawPage, bool slc) {
    if (!ValidPage(at) || rawPage == nullptr) return Status::BadAddress;
    Die& d = DieOf(at.Die());
    std::lock_guard<std::mutex> lk(d.lock);
    return ProgramLocked(d, at, rawPage, slc);
}

// Builds in raw what the die shows, leaving the stored page as programmed. The overlays invert
// bits, so two that hit the same bit cancel out.
Status CNandModel::ReadLocked(Die& d, std::size_t dieIndex, const PageAddr& at, BYTE* raw, bool slc) {
    if (!ReadyLocked(d)) return Status::Busy;
    Account(d, slc ? m_params.timing.slcReadUs : m_params.timing.readUs);
    const DWORD rawBytes = m_geometry.RawPageBytes();
    Block& b = d.blocks[at.block];
    const BYTE* stored = b.pages ? b.pages[at.page].get() : nullptr;
    if (stored)
        std::memcpy(raw, stored, rawBytes);
    else
        std::memset(raw, 0xFF, rawBytes);

    // What the die shows on top of what it stores.
    if (b.factoryBad && at.page == 0 && m_geometry.spareBytes > 0) raw[m_geometry.pageBytes] = 0x00;
    // Planes interleave by block number: with 4 planes, block 6 uses the columns of plane 2.
    for (DWORD col : d.badColumns[at.block % m_geometry.planes]) {
        if (col < rawBytes) raw[col] ^= 0xFF;
    }
    for (Block::Flip& f : b.flips) {
        if (f.page != at.page) continue;
        // With hiddenReads at 2, two reads of the page hide the flip and the third shows it.
        if (f.hiddenReads != 0) {
            --f.hiddenReads;
            continue;
        }
        raw[f.bit / 8] ^= static_cast<BYTE>(1u << (f.bit % 8));
    }
    if (m_params.flipRate > 0) {
        // After 1000 erases and 10000 reads both factors are 2, so the block flips at four times
        // the base rate.
        const double rate = m_params.flipRate * (1 + b.eraseCount * kFlipGrowthPerErase) *
                            (1 + b.reads * kFlipGrowthPerRead);
        // The read count is part of the hash, so rereading a page gives other flips, while a rerun
        // from the same state repeats them.
        std::uint64_t h = Hash(m_params.seed, dieIndex, at.block, at.page, b.reads);
        const double whole = std::floor(rate);
        const double fraction = rate - whole;
        std::uint64_t n = static_cast<std::uint64_t>(whole);
        // The top 53 bits become a fraction in [0, 1). A rate of 2.25 thus gives two flips, and a
        // third in about a quarter of the reads.
        if (static_cast<double>(h >> 11) * 0x1.0p-53 < fraction) ++n;
        const std::uint64_t bits = std::uint64_t{rawBytes} * 8;
        n = std::min(n, bits);
        for (std::uint64_t i = 0; i < n; ++i) {
            h = Mix(h);
            const std::uint64_t bit = h % bits;
            raw[bit / 8] ^= static_cast<BYTE>(1u << (bit % 8));
        }
    }
    ++b.reads;
    // A dead page fails only after raw was filled, so the caller still gets its bytes.
    return b.deadPages.count(at.page) != 0 ? Status::Failed : Status::Ok;
}

Status CNandModel::Read(const PageAddr& at, BYTE* rawPage, bool slc) {
    if (!ValidPage(at) || rawPage == nullptr) return Status::BadAddress;
    const std::size_t index = DieIndex(at.Die());
    Die& d = m_dies[index];
    std::lock_guard<std::mutex> lk(d.lock);
    return ReadLocked(d, index, at, rawPage, slc);
}

// Imitates an error-correcting decoder by comparing with the stored page: a frame with no more
// than correctableBits wrong bits is replaced by the stored bytes, a worse one keeps its errors
// and is reported by its byte offset. Read and comparison share one hold of the lock, so no erase
// or program comes between.
Status CNandModel::ReadDecoded(const PageAddr& at, BYTE* rawPage, const Ecc& ecc, bool slc, DWORD* uncorrectable,
                               std::vector<DWORD>* failedFrames) {
    if (uncorrectable != nullptr) *uncorrectable = 0;
    if (failedFrames != nullptr) failedFrames->clear();
    if (!ValidPage(at) || rawPage == nullptr) return Status::BadAddress;
    const std::size_t index = DieIndex(at.Die());
    Die& d = m_dies[index];
    std::lock_guard<std::mutex> lk(d.lock);
    const Status s = ReadLocked(d, index, at, rawPage, slc);
    const Block& b = d.blocks[at.block];
    const BYTE* stored = b.pages ? b.pages[at.page].get() : nullptr;
    // An erased page has nothing to compare with, so its bytes are handed over as read, flips
    // included.
    if (s == Status::Busy || stored == nullptr || ecc.frameBytes == 0) return s;
    const DWORD rawBytes = m_geometry.RawPageBytes();
    for (DWORD from = 0; from < rawBytes; from += ecc.frameBytes) {
        const DWORD n = std::min(ecc.frameBytes, rawBytes - from);
        // A word at a time: nearly every word of a frame read back is as
        // programmed, and a bit count is dear where the processor has no
        // instruction for it.
        DWORD bits = 0;
        DWORD i = from;
        // Counting stops once the frame is past saving. A frame of 20 bytes takes two words here
        // and its last 4 bytes in the next loop.
        for (; i + 8 <= from + n && bits <= ecc.correctableBits; i += 8) {
            std::uint64_t got = 0, want = 0;
            std::memcpy(&got, rawPage + i, 8);
            std::memcpy(&want, stored + i, 8);
            if (const std::uint64_t x = got ^ want) bits += static_cast<DWORD>(std::popcount(x));
        }
        for (; i < from + n && bits <= ecc.correctableBits; ++i)
            bits += static_cast<DWORD>(std::popcount(static_cast<unsigned>(rawPage[i] ^ stored[i])));
        if (bits <= ecc.correctableBits) {
            std::memcpy(rawPage + from, stored + from, n);
            continue;
        }
        if (uncorrectable != nullptr) ++*uncorrectable;
        if (failedFrames != nullptr) failedFrames->push_back(from);
    }
    return s;
}

// Refusals come before any change to the pages, so a failed erase leaves the data readable. Unless
// the die was busy, it has still cost its time.
Status CNandModel::Erase(const DieAddr& die, DWORD block, bool slc) {
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return Status::BadAddress;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    if (!ReadyLocked(d)) return Status::Busy;
    Account(d, slc ? m_params.timing.slcEraseUs : m_params.timing.eraseUs);
    Block& b = d.blocks[block];
    if (b.factoryBad || b.grownBad) return Status::Failed;
    if (b.failErase) {
        b.failErase = false;
        return Status::Failed;
    }
    const DWORD endurance = EnduranceOf(die, block);
    // With an endurance of 100, a hundred erases succeed and the next one turns the block bad.
    // Zero means no limit.
    if (endurance != 0 && b.eraseCount >= endurance) {
        b.grownBad = true;
        return Status::Failed;
    }
    if (b.pages) {
        const std::size_t keep = std::size_t{kPooledBlocks} * m_geometry.pagesPerBlock;
        for (DWORD p = 0; p < m_geometry.pagesPerBlock && d.freePages.size() < keep; ++p) {
            // Under the die's lock no other model can take a new share of
            // this page, so a count of one means the buffer is ours alone.
            if (b.pages[p] && b.pages[p].use_count() == 1) d.freePages.push_back(std::move(b.pages[p]));
        }
    }
    b.pages.reset();
    b.programmed = 0;
    b.reads = 0;
    std::erase_if(b.flips, [](const Block::Flip& f) { return !f.weakCell; });
    ++b.eraseCount;
    return Status::Ok;
}

bool CNandModel::IsDieReady(const DieAddr& die) {
    if (!ValidDie(die)) return false;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    return ReadyLocked(d);
}

bool CNandModel::IsReady(BYTE channel, BYTE ce) {
    for (BYTE lun = 0; lun < m_geometry.lunsPerCe; ++lun) {
        if (!IsDieReady({channel, ce, lun})) return false;
    }
    return true;
}

// The longest wait among the CE's LUNs: 30 and 80 us left give 80. It is more than a query, as it
// also records how late a waiter came back, which Account uses to place the next operation.
std::uint64_t CNandModel::BusyForUs(BYTE channel, BYTE ce) {
    std::uint64_t longest = 0;
    for (BYTE lun = 0; lun < m_geometry.lunsPerCe; ++lun) {
        const DieAddr die{channel, ce, lun};
        // An absent CE answers like a held one, so it never looks ready.
        if (!ValidDie(die)) return kHeldBusyUs;
        Die& d = DieOf(die);
        std::lock_guard<std::mutex> lk(d.lock);
        if (d.held) return kHeldBusyUs;
        if (!m_params.timing.enabled) continue;
        const std::uint64_t now = plat::NowUs();
        if (d.busyUntilUs > now) {
            longest = std::max(longest, d.busyUntilUs - now);
            d.awaited = true;
        } else if (d.awaited) {
            // Only the first call after the end counts; awaited is cleared so that later polls do
            // not add idle time.
            d.lateUs = now - d.busyUntilUs;
            d.awaited = false;
        }
    }
    return longest;
}

bool CNandModel::IsBadBlock(const DieAddr& die, DWORD block) {
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return false;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    return d.blocks[block].factoryBad || d.blocks[block].grownBad;
}

DWORD CNandModel::EraseCount(const DieAddr& die, DWORD block) {
    DWORD count = 0;
    bool grown = false;
    BlockState(die, block, count, grown);
    return count;
}

bool CNandModel::LoadRegister(BYTE channel, BYTE ce, DWORD column, const BYTE* data, DWORD count) {
    if (!m_geometry.HasCe(channel, ce) || data == nullptr) return false;
    const DWORD raw = m_geometry.RawPageBytes();
    // Subtracting instead of adding keeps a large count from overflowing past the check.
    if (column > raw || count > raw - column) return false;
    Register& r = m_registers[CeIndex(channel, ce)];
    std::lock_guard<std::mutex> lk(r.lock);
    r.bytes.assign(raw, 0xFF);
    std::memcpy(r.bytes.data() + column, data, count);
    return true;
}

// Spare bytes are laid over the register from pageBytes on and stay there afterwards. The
// register's lock is held through the program so that no other load can change the bytes midway.
Status CNandModel::ProgramRegister(const PageAddr& at, const BYTE* spare, DWORD spareCount, bool slc) {
    if (!ValidPage(at) || spareCount > m_geometry.spareBytes || (spareCount != 0 && spare == nullptr))
        return Status::BadAddress;
    Register& r = m_registers[CeIndex(at.channel, at.ce)];
    std::lock_guard<std::mutex> lk(r.lock);
    if (r.bytes.empty()) r.bytes.assign(m_geometry.RawPageBytes(), 0xFF);
    if (spareCount != 0) std::memcpy(r.bytes.data() + m_geometry.pageBytes, spare, spareCount);
    return Program(at, r.bytes.data(), slc);
}

Status CNandModel::ReadToRegister(const PageAddr& at, bool slc, const Ecc* ecc) {
    if (!ValidPage(at)) return Status::BadAddress;
    Register& r = m_registers[CeIndex(at.channel, at.ce)];
    std::lock_guard<std::mutex> lk(r.lock);
    r.bytes.resize(m_geometry.RawPageBytes());
    return ecc != nullptr ? ReadDecoded(at, r.bytes.data(), *ecc, slc) : Read(at, r.bytes.data(), slc);
}

// Bytes beyond the raw page read as 0xFF: with 100 raw bytes, column 90 and count 20 give ten from
// the register and ten of filler.
bool CNandModel::CopyRegister(BYTE channel, BYTE ce, DWORD column, BYTE* out, DWORD count) {
    if (!m_geometry.HasCe(channel, ce) || out == nullptr) return false;
    const DWORD raw = m_geometry.RawPageBytes();
    if (column > raw) return false;
    const DWORD inPage = std::min(count, raw - column);
    Register& r = m_registers[CeIndex(channel, ce)];
    std::lock_guard<std::mutex> lk(r.lock);
    if (r.bytes.empty()) r.bytes.assign(raw, 0xFF);
    std::memcpy(out, r.bytes.data() + column, inPage);
    std::memset(out + inPage, 0xFF, count - inPage);
    return true;
}

void CNandModel::SetFactoryBad(const DieAddr& die, DWORD block) {
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    d.blocks[block].factoryBad = true;
}

void CNandModel::SetBadColumn(const DieAddr& die, BYTE plane, DWORD column) {
    if (!ValidDie(die) || plane >= m_geometry.planes || column >= m_geometry.RawPageBytes()) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    std::vector<DWORD>& cols = d.badColumns[plane];
    auto it = std::lower_bound(cols.begin(), cols.end(), column);
    // A duplicate must not get in: ReadLocked would invert the column twice and so hide the
    // defect.
    if (it == cols.end() || *it != column) cols.insert(it, column);
}

void CNandModel::SetWear(const DieAddr& die, DWORD block, DWORD eraseCount) {
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    d.blocks[block].eraseCount = eraseCount;
}

void CNandModel::FailNextErase(const DieAddr& die, DWORD block) {
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    d.blocks[block].failErase = true;
}

void CNandModel::FailNextProgram(const DieAddr& die, DWORD block) {
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    d.blocks[block].failProgram = true;
}

void CNandModel::InjectFlip(const PageAddr& at, DWORD bit, DWORD hiddenReads, bool weakCell) {
    if (!ValidPage(at) || bit >= m_geometry.RawPageBytes() * 8) return;
    Die& d = DieOf(at.Die());
    std::lock_guard<std::mutex> lk(d.lock);
    d.blocks[at.block].flips.push_back({at.page, bit, hiddenReads, weakCell});
}

void CNandModel::KillPage(const PageAddr& at) {
    if (!ValidPage(at)) return;
    Die& d = DieOf(at.Die());
    std::lock_guard<std::mutex> lk(d.lock);
    d.blocks[at.block].deadPages.insert(at.page);
}

void CNandModel::HoldBusy(const DieAddr& die, bool busy) {
    if (!ValidDie(die)) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    d.held = busy;
}

DWORD CNandModel::EnduranceOf(const DieAddr& die, DWORD block) const {
    const DWORD mean = m_params.endurance;
    if (mean == 0) return 0;
    // Spread evenly over [mean / 2, 3 mean / 2].
    const std::uint64_t h = Hash(m_params.seed, 0xE4D0ull, DieIndex(die), block);
    // For a mean of 1000 this is 500 plus 0 to 1000. The floor of 1 matters for a mean of 1, where
    // 0 could come out and would mean no limit.
    return std::max<DWORD>(1, mean / 2 + static_cast<DWORD>(h % (std::uint64_t{mean} + 1)));
}

std::uint64_t CNandModel::DieTimeUs(const DieAddr& die) {
    if (!ValidDie(die)) return 0;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    return d.timeUs;
}

std::uint64_t CNandModel::TotalTimeUs() {
    std::uint64_t total = 0;
    for (DWORD i = 0; i < m_geometry.Dies(); ++i) {
        std::lock_guard<std::mutex> lk(m_dies[i].lock);
        total += m_dies[i].timeUs;
    }
    return total;
}

std::size_t CNandModel::ProgrammedPages() {
    std::size_t n = 0;
    for (DWORD i = 0; i < m_geometry.Dies(); ++i) {
        std::lock_guard<std::mutex> lk(m_dies[i].lock);
        for (const Block& b : m_dies[i].blocks) n += b.programmed;
    }
    return n;
}

// fn runs with the die locked, so it must not call methods that lock the same die, which would
// deadlock. raw points at the stored page; copy what is needed later.
void CNandModel::ForEachPage(const DieAddr& die,
                             const std::function<void(DWORD block, DWORD page, const BYTE* raw)>& fn) {
    if (!ValidDie(die)) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    for (DWORD block = 0; block < m_geometry.blocksPerLun; ++block) {
        const Block& b = d.blocks[block];
        if (!b.pages) continue;
        for (DWORD page = 0; page < m_geometry.pagesPerBlock; ++page) {
            if (b.pages[page]) fn(block, page, b.pages[page].get());
        }
    }
}

// Puts a page back without charging time or asking about defects, and may overwrite a programmed
// page, which Program refuses.
bool CNandModel::RestorePage(const PageAddr& at, const BYTE* rawPage) {
    if (!ValidPage(at) || rawPage == nullptr) return false;
    Die& d = DieOf(at.Die());
    std::lock_guard<std::mutex> lk(d.lock);
    Block& b = d.blocks[at.block];
    if (!b.pages) b.pages = std::make_unique<std::shared_ptr<BYTE[]>[]>(m_geometry.pagesPerBlock);
    std::shared_ptr<BYTE[]>& slot = b.pages[at.page];
    if (!slot) ++b.programmed;
    // Writing into a shared buffer would change the other model's page, so a fresh one replaces
    // it.
    if (!slot || slot.use_count() != 1) slot = std::make_shared_for_overwrite<BYTE[]>(m_geometry.RawPageBytes());
    std::memcpy(slot.get(), rawPage, m_geometry.RawPageBytes());
    return true;
}

// Takes over page pointers, not bytes, so the two models hold one copy of the data. Wear, bad
// marks and flips of this model stay. Of the page layout only the raw size has to agree, not its
// split into data and spare.
bool CNandModel::SharePagesOf(const CNandModel& from) {
    const Geometry& g = m_geometry;
    const Geometry& f = from.m_geometry;
    if (&from == this || g.channels != f.channels || g.cesPerChannel != f.cesPerChannel || g.lunsPerCe != f.lunsPerCe ||
        g.blocksPerLun != f.blocksPerLun || g.pagesPerBlock != f.pagesPerBlock || g.RawPageBytes() != f.RawPageBytes())
        return false;
    for (std::size_t i = 0; i < g.Dies(); ++i) {
        Die& to = m_dies[i];
        Die& src = from.m_dies[i];
        // scoped_lock takes both locks without deadlock even if the two models share from each
        // other at once.
        std::scoped_lock lk(to.lock, src.lock);
        for (DWORD block = 0; block < g.blocksPerLun; ++block) {
            Block& tb = to.blocks[block];
            const Block& sb = src.blocks[block];
            tb.pages.reset();
            tb.programmed = sb.programmed;
            if (!sb.pages) continue;
            tb.pages = std::make_unique<std::shared_ptr<BYTE[]>[]>(g.pagesPerBlock);
            for (DWORD page = 0; page < g.pagesPerBlock; ++page) tb.pages[page] = sb.pages[page];
        }
    }
    return true;
}

void CNandModel::BlockState(const DieAddr& die, DWORD block, DWORD& eraseCount, bool& grownBad) {
    eraseCount = 0;
    grownBad = false;
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    eraseCount = d.blocks[block].eraseCount;
    grownBad = d.blocks[block].grownBad;
}

void CNandModel::RestoreBlockState(const DieAddr& die, DWORD block, DWORD eraseCount, bool grownBad) {
    if (!ValidDie(die) || block >= m_geometry.blocksPerLun) return;
    Die& d = DieOf(die);
    std::lock_guard<std::mutex> lk(d.lock);
    d.blocks[block].eraseCount = eraseCount;
    d.blocks[block].grownBad = grownBad;
}

}  // namespace pindrel
