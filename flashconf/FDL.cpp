/*
 * Translates between the raw flash descriptor table and the parameter record, in both directions.
 * Init supplies an empty table, SetFdlData writes a record into it step by step, and GetFdlData
 * reads it back. Plain fields are copied through the offset lists below, which both directions
 * share. The mode, the LUN products and the correction settings are computed or packed into bits
 * instead, so they have code of their own. Both directions need Init to have run first, since it
 * allocates the table.
 */
#include "flashconf/FDL.h"

#include <cstring>

#include "flashconf/FDLTable.h"

using namespace fdltable;

namespace {

// Table offsets that the parameter view reads or writes.
constexpr std::size_t kTab1C = 0x1C;    // dword: bit 1 from the record
constexpr std::size_t kTab58 = 0x58;    // dword: bits 0-5 kind-1 correction level
constexpr std::size_t kTab5C = 0x5C;    // dword: bit 0 correction on, bit 1 kind 0, bits 8-11 kind-0 level
constexpr std::size_t kTab60 = 0x60;    // dword: bit 4 from the record, bits 5-6 from the mode
constexpr std::size_t kTabEccStep = 0x130;  // u16 per correction step
// Holds the level minus 5 for kind 0, or the position of the level in kKind1Levels for kind 1.
constexpr std::size_t kTabEccSel = 0x13C;
constexpr std::size_t kTabMode = 0x34D;
constexpr std::size_t kTabModeSet = 0x34E;

constexpr DWORD kEccOn = 1u << 0;
// Set for kind 0 and clear for kind 1, so the bit is the inverse of dwEccKind.
constexpr DWORD kEccKind0 = 1u << 1;

// Kind-1 correction levels and the per-step values the firmware expects.
constexpr BYTE kKind1Levels[] = {8, 16, 24, 30, 36, 40};
// The list is written whole whatever the level is; the selector byte tells the levels apart. Its
// six words fill 0x130 to 0x13B and end just before that selector at 0x13C.
constexpr WORD kKind1Steps[] = {14, 28, 42, 54, 64, 70};
constexpr WORD kKind0Steps[] = {0xA0, 0, 0xE0, 0x100};
constexpr BYTE kKind0MinLevel = 5;
constexpr BYTE kKind0MaxLevel = 8;

// The single bytes of the view and where they live in the table.
struct ByteField {
    std::size_t record;
    std::size_t table;
};
// SetFdlData and GetFdlData both loop over this list, so an entry added here is written and read
// back without further code. A field that must not be read back does not belong here; byTab1BD is
// written by hand for that reason.
constexpr ByteField kByteFields[] = {
    {offsetof(_STR_FDL_PARAM, byTab1A6), 0x1A6}, {offsetof(_STR_FDL_PARAM, byTab1A7), 0x1A7},
    {offsetof(_STR_FDL_PARAM, byTab1AC), 0x1AC}, {offsetof(_STR_FDL_PARAM, byTab1AD), 0x1AD},
    {offsetof(_STR_FDL_PARAM, byTab1B9), 0x1B9}, {offsetof(_STR_FDL_PARAM, byTab1B8), 0x1B8},
    {offsetof(_STR_FDL_PARAM, byTab1A8), 0x1A8}, {offsetof(_STR_FDL_PARAM, byTab1A9), 0x1A9},
    {offsetof(_STR_FDL_PARAM, byTab190), 0x190}, {offsetof(_STR_FDL_PARAM, byTab191), 0x191},
    {offsetof(_STR_FDL_PARAM, byLunOfChip), 0x192},
};

// The dword fields and byte runs copied after the correction settings.
struct DwordField {
    std::size_t record;
    std::size_t table;
};
constexpr DwordField kDwordFields[] = {
    {offsetof(_STR_FDL_PARAM, adwTabCC) + 0, 0xCC},   {offsetof(_STR_FDL_PARAM, adwTabCC) + 4, 0xD0},
    {offsetof(_STR_FDL_PARAM, adwTabCC) + 8, 0xD4},   {offsetof(_STR_FDL_PARAM, adwTabCC) + 12, 0xD8},
    {offsetof(_STR_FDL_PARAM, dwTab48), 0x48},        {offsetof(_STR_FDL_PARAM, dwTab24), 0x24},
    {offsetof(_STR_FDL_PARAM, dwTab0C), 0x0C},        {offsetof(_STR_FDL_PARAM, dwTab140), 0x140},
    {offsetof(_STR_FDL_PARAM, dwTab14C), 0x14C},      {offsetof(_STR_FDL_PARAM, dwTabF8), 0xF8},
    {offsetof(_STR_FDL_PARAM, dwTabE8), 0xE8},        {offsetof(_STR_FDL_PARAM, dwTab18C), 0x18C},
    {offsetof(_STR_FDL_PARAM, dwTab104), 0x104},
};
constexpr ByteField kLateByteFields[] = {
    {offsetof(_STR_FDL_PARAM, abyTabE4) + 0, 0xE4}, {offsetof(_STR_FDL_PARAM, abyTabE4) + 1, 0xE5},
    {offsetof(_STR_FDL_PARAM, abyTabE4) + 2, 0xE6}, {offsetof(_STR_FDL_PARAM, abyTabE4) + 3, 0xE7},
    {offsetof(_STR_FDL_PARAM, byTab34C), 0x34C},    {offsetof(_STR_FDL_PARAM, byTab01), 0x01},
    {offsetof(_STR_FDL_PARAM, byTab03), 0x03},
};
constexpr std::size_t kTab16C = 0x16C;
constexpr std::size_t kTab16CCount = 8;
constexpr std::size_t kTab244Len = 148;

static_assert(0x244 + kTab244Len == 0x2D8);
static_assert(0x16C + 4 * (kTab16CCount - 1) == 0x188);

// Step 6 relies on this check: with 0, 2 and 4 as the possible values, mode & ~3 yields either 0
// or 4 and cannot reach other bits of the dword.
bool IsKnownMode(BYTE mode) { return mode == 0 || mode == 2 || mode == 4; }

}  // namespace

CFDL::~CFDL() = default;

int CFDL::Init(std::string flashId, std::string flashTypePath, std::string flashIniPath, std::string flashCqPath,
               std::string wordLineMapPath) {
    // The old configuration and table are destroyed before the new ones are built, so a pointer
    // obtained earlier from GetFdlTable dangles after this call. The mode parameter sets are not
    // touched here.
    m_pFlashConf.reset();
    m_pFdlTable.reset();
    m_pFlashConf = std::make_unique<CBaseFlashConf>(flashId, std::move(flashTypePath), std::move(flashIniPath),
                                                    std::move(flashCqPath), std::move(wordLineMapPath));
    m_pFdlTable = std::make_unique<BYTE[]>(FDL_TABLE_SIZE);  // value-initialised: all zero
    return 1;
}

int CFDL::SetFdlData(const _STR_FDL_PARAM* pParam) {
    if (!pParam || !m_pFdlTable) return 0;
    BYTE* t = m_pFdlTable.get();
    // The offset lists address the record by byte position, hence this byte view of it.
    const BYTE* rec = reinterpret_cast<const BYTE*>(pParam);

    // Step 1: the arrays, the byte block and the single bytes.
    for (std::size_t i = 0; i < 32; ++i) {
        PutU16(t, 0x1C0 + 2 * i, pParam->awTab1C0[i]);
        PutU16(t, 0x200 + 2 * i, pParam->awTab200[i]);
    }
    std::memcpy(t + 0x244, rec + offsetof(_STR_FDL_PARAM, abyTab244), kTab244Len);
    for (const ByteField& f : kByteFields) PutU8(t, f.table, rec[f.record]);

    // Step 2: the derived LUN products, 8 bits as the firmware keeps them.
    const BYTE lunsPerCe = static_cast<BYTE>(pParam->byLunOfChip * pParam->byTab191);
    PutU8(t, 0x193, lunsPerCe);
    PutU8(t, 0x194, static_cast<BYTE>(lunsPerCe * pParam->byTab190));
    PutU8(t, 0x1BD, pParam->byTab1BD);

    // Step 3: the mode and its parameter set. The sets are numbered from 1;
    // any other number has no set to copy and is refused like a bad mode.
    const BYTE mode = pParam->byMode;
    const BYTE setNo = pParam->byModeSetNo;
    // By now steps 1 and 2 are in the table, so a refusal here leaves them changed and everything
    // from the mode onward as it was.
    if (!IsKnownMode(mode)) return 0;
    if (setNo < 1 || setNo > FDL_MODE_SET_NUM) return 0;

    // Step 4.
    PutU8(t, kTabMode, mode);
    // Set 1 is row 0 of the array. The six bytes go to 0x34E through 0x353, which are the last
    // ones of the 852-byte table, so a longer set would run past its end.
    std::memcpy(t + kTabModeSet, m_aabyModeSet[setNo - 1], FDL_MODE_SET_LEN);

    // Step 5.
    DWORD d1C = GetU32(t, kTab1C) & ~(1u << 1);
    d1C |= static_cast<DWORD>(pParam->byTab1CBit1) * 2u;
    PutU32(t, kTab1C, d1C);

    // Step 6.
    DWORD x = (mode != 0 ? 8u : 0u) | (static_cast<DWORD>(pParam->byTab60Bit4) * 2u) | (mode & ~3u);
    // Besides bits 4 to 6, this clears the top four bits of the dword, which nothing below sets
    // again.
    DWORD d60 = GetU32(t, kTab60) & ~0xF0000070u;
    d60 |= x << 3;
    PutU32(t, kTab60, d60);

    // Step 7: correction settings.
    const BYTE level = pParam->byEccLevel;
    const DWORD kind = pParam->dwEccKind;
    DWORD d5C = GetU32(t, kTab5C);
    // Level 0 is tested before the kind, so correction can be switched off with any kind value.
    // Just the on bit is cleared; the kind bit, selector and step values stay in the table.
    if (level == 0) {
        PutU32(t, kTab5C, d5C & ~kEccOn);
    } else if (kind == 0) {
        if (level < kKind0MinLevel || level > kKind0MaxLevel) return 0;
        d5C |= kEccOn | kEccKind0;
        // Level 8 is stored as 0x800 in bits 8 to 11, and its selector becomes 8 - 5 = 3.
        d5C = (d5C & ~0xF00u) | (static_cast<DWORD>(level & 0xF) << 8);
        PutU32(t, kTab5C, d5C);
        PutU8(t, kTabEccSel, static_cast<BYTE>(level - kKind0MinLevel));
        for (std::size_t i = 0; i < std::size(kKind0Steps); ++i) PutU16(t, kTabEccStep + 2 * i, kKind0Steps[i]);
    } else if (kind == 1) {
        // The list size serves as the "not found" mark. Level 30 ends with sel 3; level 20 matches
        // nothing, leaves sel at 6 and is refused before any correction field is written.
        std::size_t sel = std::size(kKind1Levels);
        for (std::size_t i = 0; i < std::size(kKind1Levels); ++i)
            if (kKind1Levels[i] == level) sel = i;
        if (sel == std::size(kKind1Levels)) return 0;
        d5C = (d5C | kEccOn) & ~kEccKind0;
        PutU32(t, kTab5C, d5C);
        // The largest kind-1 level, 40, fits in these six bits; the higher bits of the dword are
        // kept.
        PutU32(t, kTab58, (GetU32(t, kTab58) & ~0x3Fu) | (level & 0x3Fu));
        PutU8(t, kTabEccSel, static_cast<BYTE>(sel));
        for (std::size_t i = 0; i < std::size(kKind1Steps); ++i) PutU16(t, kTabEccStep + 2 * i, kKind1Steps[i]);
    }

    // Step 8: the remaining dwords and bytes; the other bytes of dword 0 keep
    // their values.
    for (const DwordField& f : kDwordFields) {
        DWORD v;
        // The record is packed and may lie at any address, so the dword is copied bytewise rather
        // than read through a DWORD pointer.
        std::memcpy(&v, rec + f.record, sizeof v);
        PutU32(t, f.table, v);
    }
    for (std::size_t i = 0; i < kTab16CCount; ++i) PutU32(t, kTab16C + 4 * i, pParam->adwTab16C[i]);
    for (const ByteField& f : kLateByteFields) PutU8(t, f.table, rec[f.record]);
    return 1;
}

void CFDL::GetFdlData(_STR_FDL_PARAM* pParam) const {
    if (!pParam) return;
    // Clearing comes before the table check so that the caller gets defined zeroes even without a
    // table. It also leaves the written-only fields at 0. A record read here therefore needs
    // byModeSetNo filled in before SetFdlData accepts it, and the mode and the written-only bits
    // set again if they are to survive.
    std::memset(pParam, 0, sizeof *pParam);
    if (!m_pFdlTable) return;
    const BYTE* t = m_pFdlTable.get();
    BYTE* rec = reinterpret_cast<BYTE*>(pParam);

    for (std::size_t i = 0; i < 32; ++i) {
        pParam->awTab1C0[i] = GetU16(t, 0x1C0 + 2 * i);
        pParam->awTab200[i] = GetU16(t, 0x200 + 2 * i);
    }
    std::memcpy(rec + offsetof(_STR_FDL_PARAM, abyTab244), t + 0x244, kTab244Len);
    for (const ByteField& f : kByteFields) rec[f.record] = GetU8(t, f.table);
    for (const DwordField& f : kDwordFields) {
        const DWORD v = GetU32(t, f.table);
        std::memcpy(rec + f.record, &v, sizeof v);
    }
    for (std::size_t i = 0; i < kTab16CCount; ++i) pParam->adwTab16C[i] = GetU32(t, kTab16C + 4 * i);
    for (const ByteField& f : kLateByteFields) rec[f.record] = GetU8(t, f.table);

    const DWORD d5C = GetU32(t, kTab5C);
    // An all-zero table has the kind bit clear and so reads back as kind 1, level 0.
    pParam->dwEccKind = (d5C & kEccKind0) ? 0 : 1;
    pParam->byEccLevel = pParam->dwEccKind == 0 ? static_cast<BYTE>((d5C >> 8) & 0xF)
                                                : static_cast<BYTE>(GetU32(t, kTab58) & 0x3F);
}
