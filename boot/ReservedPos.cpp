/*
 * Produces a fixed list of page and slot positions from two step tables and merges them into one
 * sorted list. GenReservedPositions walks one table phase by phase, and GetReservedBlkList joins
 * both results, drops repeats and can add block starts. The output follows from the constants and
 * the order of the state updates alone, so a change to either changes the list.
 */
#include "boot/ReservedPos.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace boot {

namespace {

// step has one entry more than length, because the last step of phase p already uses step[p + 1].
struct Generator {
    std::span<const DWORD> length;  // per phase
    std::span<const DWORD> step;    // step[0] is the starting step
    std::size_t groupPhases;        // phases in which the first 16 steps give groups of four
};

constexpr std::array<DWORD, 11> kLen1 = {255, 255, 183, 183, 183, 183, 147, 147, 147, 147, 147};
constexpr std::array<DWORD, 12> kStep1 = {41, 83, 135, 257, 529, 1173, 1975, 3973, 8093, 15907, 36479, 66};
constexpr std::array<DWORD, 10> kLen2 = {199, 199, 199, 199, 199, 199, 199, 199, 99, 99};
constexpr std::array<DWORD, 11> kStep2 = {41, 83, 135, 257, 529, 1173, 1975, 3973, 7631, 18369, 66};

constexpr DWORD kGroupSteps = 16;
constexpr DWORD kSlots = 32;
constexpr DWORD kEd3PageLimit = 86;

}  // namespace

// Both branches advance shared state: i counts steps in the phase, j the extra pages of a group,
// and k the slot shift. Each list begins with pages 0 to 3 at offset 0, followed by pages 41 to 44
// at offset 512.
std::vector<RESERVED_POS> GenReservedPositions(int generator, DWORD mode) {
    Generator g;
    if (generator == 1) {
        g = {kLen1, kStep1, kLen1.size()};
    } else if (generator == 2) {
        g = {kLen2, kStep2, 8};
    } else {
        return {};
    }
    std::vector<RESERVED_POS> out;
    DWORD page = 0, offset = 0, step = g.step[0];
    std::size_t phase = 0;
    DWORD n = g.length[0], i = 0, j = 0, k = 0;
    out.push_back({0, 0});
    for (;;) {
        if (i == n) {
            if (++phase == g.length.size()) break;
            n = g.length[phase];
            i = j = k = 0;
        }
        // Has to follow the phase change above, since n and phase must belong to the current phase
        // when the next step size is loaded.
        if (i + 1 == n) step = g.step[phase + 1];
        DWORD candidate = 0;
        if (i < kGroupSteps && phase < g.groupPhases) {
            if (j < 3) {
                ++j;
                candidate = page + j;
            } else {
                ++i;
                offset = (i % kSlots) * 512;
                page += step;
                j = 0;
                candidate = page;
            }
        } else {
            // k moves the slot on by one every 16 steps, so the offsets do not simply repeat every
            // 32. In a phase with groups, i = 31 makes k = 1 and i = 32, giving slot 33 % 32 = 1
            // and offset 512. The last step of a phase returns to offset 0.
            if (i % kGroupSteps == kGroupSteps - 1) ++k;
            ++i;
            offset = i == n ? 0 : ((k + i) % kSlots) * 512;
            page += step;
            candidate = page;
        }
        // The state has already advanced when a page is dropped, so the positions that remain are
        // the same as in other modes.
        if (mode == RESERVED_MODE_ED3 && (candidate & 0xFF) >= kEd3PageLimit) continue;
        out.push_back({candidate, static_cast<WORD>(offset)});
    }
    return out;
}

}  // namespace boot

std::vector<RESERVED_POS> GetReservedBlkList(DWORD mode, DWORD pagesPerBlock) {
    const auto less = [](const RESERVED_POS& a, const RESERVED_POS& b) {
        return std::pair(a.dwPage, a.wOffset) < std::pair(b.dwPage, b.wOffset);
    };
    std::vector<RESERVED_POS> list = boot::GenReservedPositions(2, mode);
    // The first generation's positions that the second lacks, each once: the
    // second's positions sorted once and searched.
    std::vector<RESERVED_POS> seen = list;
    std::sort(seen.begin(), seen.end(), less);
    std::vector<RESERVED_POS> more = boot::GenReservedPositions(1, mode);
    std::sort(more.begin(), more.end(), less);
    more.erase(std::unique(more.begin(), more.end()), more.end());
    for (const RESERVED_POS& pos : more)
        if (!std::binary_search(seen.begin(), seen.end(), pos, less)) list.push_back(pos);
    std::sort(list.begin(), list.end(), less);
    // Leaves before the divisions below, which need a block size that is not 0.
    if (pagesPerBlock == 0) return list;

    std::vector<RESERVED_POS> starts;
    bool havePrev = false;
    DWORD prevBlk = 0;
    for (const RESERVED_POS& pos : list) {
        const DWORD blk = pos.dwPage / pagesPerBlock;
        if (havePrev && blk == prevBlk) continue;
        if (pos.dwPage % pagesPerBlock != 0) {
            // Fills in the starts of the skipped blocks and of this one. With 256 pages per block,
            // block 1 before and page 1030 next, blocks 2 to 4 add pages 512, 768 and 1024. A
            // position on its block's first page adds nothing.
            for (DWORD x = havePrev ? prevBlk + 1 : 0; x <= blk; ++x) starts.push_back({x * pagesPerBlock, 0});
        }
        havePrev = true;
        prevBlk = blk;
    }
    // The starts are collected apart and joined here because inserting into list during the loop
    // would invalidate its iterators.
    list.insert(list.end(), starts.begin(), starts.end());
    std::sort(list.begin(), list.end(), less);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}
