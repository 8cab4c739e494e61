/*
 * Matches a drive's UDP to one version description file and writes a new version text into a
 * caller's copy of that UDP. The configured firmware type selects the file, the file supplies the
 * field offsets and checksum ranges, and the drive's own UDP must already hold the version listed
 * there before a patch is made. Buffers taken from the drive are kept in a list that owns their
 * bytes. The file choice and the drive read are repeated on each call, as no state is kept between
 * calls.
 */
#include "production/VersionParams.h"

#include <algorithm>
#include <cstring>

#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"

namespace {

// The [MP_VERSION] counter is one byte wide in the files' format.
constexpr int kMaxVersionKey = 255;

// An unset key comes back empty, which GetMpNewVersionParam takes as nothing to patch.
std::string FwUpdateValue(const std::string& key) {
    PublicW32::IIniFile ini(FwUpdateParamPath());
    return ini.GetString("UI", key, "");
}

// A field [offs, offs + size) inside len bytes, without overflow.
bool Inside(std::size_t len, std::uint64_t offs, std::uint64_t size) { return offs <= len && size <= len - offs; }

// The sum is taken in 64 bits because two large DWORD lengths would wrap and pass. The lower bound
// of 4 keeps diskParamLen - 4 in UdpChecksum from going below zero.
bool ChecksumRangesInside(std::size_t len, const FtlUdpLayout& l) {
    const std::uint64_t d = l.diskParamLen, gapEnd = std::uint64_t(l.diskParamLen) + l.ldpcLen, e = l.checkEnd;
    return d >= 4 && gapEnd <= e && e <= len;
}

// A read that succeeds but delivers no bytes counts as a failure, so callers can rely on a
// non-empty buffer.
bool ReadDriveUdpBytes(C4KAlgMirrorDataMgr* mirror, std::vector<BYTE>& udp) {
    udp.clear();
    return mirror != nullptr && mirror->GetUdp(udp) && !udp.empty();
}

}  // namespace

FtlUdpLayout ReadFtlUdpLayout(const std::string& iniPath) {
    PublicW32::IIniFile ini(iniPath);
    // Hexadecimal text; a value above 0x7FFFFFFF keeps its 32 bits.
    auto hex = [&ini](const char* key) { return static_cast<DWORD>(ini.GetHexU32("UDP", key, 0)); };
    FtlUdpLayout l;
    l.mpVersionOffs = hex("MP_VERSION_OFFS");
    l.mpVersionSize = hex("MP_VERSION_SIZE");
    l.udpSize = hex("UDP_SIZE");
    l.diskParamLen = hex("T_UDP_DISK_PARAM");
    l.ldpcLen = hex("T_LDPC_MATRIX");
    l.checkEnd = hex("UNIVERSAL_DISK_PARAM_T");
    return l;
}

UDP_TAB_ENTRY& OwnedUdpList::AppendEmpty() {
    list.push_back(UDP_TAB_ENTRY{});
    return list.back();
}

// The entry holds a bare pointer into copies, so it is valid only as long as this object.
// Appending to a deque does not move its existing elements, so earlier entries keep their data
// when another buffer is added.
void OwnedUdpList::Fill(std::vector<BYTE> bytes) {
    if (list.empty()) AppendEmpty();
    copies.push_back(std::move(bytes));
    list.back().pData = copies.back().data();
    list.back().dwLen = static_cast<DWORD>(copies.back().size());
}

BYTE* OwnedUdpList::LastData() {
    if (list.empty() || list.back().pData == nullptr) return nullptr;
    // Only a buffer owned by this object is handed out as writable; an entry pointing anywhere
    // else gives null.
    for (std::vector<BYTE>& c : copies)
        if (c.data() == list.back().pData) return c.data();
    return nullptr;
}

std::string FwUpdateParamPath() { return PublicW32::GetModulePath() + "\\FWupdateTool\\Param.ini"; }
std::string FtlVersionFolder() { return PublicW32::GetModulePath() + "\\FTL_Version"; }

bool GetMpVersionFromIni(const std::string& path, const std::string& suffix, std::string& out) {
    PublicW32::IIniFile ini(path);
    for (int n = 1; n <= kMaxVersionKey; ++n) {
        const std::string value = ini.GetString("MP_VERSION", "VERSION" + std::to_string(n), "");
        if (value.empty()) return false;
        // The suffix may stand anywhere in the value, not only at its end.
        if (value.find(suffix) != std::string::npos) {
            out = value;
            return true;
        }
    }
    return false;
}

bool ChooseFtlVersionIni(std::string& path, std::string& entry) {
    const std::string suffix = "." + FwUpdateValue("FW_VERSION_TYPE");
    std::vector<std::string> files;
    PublicW32::GetAllFilePaths(FtlVersionFolder(), files, "ini");
    // The folder listing comes in the file system's order; name order makes
    // "the first file" the same on every host.
    std::sort(files.begin(), files.end());
    // Files that cannot be opened or have no matching entry are passed over; path and entry are
    // set only on a match.
    for (const std::string& f : files) {
        if (f.find(".ini") == std::string::npos || !PublicW32::CanOpenFile(f)) continue;
        std::string found;
        if (!GetMpVersionFromIni(f, suffix, found)) continue;
        path = f;
        entry = found;
        return true;
    }
    return false;
}

// With entry "3.1.7.T2" the text looked for is "3.1.7", and it may stand anywhere in the field.
// strnlen stops at the field's end when the text has no terminating zero.
bool UdpHoldsMpVersion(const std::vector<BYTE>& udp, const FtlUdpLayout& layout, const std::string& entry) {
    if (!Inside(udp.size(), layout.mpVersionOffs, layout.mpVersionSize)) return false;
    // An empty field (an empty copy among them) holds no text.
    const char* field = layout.mpVersionSize == 0 ? "" : reinterpret_cast<const char*>(udp.data() + layout.mpVersionOffs);
    const std::string text(field, strnlen(field, layout.mpVersionSize));
    const std::size_t dot = entry.rfind('.');
    const std::string wanted = dot == std::string::npos ? entry : entry.substr(0, dot);
    return text.find(wanted) != std::string::npos;
}

bool UdpChecksum(const BYTE* udp, std::size_t len, const FtlUdpLayout& l, DWORD& sum) {
    if (udp == nullptr || !ChecksumRangesInside(len, l)) return false;
    const std::size_t gapEnd = std::size_t(l.diskParamLen) + l.ldpcLen;
    // With diskParamLen 100, ldpcLen 20 and checkEnd 200, bytes 4 to 99 and 120 to 199 are summed.
    // Bytes 0 to 3 hold the result and so stay out of it.
    sum = PublicW32::CalcXorDword(udp + 4, l.diskParamLen - 4) ^ PublicW32::CalcXorDword(udp + gapEnd, l.checkEnd - gapEnd);
    return true;
}

bool PatchMpVersion(BYTE* udp, std::size_t len, const FtlUdpLayout& l, const std::string& version) {
    if (udp == nullptr || !Inside(len, l.mpVersionOffs, l.mpVersionSize) || !ChecksumRangesInside(len, l)) return false;
    BYTE* field = udp + l.mpVersionOffs;
    std::memset(field, 0, l.mpVersionSize);
    std::memcpy(field, version.data(), std::min<std::size_t>(version.size(), l.mpVersionSize));
    DWORD sum = 0;
    // This must follow the field's change, since the field may lie in a summed range. The ranges
    // were checked above, so the result needs no test. The word is stored low byte first:
    // 0x11223344 becomes 44 33 22 11.
    UdpChecksum(udp, len, l, sum);
    udp[0] = BYTE(sum);
    udp[1] = BYTE(sum >> 8);
    udp[2] = BYTE(sum >> 16);
    udp[3] = BYTE(sum >> 24);
    return true;
}

bool FindFtlVersionIni(std::string& path, C4KAlgMirrorDataMgr* mirror) {
    std::string file, entry;
    if (!ChooseFtlVersionIni(file, entry)) return false;
    std::vector<BYTE> udp;
    if (!ReadDriveUdpBytes(mirror, udp)) return false;
    // A mismatch ends the search; no later file is tried.
    if (!UdpHoldsMpVersion(udp, ReadFtlUdpLayout(file), entry)) return false;
    path = file;
    return true;
}

bool LoadFtlVersionUdp(OwnedUdpList& list, C4KAlgMirrorDataMgr* mirror) {
    list.AppendEmpty();
    std::vector<BYTE> udp;
    if (!ReadDriveUdpBytes(mirror, udp)) return false;
    std::string file, entry;
    if (!ChooseFtlVersionIni(file, entry)) return false;
    const DWORD size = ReadFtlUdpLayout(file).udpSize;
    // Without this test, resize would lengthen the copy with zeros that the drive never gave.
    if (size > udp.size()) return false;
    udp.resize(size);
    list.Fill(std::move(udp));
    return true;
}

// Unlike LoadFtlVersionUdp, this keeps the whole buffer and needs no description file.
bool GetG0UdpBuffer(OwnedUdpList& list, C4KAlgMirrorDataMgr* mirror) {
    list.AppendEmpty();
    std::vector<BYTE> g0;
    if (mirror == nullptr || !mirror->GetG0Udp(g0) || g0.empty()) return false;
    list.Fill(std::move(g0));
    return true;
}

bool GetMpNewVersionParam(C4KAlgMirrorDataMgr* mirror, BYTE* udp, std::size_t len) {
    if (mirror == nullptr || udp == nullptr || !PublicW32::CanOpenFile(FwUpdateParamPath())) return false;
    const std::string version = FwUpdateValue("MP_NEW_VERSION");
    // The parameter file must open even when no new version is set, but the drive is not read in
    // that case.
    if (version.empty()) return true;
    std::string file;
    if (!FindFtlVersionIni(file, mirror) || !PublicW32::CanOpenFile(file)) return false;
    // The match was made on a fresh read of the drive, while the ranges are checked against len,
    // so a shortened copy must still reach checkEnd.
    return PatchMpVersion(udp, len, ReadFtlUdpLayout(file), version);
}

bool VerifyFtlVersionIni(const BYTE* g0Udp, C4KAlgMirrorDataMgr* mirror) {
    if (mirror == nullptr || g0Udp == nullptr) return false;
    std::string file;
    return FindFtlVersionIni(file, mirror) && PublicW32::CanOpenFile(file);
}
