// The object the flows create to carry an earlier production's or RDT run's
// knowledge of a drive's blocks into the device-information records: per-CE
// bad-block maps, bad and bad super-block counters, the per-CE wear tables,
// and the port's test-scan folder once an inheritance scan ran there. This
// holds its state and lifetime; the inheritance steps build on it.
//
// A step creates one on its stack for its port; nothing here is shared
// between threads.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "scan/RdtRecordTable.h"

class CBaseFlashConf;
class CErrorCode;
class CLogManage;
struct _STR_DISK_PARAM;

// Per channel, per CE: {length, owned bytes}; the advance RDT data and the
// wear tables travel in this shape.
using BufferTable = scan::RdtRecordTable;

class CBadBlkInherit {
  public:
    static constexpr std::size_t kChannels = 8;
    static constexpr std::size_t kCes = 16;
    static constexpr std::size_t kCounters = 16;  // index 4 x channel + CE
    static constexpr std::size_t kScratchSize = 2048;

    // Makes a zeroed map of (blocks per LUN) x LUN_OF_CHIP bytes for every
    // (channel, CE) the disk record's models mark present. flashConf, log
    // and errStore are the flow's (not owned); a missing flash configuration
    // or disk record leaves every map empty.
    CBadBlkInherit(CBaseFlashConf* flashConf, const _STR_DISK_PARAM* disk, CLogManage* log, CErrorCode* errStore);
    ~CBadBlkInherit();
    CBadBlkInherit(const CBadBlkInherit&) = delete;
    CBadBlkInherit& operator=(const CBadBlkInherit&) = delete;

    CBaseFlashConf* FlashConf() const { return m_pFlashConf; }
    CErrorCode* ErrorStore() const { return m_pErrCode; }
    CLogManage* Log() const { return m_pLog; }

    // The map of (ch, ce), LUN-major, one byte per block (0xFF bad, 0
    // good); null for an absent or out-of-range pair.
    BYTE* BadBlkMap(BYTE ch, BYTE ce);
    DWORD MapLength(BYTE ch, BYTE ce) const;

    // Counters at 4 x channel + CE; out-of-range positions read 0 and
    // ignore writes.
    DWORD BadBlkCount(BYTE ch, BYTE ce) const;
    void SetBadBlkCount(BYTE ch, BYTE ce, DWORD n);
    DWORD BadSuperBlkCount(BYTE ch, BYTE ce) const;
    void SetBadSuperBlkCount(BYTE ch, BYTE ce, DWORD n);

    // The wear tables, copied in from the flow's.
    void SetWearTables(const BufferTable& tables) { m_wearTables = tables; }
    const BufferTable& WearTables() const { return m_wearTables; }

    BYTE* Scratch() { return m_scratch.data(); }

    const std::string& DataDir() const { return m_strDataDir; }
    void SetDataDir(const std::string& dir) { m_strDataDir = dir; }

  private:
    static bool CounterIndex(BYTE ch, BYTE ce, std::size_t& at);

    CBaseFlashConf* m_pFlashConf = nullptr;
    CErrorCode* m_pErrCode = nullptr;
    CLogManage* m_pLog = nullptr;
    std::vector<std::vector<std::vector<BYTE>>> m_badBlkMaps;  // [8][16], empty: absent
    std::array<DWORD, kCounters> m_badBlkCnt{};
    std::array<DWORD, kCounters> m_badSuperBlkCnt{};
    BufferTable m_wearTables;
    std::array<BYTE, kScratchSize> m_scratch{};
    std::string m_strDataDir;
};
