// Advance data for the tests: a device-information record filled from a
// seed in every field an advance-data unit stores, the inputs the advance
// record carries (DiskInfo.bin, ParamLog.bin, RDT blocks, per-block tables)
// and the comparison of two records over the stored fields.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "boot/TabTypes.h"
#include "scan/AdvanceFormats.h"

struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;
class CBaseFlashConf;

namespace testsupport {

// Fills what the unit stores: the 512-byte block, the CE blocks, every
// enabled LUN's characterisation block (its hash stored), plane records, LUN
// states, bad columns, own buffer (one length for all), per-plane byte and
// 32-bit lists, threshold byte 11. With allBlockFields also the block
// status bytes, page bytes and page maps, the option words {1, 1, 0}; without
// them those stay as the flow built them (the address manager chooses table
// blocks by them).
void FillAdvanceFields(_STR_DEVICE_INFO& info, std::uint64_t seed, bool allBlockFields);

// Records as a scan leaves them for the address manager to choose table
// rows from: every block good, the SLC page groups set, a bad-block
// threshold that lets good blocks pass; false when the groups cannot be set.
bool ReadyForTableRows(_STR_DEVICE_INFO& slc, _STR_DEVICE_INFO& normal, CBaseFlashConf* flash);

// Clears every stored field (block and plane lists keep their sizes).
void ClearAdvanceFields(_STR_DEVICE_INFO& info);

// The stored fields of a and b are equal (gtest expectations).
void ExpectAdvanceFieldsEqual(const _STR_DEVICE_INFO& a, const _STR_DEVICE_INFO& b);

struct AdvanceInputs {
    std::vector<BYTE> diskInfo;  // a 3740-byte DiskInfo.bin image
    std::vector<BYTE> paramLog;
    adv::RdtInfoList rdt;        // 8 x 16, filled for the enabled CEs
    adv::BlockTableList tables;  // 8 x 16, filled for the enabled CEs
    std::vector<adv::Entry6> entries;
    std::array<BYTE, adv::Record::TRAIL_SIZE> block48{};
    DWORD lgWrLow = 0, lgWrHigh = 0;
};
// Seeded inputs for info's enabled CEs; disk is encoded as DiskInfo.bin.
AdvanceInputs MakeAdvanceInputs(const _STR_DEVICE_INFO& info, const _STR_DISK_PARAM& disk, std::uint64_t seed);
// Writes DiskInfo.bin and ParamLog.bin into the host folder; their paths.
void WriteAdvanceFiles(const AdvanceInputs& in, const std::string& hostDir, std::string& diskInfoPath,
                       std::string& paramLogPath);

// Every request of map as the writer sees it, appended to out: every field
// of its head (all but the data pointer) and its bytes.
using WrittenRequest = std::pair<std::vector<BYTE>, std::vector<BYTE>>;
void AppendWritten(const TAB_MAP& map, std::vector<WrittenRequest>& out);

}  // namespace testsupport
