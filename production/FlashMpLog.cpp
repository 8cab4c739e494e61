#include "production/FlashMpLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "flashconf/BaseFlashConf.h"
#include "production/FmlTransfer.h"
#include "platform/path.h"
#include "drivemodel/FlowFlashConf.h"

namespace {

// Files are copied and zipped in pieces this size: a buffer this small comes
// back warm from the heap file after file and run after run, where one of a
// megabyte is mapped afresh each time, and every new page costs a fault and
// the kernel's first touch (several times the copy on a virtualized host).
// The zip does not depend on the pieces it is given.
constexpr std::size_t kCopyPiece = 64u << 10;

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

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// The length a reader that lets others read and write finds: none while
// another handle holds the file for itself.
ULONGLONG SharedLength(int fd) {
    int locked;
    while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // File systems without locks let every reader in.
    if (locked != 0 && errno == EWOULDBLOCK) return 0;
    struct stat st {};
    const ULONGLONG len = ::fstat(fd, &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
    if (locked == 0) ::flock(fd, LOCK_UN);
    return len;
}

// Appends the first L bytes of the open file fd to out in pieces; false on a
// short read or write.
bool CopyFileBytes(int fd, ULONGLONG len, std::FILE* out) {
    std::vector<char> buf(static_cast<std::size_t>(std::min<ULONGLONG>(len, kCopyPiece)));
    while (len > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<ULONGLONG>(len, kCopyPiece));
        std::size_t got = 0;
        while (got < piece) {
            const ssize_t n = ::read(fd, buf.data() + got, piece - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        if (std::fwrite(buf.data(), 1, piece, out) != piece) return false;
        len -= piece;
    }
    return true;
}

void Note(CLogManage* log, const std::string& what, const std::string& detail) {
    if (log != nullptr) log->WriteDebugLog(LOG_WARNING, "", what, detail, 0, 0);
}

// Bytes of one FML page: whole 32-byte code words of the page's user area.
DWORD FmlPageBytes(DWORD maxBytePerPage) { return maxBytePerPage / 102 * 32; }

constexpr std::size_t kFmlHeaderLen = 24;
constexpr DWORD kFmlHashSeed = 0x004C4D46;  // "FML" and 0, read little-endian

// The times-33 hash of all len bytes. The hash routine counts its bytes 16
// bits wide, so a longer stream is fed in pieces below 64 KiB, each going on
// from the last one's value: the result covers every byte.
DWORD FmlHash(const BYTE* data, std::size_t len) {
    DWORD h = kFmlHashSeed;
    for (std::size_t at = 0; at < len;) {
        const std::size_t n = std::min<std::size_t>(len - at, 0xFFFF);
        h = PublicW32::CalcHash33(data + at, static_cast<WORD>(n), h);
        at += n;
    }
    return h;
}

std::size_t ListIndex(BYTE ch, BYTE ce, BYTE lun) {
    return (static_cast<std::size_t>(ch) * FML_LIST_DIM + ce) * FML_LIST_DIM + lun;
}

bool InLists(BYTE ch, BYTE ce, BYTE lun) { return ch < FML_LIST_DIM && ce < FML_LIST_DIM && lun < FML_LIST_DIM; }

}  // namespace

CFlashMpLog::CFlashMpLog(const std::string& flashId, CBasicCMD* cmd, const _STR_CHANNEL_MODEL& chModel,
                         const _STR_CE_MODEL& ceModel)
    : m_tChModel(chModel), m_tCeModel(ceModel), m_pFlashConf(MakeFlowFlashConf(flashId)), m_pCmd(cmd) {}

CFlashMpLog::~CFlashMpLog() = default;

void CFlashMpLog::SetFmlBadBlocks(const std::vector<_STR_FML_BAD_BLK>& blocks, CLogManage* log) {
    for (auto& l : m_lists) l.clear();
    m_overflow.clear();
    for (const _STR_FML_BAD_BLK& b : blocks) {
        const FmlBadBlk e{b.byCh, b.byCe, b.byLun, b.wBlock};
        if (InLists(b.byCh, b.byCe, b.byLun)) {
            m_lists[ListIndex(b.byCh, b.byCe, b.byLun)].push_back(e);
            continue;
        }
        m_overflow.push_back(e);
        Note(log, "SetFmlBadBlocks: bad block beyond the lists ignored",
             "ch " + std::to_string(b.byCh) + " ce " + std::to_string(b.byCe) + " lun " + std::to_string(b.byLun) +
                 " blk " + std::to_string(b.wBlock));
    }
}

const std::vector<FmlBadBlk>& CFlashMpLog::BadBlocks(BYTE ch, BYTE ce, BYTE lun) const {
    static const std::vector<FmlBadBlk> kNone;
    return InLists(ch, ce, lun) ? m_lists[ListIndex(ch, ce, lun)] : kNone;
}

bool CFlashMpLog::IsFmlBadBlock(BYTE ch, BYTE ce, BYTE lun, DWORD block) const {
    const auto same = [&](const FmlBadBlk& e) { return e.ch == ch && e.ce == ce && e.lun == lun && e.block == block; };
    const auto& list = InLists(ch, ce, lun) ? m_lists[ListIndex(ch, ce, lun)] : m_overflow;
    return std::any_of(list.begin(), list.end(), same);
}

std::vector<std::vector<BYTE>> CFlashMpLog::BuildFmlChunks(const std::vector<BYTE>& zip, DWORD maxBytePerPage) {
    std::vector<std::vector<BYTE>> chunks;
    const DWORD b = FmlPageBytes(maxBytePerPage);
    if (zip.empty() || b <= 4) return chunks;
    const DWORD payload = b - 4;
    const DWORD len = static_cast<DWORD>(zip.size());
    std::vector<BYTE> head(kFmlHeaderLen, 0);
    std::memcpy(head.data(), "FML", 3);
    CdbFields::PutLe32(head.data() + 4, static_cast<DWORD>((ULONGLONG{b} + len - 1) / payload));
    CdbFields::PutLe32(head.data() + 8, payload);
    CdbFields::PutLe32(head.data() + 12, len);
    CdbFields::PutLe32(head.data() + 16, FmlHash(zip.data(), len));
    CdbFields::PutLe32(head.data() + 20, FmlHash(head.data(), 20));
    chunks.push_back(std::move(head));
    for (std::size_t at = 0; at < zip.size(); at += payload) {
        const std::size_t n = std::min<std::size_t>(payload, zip.size() - at);
        chunks.emplace_back(zip.begin() + static_cast<std::ptrdiff_t>(at),
                            zip.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return chunks;
}

bool CFlashMpLog::SaveMpLog2Flash(const std::string& filePath) {
    FilePtr in = OpenHost(filePath, "rb");
    if (!in) return false;
    std::vector<BYTE> zip;
    BYTE buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in.get())) > 0) zip.insert(zip.end(), buf, buf + got);
    if (std::ferror(in.get())) return false;
    const DWORD maxBytes = m_pFlashConf ? m_pFlashConf->m_tFlashParam.dwMaxBytePerPage : 0;
    const std::vector<std::vector<BYTE>> chunks = BuildFmlChunks(zip, maxBytes);
    if (chunks.empty()) return false;
    if (!CSettingConf::GetInstance()->GetIsWriteFlashLog()) return true;
    // Without the run's code manager and table environment the drive cannot
    // take the stream: refuse rather than claim it carries the log.
    if (m_pCode == nullptr || m_pEnvir == nullptr || m_pCmd == nullptr) return false;
    if (!PrepareFmlWrite(m_pCode, m_pEnvir)) return false;
    FmlTarget t;
    t.cmd = m_pCmd;
    t.flash = FmlFlashOf(*m_pFlashConf);
    t.chModel = m_tChModel;
    t.ceModel = m_tCeModel;
    t.isBad = [this](BYTE ch, BYTE ce, BYTE lun, DWORD block) { return IsFmlBadBlock(ch, ce, lun, block); };
    t.log = m_pLog;
    m_placed.clear();
    return WriteFmlToFlash(t, chunks, &m_placed);
}

void CFlashMpLog::SetFmlTransfer(CCodeManage* code, scan::CEnvirSetTarq* envir, CLogManage* log) {
    m_pCode = code;
    m_pEnvir = envir;
    m_pLog = log;
}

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
        const std::string host = plat::ToHostPath(file);
        if (host == packedHost) continue;
        const std::string rel = file.substr(std::min(base.size(), file.size()));
        if (rel.size() > packrec::PATH_LEN) {
            Note(log, "!PackFolderFiles", "relative path over 128 bytes, file skipped: " + rel);
            continue;
        }
        // Each of the log's hundreds of files is opened once, for its length
        // and its bytes.
        const FdCloser in{::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
        const ULONGLONG len = in.fd >= 0 ? SharedLength(in.fd) : 0;
        BYTE head[packrec::DATA] = {};
        CdbFields::PutLe32(head + packrec::LENGTH, static_cast<DWORD>(len));
        CdbFields::PutLe32(head + packrec::LENGTH + 4, static_cast<DWORD>(len >> 32));
        std::memcpy(head + packrec::PATH, rel.data(), rel.size());
        if (!out) {
            out = OpenHost(packedPath, "wb");
            if (!out) return false;
        }
        if (std::fwrite(head, 1, sizeof(head), out.get()) != sizeof(head)) return false;
        if (in.fd < 0 || !CopyFileBytes(in.fd, len, out.get())) {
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
    // The fastest level: every run packs its log, and the text compresses
    // nearly as well at it for a few times less work on the port's thread.
    if (zipOpenNewFileInZip64(zf, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_SPEED,
                              1) != ZIP_OK) {
        ok = false;
    } else {
        // Sized by the file: a log of a few kilobytes does not clear a whole piece.
        struct stat st {};
        const ULONGLONG len = ::fstat(::fileno(in.get()), &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : kCopyPiece;
        std::vector<char> buf(static_cast<std::size_t>(std::clamp<ULONGLONG>(len, 1, kCopyPiece)));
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
