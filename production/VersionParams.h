// The version fields the firmware-replacement flows patch: the drive's own
// UDP and G0 UDP are copied into buffer lists, and the UDP copy gets the new
// MP version with its checksum. Which FTL version a drive carries is told by
// the description files below "\FTL_Version\" of the tool folder; the
// operator's choices are in "\FWupdateTool\Param.ini" ([UI]).
//
// Every operation reports failure by its result alone; the calling flow
// records the error. Values from the description files are checked against
// the UDP they describe before a byte is copied or patched: a field or a
// checksum range outside the copy is refused, never clipped.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "OfficialAlg/BuildUDP.h"
#include "platform/wintypes.h"

class C4KAlgMirrorDataMgr;

// The [UDP] section of an FTL-version file (hexadecimal values).
struct FtlUdpLayout {
    DWORD mpVersionOffs = 0;  // MP_VERSION_OFFS
    DWORD mpVersionSize = 0;  // MP_VERSION_SIZE
    DWORD udpSize = 0;        // UDP_SIZE
    DWORD diskParamLen = 0;   // T_UDP_DISK_PARAM: checksummed from byte 4 up to here
    DWORD ldpcLen = 0;        // T_LDPC_MATRIX: left out of the checksum
    DWORD checkEnd = 0;       // UNIVERSAL_DISK_PARAM_T: the checksum resumes up to here
};
FtlUdpLayout ReadFtlUdpLayout(const std::string& iniPath);

// A buffer list (UDP or G0 UDP) with the copies its entries point to.
struct OwnedUdpList {
    UDP_TAB_LIST list;
    std::deque<std::vector<BYTE>> copies;
    // A new entry without data (length 0, unit 2048).
    UDP_TAB_ENTRY& AppendEmpty();
    // Makes bytes the data of the last entry.
    void Fill(std::vector<BYTE> bytes);
    // The last entry's data, writable; null when it has none.
    BYTE* LastData();
};

// Host-independent station paths.
std::string FwUpdateParamPath();  // \FWupdateTool\Param.ini of the tool folder
std::string FtlVersionFolder();   // \FTL_Version of the tool folder

// The first [MP_VERSION] VERSION1 ... VERSION255 containing suffix; an empty
// value ends the search.
bool GetMpVersionFromIni(const std::string& path, const std::string& suffix, std::string& out);

// The FTL-version file of the configured firmware type: the first file, in
// name order, whose MP version list has an entry with "." + FW_VERSION_TYPE;
// its entry in entry. Only this file counts.
bool ChooseFtlVersionIni(std::string& path, std::string& entry);

// Whether the UDP's MP version field holds entry up to its last ".". A field
// outside the UDP is refused.
bool UdpHoldsMpVersion(const std::vector<BYTE>& udp, const FtlUdpLayout& layout, const std::string& entry);

// Writes version (then a zero, then zeros) into the field and recomputes the
// checksum word at byte 0. False, nothing changed, when the field or the
// checksum ranges (4 <= D, D + L <= E) lie outside the copy.
bool PatchMpVersion(BYTE* udp, std::size_t len, const FtlUdpLayout& layout, const std::string& version);
// The checksum word as the firmware checks it; false for bad ranges.
bool UdpChecksum(const BYTE* udp, std::size_t len, const FtlUdpLayout& layout, DWORD& sum);

bool FindFtlVersionIni(std::string& path, C4KAlgMirrorDataMgr* mirror);
// The first UDP_SIZE bytes of the drive's UDP; a UDP_SIZE beyond what the
// drive gave is refused. The entry stays, without data, on failure.
bool LoadFtlVersionUdp(OwnedUdpList& list, C4KAlgMirrorDataMgr* mirror);
bool GetG0UdpBuffer(OwnedUdpList& list, C4KAlgMirrorDataMgr* mirror);
// MP_NEW_VERSION into the UDP copy; an empty value changes nothing.
bool GetMpNewVersionParam(C4KAlgMirrorDataMgr* mirror, BYTE* udp, std::size_t len);
bool VerifyFtlVersionIni(const BYTE* g0Udp, C4KAlgMirrorDataMgr* mirror);

// Deletes the owned object (if any) and clears the pointer.
template <class T>
void SafeDeleteObject(T*& p) {
    delete p;
    p = nullptr;
}
