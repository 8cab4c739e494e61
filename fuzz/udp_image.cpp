// A G3 UDP image read back from a drive or an OriginalUDP.ram file: any bytes,
// cut or padded to the image's size, read through every accessor the other
// pieces use. A resealed image must pass its own checksum, the version text
// stops at its 24 bytes, and a split table address keeps to its masks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "OfficialAlg/udp/UdpImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UNIVERSAL_DISK_PARAM_T udp;
    std::memcpy(udp.bytes.data(), data, std::min(size, udp.bytes.size()));

    (void)IsUdpChecksumValid(udp);
    (void)IsUdpTagValid(udp);
    (void)IsUdpFfAreaBlank(udp);
    if (GetUdpVersionText(udp).size() > 24) __builtin_trap();
    (void)GetUdpZoneBadBlkCnt(udp);
    (void)GetUdpZoneWords123(udp);
    (void)GetUdpZoneWord4(udp);
    (void)GetUdpSecCap(udp);
    (void)GetUdpUserCap(udp);
    (void)GetUdpPlaneCnt(udp);
    (void)GetUdpVirtualGroupCnt(udp);
    (void)GetUdpMaxCacheEnd(udp);
    (void)GetUdpFdlTopology(udp);
    for (std::size_t slot = 0; slot < 16; ++slot) {
        (void)GetUdpTabBlkEntryA(udp, slot);
        (void)GetUdpTabBlkEntryB(udp, slot);
        (void)GetUdpAlgBlkEraseCnt(udp, slot);
        (void)GetUdpAlgBlkFirstRow(udp, slot);
        (void)GetUdpTabZoneEnd(udp, slot);
    }
    for (std::size_t ch = 0; ch < 4; ++ch) {
        (void)GetUdpRuntimeCh(udp, ch);
        for (std::size_t k = 0; k < 4; ++k) (void)GetUdpRuntimeCe(udp, ch, k);
    }

    const TAB_ADDR_FORMAT fmt = GetUdpTabAddrFormat(udp);
    const DWORD addr = size >= 4 ? DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24 : 0;
    const TAB_ADDR_FIELDS f = SplitTabAddr(udp, addr);
    auto within = [](DWORD value, DWORD mask, DWORD shift) { return shift >= 32 ? value == 0 : value <= (mask >> shift); };
    if (!within(f.ch, fmt.chMask, fmt.chShift) || !within(f.lun, fmt.lunMask, fmt.lunShift) ||
        !within(f.page, fmt.pageMask, fmt.pageShift) || !within(f.slot, fmt.slotMask, fmt.slotShift))
        __builtin_trap();

    SetUdpChecksum(udp);
    if (!IsUdpChecksumValid(udp)) __builtin_trap();
    return 0;
}
