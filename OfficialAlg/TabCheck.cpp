/*
 * Cross-checks a finished set of flash tables against the zone plan they were built from and
 * returns the first contradiction as a code with a text. The Checker collects the LUNs from the
 * image's runtime lists, then compares zone ranges, wear tables, counter records and, when the CS
 * and bitmap tables were built, their bits. Clusters are reached either by position in the address
 * map's lists or through the addresses stored in the index, so the second way tests the index as
 * well. The checks share the plane count, the index layout choice and the bit-table geometry,
 * which are set up before the checks that use them.
 */
#include "OfficialAlg/TabCheck.h"

#include <optional>
#include <unordered_map>

#include "OfficialAlg/AddrMapManage.h"
#include "OfficialAlg/BuildTable.h"
#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/zone/Zone.h"
#include "common/LeBytes.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

namespace {

using namespace UdpG3;

std::string Num(std::uint64_t v) { return std::to_string(v); }

// One LUN of the image's runtime lists, in visiting order.
struct Lun {
    BYTE logCh, ch, ce, lun;
    BYTE logLun;     // position among the (CE, LUN) pairs of the channel
    DWORD n;         // visiting order
    DWORD zoneSlot;  // the zone plan's slot
    std::string Name() const {
        return "channel " + Num(ch) + " CE " + Num(ce) + " LUN " + Num(lun);
    }
};

// Made for a single Run. It keeps references to the image, the index and the input, which must
// outlive it, and it dereferences pZone and pSet while constructing, so neither may be null.
class Checker {
public:
    Checker(const UNIVERSAL_DISK_PARAM_T& udp, const std::vector<BYTE>& index, const TAB_CHECK_INPUT& input)
        : u(udp), idx(index), in(input), zone(*input.pZone), set(*input.pSet) {}

    // The order matters. P and T come first because later steps divide by P and choose index
    // offsets by big; CollectLuns fills the list that the checks walk; BitGeometry must precede
    // TabZoneBitmap, Tab1Bits and CsBits, which read its fields. The first failing check ends the
    // run. A default-constructed result means that nothing failed.
    TAB_CHECK_RESULT Run() {
        P = GetUdpPlaneCnt(u);
        T = u.Byte(GEOMETRY + Geo::T);
        if (P == 0) return Fail(TC_ERR_ZONE_LAYOUT, "the image records no plane count");
        // Both cluster sizes the table builder makes are accepted; the 1 KB
        // index has no counter records, so their rules do not apply to it.
        if (T != TAB_CLST_SECTORS_1K && T != TAB_CLST_SECTORS_2K)
            return Fail(TC_ERR_ZONE_LAYOUT, "table clusters of " + Num(T) + " sectors");
        big = T == TAB_CLST_SECTORS_2K;
        // W16 and the other fixed-offset reads do not test the index size themselves, so a short
        // index has to be refused here.
        if (idx.size() < (big ? Index2K::SIZE : Index1K::SIZE))
            return Fail(TC_ERR_ZONE_LAYOUT, "index of " + Num(idx.size()) + " bytes");
        CollectLuns();
        if (!ZoneLayout()) return std::move(res);
        const bool csBs = set.bBuildCsBs;
        if (csBs && (!BitGeometry(TC_ERR_TZ_BITMAP) || !TabZoneBitmap())) return std::move(res);
        if (!LunRecords(TC_ERR_TZ_WEAR) || !TabZoneWear()) return std::move(res);
        if (!LunRecords(TC_ERR_WEAR) || !Wear()) return std::move(res);
        if (csBs && (!ListKinds() || !Tab1Bits())) return std::move(res);
        if (csBs && !CsBits()) return std::move(res);
        if (big && !Counters()) return std::move(res);
        return {};
    }

private:
    // Stores the failure in res as well as returning it, so that Run can hand out res after a
    // check has merely returned false.
    TAB_CHECK_RESULT Fail(WORD code, std::string why) {
        res = {code, std::move(why)};
        return res;
    }
    // Lets a check record its failure and return false in one statement.
    bool Broke(WORD code, std::string why) {
        Fail(code, std::move(why));
        return false;
    }

    // Numbers the LUNs in two ways. logLun restarts for each channel and runs on across its CEs,
    // while n runs on across channels. With two CEs of two LUNs on each channel, the second CE's
    // first LUN has logLun 2, and the first LUN of the second channel has n 4.
    void CollectLuns() {
        const BYTE lunsPerCe = u.Byte(FDL_LUNS_PER_CE);
        for (BYTE lc = 0; lc < 4; ++lc) {
            const BYTE ch = GetUdpRuntimeCh(u, lc);
            // 0xFF ends the channel list rather than marking a gap, so entries after it are not
            // looked at. The CE list below ends the same way.
            if (ch == 0xFF || ch >= 4) break;
            BYTE logLun = 0;
            for (BYTE k = 0; k < 4; ++k) {
                const BYTE ce = GetUdpRuntimeCe(u, ch, k);
                if (ce == 0xFF) break;
                for (BYTE l = 0; l < lunsPerCe && logLun < 16; ++l, ++logLun)
                    luns.push_back({lc, ch, ce, l, logLun, static_cast<DWORD>(luns.size()), ZoneSlot(ch, ce, l)});
            }
        }
    }

    // A block number in plane units inside a zone range, compared the same way.
    bool InRange(DWORD group, const ZONE_RANGE& r) const {
        // Both ends are inclusive after the division. With P 2, a range of blocks 10 to 21 covers
        // groups 5 to 10, and a group that the range only partly covers counts as inside. An empty
        // range contains nothing.
        return !r.Empty() && group >= r.first / P && group <= r.last / P;
    }
    // Looks up by logical numbers, the form the index and the cluster lists use. Null means the
    // runtime lists have no such LUN.
    const Lun* FindLun(BYTE logCh, BYTE logLun) const {
        for (const Lun& l : luns)
            if (l.logCh == logCh && l.logLun == logLun) return &l;
        return nullptr;
    }
    const Lun* FindPhys(BYTE ch, BYTE ce, BYTE lun) const {
        for (const Lun& l : luns)
            if (l.ch == ch && l.ce == ce && l.lun == lun) return &l;
        return nullptr;
    }
    std::size_t DzEntry(std::size_t area, std::size_t e) const {
        return Index2K::DZ_COUNTER + area + e * ZoneBlkEntry::SIZE;
    }
    WORD W16(std::size_t o) const { return LeLoad16(idx.data(), o); }

    bool ZoneLayout() {
        const bool share = set.bTableShareWithCache;
        for (const Lun& l : luns) {
            const ZONE_RANGE& tab = zone.m_tabRange[l.zoneSlot];
            const ZONE_RANGE& cache = zone.m_cacheRange[l.zoneSlot];
            if (tab.Empty() || cache.Empty()) continue;
            const DWORD tabLast = tab.last / P, cacheLast = cache.last / P, cacheFirst = cache.first / P;
            // When table and cache share a zone, both must end in the same group. Otherwise the
            // cache may start no earlier than the table zone's last group; starting in that same
            // group passes. With P 4, a table zone ending at block 43 ends in group 10, and a
            // cache starting at block 44 starts in group 11.
            if (share ? tabLast != cacheLast : cacheFirst < tabLast)
                return Broke(TC_ERR_ZONE_LAYOUT, l.Name() + ": table zone ends at group " + Num(tabLast) +
                                                     ", cache zone spans groups " + Num(cacheFirst) + "-" +
                                                     Num(cacheLast));
        }
        // With the SLC debug setting, only the range comparison above applies; the reserved,
        // table-2 and free-block rules are skipped.
        if (set.bSlcAlgDebug) return true;
        for (const LUN_ENTRY& r : zone.m_reservedList) {
            const DWORD slot = ZoneSlot(r.byCh, r.byCe, r.byLun);
            const DWORD g = r.dwVal / P;
            if (InRange(g, zone.m_tabRange[slot]) || InRange(g, zone.m_cacheRange[slot]))
                return Broke(TC_ERR_ZONE_LAYOUT, "reserved-list block " + Num(r.dwVal) + " of channel " +
                                                     Num(r.byCh) + " CE " + Num(r.byCe) + " LUN " + Num(r.byLun) +
                                                     " lies in its table or cache zone");
        }
        const std::size_t tab2 = big ? Index2K::TAB2_BLKS : Index1K::TAB2_BLKS;
        const BYTE tab2Cnt = idx[big ? Index2K::TAB2_BLK_CNT : Index1K::TAB2_BLK_CNT];
        // The count comes from the image, so the room of the array bounds it too and the loop
        // cannot run past the last entry.
        for (std::size_t i = 0; i < tab2Cnt && i < IndexCommon::TAB2_BLK_ROOM; ++i) {
            const std::size_t o = tab2 + i * IndexCommon::TAB2_BLK_LEN;
            // An entry holds the logical channel, the logical LUN and then a 16-bit group number.
            // An entry whose LUN is not in the runtime lists is passed over.
            const Lun* l = FindLun(idx[o], idx[o + 1]);
            if (l != nullptr && InRange(W16(o + 2), zone.m_cacheRange[l->zoneSlot]))
                return Broke(TC_ERR_ZONE_LAYOUT, "table-2 block group " + Num(W16(o + 2)) + " of " + l->Name() +
                                                     " lies in its cache zone");
        }
        if (!big) return true;
        // The setting may ask for more free blocks than a record has room for; the smaller figure
        // keeps the reads inside the record.
        const DWORD freeMax = std::min<DWORD>(set.fae.ALG_FREE_BLK_CNT_MAX, ZoneBlkEntry::FREE_MAX);
        for (const Lun& l : luns) {
            if (l.logCh >= 4 || l.logLun >= ZoneBlkEntry::LUNS_PER_CH) continue;
            // Records are laid out four to a channel whatever the real LUN count is: logical
            // channel 1, LUN 2 uses record 6.
            const std::size_t e = std::size_t{l.logCh} * 4 + l.logLun;
            const ZONE_RANGE& tab = zone.m_tabRange[l.zoneSlot];
            const ZONE_RANGE& cache = zone.m_cacheRange[l.zoneSlot];
            for (DWORD k = 0; k < freeMax; ++k) {
                const WORD g = W16(DzEntry(DzCounter::CACHE_ENTRIES, e) + ZoneBlkEntry::FREE_BLKS + 2 * k);
                if (g == 0xFFFF) continue;
                // A cache free block inside the table zone is a contradiction only when the two
                // have separate zones.
                if (!set.bTableShareWithCache && InRange(g, tab))
                    return Broke(TC_ERR_ZONE_LAYOUT, "cache free block group " + Num(g) + " of " + l.Name() +
                                                         " lies in its table zone");
                for (const LUN_ENTRY& r : zone.m_reservedList)
                    if (r.byCh == l.ch && r.byCe == l.ce && r.byLun == l.lun && r.dwVal / P == g)
                        return Broke(TC_ERR_ZONE_LAYOUT, "cache free block group " + Num(g) + " of " + l.Name() +
                                                             " is a reserved-list block");
                const WORD rg = W16(DzEntry(DzCounter::RESERVED_ENTRIES, e) + ZoneBlkEntry::FREE_BLKS + 2 * k);
                if (rg != 0xFFFF && InRange(rg, cache))
                    return Broke(TC_ERR_ZONE_LAYOUT, "reserved free block group " + Num(rg) + " of " + l.Name() +
                                                         " lies in its cache zone");
            }
            // The table-zone record sits in its own area of the index but uses the same entry
            // layout, so the same e selects the LUN.
            for (DWORD k = 0; k < freeMax; ++k) {
                const WORD g = W16(Index2K::TZ_COUNTER + TzCounter::ENTRIES + e * ZoneBlkEntry::SIZE +
                                   ZoneBlkEntry::FREE_BLKS + 2 * k);
                if (g != 0xFFFF && InRange(g, cache))
                    return Broke(TC_ERR_ZONE_LAYOUT, "table-zone free block group " + Num(g) + " of " + l.Name() +
                                                         " lies in its cache zone");
            }
        }
        return true;
    }

    // Every LUN of the runtime lists is enabled and has a record, and there
    // are no more of them than the image counts.
    bool LunRecords(WORD code) {
        // Only an excess of collected LUNs fails; an image that counts more than the lists contain
        // passes.
        if (luns.size() > u.Byte(FDL_LUN_TOTAL))
            return Broke(code, Num(luns.size()) + " LUNs in the runtime lists, the image counts " +
                                   Num(u.Byte(FDL_LUN_TOTAL)));
        for (const Lun& l : luns)
            if (GetLunDevInfo(in.pSlcInfo, l.ch, l.ce, l.lun) == nullptr)
                return Broke(code, l.Name() + " has no record in the device information");
        return true;
    }

    bool Flagged(const Lun& l, DWORD blk, BYTE bits) const {
        const auto& flags = zone.m_zoneFlags[l.zoneSlot];
        // A block past the end of the LUN's flags counts as flagged, whichever bits are asked for,
        // so a LUN without flags has no usable block.
        return blk >= flags.size() || (flags[blk] & bits) != 0;
    }
    // A block can be held back by the reserved list or by the bind blocks, and either one is
    // enough.
    bool Reserved(const Lun& l, DWORD blk) const {
        return zone.IsReservedBlk(l.ch, l.ce, l.lun, blk) || zone.IsBindBlk(MakeLunKey(l.ch, l.ce, l.lun, 0), blk);
    }

    // The word of group g of LUN n in the kind's table; nullopt (and the
    // check failed) when the cluster is missing or too short.
    std::optional<bool> WordIsFree(WORD code, DWORD kind, const Lun& l, DWORD g, std::size_t perLun) {
        const DWORD W = u.Word(GEOMETRY + Geo::W672);
        const BYTE width = u.Byte(GEOMETRY + Geo::B239);
        // W is the divisor for the cluster number below, and a width of zero would make every word
        // look free.
        if (W == 0 || width == 0) {
            Broke(code, "the image records " + Num(W) + " words per cluster of " + Num(width) + " bytes");
            return std::nullopt;
        }
        const auto& list = in.pAddrMap->Clusters(kind);
        // Each LUN takes perLun consecutive clusters in visiting order. With W 1000, perLun 2 and
        // a width of 2, group 1500 of LUN 3 is in cluster 1 + 6 = 7, at word 500, which starts at
        // byte 1000.
        const std::size_t c = g / W + std::size_t{l.n} * perLun;
        const std::size_t at = std::size_t{g % W} * width;
        if (c >= list.size() || at + width > list[c].data.size()) {
            Broke(code, l.Name() + " group " + Num(g) + ": cluster " + Num(c) + " of kind " + Num(kind) +
                            " missing or too short");
            return std::nullopt;
        }
        // Free means that all bytes of the word are 0xFF; one different byte makes it a wear word.
        for (std::size_t i = 0; i < width; ++i)
            if (list[c].data[at + i] != 0xFF) return false;
        return true;
    }

    // Walks the groups of each LUN's table zone and requires that those unavailable to tables have
    // no wear word. The reverse is not tested: an available group without a word passes.
    bool TabZoneWear() {
        const WORD limit = u.Word(FDL_BLOCK_LIMIT);
        const BYTE C = u.Byte(GEOMETRY + Geo::B674);
        for (const Lun& l : luns) {
            // The table-zone ends are looked up as four per channel for four channels, so LUNs
            // outside that grid are left out.
            if (l.logCh >= 4 || l.logLun >= 4) continue;
            const DWORD last = u.DWord(TAB_ZONE_END + 4 * (std::size_t{l.logCh} * 4 + l.logLun));
            // The zone end is a group number and is included; the block limit counts single
            // blocks, hence the multiplication by P.
            for (DWORD g = 0; g <= last && DWORD{g} * P < limit; ++g) {
                bool fixed = false;
                // A group is used as a whole, so one flagged or reserved plane block rules out all
                // of it.
                for (DWORD p = 0; p < P && !fixed; ++p) {
                    const DWORD b = g * P + p;
                    fixed = Flagged(l, b, ZF_UNUSABLE | ZF_VMC | ZF_SUPER_INDEX) || Reserved(l, b);
                }
                if (!fixed) continue;
                const std::optional<bool> free = WordIsFree(TC_ERR_TZ_WEAR, TAB_KIND_TZ_WEAR, l, g, C);
                if (!free) return false;
                if (!*free)
                    return Broke(TC_ERR_TZ_WEAR, l.Name() + " group " + Num(g) +
                                                     " is taken but has a table-zone wear word");
            }
        }
        return true;
    }

    // Groups the data zone can never use read 0xFFFF. Table-zone groups are
    // left to the table-zone wear table: the wear build gives them erase
    // counts when tables keep their own zone.
    bool Wear() {
        const WORD limit = u.Word(FDL_BLOCK_LIMIT);
        const BYTE C = u.Byte(GEOMETRY + Geo::B675);
        for (const Lun& l : luns) {
            // Runs up to the block limit and not just to a zone end, so the wear table must have
            // clusters for each unusable group in that span; a missing one fails the check.
            for (DWORD g = 0; DWORD{g} * P < limit; ++g) {
                bool off = false;
                // Only ZF_UNUSABLE counts here, while the table-zone check also takes in other
                // flags and the reserved blocks.
                for (DWORD p = 0; p < P && !off; ++p) off = Flagged(l, g * P + p, ZF_UNUSABLE);
                if (!off) continue;
                const std::optional<bool> free = WordIsFree(TC_ERR_WEAR, TAB_KIND_WEAR, l, g, C);
                if (!free) return false;
                if (!*free)
                    return Broke(TC_ERR_WEAR, l.Name() + " group " + Num(g) +
                                                  " is no data block but has a wear word");
            }
        }
        return true;
    }

    // The wear word of a block group by counter-record position.
    std::optional<WORD> WearWord(std::size_t c, std::size_t l, WORD g) {
        const DWORD bytes = DWORD{T} * 512;
        const auto& list = in.pAddrMap->Clusters(TAB_KIND_WEAR);
        // Takes the position from the logical channel and LUN, where WordIsFree uses the visiting
        // order n. The two agree when each channel before this one has the full FDL_LUNS_PER_CH
        // LUNs. With T 4 a cluster has 2048 bytes, so group 1500 at byte 3000 falls in the LUN's
        // cluster 1 at byte 952.
        const std::size_t k = DWORD{g} * 2 / bytes +
                              (c * u.Byte(FDL_LUNS_PER_CH) + l) * u.Byte(GEOMETRY + Geo::B675);
        const std::size_t at = DWORD{g} * 2 % bytes;
        if (k >= list.size() || at + 2 > list[k].data.size()) {
            Broke(TC_ERR_COUNTERS, "no wear cluster " + Num(k) + " for group " + Num(g));
            return std::nullopt;
        }
        return LeLoad16(list[k].data.data(), at);
    }

    // Requires each block group listed in a cache-zone or reserved-list record to have the kind of
    // wear word that list calls for. Cache-zone words need both top bits clear, so 0x3FFF passes
    // and 0x4000 fails. Reserved-list words need both set, which 0xFFFF also satisfies.
    bool Counters() {
        const DWORD freeMax = std::min<DWORD>(set.fae.ALG_FREE_BLK_CNT_MAX, ZoneBlkEntry::FREE_MAX);
        const DWORD wasteMax = std::min<DWORD>(set.fae.ALG_WASTE_BLK_CNT_MAX, ZoneBlkEntry::WASTE_MAX);
        struct Rule {
            std::size_t base;
            const char* what;
            bool (*ok)(WORD);
        };
        // The table-zone record's blocks are not held against the data wear
        // table: the wear build gives table-zone groups erase counts.
        const Rule rules[] = {
            {Index2K::DZ_COUNTER + DzCounter::CACHE_ENTRIES, "cache-zone", [](WORD w) { return w <= 0x3FFF; }},
            {Index2K::DZ_COUNTER + DzCounter::RESERVED_ENTRIES, "reserved-list",
             [](WORD w) { return (w & 0xC000) == 0xC000; }},
        };
        // Visits all sixteen record positions and not just the collected LUNs. A position whose
        // lists start with zero passes without a wear lookup.
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t l = 0; l < 4; ++l)
                for (const Rule& r : rules) {
                    const std::size_t e = r.base + (c * 4 + l) * ZoneBlkEntry::SIZE;
                    for (const auto& [ofs, max] : {std::pair{ZoneBlkEntry::FREE_BLKS, freeMax},
                                                   std::pair{ZoneBlkEntry::WASTE_BLKS, wasteMax}})
                        for (DWORD k = 0; k < max; ++k) {
                            const WORD g = W16(e + ofs + 2 * k);
                            // Zero ends a list, so group 0 is never looked up and later entries
                            // are ignored.
                            if (g == 0) break;
                            const std::optional<WORD> w = WearWord(c, l, g);
                            if (!w) return false;
                            if (!r.ok(*w))
                                return Broke(TC_ERR_COUNTERS, std::string(r.what) + " list of channel index " +
                                                                  Num(c) + " LUN index " + Num(l) + ": group " +
                                                                  Num(g) + " has wear word " + Num(*w));
                        }
                }
        return true;
    }


    // ---- the bitmap and CS cross-checks (tables built with IS_BUILD_CS_BS)

    // The bit-table geometry as the image records it: cluster bits, table and
    // data clusters per page, aligned pages, the bits a plane block takes in
    // the bitmap (Bp) and in the CS table (B), and the clusters of a LUN.
    bool BitGeometry(WORD code) {
        // A sector is 512 bytes, or 4096 bits: T 4 gives 16384 bits per cluster.
        clstBits = DWORD{T} * 4096;
        tC = u.Byte(GEOMETRY + Geo::TC);
        dC = u.Byte(GEOMETRY + Geo::DC);
        lunsPerCh = u.Byte(FDL_LUNS_PER_CH);
        PA = u.Word(GEOMETRY + Geo::W218) / P;
        Bp = u.Word(GEOMETRY + Geo::W210);
        // How many of a bad block's Bp bits must read one; the rest must read zero. The cap keeps
        // the run of ones within the block, as BadBlockBits expects. csOnes does the same for the
        // CS table.
        bpOnes = std::min<DWORD>(Bp, DWORD{u.Word(GEOMETRY + Geo::SLC_PAGES)} * tC);
        B = PA * dC;
        csOnes = std::min<DWORD>(B, u.DWord(GEOMETRY + Geo::W696) / P);
        DWORD maxTab = 0;
        if (!zone.GetMaxTabZoneBlkNo(maxTab)) maxTab = 0;
        // Rounded up to whole clusters, counting blocks 0 to maxTab. With Bp 300 and maxTab 99
        // there are 30000 bits, which take 2 clusters of 16384.
        Lp = static_cast<DWORD>((ULONGLONG{Bp} * (ULONGLONG{maxTab} + 1) + clstBits - 1) / clstBits);
        // The power of two above the LUN's blocks, from the data row width.
        const BYTE rowBits = u.Byte(GEOMETRY + Geo::B_ROW);
        // The tests prevent an oversized shift and a division by zero. The result 0 then makes L
        // zero, which the check below reports.
        const ULONGLONG p2NB = rowBits < 63 && PA != 0 ? (ULONGLONG{1} << rowBits) / GetPowerOf2Ceil(PA) : 0;
        L = static_cast<DWORD>(ULONGLONG{B} * p2NB / clstBits);
        // Spacing of the channels in the CS table, counted in LUNs. A channel with one LUN still
        // takes the room of two.
        Q = lunsPerCh == 1 ? 2 : GetPowerOf2Ceil(lunsPerCh);
        fmt = GetUdpTabAddrFormat(u);
        // Later checks divide by several of these values, so a zero must stop the run here.
        if (tC == 0 || dC == 0 || lunsPerCh == 0 || PA == 0 || Bp == 0 || Lp == 0 || L == 0)
            return Broke(code, "bit-table geometry: table clusters per page " + Num(tC) + ", data " + Num(dC) +
                                   ", LUNs per channel " + Num(lunsPerCh) + ", aligned pages " + Num(PA) +
                                   ", bitmap bits per block " + Num(Bp) + ", bitmap clusters per LUN " + Num(Lp) +
                                   ", CS clusters per LUN " + Num(L));
        return true;
    }

    // Packs a place into one key without overlap: channel in the top byte, LUN in the next, page
    // in bits 8 to 39 and slot in the low byte.
    static ULONGLONG PlaceKey(DWORD ch, DWORD lun, DWORD page, DWORD slot) {
        return ULONGLONG{ch & 0xFF} << 56 | ULONGLONG{lun & 0xFF} << 48 | ULONGLONG{page} << 8 | (slot & 0xFF);
    }
    // The placed cluster of a kind that a table address names, decoded with
    // the image's address format; null when none is there.
    const ADDR_MAP_CLST* AtAddr(DWORD kind, DWORD addr) {
        // All ones stands for no address. IndexAddr returns the same value for a position past its
        // array, so both cases end as null.
        if (addr == 0xFFFFFFFF) return nullptr;
        auto& byPlace = placed[kind];
        // The lookup for a kind is built the first time it is needed. It stores pointers into the
        // address map's lists, so those must not change during the run. If two clusters claim one
        // place, the first is kept.
        if (byPlace.empty())
            for (const ADDR_MAP_CLST& c : in.pAddrMap->Clusters(kind))
                byPlace.emplace(PlaceKey(c.logCh, c.logLun, c.linearPage, c.slot), &c);
        const TAB_ADDR_FIELDS f = SplitTabAddr(fmt, addr);
        const auto it = byPlace.find(PlaceKey(f.ch, f.lun, f.page, f.slot));
        return it == byPlace.end() ? nullptr : it->second;
    }
    // The address at position i of an index array (0xFFFFFFFF beyond its room).
    DWORD IndexAddr(std::size_t at, std::size_t room, std::size_t i) const {
        return i < room ? LeLoad32(idx.data(), at + 4 * i) : 0xFFFFFFFF;
    }
    // The bitmap cluster holding bit t of a LUN's bitmap, through the index's
    // bitmap array.
    const ADDR_MAP_CLST* BitmapClst(DWORD logCh, DWORD logLun, ULONGLONG t) {
        // Clusters are numbered LUN by LUN, Lp to each. With 2 LUNs per channel, Lp 3 and 16384
        // bits per cluster, bit 20000 of channel 1 LUN 0 is in cluster 2 * 3 + 1 = 7.
        const ULONGLONG n = (ULONGLONG{logCh} * lunsPerCh + logLun) * Lp + t / clstBits;
        return AtAddr(TAB_KIND_BITMAP, big ? IndexAddr(Index2K::BITMAP, Index2K::BITMAP_MAX, n)
                                           : IndexAddr(Index1K::BITMAP, Index1K::BITMAP_ROOM, n));
    }
    // The CS cluster at position pos (cluster number minus the CS base),
    // through the index's CS index array and the CS index cluster.
    const ADDR_MAP_CLST* CsClst(ULONGLONG pos) {
        // Number of 32-bit addresses in one index cluster. With 16384 bits that is 512, so
        // position 700 is entry 188 of index cluster 1, at byte 752.
        const ULONGLONG E = clstBits / 32;
        const ADDR_MAP_CLST* ic =
            AtAddr(TAB_KIND_CS_INDEX, big ? IndexAddr(Index2K::CS_INDEX, Index2K::CS_INDEX_ROOM, pos / E)
                                          : IndexAddr(Index1K::CS_INDEX, Index1K::CS_INDEX_ROOM, pos / E));
        const std::size_t at = static_cast<std::size_t>(pos % E) * 4;
        if (ic == nullptr || at + 4 > ic->data.size()) return nullptr;
        return AtAddr(TAB_KIND_CS, LeLoad32(ic->data.data(), at));
    }
    // The lowest bit of a byte comes first: bit 10 is bit 2 of byte 1. A bit past the end of the
    // data reads as 0, so a short cluster fails where ones are expected but not where zeros are.
    static bool Bit(const std::vector<BYTE>& d, ULONGLONG bit) {
        return bit / 8 < d.size() && (d[bit / 8] >> (bit % 8) & 1) != 0;
    }
    // A bad plane block's bits from bit `from` of a stream cut into clusters
    // that clstAt finds: `ones` one bits, then zeros up to `per`. Empty when
    // they hold, else what differs. Whole bytes are compared at once.
    template <class ClstAt>
    std::string BadBlockBits(ClstAt clstAt, ULONGLONG from, DWORD per, DWORD ones) {
        // The ones must not exceed per, or the first run would reach into the next block; callers
        // pass bpOnes and csOnes, which are capped for this.
        const struct {
            ULONGLONG first, end;
            bool value;
        } runs[] = {{from, from + ones, true}, {from + ones, from + per, false}};
        for (const auto& run : runs)
            for (ULONGLONG t = run.first; t < run.end;) {
                const ADDR_MAP_CLST* c = clstAt(t);
                if (c == nullptr) return "no cluster for bit " + Num(t);
                // Stops at the end of the run or of the cluster, whichever is first, because the
                // next bits may be in a cluster stored elsewhere. From bit 16000 with a run end of
                // 17000, the first stop is 16384.
                const ULONGLONG stop = std::min(run.end, (t / clstBits + 1) * clstBits);
                const BYTE full = run.value ? 0xFF : 0x00;
                for (ULONGLONG b = t % clstBits, e = b + (stop - t); b < e;) {
                    // Only an aligned byte wholly inside the run may be skipped. A byte that
                    // differs goes through the single-bit test, which finds the exact bit for the
                    // message.
                    if (b % 8 == 0 && b + 8 <= e && b / 8 < c->data.size() && c->data[b / 8] == full) {
                        b += 8;
                        continue;
                    }
                    if (Bit(c->data, b) != run.value)
                        return "bit " + Num(t - from + (b - t % clstBits)) + " of the block reads " +
                               (run.value ? "0" : "1");
                    ++b;
                }
                t = stop;
            }
        return {};
    }

    // Code 43: every table-zone group the table-zone wear table marks
    // unusable is marked in the bitmap too.
    bool TabZoneBitmap() {
        const DWORD W = u.Word(GEOMETRY + Geo::W672);
        const BYTE width = u.Byte(GEOMETRY + Geo::B239);
        const BYTE C = u.Byte(GEOMETRY + Geo::B674);
        if (W == 0 || width == 0 || C == 0)
            return Broke(TC_ERR_TZ_BITMAP, "the image records " + Num(W) + " words per cluster of " + Num(width) +
                                               " bytes, " + Num(C) + " table-zone wear clusters per LUN");
        const auto& list = in.pAddrMap->Clusters(TAB_KIND_TZ_WEAR);
        for (std::size_t k = 0; k < list.size(); ++k) {
            // Inverts the cluster order of the list. With C 2 and 2 LUNs per channel, cluster 5
            // belongs to channel 1 LUN 0 and is the second of that LUN's clusters, so its words
            // start at group W.
            const BYTE logCh = static_cast<BYTE>(k / (std::size_t{C} * lunsPerCh));
            const BYTE logLun = static_cast<BYTE>(k / C % lunsPerCh);
            const Lun* l = FindLun(logCh, logLun);
            if (l == nullptr)
                return Broke(TC_ERR_TZ_BITMAP, "table-zone wear cluster " + Num(k) + " falls on logical channel " +
                                                   Num(logCh) + " LUN " + Num(logLun) + ", not in the runtime lists");
            const ZONE_RANGE& r = zone.m_tabRange[l->zoneSlot];
            if (r.Empty())
                return Broke(TC_ERR_TZ_BITMAP, l->Name() + " has a table-zone wear cluster but no table zone");
            const DWORD first = static_cast<DWORD>(k % C) * W;
            const DWORD words = static_cast<DWORD>(list[k].data.size() / width);
            const DWORD last = logCh < 4 && logLun < 4 ? GetUdpTabZoneEnd(u, std::size_t{logCh} * 4 + logLun) : 0;
            // The cluster must have words up to the recorded zone end, but no more than W of them.
            // With W 1024, a cluster starting at group 1024 needs 476 words when the zone reaches
            // 1500.
            if (last > first && words < std::min(W, last - first))
                return Broke(TC_ERR_TZ_BITMAP, l->Name() + ": table-zone wear cluster " + Num(k) + " holds " +
                                                   Num(words) + " words, the table zone reaches group " + Num(last));
            const DWORD end = r.last / P;
            for (DWORD w = 0; w < words && first + w < end; ++w) {
                bool free = true;
                for (std::size_t i = 0; i < width && free; ++i) free = list[k].data[std::size_t{w} * width + i] == 0xFF;
                // Only groups without a wear word are compared. A group that has one is not
                // examined, so extra marks in its bitmap are not reported.
                if (!free) continue;
                const DWORD g = first + w;
                for (DWORD p = 0; p < P; ++p) {
                    // The bitmap runs by single blocks and not by groups. Group 5, plane 1 with P
                    // 2 is block 11, whose bits start at 3300 when Bp is 300.
                    const std::string bad = BadBlockBits(
                        [&](ULONGLONG t) { return BitmapClst(l->logCh, l->logLun, t); },
                        ULONGLONG{g * P + p} * Bp, Bp, bpOnes);
                    if (!bad.empty())
                        return Broke(TC_ERR_TZ_BITMAP, l->Name() + " group " + Num(g) + " plane " + Num(p) +
                                                           " is unusable for tables, its bitmap: " + bad);
                }
            }
        }
        return true;
    }

    // Code 46, first half: a list holds clusters of its own kind only.
    bool ListKinds() {
        for (DWORD kind = TAB_KIND_FIRST; kind <= TAB_KIND_LAST; ++kind)
            for (const ADDR_MAP_CLST& c : in.pAddrMap->Clusters(kind))
                if (c.kind != kind)
                    return Broke(TC_ERR_BITMAP, "the list of kind " + Num(kind) + " holds a cluster of kind " +
                                                    Num(c.kind));
        return true;
    }

    // Code 46: the bitmap marks the place of every table-1 cluster.
    bool Tab1Bits() {
        for (DWORD kind : {TAB_KIND_WEAR, TAB_KIND_CS, TAB_KIND_TZ_WEAR_BACKUP})
            for (const ADDR_MAP_CLST& c : in.pAddrMap->Clusters(kind)) {
                // Block offset, then page within the block, then slot. With PA 100, Bp 400 and tC
                // 4, page 205 slot 3 gives 2 * 400 + 5 * 4 + 3 = bit 823.
                const ULONGLONG t = ULONGLONG{c.linearPage / PA} * Bp + c.slot + ULONGLONG{c.linearPage % PA} * tC;
                const ADDR_MAP_CLST* bm = BitmapClst(c.logCh, c.logLun, t);
                if (bm == nullptr || !Bit(bm->data, t % clstBits))
                    return Broke(TC_ERR_BITMAP, "kind " + Num(kind) + " cluster at logical channel " + Num(c.logCh) +
                                                    " LUN " + Num(c.logLun) + " page " + Num(c.linearPage) +
                                                    " slot " + Num(c.slot) +
                                                    (bm == nullptr ? ": no bitmap cluster" : ": its bitmap bit is 0"));
            }
        return true;
    }

    // Code 47: every data group the wear table marks unusable is marked in
    // the CS table too.
    bool CsBits() {
        const WORD limit = u.Word(FDL_BLOCK_LIMIT);
        const BYTE C = u.Byte(GEOMETRY + Geo::B675);
        const ULONGLONG groupBits = ULONGLONG{P} * B;
        // Groups never straddle a cluster: whole groups per cluster, or
        // whole clusters per group.
        const ULONGLONG perClst = groupBits <= clstBits ? clstBits / groupBits : 0;
        const ULONGLONG clstPerGroup = (groupBits + clstBits - 1) / clstBits;
        // The LUN's block groups: the wear clusters' padding past them reads
        // 0xFFFF too.
        const DWORD groups = u.DWord(GEOMETRY + Geo::LAST_DIRECT_BLK) + 1;
        for (const Lun& l : luns) {
            // CS positions leave room for Q LUNs on each channel, used or not. With L 48 and Q 2,
            // channel 1 LUN 0 starts at position 96.
            const ULONGLONG lunPos = ULONGLONG{l.logCh} * L * Q + ULONGLONG{l.logLun} * L;
            for (DWORD g = 0; g < groups && g * P < limit; ++g) {
                const std::optional<bool> free = WordIsFree(TC_ERR_CS, TAB_KIND_WEAR, l, g, C);
                if (!free) return false;
                if (!*free) continue;
                // Skips the padding at the end of a cluster. With 6000 bits per group and 16384
                // per cluster, two groups fit, so group 5 starts at 2 * 16384 + 6000 = 38768. With
                // 20000 bits per group, each takes 2 clusters and group 5 starts at cluster 10.
                const ULONGLONG start = perClst != 0 ? g / perClst * clstBits + g % perClst * groupBits
                                                     : ULONGLONG{g} * clstPerGroup * clstBits;
                for (DWORD p = 0; p < P; ++p) {
                    // Bit numbers count from the LUN's first CS cluster, so lunPos is added only
                    // when the cluster is looked up.
                    const std::string bad =
                        BadBlockBits([&](ULONGLONG t) { return CsClst(lunPos + t / clstBits); },
                                     start + ULONGLONG{p} * B, B, csOnes);
                    if (!bad.empty())
                        return Broke(TC_ERR_CS, l.Name() + " group " + Num(g) + " plane " + Num(p) +
                                                    " has no wear word, its CS bits: " + bad);
                }
            }
        }
        return true;
    }

    const UNIVERSAL_DISK_PARAM_T& u;
    const std::vector<BYTE>& idx;
    const TAB_CHECK_INPUT& in;
    const CZone& zone;
    const BUILD_TABLE_SETTINGS& set;
    BYTE P = 0, T = 0;
    bool big = false;
    std::vector<Lun> luns;
    // Filled by Fail or Broke with the failure that ends the run.
    TAB_CHECK_RESULT res;
    // The bit tables' geometry (BitGeometry) and the placed clusters by place.
    DWORD clstBits = 0, tC = 0, dC = 0, lunsPerCh = 0, PA = 0, Bp = 0, bpOnes = 0, B = 0, csOnes = 0;
    // Bitmap clusters per LUN, CS clusters per LUN, and the LUN places reserved per channel in the
    // CS table.
    DWORD Lp = 0, L = 0, Q = 0;
    TAB_ADDR_FORMAT fmt{};
    // Keyed by cluster kind, then by PlaceKey; filled on demand in AtAddr.
    std::unordered_map<DWORD, std::unordered_map<ULONGLONG, const ADDR_MAP_CLST*>> placed;
};

}  // namespace

// The null test has to precede the Checker, whose constructor already dereferences two of these
// pointers. A missing input is reported with the zone layout code.
TAB_CHECK_RESULT CheckAlgTables(const UNIVERSAL_DISK_PARAM_T& udp, const std::vector<BYTE>& index,
                                const TAB_CHECK_INPUT& in) {
    if (in.pZone == nullptr || in.pAddrMap == nullptr || in.pSlcInfo == nullptr || in.pSet == nullptr)
        return {TC_ERR_ZONE_LAYOUT, "an input of the check is missing"};
    return Checker(udp, index, in).Run();
}
