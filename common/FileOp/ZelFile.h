// A file over a platform handle, opened with the station's open flags.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace PublicW32 {

class CZelFile {
public:
    // Bits 0-1 (access) and bits 4-6 (sharing) each hold one number, so take one value from each
    // group: shareDenyWrite | shareExclusive would read as shareDenyRead (0x30). From
    // modeNoInherit up, each flag is a bit of its own and can be combined.
    enum OpenFlags : UINT {
        modeRead = 0x0,
        modeWrite = 0x1,
        modeReadWrite = 0x2,
        shareExclusive = 0x10,
        shareDenyWrite = 0x20,
        shareDenyRead = 0x30,
        shareDenyNone = 0x40,
        modeNoInherit = 0x80,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
        osNoBuffer = 0x10000,
        osWriteThrough = 0x20000,
        osRandomAccess = 0x40000,
        osSequentialScan = 0x80000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CZelFile();
    virtual ~CZelFile();
    // The object owns its handle; a copy would close it a second time.
    CZelFile(const CZelFile&) = delete;
    CZelFile& operator=(const CZelFile&) = delete;

    virtual ULONGLONG GetPosition() const;
    virtual bool Open(const std::string& fileName, UINT openFlags);
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    virtual bool SetLength(ULONGLONG newLength);
    virtual ULONGLONG GetLength() const;
    virtual UINT Read(void* buf, UINT count);
    virtual void Write(const void* buf, UINT count);
    virtual void Flush();
    virtual void Close();

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    const std::string& GetFileName() const { return m_strFileName; }

protected:
    HANDLE m_hFile;
    // The name given to the last Open; Close leaves it in place.
    std::string m_strFileName;
};

}  // namespace PublicW32
