// Faults whose mends are under way elsewhere. While a switch is on, the
// targets steer around that one fault, so that a run can still find others
// instead of stopping at it every time; the inputs that found it are kept in
// fuzz/regress/ and listed in fuzz/pending.txt. Turn a switch off (and take
// its inputs off the list) once its mend has landed.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace fuzzsupport {

// The section and section-name lists copy a whole item past the buffer when
// an item ends one character before the list's closing NULs.
constexpr bool kAvoidSectionListOverrun = false;
// True when a list buffer of size characters would end right after an item
// that another follows: where that fault strikes.
inline bool HitsSectionListOverrun(const std::vector<std::string>& items, DWORD size) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        pos += items[i].size() + 1;
        if (pos + 1 == size) return true;
    }
    return false;
}
// A packed block's plain length is trusted for the size of the output before
// the stream is read, and a stream that gives fewer bytes passes as unpacked.
constexpr bool kAvoidHugePlainLength = false;
constexpr bool kAvoidPlainLengthMismatch = false;
// CXarnCMD::WriteBuffer sends 512 bytes whatever the length it is given.
constexpr bool kAvoidShortXarnWrite = false;
// A copy from an empty vector passes a null source to memcpy (the USB
// flash-disk and USB-disk command sets, the simulated packet drives).
constexpr bool kAvoidEmptyCopy = false;
// Base64 of zero bytes writes nothing, not even the terminator.
constexpr bool kAvoidEmptyBase64 = false;
// The alg-table analyser sets the flash record's block count back through
// SetBlkNumInfo, which ignores 0: a record of 0 blocks keeps the count of
// the virtual blocks after the index search and the zone list.
constexpr bool kAvoidZeroBlockCountRestore = true;

}  // namespace fuzzsupport
