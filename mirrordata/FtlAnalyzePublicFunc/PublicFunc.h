// Small mapping functions the analysers share.
#pragma once

#include "mirrordata/MirrorDataDef.h"

class CBaseFlashConf;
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

}  // namespace osmerel
