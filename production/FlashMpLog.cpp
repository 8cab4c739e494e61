#include "production/FlashMpLog.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "deviceio/CdbFields.h"
#include "platform/path.h"

namespace {

constexpr std::size_t kCopyPiece = 1u << 20;

// The folder as the folder walk spells the paths it lists.
std::string WalkBase(const std::string& folder) {
    std::string p = folder;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    if (!PublicW32::IsAbsolutePath(p)) p = PublicW32::GetModulePath() + p;
    return p;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenHost(const std::string& stationPath, const char* mode) {
    return FilePtr(std::fopen(plat::ToHostPath(stationPath).c_str(), mode));
}

// Appends the file's L bytes to out in pieces; false on a short read or write.
bool CopyFileBytes(const std::string& path, ULONGLONG len, std::FILE* out) {
    FilePtr in = OpenHost(path, "rb");
    if (!in) return false;
    std::vector<char> buf(static_cast<std::size_t>(std::min<ULONGLONG>(len, kCopyPiece)));
    while (len > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<ULONGLONG>(len, kCopyPiece));
        if (std::fread(buf.data(), 1, piece, in.get()) != piece) return false;
        if (std::fwrite(buf.data(), 1, piece, out) != piece) return false;
        len -= piece;
    }
    return true;
}

void Note(CLogManage* log, const std::string& what, const std::string& detail) {
    if (log != nullptr) log->WriteDebugLog(LOG_WARNING, "", what, detail, 0, 0);
}

}  // namespace

bool CFlashMpLog::CompressSrcFiles(const std::string& folder, const std::string& zipPath, CLogManage* log) {
    const std::string packed = folder + "\\" + kPackedFileName;
    if (!PackFolderFiles(folder, packed, log)) return false;
    if (!ZipFile(packed, zipPath)) {
        Note(log, "!CompressSrcFiles", "the zip " + zipPath + " was not written");
        return false;
    }
    return true;
}

bool CFlashMpLog::PackFolderFiles(const std::string& folder, const std::string& packedPath, CLogManage* log) {
    if (!PublicW32::IsDirExist(folder)) return false;
    std::vector<std::string> files;
    if (!PublicW32::GetAllFilePathsEx(folder, files, "*")) return false;
    if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(packedPath))) return false;
    std::sort(files.begin(), files.end());

    const std::string base = WalkBase(folder);
    const std::string packedHost = plat::ToHostPath(packedPath);
    FilePtr out;
    for (const std::string& file : files) {
        // Reading the packed file while writing it would never end well; a
        // packed file of an earlier run is replaced, not packed.
        if (plat::ToHostPath(file) == packedHost) continue;
        const std::string rel = file.substr(std::min(base.size(), file.size()));
        if (rel.size() > packrec::PATH_LEN) {
            Note(log, "!PackFolderFiles", "relative path over 128 bytes, file skipped: " + rel);
            continue;
        }
        const ULONGLONG len = PublicW32::GetFileLength(file.c_str());
        BYTE head[packrec::DATA] = {};
        CdbFields::PutLe32(head + packrec::LENGTH, static_cast<DWORD>(len));
        CdbFields::PutLe32(head + packrec::LENGTH + 4, static_cast<DWORD>(len >> 32));
        std::memcpy(head + packrec::PATH, rel.data(), rel.size());
        if (!out) {
            out = OpenHost(packedPath, "wb");
            if (!out) return false;
        }
        if (std::fwrite(head, 1, sizeof(head), out.get()) != sizeof(head)) return false;
        if (!CopyFileBytes(file, len, out.get())) {
            Note(log, "!PackFolderFiles", "cannot read " + file);
            return false;
        }
    }
    if (out && std::fclose(out.release()) != 0) return false;
    return true;
}

bool CFlashMpLog::ZipFile(const std::string& filePath, const std::string& zipPath) {
    const std::string zipHost = plat::ToHostPath(zipPath);
    FilePtr in = OpenHost(filePath, "rb");
    if (!in) return false;
    zipFile zf = zipOpen64(zipHost.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) return false;

    bool ok = true;
    zip_fileinfo info{};
    const std::string entry = PublicW32::GetFileNameFromPath(filePath);
    // zip64 on: the packed log may pass 4 GiB on a drive with huge logs.
    if (zipOpenNewFileInZip64(zf, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1) != ZIP_OK) {
        ok = false;
    } else {
        std::vector<char> buf(kCopyPiece);
        std::size_t got;
        while (ok && (got = std::fread(buf.data(), 1, buf.size(), in.get())) > 0) {
            ok = zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(got)) == ZIP_OK;
        }
        if (std::ferror(in.get())) ok = false;
        if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
    }
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    if (!ok) std::remove(zipHost.c_str());
    return ok;
}
