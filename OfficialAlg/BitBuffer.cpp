/*
 * Appends at the end of a growing array and cuts finished data off the front by moving the rest
 * down, so the held values start at index 0. A failed allocation leaves the old buffer and count
 * in force, because the new array replaces the old one only after the copy. Pointers from Data()
 * go stale when an append grows the buffer.
 */
#include "OfficialAlg/BitBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/LogManage.h"

namespace {

// The largest buffer in elements whose size still fits the 32-bit counts.
constexpr std::uint64_t kMaxBits = 0xFFFFFFF8ull;

}  // namespace

bool CBit::AddBit(DWORD count, BYTE value) {
    const std::uint64_t need = std::uint64_t{m_dwBits} + count;
    if (m_dwCapBits < need) {
        // At least bits + 2 x count, rounded to whole bytes, and at least double.
        std::uint64_t bytes = (std::uint64_t{m_dwBits} + 2ull * count + 7) / 8;
        bytes = std::max<std::uint64_t>(bytes, 2ull * (m_dwCapBits / 8));
        if (bytes * 8 > kMaxBits) bytes = kMaxBits / 8;
        // If even the capped size is below need, nothing is allocated and the append fails like a
        // refused allocation.
        BYTE* p = bytes * 8 >= need ? new (std::nothrow) BYTE[bytes] : nullptr;
        if (p == nullptr) {
            if (m_pLog != nullptr)
                m_pLog->WriteDebugLog(LOG_ERROR, __FILE__, "CBit::AddBit", "allocate new buff fail", 0, __LINE__);
            return false;
        }
        if (m_pBuf) std::memcpy(p, m_pBuf.get(), (m_dwBits + 7) / 8);
        m_pBuf.reset(p);
        m_dwCapBits = static_cast<DWORD>(bytes * 8);
    }
    const DWORD end = static_cast<DWORD>(need);
    // Bits up to the next byte boundary one by one, whole bytes at once, then the rest.
    auto setBits = [&](DWORD from, DWORD to) {
        // Zeros are written too, since new storage is uninitialised and a removal leaves old bits
        // behind the end.
        for (DWORD i = from; i < to; ++i) {
            const BYTE bit = static_cast<BYTE>(1u << (i % 8));
            if (value != 0)
                m_pBuf[i / 8] |= bit;
            else
                m_pBuf[i / 8] &= static_cast<BYTE>(~bit);
        }
    };
    // With 5 bits held, adding 20 gives end 25: bits 5 to 7 singly, bytes 1 and 2 by memset, bit
    // 24 singly.
    const DWORD headEnd = std::min(end, (m_dwBits + 7) / 8 * 8);
    setBits(m_dwBits, headEnd);
    const DWORD tailStart = std::max(headEnd, end / 8 * 8);
    if (tailStart > headEnd) std::memset(m_pBuf.get() + headEnd / 8, value != 0 ? 0xFF : 0, (tailStart - headEnd) / 8);
    setBits(tailStart, end);
    m_dwBits = end;
    return true;
}

bool CBit::RemovePreBit(DWORD count) {
    if (count % 8 != 0) return false;
    if (count < m_dwBits) {
        const DWORD from = count / 8;
        // Rounded up so that a partly filled last byte moves too: removing 8 of 20 bits moves
        // bytes 1 and 2 and leaves 12 bits.
        const DWORD to = (m_dwBits + 7) / 8;
        std::memmove(m_pBuf.get(), m_pBuf.get() + from, to - from);
        m_dwBits -= count;
    } else {
        m_dwBits = 0;
    }
    return true;
}

template <typename T>
bool CElemBuffer<T>::Add(T value) {
    if (m_dwCap < std::uint64_t{m_dwCount} + 1) {
        // Room for two at first, then 4, 8 and so on.
        std::uint64_t cap = std::max<std::uint64_t>(std::uint64_t{m_dwCount} + 2, 2ull * m_dwCap);
        cap = std::min<std::uint64_t>(cap, 0xFFFFFFFFull);
        T* p = cap > m_dwCount ? new (std::nothrow) T[cap] : nullptr;
        if (p == nullptr) return false;
        if (m_pBuf) std::copy(m_pBuf.get(), m_pBuf.get() + m_dwCount, p);
        m_pBuf.reset(p);
        m_dwCap = static_cast<DWORD>(cap);
    }
    m_pBuf[m_dwCount++] = value;
    return true;
}

template <typename T>
bool CElemBuffer<T>::RemovePre(DWORD count) {
    if (m_dwCount < count) {
        m_dwCount = 0;
        return true;
    }
    std::copy(m_pBuf.get() + count, m_pBuf.get() + m_dwCount, m_pBuf.get());
    m_dwCount -= count;
    return true;
}

// The template bodies are in this source file, so another element type would need its own line
// here.
template class CElemBuffer<WORD>;
template class CElemBuffer<DWORD>;
