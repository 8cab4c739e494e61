/*
 * Converts configuration files between packed QVOB blocks and plain text copies, and maps a copy
 * back to its packed file. PackCfgFile, UnpackCfgFile and PackedCfgFileHolds read their input
 * whole through ReadCfgFileBytes and tell blocks from text by CheckBlockHeader. Text ends at its
 * first NUL when packed, and the comparison applies the same cut. Targets are written only after
 * the conversion succeeded, so bad input leaves an existing target as it was.
 */
#include "ui/config/PackedCfgFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/CompressBlock.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/LeBytes.h"
#include "common/PublicFun.h"
#include "platform/appdata.h"
#include "platform/file.h"
#include "platform/logsink.h"

namespace {

bool HasMagic(const std::string& bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "QVOB", 4) == 0; }

}  // namespace

// Yields a key for comparing paths: "Conf/A.DAT" and "conf\a.dat" become equal. Only ASCII letters
// are folded, so the result does not depend on the locale and other bytes stay as they are.
std::string FoldedCfgPath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

// limit must not exceed 0xFFFFFFFF, because the length is passed to ReadFile as a DWORD. On
// failure bytes is left empty.
bool ReadCfgFileBytes(const std::string& path, std::string& bytes, ULONGLONG limit) {
    bytes.clear();
    // One open for the size and the bytes: the start-up check reads every
    // configuration copy this way.
    HANDLE h = plat::CreateFile(path, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false,
                                plat::OPEN_EXISTING, plat::FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) return false;
    ULONGLONG len = 0;
    bool ok = plat::GetFileSize(h, &len);
    if (ok && len > limit) {
        plat::WriteLogLine("configuration file " + path + " is too large to be read whole (" + std::to_string(len) +
                           " bytes)");
        ok = false;
    }
    std::string data;
    if (ok) {
        data.resize(static_cast<std::size_t>(len));
        DWORD done = 0;
        // An empty file succeeds without a read. Fewer bytes than the size promised, as when the
        // file shrinks in between, count as a failure, so no partial content reaches the caller.
        ok = len == 0 || (plat::ReadFile(h, data.data(), static_cast<DWORD>(len), &done) && done == len);
    }
    plat::CloseHandle(h);
    if (ok) bytes = std::move(data);
    return ok;
}

bool IsPackedCfgFile(const std::string& path) {
    std::string bytes;
    // A file that cannot be read or is over the limit gives the same answer as a plain one.
    if (!ReadCfgFileBytes(path, bytes, MAX_PACKED_CFG_FILE)) return false;
    return PublicW32::CheckBlockHeader(bytes.data(), static_cast<DWORD>(bytes.size())) != 0;
}

bool PackCfgFile(const std::string& txtPath, const std::string& datPath) {
    std::string text;
    if (!ReadCfgFileBytes(txtPath, text, MAX_PACKED_CFG_FILE)) {
        plat::WriteLogLine("not packed: cannot read " + txtPath);
        return false;
    }
    // Cuts the text at its first NUL: 7 bytes "abc", NUL, "def" are packed as "abc".
    text.resize(std::strlen(text.c_str()));
    // Leaves space for text that grows when compressed: 1000 bytes give 1012 * 1001 / 1000 = 1013,
    // plus 512, so 1525. The buffer has the header size on top of that.
    const std::size_t room = ((text.size() + 12) * 1001) / 1000 + 512;
    std::vector<char> block(room + PublicW32::QVOB_HEADER_SIZE, 0);
    DWORD len = static_cast<DWORD>(room);
    if (!PublicW32::CompressTextBlock(text, block.data(), len, false)) {
        plat::WriteLogLine("not packed: cannot compress " + txtPath);
        return false;
    }
    if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(datPath)) ||
        !plat::ReplaceFileContent(datPath, std::string(block.data(), len))) {
        plat::WriteLogLine("not packed: cannot write " + datPath);
        return false;
    }
    return true;
}

bool PackedCfgFileHolds(const std::string& copyPath, const std::string& datPath) {
    std::string copy, dat;
    if (!ReadCfgFileBytes(copyPath, copy, MAX_PACKED_CFG_FILE) || !ReadCfgFileBytes(datPath, dat, MAX_PACKED_CFG_FILE))
        return false;
    const DWORD copyLen = static_cast<DWORD>(copy.size());
    // A copy that is itself a block is compared byte for byte, without unpacking either side.
    if (PublicW32::CheckBlockHeader(copy.data(), copyLen) != 0) return copy == dat;
    copy.resize(std::strlen(copy.c_str()));
    const DWORD datLen = static_cast<DWORD>(dat.size());
    // A .dat holding plain text does not count, even if the text is the same, since packing would
    // store a block.
    if (PublicW32::CheckBlockHeader(dat.data(), datLen) == 0) return false;
    // The plain length rules out bytes after a NUL that the text stops at.
    if (LeLoad32(reinterpret_cast<const BYTE*>(dat.data()), 8) != copy.size()) return false;
    std::string text;
    return PublicW32::UncompressBlockToText(dat.data(), datLen, text) && text == copy;
}

bool UnpackCfgFile(const std::string& datPath, const std::string& txtPath, bool durable) {
    std::string bytes;
    if (!ReadCfgFileBytes(datPath, bytes, MAX_PACKED_CFG_FILE)) {
        plat::WriteLogLine("not unpacked: cannot read " + datPath);
        return false;
    }
    const DWORD len = static_cast<DWORD>(bytes.size());
    std::string text;
    const bool block = PublicW32::CheckBlockHeader(bytes.data(), len) != 0;
    // Magic without a valid header marks a damaged block. Without the first test it would go on to
    // UncompressBlockToText just like a file that has no magic.
    if ((HasMagic(bytes) && !block) || !PublicW32::UncompressBlockToText(bytes.data(), len, text)) {
        plat::WriteLogLine("not unpacked: " + datPath + " is a damaged packed file; it is left as it is");
        return false;
    }
    if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(txtPath)) ||
        !(durable ? plat::ReplaceFileContent(txtPath, text) : plat::ReplaceFileContentUnsynced(txtPath, text))) {
        plat::WriteLogLine("not unpacked: cannot write " + txtPath);
        return false;
    }
    return true;
}

bool GetDatPathOfTempTxt(const std::string& txtPath, std::string& datPath) {
    if (!PublicW32::IsFileExist(txtPath)) return false;
    std::string bin;
    GetTempBinDir(bin);
    if (bin.empty()) return false;
    // The copy's place below the bin folder by its components, so that a
    // ".." cannot map it to a packed file outside the tool folder, nor a
    // link in the bin folder lead the copy out of it.
    const std::string below = PublicW32::PathBelow(txtPath, bin);
    if (below.empty() || !PublicW32::IsStrictlyInside(txtPath, bin)) return false;
    // The leading backslash ensures that the search below finds a separator even for a copy
    // directly in the bin folder.
    const std::string rel = "\\" + below;
    const std::size_t nameAt = rel.find_last_of('\\') + 1;
    std::string name = rel.substr(nameAt);
    // Only the last extension goes, and a name without a dot stays whole. The copy's name is the
    // packed file's name reversed: "\public\Conf\kcehCgfC.txt" gives "\public\Conf\CfgCheck.dat"
    // below the tool folder. Whether that file exists is not tested.
    name = name.substr(0, name.rfind('.'));
    std::reverse(name.begin(), name.end());
    datPath = PublicW32::GetModulePath() + rel.substr(0, nameAt) + name + ".dat";
    return true;
}
