// The SLC block-number table of a drive: one unsigned 32-bit value per
// (channel, CE, LUN), 8 channels x 16 CEs x 4 LUNs, index channel x 64 +
// CE x 4 + LUN; 2048 bytes as a byte image ("MaxSlcBlk.bin" holds it as it
// is). Out-of-range positions read 0 and are not written.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "platform/wintypes.h"

class CSlcBlkTable {
  public:
    static constexpr std::size_t kChannels = 8;
    static constexpr std::size_t kCes = 16;
    static constexpr std::size_t kLuns = 4;
    static constexpr std::size_t kEntries = kChannels * kCes * kLuns;
    static constexpr std::size_t kBytes = kEntries * 4;  // 2048

    static constexpr bool InRange(std::size_t ch, std::size_t ce, std::size_t lun) {
        return ch < kChannels && ce < kCes && lun < kLuns;
    }
    static constexpr std::size_t Index(std::size_t ch, std::size_t ce, std::size_t lun) {
        return ch * kCes * kLuns + ce * kLuns + lun;
    }

    DWORD Get(std::size_t ch, std::size_t ce, std::size_t lun) const {
        return InRange(ch, ce, lun) ? m_values[Index(ch, ce, lun)] : 0;
    }
    bool Set(std::size_t ch, std::size_t ce, std::size_t lun, DWORD value) {
        if (!InRange(ch, ce, lun)) return false;
        m_values[Index(ch, ce, lun)] = value;
        return true;
    }
    void Clear() { m_values.fill(0); }

    // The 2048-byte image (little-endian, as the host is).
    void ToBytes(BYTE* out) const { std::memcpy(out, m_values.data(), kBytes); }
    void FromBytes(const BYTE* in) { std::memcpy(m_values.data(), in, kBytes); }

  private:
    std::array<DWORD, kEntries> m_values{};
};
static_assert(sizeof(CSlcBlkTable) == CSlcBlkTable::kBytes);
