// The simulated normal firmware's run-time words of its index: what the
// normal code does with its tables when it starts on a produced drive.
//
// Rules this firmware model follows (the index and super-index layouts are
// those the station's table builder writes):
//   - It works from the G3 UDP the boot loaded: its table-cluster sectors
//     (geometry byte 1; 4-sector clusters make the 2 KB index, whose
//     run-time area holds the words; the 1 KB index has none and is left
//     alone), its super-block list (u16 by logical channel, logical LUN and
//     slot, 4 x 4 x 4; 0xFFFF ends a slot list) and its flash-driver block,
//     whose maps name the die of a logical channel and logical LUN as a
//     table environment's do (TarqTableBlock::PhysicalDie).
//   - The newest super index: the listed block whose first page (plane 0)
//     holds the highest counter, then in that block page by page, plane by
//     plane, the highest counter up to the first copy without the magic.
//   - Its index operation block: the logical LUN at byte 18, a block group
//     per logical channel from byte 24; page o of it lies in plane o mod P,
//     logical channel (o / P) mod C, page o / (P x C) of block group x P +
//     plane (P planes, C channels of the map, at most the index's SLC pages
//     per block). Copies take G pages (the index's bytes over the page's data
//     bytes) one after the other; the newest is the highest counter (u32 at
//     byte 4) up to the first copy without the magic.
//   - The words: both run-time words at 0x7DCC and 0x7DD0 name the last unit
//     of 65536 sectors of the user capacity the firmware serves
//     ((capacity - 1) / 65536); the save count at 0x7DD4 counts the saves.
//     When the newest copy's words differ, the firmware saves its index: the
//     copy with the counter and the save count one up and the words set,
//     each page's spare (the clusters' user data) as that of the copy's page
//     it replaces.
//   - A save goes to the next G pages of the operation block when they are
//     erased and lie in the index's SLC pages per block. Otherwise (a
//     production leaves other tables behind the first copy) it starts a
//     fresh group: on every logical channel the first block group of the
//     table zone (UDP u32 at 6600 + 4 x (channel x 4 + LUN): its last group)
//     whose blocks are good and erased; the copy goes to its first pages and
//     a super index with the counter one up and those groups as the index's
//     goes to the next page of every plane of the newest super index's block.
//     Only index copies follow there, so later saves follow on.
//   - No free group, a full super block, a page that does not read through
//     the ECC or does not program: nothing more is saved, the words stay as
//     stored.
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <cstddef>
#include <string>

#include "deviceio/sim/TarqSimNand.h"
#include "platform/wintypes.h"

namespace TarqSim::fw {

constexpr std::size_t kG3UdpBytes = 8296;

enum class IndexSave : BYTE {
    Saved,    // a copy with the current words was written
    Current,  // the newest copy's words were current already
    NoWords,  // a 1 KB index: no run-time area
    Failed,   // no index found, or the save did not go through (why says)
};

// udp: the G3 UDP as loaded (kG3UdpBytes); capacity: the user sectors the
// firmware serves (not 0).
IndexSave KeepIndexRunTimeWords(INandStore& nand, const BYTE* udp, ULONGLONG capacity, std::string* why = nullptr);

}  // namespace TarqSim::fw
