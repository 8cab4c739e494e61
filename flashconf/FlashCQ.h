// Command-queue templates of a NAND part: for each operation the scan
// firmware drives (program, cache program, erase, read, read status,
// two-plane data out, set feature, SLC mode switch) the part's command bytes,
// the order of command, address and data cycles per plane and page, and a few
// flags. One section per flash ID in the FlashCQ template files; loaded by
// CBaseFlashConf::LoadFlashCQ (BaseFlashConf.h).
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

constexpr std::size_t FLASH_CQ_SIZE = 666;

// A flat record of 666 bytes; every byte starts at 0xFF and a byte that no
// key fills keeps it.
struct _STR_FLASH_CQ {
    BYTE abyCq[FLASH_CQ_SIZE];
};
static_assert(sizeof(_STR_FLASH_CQ) == FLASH_CQ_SIZE);

// Byte positions in the record.
namespace FlashCq {
constexpr std::size_t PROG_IS_WL_ADD = 0;
constexpr std::size_t PROG_NO_FINAL_PLANE = 1;
constexpr std::size_t PROG_FINAL_PLANE = 2;
constexpr std::size_t PROG_FIRST = 3;  // 4 bytes
constexpr std::size_t PROG_EXTRA_CMDADDR_MODE = 7;
constexpr std::size_t PROG_EXTRA_IS_WL_ADD = 8;
constexpr std::size_t PROG_EXTRA_1ST_CMD = 9;   // planes 0 to 3 (only 0 and 1 are read)
constexpr std::size_t PROG_EXTRA_2ND_CMD = 13;  // planes 0 to 3 (only 0 and 1 are read)
constexpr std::size_t PROG_CACHE_CMD = 17;
// Three program passes of 192 bytes: 12 entries of 16 bytes, entry
// plane * 3 + level (0 LSB, 1 CSB, 2 MSB): 4 bytes before the page address,
// 4 bytes after the data, 8 bytes of command and address cycles.
constexpr std::size_t PROG_PASS = 56;
constexpr std::size_t PROG_PASS_SIZE = 192;
constexpr std::size_t PROG_PASS_NUM = 3;
constexpr std::size_t PROG_PLANE_NUM = 4;
constexpr std::size_t PROG_LEVEL_NUM = 3;
constexpr std::size_t PROG_ENTRY_SIZE = 16;
constexpr std::size_t PROG_ENTRY_PRE_ADDR = 0;
constexpr std::size_t PROG_ENTRY_AFT_DATA = 4;
constexpr std::size_t PROG_ENTRY_CMDADDR_ARRAY = 8;
constexpr std::size_t ERASE_FIRST = 632;
constexpr std::size_t ERASE_NO_FINAL_PLANE = 633;
constexpr std::size_t ERASE_FINAL_PLANE = 634;
constexpr std::size_t READ_IS_WL_ADDR = 640;
constexpr std::size_t READ_FIRST = 641;
constexpr std::size_t READ_NO_FINAL_PLANE = 642;
constexpr std::size_t READ_FINAL_PLANE = 643;
constexpr std::size_t READ_LSB_PAGE_PRE = 644;
constexpr std::size_t READ_CSB_PAGE_PRE = 645;
constexpr std::size_t READ_MSB_PAGE_PRE = 646;
constexpr std::size_t READ_STATUS = 648;
constexpr std::size_t READ_STATUS_ENHANCE = 649;
constexpr std::size_t TWO_PLANE_DATAOUT_READ = 650;
constexpr std::size_t TWO_PLANE_DATAOUT_READ_CONFIRM = 651;
constexpr std::size_t TWO_PLANE_DATAOUT_RANDOM = 652;
constexpr std::size_t SET_FEATURE_CHANGE_FLASH_MODE = 653;
constexpr std::size_t SET_FEATURE = 654;
constexpr std::size_t SET_FEATURE_ADDR = 655;
constexpr std::size_t SET_FEATURE_PX_DATA = 656;  // 4 bytes
constexpr std::size_t SET_FEATURE_RETRY_ADDR = 660;
constexpr std::size_t SET_FEATURE_RETRY_MODE_NUM = 661;
constexpr std::size_t MODE_SWITCH_SLC_MODE_FLAG = 662;
constexpr std::size_t MODE_SWITCH_SLC_DISABLE_FLG = 663;
constexpr std::size_t MODE_SWITCH_TO_SLC_MODE_CMD = 664;
constexpr std::size_t MODE_SWITCH_SLC_DISABLE_CMD = 665;

// Start of the entry of pass (1 to 3), plane (0 to 3) and level (0 to 2).
constexpr std::size_t ProgEntry(std::size_t pass, std::size_t plane, std::size_t level) {
    return PROG_PASS + (pass - 1) * PROG_PASS_SIZE + (plane * PROG_LEVEL_NUM + level) * PROG_ENTRY_SIZE;
}
}  // namespace FlashCq

// Splits text at "," and stores piece i (from 0) into dest[i] while i < n:
// the piece's low 8 bits read as a signed number (leading blanks and a sign
// allowed), base 16 when the piece holds "0x" and base 10 otherwise, up to
// the first character that is not a digit of the base. Pieces beyond n are
// dropped; bytes beyond the pieces keep their value.
void ParseByteList(const std::string& text, BYTE* dest, int n);
