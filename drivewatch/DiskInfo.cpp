/*
 * Sets a drive record to its defined starting values and searches the 0xFF-ended port lists.
 */
#include "drivewatch/DiskInfo.h"

#include <cstring>

void InitDiskInfo(_STR_DISK_INFO& rec, BYTE diskPhyNo) {
    // All bits set, which reads as -1 in the signed fields.
    constexpr std::int32_t kUnset = static_cast<std::int32_t>(0xFFFFFFFFu);
    // Every field is assigned below; this also clears the padding between them. It needs the
    // record to stay plain data without constructors.
    std::memset(&rec, 0, sizeof(rec));
    rec.diskStatus = 0;
    rec.diskPhyNo = diskPhyNo;
    std::memset(rec.diskLetters, 0xFF, sizeof(rec.diskLetters));
    rec.diskPortNo = DISK_INFO_NOT_LOCATED;
    rec.pCmd = nullptr;
    rec.reserved0 = kUnset;
    std::memset(rec.flashId, 0xFF, sizeof(rec.flashId));
    rec.hWnd = NoDiskInfoWindow();
    std::memset(rec.chMap, 0xFF, sizeof(rec.chMap));
    std::memset(rec.ceMap, 0xFF, sizeof(rec.ceMap));
    rec.reserved2 = kUnset;
    rec.reserved3 = kUnset;
    rec.reportedPortNo = kUnset;
    std::memset(rec.reservedText, 0xFF, sizeof(rec.reservedText));
    rec.codeType = 0;
    // The plain number 255, not -1 as in the kUnset fields.
    rec.rdtState = 255;
    std::memset(rec.rdtInfo, 0xFF, sizeof(rec.rdtInfo));
    std::memset(rec.locationKey, 0xFF, sizeof(rec.locationKey));
    std::memset(rec.flashIdTail, 0xFF, sizeof(rec.flashIdTail));
    std::memset(rec.reservedPath, 0xFF, sizeof(rec.reservedPath));
    rec.bridgePid = kUnset;
    rec.bridgeUpdateFailed = kUnset;
    std::memset(rec.reservedText2, 0xFF, sizeof(rec.reservedText2));
    rec.rdtScanCode = 255;
    std::memset(rec.usbSpeedText, 0xFF, sizeof(rec.usbSpeedText));
    rec.reserved1 = kUnset;
}

bool PortListContains(const BYTE* list, BYTE port) {
    if (list == nullptr) return false;
    // The length is tested before the byte is read. Asking for port 0xFF gives false, because the
    // loop ends at that byte before comparing.
    for (std::size_t i = 0; i < PORT_LIST_LEN && list[i] != 0xFF; ++i)
        if (list[i] == port) return true;
    return false;
}
