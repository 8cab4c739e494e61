#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"

#include <algorithm>

#include "production/ChCeLunNo.h"

namespace osmerel {

void MapLogicalLun(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce, const CBaseFlashConf* conf, BYTE logCh,
                   BYTE logDie, BYTE& phyCe, BYTE& lun) {
    LogLunNoToCeLun(ch, logCh, ce, conf, logDie, phyCe, lun);
}

e_Bool GetMaxOf4x4Table(const DWORD (*table)[4], DWORD& max) {
    if (table == nullptr) return false;
    DWORD best = 0;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4 && table[r][c] != 0 && table[r][c] != 0xFF; ++c) best = std::max(best, table[r][c]);
    }
    max = best;
    return true;
}

}  // namespace osmerel
