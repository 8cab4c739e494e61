/*
 * Gives the scan plug-ins their common groundwork: finding enabled dies, setting a die's read
 * environment, erasing all blocks and reading many addresses at once. ErasePass switches to each
 * die, sends its erase commands and passes the returned bytes down through
 * StoreEraseStatusAllCeLun and StoreEraseStatusAllCh to StoreEraseStatus, which writes the block
 * flags. These share m_passJudge, a cache that exists only while a pass runs, and a running index
 * into the status bytes. MultiAddrRead sends one combined command or falls back to
 * SingleAddrReads, with the data laid out in list order.
 */
#include "scanplugins/common/ScanHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "deviceio/CdbFields.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/logsink.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/BaseDev.h"
#include "scan/NorScanEnvir.h"
#include "scan/ScanRequests.h"

namespace scanplugins {

namespace {

void Log(const std::string& line) { plat::WriteLogLine("scan plug-in: " + line); }

std::string Where(BYTE ch, BYTE ce, BYTE lun) {
    return "channel " + std::to_string(ch) + ", CE " + std::to_string(ce) + ", LUN " + std::to_string(lun);
}

}  // namespace

bool CScanHelpers::IsValidLun(BYTE ch, BYTE ce, BYTE lun) const { return ::IsValidLun(m_pDeviceInfo, ch, ce, lun); }

// Leaves ch and ce untouched when it finds nothing. The counts are capped by the array sizes, so a
// wrong count in the model cannot lead past the arrays.
bool CScanHelpers::FindFirstChCe(BYTE& ch, BYTE& ce) const {
    if (m_pDeviceInfo == nullptr) return false;
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    for (BYTE c = 0; c < m.byChannelNum && c < DEV_MAX_CHANNEL; ++c) {
        if (m.abyChannelOff[c] != 0) continue;
        for (BYTE e = 0; e < m.atCe[c].byCeNum && e < DEV_MAX_CE; ++e) {
            if (m.atCe[c].abyCeOff[e] != 0) continue;
            ch = c;
            ce = e;
            return true;
        }
    }
    return false;
}

bool CScanHelpers::IsFirstLunOn(BYTE ch, BYTE ce) const {
    if (m_pDeviceInfo == nullptr || ch >= DEV_MAX_CHANNEL || ce >= DEV_MAX_CE) return false;
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    return m.abyChannelOff[ch] == 0 && m.atCe[ch].abyCeOff[ce] == 0 && m.Lun(ch, ce).abyLunOff[0] == 0;
}

// Includes the extended blocks, so erase and check walks cover them too. Without a flash
// configuration the count is 0.
WORD CScanHelpers::BlockCountOfLun() const {
    if (m_pFlashConf == nullptr) return 0;
    const _STR_FLASH_PARAM& f = m_pFlashConf->m_tFlashParam;
    return static_cast<WORD>(f.wBlockOfLun + f.wExtendBlockOfLun);
}

WORD CScanHelpers::Threshold16(std::size_t offset) const {
    // Both bytes of the value must lie inside the table: in a table of N bytes the last usable
    // offset is N - 2. A value out of range reads as 0, the same as a stored 0.
    if (m_pDeviceInfo == nullptr || offset + 1 >= m_pDeviceInfo->threshold.size()) return 0;
    return CdbFields::GetLe16(m_pDeviceInfo->threshold.data() + offset);
}

// Resets the block flags only; page statuses stay as they are. LUNs without a record are skipped.
void CScanHelpers::ClearBlockStatus() {
    if (m_pDeviceInfo == nullptr || m_pFlashConf == nullptr) return;
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    const BYTE lunOfChip = m_pFlashConf->m_tFlashParam.byLunOfChip;
    const WORD blocks = BlockCountOfLun();
    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < m.atCe[ch].byCeNum && ce < DEV_MAX_CE; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            for (BYTE lun = 0; lun < lunOfChip && lun < DEV_MAX_LUN; ++lun) {
                CLunDevInfo* rec = GetLunDevInfo(m_pDeviceInfo, ch, ce, lun);
                if (rec == nullptr) continue;
                // The flash parameters and the record may disagree on the block count, so the
                // smaller one bounds the loop.
                const std::size_t n = std::min<std::size_t>(blocks, rec->blocks.size());
                for (std::size_t b = 0; b < n; ++b) rec->blocks[b].byFlag = BLK_GOOD;
            }
        }
    }
}

bool CScanHelpers::GetCharactersByLun(BYTE ch, BYTE ce, BYTE lun, LunChars& out) const {
    return ::GetCharactersByLun(m_pDeviceInfo, ch, ce, lun, out.data());
}

bool CScanHelpers::GetCharactersByPlane(BYTE ch, BYTE ce, BYTE lun, BYTE plane, PlaneChars& out) const {
    const CLunDevInfo* rec = GetLunDevInfo(m_pDeviceInfo, ch, ce, lun);
    if (rec == nullptr || plane >= rec->planeStates.size()) return false;
    out = rec->planeStates[plane];
    return true;
}

// Lays the characteristics out as twelve 32-bit values in bytes 0 to 47, followed by single bytes.
// The order of the table is the layout: entry 5, MULTI_PLANE, lands at byte 20 and entry 8,
// MULTI_CHANNEL, at byte 32. Byte 54 is left 0 for SwitchLun to set.
void CScanHelpers::FillReadEnvirReq(const LunChars& e, const PlaneChars& pl, _STR_READ_ENVIR_REQ& req) {
    req.raw.fill(0);
    const BYTE words[12] = {pl[0], pl[1], pl[2], pl[3], pl[4], e[LunChar::MULTI_PLANE],
                            pl[5], pl[6], e[LunChar::MULTI_CHANNEL], pl[7], pl[8], pl[9]};
    for (std::size_t i = 0; i < 12; ++i) CdbFields::PutLe32(req.raw.data() + i * 4, words[i]);
    for (std::size_t i = 0; i < 4; ++i) req.raw[48 + i] = pl[10 + i];
    req.raw[52] = e[2];
    req.raw[53] = e[3];
    req.raw[54] = 0;
}

// Sets the read environment from the stored characteristics of the LUN and plane. Callers run it
// before the commands for that plane, and a missing record or plane state fails it before anything
// is sent to the environment.
bool CScanHelpers::SwitchLun(BYTE ch, BYTE ce, BYTE lun, BYTE plane, int flag, bool rawSelect) {
    if (m_pDeviceInfo == nullptr || m_pNorEnvir == nullptr) return false;
    if (GetLunDevInfo(m_pDeviceInfo, ch, ce, lun) == nullptr) {
        Log("no LUN to switch to at " + Where(ch, ce, lun));
        return false;
    }
    LunChars e{};
    PlaneChars pl{};
    if (!GetCharactersByLun(ch, ce, lun, e) || !GetCharactersByPlane(ch, ce, lun, plane, pl)) {
        Log("no characteristics of plane " + std::to_string(plane) + " at " + Where(ch, ce, lun));
        return false;
    }
    _STR_READ_ENVIR_REQ req;
    FillReadEnvirReq(e, pl, req);
    // Flag 1 overrides the stored multi-plane setting with 0 and also sets byte 54; rawSelect
    // below sets byte 54 alone and keeps the multi-plane setting.
    if (flag == 1) {
        CdbFields::PutLe32(req.raw.data() + ReadEnvirReq::MULTI_PLANE, 0);
        req.raw[54] = 1;
    }
    if (rawSelect) req.raw[54] = 1;
    if (m_pNorEnvir->SetReadEnvir(&req) != 0) return true;
    Log("the read environment of " + Where(ch, ce, lun) + " could not be set");
    return false;
}

// A block without a record reads as bad, so callers need no null or range test of their own.
BYTE CScanHelpers::PresentStatus(const CLunDevInfo* lun, DWORD block) {
    if (lun == nullptr || block >= lun->blocks.size()) return BLK_STATUS_BAD;
    return lun->blocks[block].byFlag;
}

// Writes to a missing LUN or a block out of range are dropped without a message.
void CScanHelpers::SetBlockStatus(CLunDevInfo* lun, DWORD block, BYTE status) {
    if (lun != nullptr && block < lun->blocks.size()) lun->blocks[block].byFlag = status;
}

// Collects what stays the same for all dies of a pass. The caller must have tested both pointers,
// and the plane count is left for the caller to fill in.
CScanHelpers::EraseJudge CScanHelpers::EraseJudgeOfPart() const {
    EraseJudge j;
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    // The length is bounded by the array because a name that fills it completely has no
    // terminating zero.
    j.failBits = EraseFailBits(std::string_view(fp.szFlashName, strnlen(fp.szFlashName, sizeof fp.szFlashName)));
    j.keepWorse = m_pDeviceInfo->threshold[Threshold::KEEP_WORSE] != 0;
    j.markPages = m_pDeviceInfo->option[1] != 0;
    j.pagesOfBlock = fp.wPageOfBlock;
    return j;
}

// Stores the status of one erase position n for one LUN and moves index past the bytes it used.
// The result is 0 when nothing could be judged or the buffer ran out, and 1 otherwise.
int CScanHelpers::StoreEraseStatus(int L, BYTE ch, BYTE ce, BYTE lun, WORD n, BYTE plane, DWORD& index,
                                   const BYTE* status, DWORD statusLen) {
    if (status == nullptr || m_pFlashConf == nullptr) return 0;
    // Packs the die into one number for the comparison below: channel 1, CE 2, LUN 3 give
    // 0x010203.
    const long key = (long{ch} << 16) | (long{ce} << 8) | lun;
    EraseJudge outsidePass;
    // Inside ErasePass the cached judge is used and updated through the reference; outside it a
    // local one is filled anew on each call.
    EraseJudge& j = m_passJudge ? *m_passJudge : outsidePass;
    // The lookups run again only when the die differs from the cached one, so the many blocks of
    // one die share a single lookup.
    if (j.lunKey != key) {
        if (!IsValidLun(ch, ce, lun)) return 0;
        // Within a pass, ErasePass has already set the part's settings and plane count, and they
        // must not be replaced here.
        if (!m_passJudge) {
            j = EraseJudgeOfPart();
            j.planes = m_pFlashConf->GetPlaneNum(L);
        }
        LunChars e{};
        // The result is not needed: e starts as zeros, so characteristics that cannot be fetched
        // leave the single-plane path.
        GetCharactersByLun(ch, ce, lun, e);
        j.rec = GetLunDevInfo(m_pDeviceInfo, ch, ce, lun);
        j.multiPlane = e[LunChar::MULTI_PLANE] != 0;
        j.lunKey = key;
    }
    CLunDevInfo* const rec = j.rec;
    const bool multiPlane = j.multiPlane;

    // Takes the next status byte for one block. It returns false only when the bytes have run out.
    auto handle = [&](DWORD block) {
        if (index >= statusLen) {
            Log("erase status " + std::to_string(index) + " lies past the " + std::to_string(statusLen) +
                "-byte status buffer at " + Where(ch, ce, lun));
            return false;
        }
        // The byte is used up before the record is looked at, so a block without a record still
        // takes its place and the following blocks get their own bytes.
        BYTE s = static_cast<BYTE>(EraseVerdict(status[index++], j.failBits));
        if (j.keepWorse) {
            const BYTE present = PresentStatus(rec, block);
            // A block marked BLK_READ_FAILED keeps that mark even when the new status is
            // numerically higher, which max alone would not ensure. Other blocks take the higher
            // of the old and the new value.
            s = present == BLK_READ_FAILED ? BLK_READ_FAILED : std::max(s, present);
        }
        if (rec == nullptr || block >= rec->blocks.size()) return true;
        _STR_BLK_ENTRY& entry = rec->blocks[block];
        entry.byFlag = s;
        if (j.markPages) {
            // The page list may be shorter than the flash's page count; the smaller one bounds the
            // fill.
            const std::size_t pages = std::min<std::size_t>(j.pagesOfBlock, entry.pageStatus.size());
            std::fill_n(entry.pageStatus.begin(), pages, s);
        }
        return true;
    };

    const DWORD planes = j.planes;
    // One multi-plane command returns a byte for each plane: n = 3 with 4 planes fills blocks 12
    // to 15 from four bytes in a row.
    if (multiPlane) {
        if (planes == 0) {
            Log("plane count 0: no erase status stored at " + Where(ch, ce, lun));
            return 0;
        }
        for (DWORD k = 0; k < planes; ++k)
            if (!handle(DWORD{n} * planes + k)) return 0;
        return 1;
    }
    // A plane erased alone: its status belongs to the block the command
    // erased, n x P + plane, not to the block at the plane position n.
    const DWORD block = planes == 0 ? n : DWORD{n} * planes + plane;
    return handle(block) ? 1 : 0;
}

// With STATUS_PER_CHANNEL set, one command's bytes hold the enabled channels one after another, so
// ch is ignored and index runs on from channel to channel. Otherwise the bytes belong to the given
// channel alone.
void CScanHelpers::StoreEraseStatusAllCh(int L, BYTE ch, BYTE ce, BYTE lun, WORD n, BYTE plane, DWORD& index,
                                         const BYTE* status, DWORD statusLen) {
    if (m_pDeviceInfo->threshold[Threshold::STATUS_PER_CHANNEL] == 0) {
        StoreEraseStatus(L, ch, ce, lun, n, plane, index, status, statusLen);
        return;
    }
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    for (BYTE c = 0; c < m.byChannelNum && c < DEV_MAX_CHANNEL; ++c) {
        if (m.abyChannelOff[c] != 0) continue;
        StoreEraseStatus(L, c, ce, lun, n, plane, index, status, statusLen);
    }
}

// Spreads one command's status bytes over the dies it covered. Under INTERLEAVE the given ce and
// lun are replaced by a walk over CEs and LUNs.
void CScanHelpers::StoreEraseStatusAllCeLun(int L, BYTE ch, BYTE ce, BYTE lun, WORD n, BYTE plane,
                                            const BYTE* status, DWORD statusLen) {
    // Each command fills its status buffer from the front, so the count starts at 0 here and is
    // shared by all dies below. With two CEs of one LUN, two channels reported and single-plane
    // erases, bytes 0 and 1 go to CE 0 and bytes 2 and 3 to CE 1.
    DWORD index = 0;
    if (m_pDeviceInfo->threshold[Threshold::INTERLEAVE] == 0) {
        StoreEraseStatusAllCh(L, ch, ce, lun, n, plane, index, status, statusLen);
        return;
    }
    const BYTE ceNum = GetCeNum(ch, m_pDeviceInfo);
    for (BYTE c = 0; c < ceNum; ++c) {
        // The lookup is skipped for a CE index beyond the array size; such a CE counts as having
        // no LUN.
        const BYTE lunNum = c < DEV_MAX_CE ? GetLunNum(ch, c, m_pDeviceInfo) : 0;
        for (BYTE l = 0; l < lunNum; ++l) StoreEraseStatusAllCh(L, ch, c, l, n, plane, index, status, statusLen);
    }
}

// Erases every block group the walk reaches and stops at the first command that fails. L picks the
// plane count asked from the flash configuration, and m goes into the MODE field of each request.
// Flags stored before a failure stay in the record.
bool CScanHelpers::ErasePass(int L, DWORD m) {
    if (m_pDeviceInfo == nullptr || m_pFlashConf == nullptr || m_pNorDev == nullptr || m_pNorEnvir == nullptr)
        return false;
    BYTE c0 = 0, e0 = 0;
    if (!FindFirstChCe(c0, e0)) {
        Log("erase pass: no channel and CE enabled");
        return false;
    }
    LunChars e0Chars{};
    if (!IsFirstLunOn(c0, e0) || !GetCharactersByLun(c0, e0, 0, e0Chars)) {
        Log("erase pass: LUN 0 of the first enabled CE is off, at " + Where(c0, e0, 0));
        return false;
    }
    const auto t = m_pDeviceInfo->threshold;
    const _STR_DEVICE_MODEL& model = m_pDeviceInfo->model;
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    const bool interleave = t[Threshold::INTERLEAVE] != 0;
    const bool collect = t[Threshold::COLLECT_ERASE_STATUS] != 0;
    const bool multiChannel = e0Chars[LunChar::MULTI_CHANNEL] != 0;
    // Under INTERLEAVE one command stands for several LUNs, so the loop sends it for LUN 0 alone
    // and the status walk covers the others.
    const DWORD lunEnd = interleave ? 1 : fp.byLunOfChip;
    // A multi-plane erase addresses plane 0 and takes the other planes along, so one round is
    // enough.
    const DWORD planeEnd = e0Chars[LunChar::MULTI_PLANE] != 0 ? 1 : m_pFlashConf->GetPlaneNum(0);
    const WORD blocksOfLun = BlockCountOfLun();
    // The destructor drops the cache on every way out, early returns and exceptions included.
    // Otherwise a later StoreEraseStatus call could use a record pointer and settings from a
    // finished pass.
    struct PassJudge {
        std::optional<EraseJudge>& judge;
        ~PassJudge() { judge.reset(); }
    } passJudge{m_passJudge};
    m_passJudge = EraseJudgeOfPart();

    for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce) {
        bool channelFound = false;
        for (DWORD lun = 0; lun < lunEnd; ++lun) {
            for (DWORD p = 0; p < planeEnd; ++p) {
                for (BYTE ch = 0; ch < model.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
                    // Channels can differ in which CEs they have switched on, so the CE is tested
                    // for each channel separately.
                    if (model.abyChannelOff[ch] != 0 || model.atCe[ch].abyCeOff[ce] != 0) continue;
                    channelFound = true;
                    const BYTE lunB = static_cast<BYTE>(lun);
                    const BYTE planeB = static_cast<BYTE>(p);
                    if (!SwitchLun(ch, ce, lunB, planeB, 0)) return false;
                    const DWORD planes = m_pFlashConf->GetPlaneNum(L);
                    if (planes == 0) {
                        Log("erase pass: plane count 0 at " + Where(ch, ce, lunB));
                        return false;
                    }
                    // StoreEraseStatus takes the plane count from the cache during a pass, so it
                    // has to be stored before the first status arrives.
                    m_passJudge->planes = planes;
                    const DWORD count = blocksOfLun / planes;
                    for (DWORD n = 0; n < count; ++n) {
                        _STR_SCAN_REQ req;
                        BYTE* q = req.raw.data();
                        q[ScanReq::CHANNEL] = ch;
                        q[ScanReq::CE] = ce;
                        q[ScanReq::LUN] = lunB;
                        // n counts positions within a plane: with 4 planes, n = 3 and p = 1 give
                        // block 13, and with 256 real pages per block the address is 13 * 256 =
                        // 3328.
                        const WORD block = static_cast<WORD>(planes * n + p);
                        CdbFields::PutLe32(q + ScanReq::PAGE_ADDR, DWORD{block} * fp.wRealPageOfBlock);
                        q[ScanReq::PLUGIN_MARK] = 1;
                        CdbFields::PutLe16(q + ScanReq::ERASE_MARK, 1);
                        CdbFields::PutLe32(q + ScanReq::MODE, m);
                        BYTE cmd[SCAN_CMD_BUF_LEN] = {};
                        if (m_pNorEnvir->BuildScanCmd(&req, cmd) == 0) {
                            Log("erase pass: no command block for block " + std::to_string(block) + " at " +
                                Where(ch, ce, lunB));
                            return false;
                        }
                        BYTE status[ERASE_STATUS_LEN] = {};
                        if (m_pNorDev->SendScanCmd(cmd, status, ERASE_STATUS_LEN) == 0) {
                            Log("erase pass: the erase of block " + std::to_string(block) + " at " +
                                Where(ch, ce, lunB) + " failed");
                            return false;
                        }
                        // The status walk gets n and the plane, not the block number, because it
                        // derives the blocks of all planes from the position itself.
                        if (collect)
                            StoreEraseStatusAllCeLun(L, ch, ce, lunB, static_cast<WORD>(n), planeB, status,
                                                     ERASE_STATUS_LEN);
                    }
                    // With MULTI_CHANNEL set, the first usable channel carries the commands for
                    // the pass. The break follows a channel that was really used, since skipped
                    // ones have left through continue.
                    if (multiChannel) break;
                }
            }
        }
        // The first CE with a usable channel carries the interleaved commands; going on would
        // erase the other CEs' blocks again.
        if (interleave && channelFound) break;
    }
    return true;
}

// The batch size is the smaller of what fits the transfer and what one command can address: 65536
// bytes with units of 18432 fit 3, and a limit of 2 addresses makes it 2. A result of 0 means that
// not even one unit fits, or that the unit size was 0.
DWORD CScanHelpers::ScanUnitsPerTransfer(DWORD unitBytes) const {
    if (unitBytes == 0) return 0;
    const DWORD fit = m_pNorDev->GetMaxDataLen() / unitBytes;
    // An environment that builds no multi-address block (the simulated
    // drive's) has each address read alone: only the transfer bounds a batch.
    const DWORD limit = m_pNorEnvir->GetMaxScanAddrNum();
    return limit == 0 ? fit : std::min(fit, limit);
}

// Reads all addresses with one command and leaves length bytes in buffer. The text in what names
// the operation in log lines.
bool CScanHelpers::MultiAddrRead(std::vector<_STR_SCAN_ADDR>& addrs, DWORD visits, DWORD perTransfer,
                                 DWORD planes, WORD dataLen, DWORD length, std::vector<BYTE>& buffer,
                                 const char* what) {
    _STR_MULTI_SCAN_REQ req;
    req.dwAddrCnt = static_cast<DWORD>(addrs.size());
    req.pAddr = addrs.data();
    req.byLunVisits = static_cast<BYTE>(visits);
    // Grouping by planes applies only when a transfer holds more units than there are planes: 8
    // units on 4 planes give a group of 4, but 4 units on 4 planes give 1.
    req.byPlaneGroup = static_cast<BYTE>(perTransfer > planes ? planes : 1);
    req.dwUnused = 2;
    req.dwFlag = 0;
    req.byNoEccCtrl = 0;
    req.byEccMode = 0;
    req.byUnitBits = 0;
    req.wDataLen = dataLen;
    // One address that does not fit the multi-address entry sends the whole batch to single reads,
    // which keeps the data in one layout. An empty list skips this path so that it is reported as
    // an error below.
    if (!addrs.empty() && (m_pNorEnvir->GetMaxScanAddrNum() == 0 ||
                           !std::all_of(addrs.begin(), addrs.end(), FitsMultiScanEntry)))
        return SingleAddrReads(addrs, length, buffer, what);
    BYTE cmd[SCAN_CMD_BUF_LEN] = {};
    if (addrs.empty() || m_pNorEnvir->BuildMultiScanCmd(&req, cmd) == 0) {
        Log(std::string(what) + ": no multi-address block for " + std::to_string(addrs.size()) + " addresses of " +
            std::to_string(dataLen) + " bytes");
        return false;
    }
    // The buffer is replaced only after the command could be built, so a failed build leaves the
    // caller's data as it was.
    buffer.assign(length, 0);
    if (m_pNorDev->ScanDataIn(cmd, buffer.data(), length) == 0) {
        const _STR_SCAN_ADDR& a = addrs.front();
        Log(std::string(what) + " of " + std::to_string(addrs.size()) + " addresses (" + std::to_string(length) +
            " bytes) from " + Where(a.byChannel, a.byCe, a.byLun) + ", page " + std::to_string(a.dwPageAddr) +
            " failed");
        return false;
    }
    return true;
}

// Imitates the combined read with one command per used slot. Slot data is packed back to back in
// the order of the addresses and their slots, so callers can judge the buffer the same way on both
// paths.
bool CScanHelpers::SingleAddrReads(const std::vector<_STR_SCAN_ADDR>& addrs, DWORD length, std::vector<BYTE>& buffer,
                                   const char* what) {
    constexpr DWORD kUnusedSlot = 0xFFFFFFFF;
    buffer.assign(length, 0);
    DWORD at = 0;
    std::vector<BYTE> page;
    for (const _STR_SCAN_ADDR& a : addrs) {
        for (int k = 0; k < 4; ++k) {
            const DWORD off = a.adwDataOffset[k];
            const DWORD count = a.adwSectorCount[k];
            // One unused marker in either field is enough to skip the slot, and a skipped slot
            // takes no room in the buffer.
            if (off == kUnusedSlot || count == kUnusedSlot) continue;
            // The page from its start up to the slot's end, as one read of the
            // firmware's single-address shape gives it (data, then spare).
            const ULONGLONG sectors = ULONGLONG{off} + count;
            const ULONGLONG bytes = ULONGLONG{count} * 512;
            // The sums are formed in 64 bits so that large values cannot wrap past the test. The
            // sector count must fit the request's 16-bit field, and the slot must fit what is left
            // of the buffer.
            if (sectors > 0xFFFF || at + bytes > length) {
                Log(std::string(what) + ": slot of " + std::to_string(count) + " sectors at sector " +
                    std::to_string(off) + " does not fit the " + std::to_string(length) + "-byte transfer");
                return false;
            }
            _STR_SCAN_REQ req;
            BYTE* q = req.raw.data();
            q[ScanReq::CHANNEL] = a.byChannel;
            q[ScanReq::CE] = a.byCe;
            q[ScanReq::LUN] = a.byLun;
            CdbFields::PutLe16(q + ScanReq::SECTORS, static_cast<WORD>(sectors));
            CdbFields::PutLe32(q + ScanReq::PAGE_ADDR, a.dwPageAddr);
            CdbFields::PutLe16(q + ScanReq::PLUGIN_MARK, 1);
            CdbFields::PutLe32(q + ScanReq::SECTOR_FLAG, 2);
            CdbFields::PutLe32(q + ScanReq::MODE, 1);
            BYTE cmd[SCAN_CMD_BUF_LEN] = {};
            // A slot of 4 sectors at sector 32 reads 36 sectors, 18432 bytes; the copy below then
            // takes the 2048 bytes from offset 16384.
            page.assign(static_cast<std::size_t>(sectors) * 512, 0);
            if (m_pNorEnvir->BuildScanCmd(&req, cmd) == 0 ||
                m_pNorDev->ScanDataIn(cmd, page.data(), static_cast<DWORD>(page.size())) == 0) {
                Log(std::string(what) + ": the read of page " + std::to_string(a.dwPageAddr) + " at " +
                    Where(a.byChannel, a.byCe, a.byLun) + " failed");
                return false;
            }
            std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(ULONGLONG{off} * 512), bytes,
                        buffer.begin() + at);
            // Moves on by the slot's own bytes, not by the longer read. If the slots fill less
            // than length, the rest of the buffer stays 0.
            at += static_cast<DWORD>(bytes);
        }
    }
    return true;
}

}  // namespace scanplugins
