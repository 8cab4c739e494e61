/*
 * Builds the regions of a binary parameter image, and a separate smaller image, from input
 * structures prepared by the caller. The fillers do not call each other. Most first preset their
 * own region to 0xFF or zero, so whatever they skip keeps that preset, then write values at fixed
 * offsets. A value that cannot be formed or does not fit ends the step with a failed result and a
 * reason, often with the region partly written. The header and super-index steps can also succeed
 * with a reason set, which is then a warning.
 */
#include "OfficialAlg/udp/UdpRegions.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "OfficialAlg/BuildBindRecord.h"
#include "flashconf/PindrelTag.h"
#include "flashconf/FDL.h"
#include "drivemodel/ChCeLunNo.h"

using namespace UdpG3;

namespace {

using u64 = std::uint64_t;

// Builds the failed result with its reason. A default-constructed result counts as success, which
// is why the steps end in an empty return or in a result whose text alone was set.
UDP_STEP_RESULT Fail(std::string why) { return {false, std::move(why)}; }

std::string Num(u64 v) { return std::to_string(v); }

// The field widths of the firmware's packed addresses: bits(v) fails past 31.
bool Bits(u64 v, BYTE& out) {
    // The range test has to come before the cast: 2^32 + 4 would otherwise be narrowed to 4 and
    // yield a plausible but wrong width.
    if (v > 0xFFFFFFFFull) return false;
    const auto e = GetExponent(static_cast<DWORD>(v));
    if (!e) return false;
    out = *e;
    return true;
}

// (2^w - 1) << s, or 1 << s for a width of 0; false when it leaves 32 bits.
bool Mask(unsigned w, unsigned s, DWORD& out) {
    // A width of 3 at shift 4 gives 7 << 4 = 0x70. The second test covers width 0 at shift 32,
    // which passes the first one although its single bit would land on bit 32.
    if (w + s > 32 || s >= 32) return false;
    const u64 ones = w == 0 ? 1 : (u64{1} << w) - 1;
    out = static_cast<DWORD>(ones << s);
    return true;
}

// Both numbers must be below 4 because a slot index is channel x 4 + LUN, which covers exactly the
// 16 slots. Channel 0 LUN 5 would otherwise share index 5 with channel 1 LUN 1.
bool InSlots(const UDP_LOG_BLK& b) { return b.byLogCh < 4 && b.byLogLun < 4; }

std::string SlotText(const UDP_LOG_BLK& b) {
    return "logical channel " + Num(b.byLogCh) + " LUN " + Num(b.byLogLun);
}

// The three 16-slot tables of a table-block map: erase count, LUN x p2(NB) +
// block and the third value; 0xFFFF in all three for an absent slot.
UDP_STEP_RESULT WriteTabBlkSlots(UNIVERSAL_DISK_PARAM_T& udp, std::size_t base, const UDP_TAB_BLK_SLOTS& slots,
                                 DWORD nb, std::size_t eraseOfs, std::size_t addrOfs, std::size_t pageOfs) {
    // The LUN is scaled by a power of two so that it sits in the bits above the block number. With
    // 1000 blocks the factor is 1024, so LUN 2 block 5 becomes 2053. When a slot does not fit, the
    // slots before it have already been written.
    const u64 p2 = GetPowerOf2Ceil(nb);
    for (std::size_t i = 0; i < SLOT_NUM; ++i) {
        const UDP_TAB_BLK_SLOT& s = slots[i];
        WORD erase = 0xFFFF, addr = 0xFFFF, page = 0xFFFF;
        if (s.present) {
            const u64 a = s.byLun * p2 + s.wBlk;
            if (a > 0xFFFF)
                return Fail("slot " + Num(i) + ": LUN " + Num(s.byLun) + " x " + Num(p2) + " + block " + Num(s.wBlk) +
                            " does not fit 16 bits");
            erase = s.wEraseCnt;
            addr = static_cast<WORD>(a);
            page = s.wThird;
        }
        udp.SetWord(base + eraseOfs + 2 * i, erase);
        udp.SetWord(base + addrOfs + 2 * i, addr);
        udp.SetWord(base + pageOfs + 2 * i, page);
    }
    return {};
}

// The caller must make sure that from + n lies within the text, since nothing is checked here. The
// cast matters because isdigit is undefined for negative char values.
bool AllDigits(const std::string& s, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Returns null for a type outside 3 to 5, which the header step turns into a failure before it
// builds the version text.
const char* ModelText(int mcuType) {
    switch (mcuType) {
        case 3: return "VaqTarqXT";
        case 4: return "VaqVoskXT";
        case 5: return "VaqPellXT";
        default: return nullptr;
    }
}

}  // namespace

UDP_STEP_RESULT FillUdpHeader(UNIVERSAL_DISK_PARAM_T& udp, const UDP_HEADER_INPUT& in) {
    udp.Fill(HEADER, HEADER_SIZE, 0xFF);
    // The second fill overrides the first, so the record itself starts from zero and only the
    // header bytes behind it keep 0xFF. Fields that are skipped below, such as the date, therefore
    // read as zero.
    udp.Fill(HEADER, HEADER_RECORD_SIZE, 0);
    UDP_STEP_RESULT res;

    std::memcpy(udp.bytes.data() + Hdr::TAG, Hdr::TAG_TEXT, Hdr::TAG_SIZE);
    const char* model = ModelText(in.mcuType);
    if (model == nullptr) return Fail("controller type " + Num(static_cast<u64>(in.mcuType)) + " has no model text");
    // The firmware reads exactly 24 bytes: longer text is cut, shorter is padded with zeros.
    const std::string version = (model + in.mpVer).substr(0, Hdr::VERSION_SIZE);
    std::memcpy(udp.bytes.data() + Hdr::VERSION, version.data(), version.size());

    const std::string& d = in.productionDate;
    // Only the digits are checked, so the separators at positions 4 and 7 may be anything:
    // 2024-03-07 and 2024/03/07 both give 2024, 3 and 7. The length test must stay first because
    // AllDigits indexes without a bound. A misshapen date only sets the warning text, and the step
    // carries on.
    if (d.size() >= 10 && AllDigits(d, 0, 4) && AllDigits(d, 5, 2) && AllDigits(d, 8, 2)) {
        udp.SetWord(Hdr::PROD_YEAR, static_cast<WORD>(std::stoi(d.substr(0, 4))));
        udp.SetByte(Hdr::PROD_MONTH, static_cast<BYTE>(std::stoi(d.substr(5, 2))));
        udp.SetByte(Hdr::PROD_DAY, static_cast<BYTE>(std::stoi(d.substr(8, 2))));
    } else {
        res.why = "PRODUCTION_DATE \"" + d + "\" is not shaped YYYY?MM?DD; the date stays zero";
    }

    // The fixed temperature wins over the maximum when both flags are set; with neither flag the
    // byte is 0. FillUdpG0 applies the same precedence and must stay in step with it.
    udp.SetByte(Hdr::TEMPERATURE, in.fixDeviceTemp ? in.byAdjustTemp : in.maxTempAt54 ? in.byMaxTemperature : 0);
    udp.SetByte(Hdr::LLF_RDT, in.llf && in.rdtTest ? 1 : 0);
    udp.SetDWord(Hdr::ZONE_WORD0, in.zoneCnt.words[0]);

    if (auto r = WriteTabBlkSlots(udp, HEADER, in.slotsA, in.dwLunBlkCnt, Hdr::TAB_BLK_ERASE_CNT, Hdr::TAB_BLK_ADDR,
                                  Hdr::TAB_BLK_PAGE);
        !r)
        return r;

    BYTE layer = 0;
    // Just these two flash names get a layer code. For them, any tag other than "28" counts as 48,
    // including one left empty; all other flashes keep 0.
    if (in.flashName == "2CB47832AA04" || in.flashName == "2CB47832AA05") {
        std::string tag;
        GetB0KBLayerTag(in.flashSelect, tag);
        layer = tag == "28" ? 28 : 48;
    }
    udp.SetByte(Hdr::LAYER_CODE, layer);
    const std::string modelTag = GetPindrelTag(in.flashSelect);
    // The search for 128 comes first, so a tag containing both numbers is recorded as 128. A tag
    // with neither gives 0.
    udp.SetByte(Hdr::WL_LAYERS, modelTag.find("128") != std::string::npos  ? 128
                                : modelTag.find("96") != std::string::npos ? 96
                                                                           : 0);

    const auto& w = in.zoneCnt.words;
    udp.SetDWord(Hdr::ZONE_WORDS123, w[1] + w[2] + w[3]);
    udp.SetDWord(Hdr::ZONE_WORD4, w[4]);

    // Only the erase counts are preset to 0xFFFF here. The first-row table is not, so a slot
    // without an algorithm block is told apart by its erase count and not by its row.
    udp.Fill(Hdr::ALG_BLK_ERASE_CNT, 2 * SLOT_NUM, 0xFF);
    for (const UDP_ALG_BLK& a : in.usedAlgBlks) {
        if (!InSlots(a.blk)) return Fail("used algorithm block on " + SlotText(a.blk) + " has no slot");
        // The 64-bit product keeps an oversized row visible to the test below. With 576 pages a
        // block, block 20 starts at row 11520, while block 120 would start at 69120 and is
        // refused. If two blocks name the same slot, the later one overwrites the earlier.
        const u64 row = u64{a.blk.dwBlk} * in.dwRealPageOfBlk;
        if (row > 0xFFFF)
            return Fail("used algorithm block " + Num(a.blk.dwBlk) + " starts at row " + Num(row) +
                        ", beyond 16 bits");
        const std::size_t slot = a.blk.byLogCh * 4u + a.blk.byLogLun;
        udp.SetWord(Hdr::ALG_BLK_ERASE_CNT + 2 * slot, a.wEraseCnt);
        udp.SetWord(Hdr::ALG_BLK_FIRST_ROW + 2 * slot, static_cast<WORD>(row));
    }

    udp.SetDWord(Hdr::ZONE_WORD2, w[2]);
    udp.SetDWord(Hdr::ZONE_WORD1, w[1]);
    udp.SetDWord(Hdr::ZONE_WORD3, w[3]);
    udp.SetByte(Hdr::ZONE_CLOSE, in.zoneCnt.byClose);
    udp.SetByte(Hdr::PLANES, in.byPlanes);
    udp.SetWord(Hdr::CUSTOMER_INFO, in.wCustomerInfo);

    // Must precede the subtractions below: they are unsigned, and a capacity smaller than the
    // extern area would wrap to a huge user capacity.
    if (in.dwSecCap < Hdr::EXTERN_SECTORS)
        return Fail("sector capacity " + Num(in.dwSecCap) + " is below the " + Num(Hdr::EXTERN_SECTORS) +
                    " sectors of the extern area");
    udp.SetDWord(Hdr::SEC_CAP, in.dwSecCap);
    udp.SetDWord(Hdr::USER_CAP, in.dwSecCap - Hdr::EXTERN_SECTORS);
    udp.SetDWord(Hdr::USER_CAP2, in.dwSecCap - Hdr::EXTERN_SECTORS);
    udp.SetDWord(Hdr::ALL_ONES, 0xFFFFFFFF);
    udp.SetDWord(Hdr::EXTERN_CAP, Hdr::EXTERN_SECTORS);
    // Returns res and not an empty result, so that a date warning set near the top reaches the
    // caller.
    return res;
}

// Uses the same slot encoding as the header's tables, but with its own offsets inside this region.
// The block count must be the one the header step was given, or the two maps would scale their
// LUNs differently.
UDP_STEP_RESULT FillUdpBlkMapB(UNIVERSAL_DISK_PARAM_T& udp, const UDP_TAB_BLK_SLOTS& slotsB, DWORD lunBlkCnt) {
    udp.Fill(BLK_MAP_B, BLK_MAP_B_SIZE, 0xFF);
    return WriteTabBlkSlots(udp, BLK_MAP_B, slotsB, lunBlkCnt, MapB::ERASE_CNT, MapB::ADDR, MapB::PAGE);
}

UDP_STEP_RESULT FillUdpTabBlkRegion(UNIVERSAL_DISK_PARAM_T& udp, const UDP_TAB_BLK_INPUT& in) {
    udp.Fill(TAB_BLK, TAB_BLK_SIZE, 0);
    const UDP_TAB_ADDR_WIDTHS& wd = in.widths;
    DWORD addr = 0;
    // Leaves the packed address in addr as a side effect, so each successful call must be followed
    // by its write before the next call replaces the value. A page number beyond 32 bits is
    // treated like an address that cannot be packed. The cluster within the page is always 0.
    auto pack = [&](const UDP_LOG_BLK& b, DWORD blk) {
        const u64 page = u64{blk} * in.dwAlignedPages;
        addr = page > 0xFFFFFFFFull ? TAB_ADDR_NONE
                                    : PackTabAddr(wd.dwLunsPerCh, wd.dwZonePages, wd.dwClstPerPage, b.byLogCh,
                                                  b.byLogLun, 0, static_cast<DWORD>(page));
        return addr != TAB_ADDR_NONE;
    };
    auto failAddr = [&](const UDP_LOG_BLK& b, DWORD blk) {
        return Fail("no table address for block " + Num(blk) + " on " + SlotText(b) + " (CE x LUN " +
                    Num(wd.dwLunsPerCh) + ", zone pages " + Num(wd.dwZonePages) + ", clusters per page " +
                    Num(wd.dwClstPerPage) + ", PA " + Num(in.dwAlignedPages) + ")");
    };

    const UDP_LOG_BLK& r1 = in.firstReserved;
    if (!pack(r1, r1.dwBlk)) return failAddr(r1, r1.dwBlk);
    udp.SetDWord(TAB_BLK + TabBlk::FIRST_RESERVED, addr);
    if (!pack(r1, r1.dwBlk + 1)) return failAddr(r1, r1.dwBlk + 1);
    udp.SetDWord(TAB_BLK + TabBlk::FIRST_RESERVED_NEXT, addr);
    udp.SetDWord(TAB_BLK + TabBlk::ALL_ONES, 0xFFFFFFFF);
    const UDP_LOG_BLK& r2 = in.secondReserved;
    if (!pack(r2, r2.dwBlk)) return failAddr(r2, r2.dwBlk);
    udp.SetDWord(TAB_BLK + TabBlk::SECOND_RESERVED, addr);
    udp.SetWord(TAB_BLK + TabBlk::FIRST_RESERVED_ERASE_CNT, in.wFirstReservedEraseCnt);
    udp.SetByte(TAB_BLK + TabBlk::DEBUG_MODE, in.byDebugMode);

    // Without virtual groups, only the first bind address is marked with all ones; the group
    // count, the bind counts and the remaining addresses keep the zero fill. The table-cluster
    // size is not needed in this case and so is not checked.
    if (in.dwVirtualGroupCnt == 0) {
        udp.SetDWord(TAB_BLK + TabBlk::BIND_ADDRS, 0xFFFFFFFF);
        return {};
    }
    udp.SetDWord(TAB_BLK + TabBlk::VIRTUAL_GROUP_CNT, in.dwVirtualGroupCnt);
    if (in.byTabClstSectors == 0) return Fail("table clusters of 0 sectors");
    const DWORD clstBytes = DWORD{in.byTabClstSectors} * 512;
    // Rounds 5216 bytes up to whole table clusters: clusters of 4 sectors hold 2048 bytes and give
    // 3, clusters of 2 sectors give 6. The zero test above protects this division.
    udp.SetByte(TAB_BLK + TabBlk::BIND_CLST_CNT, static_cast<BYTE>((5216 + clstBytes - 1) / clstBytes));
    udp.SetByte(TAB_BLK + TabBlk::BIND_ENTRY_CNT, static_cast<BYTE>(in.byPlanes * in.bindBlks.size()));
    // The entries end where the group count starts; a fifth would overwrite it.
    const std::size_t k = std::size_t{in.byPlanes} * in.bindBlks.size();
    if (k > TabBlk::BIND_ADDR_MAX)
        return Fail(Num(in.bindBlks.size()) + " bind blocks x " + Num(in.byPlanes) + " planes exceed the " +
                    Num(TabBlk::BIND_ADDR_MAX) + " address entries");
    std::size_t ofs = TAB_BLK + TabBlk::BIND_ADDRS;
    for (const UDP_LOG_BLK& b : in.bindBlks)
        for (DWORD p = 0; p < in.byPlanes; ++p, ofs += 4) {
            if (!pack(b, b.dwBlk + p)) return failAddr(b, b.dwBlk + p);
            udp.SetDWord(ofs, addr);
        }
    return {};
}

UDP_STEP_RESULT FillUdpSuperIndexRegion(UNIVERSAL_DISK_PARAM_T& udp, const UDP_SUPER_INDEX_INPUT& in) {
    // The 0xFF fill is what the search for a free place relies on: a word of 0xFFFF means that the
    // place is unused. Filling this part with anything else would make every place look taken.
    udp.Fill(SUPER_INDEX, SuperIdx::BLOCKS_SIZE, 0xFF);
    udp.Fill(SUPER_INDEX + SuperIdx::BLOCKS_SIZE, SUPER_INDEX_SIZE - SuperIdx::BLOCKS_SIZE, 0);
    const std::array<WORD, 16>* seg = in.byPlanes == 4   ? &in.segCnt4Plane
                                      : in.byPlanes == 2 ? &in.segCnt2Plane
                                      : in.byPlanes == 1 ? &in.segCnt1Plane
                                                         : nullptr;
    if (seg == nullptr) return Fail("plane count " + Num(in.byPlanes) + " is not 1, 2 or 4");

    UDP_STEP_RESULT res;
    for (const UDP_LOG_BLK& b : in.superIndexBlks) {
        if (!InSlots(b)) return Fail("super-index block on " + SlotText(b) + " has no slot");
        // Each slot owns PLACES consecutive words. A block goes into the first free one, so the
        // order of the input list decides the order within a slot.
        const std::size_t first = SUPER_INDEX + SuperIdx::BLOCKS + 2 * SuperIdx::PLACES * (b.byLogCh * 4u + b.byLogLun);
        std::size_t place = 0;
        while (place < SuperIdx::PLACES && udp.Word(first + 2 * place) != 0xFFFF) ++place;
        if (place == SuperIdx::PLACES) {
            // A surplus block is dropped and the step still succeeds with a warning. If several
            // are dropped, only the last one is named.
            res.why = "super-index block " + Num(b.dwBlk) + " on " + SlotText(b) + " finds its four places taken";
            continue;
        }
        // Stored as a number per plane, rounded down: block 1234 with 4 planes is written as 308.
        // The plane count was limited to 1, 2 or 4 above, so the division cannot meet a zero.
        udp.SetWord(first + 2 * place, static_cast<WORD>(b.dwBlk / in.byPlanes));
    }
    for (std::size_t i = 0; i < in.tuning.size(); ++i) udp.SetByte(SUPER_INDEX + SuperIdx::TUNING + i, in.tuning[i]);
    for (std::size_t i = 0; i < seg->size(); ++i) udp.SetWord(SUPER_INDEX + SuperIdx::SEG_CNT + 2 * i, (*seg)[i]);
    return res;
}

namespace {

// One row of the die-count lookup. In every row of the table below, count repeats the high byte of
// code; the fallback for other die counts does not follow that pattern.
struct DieLayout {
    WORD code;
    BYTE count;
    WORD flags;
};

// Row n - 1 belongs to n dies, so the row order must not change. Counts of 5 and 7 have rows of
// all ones, while 0 and anything above 10 give the fallback 0x2000 with zeros.
DieLayout GetDieLayout(DWORD dies) {
    static constexpr DieLayout kTable[] = {
        {0x0100, 1, 0x0001},  {0x0601, 6, 0x0101},  {0x0901, 9, 0x0102},    {0x0C02, 12, 0x0102},
        {0xFFFF, 0xFF, 0xFFFF}, {0x0C03, 12, 0x0102}, {0xFFFF, 0xFF, 0xFFFF}, {0x0C04, 12, 0x0001},
        {0x0B04, 11, 0x0001}, {0x0B05, 11, 0x0001},
    };
    if (dies >= 1 && dies <= std::size(kTable)) return kTable[dies - 1];
    return {0x2000, 0, 0x0000};
}

// The comma field k (0-based) of a text; empty past its end.
std::string CommaField(const std::string& text, std::size_t k) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < k; ++i) {
        start = text.find(',', start);
        if (start == std::string::npos) return std::string();
        ++start;
    }
    // For the last field find returns npos; the length is then larger than the rest of the text,
    // and substr stops at its end. For "a,b,c" and k = 1, start is 2, the next comma is at 3 and
    // the result is "b".
    return text.substr(start, text.find(',', start) - start);
}

// Rounds up, and gives 0 for a = 0. The divisor must not be zero; callers check or derive it
// beforehand.
u64 CeilDiv(u64 a, u64 b) { return (a + b - 1) / b; }

}  // namespace

UDP_STEP_RESULT FillUdpGeometry(UNIVERSAL_DISK_PARAM_T& udp, const UDP_GEOMETRY_INPUT& in) {
    udp.Fill(GEOMETRY, GEOMETRY_SIZE, 0);
    // These writers take offsets relative to the region and silently keep only the low bits of a
    // value. The variants ending in p also record the first overflow, but still write the narrowed
    // value.
    auto b8 = [&udp](std::size_t ofs, u64 v) { udp.SetByte(GEOMETRY + ofs, static_cast<BYTE>(v)); };
    auto w16 = [&udp](std::size_t ofs, u64 v) { udp.SetWord(GEOMETRY + ofs, static_cast<WORD>(v)); };
    auto d32 = [&udp](std::size_t ofs, u64 v) { udp.SetDWord(GEOMETRY + ofs, static_cast<DWORD>(v)); };
    // Values built on a power of two must fit their field; the first that
    // does not fails the region once the rest is written.
    std::string unfit;
    auto fit = [&](std::size_t ofs, u64 v, u64 max) {
        if (v > max && unfit.empty()) unfit = "geometry byte " + Num(ofs) + ": " + Num(v) + " does not fit its field";
        return v;
    };
    auto w16p = [&](std::size_t ofs, u64 v) { w16(ofs, fit(ofs, v, 0xFFFF)); };
    auto d32p = [&](std::size_t ofs, u64 v) { d32(ofs, fit(ofs, v, 0xFFFFFFFF)); };
    // The readers return what was actually stored, already narrowed. Many later fields are
    // computed from earlier ones through them, so a field must be written before it is read back,
    // or it reads as zero.
    auto g8 = [&udp](std::size_t ofs) { return udp.Byte(GEOMETRY + ofs); };
    auto g32 = [&udp](std::size_t ofs) { return udp.DWord(GEOMETRY + ofs); };

    // Sectors per data cluster, narrowed to its byte field before use. A product of 256 thus
    // becomes 0 and is refused below instead of being used as a divisor.
    const u64 D = static_cast<BYTE>(in.byDmaCntOfDataClst * in.wDataClstDmaLen);
    const u64 T = static_cast<BYTE>(in.byDmaCntOfTabClst * in.wTabClstDmaLen);
    if (T != 2 && T != 4) return Fail("table clusters of " + Num(T) + " sectors; 2 or 4 are laid out");
    if (D == 0) return Fail("data clusters of 0 sectors");
    const u64 P = in.byPlanes, PA = in.dwAlignedPages, SP = in.dwSlcLayoutPages, NB = in.dwLunBlkCnt;
    if (P == 0 || PA == 0) return Fail("plane count " + Num(P) + ", aligned pages " + Num(PA));
    const u64 dC = static_cast<BYTE>(in.byDataSectors / D);
    const u64 tC = static_cast<BYTE>(in.byTabSectors / T);
    if (dC == 0 || tC == 0)
        return Fail("clusters per page: data " + Num(dC) + " (" + Num(in.byDataSectors) + " / " + Num(D) +
                    "), table " + Num(tC) + " (" + Num(in.byTabSectors) + " / " + Num(T) + ")");
    // The zone end is a last block number, so one is added to get a count. This is done in 64
    // bits, so an end of 0xFFFFFFFF does not wrap to 0.
    const u64 CH = in.byChannels, CL = u64{in.byCes} * in.byLuns, n1 = u64{in.dwMaxTabZoneEnd} + 1;
    const u64 p2NB = GetPowerOf2Ceil(in.dwLunBlkCnt);
    const u64 p2Slc = GetPowerOf2Ceil(in.wSlcPageOfBlk);

    BYTE bCH, bCL, bDC, bTC, bRow, bZ, bPg, bSP, bPP;
    if (!Bits(CH, bCH) || !Bits(CL, bCL) || !Bits(dC, bDC) || !Bits(tC, bTC) || !Bits(PA * p2NB, bRow) ||
        !Bits(n1 * PA, bZ) || !Bits(PA, bPg) || !Bits(SP, bSP) || !Bits(P * PA, bPP))
        return Fail("an address width cannot be formed: CH " + Num(CH) + ", CE x LUN " + Num(CL) + ", dC " +
                    Num(dC) + ", tC " + Num(tC) + ", PA " + Num(PA) + ", p2(NB) " + Num(p2NB) + ", n + 1 " +
                    Num(n1) + ", SP " + Num(SP) + ", P " + Num(P));
    if (bSP > bPg) return Fail("SLC layout pages " + Num(SP) + " need more bits than aligned pages " + Num(PA));
    // The number of bits by which the aligned page field exceeds the SLC one. With widths of 10
    // and 8, s is 2 and tBytesS below is four times tBytes. The test above keeps this unsigned
    // difference from going negative.
    const unsigned s = bPg - bSP;

    b8(Geo::D, D);
    b8(Geo::T, T);
    b8(Geo::DC, dC);
    b8(Geo::TC, tC);
    b8(Geo::B_CH, bCH);
    b8(Geo::B_CL, bCL);
    b8(Geo::B_DC, bDC);
    b8(Geo::B_TC, bTC);
    b8(Geo::B_ROW, bRow);
    b8(Geo::DATA_CLST_SHIFT, bDC);
    // From bit 0 upward, a data address holds cluster, row, CE x LUN and channel, each shift being
    // the sum of the widths below it. With bDC 2, bRow 20 and bCL 1, the row starts at bit 2, CE x
    // LUN at 22 and the channel at 23. Table addresses follow the same order, with bTC and bZ as
    // the lower widths.
    b8(Geo::DATA_CH_SHIFT, bCL + bRow + bDC);
    b8(Geo::DATA_CL_SHIFT, bRow + bDC);
    b8(Geo::B_Z, bZ);
    b8(Geo::TAB_CLST_SHIFT, bTC);
    b8(Geo::TAB_CH_SHIFT, bCL + bTC + bZ);
    b8(Geo::TAB_CL_SHIFT, bTC + bZ);
    d32(Geo::HIGH_HALF, 0xFFFF0000);
    const u64 p2n1 = GetPowerOf2Ceil(static_cast<DWORD>(std::min<u64>(n1, 0xFFFFFFFF)));
    // The block number lies above the page bits and the cluster bits. With p2NB 1024, bDC 2 and
    // bPg 10, the mask is 1023 << 12 = 0x3FF000.
    d32p(Geo::DATA_BLK_MASK, ((p2NB - 1) << bDC) << bPg);
    d32p(Geo::TAB_BLK_MASK, ((p2n1 - 1) << bTC) << bPg);

    struct MaskRule {
        std::size_t ofs;
        unsigned width, shift;
    };
    // The shifts are read back from the region, so this table must stay below the writes of the
    // shift fields. Each mask has to match its shift, and a field reaching past bit 31 fails the
    // region.
    const MaskRule masks[] = {
        {Geo::DATA_CH_MASK, bCH, g8(Geo::DATA_CH_SHIFT)}, {Geo::DATA_CL_MASK, bCL, g8(Geo::DATA_CL_SHIFT)},
        {Geo::DATA_ROW_MASK, bRow, bDC},                  {Geo::DATA_CLST_MASK, bDC, 0},
        {Geo::TAB_CH_MASK, bCH, g8(Geo::TAB_CH_SHIFT)},   {Geo::TAB_CL_MASK, bCL, g8(Geo::TAB_CL_SHIFT)},
        {Geo::TAB_PAGE_MASK, bZ, bTC},                    {Geo::TAB_CLST_MASK, bTC, 0},
    };
    for (const MaskRule& m : masks) {
        DWORD v = 0;
        if (!Mask(m.width, m.shift, v))
            return Fail("mask of " + Num(m.width) + " bits at bit " + Num(m.shift) + " (geometry byte " + Num(m.ofs) +
                        ") leaves 32 bits");
        d32(m.ofs, v);
    }

    const u64 tBytes = T * 4096;  // table-cluster bytes in units the firmware counts
    const u64 tBytesS = tBytes << s;
    // These words build on one another, so their order matters. For T = 4, tBytes is 16384, W60 is
    // 0x3FFF and W68 is its complement without the top bit, 0x7FFFC000. W84 needs both W76 and W80
    // in place.
    d32(Geo::W60, tBytes - 1);
    d32(Geo::W64, tBytesS - 1);
    d32(Geo::W68, ~(g32(Geo::W60) | 0x80000000u));
    d32(Geo::W72, ~(g32(Geo::W64) | 0x80000000u));
    d32(Geo::W76, (PA * tC - 1) ^ g32(Geo::W64));
    d32p(Geo::W80, GetPowerOf2Ceil(static_cast<DWORD>(SP)) * tC - 1);
    d32(Geo::W84, static_cast<DWORD>(~g32(Geo::W76) ^ g32(Geo::W80)) % tBytesS);
    // The divisor equals the number of bits in a table cluster, T x 512 x 8, and the result is
    // rounded up. With tC 4, p2Slc 256, n1 40 and T 4, this is 40960 / 16384, stored as 3.
    w16p(Geo::TAB_UNITS, CeilDiv(tC * p2Slc * n1, tBytes));

    b8(Geo::B156, bTC + bPP);
    b8(Geo::B157, bDC + bPP);
    b8(Geo::B158, g8(Geo::TAB_CL_SHIFT) - g8(Geo::B156));
    b8(Geo::B159, g8(Geo::DATA_CL_SHIFT) - g8(Geo::B157));
    // The three values serve as shift counts right below. If the row field is narrower than the
    // plane and page bits, B159 goes negative, wraps to a large byte and is caught by the same
    // test.
    if (g8(Geo::B156) >= 32 || g8(Geo::B157) >= 32 || g8(Geo::B159) >= 32)
        return Fail("page-field widths " + Num(g8(Geo::B156)) + ", " + Num(g8(Geo::B157)) + ", " +
                    Num(g8(Geo::B159)) + " leave 32 bits");
    w16(Geo::W160, u64{1} << g8(Geo::B159));
    w16(Geo::W162, (u64{1} << g8(Geo::B159)) >> 2);
    d32(Geo::W164, (u64{1} << g8(Geo::B156)) - 1);
    d32(Geo::W168, g32(Geo::W164) | 0x80000000u);
    d32(Geo::W172, (u64{1} << g8(Geo::B157)) - 1);
    d32(Geo::W176, g32(Geo::W172) | 0x80000000u);
    BYTE b180, b181;
    if (!Bits(tBytes, b180) || !Bits(tBytesS, b181)) return Fail("table-cluster bytes " + Num(tBytesS) + " leave 32 bits");
    b8(Geo::B180, b180);
    b8(Geo::B181, b181);
    b8(Geo::B182, g8(Geo::DATA_CL_SHIFT) - b180);
    b8(Geo::B183, g8(Geo::TAB_CL_SHIFT) - b181);
    b8(Geo::B184_S, s);
    b8(Geo::B185, g8(Geo::TAB_CLST_SHIFT) - s + bPg);
    // Equivalent to 49 / T rounded up: 13 for T = 4 and 25 for T = 2. The next line is 4 / T
    // rounded up, giving 1 and 2.
    b8(Geo::B186, (T + 48) / T);
    b8(Geo::B187, (T + 3) / T);
    w16(Geo::DATA_CLST_BYTES, D * 512);
    w16(Geo::TAB_CLST_BYTES, T * 512);
    const u64 slc = in.wSlcPageOfBlk;
    d32(Geo::W192, P * slc * tC);
    w16(Geo::W196, T * 128);
    w16(Geo::W198, P * in.wAlgUsePageOfBlk);
    w16(Geo::W200, P * slc);
    w16(Geo::W202, P * slc);
    w16(Geo::W204, dC * P * slc);
    w16(Geo::W206, dC * P * slc);
    d32(Geo::W220, PA * dC * P);
    d32p(Geo::W224, tC * p2Slc * P);
    // An eighth of the data clusters in one block across all planes, narrowed to 16 bits. With PA
    // 1024, dC 4 and P 2, W220 is 8192 and E is 1024. E2 is the same for table clusters.
    const u64 E = static_cast<WORD>(g32(Geo::W220) >> 3);
    const u64 E2 = static_cast<WORD>(g32(Geo::W224) >> 3);
    w16(Geo::E, E);
    w16(Geo::E2, E2);
    const u64 tSecBytes = T * 512;
    if (E == 0 || E2 == 0) return Fail("E " + Num(E) + " or E2 " + Num(E2) + " is 0 and cannot divide");
    // B208 and W228 are a pair of which exactly one is nonzero. If E fits into a table cluster,
    // W228 tells how many fit; otherwise B208 tells how many clusters one E needs. With 2048-byte
    // clusters, E = 1024 gives W228 = 2, and E = 4096 gives B208 = 2. B209 and W230 do the same
    // for E2.
    b8(Geo::B208, E <= tSecBytes ? 0 : CeilDiv(E, tSecBytes));
    b8(Geo::B209, E2 <= tSecBytes ? 0 : CeilDiv(E2, tSecBytes));
    w16(Geo::W228, E <= tSecBytes ? tSecBytes / E : 0);
    w16(Geo::W230, E2 <= tSecBytes ? tSecBytes / E2 : 0);
    w16p(Geo::W210, p2Slc * tC);
    w16(Geo::SLC_PAGES, slc);
    WORD wear = 0;
    if (!in.dwaWearZero) {
        wear = in.wDwaThresholdH;
        // A configured 0xFFFF stands for no explicit threshold and selects a default by flash
        // name. The dwaWearZero flag overrides both and leaves 0.
        if (wear == 0xFFFF) wear = in.flashSelect.find("128GB") != std::string::npos ? 50 : 200;
    }
    w16(Geo::WEAR_THRESHOLD, wear);
    w16(Geo::W216, 8);
    w16(Geo::W218, P * PA);
    b8(Geo::B236, (tC + 15) / tC);
    b8(Geo::B237, 16);
    b8(Geo::B238, 2);
    b8(Geo::B239, 2);

    // Per-slot zone values.
    for (std::size_t i = 0; i < SLOT_NUM; ++i) {
        // Zone ends are stored per plane. A slot without a value keeps the zero from the initial
        // fill.
        if (in.tabZoneEnd[i]) d32(Geo::TAB_ZONE_END + 4 * i, *in.tabZoneEnd[i] / P);
        if (in.cacheZoneEnd[i]) d32(Geo::CACHE_END + 4 * i, *in.cacheZoneEnd[i] / P);
        if (in.dwaLast[i]) d32(Geo::DWA_LAST + 4 * i, *in.dwaLast[i] / P);
    }
    d32(Geo::LAST_DIRECT_BLK, (NB - 1) / P);
    d32(Geo::MAX_CACHE_END, in.dwMaxCacheEnd / P);
    d32(Geo::MAX_DWA_END, in.dwMaxDwaEnd / P);

    const u64 g = in.dwFirstLunCacheGood / P;
    if (!in.slcAlgDebug) {
        // Signed arithmetic, so that a shortage shows up as a negative number instead of wrapping.
        // With diff 10, dC 4, P 2 and slc 256, the threshold is half of 20480, or 10240. In SLC
        // debug mode neither the check nor the thresholds apply, and the fields stay zero.
        const long long diff = static_cast<long long>(g) - in.dwOpSeqBindBlk - in.dwDzCacheExitTh;
        if (diff <= 0)
            return Fail("good cache-zone blocks per plane " + Num(g) + " leave no room above OP_SEQ_BIND_BLK " +
                        Num(in.dwOpSeqBindBlk) + " and DZ_CACHE_EXIT_RECY_FREE_BLK_TH " + Num(in.dwDzCacheExitTh));
        for (std::size_t i = 0; i < SLOT_NUM; ++i)
            if (in.tabZoneEnd[i]) d32(Geo::CACHE_THRESHOLD + 4 * i, (dC * (P * slc) * static_cast<u64>(diff)) >> 1);
    }
    if (in.slcAlgDebug && in.wAlgUsePageOfBlk == 0) return Fail("ALG_USE_PAGE_OF_BLK is 0 and cannot divide");
    for (std::size_t i = 0; i < SLOT_NUM; ++i) {
        if (!in.tabZoneEnd[i]) continue;
        if (!in.lunBlkCnt[i]) return Fail("slot " + Num(i) + " has no entry in the LUN block-count list");
        // Dividing by P first rounds the block count down to whole plane groups: 1001 blocks on 2
        // planes count as 500. In debug mode the next line replaces wAlgUsePageOfBlk by slc; the
        // division is exact because the value is a multiple of it.
        u64 v = *in.lunBlkCnt[i] / P * dC * (P * in.wAlgUsePageOfBlk);
        if (in.slcAlgDebug) v = v * slc / in.wAlgUsePageOfBlk;
        d32(Geo::LUN_PAGES + 4 * i, v);
    }
    for (const UDP_DWA_GOOD& e : in.dwaGood) {
        // This index counts CE and LUN separately, unlike channel x 4 + LUN elsewhere. With 2 LUNs
        // per chip, channel 1 CE 1 LUN 0 falls on 0 + 2 + 4 = 6. The bound keeps the write inside
        // the 16 entries.
        const u64 idx = u64{e.byCe} * in.byLunOfChip + e.byLogCh * 4u + e.byLun;
        if (idx >= SLOT_NUM)
            return Fail("DWA good-block entry of logical channel " + Num(e.byLogCh) + " CE " + Num(e.byCe) + " LUN " +
                        Num(e.byLun) + " falls on index " + Num(idx));
        w16(Geo::DWA_GOOD + 2 * idx, e.dwGood / P);
    }
    for (std::size_t i = 0; i < SLOT_NUM; ++i) {
        if (!in.tabZoneEnd[i]) continue;
        w16(Geo::CACHE_GOOD + 2 * i, g);
        if (in.goodBlks[i]) w16(Geo::GOOD_BLKS + 2 * i, *in.goodBlks[i]);
    }

    // B183 is the difference of two bit positions; a negative one wraps in its byte to more than
    // 32 and is refused here. A width of exactly 32 is still valid because the mask is built in 64
    // bits.
    if (g8(Geo::B183) > 32 || b181 >= 32)
        return Fail("table-cluster field of " + Num(g8(Geo::B183)) + " bits at bit " + Num(b181) + " leaves 32 bits");
    d32p(Geo::W668, ((u64{1} << g8(Geo::B183)) - 1) << b181);
    w16(Geo::W672, T * 256);
    b8(Geo::B674, CeilDiv(n1 / P, T * 256));
    b8(Geo::B675, CeilDiv(NB / P, T * 256));
    w16(Geo::WEAR_CLASS_DAT, in.wWearClassDat);
    w16(Geo::WEAR_CLASS_TAB, in.wWearClassTab);
    w16(Geo::WEAR_CLASS_CACHE, in.wWearClassCache);
    b8(Geo::B682, 1);
    b8(Geo::DWA_CFG_EN, in.dwDwaAreaCfgEn);
    d32(Geo::DWA_SIZE, in.dwDwaAreaCfgEn != 0 ? in.dwDwaAreaSize : 0xFFFFFFFF);
    b8(Geo::B688, 1);
    w16p(Geo::W690, p2Slc - 1);
    if (D > 32) return Fail("data clusters of " + Num(D) + " sectors need more than 32 sector bits");
    // One bit per sector of a data cluster: D = 8 gives 0xFF. D = 32 gives all ones, which works
    // only because the shift is done in 64 bits.
    d32(Geo::SECTOR_BITS, (u64{1} << D) - 1);
    d32(Geo::W696, P * in.wPageOfBlk * dC);

    // Die groups of about 128 KB of data pages each.
    const u64 groupBytes = P * CH * in.byDataSectors * 512;
    if (groupBytes == 0 || CL == 0) return Fail("die groups: P x CH x dS " + Num(groupBytes) + ", CE x LUN " + Num(CL));
    // Takes enough dies to reach 131072 bytes, but never more than there are. With P 2, CH 2 and
    // 32 data sectors, groupBytes is 65536 and groups have 2 dies. For CL 5 this gives q = 2, and
    // the last group takes the leftover die: groups of 2 and 3 starting at 0 and 2. Unused entries
    // hold count 0 and first 0xFF.
    const u64 groupSize = std::min<u64>(CeilDiv(131072, groupBytes), CL);
    const u64 q = CL / groupSize;
    const u64 lastCnt = groupSize + CL % groupSize;
    for (u64 k = 0; k < 4; ++k) {
        b8(Geo::GROUP_CNT + k, k < q ? (k + 1 == q ? lastCnt : groupSize) : 0);
        b8(Geo::GROUP_FIRST + k, k < q ? k * groupSize : 0xFF);
    }
    b8(Geo::LAST_GROUP_CNT, lastCnt);
    b8(Geo::GROUP_SIZE, groupSize);
    w16(Geo::FIRST_CACHE_GOOD, g);
    b8(Geo::GROUP_NUM, q);
    b8(Geo::B713, D >> 3);
    b8(Geo::B714, CommaField(in.flashTypeText, 4) == "8M3M" ? 3 : 1);
    b8(Geo::B715, in.dwTlcOpAddrType == 1 ? 1 : 0);
    for (u64 k = 0; k < 4; ++k) b8(Geo::CH_PER_DIE + k, k < CL ? CH : 0);
    unsigned log2PA = 0;
    while ((PA >> (log2PA + 1)) != 0) ++log2PA;
    unsigned log2P = 0;
    while ((P >> (log2P + 1)) != 0) ++log2P;
    if (log2PA + log2P > 32) return Fail("plane-address bits past bit 31");
    DWORD planeBits = 0;
    // Sets the log2P bits directly above the page bits: PA 1024 and P 4 give bits 10 and 11, or
    // 0xC00. Both logarithms are rounded down. A single plane leaves the mask at 0.
    for (unsigned i = 0; i < log2P; ++i) planeBits |= DWORD{1} << (log2PA + i);
    d32(Geo::PLANE_BITS, planeBits);
    b8(Geo::B724, 0);
    b8(Geo::PAGE_BITS, log2PA);

    const u64 freeSum = u64{in.dwFreeBlkCntMax} + in.dwWasteBlkCntMax;
    if (in.dwFreeBlkCntMax > 12 || in.dwWasteBlkCntMax > 8)
        return Fail("ALG_FREE_BLK_CNT_MAX " + Num(in.dwFreeBlkCntMax) + " or ALG_WASTE_BLK_CNT_MAX " +
                    Num(in.dwWasteBlkCntMax) + " above 12 and 8");
    // Signed, because g may be smaller than q + 6; a negative result then falls back to the exit
    // threshold. With g 100 and q 2, z is 92 / 5 = 18. The limits of 12 and 8 above keep freeSum
    // at 20 or less.
    const long long z = (static_cast<long long>(g) - static_cast<long long>(q + 6)) / 5;
    b8(Geo::CACHE_FREE_TH, z > static_cast<long long>(in.dwDzCacheExitTh) ? std::min<u64>(freeSum, z)
                                                                           : in.dwDzCacheExitTh);
    const u64 y = static_cast<WORD>(g32(Geo::LAST_DIRECT_BLK) - in.dwMaxGoodBlks - g32(Geo::MAX_CACHE_END) - 1) / 5;
    b8(Geo::TLC_FREE_TH, y > in.dwDzTlcExitTh ? std::min<u64>(freeSum, y) : in.dwDzTlcExitTh);
    BYTE bP = 0;
    if (P != 1 && !Bits(P, bP)) return Fail("plane count " + Num(P));
    b8(Geo::B728, P == 1 ? 0 : bP);
    b8(Geo::B729, P != 1 ? (1u << bP) - 1 : 0);
    w16(Geo::W730, PA);
    const DieLayout dl = GetDieLayout(static_cast<DWORD>(CH * CL));
    w16(Geo::DIE_LAYOUT, dl.code);
    b8(Geo::DIE_LAYOUT_CNT, dl.count);
    w16(Geo::DIE_LAYOUT_FLAGS, dl.flags);
    b8(Geo::K2_MARK, in.byK2BadBlkQueueMark);
    w16(Geo::W738, PA);

    udp.Fill(GEOMETRY + Geo::DIE_TABLE, Geo::DIE_TABLE_SIZE, 0xFF);
    u64 die = 0;
    for (u64 c = 0; c < CH && die < Geo::DIE_TABLE_SIZE; ++c)
        for (u64 i = 0; i < CL && die < Geo::DIE_TABLE_SIZE; ++i, ++die) {
            // Dies are numbered channel by channel, but each channel has a fixed stride of 4
            // entries, or 2 when CL is at most 2. With CL 3, die 3 is the first of channel 1 and
            // lands at index 4, while index 3 keeps 0xFF.
            const u64 idx = CL > 2 ? ((c << 2) | (i & 3)) : ((c << 1) | (i & 1));
            if (idx < Geo::DIE_TABLE_SIZE) b8(Geo::DIE_TABLE + idx, die);
        }
    // Checked last so that the region is written completely before an overflow recorded by fit
    // fails the step.
    if (!unfit.empty()) return Fail(unfit);
    return {};
}

UDP_STEP_RESULT FillUdpFdlBlock(UNIVERSAL_DISK_PARAM_T& udp, CFDL& fdl, const UDP_FDL_INPUT& in) {
    BYTE* t = fdl.GetFdlTable();
    if (t == nullptr) return Fail("the flash descriptor has no table");
    constexpr std::size_t kMapBlks = 32;
    if (in.tabBlksA.size() > kMapBlks || in.tabBlksB.size() > kMapBlks)
        return Fail("table-block maps of " + Num(in.tabBlksA.size()) + " and " + Num(in.tabBlksB.size()) +
                    " blocks; the descriptor has room for " + Num(kMapBlks) + " each");

    // The record is read, changed and written back, so fields not assigned below return to the
    // descriptor as GetFdlData delivered them.
    _STR_FDL_PARAM rec;
    fdl.GetFdlData(&rec);
    std::fill(std::begin(rec.awTab1C0), std::end(rec.awTab1C0), WORD{0xFFFF});
    std::fill(std::begin(rec.awTab200), std::end(rec.awTab200), WORD{0xFFFF});
    std::copy(in.tabBlksA.begin(), in.tabBlksA.end(), rec.awTab1C0);
    std::copy(in.tabBlksB.begin(), in.tabBlksB.end(), rec.awTab200);
    rec.byTab1A6 = in.byDataSectors;
    rec.byTab1A7 = in.byTabSectors;
    // Record bytes 130 on: the runtime channel list, then the CE lists.
    BYTE* lists = rec.abyTab244;
    std::copy(in.runtimeCh.begin(), in.runtimeCh.end(), lists);
    // Consecutive blocks inside one array: 4 channel bytes, then 4 CE bytes a channel from 4,
    // LUN-to-CE maps from 20 and LUN-to-LUN maps from 84. No source list may be longer than its
    // stride, or it would run into the next one.
    for (std::size_t c = 0; c < 4; ++c) std::copy(in.phyCeOfLogCe[c].begin(), in.phyCeOfLogCe[c].end(), lists + 4 + 4 * c);
    // The die maps, 16 bytes a channel: the table environment's layout, which
    // the drive is given from this block when its tables are written.
    for (std::size_t c = 0; c < 4; ++c) {
        std::copy(in.phyCeOfLogLun[c].begin(), in.phyCeOfLogLun[c].end(), lists + 20 + 16 * c);
        std::copy(in.phyLunOfLogLun[c].begin(), in.phyLunOfLogLun[c].end(), lists + 84 + 16 * c);
    }
    rec.byEccLevel = in.byEccThird;
    rec.byTab1AC = static_cast<BYTE>(in.wDataClstDmaLen);
    rec.byTab1AD = static_cast<BYTE>(in.wTabClstDmaLen);
    rec.byTab1B9 = in.byDataUserLen;
    rec.byTab1B8 = in.byTabUserLen;
    rec.byTab1A8 = in.byD;
    rec.byTab1A9 = in.byT;
    rec.byTab190 = in.byChannels;
    rec.byTab191 = in.byCes;
    rec.byLunOfChip = in.byLuns;
    const DWORD R = in.dwCodeRamAddr;
    rec.adwTabCC[0] = R + 384;
    rec.adwTabCC[1] = R + 984;
    rec.adwTabCC[2] = R + 3032;
    rec.adwTabCC[3] = R + 3992;
    rec.dwTab48 = in.dwDevHwJointBuffSectCnt;
    rec.dwTab24 = in.dwAleCleTiming;
    rec.dwTab0C = in.dwDdrTimingCfg;
    rec.dwTab140 = in.dwPadSselCtrl;
    rec.dwTab14C = in.dwPadPeCtrl4;
    rec.dwTabF8 = in.dwSysClkSourSel;
    rec.dwTabE8 = in.dwSysClkPeriod;
    rec.dwTab18C = in.dwPadTselCtrl;
    rec.dwTab104 = in.dwDqsDelayCtrl;
    for (std::size_t i = 0; i < 4; ++i) {
        rec.adwTab16C[i] = in.phyXcfgd[i];
        rec.adwTab16C[4 + i] = in.phyXcfga[i];
    }
    rec.byTab34C = static_cast<BYTE>(in.dwPhyParamEn);
    rec.byTab01 = static_cast<BYTE>(in.dwAll00Threshold);
    rec.byTab03 = static_cast<BYTE>(in.dwAllFfThreshold);
    rec.byMode = in.byFlashCrcMode;
    rec.byModeSetNo = static_cast<BYTE>(in.byCes * in.byLuns);
    if (fdl.SetFdlData(&rec) == 0)
        return Fail("the descriptor refused the record: FLASH_CRC_MODE " + Num(in.byFlashCrcMode) + ", CE x LUN " +
                    Num(rec.byModeSetNo) + ", ECC level " + Num(in.byEccThird));

    using namespace fdltable;
    // From here on the table is patched directly through t, on top of the record just stored.
    // These edits must stay after SetFdlData, since the block-count step reads the table in its
    // updated state.
    MatchUnitsPerRead(t);
    PutU32(t, Fdl::CPM_TRX_CLK_PERIOD, in.dwCpmTrxClkPeriod);
    PutU32(t, Fdl::CPM_TRX_CLK_SOUR_SEL, in.dwCpmTrxClkSourSel);
    PutU8(t, Fdl::VDT_LEVEL, in.byVdtLevel);
    PutU8(t, Fdl::PAD_FLASH_ODT, in.byPadFlashOdt);
    PutU8(t, Fdl::FLASH_DIFF_SIGNAL_EN, in.byFlashDiffSignalEn);
    std::string lower = in.flashName;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto lun = lower.find("lun");
    // Takes the single digit right before the first "lun" in the name, whatever its case, so
    // "x_2LUN" gives 2. Without such a digit, or with 0, the table keeps its existing blocks per
    // target, and the division by zero is avoided.
    const int perTarget = lun != std::string::npos && lun > 0 && std::isdigit(static_cast<unsigned char>(lower[lun - 1]))
                              ? lower[lun - 1] - '0'
                              : 0;
    if (perTarget != 0) PutU16(t, Fdl::BLKS_PER_TARGET, static_cast<WORD>(GetU16(t, Fdl::BLKS_PER_LUN_SRC) / perTarget));
    DWORD v = DWORD{GetU16(t, Fdl::BLKS_PER_TARGET)} + 1;
    // Spreads the highest set bit of count + 1 to all lower bits, so that the increment gives a
    // power of two. A count of 1000 becomes 1024, while 1023 becomes 2048. Counts from 32767 up
    // reach 65536 and fail.
    for (unsigned sh = 1; sh < 32; sh <<= 1) v |= v >> sh;
    ++v;
    if (v > 0xFFFF) return Fail("power of two above " + Num(GetU16(t, Fdl::BLKS_PER_TARGET)) + " leaves 16 bits");
    PutU16(t, Fdl::BLKS_PER_TARGET_P2, static_cast<WORD>(v));
    PutU16(t, Fdl::RETRY_SVALUE, in.wRetrySValue);
    PutU8(t, Fdl::RDT_PRO_CACHE_EN, in.byRdtProCacheEn);
    PutU8(t, Fdl::SNAP_READ_EN, in.bySnapReadEn);
    PutU8(t, Fdl::RDT_IGNOR_PRO_STS_EN, in.byRdtIgnorProStsEn);
    // The image is touched only here, so any failure above leaves its block unchanged, even though
    // the descriptor itself may already have been modified.
    std::copy_n(t, FDL_BLOCK_SIZE, udp.bytes.begin() + FDL_BLOCK);
    return {};
}

bool LoadUdpLdpcMatrix(UNIVERSAL_DISK_PARAM_T& udp, const CMcuConf& mcu, WORD eccMode, const std::string& folder) {
    // Cleared before the read, so bytes the matrix file does not supply are zero and not leftovers
    // of an earlier fill. Only success or failure is returned, without a reason text.
    udp.Fill(LDPC_MATRIX, LDPC_MATRIX_SIZE, 0);
    return ReadMatrixFile(mcu, eccMode, folder, udp.bytes.data() + LDPC_MATRIX, LDPC_MATRIX_SIZE);
}

void FillUdpReservedAreas(UNIVERSAL_DISK_PARAM_T& udp) {
    udp.Fill(RESERVED_FF, RESERVED_FF_SIZE, 0xFF);
    udp.Fill(RESERVED_ZERO, RESERVED_ZERO_SIZE, 0);
    udp.Fill(RESERVED_ZERO2, RESERVED_ZERO2_SIZE, 0);
}

UDP_STEP_RESULT FillUdpG0(T_G0_UDP& g0, const UDP_G0_INPUT& in) {
    using namespace UdpG0;
    // Cleared before the capacity check, so a failed call leaves an all-zero image and not the
    // previous content.
    g0.bytes.fill(0);
    if (in.dwSecCap < Hdr::EXTERN_SECTORS)
        return Fail("sector capacity " + Num(in.dwSecCap) + " is below the " + Num(Hdr::EXTERN_SECTORS) +
                    " sectors of the extern area");
    g0.SetDWord(USER_CAP, in.dwSecCap - Hdr::EXTERN_SECTORS);
    g0.SetWord(EXTERN_CAP, static_cast<WORD>(Hdr::EXTERN_SECTORS));
    g0.bytes[SMART_C7] = in.bySmartC7;
    // The mode records which source the temperature byte comes from: 1 for the fixed value, 2 for
    // the maximum, and 0 for none, in which case the temperature is 0 too.
    const BYTE mode = in.fixDeviceTemp ? 1 : in.maxTempAt54 ? 2 : 0;
    g0.bytes[TEMP_MODE] = mode;
    g0.bytes[TEMPERATURE] = mode == 1 ? in.byAdjustTemp : mode == 2 ? in.byMaxTemperature : 0;
    g0.bytes[SMART_C3] = in.bySmartC3;
    for (std::size_t i = 0; i < 4; ++i) {
        g0.SetDWord(PHY_XCFGD + 4 * i, in.phyXcfgd[i]);
        g0.SetDWord(PHY_XCFGA + 4 * i, in.phyXcfga[i]);
    }
    g0.SetWord(USABLE_BLKS, static_cast<WORD>(in.dwTotalBlks - in.dwLunGapBlks));
    g0.bytes[SMART_C4] = in.bySmartC4;
    g0.bytes[SMART_C5] = in.bySmartC5;
    g0.bytes[SMART_C6] = in.bySmartC6;
    g0.bytes[SMART_05] = in.bySmart05;
    g0.bytes[VENDOR_PARAM0] = in.byVendorParam0;
    g0.bytes[SMART_A3] = in.bySmartA3;
    g0.bytes[SMART_B5] = in.bySmartB5;
    g0.bytes[SMART_B6] = in.bySmartB6;
    g0.SetWord(D2H, in.wD2h);
    // 0 without virtual-plane binding, whatever the bind argument is; with binding, a nonzero
    // argument selects 2 and a zero one 1.
    g0.bytes[BIND_MODE] = !in.virtualPlaneBind ? 0 : in.dwBindArg != 0 ? 2 : 1;
    // The combination of both test flags takes precedence, so scan type 1 has an effect only when
    // at least one of them is off.
    g0.bytes[SCAN_MODE] = in.llf && in.rdtTest ? 2 : in.dwScanType == 1 ? 1 : 0;
    g0.SetDWord(PHY_BISTCR, in.dwPhyBistcr);
    g0.bytes[SMART_A9] = in.bySmartA9;
    std::copy(in.identify.begin(), in.identify.end(), g0.bytes.begin() + IDENTIFY);
    return {};
}
