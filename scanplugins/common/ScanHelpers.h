// What the normal-scan plug-ins share: walking the die topology of the
// normal-mode device-information record, preparing the scan environment for
// a LUN, recording per-block results as status bytes, and the erase pass
// that records each erase status. Compiled into every plug-in that uses it
// (each carries its own copy; nothing is shared at run time).
//
// A helper object borrows the four objects of one Scan call and lives on the
// stack of that call, on the calling production thread; no lock.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/wintypes.h"

class CBaseFlashConf;
class CLunDevInfo;
struct _STR_DEVICE_INFO;
struct _STR_READ_ENVIR_REQ;
struct _STR_SCAN_ADDR;
namespace scan {
class CNorScanBaseDev;
class CNorScanEnvir;
}  // namespace scan

namespace scanplugins {

// Block status bytes the plug-ins write; larger values count as worse.
constexpr BYTE BLK_GOOD = 0x00;
constexpr BYTE BLK_TABLE_WRITTEN = 0xF2;  // left alone by the erase plug-in
constexpr BYTE BLK_NOT_READY = 0xF9;
constexpr BYTE BLK_ERASE_FAILED = 0xFA;
constexpr BYTE BLK_READ_FAILED = 0xFD;

// Bytes of the record's threshold block the plug-ins read.
namespace Threshold {
constexpr std::size_t STATUS_PER_CHANNEL = 0;  // an erase answers a status per channel
constexpr std::size_t INTERLEAVE = 1;          // one command reaches every CE and LUN of a channel
constexpr std::size_t COLLECT_ERASE_STATUS = 2;
constexpr std::size_t KEEP_WORSE = 5;
constexpr std::size_t ZERO_BITS = 7;    // 16 bits: zero bits that make a block bad
constexpr std::size_t READ_LENGTH = 9;  // 16 bits: bytes read at the start of a page
}  // namespace Threshold

// Bytes of a LUN's 16-byte characteristics.
namespace LunChar {
constexpr std::size_t MULTI_CHANNEL = 0;
constexpr std::size_t MULTI_PLANE = 1;
}  // namespace LunChar

constexpr std::size_t LUN_CHARS_LEN = 16;
constexpr std::size_t PLANE_CHARS_LEN = 32;
// The status buffer of one erase command.
constexpr DWORD ERASE_STATUS_LEN = 256;
// Room for one command block of either environment (the main controller's
// 437 bytes, the simulated drive's 512-byte request).
constexpr DWORD SCAN_CMD_BUF_LEN = 512;

using LunChars = std::array<BYTE, LUN_CHARS_LEN>;
using PlaneChars = std::array<BYTE, PLANE_CHARS_LEN>;

class CScanHelpers {
  public:
    CScanHelpers(_STR_DEVICE_INFO* pDeviceInfo, CBaseFlashConf* pFlashConf, scan::CNorScanBaseDev* pNorDev,
                 scan::CNorScanEnvir* pNorEnvir)
        : m_pDeviceInfo(pDeviceInfo), m_pFlashConf(pFlashConf), m_pNorDev(pNorDev), m_pNorEnvir(pNorEnvir) {}

    // Channel below 8, CE and LUN below 16, none of the three switched off.
    bool IsValidLun(BYTE ch, BYTE ce, BYTE lun) const;
    // The first enabled channel and its first enabled CE, within the counts.
    bool FindFirstChCe(BYTE& ch, BYTE& ce) const;
    // True when the channel, the CE and LUN 0 of that CE are switched on: what
    // every pass asks of the first (channel, CE) before it starts.
    bool IsFirstLunOn(BYTE ch, BYTE ce) const;
    // Every block status byte of every enabled LUN (LUN_OF_CHIP of them per
    // CE) becomes 0.
    void ClearBlockStatus();
    bool GetCharactersByLun(BYTE ch, BYTE ce, BYTE lun, LunChars& out) const;
    // False when the LUN has no record or fewer plane records than plane + 1.
    bool GetCharactersByPlane(BYTE ch, BYTE ce, BYTE lun, BYTE plane, PlaneChars& out) const;

    // The read-environment request of a LUN and plane: the plane and LUN
    // characteristics in the firmware's order.
    static void FillReadEnvirReq(const LunChars& e, const PlaneChars& pl, _STR_READ_ENVIR_REQ& req);
    // Sets the environment up for reading the LUN's plane. flag 1 clears the
    // multi-plane word and sets byte 54; rawSelect sets byte 54 alone.
    bool SwitchLun(BYTE ch, BYTE ce, BYTE lun, BYTE plane, int flag, bool rawSelect = false);

    // The statuses one erase command answered for one LUN, from
    // status[index] on; index moves past every byte taken. n is the block's
    // position within its plane, plane the plane erased alone (unused when
    // the LUN erases all its planes at once). L is the flash-value flag of
    // the plane count. 0 for a LUN that is not valid, a plane count of 0 or
    // a status index past the buffer.
    int StoreEraseStatus(int L, BYTE ch, BYTE ce, BYTE lun, WORD n, BYTE plane, DWORD& index, const BYTE* status,
                         DWORD statusLen);
    // The same for every enabled channel when statuses come per channel.
    void StoreEraseStatusAllCh(int L, BYTE ch, BYTE ce, BYTE lun, WORD n, BYTE plane, DWORD& index,
                               const BYTE* status, DWORD statusLen);
    // The same for every CE and LUN of the channel when one command reaches
    // them all (interleave); the index starts at 0.
    void StoreEraseStatusAllCeLun(int L, BYTE ch, BYTE ce, BYTE lun, WORD n, BYTE plane, const BYTE* status,
                                  DWORD statusLen);

    // Erases every block of the drive once, with as few commands as the
    // characteristics of the first LUN and the interleave flag allow;
    // records the statuses when the threshold block asks for them. L: the
    // flash-value flag of the plane count; m: the request's mode word.
    bool ErasePass(int L, DWORD m);

    // Read units of unitBytes one multi-address read can carry: the device's
    // largest transfer, at most the environment's address count (none when
    // the environment builds single-address blocks only).
    DWORD ScanUnitsPerTransfer(DWORD unitBytes) const;
    // One multi-address read of addrs, dataLen bytes an address, into buffer
    // (resized to length). visits: LUN visits the batch spans; planes are
    // grouped when a transfer holds more units than planes. False, logged
    // with what was read, when no command block can be built or the
    // transfer fails: a failed transfer leaves no data to judge (zeros would
    // fail every block of the batch while the scan passed).
    // An address whose channel, CE or LUN does not fit a multi-address
    // entry, or an environment without multi-address blocks, sends the whole
    // batch one address and slot at a time (the same bytes in the same
    // places, more requests).
    bool MultiAddrRead(std::vector<_STR_SCAN_ADDR>& addrs, DWORD visits, DWORD perTransfer, DWORD planes,
                       WORD dataLen, DWORD length, std::vector<BYTE>& buffer, const char* what);
    bool SingleAddrReads(const std::vector<_STR_SCAN_ADDR>& addrs, DWORD length, std::vector<BYTE>& buffer,
                         const char* what);

    // BLOCK_OF_LUN + EXTEND_BLOCK_OF_LUN, taken as 16 bits.
    WORD BlockCountOfLun() const;
    // A 16-bit value of the threshold block.
    WORD Threshold16(std::size_t offset) const;

  protected:
    // The block's status byte; 0xFF when the record does not hold it.
    static BYTE PresentStatus(const CLunDevInfo* lun, DWORD block);
    // Sets the block's status byte when the record holds the block.
    static void SetBlockStatus(CLunDevInfo* lun, DWORD block, BYTE status);

    _STR_DEVICE_INFO* m_pDeviceInfo;
    CBaseFlashConf* m_pFlashConf;
    scan::CNorScanBaseDev* m_pNorDev;
    scan::CNorScanEnvir* m_pNorEnvir;

  private:
    // What storing one erase status depends on besides the status itself.
    // An erase pass fixes it once (the plane count once per channel, as it
    // reads it with the pass's flag L) instead of each stored status reading
    // the parameter files, the flash name and the record's words again.
    struct EraseJudge {
        DWORD planes = 0;
        BYTE failBits = 0;       // the status bits that fail an erase of the part
        bool keepWorse = false;  // threshold KEEP_WORSE
        bool markPages = false;  // option word 1: a block's status marks its pages
        WORD pagesOfBlock = 0;
        // The LUN a status was last stored for, with its record and
        // multi-plane flag: a pass stores every status of a command, and
        // mostly of one LUN, for thousands of commands in a row.
        long lunKey = -1;
        CLunDevInfo* rec = nullptr;
        bool multiPlane = false;
    };
    // All but the plane count.
    EraseJudge EraseJudgeOfPart() const;

    std::optional<EraseJudge> m_passJudge;
};

}  // namespace scanplugins
