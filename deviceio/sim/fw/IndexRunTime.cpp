#include "deviceio/sim/fw/IndexRunTime.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "common/LeBytes.h"
#include "deviceio/TarqTableBlock.h"
#include "deviceio/sim/fw/TableBlockHandler.h"

namespace TarqSim::fw {

namespace {

namespace tb = TarqTableBlock;

// Where the firmware finds its tables in its G3 UDP.
constexpr std::size_t kUdpSuperBlks = 6168;  // u16 [logical channel][logical LUN][slot]
constexpr std::size_t kUdpTabSectors = 6361;
constexpr std::size_t kUdpTabZoneEnd = 6600;  // u32 by channel x 4 + LUN: last table-zone block group
constexpr std::size_t kTabZoneSlots = 16;
constexpr std::size_t kUdpFdl = 7444;        // the flash-driver block, a descriptor table
constexpr std::size_t kSuperLists = 4;
constexpr WORD kNoBlock = 0xFFFF;
constexpr BYTE k2KIndexSectors = 4;
constexpr DWORD kSizeUnit = 65536;  // sectors
constexpr std::size_t kCounter = 4;  // u32 of both the index and the super index

// The 2 KB index the firmware keeps.
namespace Index2K {
constexpr std::size_t SIZE = 0x8000;
constexpr std::size_t MAGIC = 0;
constexpr DWORD MAGIC_VAL = 0xBBBBBBBB;
constexpr std::size_t VERSION = kCounter;
constexpr std::size_t SLC_PAGES = 0xFB2;  // u16 planes x SLC pages of a block
constexpr std::size_t RT_TZ_WEAR_TAB = 0x7DCC;
constexpr std::size_t RT_WEAR_TAB2 = 0x7DD0;
constexpr std::size_t RT_SAVE_CNT = 0x7DD4;
}  // namespace Index2K

// The super index that names the index's operation block.
namespace SuperIndex {
constexpr std::size_t MAGIC = 0;
constexpr DWORD MAGIC_VAL = 0xAAAAAAAA;
constexpr std::size_t FIRST_LUN = 18;   // u8 logical LUN
constexpr std::size_t INDEX_BLKS = 24;  // u16 block group per logical channel
constexpr std::size_t CHANNELS = 4;
}  // namespace SuperIndex

using Page = std::vector<BYTE>;  // data, then spare

struct Tables {
    const BYTE* udp;
    NandGeometry g;
    DWORD planes;
    DWORD channels;  // logical channels of the map
};

bool Die(const Tables& t, BYTE logCh, BYTE logLun, NandAddress& at) {
    return MapLogicalDie(t.udp + kUdpFdl, logCh, logLun, at);
}

// One page through the ECC.
std::optional<Page> ReadPage(INandStore& nand, const NandAddress& at) {
    const NandGeometry g = nand.Geometry();
    Page page(g.pageBytes + g.spareBytes);
    if (!ReadRawPage(nand, at, page.data(), static_cast<DWORD>(page.size()), true)) return std::nullopt;
    return page;
}

bool Erased(INandStore& nand, const NandAddress& at) {
    const auto page = ReadPage(nand, at);
    return page && std::all_of(page->begin(), page->end(), [](BYTE b) { return b == 0xFF; });
}

bool ProgramPage(INandStore& nand, const NandAddress& at, const Page& page) {
    return ProgramRawPage(nand, at, page.data(), static_cast<DWORD>(page.size()));
}

bool HasMagic(const Page& p, std::size_t at, DWORD magic) { return LeLoad32(p.data(), at) == magic; }
DWORD CounterOf(const Page& p) { return LeLoad32(p.data(), kCounter); }

// The newest super index, the page that holds it and where its block is.
struct SuperIndexAt {
    Page page;
    NandAddress block;  // plane 0, page 0 of the block
    DWORD pageNo = 0;
};

std::optional<SuperIndexAt> NewestSuperIndex(INandStore& nand, const Tables& t) {
    const auto read = [&](NandAddress at) -> std::optional<Page> {
        auto page = ReadPage(nand, at);
        if (!page || !HasMagic(*page, SuperIndex::MAGIC, SuperIndex::MAGIC_VAL)) return std::nullopt;
        return page;
    };
    // The block whose first copy is the newest.
    std::optional<NandAddress> block;
    DWORD best = 0;
    for (BYTE c = 0; c < kSuperLists; ++c)
        for (BYTE l = 0; l < kSuperLists; ++l)
            for (BYTE s = 0; s < kSuperLists; ++s) {
                const WORD blk = LeLoad16(t.udp, kUdpSuperBlks + 2 * ((c * kSuperLists + l) * kSuperLists + s));
                NandAddress at;
                if (blk == kNoBlock || !Die(t, c, l, at)) break;
                at.block = DWORD{blk} * t.planes;
                at.page = 0;
                const auto page = read(at);
                if (!page) break;
                if (CounterOf(*page) > best) {
                    best = CounterOf(*page);
                    block = at;
                }
            }
    if (!block) return std::nullopt;
    std::optional<SuperIndexAt> newest;
    for (DWORD pageNo = 0; pageNo < t.g.pagesPerBlock; ++pageNo)
        for (DWORD p = 0; p < t.planes; ++p) {
            NandAddress at = *block;
            at.block += p;
            at.page = pageNo;
            auto page = read(at);
            if (!page) return newest;
            if (!newest || CounterOf(*page) > CounterOf(newest->page)) newest = SuperIndexAt{std::move(*page), *block, pageNo};
        }
    return newest;
}

// An index operation block: page o lies in plane o mod P of logical channel
// (o / P) mod C, page o / (P x C) of the channel's block group.
struct OpBlock {
    const Tables& t;
    BYTE lun = 0;
    std::array<WORD, SuperIndex::CHANNELS> groups{};
    DWORD pagesPerCopy = 0;  // G
    DWORD room = 0;          // pages of the SLC pages of its blocks

    bool PageAt(DWORD o, NandAddress& at) const {
        const BYTE c = static_cast<BYTE>((o / t.planes) % t.channels);
        if (o >= room || !Die(t, c, lun, at)) return false;
        at.block = DWORD{groups[c]} * t.planes + o % t.planes;
        at.page = o / (t.planes * t.channels);
        return at.block < t.g.blocksPerLun && at.page < t.g.pagesPerBlock;
    }
    // A copy's pages, when they all read and the first has the index magic.
    std::optional<std::vector<Page>> ReadCopy(INandStore& nand, DWORD first) const {
        std::vector<Page> pages;
        for (DWORD k = 0; k < pagesPerCopy; ++k) {
            NandAddress at;
            if (!PageAt(first + k, at)) return std::nullopt;
            auto page = ReadPage(nand, at);
            if (!page) return std::nullopt;
            pages.push_back(std::move(*page));
        }
        if (!HasMagic(pages.front(), Index2K::MAGIC, Index2K::MAGIC_VAL)) return std::nullopt;
        return pages;
    }
    bool Free(INandStore& nand, DWORD first) const {
        for (DWORD k = 0; k < pagesPerCopy; ++k) {
            NandAddress at;
            if (!PageAt(first + k, at) || !Erased(nand, at)) return false;
        }
        return true;
    }
    bool WriteCopy(INandStore& nand, DWORD first, const std::vector<Page>& pages) const {
        for (DWORD k = 0; k < pagesPerCopy; ++k) {
            NandAddress at;
            if (!PageAt(first + k, at) || !ProgramPage(nand, at, pages[k])) return false;
        }
        return true;
    }
};

// The word both run-time words hold: the last unit of the capacity.
DWORD IndexSizeWord(ULONGLONG capacity) {
    const ULONGLONG last = capacity == 0 ? 0 : (capacity - 1) / kSizeUnit;
    return static_cast<DWORD>(std::min<ULONGLONG>(last, 0xFFFFFFFFu));
}

IndexSave Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return IndexSave::Failed;
}

}  // namespace

IndexSave KeepIndexRunTimeWords(INandStore& nand, const BYTE* udp, ULONGLONG capacity, std::string* why) {
    if (udp[kUdpTabSectors] != k2KIndexSectors) return IndexSave::NoWords;
    Tables t{udp, nand.Geometry(), 0, 0};
    t.planes = std::max<DWORD>(t.g.planes, 1);
    while (t.channels < tb::FdlMap::MAP_CHANNELS &&
           udp[kUdpFdl + tb::FdlMap::InTable(tb::FdlMap::PHY_CH) + t.channels] < tb::FdlMap::MAP_CHANNELS)
        ++t.channels;
    if (t.channels == 0 || t.g.pageBytes == 0) return Fail(why, "no channel in the UDP's map");

    auto si = NewestSuperIndex(nand, t);
    if (!si) return Fail(why, "no super index in the UDP's super blocks");
    OpBlock ob{t};
    ob.lun = si->page[SuperIndex::FIRST_LUN];
    for (std::size_t c = 0; c < ob.groups.size(); ++c)
        ob.groups[c] = LeLoad16(si->page.data(), SuperIndex::INDEX_BLKS + 2 * c);
    ob.pagesPerCopy = static_cast<DWORD>((Index2K::SIZE + t.g.pageBytes - 1) / t.g.pageBytes);
    ob.room = t.g.pagesPerBlock * t.planes * t.channels;

    // The copies lie one after the other from the block's start: the newest
    // is the highest counter among them.
    std::optional<std::vector<Page>> newest;
    DWORD next = 0;
    for (;; next += ob.pagesPerCopy) {
        auto copy = ob.ReadCopy(nand, next);
        if (!copy) break;
        if (!newest || CounterOf(copy->front()) > CounterOf(newest->front())) newest = std::move(copy);
    }
    if (!newest) return Fail(why, "no index copy in the operation block");
    std::vector<Page>& pages = *newest;

    std::vector<BYTE> index(std::size_t{ob.pagesPerCopy} * t.g.pageBytes);
    for (DWORD k = 0; k < ob.pagesPerCopy; ++k)
        std::copy_n(pages[k].begin(), t.g.pageBytes, index.begin() + std::size_t{k} * t.g.pageBytes);
    const DWORD word = IndexSizeWord(capacity);
    if (LeLoad32(index.data(), Index2K::RT_TZ_WEAR_TAB) == word && LeLoad32(index.data(), Index2K::RT_WEAR_TAB2) == word)
        return IndexSave::Current;

    LeStore32(index.data(), Index2K::VERSION, LeLoad32(index.data(), Index2K::VERSION) + 1);
    LeStore32(index.data(), Index2K::RT_TZ_WEAR_TAB, word);
    LeStore32(index.data(), Index2K::RT_WEAR_TAB2, word);
    LeStore32(index.data(), Index2K::RT_SAVE_CNT, LeLoad32(index.data(), Index2K::RT_SAVE_CNT) + 1);
    // Each page keeps its clusters' user data.
    for (DWORD k = 0; k < ob.pagesPerCopy; ++k)
        std::copy_n(index.begin() + std::size_t{k} * t.g.pageBytes, t.g.pageBytes, pages[k].begin());

    // The copies stay in the SLC pages of the blocks.
    const DWORD slcPages = std::min<DWORD>(LeLoad16(index.data(), Index2K::SLC_PAGES) / t.planes, t.g.pagesPerBlock);
    ob.room = slcPages * t.planes * t.channels;
    if (ob.Free(nand, next)) {
        if (!ob.WriteCopy(nand, next, pages)) return Fail(why, "an index page did not program");
        return IndexSave::Saved;
    }

    // The pages after the last copy hold other tables, or the blocks are
    // full: the copy starts a fresh block group on every channel, the first
    // of the table zone whose blocks are good and erased, and a new super
    // index names them. Nothing but index copies goes there, so later saves
    // follow on.
    OpBlock fresh = ob;
    for (DWORD c = 0; c < t.channels; ++c) {
        NandAddress die;
        if (!Die(t, static_cast<BYTE>(c), ob.lun, die)) return Fail(why, "the index LUN names no die");
        const std::size_t slot = std::min<std::size_t>(c * 4 + ob.lun, kTabZoneSlots - 1);
        const DWORD last = std::min<DWORD>(LeLoad32(udp, kUdpTabZoneEnd + 4 * slot), t.g.blocksPerLun / t.planes - 1);
        std::optional<WORD> group;
        for (DWORD grp = 0; grp <= last && !group; ++grp) {
            bool free = true;
            for (DWORD p = 0; p < t.planes && free; ++p) {
                NandAddress at = die;
                at.block = grp * t.planes + p;
                at.page = 0;
                free = !nand.IsBadBlock(at.channel, at.ce, at.block, at.lun) && Erased(nand, at);
            }
            if (free) group = static_cast<WORD>(grp);
        }
        if (!group) return Fail(why, "no free block group in the table zone");
        fresh.groups[c] = *group;
    }
    std::vector<NandAddress> siPages;
    for (DWORD p = 0; p < t.planes; ++p) {
        NandAddress a = si->block;
        a.block += p;
        a.page = si->pageNo + 1;
        if (a.page >= slcPages || !Erased(nand, a)) return Fail(why, "the super block is full");
        siPages.push_back(a);
    }
    if (!fresh.WriteCopy(nand, 0, pages)) return Fail(why, "an index page did not program");
    Page& sp = si->page;
    LeStore32(sp.data(), kCounter, LeLoad32(sp.data(), kCounter) + 1);
    for (std::size_t c = 0; c < t.channels && c < SuperIndex::CHANNELS; ++c)
        LeStore16(sp.data(), SuperIndex::INDEX_BLKS + 2 * c, fresh.groups[c]);
    for (const NandAddress& a : siPages)
        if (!ProgramPage(nand, a, sp)) return Fail(why, "a super-index page did not program");
    return IndexSave::Saved;
}

}  // namespace TarqSim::fw
