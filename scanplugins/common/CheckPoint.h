// The check addresses and compare settings the check-page scans take from
// the flash's HIGH_SCAN_FLAG, and the compare itself. Compiled into each
// check-page plug-in.
#pragma once

#include <vector>

#include "platform/wintypes.h"

namespace scanplugins {

#pragma pack(push, 1)
struct _STR_CHECK_ADDR {
    WORD wPage;    // page within the block
    WORD wColumn;  // byte offset within the page
};
#pragma pack(pop)
static_assert(sizeof(_STR_CHECK_ADDR) == 4);

struct CheckSettings {
    std::vector<_STR_CHECK_ADDR> addrs;
    BYTE byPattern = 0xFF;
    WORD wCompareLen = 1;
    DWORD dwVerdictMode = 0;  // 0: pass on a match; 1: pass without one; else never pass
    DWORD dwAnyMatch = 0;     // 0: every byte must equal the pattern; else one suffices
};

// Fills s for check type 1 to 9, with C the first byte after the data area,
// L the last page checked and M the page's byte count; false for any other
// type (s then holds no addresses).
bool SetCheckPointTable(int type, WORD dataEnd, WORD lastPage, WORD pageBytes, CheckSettings& s);

// Whether the compare-length bytes at bytes pass the check.
bool CheckBytesPass(const BYTE* bytes, const CheckSettings& s);

}  // namespace scanplugins
