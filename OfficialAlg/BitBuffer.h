// FIFO buffers the table builder streams tables through: bits for the CS and
// bitmap tables, 16-bit words for the wear tables, 32-bit words for the index
// arrays. Values are appended at the end; finished clusters are cut off the
// front. Each buffer grows at least to what the append needs and at least
// doubles, so a long table costs a logarithmic number of copies.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/wintypes.h"

class CLogManage;

class CBit {
public:
    explicit CBit(CLogManage* pLog = nullptr) : m_pLog(pLog) {}

    // Appends count copies of value (0 or 1; any non-zero sets). False, with
    // a log line, when the buffer cannot grow; the buffer is then unchanged.
    bool AddBit(DWORD count, BYTE value);
    // Removes the first count bits; count must be a multiple of 8. Removing
    // at least as many bits as are held empties the buffer.
    bool RemovePreBit(DWORD count);

    const BYTE* Data() const { return m_pBuf.get(); }
    DWORD BitCount() const { return m_dwBits; }
    DWORD CapacityBits() const { return m_dwCapBits; }
    bool GetBit(DWORD i) const { return (m_pBuf[i / 8] >> (i % 8)) & 1; }

private:
    std::unique_ptr<BYTE[]> m_pBuf;
    DWORD m_dwBits = 0;
    DWORD m_dwCapBits = 0;
    CLogManage* m_pLog;
};

template <typename T>
class CElemBuffer {
public:
    // Appends one value; false when the buffer cannot grow (the value is then
    // not stored and the buffer unchanged), so the caller fails its table.
    bool Add(T value);
    // Removes the first count elements; all of them when fewer are held.
    bool RemovePre(DWORD count);

    const T* Data() const { return m_pBuf.get(); }
    DWORD Count() const { return m_dwCount; }
    DWORD Capacity() const { return m_dwCap; }

private:
    std::unique_ptr<T[]> m_pBuf;
    DWORD m_dwCount = 0;
    DWORD m_dwCap = 0;
};

class CWord : public CElemBuffer<WORD> {
public:
    bool AddWord(WORD value) { return Add(value); }
    bool RemovePreWord(DWORD count) { return RemovePre(count); }
};

class CDWord : public CElemBuffer<DWORD> {
public:
    bool AddDWord(DWORD value) { return Add(value); }
    bool RemovePreDWord(DWORD count) { return RemovePre(count); }
};
