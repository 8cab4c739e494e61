/*
 * Runs the simulated RDT scan against the NAND model and answers the host's requests about it. The
 * shared state is the map of information blocks by channel and CE: the host seeds or writes a
 * record, a scan takes its loops and map from it, and the same record is then rewritten in place
 * with the rows of the result pages. The host follows those rows through page reads, which look at
 * the flash and not at the map. The block check stands apart: it works from a RAM image and keeps
 * its reply until the next check.
 */
#include "deviceio/sim/fw/RdtScanHandler.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/TarqScrambler.h"

namespace TarqSim::fw {

namespace {

namespace F = TarqRdtForm;

constexpr BYTE kGood = 0xE0;
constexpr BYTE kFailed = 0xE1;
// A failed cache program: the page's own fail bit and the cache's
// previous-page bit, so either status mask of the host sees it.
constexpr BYTE kCacheFailed = 0xE3;
// Nominal NAND times of the scan's operations, for its scan seconds.
constexpr ULONGLONG kEraseUs = 3500;
// Charged per page and whether or not the operation succeeds; the closing erase of a block is not
// charged.
constexpr ULONGLONG kProgramUs = 700;
constexpr ULONGLONG kReadUs = 60;

// The pattern a scan programs into the page at row: one 64-bit word of the
// row, repeated (n a multiple of 8).
void Pattern(DWORD row, BYTE* out, DWORD n) {
    // The row is widened before 1 is added, so row 0 gives a word other than 0 and row 0xFFFFFFFF
    // does not wrap. The multiplier is odd and the xor-shift below can be undone, so two different
    // rows never share a word, and data read from the wrong row shows as differing bits.
    std::uint64_t w = (std::uint64_t{row} + 1) * 0x9E3779B97F4A7C15ull;
    w ^= w >> 29;
    // A tail shorter than 8 bytes is left unwritten; DifferingBits leaves out the same tail, so
    // the two agree on what is compared.
    for (DWORD i = 0; i + 8 <= n; i += 8) std::memcpy(out + i, &w, 8);
}

// Bits that differ between two buffers of n bytes (n a multiple of 8).
DWORD DifferingBits(const BYTE* a, const BYTE* b, DWORD n) {
    DWORD bits = 0;
    for (DWORD i = 0; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        // Copied out because a byte buffer need not be aligned for 64-bit loads.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        bits += static_cast<DWORD>(std::popcount(x ^ y));
    }
    return bits;
}

// One mode's per-block values of the three groups, index LUN x B + block.
using Groups = std::array<std::vector<BYTE>, 3>;

Groups MakeGroups(std::size_t n, BYTE fill) { return {std::vector<BYTE>(n, fill), std::vector<BYTE>(n, fill), std::vector<BYTE>(n, fill)}; }

// The block check's image fields and reply layout.
constexpr std::size_t kImageCeMap = 8264;
// Offset of the section's switch byte; its u16 entries start 4 bytes further on.
constexpr std::size_t kImagePerLun = 9234;
constexpr DWORD kCheckArea = 512;
// Four u16 block numbers at 0, then four erase bytes at 8, four program bytes at 12 and four read
// bytes at 16. Sixteen slots take 320 bytes, so they fit an area of 512.
constexpr DWORD kCheckSlot = 20;
constexpr DWORD kCheckPlanes = 4;

// The group must be known to judge a value: in groups 0 and 1 0xE1 is a failure, while in group 2
// the same byte is a count of 225 differing bits. A block that was not tested has not failed.
bool Fails(std::size_t grp, BYTE v) {
    if (v == F::Status::kNotTested) return false;
    return grp < 2 ? (v == kFailed || v == kCacheFailed) : v == F::Status::kUncorrectable1;
}

}  // namespace

// The block is cut or zero-filled to exactly the record size. ScanCe and OverlayInfoRam index into
// held blocks without a length check and depend on this.
void CRdtScanHandler::SetInfoBlock(BYTE ch, BYTE ce, const std::vector<BYTE>& block) {
    std::vector<BYTE> b = block;
    b.resize(F::Info::SIZE, 0);
    info_[{ch, ce}] = std::move(b);
}

std::vector<BYTE> CRdtScanHandler::InfoBlock(BYTE ch, BYTE ce) const {
    auto it = info_.find({ch, ce});
    return it == info_.end() ? std::vector<BYTE>() : it->second;
}

// A pair without a record is still a successful read; false is kept for the wrong running code.
// When len exceeds the record, the bytes behind it stay as the caller left them.
bool CRdtScanHandler::ReadInfo(const BYTE* p, BYTE* data, DWORD len, bool running) const {
    if (!running) return false;
    auto it = info_.find({p[0], p[1]});
    if (it == info_.end()) {
        std::memset(data, 0xFF, len);
        return true;
    }
    std::memcpy(data, it->second.data(), std::min<std::size_t>(len, it->second.size()));
    return true;
}

// Everything is checked and the flash written before the held record changes, so a refused command
// leaves the old one in place.
bool CRdtScanHandler::WriteInfo(const BYTE* p, const BYTE* data, DWORD len, bool running) {
    if (!running || len < F::Info::SIZE) return false;
    if (LeLoad32(data, F::Info::TAG0_AT) != F::Info::TAG0 || LeLoad32(data, F::Info::TAG1_AT) != F::Info::TAG1)
        return false;
    const BYTE ch = p[0];
    const BYTE ce = p[1];
    const NandGeometry g = nand_.Geometry();
    if (g.pageBytes < F::Info::SIZE) return false;
    const NandAddress at = SplitRow(g, ch, ce, LeLoad32(p, 4));
    std::vector<BYTE> page(g.pageBytes, 0xFF), now(g.pageBytes);
    std::memcpy(page.data(), data, F::Info::SIZE);
    // The same record read back through the ECC needs no program. Any other
    // content goes to the flash, which refuses a page programmed since its
    // erase; the page's raw bytes cannot tell, since an erased page shows
    // its die's bad columns.
    const NandResult r = nand_.ReadDecoded(at, now.data(), nullptr);
    if (r == NandResult::BadAddress || r == NandResult::Busy) return false;
    // The comparison covers the whole page, including the 0xFF filling behind the record, so only
    // a page that would come out identical skips the program.
    if (now != page && nand_.Program(at, page.data(), nullptr) != NandResult::Ok) return false;
    info_[{ch, ce}] = std::vector<BYTE>(data, data + F::Info::SIZE);
    return true;
}

bool CRdtScanHandler::ReadPage(const BYTE* p, BYTE* data, DWORD len) {
    const DWORD row = LeLoad32(p, 0);
    const BYTE ch = p[8];
    const BYTE ce = p[9];
    const NandGeometry g = nand_.Geometry();
    if (LeLoad16(p, 18) != TarqScrambler::ScanSeed(row & 0xFFFF)) return false;
    // Rows per LUN. With an address step of 1024 and a block span of 2048 that is 2097152, so row
    // 2100000 must come with LUN 1 in the request. The zero test comes first because the span is a
    // divisor.
    const ULONGLONG span = ULONGLONG{g.addressStep} * F::LunBlockSpan(g.blocksPerLun);
    if (span == 0 || p[10] != row / span) return false;
    const NandAddress at = SplitRow(g, ch, ce, row);
    // A transfer that holds the whole page takes it straight; a shorter one
    // goes through the handler's own page room, kept from read to read: the
    // host reads thousands of pages a result. The page comes through the
    // ECC, as the firmware wrote it: a bad column of the die would turn a
    // status byte into another verdict.
    const bool whole = len >= g.pageBytes;
    if (!whole) page_.resize(g.pageBytes);
    const NandResult r = nand_.ReadDecoded(at, whole ? data : page_.data(), nullptr);
    // Other results are passed on as data, so only an address outside the flash or a busy die
    // refuses the read.
    if (r == NandResult::BadAddress || r == NandResult::Busy) return false;
    if (whole) {
        std::memset(data + g.pageBytes, 0xFF, len - g.pageBytes);
    } else {
        std::memcpy(data, page_.data(), len);
    }
    // Counts answered reads only; refused ones have returned by now.
    ++pageReads_;
    return true;
}

// ScanCe changes the blocks but adds or removes no entries, so the loop over the map stays valid.
void CRdtScanHandler::Run(const RdtScanSettings& s) {
    for (auto& [key, info] : info_) ScanCe(key.first, key.second, info, s);
}

bool CRdtScanHandler::RunPrepared(const RdtScanSettings& s) {
    bool ran = false;
    for (auto& [key, info] : info_) {
        // A record on which a test ran is passed over, so a second power-on does not erase and
        // test the same CE again.
        if (F::Info::TestRan(info.data())) continue;
        // The drive is tested in a chamber held at the temperature its
        // record asks for (TEMP_TH), where it names one.
        RdtScanSettings run = s;
        const DWORD chamber = LeLoad32(info.data() + F::Info::PARAM, F::Param::TEMP_TH);
        // The setting goes into this CE's own copy; written to s, it would carry over to the next
        // CE whose record names no temperature.
        if (chamber < 0xFF) run.temperature = static_cast<BYTE>(chamber);
        ScanCe(key.first, key.second, info, run);
        // A geometry the record cannot describe leaves the CE as it was.
        ran |= F::Info::TestRan(info.data());
    }
    // True when at least one CE was really scanned, not merely found prepared.
    return ran;
}

WORD FlashClockMhz(BYTE source, BYTE divider) {
    DWORD khz = 0;
    switch (source) {
    case 8: khz = 200000; break;
    case 4: khz = 187500; break;
    case 2: khz = 166667; break;
    case 1: khz = 125000; break;
    default: return F::Param::kFlashClockUnknown;
    }
    if (divider == 0) return F::Param::kFlashClockUnknown;
    // Fractions are dropped: source 4 with divider 4 gives 187500 / 4 = 46875 kHz, hence 46.
    return static_cast<WORD>(khz / divider / 1000);
}

// An image too short for either section gives the plain defaults with both optional values unset,
// so ScanCe leaves those two bytes of the record alone.
RdtScanSettings CRdtScanHandler::SettingsOfUdp(const BYTE* udp, DWORD len) {
    namespace U = F::ScanUdp;
    RdtScanSettings s;
    if (udp == nullptr || len < U::RDT_OP + F::Param::SIZE || len < U::REG_CFG + F::RegCfg::CLOCK_PERIOD + 1) return s;
    // An unknown clock code still sets the value, to kFlashClockUnknown, and the scan writes that
    // into the record; this differs from leaving it unset.
    s.flashClockMhz = FlashClockMhz(udp[U::REG_CFG + F::RegCfg::CLOCK_SOURCE], udp[U::REG_CFG + F::RegCfg::CLOCK_PERIOD]);
    s.scanRetry = udp[U::RDT_OP + F::Param::SCAN_RETRY_EN];
    return s;
}

bool CRdtScanHandler::IsRdtScanUdp(const BYTE* udp, DWORD len) {
    return udp != nullptr && len >= kUdpKindTagAt + 4 && LeLoad32(udp, kUdpKindTagAt) == kUdpKindRdt;
}

// Works in three steps: check that everything fits, run the loops with all results in memory, then
// write the result pages and fill in the record. The early returns all come before the first erase
// and before info is touched, so a CE that cannot be scanned keeps its flash and its record, which
// RunPrepared relies on to see that no test ran.
void CRdtScanHandler::ScanCe(BYTE ch, BYTE ce, std::vector<BYTE>& info, const RdtScanSettings& s) {
    const NandGeometry g = nand_.Geometry();
    const DWORD blocks = g.blocksPerLun;
    const DWORD luns = g.lunsPerCe;
    const DWORD cap = F::Status::Cap(luns);
    if (blocks < 3 || cap == 0 || g.pageBytes < F::kPageSize) return;
    // Rounded up: 1000 blocks at 400 per page need 3 pages, the last one partly filled.
    const DWORD pagesPerGroup = (blocks + cap - 1) / cap;
    if (pagesPerGroup > F::PageLoc::kSlots[0]) return;  // the record's rows could not name them
    const std::size_t n = std::size_t{luns} * blocks;
    const BYTE* param = info.data() + F::Info::PARAM;
    const DWORD slcLoops = LeLoad16(param, F::Param::SLC_LOOP);
    const DWORD tlcLoops = LeLoad16(param, F::Param::TLC_LOOP);
    // Keeps an accepted count below the status codes. With a limit of 0xFF a count of 0xEF would
    // read as not tested.
    const DWORD eccLimit = std::min<DWORD>(s.eccLimit, 0xEE);
    const BYTE programFailed = param[F::Param::CACHE_PROGRAM] != 0 ? kCacheFailed : kFailed;

    DWORD rb1 = LeLoad16(info.data(), F::Info::RECORD_BLOCK);
    DWORD rb2 = LeLoad16(info.data(), F::Info::RECORD_BLOCK2);
    if (rb1 == 0 && rb2 == 0) {
        // The last two good blocks of LUN 0.
        DWORD found = 0;
        // Searches downwards and stops above block 0, since 0 in both fields means that no blocks
        // were chosen.
        for (DWORD b = blocks - 1; b > 0 && found < 2; --b) {
            if (nand_.IsBadBlock(ch, ce, b, 0)) continue;
            (found++ == 0 ? rb1 : rb2) = b;
        }
        if (found < 2) return;
    }
    // The two blocks must differ because each has its own page counter starting at 0; sharing one
    // would program the same pages twice.
    if (rb1 >= blocks || rb2 >= blocks || rb1 == rb2) return;

    // The bad-block map.
    std::vector<BYTE> map(n, 0);
    DWORD mapPages = info[F::Info::MAP_PAGES];
    const bool ownMap = mapPages == 0;
    std::vector<BYTE> page(g.pageBytes);
    if (!ownMap) {
        if (mapPages > F::Info::MAP_ROW_SLOTS) return;
        for (DWORD i = 0; i < mapPages; ++i) {
            const NandAddress at = SplitRow(g, ch, ce, LeLoad32(info.data(), F::Info::MAP_ROWS + 4 * i));
            if (nand_.ReadDecoded(at, page.data(), nullptr) == NandResult::BadAddress) return;
            const std::size_t from = std::size_t{i} * F::kPageSize;
            // The test on from keeps the unsigned n - from from wrapping when the record names
            // more pages than the blocks need.
            if (from < n) std::memcpy(map.data() + from, page.data(), std::min<std::size_t>(F::kPageSize, n - from));
        }
    } else {
        // Only the marks shown before the scan count; blocks that fail during it do not enter the
        // map.
        for (DWORD lun = 0; lun < luns; ++lun)
            for (DWORD b = 0; b < blocks; ++b)
                if (nand_.IsBadBlock(ch, ce, b, static_cast<BYTE>(lun))) map[std::size_t{lun} * blocks + b] = 0xFF;
        mapPages = static_cast<DWORD>((n + F::kPageSize - 1) / F::kPageSize);
        if (mapPages > F::Info::MAP_ROW_SLOTS) return;
    }
    const DWORD loopsTotal = slcLoops + tlcLoops;
    // stopAfterLoop is the index of the last loop to run. With 2 SLC and 3 TLC loops a value of 2
    // runs three: both SLC loops and the first TLC loop.
    const DWORD loopsRun = s.stopAfterLoop >= 0 ? std::min<DWORD>(loopsTotal, DWORD(s.stopAfterLoop) + 1) : loopsTotal;
    // Only the first loops of a mode get pages of their own, three for SLC and four for TLC; later
    // ones still count in the final and POOL values. With 2 pages per group, three SLC loops take
    // 3 x 3 x 2 = 18 pages. The limits must match the loops that write these pages further down.
    const DWORD slcLoopPages = std::min<DWORD>(slcLoops, 3) * 3 * pagesPerGroup;
    const DWORD tlcLoopPages = std::min<DWORD>(tlcLoops, 4) * 3 * pagesPerGroup;
    // The first block takes the map and two sets of three final groups, the second the loop pages,
    // one summary page and two sets of POOL groups. This check is what keeps the page counters
    // inside their blocks, as the write helper does not test them.
    if (mapPages + 6 * pagesPerGroup > g.pagesPerBlock ||
        slcLoopPages + tlcLoopPages + 1 + 6 * pagesPerGroup > g.pagesPerBlock)
        return;

    // The loops.
    ULONGLONG us = 0;
    // Final values start as not tested so that the first real value always replaces them; POOL
    // values start at 0, meaning no failure yet.
    std::array<Groups, 2> final = {MakeGroups(n, F::Status::kNotTested), MakeGroups(n, F::Status::kNotTested)};
    std::array<Groups, 2> pool = {MakeGroups(n, 0), MakeGroups(n, 0)};
    std::array<std::vector<Groups>, 2> loops;
    std::vector<BYTE> expect(g.pageBytes);
    std::vector<BYTE> back(g.pageBytes);
    const DWORD pages[2] = {0, g.pagesPerBlock - 1};
    WORD firstCode = 0;
    BYTE firstLoop = 0xFF;
    // Keeps the first failure only, with code 0 as the sign that none was seen. The loop is
    // counted across both modes, unlike the POOL number. A scan without failures logs code 0 and
    // loop 0xFF.
    const auto failed = [&](WORD code, DWORD loop) {
        if (firstCode != 0) return;
        firstCode = code;
        firstLoop = static_cast<BYTE>(loop);
    };
    for (DWORD k = 0; k < loopsRun; ++k) {
        const int mode = k < slcLoops ? 0 : 1;
        // Restarts at 0 for TLC: with 2 SLC loops, k = 3 is TLC loop 1, and a block first failing
        // there gets POOL value 2.
        const DWORD inMode = mode == 0 ? k : k - slcLoops;
        Groups v = MakeGroups(n, F::Status::kNotTested);
        for (DWORD lun = 0; lun < luns; ++lun) {
            const BYTE l = static_cast<BYTE>(lun);
            for (DWORD b = 0; b < blocks; ++b) {
                const std::size_t at = std::size_t{lun} * blocks + b;
                // Skipped blocks keep the not-tested value in all three groups. The record blocks
                // lie in LUN 0, so blocks of the same number in other LUNs are tested.
                if (map[at] != 0 || (lun == 0 && (b == rb1 || b == rb2))) continue;
                us += kEraseUs;
                const bool erased = nand_.Erase(ch, ce, b, l) == NandResult::Ok;
                v[0][at] = erased ? kGood : kFailed;
                if (!erased) {
                    failed(F::DebugLog::kFailErase, k);
                    // Leaves groups 1 and 2 at not tested for this loop, as nothing was programmed
                    // or read.
                    continue;
                }
                bool programmed = true;
                DWORD worst = 0;
                bool unreadable = false;
                for (DWORD pg : pages) {
                    // The flat row seeds the pattern only; the NAND call takes the split address.
                    // The read pass below must compute it the same way or every page would seem
                    // corrupted.
                    const DWORD row = static_cast<DWORD>(lun * g.addressStep * F::LunBlockSpan(blocks) + b * g.addressStep + pg);
                    Pattern(row, expect.data(), g.pageBytes);
                    us += kProgramUs;
                    // The &= evaluates its right side even after a failure, so both pages are
                    // programmed in any case.
                    programmed &= nand_.Program(NandAddress{ch, ce, b, pg, l}, expect.data(), nullptr) == NandResult::Ok;
                }
                v[1][at] = programmed ? kGood : programFailed;
                if (!programmed) failed(F::DebugLog::kFailProgram, k);
                for (DWORD pg : pages) {
                    const DWORD row = static_cast<DWORD>(lun * g.addressStep * F::LunBlockSpan(blocks) + b * g.addressStep + pg);
                    // Made again because expect still holds the pattern of the last page
                    // programmed.
                    Pattern(row, expect.data(), g.pageBytes);
                    us += kReadUs;
                    // The plain read is wanted here, where record pages go through ReadDecoded:
                    // bits already corrected could not be counted.
                    const NandResult r = nand_.Read(NandAddress{ch, ce, b, pg, l}, back.data(), nullptr);
                    if (r == NandResult::BadAddress || r == NandResult::Busy) {
                        unreadable = true;
                        continue;
                    }
                    // The worse of the two pages, not their sum.
                    worst = std::max(worst, DifferingBits(expect.data(), back.data(), g.pageBytes));
                }
                // With the default limit of 0x60, 96 differing bits are stored as 0x60 and 97
                // become uncorrectable. The limit also guarantees that the count fits a byte.
                v[2][at] = (unreadable || worst > eccLimit) ? F::Status::kUncorrectable1 : static_cast<BYTE>(worst);
                if (v[2][at] == F::Status::kUncorrectable1) failed(F::DebugLog::kFailRead, k);
                nand_.Erase(ch, ce, b, l);  // the scan leaves its blocks erased
            }
        }
        for (std::size_t grp = 0; grp < 3; ++grp) {
            for (std::size_t at = 0; at < n; ++at) {
                const BYTE x = v[grp][at];
                BYTE& f = final[mode][grp][at];
                // A loop that did not reach this operation must not hide an earlier loop's result.
                if (x == F::Status::kNotTested) continue;
                if (Fails(grp, x) && pool[mode][grp][at] == 0) pool[mode][grp][at] = static_cast<BYTE>(inMode + 1);
                // A failure replaces anything and is not replaced by a later success; among
                // readable counts the largest stays. Reads of 5, 9 and 7 end as 9, while 5,
                // uncorrectable and 7 end as uncorrectable.
                if (f == F::Status::kNotTested || Fails(grp, x) || (grp == 2 && !Fails(grp, f) && x > f)) f = x;
            }
        }
        // Moved only after the merge above, which still needs the values.
        loops[mode].push_back(std::move(v));
    }

    // The status pages of one group's values (poolMark: a loop page).
    const auto statusPages = [&](const std::vector<BYTE>& vals, bool poolMark) {
        std::vector<std::vector<BYTE>> out;
        for (DWORD p = 0; p < pagesPerGroup; ++p) {
            // Filled as not tested, so the places behind the last block and behind the last LUN's
            // section do not read as results.
            std::vector<BYTE> pg(F::kPageSize, F::Status::kNotTested);
            for (DWORD lun = 0; lun < luns; ++lun) {
                // Sections sit at a fixed distance, whether or not the page fills them, so the
                // reader can find a LUN by its number.
                BYTE* sec = pg.data() + std::size_t{lun} * (cap + F::Status::SECTION_HEADER);
                std::memset(sec, 0, F::Status::SECTION_HEADER);
                if (poolMark && lun == 0) std::memcpy(sec, F::kPoolMark, sizeof F::kPoolMark);
                // With 400 blocks per page and 1000 in all, page 2 carries blocks 800 to 999 at
                // places 0 to 199 of the section.
                for (DWORD b = p * cap; b < std::min((p + 1) * cap, blocks); ++b)
                    sec[F::Status::SECTION_HEADER + (b - p * cap)] = vals[std::size_t{lun} * blocks + b];
            }
            out.push_back(std::move(pg));
        }
        return out;
    };
    DWORD next[2] = {0, 0};
    const DWORD rbs[2] = {rb1, rb2};
    // The host's map must be in memory by now, as its pages may go with this erase.
    nand_.Erase(ch, ce, rb1, 0);
    nand_.Erase(ch, ce, rb2, 0);
    const auto write = [&](int which, const std::vector<BYTE>& data) {
        // Taken before the counter moves on. Both blocks are in LUN 0, so no LUN part is needed:
        // block 1998 with step 1024 and page 3 is row 2045955.
        const DWORD row = rbs[which] * g.addressStep + next[which];
        std::vector<BYTE> full(g.pageBytes, 0xFF);
        std::memcpy(full.data(), data.data(), std::min<std::size_t>(data.size(), full.size()));
        nand_.Program(NandAddress{ch, ce, rbs[which], next[which], 0}, full.data(), nullptr);
        ++next[which];
        return row;
    };
    // Three groups into a page-location record.
    const auto writeGroups = [&](int which, const Groups& grps, BYTE* loc, bool poolMark) {
        for (std::size_t grp = 0; grp < 3; ++grp) {
            loc[F::PageLoc::COUNT + grp] = static_cast<BYTE>(pagesPerGroup);
            DWORD i = 0;
            for (const auto& pg : statusPages(grps[grp], poolMark))
                LeStore32(loc, F::PageLoc::kRowsAt[grp] + 4 * i++, write(which, pg));
        }
    };

    BYTE* inf = info.data();
    // The map goes into the block at 220 whoever made it: the host's pages
    // may lie in the two blocks just erased.
    for (DWORD i = 0; i < mapPages; ++i) {
        std::vector<BYTE> pg(F::kPageSize, 0);
        const std::size_t from = std::size_t{i} * F::kPageSize;
        std::memcpy(pg.data(), map.data() + from, std::min<std::size_t>(F::kPageSize, n - from));
        LeStore32(inf, F::Info::MAP_ROWS + 4 * i, write(0, pg));
    }
    inf[F::Info::MAP_PAGES] = static_cast<BYTE>(mapPages);
    // Cleared first, so a mode that ran no loop shows a page count of 0 and not the rows of an
    // earlier scan.
    std::memset(inf + F::Info::SLC_LOC, 0, F::PageLoc::SIZE);
    std::memset(inf + F::Info::TLC_LOC, 0, F::PageLoc::SIZE);
    // One clear covers the SLC and TLC loop records together, from the start of the first to the
    // end of the last.
    std::memset(inf + F::Info::SLC_LOOP_LOC, 0,
                F::Info::TLC_LOOP_LOC + F::PageLoc::SIZE * F::Info::kLoopLocs - F::Info::SLC_LOOP_LOC);
    if (!loops[0].empty()) writeGroups(0, final[0], inf + F::Info::SLC_LOC, false);
    if (!loops[1].empty()) writeGroups(0, final[1], inf + F::Info::TLC_LOC, false);
    for (std::size_t i = 0; i < loops[0].size() && i < 3; ++i)
        writeGroups(1, loops[0][i], inf + F::Info::SLC_LOOP_LOC + F::PageLoc::SIZE * i, false);
    for (std::size_t i = 0; i < loops[1].size() && i < F::Info::kLoopLocs; ++i)
        writeGroups(1, loops[1][i], inf + F::Info::TLC_LOOP_LOC + F::PageLoc::SIZE * i, false);

    // The summary page names the POOL pages that follow it.
    std::vector<BYTE> summary(F::kPageSize, 0);
    LeStore32(summary.data(), 0, F::Summary::TAG0);
    LeStore32(summary.data(), 4, F::Summary::TAG1);
    std::memcpy(summary.data() + F::Summary::TEXT, s.summaryText.data(), F::Summary::TEXT_SIZE);
    // The summary's page is reserved here but programmed last: its content includes the rows of
    // the POOL pages, which are known only once they are written. Without stepping the counter the
    // first POOL page would take its place.
    const DWORD summaryRow = rb2 * g.addressStep + next[1];
    ++next[1];
    for (int mode = 0; mode < 2; ++mode)
        if (!loops[mode].empty())
            writeGroups(1, pool[mode], summary.data() + (mode == 0 ? F::Summary::SLC_LOOP_LOC : F::Summary::TLC_LOOP_LOC),
                        true);
    std::vector<BYTE> full(g.pageBytes, 0xFF);
    std::memcpy(full.data(), summary.data(), summary.size());
    nand_.Program(NandAddress{ch, ce, rb2, summaryRow - rb2 * g.addressStep, 0}, full.data(), nullptr);

    LeStore32(inf, F::Info::TAG0_AT, F::Info::TAG0);
    LeStore32(inf, F::Info::TAG1_AT, F::Info::TAG1);
    LeStore32(inf, F::Info::SUMMARY_ROW, summaryRow);
    inf[F::Info::TEMPERATURE] = s.temperature;
    LeStore16(inf, F::Info::RECORD_BLOCK, static_cast<WORD>(rb1));
    LeStore16(inf, F::Info::RECORD_BLOCK2, static_cast<WORD>(rb2));
    // Whole seconds, rounded down. A good block costs 3500 + 2 x 700 + 2 x 60 = 5020 us per loop,
    // so 1000 blocks in one loop give 5.
    LeStore32(inf, F::Info::SCAN_SECONDS, static_cast<DWORD>(us / 1000000));
    if (s.flashClockMhz) LeStore16(inf + F::Info::PARAM, F::Param::FLASH_CLOCK, *s.flashClockMhz);
    if (s.scanRetry) inf[F::Info::PARAM + F::Param::SCAN_RETRY_EN] = *s.scanRetry;
    // The size includes the closing NUL, so the text stays ended inside its field.
    static_assert(sizeof kRdtScanFirmwareVersion <= F::Info::CARRIED_SIZE);
    std::memset(inf + F::Info::CARRIED, 0, F::Info::CARRIED_SIZE);
    std::memcpy(inf + F::Info::CARRIED, kRdtScanFirmwareVersion, sizeof kRdtScanFirmwareVersion);
    if (!s.version.empty()) {
        std::memset(inf + F::Info::VERSION, 0, F::Info::VERSION_SIZE);
        // A text of full length fills the field and leaves no NUL behind it.
        std::memcpy(inf + F::Info::VERSION, s.version.data(), std::min<std::size_t>(s.version.size(), F::Info::VERSION_SIZE));
    }
    // The debug log at its fixed page of the first record block.
    LeStore16(inf, F::Info::DEBUG_LOG_BLOCK, 0xFFFF);
    // next[0] is the first free page, so a value equal to the log's page still leaves that page
    // unused; anything higher means a status page already lies there.
    if (g.pagesPerBlock > F::DebugLog::PAGE && next[0] <= F::DebugLog::PAGE && g.pageBytes >= F::DebugLog::SIZE) {
        std::vector<BYTE> log(g.pageBytes, 0xFF);
        std::fill_n(log.begin(), F::DebugLog::SIZE, BYTE{0});
        std::memcpy(log.data(), F::DebugLog::MARK, F::DebugLog::MARK_LEN);
        log[F::DebugLog::FAIL_CH] = ch;
        log[F::DebugLog::FAIL_CE] = ce;
        LeStore16(log.data(), F::DebugLog::FAIL_CODE, firstCode);
        log[F::DebugLog::FAIL_LOOP] = firstLoop;
        if (nand_.Program(NandAddress{ch, ce, rb1, F::DebugLog::PAGE, 0}, log.data(), nullptr) == NandResult::Ok)
            LeStore16(inf, F::Info::DEBUG_LOG_BLOCK, static_cast<WORD>(rb1));
    }
    // Clears the marker after a complete run, which also removes the one a prepared record came
    // with.
    LeStore32(inf, F::Info::END_MARKER, loopsRun < loopsTotal ? F::Info::kIncompleteMarker : 0);
    inf[F::Info::LOOPS_DONE] = static_cast<BYTE>(loopsRun);
    inf[F::Info::VDT_COUNT] = s.vdtCount;
    LeStore32(inf, F::Info::ORIGINAL_BAD,
              static_cast<DWORD>(std::count_if(map.begin(), map.end(), [](BYTE b) { return b != 0; })));
}

void CRdtScanHandler::OverlayInfoRam(DWORD address, BYTE* out, DWORD n) const {
    // The overlap is worked out in 64 bits, since address + n may pass the end of the 32-bit
    // range. Without an overlap from is not below to, and out stays untouched.
    const ULONGLONG from = std::max<ULONGLONG>(address, kInfoRam);
    const ULONGLONG to = std::min<ULONGLONG>(ULONGLONG{address} + n, ULONGLONG{kInfoRam} + kInfoRamSize);
    for (ULONGLONG a = from; a < to; ++a) {
        const DWORD off = static_cast<DWORD>(a - kInfoRam);
        // Offset 8440 is 6752 + 1688, so it falls on channel 1, CE 1, byte 0.
        const BYTE ch = static_cast<BYTE>(off / (4 * F::Info::SIZE));
        const BYTE ce = static_cast<BYTE>(off % (4 * F::Info::SIZE) / F::Info::SIZE);
        const auto it = info_.find({ch, ce});
        out[a - address] = it == info_.end() ? 0 : it->second[off % F::Info::SIZE];
    }
}

bool CRdtScanHandler::BlockCheck(const BYTE* image, DWORD len, DWORD eccLimit) {
    if (len < kScanUdpSize) return false;
    // Cleared after the length test: an image that is too short leaves the previous reply
    // readable, while any later refusal leaves it all 0.
    checkReply_.fill(0);
    const NandGeometry g = nand_.Geometry();
    const DWORD planes = std::min<DWORD>(g.planes, kCheckPlanes);
    if (planes == 0 || g.blocksPerLun == 0) return false;
    const bool perLun = image[kImagePerLun] != 0;
    std::vector<BYTE> expect(g.pageBytes), back(g.pageBytes);
    for (BYTE ch = 0; ch < 4; ++ch) {
        for (BYTE ce = 0; ce < 4; ++ce) {
            if (image[kImageCeMap + ch * 4u + ce] == 0) continue;
            // Channel 1, CE 2 reads its block at 9238 + 2 x (64 + 8) = 9382.
            const WORD named = perLun ? LeLoad16(image, kImagePerLun + 4 + 2 * (ch * 64u + ce * 4u)) : WORD{0};
            // Brought into range, then down to the first block of its plane group: 1006 with 1000
            // blocks and 4 planes becomes 6, then 4.
            const DWORD first = named % g.blocksPerLun / planes * planes;
            // The second pass repeats the whole cycle on the same blocks, so the areas hold two
            // separate measurements.
            for (DWORD area = 0; area < 2; ++area) {
                BYTE* slot = checkReply_.data() + area * kCheckArea + (ch * 4u + ce) * kCheckSlot;
                // The second condition shortens the last group when the block count is not a
                // multiple of the planes; the places left over stay 0.
                for (DWORD p = 0; p < planes && first + p < g.blocksPerLun; ++p) {
                    const DWORD b = first + p;
                    LeStore16(slot, 2 * p, static_cast<WORD>(b));
                    BYTE& erase = slot[8 + p];
                    BYTE& program = slot[12 + p];
                    BYTE& read = slot[16 + p];
                    const bool erased = nand_.Erase(ch, ce, b, 0) == NandResult::Ok;
                    erase = erased ? kGood : kFailed;
                    if (!erased) {
                        program = F::Status::kNotTested;
                        read = F::Status::kNotTested;
                        continue;
                    }
                    const DWORD row = b * g.addressStep;
                    Pattern(row, expect.data(), g.pageBytes);
                    const bool programmed = nand_.Program(NandAddress{ch, ce, b, 0, 0}, expect.data(), nullptr) ==
                                            NandResult::Ok;
                    program = programmed ? kGood : kFailed;
                    // Read even after a failed program, so the read byte then shows how far the
                    // page is from the pattern.
                    const NandResult r = nand_.Read(NandAddress{ch, ce, b, 0, 0}, back.data(), nullptr);
                    if (r == NandResult::BadAddress || r == NandResult::Busy) {
                        read = F::Status::kUncorrectable1;
                    } else {
                        const DWORD bits = DifferingBits(expect.data(), back.data(), g.pageBytes);
                        read = bits > std::min<DWORD>(eccLimit, 0xEE) ? F::Status::kUncorrectable1
                                                                      : static_cast<BYTE>(bits);
                    }
                    nand_.Erase(ch, ce, b, 0);
                }
            }
        }
    }
    return true;
}

// Bytes past the 1024 of the reply come back as 0. The reply is not used up and can be read again.
void CRdtScanHandler::BlockCheckReply(BYTE* data, DWORD len) const {
    std::memset(data, 0, len);
    std::memcpy(data, checkReply_.data(), std::min<std::size_t>(len, checkReply_.size()));
}

}  // namespace TarqSim::fw
