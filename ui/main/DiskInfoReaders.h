// Drive data the operator program reads outside production: the records and
// helpers behind the drive readers of the record store (CDiskInfoMgr), and
// the judgement of advance RDT records, kept apart from the drive so that it
// can be checked (and fuzzed) on records alone.
//
// Readers run on their caller's thread (the window thread or one reader
// thread per drive); each takes its own buffers. A reader touches a drive
// only while the disk lock table lets it: a drive held by production (state
// 1) is never opened; a free drive is held for the read (RDT-info state)
// and given back on every path; a drive its caller already holds (states
// 2-4) is read as it is.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "deviceio/TarqRamMap.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "OfficialAlg/TabFormat.h"
#include "drivemodel/DiskParam.h"
#include "platform/wintypes.h"
#include "scan/RdtRecord.h"
#include "scan/RdtJudge.h"
#include "scan/RdtRecordTable.h"

class CBaseFlashConf;
class CRDTInfoManage;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;

namespace uimain {

// Drive RAM the readers take their blocks from, and the blocks' lengths.
namespace DriveRam {
constexpr DWORD UDP = TarqRam::G3_UDP;
constexpr DWORD UDP_SIZE = UdpG3::SIZE;
constexpr DWORD G0_UDP = TarqRam::G0_UDP;
constexpr DWORD G0_UDP_SIZE = 1024;
constexpr DWORD RDT_INFO = TarqRam::RDT_INFO;
constexpr DWORD RDT_INFO_SIZE = 16 * 1688;  // channels 0-3 major, CEs 0-3 minor
constexpr DWORD RDT_INFO_CH_STRIDE = 6752;
constexpr DWORD INDEX_SIZE = Index2K::SIZE;
constexpr DWORD INDEX_TAG = IndexCommon::MAGIC_VAL;
constexpr std::size_t INDEX_RDT_BAD0 = 7089;
constexpr std::size_t INDEX_RDT_BAD1 = 23925;
}  // namespace DriveRam

// UDP fields the readers use, at the places the UDP builder writes them.
namespace UdpField {
constexpr std::size_t TAG = UdpG3::Hdr::TAG;  // NUL-terminated "TarqUDP"
inline constexpr const char (&TAG_TEXT)[sizeof UdpG3::Hdr::TAG_TEXT] = UdpG3::Hdr::TAG_TEXT;
constexpr std::size_t CHANNEL_COUNT = UdpG3::FDL_CHANNELS;
constexpr std::size_t CE_COUNT = UdpG3::FDL_CES_PER_CH;
constexpr std::size_t CHANNELS = UdpG3::RUNTIME_CH;
constexpr std::size_t CES = UdpG3::RUNTIME_CE;  // + 4 x physical channel
}  // namespace UdpField

// What GetOrigBadBlkInfo reports.
struct OrigBadBlkInfo {
    int found = 0;       // 1 once a valid information block was seen
    DWORD count = 0;     // the original bad blocks of the valid blocks
    char text[32] = {};  // the 16-byte version text of the last valid block
};

// Open the drive of a record: the flash-model path and a shared open when
// the record names no device. The command's result.
int OpenDiskDevice(const _STR_DISK_PARAM& rec);

// The head's thresholds from the [RDT] settings and RDT_PRO_CACHE_EN from
// the flash's extended record. 0 (head untouched) when the extended record
// cannot be had.
int InitRdtInfoHead(_STR_RDT_PARAM* head, const std::string& flashId);

// The device information of a record (channels and CEs of the MCU
// configuration, flags of the record, LUN_OF_CHIP LUNs per CE), its default
// plan and the LUN states. False, with the reason, when the MCU
// configuration is missing or too wide, or the drive lies beyond the
// supported topology.
bool BuildDevInfoFromRecord(_STR_DEVICE_INFO& dev, const _STR_DISK_PARAM& rec, CBaseFlashConf& flash,
                            const _STR_EXTEND_FLASH_INFO& ext, std::string* reason = nullptr);

// The channel and CE models a UDP image lists (all absent, then its listed
// physical channels and the CEs listed for each present; 0xFF lists none).
// False, models untouched, when a count passes the lists' four slots or a
// number lies outside them.
bool ModelsFromUdp(const BYTE* udp, DWORD len, _STR_CHANNEL_MODEL& ch, _STR_CE_MODEL& ce);

// Marks a CE's status map into its block table (the manager's environment
// switch and judge in the readers).
using MarkMapFn = std::function<bool(BYTE ch, BYTE ce, const BYTE* map, DWORD mapLen, scan::RdtBlkTable& table)>;

// The advance RDT records judged into head, detail (3160 bytes) and list.
// Records of CEs the models mark absent are skipped. 1 read; 0 for a record
// whose XOR word, lengths or parameters are refused, a failed judge or
// status-byte read, a zero plane or block count, or no record at all.
int JudgeAdvanceRdtRecords(const CRDTInfoManage& mgr, const MarkMapFn& markMap, const scan::RdtRecordTable& records,
                           const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel, bool useCurTh,
                           bool virtualBind, DWORD planes, _STR_RDT_PARAM& head, BYTE* detail,
                           std::vector<scan::RdtBlkEntry>& list);

}  // namespace uimain
