// Small mapping functions the analysers share.
#pragma once

#include <array>

#include "flashconf/BaseFlashConf.h"
#include "mirrordata/MirrorDataDef.h"

class CErrorCode;

namespace osmerel { class CIODriver; }

namespace osmerel {

// The physical CE and LUN of a logical die of a logical channel: walks the
// channel's present CEs in order and their LUNs below LUN_OF_CHIP. A die that
// matches no present die (or a logical channel that no present channel has)
// leaves both outputs as they were.
void MapLogicalLun(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce, const CBaseFlashConf* conf, BYTE logCh,
                   BYTE logDie, BYTE& phyCe, BYTE& lun);

// The largest entry of a 4 x 4 table, each row read up to (not including)
// its first 0 or 0xFF entry; false only for a null table.
e_Bool GetMaxOf4x4Table(const DWORD (*table)[4], DWORD& max);

// Reads len bytes of drive RAM at addr into buf (a null driver fails). A
// failed read is logged with what was read and recorded: the driver's first
// error with its part name when it has one, else part/ownCode.
e_Bool ReadRamRecorded(CIODriver* driver, DWORD addr, BYTE* buf, DWORD len, const char* what, CErrorCode& err,
                       const char* part, short ownCode);

// Sets the flash record's LUN words for a count of blocks (the virtual blocks
// beyond a plane's end) while it lives, and gives the record back exactly the
// words it had: recomputing them from the old total would lose the extended
// block count, and a zero total would not be written back at all.
class ScopedLunWords {
  public:
    ScopedLunWords(CBaseFlashConf* conf, WORD blocks) : m_conf(conf), m_saved(Save(conf)) {
        SetBlkNumInfo(conf, blocks);
    }
    ~ScopedLunWords() {
        _STR_FLASH_PARAM& p = m_conf->m_tFlashParam;
        p.wGapsBetweenLun = m_saved[0];
        p.wBlockOfLun = m_saved[1];
        p.wTotalBlock = m_saved[2];
        p.wExtendBlockOfLun = m_saved[3];
    }
    ScopedLunWords(const ScopedLunWords&) = delete;
    ScopedLunWords& operator=(const ScopedLunWords&) = delete;

  private:
    static std::array<WORD, 4> Save(const CBaseFlashConf* conf) {
        const _STR_FLASH_PARAM& p = conf->m_tFlashParam;
        return {p.wGapsBetweenLun, p.wBlockOfLun, p.wTotalBlock, p.wExtendBlockOfLun};
    }
    CBaseFlashConf* m_conf;
    std::array<WORD, 4> m_saved;
};

}  // namespace osmerel
