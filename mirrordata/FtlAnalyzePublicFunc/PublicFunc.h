// Small mapping functions the analysers share.
#pragma once

#include "mirrordata/MirrorDataDef.h"

class CBaseFlashConf;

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

}  // namespace osmerel
