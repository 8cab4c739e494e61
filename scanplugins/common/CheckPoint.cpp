/*
 * Turns a check type into page addresses and compare settings, then judges read bytes by them; the
 * settings filled by SetCheckPointTable are the only link between the two steps.
 */
#include "scanplugins/common/CheckPoint.h"

#include <algorithm>

namespace scanplugins {

bool SetCheckPointTable(int type, WORD dataEnd, WORD lastPage, WORD pageBytes, CheckSettings& s) {
    // Starts from the defaults (0xFF, one byte, pass on a match), which the plain cases rely on.
    s = CheckSettings();
    const WORD c = dataEnd, l = lastPage;
    // Types 4, 6 and 8 fail a block holding a 0x00 byte at an address; the
    // others want erased bytes there.
    auto zeroFails = [&](std::vector<_STR_CHECK_ADDR> addrs, WORD length) {
        s.addrs = std::move(addrs);
        s.byPattern = 0x00;
        s.wCompareLen = length;
        s.dwAnyMatch = 1;
        s.dwVerdictMode = 1;
    };
    switch (type) {
        case 1:
        case 2:
        case 3: s.addrs = {{0, 0}, {0, c}, {l, 0}, {l, c}}; break;
        case 4: zeroFails({{0, 0}, {1, 0}}, 6); break;
        case 5: s.addrs = {{l, c}}; break;
        case 6: zeroFails({{0, pageBytes}}, 1); break;
        case 7: s.addrs = {{0, c}, {l, c}}; break;
        case 8: zeroFails({{0, c}}, 1); break;
        case 9: s.addrs = {{0, 0}, {0, c}}; break;
        default: return false;
    }
    return true;
}

bool CheckBytesPass(const BYTE* bytes, const CheckSettings& s) {
    const BYTE* end = bytes + s.wCompareLen;
    auto equal = [&](BYTE b) { return b == s.byPattern; };
    // A length of 0 counts as a match in both modes. For type 4, six bytes with a single 0x00
    // match, and verdict mode 1 turns that match into a failure.
    const bool match = s.dwAnyMatch != 0 ? (s.wCompareLen == 0 || std::any_of(bytes, end, equal))
                                         : std::all_of(bytes, end, equal);
    if (s.dwVerdictMode == 0) return match;
    if (s.dwVerdictMode == 1) return !match;
    return false;
}

}  // namespace scanplugins
