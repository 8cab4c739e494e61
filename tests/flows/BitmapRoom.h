// Whether a produced drive's table-zone plan fits the index's bitmap array.
//
// Every LUN owns L' consecutive bitmap cluster numbers, L' taken from the
// highest table-zone block of any LUN, and the index keeps one address per
// number (2 KB index: 320, 1 KB index: 576 numbers and at most 320 clusters).
// A LUN low in the die with factory-bad blocks, super-index or reserved
// groups pushes its table zone, and with it every LUN's L', up; a drive of
// many LUNs then has numbers past the array, and the station refuses it at
// the index build ("[7020:"). The flow tests judge a run by the plan the
// station wrote to Zone.ini: a plan that fits must pass, one that does not
// must be refused that way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "tests/support/ExampleDrives.h"

namespace drenviktest {

// The "[a, b];" items of one Zone.ini key.
inline std::vector<std::pair<long long, long long>> ZoneIniItems(const std::string& text) {
    std::vector<std::pair<long long, long long>> out;
    for (std::size_t at = 0; (at = text.find('[', at)) != std::string::npos;) {
        const std::size_t comma = text.find(',', at), end = text.find(']', at);
        if (comma == std::string::npos || end == std::string::npos || comma > end) break;
        out.emplace_back(std::stoll(text.substr(at + 1, comma - at - 1)), std::stoll(text.substr(comma + 1, end - comma - 1)));
        at = end;
    }
    return out;
}

struct BitmapRoom {
    bool planned = false;          // Zone.ini held a plan for every LUN
    unsigned perLun = 0;           // L'
    unsigned highestNumber = 0;    // highest bitmap number used + 1, from the base
    unsigned clusters = 0;         // bitmap clusters of all LUNs
    bool fits = false;
};

// The plan of drive d in the tree's Zone.ini (zoneIni), with the tree's
// table geometry: B17A 2-sector table clusters, the other parts 4 sectors;
// the table pages are the SLC pages. Zone.ini lists the enabled LUNs in
// channel, CE, LUN order, which is the logical order the bitmap numbers
// follow on these uniform drives (every present channel has all its LUNs).
inline BitmapRoom PlannedBitmapRoom(const testsupport::ExampleDrive& d, const std::string& zoneIni) {
    BitmapRoom r;
    if (!std::filesystem::exists(zoneIni)) return r;
    const PublicW32::IIniFile ini(zoneIni);
    const auto table = ZoneIniItems(ini.GetString("TABLE_ZONE", "BEGIN", ""));
    const auto data = ZoneIniItems(ini.GetString("DATA_ZONE", "BEGIN", ""));
    if (table.size() != d.DieCount() || data.size() != table.size()) return r;
    const unsigned tabSectors = d.part.tag == "B17A" ? 2 : 4;
    const unsigned long long clusterBits = tabSectors * 512ull * 8;
    unsigned long long pow2 = 1;
    while (pow2 < d.part.slcPages) pow2 *= 2;
    const unsigned long long blockBits = pow2 * (d.part.sectorsPerPage / tabSectors);
    const unsigned long long groupBits = blockBits * d.Planes();
    long long highest = 0;
    std::vector<long long> last(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        last[i] = table[i].second - data[i].first;  // the item is offset by the LUN's o
        highest = std::max(highest, last[i]);
    }
    r.perLun = static_cast<unsigned>((blockBits * static_cast<unsigned long long>(highest + 1) + clusterBits - 1) / clusterBits);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const long long first = table[i].first - data[i].first;
        if (last[i] < first) continue;  // an empty range has no bitmap
        // Groups never straddle clusters; group and cluster sizes are powers
        // of two times the plane count, so one divides the other.
        const unsigned long long groups = static_cast<unsigned long long>(last[i] - first + 1) / d.Planes();
        const unsigned n = static_cast<unsigned>(groupBits >= clusterBits
                                                     ? groups * (groupBits / clusterBits)
                                                     : (groups + clusterBits / groupBits - 1) / (clusterBits / groupBits));
        r.clusters += n;
        r.highestNumber = std::max(r.highestNumber, static_cast<unsigned>(i) * r.perLun + n);
    }
    const unsigned room = tabSectors == 4 ? 320 : 576;
    r.planned = true;
    r.fits = r.highestNumber <= room && r.clusters <= 320;
    return r;
}

// Where the station writes its plan in the tool tree of root.
inline std::string ZoneIniOf(const testsupport::TempToolRoot& root) { return root.HostPath("public/FlashModel/Zone.ini"); }

// For a run on drive d that ended with result (Zone.ini removed before it):
// true when its plan was past the index's bitmap numbers, the result then
// expected to be the index build's refusal.
inline bool RefusedPastBitmapRoom(const testsupport::ExampleDrive& d, const testsupport::TempToolRoot& root,
                                  const std::string& result) {
    const BitmapRoom room = PlannedBitmapRoom(d, ZoneIniOf(root));
    if (!room.planned || room.fits) return false;
    EXPECT_EQ(result.substr(0, 6), "[7020:") << result;
    std::printf("  refused: %u bitmap numbers a LUN, %u used\n", room.perLun, room.highestNumber);
    return true;
}

}  // namespace drenviktest
