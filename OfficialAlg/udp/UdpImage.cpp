/*
 * Computes and checks the G3 image's checksum and decodes groups of its fields into small structs.
 * The functions keep no state and read at fixed offsets through the image's accessors; only
 * SetUdpChecksum modifies the image, so it has to run again after a covered byte changes.
 */
#include "OfficialAlg/udp/UdpImage.h"

#include <cstring>

using namespace UdpG3;

namespace {

// Covers the half-open range from..to in steps of four; a tail shorter than one word would be left
// out.
DWORD XorWords(const UNIVERSAL_DISK_PARAM_T& udp, std::size_t from, std::size_t to) {
    DWORD x = 0;
    for (std::size_t ofs = from; ofs + 4 <= to; ofs += 4) x ^= udp.DWord(ofs);
    return x;
}

UDP_TAB_BLK_ENTRY EntryAt(const UNIVERSAL_DISK_PARAM_T& udp, std::size_t erase, std::size_t addr, std::size_t page,
                          std::size_t slot) {
    // Without this bound, slot 16 of map A would read its erase count at 48 + 32 = 80, which is
    // slot 0's address. The filler makes Present() false.
    if (slot >= SLOT_NUM) return {0xFFFF, 0xFFFF, 0xFFFF};
    return {udp.Word(erase + 2 * slot), udp.Word(addr + 2 * slot), udp.Word(page + 2 * slot)};
}

}  // namespace

DWORD CalcUdpChecksum(const UNIVERSAL_DISK_PARAM_T& udp) {
    // Starting at TAG (4) keeps the stored checksum out of its own input, so recomputing gives the
    // same value. The ranges are 4 to 383 (95 words) and 5592 to 8295 (676 words).
    return XorWords(udp, Hdr::TAG, HEADER_SIZE) ^ XorWords(udp, RESERVED_FF, SIZE);
}

void SetUdpChecksum(UNIVERSAL_DISK_PARAM_T& udp) { udp.SetDWord(Hdr::CHECKSUM, CalcUdpChecksum(udp)); }

bool IsUdpChecksumValid(const UNIVERSAL_DISK_PARAM_T& udp) { return udp.DWord(Hdr::CHECKSUM) == CalcUdpChecksum(udp); }

bool IsUdpTagValid(const UNIVERSAL_DISK_PARAM_T& udp) {
    // The minus one drops the literal's NUL, so the tag field's eighth byte is not compared.
    return std::memcmp(udp.bytes.data() + Hdr::TAG, Hdr::TAG_TEXT, sizeof Hdr::TAG_TEXT - 1) == 0;
}

std::string GetUdpVersionText(const UNIVERSAL_DISK_PARAM_T& udp) {
    const char* p = reinterpret_cast<const char*>(udp.bytes.data() + Hdr::VERSION);
    return std::string(p, strnlen(p, Hdr::VERSION_SIZE));
}

bool IsUdpFfAreaBlank(const UNIVERSAL_DISK_PARAM_T& udp) {
    const auto first = udp.bytes.begin() + Hdr::FF_AREA;
    return std::all_of(first, first + Hdr::FF_AREA_SIZE, [](BYTE b) { return b == 0xFF; });
}

UDP_TAB_BLK_ENTRY GetUdpTabBlkEntryA(const UNIVERSAL_DISK_PARAM_T& udp, std::size_t slot) {
    return EntryAt(udp, Hdr::TAB_BLK_ERASE_CNT, Hdr::TAB_BLK_ADDR, Hdr::TAB_BLK_PAGE, slot);
}

UDP_TAB_BLK_ENTRY GetUdpTabBlkEntryB(const UNIVERSAL_DISK_PARAM_T& udp, std::size_t slot) {
    return EntryAt(udp, BLK_MAP_B + MapB::ERASE_CNT, BLK_MAP_B + MapB::ADDR, BLK_MAP_B + MapB::PAGE, slot);
}

UDP_FDL_TOPOLOGY GetUdpFdlTopology(const UNIVERSAL_DISK_PARAM_T& udp) {
    return {udp.Byte(FDL_CHANNELS), udp.Byte(FDL_CES_PER_CH), udp.Byte(FDL_LUNS_PER_CE), udp.Byte(FDL_LUNS_PER_CH),
            udp.Byte(FDL_LUN_TOTAL),  udp.Byte(FDL_PLANES),     udp.Word(FDL_BLOCK_LIMIT)};
}

TAB_ADDR_FORMAT GetUdpTabAddrFormat(const UNIVERSAL_DISK_PARAM_T& udp) {
    const auto geo = [&udp](std::size_t ofs) { return udp.DWord(GEOMETRY + ofs); };
    const auto shift = [&udp](std::size_t ofs) { return DWORD{udp.Byte(GEOMETRY + ofs)}; };
    // Initialised by position, so the order must follow TAB_ADDR_FORMAT. Masks are u32 but shifts
    // are single bytes: the channel mask is at 6360 + 44 = 6404, its shift at 6374.
    return {geo(Geo::TAB_CH_MASK),   shift(Geo::TAB_CH_SHIFT),   geo(Geo::TAB_CL_MASK),   shift(Geo::TAB_CL_SHIFT),
            geo(Geo::TAB_PAGE_MASK), shift(Geo::TAB_CLST_SHIFT), geo(Geo::TAB_CLST_MASK), 0};
}
