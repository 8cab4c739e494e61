/*
 * Wraps one platform file handle: Open turns a single flag word into the access, sharing,
 * disposition and attribute arguments of the platform call, and the other methods work on the
 * handle it stored. INVALID_HANDLE_VALUE marks the closed state, which Open, Flush, Close and the
 * destructor test first. The reading, writing, seeking and length methods pass the handle on
 * untested, so they need a successful Open before them.
 */
#include "common/FileOp/ZelFile.h"

#include "platform/file.h"

namespace PublicW32 {

CZelFile::CZelFile() : m_hFile(INVALID_HANDLE_VALUE) {}

CZelFile::~CZelFile() {
    if (m_hFile != INVALID_HANDLE_VALUE) plat::CloseHandle(m_hFile);
}

ULONGLONG CZelFile::GetPosition() const {
    ULONGLONG pos = 0;
    plat::SetFilePointer(m_hFile, 0, plat::FILE_CURRENT, &pos);
    return pos;
}

bool CZelFile::Open(const std::string& fileName, UINT openFlags) {
    // An object opened twice would lose its first handle.
    if (m_hFile != INVALID_HANDLE_VALUE) plat::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    // Stored before the flags are checked, so GetFileName gives this name even when Open fails.
    m_strFileName = fileName;

    openFlags &= ~static_cast<UINT>(typeBinary);
    if ((openFlags & typeText) || ((openFlags & osRandomAccess) && (openFlags & osSequentialScan))) {
        plat::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }

    DWORD access = 0;
    // The access bits are a number, not flags: modeRead is 0 and could not be tested with a mask
    // alone.
    switch (openFlags & 3) {
        case modeRead: access = plat::GENERIC_READ; break;
        case modeWrite: access = plat::GENERIC_WRITE; break;
        case modeReadWrite: access = plat::GENERIC_READ | plat::GENERIC_WRITE; break;
        default: access = 0; break;
    }

    DWORD share = 0;
    // Denying one kind of access means sharing the other. With 0x22 the access is 2 (read and
    // write) and the share value 0x20, so others may only read.
    switch (openFlags & 0x70) {
        case shareDenyWrite: share = plat::FILE_SHARE_READ; break;
        case shareDenyRead: share = plat::FILE_SHARE_WRITE; break;
        case shareDenyNone: share = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE; break;
        default: share = 0; break;  // shareExclusive and the values without a meaning
    }

    const bool inheritable = (openFlags & modeNoInherit) == 0;

    DWORD disposition = plat::OPEN_EXISTING;
    // modeNoTruncate counts only beside modeCreate: 0x1000 empties an existing file, 0x3000 keeps
    // its content, and 0x2000 alone still needs the file to exist.
    if (openFlags & modeCreate) disposition = (openFlags & modeNoTruncate) ? plat::OPEN_ALWAYS : plat::CREATE_ALWAYS;

    DWORD attrs = plat::FILE_ATTRIBUTE_NORMAL;
    if (openFlags & osNoBuffer) attrs |= plat::FILE_FLAG_NO_BUFFERING;
    if (openFlags & osWriteThrough) attrs |= plat::FILE_FLAG_WRITE_THROUGH;
    if (openFlags & osRandomAccess) attrs |= plat::FILE_FLAG_RANDOM_ACCESS;
    if (openFlags & osSequentialScan) attrs |= plat::FILE_FLAG_SEQUENTIAL_SCAN;

    HANDLE h = plat::CreateFile(fileName, access, share, inheritable, disposition, attrs);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_hFile = h;
    return true;
}

ULONGLONG CZelFile::Seek(LONGLONG offset, UINT from) {
    ULONGLONG pos = 0;
    // A refused seek leaves the position where it was.
    if (!plat::SetFilePointer(m_hFile, offset, from, &pos)) return GetPosition();
    return pos;
}

bool CZelFile::SetLength(ULONGLONG newLength) {
    // SetEndOfFile cuts or extends at the current position, so the seek must come first; the
    // position then stays at the new end.
    Seek(static_cast<LONGLONG>(newLength), begin);
    return plat::SetEndOfFile(m_hFile);
}

ULONGLONG CZelFile::GetLength() const {
    ULONGLONG size = 0;
    plat::GetFileSize(m_hFile, &size);
    return size;
}

UINT CZelFile::Read(void* buf, UINT count) {
    if (count == 0) return 0;
    DWORD done = 0;
    plat::ReadFile(m_hFile, buf, count, &done);
    return done;
}

void CZelFile::Write(const void* buf, UINT count) {
    if (count == 0) return;
    DWORD done = 0;
    plat::WriteFile(m_hFile, buf, count, &done);
}

void CZelFile::Flush() {
    if (m_hFile != INVALID_HANDLE_VALUE) plat::FlushFileBuffers(m_hFile);
}

void CZelFile::Close() {
    if (m_hFile != INVALID_HANDLE_VALUE) plat::CloseHandle(m_hFile);
    // Without this reset the destructor would close the same handle again.
    m_hFile = INVALID_HANDLE_VALUE;
}

}  // namespace PublicW32
