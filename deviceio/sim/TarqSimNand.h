// The flash behind a simulated drive. The drive's firmware model reaches its
// NAND only through INandStore: pages with spare bytes that are programmed
// once and read back, blocks that are erased whole, a ready line per CE and
// bad blocks. RamNandStore is a small in-memory store for tests and for the
// simulated main controller until the shared NAND model takes its place
// behind the same interface.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "platform/wintypes.h"

namespace TarqSim {

struct NandGeometry {
    BYTE channels = 2;
    BYTE cesPerChannel = 2;
    DWORD blocksPerCe = 64;
    DWORD pagesPerBlock = 64;
    DWORD pageBytes = 4096;  // data bytes of a page
    DWORD spareBytes = 16;   // spare bytes of a page
    std::array<BYTE, 6> id = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04};
};

struct NandAddress {
    BYTE channel = 0;
    BYTE ce = 0;
    DWORD block = 0;
    DWORD page = 0;
};

enum class NandResult : BYTE {
    Ok = 0,
    Failed,      // the operation's status reports failure (bad block, program over data)
    BadAddress,  // no such channel, CE, block or page
    Busy,        // the CE's ready line is low
};

class INandStore {
  public:
    virtual ~INandStore() = default;

    virtual NandGeometry Geometry() const = 0;
    // The six ID bytes of a CE; false when there is no such CE.
    virtual bool ReadId(BYTE channel, BYTE ce, BYTE id[6]) = 0;
    // Programs one erased page: pageBytes of data and spareBytes of spare
    // (a null pointer programs 0xFF).
    virtual NandResult Program(const NandAddress& at, const BYTE* data, const BYTE* spare) = 0;
    // Reads one page; an erased page reads 0xFF. Null pointers skip a part.
    virtual NandResult Read(const NandAddress& at, BYTE* data, BYTE* spare) = 0;
    virtual NandResult Erase(BYTE channel, BYTE ce, DWORD block) = 0;
    // The ready line of a CE: false while an operation is in progress.
    virtual bool IsReady(BYTE channel, BYTE ce) = 0;
    // Factory-bad blocks and those that failed since.
    virtual bool IsBadBlock(BYTE channel, BYTE ce, DWORD block) = 0;
};

// Pages kept only once programmed. Operation times (0 by default) hold the
// ready line low on the station clock, so a simulated run can go at NAND
// speed or at full speed on a fake clock.
class RamNandStore : public INandStore {
  public:
    explicit RamNandStore(const NandGeometry& geometry = NandGeometry());

    NandGeometry Geometry() const override { return geometry_; }
    bool ReadId(BYTE channel, BYTE ce, BYTE id[6]) override;
    NandResult Program(const NandAddress& at, const BYTE* data, const BYTE* spare) override;
    NandResult Read(const NandAddress& at, BYTE* data, BYTE* spare) override;
    NandResult Erase(BYTE channel, BYTE ce, DWORD block) override;
    bool IsReady(BYTE channel, BYTE ce) override;
    bool IsBadBlock(BYTE channel, BYTE ce, DWORD block) override;

    void SetFactoryBad(BYTE channel, BYTE ce, DWORD block);
    void SetTimings(DWORD readMs, DWORD programMs, DWORD eraseMs);
    std::size_t ProgrammedPages() const;

  private:
    using Key = std::tuple<BYTE, BYTE, DWORD, DWORD>;
    using BlockKey = std::tuple<BYTE, BYTE, DWORD>;
    bool Valid(BYTE channel, BYTE ce) const;
    bool Valid(const NandAddress& at) const;
    bool ReadyLocked(BYTE channel, BYTE ce) const;
    void Hold(BYTE channel, BYTE ce, DWORD ms);

    NandGeometry geometry_;
    mutable std::mutex lock_;
    std::map<Key, std::vector<BYTE>> pages_;  // data then spare
    std::set<BlockKey> bad_;
    std::map<std::pair<BYTE, BYTE>, std::uint64_t> busyUntil_;
    DWORD readMs_ = 0;
    DWORD programMs_ = 0;
    DWORD eraseMs_ = 0;
};

}  // namespace TarqSim
