// Flash-part descriptors: for one supported NAND part, the flash descriptor
// table (FDL) that the drive's firmware receives inside the parameter images,
// together with a flash configuration of that part.
//
// There is one descriptor class per part family. Each fills the 852-byte table
// in its Init with its own constants and with values of the flash
// configuration it has just built; the table builders copy the table whole
// into their images. Table builders, scan environments and the mirror-data
// analysis read and adjust a table through the 400-byte parameter view
// _STR_FDL_PARAM, or read and change the bytes directly.
//
// A descriptor belongs to one production thread; there is no lock.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "flashconf/BaseFlashConf.h"
#include "platform/wintypes.h"

// Size of the flash descriptor table.
constexpr std::size_t FDL_TABLE_SIZE = 852;
// Mode parameter sets per part and bytes per set.
constexpr std::size_t FDL_MODE_SET_NUM = 4;
constexpr std::size_t FDL_MODE_SET_LEN = 6;

#pragma pack(push, 1)
// The parameter view of a descriptor table. Field names carry the table
// offset they map to (T+x), since the firmware gives most of them no other
// name. Fields marked "written only" go into the table but are not read back.
struct _STR_FDL_PARAM {
    WORD awTab1C0[32];         // 0x000: T+0x1C0 ... T+0x1FF
    WORD awTab200[32];         // 0x040: T+0x200 ... T+0x23F
    BYTE byTab1A6;             // 0x080
    BYTE byTab1A7;             // 0x081
    BYTE abyTab244[148];       // 0x082: T+0x244 ... T+0x2D7
    BYTE abyRsv116[2];         // 0x116
    DWORD dwEccKind;           // 0x118: correction kind, 0 or 1
    BYTE byEccLevel;           // 0x11C: correction level, 0 = correction off
    BYTE byTab1AC;             // 0x11D
    BYTE byTab1AD;             // 0x11E
    BYTE byTab1B9;             // 0x11F
    BYTE byTab1B8;             // 0x120
    BYTE byTab1A8;             // 0x121
    BYTE byTab1A9;             // 0x122
    BYTE byTab190;             // 0x123
    BYTE byTab191;             // 0x124
    BYTE byLunOfChip;          // 0x125: T+0x192, LUNs per chip
    BYTE byTab1BD;             // 0x126: written only
    BYTE byTab60Bit4;          // 0x127: bit 4 of T dword 0x60, written only
    BYTE byTab1CBit1;          // 0x128: bit 1 of T dword 0x1C, written only
    BYTE abyRsv129[3];         // 0x129
    DWORD adwTabCC[4];         // 0x12C: T dwords 0xCC, 0xD0, 0xD4, 0xD8
    DWORD dwTab48;             // 0x13C
    DWORD dwTab24;             // 0x140
    DWORD dwTab0C;             // 0x144
    DWORD dwTab140;            // 0x148
    DWORD dwTab14C;            // 0x14C
    DWORD dwTabF8;             // 0x150
    DWORD dwTabE8;             // 0x154
    BYTE abyTabE4[4];          // 0x158: T+0xE4 ... T+0xE7
    DWORD dwTab18C;            // 0x15C
    DWORD dwTab104;            // 0x160
    DWORD adwTab16C[8];        // 0x164: T dwords 0x16C ... 0x188
    BYTE byTab34C;             // 0x184
    BYTE abyRsv185[3];         // 0x185
    BYTE byTab01;              // 0x188: T+0x01
    BYTE byTab03;              // 0x189: T+0x03
    BYTE byMode;               // 0x18A: 0, 2 or 4; written only
    BYTE byModeSetNo;          // 0x18B: mode parameter set 1 to 4; written only
    BYTE abyRsv18C[4];         // 0x18C
};
#pragma pack(pop)
static_assert(sizeof(_STR_FDL_PARAM) == 400);
static_assert(offsetof(_STR_FDL_PARAM, abyTab244) == 0x082);
static_assert(offsetof(_STR_FDL_PARAM, dwEccKind) == 0x118);
static_assert(offsetof(_STR_FDL_PARAM, byTab1CBit1) == 0x128);
static_assert(offsetof(_STR_FDL_PARAM, adwTabCC) == 0x12C);
static_assert(offsetof(_STR_FDL_PARAM, abyTabE4) == 0x158);
static_assert(offsetof(_STR_FDL_PARAM, adwTab16C) == 0x164);
static_assert(offsetof(_STR_FDL_PARAM, byTab34C) == 0x184);
static_assert(offsetof(_STR_FDL_PARAM, byTab01) == 0x188);
static_assert(offsetof(_STR_FDL_PARAM, byModeSetNo) == 0x18B);

using FdlModeSets = std::array<std::array<BYTE, FDL_MODE_SET_LEN>, FDL_MODE_SET_NUM>;

// What one part class writes where it differs from the others; the defaults
// are the values every other class writes.
struct FdlPartSpec;

class CFDL {
public:
    CFDL() = default;
    virtual ~CFDL();
    CFDL(const CFDL&) = delete;
    CFDL& operator=(const CFDL&) = delete;

    // Replaces the flash configuration with a new one built from the five
    // arguments (flash ID first, then the FlashType, flash.ini, FlashCQ and
    // word-line map paths, as CBaseFlashConf takes them) and the table with
    // 852 zero bytes. A part class then fills the table and its mode
    // parameter sets. Result 1.
    virtual int Init(std::string flashId, std::string flashTypePath, std::string flashIniPath,
                     std::string flashCqPath, std::string wordLineMapPath);

    // Writes the record into the table. 0 for a mode other than 0, 2 and 4, a
    // mode parameter set other than 1 to 4, or a correction level the kind does
    // not allow; the fields written before the refusal stay written. 0 as well
    // for a null record or before Init.
    int SetFdlData(const _STR_FDL_PARAM* pParam);
    // Fills the record from the table (zeroes only, before Init).
    void GetFdlData(_STR_FDL_PARAM* pParam) const;

    // The table, FDL_TABLE_SIZE bytes; null before Init.
    BYTE* GetFdlTable() { return m_pFdlTable.get(); }
    const BYTE* GetFdlTable() const { return m_pFdlTable.get(); }

    std::unique_ptr<CBaseFlashConf> m_pFlashConf;
    std::unique_ptr<BYTE[]> m_pFdlTable;
    BYTE m_aabyModeSet[FDL_MODE_SET_NUM][FDL_MODE_SET_LEN] = {};

protected:
    // The part classes' Init: the base Init, the table from spec and the
    // flash configuration, the mode parameter sets.
    int InitPart(const FdlPartSpec& spec, std::string flashId, std::string flashTypePath, std::string flashIniPath,
                 std::string flashCqPath, std::string wordLineMapPath);
};

// One class per supported part family; each fills the table for its parts.
#define STATION_FDL_PART_CLASS(name)                                                                 \
    class name : public CFDL {                                                                       \
    public:                                                                                          \
        int Init(std::string flashId, std::string flashTypePath, std::string flashIniPath,           \
                 std::string flashCqPath, std::string wordLineMapPath) override;                     \
    };

STATION_FDL_PART_CLASS(CN38AFDL)
STATION_FDL_PART_CLASS(CB47RFDL)
STATION_FDL_PART_CLASS(CM16FDL)
STATION_FDL_PART_CLASS(C8T2FFDL)
STATION_FDL_PART_CLASS(CB16AFDL)
STATION_FDL_PART_CLASS(CB0KBFDL)
STATION_FDL_PART_CLASS(CB17AFDL)
STATION_FDL_PART_CLASS(CB27AFDL)
STATION_FDL_PART_CLASS(Vaq_8T23FDL)
STATION_FDL_PART_CLASS(CADGAFDL)
STATION_FDL_PART_CLASS(CAFGMFDL)
STATION_FDL_PART_CLASS(CB37RFDL)
STATION_FDL_PART_CLASS(CAFGAFDL)
STATION_FDL_PART_CLASS(C8M2AFDL)
STATION_FDL_PART_CLASS(C3DV5_AFGBFDL)
STATION_FDL_PART_CLASS(Vaq_8T24FDL)
STATION_FDL_PART_CLASS(C8A1AFDL)
STATION_FDL_PART_CLASS(CK9F4FDL)
STATION_FDL_PART_CLASS(CGCGFFDL)
STATION_FDL_PART_CLASS(C8A1MFDL)
STATION_FDL_PART_CLASS(C8D4MFDL)
STATION_FDL_PART_CLASS(CN28AFDL)
STATION_FDL_PART_CLASS(C8NDBFDL)
STATION_FDL_PART_CLASS(Vaq_HYNIX_3DV6FDL)
STATION_FDL_PART_CLASS(CL06BFDL)
STATION_FDL_PART_CLASS(CB27BFDL)
STATION_FDL_PART_CLASS(CB05AFDL)
STATION_FDL_PART_CLASS(CB08TFDL)
STATION_FDL_PART_CLASS(C3DV3_GFGMFDL)

#undef STATION_FDL_PART_CLASS
