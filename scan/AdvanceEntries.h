// The entries of an advance-data unit: what each entry type takes from the
// device-information record of one channel/CE (builders), and how the
// entries read back become that record again (decoders).
//
// Per-LUN parts run over the LUNs 0..15 of the CE that are enabled and have
// a record. The decoders check every entry of a CE against the record's
// shape before any of them is written into it, so a CE whose entries do not
// fit is left as it was.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "platform/wintypes.h"

struct _STR_DEVICE_INFO;
class CLunDevInfo;

namespace adv {

// The 33-byte LUN header of the per-plane types: plane count, then the byte
// length of each of up to 8 planes.
namespace LunHdr {
constexpr std::size_t SIZE = 33;
constexpr std::size_t PLANES = 0;
constexpr std::size_t LENGTHS = 1;  // 8 x u32
constexpr std::size_t MAX_PLANES = 8;
}  // namespace LunHdr

constexpr std::size_t CE_BLOCK_LEN = 64;
constexpr std::size_t LUN_CHAR_BLOCK_LEN = 508;

// The LUN records of (ch, ce) the unit stores, by LUN number.
std::vector<std::pair<BYTE, CLunDevInfo*>> UnitLuns(const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce);

// The content of one entry type for (ch, ce); nullopt when the type is left
// out (its option word is 0, a LUN's part cannot be produced, or every plane
// of a LUN is empty). Types 159 and 166 are not built here.
std::optional<std::vector<BYTE>> BuildEntry(BYTE type, const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce);
// Whether BuildEntry would give now what it gave before: built is those
// bytes, null when the type was left out. Reads the record as building does
// but builds nothing.
bool EntryUnchanged(BYTE type, const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce, const std::vector<BYTE>* built);

// The plain entries of one CE, keyed by type. Decodes them all into a staged
// copy first and writes them into the record only when every type that
// must decode did (140-142, 150, 154-158); 152 and 153 decode only when the
// record's option word 1 / 0 is set and a failure only clears their flag in
// the option block, which becomes {153 decoded, 152 decoded, 0}. Byte 11 of
// the threshold block takes threshold. False, the record untouched, when
// a CE-failing type does not fit.
bool DecodeCeEntries(const std::map<BYTE, std::vector<BYTE>>& entries, _STR_DEVICE_INFO& info, BYTE ch, BYTE ce,
                     BYTE threshold);

}  // namespace adv
