/*
 * Packs text files into packed blocks and back, keeps editable copies of the configuration files
 * in a temporary folder, and offers small file, registry, folder-dialog and serial-port helpers.
 * The configuration routines share GetConfigFileLists, which pairs each packed file with its
 * working copy by index; unpacking fills the copies and packing carries them back through PackFile
 * and UnpackFile. Both of these write through WriteWhole, so a target is replaced as a whole. The
 * folder dialog's chooser and start folder are process-wide state kept under one mutex.
 */
#include "mirrordata/extras/PublicW32Extras.h"

#include <mutex>
#include <new>
#include <utility>

#include <zlib.h>

#include "common/CompressBlock.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/PublicFun.h"
#include "platform/appdata.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/logsink.h"
#include "platform/notify.h"
#include "platform/sysfs.h"

namespace PublicW32 {

namespace {

// Guards both g_chooser and g_lastFolder. It is not recursive, so code that holds it must not call
// out to anything that may lock it again.
std::mutex g_folderMutex;
FolderChooser g_chooser;
// The folder the dialog starts at: the last one chosen.
std::string g_lastFolder = "C:\\Users\\Administrator\\Desktop\\";

// Replaces path with content in one step, its folder made first.
bool WriteWhole(const std::string& path, const std::string& content) {
    const std::string parent = GetParentPath(path);
    // An empty parent means a bare file name, which needs no folder made. If the folder cannot be
    // made, nothing is written.
    if (!parent.empty() && !IsDirExist(parent) && !CreateMultiDir(parent)) return false;
    return plat::ReplaceFileContent(path, content);
}

}  // namespace

BOOL GetFileLastWriteTime(const std::string& path, std::time_t& out) {
    plat::FindData data;
    HANDLE const h = plat::FindFirstFile(path, &data);
    if (h == INVALID_HANDLE_VALUE) return 0;
    plat::FindClose(h);
    // Whole seconds only; the fraction is dropped. When nothing is found, out keeps its old value.
    out = data.lastWriteTime.tv_sec;
    return 1;
}

BOOL GetSubDirPaths(const std::string& folder, std::vector<std::string>& out) {
    std::vector<std::string> names;
    GetSubDirNames(folder, names);
    // Appends to what out already holds, and the result is 1 even when no sub-folder was found.
    for (const std::string& name : names) out.push_back(folder + "\\" + name);
    return 1;
}

BOOL CompressStringToBlock(const std::string& text, BYTE* buffer, DWORD& len, bool complement) {
    // The length test must come before the subtraction: with the 12-byte header, a len of 5 would
    // wrap round to 4294967289 instead of going negative.
    if (!buffer || len < QVOB_HEADER_SIZE) return 0;
    DWORD room = len - QVOB_HEADER_SIZE;
    if (!CompressTextBlock(text, buffer, room, complement)) return 0;
    // The call takes room as the space for the stream and leaves the length to report in it. On
    // failure len is left as the caller gave it.
    len = room;
    return 1;
}

BOOL UncompressBlockToString(const BYTE* block, DWORD len, std::string& text) {
    // The plain length sits at byte 8 of the header and is trusted as a length only once the
    // header check has passed. A block declaring 268435456 bytes goes on, one declaring 268435457
    // is refused before any unpacking.
    if (CheckBlockHeader(block, len) != 0 && LeLoad32(block, 8) > MAX_UNPACKED_TEXT) {
        plat::WriteLogLine("Packed block not unpacked: it declares " + std::to_string(LeLoad32(block, 8)) +
                           " bytes, more than the " + std::to_string(MAX_UNPACKED_TEXT) + " allowed");
        return 0;
    }
    // Even a length within the limit can be more than the process can get, so a failed allocation
    // becomes a 0 result instead of an exception reaching the caller.
    try {
        return UncompressBlockToText(block, len, text) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        plat::WriteLogLine("Packed block not unpacked: out of memory");
        return 0;
    }
}

BOOL PackFile(const std::string& textFile, const std::string& packedFile) {
    std::string text;
    if (!LoadFileToString(textFile, text)) return 0;
    // compressBound gives zlib's worst case, so text that does not shrink still fits behind the
    // header. The spare bytes are cut off by the resize below, before writing.
    std::string block(QVOB_HEADER_SIZE + compressBound(static_cast<uLong>(text.size())), '\0');
    auto len = static_cast<DWORD>(block.size());
    if (!CompressStringToBlock(text, reinterpret_cast<BYTE*>(block.data()), len, false)) return 0;
    block.resize(len);
    return WriteWhole(packedFile, block) ? 1 : 0;
}

BOOL UnpackFile(const std::string& packedFile, const std::string& textFile) {
    const ULONGLONG length = GetFileLength(packedFile.c_str());
    // Checked before the allocation and before the casts to DWORD, which would otherwise cut a
    // length of 4 GiB or more.
    if (length > MAX_UNPACKED_TEXT) {
        plat::WriteLogLine("Packed file not unpacked, larger than allowed: " + packedFile);
        return 0;
    }
    std::string text;
    try {
        // One byte more than the file keeps the buffer non-empty for an empty file and leaves a
        // NUL after the last byte read.
        std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
        if (!ReadFileAt(packedFile.c_str(), bytes.data(), static_cast<DWORD>(length), 0)) return 0;
        if (!UncompressBlockToString(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(length), text))
            return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return WriteWhole(textFile, text) ? 1 : 0;
}

std::string GetTempDir() {
    std::string dir;
    GetTempRootDir(dir);
    return dir;
}

std::string GetConfigDir(HMODULE module) {
    const std::string ini = GetModulePath(module) + "/cfg/Config.ini";
    const std::string value = IIniFile(ini).GetString("PATH", "CONFIG_PATH", "/cfg/config");
    // A colon marks a path with a drive, such as "D:\conf", which is used as it stands. Any other
    // value is appended with no separator added, so it has to begin with one, as the default does.
    // The module decides only which Config.ini is read.
    if (value.find(':') != std::string::npos) return value;
    return GetModulePath() + value;
}

BOOL GetConfigFileLists(std::vector<std::string>& cfgPaths, std::vector<std::string>& copyPaths) {
    const std::string folder = GetConfigDir(nullptr);
    const std::string temp = GetTempDir();
    std::vector<std::string> found;
    GetAllFilePathsEx(folder, found, ".conf");
    // Tested before anything is appended, so a 0 result leaves both lists untouched.
    if (found.empty() || temp.empty()) return 0;
    for (const std::string& path : found) {
        // The walk gives every path below the folder as the folder's own text
        // followed by the rest.
        const std::string rest = path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size())
                                                                            : "\\" + GetFileNameFromPath(path);
        // Both lists grow together, so index i names a file and its copy. With folder "D:\conf",
        // "D:\conf\a\b.conf" gives the rest "\a\b.conf", and the copy keeps its sub-folder below
        // the temporary one.
        cfgPaths.push_back(path);
        copyPaths.push_back(temp + rest);
    }
    return 1;
}

BOOL PackConfigFiles() {
    std::vector<std::string> cfg, copies;
    if (!GetConfigFileLists(cfg, copies)) return 0;
    BOOL all = 1;
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        // The copy is the source here and the configuration file the target. Since the list comes
        // from the configuration folder, an extra file in the temporary folder is not packed.
        if (!PackFile(copies[i], cfg[i])) all = 0;
    }
    return all;
}

BOOL DeleteTempConfigFiles() {
    std::vector<std::string> cfg, copies;
    if (!GetConfigFileLists(cfg, copies)) return 0;
    // Delete results are ignored, so a copy that does not exist is no failure; 0 comes only from
    // the lists.
    for (const std::string& copy : copies) plat::DeleteFile(copy);
    return 1;
}

BOOL UnpackConfigFiles() {
    std::vector<std::string> cfg, copies;
    // Old copies go first, so after a failed unpacking no stale text from an earlier run is meant
    // to stand in for a fresh copy.
    if (!GetConfigFileLists(cfg, copies) || !DeleteTempConfigFiles()) return 0;
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        // Copies written before the failure stay in place.
        if (!UnpackFile(cfg[i], copies[i])) return 0;
    }
    return 1;
}

BOOL CompareFiles(const std::string& first, const std::string& second) {
    if (!CanOpenFile(first) || !CanOpenFile(second)) return 0;
    const ULONGLONG length = GetFileLength(first.c_str());
    // Different lengths settle the matter without reading any content. Two empty files skip the
    // loop and count as equal.
    if (length != GetFileLength(second.c_str())) return 0;
    // Compared a piece at a time, so files of any size take little memory.
    constexpr DWORD kPiece = 1u << 20;
    std::string a(kPiece, '\0'), b(kPiece, '\0');
    for (ULONGLONG at = 0; at < length; at += kPiece) {
        // The last piece is shorter: a file of 2.5 MiB is read as 1, 1 and 0.5 MiB. Only the first
        // n bytes are compared, as the buffers still hold the previous piece beyond them.
        const auto n = static_cast<DWORD>(std::min<ULONGLONG>(kPiece, length - at));
        if (!ReadFileAt(first.c_str(), a.data(), n, at) || !ReadFileAt(second.c_str(), b.data(), n, at)) return 0;
        if (a.compare(0, n, b, 0, n) != 0) return 0;
    }
    return 1;
}

void EnumSerialPorts(std::vector<std::string>& out) {
    out.clear();
    const plat::CSysfs fs;
    if (!fs.IsDir("class/tty")) {
        // "No serial port: make sure one is installed and connected!" in code page 936.
        plat::MessageBoxA(nullptr,
                          "\xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xB4\xAE\xBF\xDA\xA3\xAC\xC7\xEB\xC8\xB7\xC8\xCF\xCA\xC7"
                          "\xB7\xF1\xB0\xB2\xD7\xB0\xB2\xA2\xC1\xAC\xBD\xD3\xB4\xAE\xBF\xDA!",
                          "Error", MB_OK);
        return;
    }
    for (const std::string& name : fs.List("class/tty")) {
        std::string device;
        // Entries with no device link behind them, such as virtual consoles, are left out. If that
        // leaves none, out is empty and no message is shown.
        if (fs.Resolve("class/tty/" + name + "/device", device)) out.push_back("/dev/" + name);
    }
}

std::string GetLibVersion() { return "PublicW32 Version 1.0.0.3"; }

void SetFolderChooser(FolderChooser chooser) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_chooser = std::move(chooser);
}

BOOL BrowseForFolder(HWND owner, std::string& path, bool includeFiles) {
    FolderChooser chooser;
    std::string start;
    {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        // The chooser and start folder are copied under the lock and the dialog runs without it. A
        // chooser that calls BrowseFolderCallback would otherwise deadlock on the same mutex.
        chooser = g_chooser;
        start = g_lastFolder;
    }
    std::string chosen;
    // "Please choose a path:" in code page 936.
    if (!chooser || !chooser(owner, "\xC7\xEB\xD1\xA1\xD4\xF1\xC2\xB7\xBE\xB6\xA3\xBA", start, includeFiles, chosen) ||
        chosen.empty())
        return 0;
    // Reached only with a chosen folder, so a cancelled dialog changes neither path nor the next
    // start folder.
    path = chosen;
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_lastFolder = chosen;
    return 1;
}

std::string BrowseFolderCallback(UINT event, const std::string& selected) {
    if (event == BFFM_INITIALIZED) {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        return g_lastFolder;
    }
    return event == BFFM_SELCHANGED ? selected : std::string();
}

BOOL ReadRegString(HKEY root, const std::string& subKey, const std::string& name, std::string& out) {
    const char* rootName = root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE"
                           : root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                                                       : nullptr;
    // Only the two roots named above can be read; any other gives 0 before the INI file is opened.
    if (!rootName) return 0;
    const IIniFile registry(GetModulePath() + "\\public\\Conf\\Registry.ini");
    // A value that is absent reads as this, which no value of the file holds.
    const std::string absent = "\x01";
    const std::string value = registry.GetString(std::string(rootName) + "\\" + subKey, name, absent);
    // The value has to fit 64 bytes with its terminator.
    if (value == absent || value.size() > 63) return 0;
    out = value;
    return 1;
}

BOOL GetVcProductDir(std::string& out) {
    return ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Setup\\VC", "ProductDir", out);
}

std::time_t GetStartTime() {
    // A function-local static is initialised once, even when threads race for the first call. That
    // call fixes the time, so it has to come early if the value is to stand for the program's
    // start.
    static const std::time_t start = std::time(nullptr);
    return start;
}

char DriveLetterFromMask(DWORD mask) {
    int n = 0;
    while (n < 26 && (mask & (1u << n)) == 0) ++n;
    // Mask 0x0C has bits 2 and 3 set, so n stops at 2 and gives 'C'. Mask 0 runs n to 26 and gives
    // '['.
    return static_cast<char>('A' + n);
}

std::string AnsiToUtf8(const std::string& text) { return plat::Utf8FromCp936(text); }
std::string Utf8ToAnsi(const std::string& text) { return plat::Cp936FromUtf8(text); }

}  // namespace PublicW32

// Defined here rather than in the header, so the class's virtual table is emitted with this source
// file.
CFileMgr::~CFileMgr() = default;

// The ".." stays in the text as written; the file lies in a folder beside the executable's own,
// not below it.
std::string GetFlashNameIniPath() { return PublicW32::GetModulePath() + "\\..\\public\\Conf\\FlashName.ini"; }
