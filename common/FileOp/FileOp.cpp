#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/FileOp/ZelFile.h"
#include "common/FileOp/ZelFileFind.h"
#include "platform/file.h"
#include "platform/path.h"

namespace PublicW32 {

namespace {

constexpr UINT kWholeFileRead = CZelFile::typeBinary | CZelFile::shareDenyNone | CZelFile::modeRead;
constexpr UINT kReadAtOffset =
    CZelFile::typeBinary | CZelFile::modeNoTruncate | CZelFile::shareDenyNone | CZelFile::modeRead;
constexpr UINT kCreateOrReplace = CZelFile::typeBinary | CZelFile::modeCreate | CZelFile::modeWrite;
constexpr UINT kAppend = CZelFile::typeBinary | CZelFile::modeCreate | CZelFile::modeNoTruncate | CZelFile::modeWrite;
constexpr UINT kTextRead = CZelFile::modeNoTruncate | CZelFile::shareDenyNone | CZelFile::modeRead;

bool IsSep(char c) { return c == '\\' || c == '/'; }

std::size_t LastSep(const std::string& path) { return path.find_last_of("\\/"); }

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string WithoutTrailingSep(const std::string& path) {
    std::string p = path;
    if (!p.empty() && IsSep(p.back())) p.pop_back();
    return p;
}

// A folder argument of the listings: one trailing separator dropped, and a
// relative one put under the executable folder as it is spelt ("\UI_3\log").
std::string ListingFolder(const std::string& folder) {
    std::string p = WithoutTrailingSep(folder);
    if (!IsAbsolutePath(p)) p = GetModulePath() + p;
    return p;
}

bool Listed(const std::string& name, const std::string& filter) { return filter == "*" || EndsWith(name, filter); }

// Calls visit(finder) for every entry of the folder but "." and "..".
template <typename Visit>
void ForEachEntry(const std::string& folder, Visit&& visit) {
    CZelFileFind finder;
    bool working = finder.FindFile((folder + "\\*.*").c_str());
    while (working) {
        working = finder.FindNextFile();
        if (!finder.IsDots()) visit(finder);
    }
}

void WalkFolder(const std::string& folder, std::vector<std::string>& paths, const std::string& filter) {
    ForEachEntry(folder, [&](const CZelFileFind& entry) {
        const std::string name = entry.GetFileName();
        if (entry.IsDirectory()) {
            WalkFolder(folder + "\\" + name, paths, filter);
        } else if (Listed(name, filter)) {
            paths.push_back(folder + "\\" + name);
        }
    });
}

// Names of the folder's entries that are (or are not) folders, dots left out.
bool ListNames(const std::string& folder, std::vector<std::string>& names, bool folders) {
    if (!IsFolderExist(folder)) return false;
    ForEachEntry(WithoutTrailingSep(folder), [&](const CZelFileFind& entry) {
        if (entry.IsDirectory() == folders) names.push_back(entry.GetFileName());
    });
    return true;
}

}  // namespace

bool IsFileExist(const std::string& path) {
    plat::FindData data;
    HANDLE h = plat::FindFirstFile(path, &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    plat::FindClose(h);
    return (data.attributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirExist(const std::string& path) {
    if (path.empty()) return true;
    if (path.size() == 2 && path[1] == ':') return true;
    DWORD attrs = plat::GetFileAttributes(path);
    return attrs != plat::INVALID_FILE_ATTRIBUTES && (attrs & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsAbsolutePath(const std::string& path) { return plat::IsAbsoluteStationPath(path); }

std::string GetParentPath(const std::string& path) {
    auto pos = LastSep(path);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string GetFileNameFromPath(const std::string& path) {
    auto pos = LastSep(path);
    return pos == std::string::npos ? std::string() : path.substr(pos + 1);
}

std::string RemoveExtension(const std::string& path) {
    auto pos = path.find_last_of('.');
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string GetModulePath(HMODULE hModule) {
    if (hModule == nullptr) return plat::ToolRoot();
    // A module is named by an address inside it, its base as the loader gives it.
    return GetParentPath(plat::ModulePathOf(hModule));
}

bool CreateMultiDir(const std::string& folder) {
    // Nearly always the folder is there already (every log line asks): one
    // look at it then, and none at its parents.
    if (IsDirExist(folder)) return true;
    const std::string parent = GetParentPath(folder);
    if (!IsDirExist(parent)) CreateMultiDir(parent);
    if (!IsDirExist(folder) && !plat::CreateDirectory(folder)) return false;
    return true;
}

bool CopyFileToPath(const std::string& existingFile, const std::string& targetFile) {
    if (!CreateMultiDir(GetParentPath(targetFile))) return false;
    plat::CopyFile(existingFile, targetFile, false);
    return true;
}

bool IsFolderExist(const std::string& path) {
    std::string p = WithoutTrailingSep(path);
    const bool drive = !p.empty() && p.back() == ':';
    if (drive) p += "\\*";
    plat::FindData data;
    HANDLE h = plat::FindFirstFile(p, &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    plat::FindClose(h);
    return drive || (data.attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string GetRelativePath(const std::string& path) {
    // Only a path that starts with the executable folder, as a whole folder
    // name, lies below it; the text is cut there and keeps its separator. A
    // ".." that leads back out keeps the path whole.
    const std::string exe = GetModulePath();
    if (exe.empty() || path.compare(0, exe.size(), exe) != 0) return path;
    if (path.size() == exe.size()) return std::string();
    if ((IsSep(path[exe.size()]) || IsSep(exe.back())) && !PathBelow(path, exe).empty()) return path.substr(exe.size());
    return path;
}

bool CanOpenFile(const std::string& path) {
    CZelFile file;
    return file.Open(path, CZelFile::modeRead | CZelFile::shareDenyNone);
}

bool LoadFileToBuff(const char* path, void* buff, DWORD len) {
    if (path == nullptr || buff == nullptr) return false;
    CZelFile file;
    if (!file.Open(path, kWholeFileRead)) return false;
    // A file shorter than asked leaves part of the buffer unread: that is
    // no load. Callers that take a prefix use ReadFileAtEx and its count.
    return file.Read(buff, len) == len;
}

ULONGLONG GetFileLength(const char* path) {
    if (path == nullptr) return 0;
    CZelFile file;
    if (!file.Open(path, kWholeFileRead)) return 0;
    return file.GetLength();
}

bool ReadFileAtEx(const char* path, void* buff, DWORD len, DWORD& readCount, ULONGLONG offset) {
    readCount = 0;
    if (path == nullptr) return false;
    CZelFile file;
    if (!file.Open(path, kReadAtOffset)) return false;
    file.Seek(static_cast<LONGLONG>(offset), CZelFile::begin);
    readCount = file.Read(buff, len);
    file.Close();
    return true;
}

bool ReadFileAt(const char* path, void* buff, DWORD len, ULONGLONG offset) {
    DWORD count = 0;
    return ReadFileAtEx(path, buff, len, count, offset) && count == len;
}

bool SaveBuffToFile(const char* path, const void* buff, ULONGLONG len, bool overwrite) {
    if (path == nullptr) return false;
    if (!CreateMultiDir(GetParentPath(path))) return false;
    CZelFile file;
    if (overwrite) {
        if (!file.Open(path, kCreateOrReplace)) return false;
    } else {
        if (!file.Open(path, kAppend)) return false;
        file.Seek(0, CZelFile::end);
    }
    // Written in pieces that a single write takes, so a buffer of 4 GiB or
    // more is not cut to its low 32 bits.
    const auto* p = static_cast<const char*>(buff);
    while (len > 0) {
        UINT piece = len > 0x40000000ULL ? 0x40000000U : static_cast<UINT>(len);
        file.Write(p, piece);
        p += piece;
        len -= piece;
    }
    file.Close();
    return true;
}

bool LoadFileToString(const std::string& path, std::string& text) {
    CZelFile file;
    if (!file.Open(path, kTextRead)) return false;
    char block[1024];
    for (;;) {
        UINT n = file.Read(block, 1023);
        block[n] = '\0';
        text.append(block, std::strlen(block));
        if (n < 1023) break;
    }
    return true;
}

namespace {

// The normalised components of a station path; false when a ".." climbs
// above its start.
bool NormalComponents(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSep(path[end])) ++end;
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // Nothing lies above a drive's root either.
            if (parts.empty() || (parts.size() == 1 && parts[0].back() == ':')) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

bool SameComponent(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string PathBelow(const std::string& path, const std::string& folder) {
    std::vector<std::string> p, f;
    if (path.empty() || folder.empty() || !NormalComponents(path, p) || !NormalComponents(folder, f)) return std::string();
    // An absolute path and a relative folder (or the other way) never nest.
    if (IsSep(path[0]) != IsSep(folder[0]) || p.size() <= f.size()) return std::string();
    for (std::size_t i = 0; i < f.size(); ++i)
        if (!SameComponent(p[i], f[i])) return std::string();
    std::string rel;
    for (std::size_t i = f.size(); i < p.size(); ++i) rel += (rel.empty() ? "" : "\\") + p[i];
    return rel;
}

bool IsStrictlyInside(const std::string& path, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(plat::ToHostPath(folder)), ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(fs::path(plat::ToHostPath(path)), ec);
    if (ec) return false;
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t)
        if (t == target.end() || *b != *t) return false;
    // A trailing separator leaves an empty last element: not a name below.
    return t != target.end() && !t->empty();
}

bool DeleteDirectory(const std::string& folder) {
    if (!IsFolderExist(folder)) return false;
    const std::string base = WithoutTrailingSep(folder);
    ForEachEntry(base, [](const CZelFileFind& entry) {
        const std::string path = entry.GetFilePath();
        // A link to a folder is removed as a link: what it leads to lies
        // outside the tree being deleted.
        bool link = (plat::GetFileAttributes(path) & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (entry.IsDirectory() && !link)
            DeleteDirectory(path);
        else
            plat::DeleteFile(path);
    });
    return plat::RemoveDirectory(base);
}

bool GetAllFilePathsEx(const std::string& folder, std::vector<std::string>& paths, const std::string& filter) {
    const std::string p = ListingFolder(folder);
    if (IsFolderExist(p)) {
        WalkFolder(p, paths, filter);
        return true;
    }
    if (CanOpenFile(p)) {
        paths.push_back(p);
        return true;
    }
    return false;
}

bool GetAllFilePaths(const std::string& folder, std::vector<std::string>& paths, const std::string& filter) {
    const std::string p = ListingFolder(folder);
    if (CanOpenFile(p)) {
        paths.push_back(p);
    } else if (IsDirExist(p)) {
        ForEachEntry(p, [&](const CZelFileFind& entry) {
            const std::string name = entry.GetFileName();
            if (Listed(name, filter)) paths.push_back(p + "\\" + name);
        });
    }
    return true;
}

bool GetSubDirNames(const std::string& folder, std::vector<std::string>& names) {
    return ListNames(folder, names, true);
}

bool GetFileNames(const std::string& folder, std::vector<std::string>& names) {
    return ListNames(folder, names, false);
}

}  // namespace PublicW32
