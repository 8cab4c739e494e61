// The pages and records the RDT-scan boot writes into a CE before the scan
// firmware takes over: the RDT information record (deviceio/TarqRdtForm.h
// gives its layout), the bin configuration page, the wear and log records,
// the block-list files and the page bookkeeping of one round. Pure byte
// work: the manager (RdtScanBootManage.h) sends and writes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct _STR_FLASH_PARAM;
struct _STR_BIN_THRESH;
struct _STR_RDT_PARAM;

namespace rdtboot {

constexpr DWORD kPageBytes = 4096;
constexpr std::size_t kBinCfgSize = 1028;
constexpr std::size_t kLunInfoText = 4;   // bytes 4..35 of the LUN's information block
constexpr std::size_t kLunInfoTextLen = 32;
constexpr std::size_t kMaxListEntries = 255;
// Blocks 0 to 3 of a LUN stay the boot ROM's: boot blocks only.
constexpr DWORD kBootRomBlocks = 4;

using BlockList = std::vector<WORD>;

// The page counts of one CE's RDT area; every count must fit a byte.
struct AreaPages {
    DWORD boot = 0;  // pages of one boot copy
    DWORD info = 0;  // pages of the information record
    DWORD org = 0;   // original-bad-block pages
    DWORD wear = 0;  // wear-table and log pages
};
// codeBytes: the code map's items together. False when a page holds no
// byte (SECTOR_OF_PAGE 0) or a count exceeds 255.
bool CalcAreaPages(const _STR_FLASH_PARAM& fp, DWORD codeBytes, bool scanType5, AreaPages& out);

// Block-list files: 16-bit little-endian block numbers. A load fails on a
// missing or unreadable file, an odd length or more than 255 entries.
bool LoadBlockList(const std::string& path, BlockList& out);
// Replaces the file (its folder is created); false when it cannot be written.
bool SaveBlockList(const std::string& path, const BlockList& list);

// The first page of the listed blocks (block x REAL_PAGE_OF_BLOCK + page,
// pages 0 .. PAGE_OF_BLOCK - 1) not yet in used, appended to it; 0 when none.
DWORD NextFreePage(const _STR_FLASH_PARAM& fp, const BlockList& blocks, std::vector<DWORD>& used);

// "WEAR", length, the table, zero-padded to whole pages.
std::vector<BYTE> WearRecord(const BYTE* table, DWORD len);
// tag, length, the bytes, then the XOR byte of all before it as a u32.
std::vector<BYTE> LogRecord(const char (&tag)[5], const BYTE* data, DWORD len);
// "ALOG", 8, the first entry of each block-list file, the XOR byte.
std::vector<BYTE> BlockListLog(const WORD (&first)[4]);

// The bin configuration block; lunInfo: the LUN's information block (at
// least 36 bytes) or null.
std::vector<BYTE> BinCfgBlock(const _STR_BIN_THRESH& bin, const BYTE* lunInfo);

// Everything the record takes from this run.
struct InfoInputs {
    std::vector<DWORD> orgRows;    // at most 2
    std::vector<DWORD> wearRows;   // at most 7
    DWORD binRow = 0;
    DWORD infoRow = 0;             // the page sent to the firmware
    DWORD realPages = 0;           // REAL_PAGE_OF_BLOCK
    const BYTE* udpInput = nullptr;  // 16 bytes
    DWORD inheritValue = 0;
    WORD firstBootBlock = 0;
    BYTE planes = 0;
    BYTE layer = 0;
    BYTE modelLayers = 0;
    bool changeId = false;
    BYTE proCacheEn = 0;
};
// The 0xFF fill and the fixed values.
void InitRdtInfo(BYTE* rec);
// InitRdtInfo, then every field but SUB_VER. False when a row list does not
// fit its slots or a row divisor is 0.
bool BuildRdtInfo(const InfoInputs& in, const _STR_RDT_PARAM& rdt, BYTE* rec);
// SUB_VER: its first 16 bytes, zero-padded.
void SetRdtInfoVersion(BYTE* rec, const std::string& subVer);

}  // namespace rdtboot
