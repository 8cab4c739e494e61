/*
 * Helpers for the analysers: a die lookup, a bounded table maximum, and a RAM read that turns
 * failure into a logged and recorded error.
 */
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"

#include <algorithm>

#include "common/ErrorCode.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/IODriver.h"
#include "drivemodel/ChCeLunNo.h"

namespace osmerel {

void MapLogicalLun(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce, const CBaseFlashConf* conf, BYTE logCh,
                   BYTE logDie, BYTE& phyCe, BYTE& lun) {
    LogLunNoToCeLun(ch, logCh, ce, conf, logDie, phyCe, lun);
}

e_Bool GetMaxOf4x4Table(const DWORD (*table)[4], DWORD& max) {
    if (table == nullptr) return false;
    DWORD best = 0;
    for (int r = 0; r < 4; ++r) {
        // The limit on c is tested before the entry is read. A row of 3, 9, 0, 12 yields 9, since
        // the 0 hides the 12; a table whose rows all start with 0 or 0xFF yields 0 and still
        // succeeds.
        for (int c = 0; c < 4 && table[r][c] != 0 && table[r][c] != 0xFF; ++c) best = std::max(best, table[r][c]);
    }
    max = best;
    return true;
}

e_Bool ReadRamRecorded(CIODriver* driver, DWORD addr, BYTE* buf, DWORD len, const char* what, CErrorCode& err,
                       const char* part, short ownCode) {
    MirrorDataMgrDef::_RWE_REQUEST req;
    req.dwType = MirrorDataMgrDef::RWE_RAM;
    req.dwRow = addr;
    req.dwDataLen = len;
    req.pDataBuff = buf;
    req.dwDataBuffSize = len;
    if (driver != nullptr && driver->Read(req)) return true;
    const WORD code = driver != nullptr ? driver->GetFirstErrorCode() : 0;
    LogError("Read %s from RAM at 0x%X fail (driver's first error %u)", what, addr, code);
    // A null driver also arrives with code 0, so the driver is dereferenced only where it exists.
    if (code != 0)
        err.SetErrorCode(driver->GetPartNameOfFirstErr(), static_cast<short>(code));
    else
        err.SetErrorCode(part, ownCode);
    return false;
}

}  // namespace osmerel
