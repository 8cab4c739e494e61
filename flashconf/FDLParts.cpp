// The part classes: what each writes into the flash descriptor table.
//
// Every class writes the same fields in one pass; the classes differ only in
// a few constants, which FdlPartSpec holds. Its defaults are the values that
// every class not named otherwise writes.
#include <cstring>

#include "flashconf/FDL.h"
#include "flashconf/FDLTable.h"

using namespace fdltable;

// Mode parameter sets, sets 1 to 4.
namespace {

// The sets differ only in their third byte, 0x80, 0xC0, 0xE0 and 0xE0, so sets 3 and 4 are equal.
// A spec that names no table gets this one through the default of pModeSets.
constexpr FdlModeSets kModesDefault = {{{0x40, 0x50, 0x80, 0x40, 0x50, 0xE0},
                                        {0x40, 0x50, 0xC0, 0x40, 0x50, 0xE0},
                                        {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0},
                                        {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0}}};
// Used by kB0KB and kL06B, so a change made for one part reaches the other. The sixth byte varies
// here as well: 0xC0 in sets 1 and 2, 0xE0 in sets 3 and 4.
constexpr FdlModeSets kModesB0KB = {{{0x70, 0x60, 0x80, 0x40, 0x50, 0xC0},
                                     {0x70, 0x60, 0xC0, 0x40, 0x50, 0xC0},
                                     {0x70, 0x60, 0xE0, 0x40, 0x50, 0xE0},
                                     {0x70, 0x60, 0xE0, 0x40, 0x50, 0xE0}}};
// The third byte rises by 0x10 from set to set, from 0x80 to 0xB0, while the sixth stays at 0xC0.
constexpr FdlModeSets kModesB05A = {{{0x70, 0x60, 0x80, 0x40, 0x50, 0xC0},
                                     {0x70, 0x60, 0x90, 0x40, 0x50, 0xC0},
                                     {0x70, 0x60, 0xA0, 0x40, 0x50, 0xC0},
                                     {0x70, 0x60, 0xB0, 0x40, 0x50, 0xC0}}};
// All four sets are equal, so a part with this table gets the same six bytes whichever set is
// chosen.
constexpr FdlModeSets kModes8NDB = {{{0x40, 0x50, 0x60, 0x40, 0x50, 0x90},
                                     {0x40, 0x50, 0x60, 0x40, 0x50, 0x90},
                                     {0x40, 0x50, 0x60, 0x40, 0x50, 0x90},
                                     {0x40, 0x50, 0x60, 0x40, 0x50, 0x90}}};
// Shared by kN38A, kM16 and kN28A; an edit here changes all three parts.
constexpr FdlModeSets kModesN38A = {{{0x40, 0x50, 0xA0, 0x40, 0x50, 0xE0},
                                     {0x40, 0x50, 0xD0, 0x40, 0x50, 0xE0},
                                     {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0},
                                     {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0}}};
// Differs from kModesN38A in a single byte, the third of set 4, which is 0xF0 instead of 0xE0.
constexpr FdlModeSets kModesB17A = {{{0x40, 0x50, 0xA0, 0x40, 0x50, 0xE0},
                                     {0x40, 0x50, 0xD0, 0x40, 0x50, 0xE0},
                                     {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0},
                                     {0x40, 0x50, 0xF0, 0x40, 0x50, 0xE0}}};

}  // namespace

// A spec names only what differs, so changing a default here changes each part that does not name
// that field. The specs use designated initialisers, which must follow the member order: a new
// field has to be named in the same position in the specs. The type stays outside the unnamed
// namespace because CFDL::InitPart takes it as a parameter.
struct FdlPartSpec {
    DWORD dw048 = 0x180;
    DWORD dw104 = 0x1000000;
    bool bEccSteps = false;  // writes the kind-0 correction steps at 0x130 ... 0x13C
    BYTE by191 = 4;          // 0x193 = LUN_OF_CHIP x this, 0x194 = 0x193 x 4
    // 0 is a marker and never reaches the table as such: FillFdlTable then takes the value from
    // the flash configuration.
    WORD w198 = 0;           // pages per block for the firmware; 0 = REAL_PAGE_OF_BLOCK
    // A value given here is written as it stands and no longer follows the block count, although
    // 0x1A4 still gets the count from the configuration.
    DWORD dw1A0 = 0;         // pages per LUN; 0 = block count x the value of 0x198
    // Sectors per read, which have to agree with the unit sizes and unit counts below. With the
    // defaults, 32 sectors are 4 units of 8 (by1A8, by1AA) or 8 units of 4 (by1A9, by1AB).
    BYTE by1A6 = 0x20;       // also 0x1A7
    BYTE by1A8 = 8;
    BYTE by1A9 = 4;
    BYTE by1AA = 4;
    BYTE by1AB = 8;
    BYTE by1AC = 4;          // also 0x1AD
    BYTE by1AE = 2;
    BYTE by1AF = 1;
    BYTE by1BC = 3;
    BYTE by2EE = 0x81;
    BYTE by2F4 = 1;
    // When false, 0x2F6 is not touched and keeps the zero the table had on entry; by2F6 is then
    // ignored.
    bool bWrite2F6 = true;
    BYTE by2F6 = 1;
    BYTE by2F9 = 0;
    DWORD dw2FC = 0xDA;      // also 0x308 and 0x310
    BYTE by315 = 1;
    BYTE by317 = 0;
    const FdlModeSets* pModeSets = &kModesDefault;
};

namespace {

// Fills the table for one part: the constants of spec and the values of the
// flash configuration just built. The table is zero on entry.
void FillFdlTable(BYTE* t, const FdlPartSpec& s, CBaseFlashConf& conf) {
    // The geometry comes from the parameters the configuration has loaded, so the configuration
    // must be complete before this function runs.
    const _STR_FLASH_PARAM& fp = conf.m_tFlashParam;
    const WORD blockCount = fp.wTotalBlock;
    const BYTE planeNum = conf.GetPlaneNum(FALSE);
    const WORD pagesPerBlock = s.w198 != 0 ? s.w198 : fp.wRealPageOfBlock;
    // The cast makes the product unsigned 32-bit. Two WORDs would multiply as signed int, and
    // 60000 blocks of 40000 pages, 2400000000, would overflow it. With kN38A, 1000 blocks of 1024
    // pages give 1024000.
    const DWORD pagesPerLun = s.dw1A0 != 0 ? s.dw1A0 : static_cast<DWORD>(blockCount) * pagesPerBlock;

    PutU32(t, 0x000, 0x20021);
    PutU32(t, 0x004, 0);
    PutU32(t, 0x00C, 0x400000);
    PutU32(t, 0x010, 2);
    PutU32(t, 0x014, 0);
    PutU32(t, 0x01C, 0);
    PutU32(t, 0x020, 0x440800);
    PutU32(t, 0x024, 0x37);
    PutU32(t, 0x028, 0x47FFFF);
    PutU32(t, 0x02C, 0xC1);
    PutU32(t, 0x030, 0x1A);
    PutU32(t, 0x034, 0);
    PutU32(t, 0x048, s.dw048);
    PutU32(t, 0x04C, 0x200);
    PutU32(t, 0x054, 0x8000800);
    PutU32(t, 0x058, 0x2003F28);  // bits 0-5: kind-1 correction level 40
    PutU32(t, 0x05C, 0x703);      // correction on, kind 0, level 7
    PutU32(t, 0x060, 1);
    PutU32(t, 0x064, 0);
    PutU32(t, 0x078, 0);
    PutU32(t, 0x07C, 0);
    PutU32(t, 0x080, 0);
    PutU8(t, 0x0E4, 2);
    PutU8(t, 0x0E5, 2);
    PutU8(t, 0x0E6, 2);
    PutU8(t, 0x0E7, 2);
    PutU32(t, 0x0E8, 2);
    PutU32(t, 0x0F8, 8);
    PutU32(t, 0x104, s.dw104);
    PutU32(t, 0x124, 0);
    PutU32(t, 0x128, 0);
    PutU32(t, 0x12C, 0);
    // For the other parts these bytes are left at zero, since nothing else here writes them.
    if (s.bEccSteps) {
        PutU16(t, 0x130, 0xA0);
        PutU16(t, 0x132, 0);
        PutU16(t, 0x134, 0xE0);
        PutU16(t, 0x136, 0x100);
        PutU8(t, 0x13C, 2);
    }
    PutU32(t, 0x140, 0x5555555);
    PutU32(t, 0x144, 0x11111111);
    PutU32(t, 0x148, 0xFFF);
    PutU32(t, 0x14C, 0xFFFFA7);
    PutU32(t, 0x150, 0xFFF);
    PutU32(t, 0x154, 0x59F);
    PutU32(t, 0x158, 0xFFFFA3);
    PutU32(t, 0x15C, 0x330);
    PutU32(t, 0x164, 0x6FFFF3);
    PutU32(t, 0x16C, 2);
    PutU32(t, 0x170, 0x30);
    PutU32(t, 0x174, 0);
    PutU32(t, 0x178, 0);
    PutU32(t, 0x17C, 0xE0020706);
    PutU32(t, 0x180, 0x4010C000);
    PutU32(t, 0x184, 0x40878680);
    PutU32(t, 0x188, 0x84);
    PutU32(t, 0x18C, 0);

    // Must be stored before 0x194 is worked out, because that step reads this byte back from the
    // table.
    PutU8(t, 0x190, 4);
    PutU8(t, 0x191, s.by191);
    PutU8(t, 0x192, fp.byLunOfChip);
    // The product is cut to 8 bits. Two LUNs per chip give 8 with the default factor of 4, and 6
    // for kB0KB, whose factor is 3.
    const BYTE lunsPerCe = static_cast<BYTE>(fp.byLunOfChip * s.by191);
    PutU8(t, 0x193, lunsPerCe);
    // Uses the 4 stored at 0x190 above, so 8 becomes 32. Written before 0x190, it would multiply
    // by the zero of the fresh table. The result has to stay below 256, which limits lunsPerCe to
    // 63.
    PutU8(t, 0x194, static_cast<BYTE>(lunsPerCe * GetU8(t, 0x190)));
    PutU8(t, 0x195, planeNum);
    // The same plane count goes into the product at 0x1B4, so both fields must come from the one
    // planeNum.
    PutU16(t, 0x196, fp.wPageOfBlock);
    PutU16(t, 0x198, pagesPerBlock);
    // The same number as at 0x198, stored once as 16 and once as 32 bits; both must change
    // together.
    PutU32(t, 0x19C, pagesPerBlock);
    PutU32(t, 0x1A0, pagesPerLun);
    PutU16(t, 0x1A4, blockCount);
    PutU8(t, 0x1A6, s.by1A6);
    PutU8(t, 0x1A7, s.by1A6);
    PutU8(t, 0x1A8, s.by1A8);
    PutU8(t, 0x1A9, s.by1A9);
    PutU8(t, 0x1AA, s.by1AA);
    PutU8(t, 0x1AB, s.by1AB);
    PutU8(t, 0x1AC, s.by1AC);
    PutU8(t, 0x1AD, s.by1AC);
    PutU8(t, 0x1AE, s.by1AE);
    PutU8(t, 0x1AF, s.by1AF);
    // Pages of one block across all planes: 4 planes of 0x1000 pages give 0x4000.
    PutU32(t, 0x1B4, static_cast<DWORD>(planeNum) * pagesPerBlock);
    PutU8(t, 0x1B8, 4);
    PutU8(t, 0x1B9, 4);
    PutU8(t, 0x1BA, 1);
    PutU8(t, 0x1BB, 1);
    PutU8(t, 0x1BC, s.by1BC);
    PutU8(t, 0x1BD, 4);
    // The field has 16 bits, so a page size is kept exactly up to 65535 bytes.
    PutU16(t, 0x1BE, static_cast<WORD>(fp.dwMaxBytePerPage));
    PutU16(t, 0x240, fp.wSlcPageOfBlock);

    PutU8(t, 0x2E8, 1);
    PutU8(t, 0x2EC, 0x80);
    PutU8(t, 0x2ED, 0x30);
    PutU8(t, 0x2EE, s.by2EE);
    PutU8(t, 0x2EF, 0x32);
    PutU8(t, 0x2F0, 0);
    PutU8(t, 0x2F1, 1);
    PutU8(t, 0x2F2, 1);
    PutU8(t, 0x2F4, s.by2F4);
    PutU8(t, 0x2F5, 1);
    // Skipping the write leaves 0, the same byte that a spec with by2F6 = 0 stores.
    if (s.bWrite2F6) PutU8(t, 0x2F6, s.by2F6);
    PutU8(t, 0x2F8, 1);
    PutU8(t, 0x2F9, s.by2F9);
    PutU8(t, 0x2FA, 0);
    PutU32(t, 0x2FC, s.dw2FC);
    PutU8(t, 0x304, 1);
    PutU32(t, 0x308, s.dw2FC);
    PutU8(t, 0x30C, 1);
    PutU32(t, 0x310, s.dw2FC);
    PutU8(t, 0x314, 1);
    PutU8(t, 0x315, s.by315);
    PutU8(t, 0x316, 1);
    PutU8(t, 0x317, s.by317);
    PutU32(t, 0x318, 0xBF);
    PutU32(t, 0x31C, 0);
    PutU32(t, 0x324, 0);
    PutU32(t, 0x32C, 0x800000);
    PutU16(t, 0x330, 0x100);
    PutU8(t, 0x342, 1);
    PutU8(t, 0x343, 1);
    PutU8(t, 0x344, 0);
    PutU8(t, 0x346, 3);
    PutU8(t, 0x348, 3);
    PutU8(t, 0x34C, 1);
}

// What each class writes where it differs from the others.
constexpr FdlPartSpec kN38A{.dw048 = 0x100, .dw104 = 0x100, .pModeSets = &kModesN38A};
// Holds the same constants as kB37R further down.
constexpr FdlPartSpec kB47R{.by2EE = 0x80, .bWrite2F6 = false, .dw2FC = 0x3B};
// 0x7E0000 pages are 2016 blocks of 0x1000 pages, whatever block count the configuration gives.
constexpr FdlPartSpec kM16{.dw104 = 0x100, .w198 = 0x1000, .dw1A0 = 0x7E0000, .pModeSets = &kModesN38A};
constexpr FdlPartSpec k8T2F{.dw2FC = 0xBF};
constexpr FdlPartSpec kB16A{.dw048 = 0x100, .w198 = 0x1000, .dw1A0 = 0x3F0000};
// The factor of 3 in by191 gives 3 at 0x193 and 12 at 0x194 for one LUN per chip. The fixed
// 0x448000 pages are 2192 blocks of 0x800.
constexpr FdlPartSpec kB0KB{.bEccSteps = true,
                            .by191 = 3,
                            .w198 = 0x800,
                            .dw1A0 = 0x448000,
                            .by317 = 1,
                            .pModeSets = &kModesB0KB};
constexpr FdlPartSpec kB17A{.w198 = 0x1000, .dw1A0 = 0x7E0000, .pModeSets = &kModesB17A};
// 0x760000 pages are 944 blocks of 0x2000.
constexpr FdlPartSpec kB27A{.w198 = 0x2000, .dw1A0 = 0x760000};
constexpr FdlPartSpec k8T23{.w198 = 0x100, .dw1A0 = 0x100000, .dw2FC = 0xA2};
constexpr FdlPartSpec kADGA{.w198 = 0x100, .by1BC = 2};
constexpr FdlPartSpec kAFGM{.w198 = 0x400};
constexpr FdlPartSpec kB37R{.by2EE = 0x80, .bWrite2F6 = false, .dw2FC = 0x3B};
constexpr FdlPartSpec kAFGA{.w198 = 0x400, .dw1A0 = 0x1648000};
// The read is halved to 16 sectors while the unit sizes stay at 8 and 4, so the unit counts are
// halved too, to 2 and 4.
constexpr FdlPartSpec k8M2A{.w198 = 0x400, .dw1A0 = 0x1648000, .by1A6 = 0x10, .by1AA = 2, .by1AB = 4};
// Pages per LUN are fixed, but pages per block still come from the configuration, so the two
// fields do not move together.
constexpr FdlPartSpec k3DV5AFGB{.dw1A0 = 0x1648000};
// Pages per LUN follow the block count here: 2048 blocks of 0x200 pages give 0x100000.
constexpr FdlPartSpec k8T24{.w198 = 0x200, .dw2FC = 0xA2};
constexpr FdlPartSpec k8A1A{.by1A6 = 0x10,
                            .by1A8 = 4,
                            .by1A9 = 2,
                            .by1AA = 2,
                            .by1AB = 4,
                            .by1AC = 2,
                            .by2F6 = 0,
                            .dw2FC = 0xA2};
// A read is 4 sectors and both unit sizes are 4, by1A9 by its default, so each read is one unit.
constexpr FdlPartSpec kK9F4{.w198 = 0x40,
                            .by1A6 = 4,
                            .by1A8 = 4,
                            .by1AA = 1,
                            .by1AB = 1,
                            .by1AC = 1,
                            .by1AE = 4,
                            .by1AF = 4,
                            .by1BC = 1};
constexpr FdlPartSpec kGCGF{.by1BC = 2, .by2F6 = 0};
constexpr FdlPartSpec k8A1M{.dw2FC = 0xA2};
constexpr FdlPartSpec k8D4M{.dw2FC = 0xA2};
constexpr FdlPartSpec kN28A{.dw048 = 0x100, .dw104 = 0x100, .pModeSets = &kModesN38A};
// With by191 = 2, one LUN per chip gives 2 at 0x193 and 8 at 0x194. The fixed 0xAAC00 pages are
// 2732 blocks of 0x100.
constexpr FdlPartSpec k8NDB{.bEccSteps = true,
                            .by191 = 2,
                            .w198 = 0x100,
                            .dw1A0 = 0xAAC00,
                            .by2F4 = 0,
                            .by2F9 = 1,
                            .dw2FC = 0xA2,
                            .by315 = 0,
                            .pModeSets = &kModes8NDB};
constexpr FdlPartSpec kHynix3DV6{.dw2FC = 0xA2};
// Takes the mode sets of kB0KB but not its correction steps, which stay unwritten because
// bEccSteps is false.
constexpr FdlPartSpec kL06B{.w198 = 0x400, .dw1A0 = 0x400000, .by1BC = 2, .pModeSets = &kModesB0KB};
constexpr FdlPartSpec kB27B{.w198 = 0x1000};
constexpr FdlPartSpec kB05A{.w198 = 0x400, .dw1A0 = 0x3F0000, .pModeSets = &kModesB05A};
constexpr FdlPartSpec kB08T{.w198 = 0x800};
constexpr FdlPartSpec k3DV3GFGM{.by1BC = 2, .by2F6 = 0};

}  // namespace

// The common body of the parts' Init methods. The base step comes first because it provides the
// table and the configuration that are dereferenced next. The 1 returned at the end differs from
// the 0 that GetFDL gives for an unknown flash ID.
int CFDL::InitPart(const FdlPartSpec& spec, std::string flashId, std::string flashTypePath, std::string flashIniPath,
                   std::string flashCqPath, std::string wordLineMapPath) {
    // The qualified name selects the base version; the part's own Init would call InitPart again
    // without end.
    CFDL::Init(std::move(flashId), std::move(flashTypePath), std::move(flashIniPath), std::move(flashCqPath),
               std::move(wordLineMapPath));
    FillFdlTable(m_pFdlTable.get(), spec, *m_pFlashConf);
    // The mode sets are kept in the descriptor object, apart from the table, and are copied row by
    // row. pModeSets needs no null check, as each spec names a table or keeps the default.
    for (std::size_t i = 0; i < FDL_MODE_SET_NUM; ++i)
        std::memcpy(m_aabyModeSet[i], (*spec.pModeSets)[i].data(), FDL_MODE_SET_LEN);
    return 1;
}

// Defines a part class's Init as a call of InitPart with its spec. The strings are taken by value
// and moved on, so passing them down makes no further copies.
#define STATION_FDL_PART_INIT(name, spec)                                                                       \
    int name::Init(std::string flashId, std::string flashTypePath, std::string flashIniPath,                    \
                   std::string flashCqPath, std::string wordLineMapPath) {                                      \
        return InitPart(spec, std::move(flashId), std::move(flashTypePath), std::move(flashIniPath),            \
                        std::move(flashCqPath), std::move(wordLineMapPath));                                    \
    }

// Each line ties a class to its constants. The specs all have one type, so a wrong pairing still
// compiles; a new part needs its spec and a line here.
STATION_FDL_PART_INIT(CN38AFDL, kN38A)
STATION_FDL_PART_INIT(CB47RFDL, kB47R)
STATION_FDL_PART_INIT(CM16FDL, kM16)
STATION_FDL_PART_INIT(C8T2FFDL, k8T2F)
STATION_FDL_PART_INIT(CB16AFDL, kB16A)
STATION_FDL_PART_INIT(CB0KBFDL, kB0KB)
STATION_FDL_PART_INIT(CB17AFDL, kB17A)
STATION_FDL_PART_INIT(CB27AFDL, kB27A)
STATION_FDL_PART_INIT(Vaq_8T23FDL, k8T23)
STATION_FDL_PART_INIT(CADGAFDL, kADGA)
STATION_FDL_PART_INIT(CAFGMFDL, kAFGM)
STATION_FDL_PART_INIT(CB37RFDL, kB37R)
STATION_FDL_PART_INIT(CAFGAFDL, kAFGA)
STATION_FDL_PART_INIT(C8M2AFDL, k8M2A)
STATION_FDL_PART_INIT(C3DV5_AFGBFDL, k3DV5AFGB)
STATION_FDL_PART_INIT(Vaq_8T24FDL, k8T24)
STATION_FDL_PART_INIT(C8A1AFDL, k8A1A)
STATION_FDL_PART_INIT(CK9F4FDL, kK9F4)
STATION_FDL_PART_INIT(CGCGFFDL, kGCGF)
STATION_FDL_PART_INIT(C8A1MFDL, k8A1M)
STATION_FDL_PART_INIT(C8D4MFDL, k8D4M)
STATION_FDL_PART_INIT(CN28AFDL, kN28A)
STATION_FDL_PART_INIT(C8NDBFDL, k8NDB)
STATION_FDL_PART_INIT(Vaq_HYNIX_3DV6FDL, kHynix3DV6)
STATION_FDL_PART_INIT(CL06BFDL, kL06B)
STATION_FDL_PART_INIT(CB27BFDL, kB27B)
STATION_FDL_PART_INIT(CB05AFDL, kB05A)
STATION_FDL_PART_INIT(CB08TFDL, kB08T)
STATION_FDL_PART_INIT(C3DV3_GFGMFDL, k3DV3GFGM)

#undef STATION_FDL_PART_INIT
