// The drive readers of the record store: UDP, G0 UDP, original and RDT
// bad-block counts, raw capacity and the RDT result (from the drive's RDT
// information, else from its advance data).
#include "ui/main/DiskInfoReaders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "OfficialAlg/udp/UdpImage.h"
#include "WrAlgTabManage/BasicWrTab.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "codemanage/CodeManage.h"
#include "codemanage/CodeTypes.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/FlashConfLending.h"
#include "flashconf/FlashSelect.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "scan/AdvanceDataManager.h"
#include "scan/AdvanceFormats.h"
#include "scan/LdpcCoder.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtJudge.h"
#include "scan/TableEnvir.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"

namespace F = TarqRdtForm;
namespace S = RdtSummary;
using scan::RdtBlkEntry;

namespace uimain {

namespace {

constexpr DWORD kSector = 512;
constexpr std::size_t kSummarySize = F::Header::SIZE;  // the saved summary section

void Log(const std::string& text) { plat::WriteLogLine("DiskInfoMgr: " + text); }

// A CE counts only when its channel is present too, so a CE mark left under an absent channel is
// ignored. The caller keeps ch and ce inside the model arrays; nothing is checked here.
bool Present(const _STR_CHANNEL_MODEL& chm, const _STR_CE_MODEL& cem, BYTE ch, BYTE ce) {
    return chm.abyChannel[ch] != CHCE_MODEL_ABSENT && cem.abyCe[ch][ce] != CHCE_MODEL_ABSENT;
}

// strnlen stops at the end of the array, so an ID that fills the field without a terminating zero
// is taken whole and nothing behind it is read.
std::string FlashIdOf(const _STR_DISK_PARAM& rec) {
    return std::string(rec.szFlashId, strnlen(rec.szFlashId, sizeof rec.szFlashId));
}

// The flash configuration of a flash ID with the configured selection, lent
// again from an earlier read while its files stay as they were.
flashconf::FlashConfLease FlashConfOf(const std::string& flashId) { return flashconf::LendSelectedFlashConf(flashId); }

// The reader's hold on a drive in the disk lock table (see the header).
class CReaderClaim {
  public:
    // Sorts the drive's lock state into three cases: in production refuses the read, any other
    // state but free lets it go on without taking a hold, and free makes the claim try to take the
    // lock itself.
    explicit CReaderClaim(BYTE disk) : m_disk(disk) {
        CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
        const int state = locks->GetLockState(disk);
        if (state == DISK_LOCK_MP) {
            Log("disk " + std::to_string(disk) + " is in production: not read");
            return;
        }
        if (state != DISK_LOCK_FREE) {
            m_ok = true;  // no entry, or the caller's own hold
            return;
        }
        // The state may change between GetLockState and this call, so the state returned here
        // decides. Free means the claim now owns the lock; a hold that is not production's lets
        // the read go on, but leaves the lock to its owner.
        const int found = locks->TryLockDisk(disk, DISK_LOCK_RDT_INFO);
        m_held = found == DISK_LOCK_FREE;
        m_ok = m_held || (found != DISK_LOCK_MP && found != DISK_LOCK_NONE);
        if (!m_ok) Log("disk " + std::to_string(disk) + " was taken by production meanwhile: not read");
    }
    ~CReaderClaim() {
        // Releases just what this claim took. A reader that runs inside another reader's session
        // finds the lock already held, leaves m_held false and so does not unlock the drive under
        // the outer one.
        if (m_held) CDiskLockMgr::GetInstance()->UnlockDisk(m_disk);
    }
    CReaderClaim(const CReaderClaim&) = delete;
    CReaderClaim& operator=(const CReaderClaim&) = delete;
    bool Ok() const { return m_ok; }

  private:
    BYTE m_disk;
    bool m_ok = false;
    bool m_held = false;
};

// One open of a record's drive with its code manager: the opening sequence.
// The drive is closed once when the session ends, on every path.
class CReaderSession {
  public:
    // Callers fill these by position, as in {true, true} or {false, false, false}. Reordering the
    // members or inserting one would change what those readers ask for without a compile error.
    struct Options {
        bool realOnly = true;        // a drive that is not real is not read
        bool checkCodeTest = false;  // a record whose check code is not 0 is not read
        // A reader whose own manager brings a code manager of its own (the
        // RDT read's) does not load the drive's codes a second time here.
        bool codeManager = true;
    };

    // Each failed step returns early with m_ready still false, so a caller must test Ready()
    // before it uses the session. The record is held by reference and has to outlive the session.
    CReaderSession(const _STR_DISK_PARAM& rec, const std::string& logPath, Options opt) : m_rec(rec), m_claim(rec.byPhyDiskNo) {
        CBasicCMD* cmd = rec.pCmd;
        if (cmd == nullptr || !m_claim.Ok()) return;
        if (opt.realOnly && cmd->IsRealDevice() == 0) return;
        if (opt.checkCodeTest && rec.nDisplayState != 0) return;
        if (OpenDiskDevice(rec) == 0) {
            Log("disk " + std::to_string(rec.byPhyDiskNo) + " could not be opened");
            return;
        }
        // Set as soon as the drive is open and before the steps that can still fail, so the
        // destructor closes it also when the flash record is missing or the code manager does not
        // start.
        m_open = true;
        const std::string flashId = FlashIdOf(rec);
        if (!CExtendFlashConf::GetInstance()->CopyFlashInfo(CSettingConf::GetInstance()->GetFlashSelect(), &m_ext,
                                                            flashId.c_str())) {
            Log("no extended flash record for \"" + flashId + "\"");
            return;
        }
        if (!opt.codeManager) {
            m_ready = true;
            return;
        }
        // The flag is 1 for exactly two channels with one CE: 2 channels and 1 CE give 1, while 2
        // channels and 2 CEs or 1 channel and 1 CE give 0.
        const int dual = rec.tChannelModel.byChannelNum == 2 && rec.tCeModel.byCeNum == 1 ? 1 : 0;
        m_code = std::make_unique<CCodeManage>(logPath, 0);
        if (!m_code->Init(&m_ext, cmd, dual)) {
            m_code.reset();
            return;
        }
        m_ready = true;
    }
    ~CReaderSession() {
        // The code manager goes before the drive closes under it.
        m_code.reset();
        if (m_open) m_rec.pCmd->CloseDevice();
    }
    CReaderSession(const CReaderSession&) = delete;
    CReaderSession& operator=(const CReaderSession&) = delete;

    bool Ready() const { return m_ready; }
    CBasicCMD* Cmd() const { return m_rec.pCmd; }
    // Code() and Runs() use m_code without a test. They need a session that is ready and was
    // opened with codeManager true; with it false, Ready() can be true while there is no code
    // manager.
    CCodeManage& Code() { return *m_code; }
    const _STR_EXTEND_FLASH_INFO& Ext() const { return m_ext; }
    bool Runs(const char* name) { return m_code->IsFWProType(name) != 0; }

    // n bytes of drive RAM at address into out.
    bool ReadRam(DWORD address, BYTE* out, DWORD n) {
        // Rounds up to whole sectors, as the drive is read in sectors. The 8296-byte UDP gives
        // (8296 + 511) / 512 = 17 sectors, so 8704 bytes are read and the first 8296 copied.
        const DWORD sectors = (n + kSector - 1) / kSector;
        std::array<BYTE, 8> req{};
        // The request holds the little-endian address in bytes 0 to 3 and the sector count in
        // bytes 4 and 5, the rest staying zero. The count has 16 bits, so one call can ask for
        // 65535 sectors at most.
        LeStore32(req.data(), 0, address);
        LeStore16(req.data(), 4, static_cast<WORD>(sectors));
        std::vector<BYTE> buf(std::size_t{sectors} * kSector, 0);
        // The data goes to a buffer of its own first, because out has room for n bytes and not for
        // the rounded-up sectors. A failed read therefore leaves out as it was.
        if (Cmd()->ReadBuffer(req.data(), buf.data(), static_cast<DWORD>(buf.size())) == 0) return false;
        std::memcpy(out, buf.data(), n);
        return true;
    }

  private:
    // A read takes one version of each settings file: every key it reads
    // checks the file against the disk otherwise, and 24 pages reading at
    // once walk the same paths in the kernel side by side.
    plat::ProfileReadScope m_settings;
    const _STR_DISK_PARAM& m_rec;
    // Members are destroyed after the destructor's body has run, so the claim outlasts CloseDevice
    // and the lock becomes free when the drive is already closed.
    CReaderClaim m_claim;
    bool m_open = false;
    bool m_ready = false;
    _STR_EXTEND_FLASH_INFO m_ext{};
    std::unique_ptr<CCodeManage> m_code;
};

// The search for the terminating zero stops at the end of the UDP. A tag without one in that room
// counts as no match, so random RAM content is not read past the buffer.
bool TagIsUdp(const BYTE* udp) {
    const std::size_t room = DriveRam::UDP_SIZE - UdpField::TAG;
    const char* text = reinterpret_cast<const char*>(udp + UdpField::TAG);
    const std::size_t len = strnlen(text, room);
    return len < room && std::string(text, len) == UdpField::TAG_TEXT;
}

// A plane group's kind: a program failure wins; else the last erase or
// original failure; else the last other failure.
DWORD GroupKind(const RdtBlkEntry* first, std::size_t n) {
    DWORD strong = 0, other = 0;
    // The order of the members matters only within a class. ERASE followed by some other failure
    // stays ERASE, and a PROGRAM anywhere in the group ends the search. MergeWork calls this just
    // for groups with at least one member that is not GOOD.
    for (std::size_t i = 0; i < n; ++i) {
        const DWORD k = first[i].kind;
        if (k == scan::RdtKind::PROGRAM) return k;
        if (k == scan::RdtKind::ERASE || k == scan::RdtKind::ORIGINAL) strong = k;
        else if (k != scan::RdtKind::GOOD) other = k;
    }
    return strong != 0 ? strong : other;
}

// Borrowed pointers into one advance record, valid while that record lives. Both must be set for a
// lookup; left at their defaults they mean that the record offers no status bytes.
struct StatusPages {
    const BYTE* summary = nullptr;
    const BYTE* pool = nullptr;
    DWORD poolLen = 0;
    bool Has() const { return summary != nullptr && pool != nullptr; }
};

// One CE's work table into the caller's list.
bool MergeWork(const CRDTInfoManage& mgr, const scan::RdtBlkTable& work, bool virtualBind, DWORD planes,
               const StatusPages& status, std::vector<RdtBlkEntry>& list) {
    // Without status pages this succeeds and leaves the loop value as the work table had it. With
    // them, a failed lookup ends the whole merge, and entries already appended stay in the list.
    const auto statusByte = [&](const RdtBlkEntry& member, DWORD kind, BYTE& out) {
        if (!status.Has()) return true;
        return GetRdtBlkStatusByte(status.summary, status.pool, status.poolLen, kind, member.lun, member.mode,
                                   member.block, mgr, out);
    };
    // With virtual binding each bad block stands alone: it is listed with its own kind, and its
    // good neighbours in other planes stay out of the list.
    if (virtualBind) {
        for (const RdtBlkEntry& e : work) {
            if (e.kind == scan::RdtKind::GOOD) continue;
            RdtBlkEntry x = e;
            if (!statusByte(e, e.kind, x.loop)) return false;
            list.push_back(x);
        }
        return true;
    }
    // Walks the table in groups of planes entries; planes must not be 0 here, which
    // JudgeAdvanceRdtRecords checks beforehand. The last group may be short: 10 entries with 4
    // planes give groups of 4, 4 and 2.
    for (std::size_t g = 0; g * planes < work.size(); ++g) {
        const std::size_t from = g * planes;
        const std::size_t n = std::min<std::size_t>(planes, work.size() - from);
        const RdtBlkEntry* members = work.data() + from;
        const RdtBlkEntry* last = nullptr;
        for (std::size_t i = 0; i < n; ++i)
            if (members[i].kind != scan::RdtKind::GOOD) last = &members[i];
        if (last == nullptr) continue;
        // The last bad member is the pattern for the whole group, so fields not set below, such as
        // its mode and LUN, come from it. A group without a bad member was skipped above.
        RdtBlkEntry group = *last;
        group.kind = GroupKind(members, n);
        // Every bad member is looked up under the group's common kind and writes to the same loop
        // field, so a later member's value replaces an earlier one's.
        for (std::size_t i = 0; i < n; ++i)
            if (members[i].kind != scan::RdtKind::GOOD && !statusByte(members[i], group.kind, group.loop)) return false;
        // One bad plane puts the whole group on the list, good members included. With 4 planes and
        // only entry 6 bad, from is 4 and blocks 4 to 7 are listed as planes 0 to 3.
        for (std::size_t i = 0; i < n; ++i) {
            RdtBlkEntry x = group;
            x.block = static_cast<DWORD>(from + i);
            x.plane = static_cast<BYTE>(x.block % planes);
            list.push_back(x);
        }
    }
    return true;
}

// The head's thresholds, which the current settings keep.
void KeepThresholds(const _STR_RDT_PARAM& from, _STR_RDT_PARAM& head) {
    head.SLC_ECC_TH = from.SLC_ECC_TH;
    head.TLC_ECC_TH = from.TLC_ECC_TH;
    head.TEMP_TH = from.TEMP_TH;
    head.TOTAL_FAIL_CNT_TH = from.TOTAL_FAIL_CNT_TH;
    head.ERASE_FAIL_CNT_TH = from.ERASE_FAIL_CNT_TH;
    head.PROGRAM_FAIL_CNT_TH = from.PROGRAM_FAIL_CNT_TH;
    head.READ_FAIL_CNT_TH = from.READ_FAIL_CNT_TH;
    head.BAD_BLOCK_CNT_TH = from.BAD_BLOCK_CNT_TH;
    head.VDT_CNT_TH = from.VDT_CNT_TH;
    head.byCacheProgram = from.byCacheProgram;
}

}  // namespace

int OpenDiskDevice(const _STR_DISK_PARAM& rec) {
    if (rec.pCmd == nullptr) return 0;
    const BYTE first = static_cast<BYTE>(rec.szDevName[0]);
    // The share argument is 1 when the record carries no device name, seen by a first byte of 0 or
    // 0xFF, and 0 when there is a name.
    const int share = first == 0 || first == 0xFF ? 1 : 0;
    return rec.pCmd->OpenDevice(rec.byPhyDiskNo, CSettingConf::GetInstance()->GetPindrelPath(), share);
}

int InitRdtInfoHead(_STR_RDT_PARAM* head, const std::string& flashId) {
    if (head == nullptr) return 0;
    _STR_EXTEND_FLASH_INFO ext{};
    CSettingConf* s = CSettingConf::GetInstance();
    // The lookup comes before the first write to head, so an ID without an extended flash record
    // returns 0 and leaves head unchanged.
    if (!CExtendFlashConf::GetInstance()->CopyFlashInfo(s->GetFlashSelect(), &ext, flashId.c_str())) return 0;
    _STR_RDT_PARAM cur;
    s->GetRdtParam(&cur);
    head->SLC_ECC_TH = cur.SLC_ECC_TH;
    head->TLC_ECC_TH = cur.TLC_ECC_TH;
    head->TEMP_TH = cur.TEMP_TH;
    head->TOTAL_FAIL_CNT_TH = cur.TOTAL_FAIL_CNT_TH;
    head->ERASE_FAIL_CNT_TH = cur.ERASE_FAIL_CNT_TH;
    head->PROGRAM_FAIL_CNT_TH = cur.PROGRAM_FAIL_CNT_TH;
    head->READ_FAIL_CNT_TH = cur.READ_FAIL_CNT_TH;
    head->BAD_BLOCK_CNT_TH = cur.BAD_BLOCK_CNT_TH;
    head->ERASE_FAIL_CNT_TH_LUN = cur.ERASE_FAIL_CNT_TH_LUN;
    head->PROGRAM_FAIL_CNT_TH_LUN = cur.PROGRAM_FAIL_CNT_TH_LUN;
    head->READ_FAIL_CNT_TH_LUN = cur.READ_FAIL_CNT_TH_LUN;
    head->VDT_CNT_TH = cur.VDT_CNT_TH;
    // The one value here that comes from the flash record instead of the RDT settings, since cache
    // programming is given per flash type.
    head->byCacheProgram = ext.byRdtProCacheEn;
    return 1;
}

// Fills dev in an order that matters: the model first, then thresholds and options, then the
// record built from the model, and last the state of each populated LUN, which can be walked only
// once the record says which LUNs exist.
bool BuildDevInfoFromRecord(_STR_DEVICE_INFO& dev, const _STR_DISK_PARAM& rec, CBaseFlashConf& flash,
                            const _STR_EXTEND_FLASH_INFO& ext, std::string* reason) {
    const _STR_FLASH_PARAM& fp = flash.m_tFlashParam;
    _STR_DEVICE_MODEL model;
    if (!BuildDeviceModel(model, rec, fp.byLunOfChip, reason)) return false;
    auto& t = dev.threshold;
    t.fill(0);
    std::fill_n(t.begin(), 5, BYTE{1});
    // 80 percent of the ECC mode as a 16-bit value in bytes 7 and 8, with the fraction dropped: 72
    // gives 5760 / 100 = 57. Bytes 5 and 6 keep the zero of the fill above.
    LeStore16(t.data(), 7, static_cast<WORD>(DWORD{ext.wEccMode} * 80 / 100));
    LeStore16(t.data(), 9, ext.wDmaLen);
    dev.option = DEV_OPTION_DEFAULT;
    if (!BuildDeviceInfoRecord(model, &dev, fp, 0, fp.dwIsSupportSlcMode != 0 ? 1 : 0)) {
        if (reason != nullptr) *reason = "the model has no channels";
        return false;
    }
    // The first state byte of every populated LUN is 0 for production type 6 and 1 for the others;
    // the second byte is 1 in both cases.
    const BYTE first = CSettingConf::GetInstance()->GetMpType() == 6 ? 0 : 1;
    ForEachPopulated(&dev, [&](BYTE ch, BYTE ce, BYTE lun) {
        auto& state = dev.lunState[ch][ce][lun];
        state[0] = first;
        state[1] = 1;
        return true;
    });
    return true;
}

bool ModelsFromUdp(const BYTE* udp, DWORD len, _STR_CHANNEL_MODEL& ch, _STR_CE_MODEL& ce) {
    // The CE lists are the last part read: four channels with four one-byte slots each, so the
    // buffer must reach 16 bytes past CES.
    if (udp == nullptr || len < UdpField::CES + 4 * 4) return false;
    const BYTE chNum = udp[UdpField::CHANNEL_COUNT];
    const BYTE ceNum = udp[UdpField::CE_COUNT];
    // Four list slots each; 0xFF in a slot lists nothing.
    if (chNum > 4 || ceNum > 4) return false;
    // The lists are read into local models and handed out at the end, so a UDP that is refused
    // halfway leaves the caller's models untouched.
    _STR_CHANNEL_MODEL c{};
    _STR_CE_MODEL e{};
    std::memset(c.abyChannel, CHCE_MODEL_ABSENT, sizeof c.abyChannel);
    std::memset(e.abyCe, CHCE_MODEL_ABSENT, sizeof e.abyCe);
    c.byChannelNum = chNum;
    e.byCeNum = ceNum;
    for (BYTE i = 0; i < chNum; ++i) {
        const BYTE phy = udp[UdpField::CHANNELS + i];
        if (phy == 0xFF) continue;
        // A listed number is used as an array index next, so one beyond the 4 channels or, below,
        // the 16 CEs refuses the whole UDP instead of being skipped like 0xFF.
        if (phy >= 4) return false;
        c.abyChannel[phy] = 0;
        for (BYTE j = 0; j < ceNum; ++j) {
            // The CE list is found by the physical channel, not by the place in the channel list.
            // If the second channel slot holds 2, its CEs are read from CES + 8 onwards, not from
            // CES + 4.
            const BYTE n = udp[UdpField::CES + 4 * phy + j];
            if (n == 0xFF) continue;
            if (n >= 16) return false;
            e.abyCe[phy][n] = 0;
        }
    }
    ch = c;
    ce = e;
    return true;
}

// Goes through the present CEs and turns each one's record into list entries, then evaluates the
// whole list into detail. The first record found also supplies the head and summary. On 0, head
// and list may already be partly changed, so the caller passes working copies.
int JudgeAdvanceRdtRecords(const CRDTInfoManage& mgr, const MarkMapFn& markMap, const scan::RdtRecordTable& records,
                           const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel, bool useCurTh,
                           bool virtualBind, DWORD planes, _STR_RDT_PARAM& head, BYTE* detail,
                           std::vector<RdtBlkEntry>& list) {
    const DWORD blocks = mgr.Geometry().blocks;
    // The plane count is a divisor only when blocks are grouped, so 0 is accepted with virtual
    // binding. A block count of 0 would give empty work tables and make a drive look free of bad
    // blocks.
    if (detail == nullptr || (!virtualBind && planes == 0) || blocks == 0) {
        Log("advance RDT records: PLANE_NUM " + std::to_string(planes) + ", blocks per LUN " + std::to_string(blocks));
        return 0;
    }
    const bool rdt1 = IsRdt1Format(records);
    std::optional<std::array<BYTE, kSummarySize>> summary;
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (!Present(chModel, ceModel, ch, ce)) continue;
            const scan::RdtRecordEntry* e = scan::RdtTableEntry(records, ch, ce);
            // A present CE without a record is passed over and does not fail the read; the result
            // fails for lack of records only when not one present CE has any. A record that is
            // there but damaged does fail it.
            if (e == nullptr) continue;
            if (!scan::RdtRecordXorOk(*e)) {
                Log("advance RDT record of CH" + std::to_string(ch) + " CE" + std::to_string(ce) +
                    ": XOR word does not match");
                return 0;
            }
            scan::RdtRecordView v;
            if (!scan::ParseRdtRecord(*e, v)) return 0;
            if (!summary) {
                summary.emplace();
                std::memcpy(summary->data(), v.Header(), kSummarySize);
                // RdtParamFromBlock fills head from the drive's record, thresholds included. To
                // judge by the current settings, the caller's thresholds are saved before the call
                // and put back after it.
                const _STR_RDT_PARAM before = head;
                RdtParamFromBlock(v.Param(), head, true);
                if (useCurTh) KeepThresholds(before, head);
                const DWORD k = (head.IS_ERASE ? 1u : 0u) + (head.IS_PROGRAM ? 1u : 0u) + (head.IS_READ ? 1u : 0u);
                if (k == 0) {
                    Log("advance RDT record sets none of IS_ERASE, IS_PROGRAM, IS_READ: refused");
                    return 0;
                }
            }
            // The table starts fresh for each CE and collects the marks of three sources in turn:
            // the block map, the SLC status area and the TLC status area. MergeWork then sees them
            // combined.
            scan::RdtBlkTable work = scan::MakeRdtBlkTable(ch, ce, blocks);
            if (!markMap(ch, ce, v.Map(), v.mapLen, work)) return 0;
            for (int mode = 0; mode < 2; ++mode) {
                const DWORD len = mode == 0 ? v.slcLen : v.tlcLen;
                // The area layout depends on the head's RDT settings, so the head must have been
                // filled from the first record before this point.
                const auto loc = scan::RdtAreaLoc(head, len);
                WORD avg = 0;
                if (!GetBadBlkFromRdtStatus(avg, mgr, ch, ce, head, loc.data(), mode == 0 ? v.Slc() : v.Tlc(), len,
                                            mode, work))
                    return 0;
            }
            StatusPages status;
            // Status bytes are used for the one format that IsRdt1Format recognises, and only if
            // the record has both parts. Otherwise status stays empty and MergeWork keeps the loop
            // values of the work table.
            if (rdt1 && v.Summary() != nullptr && v.Pool() != nullptr) {
                status.summary = v.Summary();
                status.pool = v.Pool();
                status.poolLen = v.poolLen;
            }
            if (!MergeWork(mgr, work, virtualBind, planes, status, list)) return 0;
        }
    }
    if (!summary) {
        Log("advance RDT records: none for a present CE");
        return 0;
    }
    std::memset(detail, 0, S::SIZE);
    // Rebuilds the run block from the first record's summary: byte 0 widened to 16 bits, the
    // 32-bit value at 4 and the 40 bytes from 8 at the same offsets, and summary byte 88 moved to
    // 48. The rest stays zero.
    std::array<BYTE, S::RUN_SIZE> run{};
    LeStore16(run.data(), 0, (*summary)[0]);
    LeStore32(run.data(), 4, LeLoad32(summary->data(), 4));
    std::memcpy(run.data() + 8, summary->data() + 8, 40);
    run[48] = (*summary)[88];
    if (!EvaluateRdtResult(&chModel, &ceModel, mgr, run.data(), head, list, detail)) return 0;
    // Comes after the evaluation so that a run marked incomplete loses the verdict just computed:
    // whatever the block counts say, it is reported as INCOMPLETE with PASS at 0.
    if ((*summary)[F::Header::INCOMPLETE] == 1) {
        LeStore32(detail, S::VERDICT, RdtVerdict::INCOMPLETE);
        LeStore32(detail, S::PASS, 0);
    }
    detail[S::LOOPS_RUN] = 0xFF;
    return 1;
}

}  // namespace uimain

using namespace uimain;

namespace {

// The prepared advance-data context of one drive: device information, LDPC
// coder, table environment, table writer and advance-data manager.
struct AdvanceContext {
    AdvanceContext() = default;
    // Runs also when the preparation stopped before InitLdpcCodec; coder is then still in its
    // zeroed starting state.
    ~AdvanceContext() { FreeLdpcCodec(&coder); }
    AdvanceContext(const AdvanceContext&) = delete;
    AdvanceContext& operator=(const AdvanceContext&) = delete;

    // The later members are given pointers to the earlier ones. Destruction in reverse order
    // removes the advance manager, reader and writer before the errors, environment and device
    // information they use, so the declaration order must stay.
    _STR_DEVICE_INFO dev;
    T_LDPC_CODER coder{};
    CFDLFactory fdls;
    CFDL* fdl = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> envir;
    CErrorCode errors;
    std::unique_ptr<CWrAlgTabManage> writer;
    std::unique_ptr<CBasicWrTab> reader;
    std::unique_ptr<CTarqAdvanceDataManager> advance;
};

// The result is false in every case, so a caller can log the failed step and leave in one
// statement.
bool Refuse(const std::string& step) {
    plat::WriteLogLine("DiskInfoMgr: advance data: " + step + " failed");
    return false;
}

// Builds the context step by step, each step using what the earlier ones made. A failure leaves it
// partly filled, fit only to be destroyed. The drive may by then run the table-writing code and is
// not switched back here.
bool PrepareAdvance(AdvanceContext& c, CReaderSession& s, const _STR_DISK_PARAM& rec, CBaseFlashConf& flash) {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!s.Runs("G3 SCAN") && !s.Code().SwitchCode(E_WRITE_TAB_CODE)) return Refuse("switch to the table-writing code");
    std::string reason;
    if (!BuildDevInfoFromRecord(c.dev, rec, flash, s.Ext(), &reason)) return Refuse(reason);
    if (!InitGroupInfo(&c.dev, &flash)) return Refuse("page groups");
    std::string config, matrix;
    const std::string root = PublicW32::GetModulePath();
    GetDatTempTxtPath(root + "\\public\\Coder\\config.dat", config);
    // The alternate matrix where the station has one; else the configured code.
    const bool alternate = GetDatTempTxtPath(root + "\\public\\Coder\\Brellum_8_73.dat", matrix);
    // Without a code nothing of the advance data can be decoded.
    if (InitLdpcCodec(config.c_str(), &c.coder, alternate ? matrix.c_str() : nullptr) == 0)
        return Refuse("the LDPC coder did not start");
    const std::string flashId = FlashIdOf(rec);
    if (c.fdls.GetFDL(flashId, "", "", "", "") == 0) return Refuse("no flash descriptor for " + flashId);
    // The descriptor belongs to fdls and is only borrowed. The environment below receives the
    // address of c.fdl itself, so the context has to stay where it is in memory.
    c.fdl = c.fdls.m_pCurFdl;
    const std::string name = "Disk" + std::to_string(rec.byPhyDiskNo);
    c.envir = std::make_unique<scan::CEnvirSetTarq>(&c.fdl, name, 0);
    if (c.envir->Init(s.Cmd(), &c.dev, &c.dev, &flash, &s.Ext()) == 0) return Refuse("table environment");
    const std::string logFolder = root + "\\log";
    c.writer = std::make_unique<CWrAlgTabManage>(&c.errors);
    if (!c.writer->Init(s.Cmd(), c.envir.get(), &c.dev, &flash, &c.coder, name, logFolder))
        return Refuse("table writer");
    c.reader = std::make_unique<CBasicWrTab>(&c.errors, name, logFolder, s.Cmd(), c.envir.get());
    c.advance = std::make_unique<CTarqAdvanceDataManager>(0, &c.errors);
    CBasicWrTab* reader = c.reader.get();
    // The advance manager reads its tables through this callback, which holds a plain pointer to
    // the reader. The context owns both, and the reader must not be replaced while the manager is
    // in use.
    if (c.advance->Init([reader](const _STR_TAB_ADDR_INFO& p, BYTE* out) { return reader->ReadTabEx(p, out); },
                        &c.dev, &flash, &c.coder, static_cast<DWORD>(conf->GetAdvancePointMaxBlkNo()),
                        static_cast<DWORD>(conf->GetAdvancePointMaxPageNo())) == 0)
        return Refuse("advance-data manager");
    return true;
}

}  // namespace

std::optional<_STR_DISK_PARAM> CDiskInfoMgr::ReaderRecord(BYTE disk) const {
    std::optional<_STR_DISK_PARAM> rec = ReadSlot(disk);
    // Two kinds of empty slot are caught. A removed drive has 0xFF as its disk byte. A slot never
    // written is all zero, so for disk 0 the number matches and it is the null command object that
    // refuses it.
    if (rec && (rec->byPhyDiskNo != disk || rec->pCmd == nullptr)) return std::nullopt;
    return rec;
}

int CDiskInfoMgr::ReadDiskUdp(BYTE* out, BYTE disk) {
    const auto rec = ReaderRecord(disk);
    if (!rec || out == nullptr) return 0;
    CReaderSession s(*rec, m_debugLogPath, {});
    // Ready() has to come first, as Runs() needs the code manager. Under BOOT or SCAN the normal
    // firmware's UDP is not in RAM, so the address is not read at all.
    if (!s.Ready() || s.Runs("BOOT") || s.Runs("SCAN")) return 0;
    if (!s.ReadRam(DriveRam::UDP, out, DriveRam::UDP_SIZE)) return 0;
    return TagIsUdp(out) ? 1 : 0;
}

int CDiskInfoMgr::GetDiskUdp(BYTE* out, BYTE disk) {
    const auto rec = ReaderRecord(disk);
    if (!rec || out == nullptr) return 0;
    CReaderSession s(*rec, m_debugLogPath, {});
    if (!s.Ready()) return 0;
    // This session is still open while ReadDiskUdp opens its own. The inner claim finds the lock
    // held and does not release it, so the drive stays claimed until this function returns.
    if (!s.Runs("BOOT") && !s.Runs("SCAN")) return ReadDiskUdp(out, disk);
    std::string flashId = FlashIdOf(*rec);
    std::string subVer = CSettingConf::GetInstance()->GetSubVer();
    C4KAlgMirrorDataMgr mirror(flashId, s.Cmd(), rec->tChannelModel, rec->tCeModel, subVer);
    UNIVERSAL_DISK_PARAM_T udp;
    if (!mirror.GetUdp(udp)) return 0;
    std::memcpy(out, udp.bytes.data(), DriveRam::UDP_SIZE);
    return 1;
}

int CDiskInfoMgr::ReadG0Udp(BYTE* out, BYTE disk) {
    const auto rec = ReaderRecord(disk);
    if (!rec || out == nullptr) return 0;
    CReaderSession s(*rec, m_debugLogPath, {});
    if (!s.Ready() || s.Runs("BOOT") || s.Runs("SCAN")) return 0;
    // No tag is tested here, unlike in ReadDiskUdp: 1 says that the RAM was read, not that the
    // bytes form a valid G0 UDP.
    return s.ReadRam(DriveRam::G0_UDP, out, DriveRam::G0_UDP_SIZE) ? 1 : 0;
}

int CDiskInfoMgr::GetDiskSectorCount(DWORD* out, BYTE disk) {
    // Uses ReadSlot, not ReaderRecord, because no command is sent. A slot marked as removed
    // therefore still gives the capacity of the record it kept.
    const auto rec = ReadSlot(disk);
    if (!rec || out == nullptr) return 0;
    const auto flash = FlashConfOf(FlashIdOf(*rec));
    const _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
    // Computed in 64 bits from the first factor on. 1000 pages x 32 sectors x (2000 + 100) blocks
    // x 2 LUNs make 134400000 sectors per CE; 32 such CEs make 4300800000, which no longer fits a
    // DWORD and is held.
    const ULONGLONG perCe = ULONGLONG{fp.wPageOfBlock} * fp.bySectorOfPage *
                            (ULONGLONG{fp.wBlockOfLun} + fp.wExtendBlockOfLun) * fp.byLunOfChip;
    ULONGLONG sum = 0;
    for (BYTE ch = 0; ch < 8; ++ch)
        for (BYTE ce = 0; ce < 16; ++ce)
            if (Present(rec->tChannelModel, rec->tCeModel, ch, ce)) sum += perCe;
    if (sum > 0xFFFFFFFFull) {
        plat::WriteLogLine("DiskInfoMgr: sector count " + std::to_string(sum) + " of disk " + std::to_string(disk) +
                           " held at 0xFFFFFFFF");
        sum = 0xFFFFFFFFull;
    }
    *out = static_cast<DWORD>(sum);
    return 1;
}

int CDiskInfoMgr::ReadOrigBadBlocks(OrigBadBlkInfo& info, BYTE disk) {
    const auto rec = ReaderRecord(disk);
    if (!rec) return 0;
    // Beyond a real drive this asks for a record whose check code is 0, so a drive that failed
    // earlier is not switched to the scan firmware.
    CReaderSession s(*rec, m_debugLogPath, {true, true});
    if (!s.Ready()) return 0;
    if (!s.Runs("RDT_SCAN") && !s.Code().SwitchCode(E_SCAN_CODE)) return 0;
    if (SetDontOfflineScan(s.Cmd()) == 0) return 0;
    std::vector<BYTE> area(DriveRam::RDT_INFO_SIZE);
    if (!s.ReadRam(DriveRam::RDT_INFO, area.data(), DriveRam::RDT_INFO_SIZE)) return 0;
    for (BYTE ch = 0; ch < 4; ++ch) {
        for (BYTE ce = 0; ce < 4; ++ce) {
            if (!Present(rec->tChannelModel, rec->tCeModel, ch, ce)) continue;
            const BYTE* b = area.data() + ch * DriveRam::RDT_INFO_CH_STRIDE + ce * F::Info::SIZE;
            if (LeLoad32(b, F::Info::TAG0_AT) != F::Info::TAG0 || LeLoad32(b, F::Info::TAG1_AT) != F::Info::TAG1)
                continue;
            // Adds to what info holds, so both callers start with a count of 0. The version text
            // is overwritten by each valid CE, leaving that of the last one.
            info.count += LeLoad32(b, F::Info::ORIGINAL_BAD);
            info.found = 1;
            std::memcpy(info.text, b + F::Info::VERSION, F::Info::VERSION_SIZE);
        }
    }
    return 1;
}

int CDiskInfoMgr::GetOrigBadBlkCount(DWORD* out, BYTE disk) {
    if (out == nullptr) return 0;
    OrigBadBlkInfo info;
    if (ReadOrigBadBlocks(info, disk) == 0) return 0;
    *out = info.count;
    return 1;
}

int CDiskInfoMgr::GetOrigBadBlkInfo(OrigBadBlkInfo* out, BYTE disk) {
    if (out == nullptr) return 0;
    // Works on a copy, so a failed read leaves *out alone. The count restarts at 0, while found
    // and the text keep the caller's values if no CE has a valid block.
    OrigBadBlkInfo info = *out;
    info.count = 0;
    if (ReadOrigBadBlocks(info, disk) == 0) return 0;
    *out = info;
    return 1;
}

int CDiskInfoMgr::GetRdtBadBlkCount(DWORD* out, BYTE disk) {
    const auto rec = ReaderRecord(disk);
    if (!rec || out == nullptr) return 0;
    std::vector<BYTE> index(DriveRam::INDEX_SIZE);
    {
        // The inner scope closes the drive and frees its lock as soon as the table is read; the
        // flash configuration and the sum below do not need it.
        CReaderSession s(*rec, m_debugLogPath, {});
        if (!s.Ready()) return 0;
        const DWORD at = static_cast<DWORD>(CSettingConf::GetInstance()->GetIndexAddr());
        if (!s.ReadRam(at, index.data(), DriveRam::INDEX_SIZE)) return 0;
    }
    if (LeLoad32(index.data(), 0) != DriveRam::INDEX_TAG) return 0;
    const auto flash = FlashConfOf(FlashIdOf(*rec));
    // The table counts bad blocks per plane group, so the sum is multiplied by the planes: counts
    // of 3 and 2 with 4 planes give 20.
    const DWORD planes = flash->GetPlaneNum(0);
    *out = planes * (DWORD{index[DriveRam::INDEX_RDT_BAD0]} + index[DriveRam::INDEX_RDT_BAD1]);
    return 1;
}

int CDiskInfoMgr::ReadRdtInfo(_STR_RDT_PARAM* head, BYTE* detail, const _STR_DISK_PARAM* rec,
                              std::vector<RdtBlkEntry>* list, BYTE* debugLog) {
    return ReadRdtInfo(head, detail, rec, list, debugLog, CSettingConf::GetInstance()->GetIsUseCurRdtThreshold());
}

int CDiskInfoMgr::ReadRdtInfo(_STR_RDT_PARAM* head, BYTE* detail, const _STR_DISK_PARAM* rec,
                              std::vector<RdtBlkEntry>* list, BYTE* debugLog, bool useCur) {
    if (rec == nullptr || head == nullptr || detail == nullptr || list == nullptr) return kRdtNotRead;
    // Opened without a code manager, so s.Code() and s.Runs() must not be called in this function;
    // mgr does the firmware work. Drives that are not real are accepted too.
    CReaderSession s(*rec, m_debugLogPath, {false, false, false});
    if (!s.Ready()) return kRdtNotRead;
    const std::string flashId = FlashIdOf(*rec);
    const auto flash = FlashConfOf(flashId);
    CSataRdtInfoManage mgr(flash.get(), s.Cmd(), m_debugLogPath);
    if (useCur && InitRdtInfoHead(head, flashId) == 0) return kRdtNotRead;

    // Takes the log of the first present CE whose information and log can both be read. If there
    // is none, debugLog stays untouched and the RDT read goes on, as the log is an extra.
    if (debugLog != nullptr) {
        std::array<BYTE, F::Info::SIZE> info{};
        std::vector<BYTE> page(F::DebugLog::SIZE);
        bool found = false;
        for (BYTE ch = 0; ch < 4 && !found; ++ch) {
            for (BYTE ce = 0; ce < 4 && !found; ++ce) {
                if (!Present(rec->tChannelModel, rec->tCeModel, ch, ce)) continue;
                if (!mgr.GetRdtInfo(ch, ce, info.data())) continue;
                if (!mgr.ReadDebugLog(page.data(), ch, ce, LeLoad16(info.data(), F::Info::DEBUG_LOG_BLOCK))) continue;
                std::memcpy(debugLog, page.data(), page.size());
                found = true;
            }
        }
    }
    // A copy, so that whatever ReadRdtResult does to the CE model, the caller's record and the
    // HoldsNoRdtInfo question below keep the original one.
    _STR_CE_MODEL ces = rec->tCeModel;
    const BYTE planes = flash->GetPlaneNum(0);
    const int r = mgr.ReadRdtResult(ces, rec->tChannelModel, head, useCur, detail, planes, *list);
    // Results 0, 2 and 3 all count as read; any other value leads to the advance data.
    if (r == 0 || r == 2 || r == 3) return kRdtRead;
    // Asked while the drive still runs the RDT-scan firmware: the fallback
    // leaves it in the table-writing code.
    const bool noInfo = mgr.HoldsNoRdtInfo(rec->tChannelModel, rec->tCeModel);
    // The failed attempt may have left entries here, and the fallback replaces the list only on
    // success. Clearing it now means that a failed read returns an empty list.
    list->clear();
    bool noRecords = false;
    if (ReadRdtInfoByAdvData(head, rec->byPhyDiskNo, detail, list, useCur, &noRecords) == 1) return kRdtRead;
    // Both sources must have answered and be empty. If either one merely failed to read, the drive
    // may still hold a result, so kRdtNotRead is returned instead.
    if (noInfo && noRecords) {
        Log("disk " + std::to_string(rec->byPhyDiskNo) +
            ": no RDT result (no RDT information block, no RDT record in the advance data)");
        return kRdtNone;
    }
    return kRdtNotRead;
}

int CDiskInfoMgr::ReadRdtInfoByAdvData(_STR_RDT_PARAM* head, BYTE disk, BYTE* detail,
                                       std::vector<RdtBlkEntry>* list) {
    return ReadRdtInfoByAdvData(head, disk, detail, list, CSettingConf::GetInstance()->GetIsUseCurRdtThreshold());
}

int CDiskInfoMgr::ReadRdtInfoByAdvData(_STR_RDT_PARAM* head, BYTE disk, BYTE* detail,
                                       std::vector<RdtBlkEntry>* list, bool useCur) {
    return ReadRdtInfoByAdvData(head, disk, detail, list, useCur, nullptr);
}

int CDiskInfoMgr::ReadRdtInfoByAdvData(_STR_RDT_PARAM* head, BYTE disk, BYTE* detail,
                                       std::vector<RdtBlkEntry>* list, bool useCur, bool* noRecords) {
    if (noRecords != nullptr) *noRecords = false;
    if (head == nullptr || detail == nullptr || list == nullptr) return 0;
    std::optional<_STR_DISK_PARAM> rec = ReaderRecord(disk);
    if (!rec) return 0;
    std::vector<BYTE> udpBytes(DriveRam::UDP_SIZE);
    // Must come before PrepareAdvance, which can switch the drive to the table-writing code and so
    // end the normal firmware that keeps the UDP in RAM. A missing UDP is no failure: the record's
    // own models are used then.
    const bool haveUdp = ReadDiskUdp(udpBytes.data(), disk) == 1;
    if (haveUdp && !ModelsFromUdp(udpBytes.data(), DriveRam::UDP_SIZE, rec->tChannelModel, rec->tCeModel))
        plat::WriteLogLine("DiskInfoMgr: the UDP's channel and CE lists do not fit; the record's models kept");

    CReaderSession s(*rec, m_debugLogPath, {});
    if (!s.Ready()) return 0;
    const std::string flashId = FlashIdOf(*rec);
    const auto flash = FlashConfOf(flashId);
    AdvanceContext c;
    if (!PrepareAdvance(c, s, *rec, *flash)) return 0;
    c.envir->ClearEnvirCache();

    CSataRdtInfoManage mgr(flash.get(), s.Cmd(), m_debugLogPath);
    UNIVERSAL_DISK_PARAM_T udp;
    if (haveUdp) std::memcpy(udp.bytes.data(), udpBytes.data(), DriveRam::UDP_SIZE);
    adv::RdtInfoList records;
    // Its codes into the context's own store: records that hold no RDT
    // information are told apart from a read that failed.
    c.advance->SetReportSwitch(1);
    if (c.advance->GetAdvanceRdtInfo(haveUdp ? &udp : nullptr, &s.Code(), c.envir.get(), records) == 0) {
        // Key and code are compared together, since the store keeps both for its first error. Any
        // other failure leaves *noRecords false, as set on entry.
        if (noRecords != nullptr && c.errors.GetFirstErrorKey() == ADVANCE_ERROR_KEY &&
            c.errors.GetFirstErrorCode() == adv::ERR_RDT_EMPTY)
            *noRecords = true;
        return Refuse("reading the advance RDT records (code " + std::to_string(c.advance->FirstError()) + ", " +
                      c.errors.GetFirstErrorKey() + " " + std::to_string(c.errors.GetFirstErrorCode()) + ")")
                   ? 1
                   : 0;
    }

    CSettingConf* conf = CSettingConf::GetInstance();
    // The map is judged as it stands: this path runs because the RDT-scan
    // firmware did not answer, so a marking that first switches the drive to
    // that firmware could never succeed here (and would leave the
    // table-writing code the advance data was read under).
    const MarkMapFn mark = [&mgr](BYTE ch, BYTE ce, const BYTE* map, DWORD len, scan::RdtBlkTable& t) {
        return JudgeRdtBlk(mgr, ch, ce, map, len, t);
    };
    // The judging works on h and out, so a failure leaves the caller's head and list as they were.
    // detail has no such copy and may have been written when 0 is returned.
    std::vector<RdtBlkEntry> out;
    _STR_RDT_PARAM h = *head;
    const int r = JudgeAdvanceRdtRecords(mgr, mark, records, rec->tChannelModel, rec->tCeModel,
                                         useCur, conf->GetIsVirtualPlaenBindBlk(),
                                         flash->GetPlaneNum(0), h, detail, out);
    if (r != 1) return 0;
    *head = h;
    *list = std::move(out);
    return 1;
}
