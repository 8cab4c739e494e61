// The RDT result as the operator program shows it: the scan's parameters,
// the 3160-byte detail and the drive's bad blocks, read from the RDT
// information blocks, their status and loop pages, and the RDT-scan
// firmware's block check of the blocks it stopped on.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "platform/profile.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtJudge.h"
#include "scan/RdtPageRead.h"
#include "scan/RdtScanUdpManage.h"

namespace F = TarqRdtForm;
namespace S = RdtSummary;
using scan::RdtBlkEntry;

namespace {

// Result codes of ReadRdtResult and its steps. kNoLoopsRun means the first present CE's
// information could not be read, kNoStatusBytes that the loop bytes could not be assigned; the
// latter replaces the former when both happen.
constexpr int kRead = 0;
constexpr int kNoLoopsRun = 2;
constexpr int kNoStatusBytes = 3;
constexpr int kNotRead = 255;

constexpr BYTE kScanCheckCmd = 0x75;
constexpr DWORD kScanUdpAddr = 0x00460000;
constexpr DWORD kScanUdpSize = TarqRdtForm::ScanUdp::SIZE;
constexpr DWORD kScanReplySize = 1024;
constexpr DWORD kScanAreaSize = 512;
// A slot is four planes wide: four 16-bit block numbers at 0, then three runs of four status bytes
// at 8, 12 and 16, 20 bytes in all. The 4 x 4 slots of an area take 320 of its 512 bytes.
constexpr DWORD kSlotSize = 20;
constexpr DWORD kSlotPlanes = 4;
constexpr WORD kScanBuildFailed = 5;
constexpr DWORD kMaxMapPages = F::Info::MAP_ROW_SLOTS;
constexpr std::size_t kVendorRecordLen = 512;

// Defaults that mark a CE as not read. A CE that was read has its a widened from a single byte, at
// most 255, so it cannot be mistaken for an unread one.
constexpr WORD kUnreadA = 0xFFFE;
constexpr DWORD kUnreadB = 0xFFFEFFFE;

// Both the channel and the CE must be listed. The indexes are not checked here, so callers keep to
// the model's 8 x 16.
bool Present(const _STR_CHANNEL_MODEL& chm, const _STR_CE_MODEL& cem, BYTE ch, BYTE ce) {
    return chm.abyChannel[ch] != CHCE_MODEL_ABSENT && cem.abyCe[ch][ce] != CHCE_MODEL_ABSENT;
}

// The loops a CE was set to run (SLC and TLC), against which its block's
// loops-run byte is read.
DWORD LoopsSet(const BYTE* info) {
    return DWORD{LeLoad16(info, F::Info::PARAM + F::Param::SLC_LOOP)} + LeLoad16(info, F::Info::PARAM + F::Param::TLC_LOOP);
}
// More loops than set also pass here, while RanExactlyItsLoops wants equality. The final
// completeness pass uses this one, the block-check trigger the other.
bool RanAllLoops(const BYTE* info) { return info[F::Info::LOOPS_DONE] >= LoopsSet(info); }
bool RanExactlyItsLoops(const BYTE* info) { return info[F::Info::LOOPS_DONE] == LoopsSet(info); }
bool Stopped(const BYTE* info) { return LeLoad32(info, F::Info::END_MARKER) == F::Info::kIncompleteMarker; }

// The plane is left out of the match, because the block number already identifies the position
// within its LUN. The pointer is good only until the list grows.
RdtBlkEntry* FindBlock(std::vector<RdtBlkEntry>& list, const RdtBlkEntry& e) {
    for (RdtBlkEntry& x : list)
        if (x.ch == e.ch && x.ce == e.ce && x.lun == e.lun && x.block == e.block) return &x;
    return nullptr;
}

// One CE's run data: {u16 A, pad, u32 B, 40 bytes, u8 C, pad} as the detail holds it.
struct CeRun {
    WORD a = kUnreadA;
    DWORD b = kUnreadB;
    std::array<BYTE, 40> block{};
    BYTE c = 0;
};

// The detail's 52-byte run data from the CEs read: largest A, mean B,
// the last block, largest C.
void SummariseRuns(const std::vector<CeRun>& runs, BYTE* run52) {
    std::memset(run52, 0, S::RUN_SIZE);
    WORD a = 0;
    BYTE c = 0;
    ULONGLONG sumB = 0;
    DWORD n = 0;
    const CeRun* last = nullptr;
    for (const CeRun& r : runs) {
        // Unread CEs must stay out, or their marker values would win the maximum and distort the
        // mean.
        if (r.a == kUnreadA && r.b == kUnreadB) continue;
        a = std::max(a, r.a);
        c = std::max(c, r.c);
        // Kept in 64 bits, since the sum of up to 128 dwords can exceed 32.
        sumB += r.b;
        ++n;
        last = &r;
    }
    LeStore16(run52, 0, a);
    // The division drops the remainder: 100 and 101 give 100. With no CE read the whole run data
    // stays 0.
    LeStore32(run52, 4, n == 0 ? 0 : static_cast<DWORD>(sumB / n));
    if (last != nullptr) std::memcpy(run52 + 8, last->block.data(), last->block.size());
    run52[48] = c;
}

// A group's kind after a later member of the group: a program failure
// holds, an erase or original failure holds against what is not one.
DWORD MergeGroupKind(DWORD group, DWORD member) {
    // Program wins in either order, but erase and original replace each other: erase then original
    // gives original, the reverse gives erase.
    if (member == scan::RdtKind::PROGRAM) return member;
    if (member == scan::RdtKind::ERASE || member == scan::RdtKind::ORIGINAL)
        return group == scan::RdtKind::PROGRAM ? group : member;
    const bool held = group == scan::RdtKind::ERASE || group == scan::RdtKind::PROGRAM ||
                      group == scan::RdtKind::ORIGINAL;
    return held ? group : member;
}

}  // namespace

// Widens each bad block to its whole plane group: with 4 planes, block 10 falls in group 2 and
// becomes entries for blocks 8 to 11. Members of one group collapse into one, whose first entry
// supplies the loop, mode, value and status fields while the kind is merged. The result comes out
// sorted by channel, CE, LUN and group, and the list is untouched when the call is refused.
bool scan::BindRdtPlaneGroups(std::vector<RdtBlkEntry>& list, DWORD planes, DWORD blocks) {
    if (planes == 0 || blocks == 0) {
        // Two numbers share one logged value, planes in the upper 32 bits: 4 planes with 0 blocks
        // is logged as 17179869184.
        scan::LogRdtRefusal("plane groups: PLANE_NUM/blocks", ULONGLONG{planes} << 32 | blocks);
        return false;
    }
    std::map<ULONGLONG, RdtBlkEntry> groups;
    for (const RdtBlkEntry& e : list) {
        // An entry out of range is dropped and the rest go on. These limits also keep the key
        // below unique, as its multipliers assume a CE below 16 and a LUN below 4.
        if (e.ch >= 8 || e.ce >= 16 || e.lun >= 4 || e.block >= blocks) {
            scan::LogRdtRefusal("RDT entry outside the block table, LUN/block", ULONGLONG{e.lun} << 32 | e.block);
            continue;
        }
        // Channel 1, CE 2, LUN 3 gives (16 + 2) * 4 + 3 = 75. It goes into the upper half of the
        // map key, the group number into the lower half.
        const ULONGLONG key = (ULONGLONG{e.ch} * 16 + e.ce) * 4 + e.lun;
        const auto [it, fresh] = groups.try_emplace(key << 32 | (e.block / planes), e);
        if (!fresh) it->second.kind = MergeGroupKind(it->second.kind, e.kind);
    }
    std::vector<RdtBlkEntry> out;
    out.reserve(groups.size() * planes);
    for (const auto& [key, e] : groups) {
        const DWORD group = static_cast<DWORD>(key & 0xFFFFFFFF);
        for (DWORD p = 0; p < planes; ++p) {
            RdtBlkEntry x = e;
            x.plane = static_cast<BYTE>(p);
            x.block = group * planes + p;
            out.push_back(x);
        }
    }
    list = std::move(out);
    return true;
}

// Appends the failing blocks of a block-check reply, which covers only channels 0 to 3 and CEs 0
// to 3. Each slot is judged by its three statuses in order, and the first that fails decides the
// kind. False means an empty slot was met for a present CE; entries appended before it stay in the
// list.
bool scan::JudgeRdtScanReply(const BYTE* reply, const _STR_CHANNEL_MODEL& chm, const _STR_CE_MODEL& cem, DWORD luns,
                             DWORD planes, const std::string& flashId, WORD slcTh, WORD tlcTh,
                             std::vector<RdtBlkEntry>& list) {
    if (planes > kSlotPlanes) {
        scan::LogRdtRefusal("block-check reply: planes past a slot's four", planes);
        planes = kSlotPlanes;
    }
    // Guards the block % planes below against division by zero.
    if (planes == 0) return true;
    // The same flash-specific judgement serves the first and second status; a nonzero verdict
    // counts as a failure.
    const auto fails = [&](BYTE status) {
        std::int16_t verdict = 0;
        JudgeEraseStatus(status, flashId, verdict);
        return verdict != 0;
    };
    for (BYTE ch = 0; ch < 4; ++ch) {
        for (BYTE ce = 0; ce < 4; ++ce) {
            if (!Present(chm, cem, ch, ce)) continue;
            for (DWORD area = 0; area < 2; ++area) {
                // Area 1, channel 1, CE 2 starts at 512 + (1 * 4 + 2) * 20 = 632.
                const BYTE* slot = reply + area * kScanAreaSize + (DWORD{ch} * 4 + ce) * kSlotSize;
                const WORD th = area == 0 ? slcTh : tlcTh;
                // The slot offset does not depend on the LUN, so the same bytes are judged for
                // each LUN and a failing block gets an entry on each.
                for (DWORD lun = 0; lun < luns; ++lun) {
                    for (DWORD p = 0; p < planes; ++p) {
                        const WORD block = LeLoad16(slot, 2 * p);
                        const BYTE s1 = slot[8 + p], s2 = slot[12 + p], s3 = slot[16 + p];
                        if (block == 0 && s1 == 0 && s2 == 0 && s3 == 0) {
                            scan::LogRdtRefusal("block-check reply: empty slot, ch/ce", ULONGLONG{ch} << 8 | ce);
                            return false;
                        }
                        DWORD kind = RdtKind::GOOD;
                        // 255 stands for every kind but a read failure, which carries its measured
                        // status instead.
                        WORD value = 255;
                        if (fails(s1)) kind = RdtKind::ORIGINAL;
                        else if (fails(s2)) kind = RdtKind::PROGRAM;
                        else if (s3 == F::Status::kUncorrectable1 || s3 == F::Status::kUncorrectable2)
                            kind = RdtKind::ORIGINAL;
                        else if (s3 != F::Status::kNotTested && s3 >= th) {
                            // The threshold itself already fails: with th = 60 a status of 60 is a
                            // read failure and 59 is good.
                            kind = RdtKind::READ;
                            value = s3;
                        }
                        if (kind == RdtKind::GOOD) continue;
                        RdtBlkEntry e;
                        e.ch = ch;
                        e.ce = ce;
                        e.lun = static_cast<BYTE>(lun);
                        e.plane = static_cast<BYTE>(block % planes);
                        e.block = block;
                        e.kind = kind;
                        e.loop = 0;
                        e.mode = static_cast<BYTE>(area + 1);
                        e.value = value;
                        // A block already listed keeps its entry unchanged. This also holds
                        // between the two areas, so a block failing in both is listed once, with
                        // mode 1.
                        const bool known = std::any_of(list.begin(), list.end(), [&](const RdtBlkEntry& x) {
                            return x.ch == e.ch && x.ce == e.ce && x.lun == e.lun && x.plane == e.plane &&
                                   x.block == e.block;
                        });
                        if (!known) list.push_back(e);
                    }
                }
            }
        }
    }
    return true;
}

bool CSataRdtInfoManage::BuildScanUdpImage(std::vector<BYTE>& image, const _STR_CHANNEL_MODEL& chModel,
                                           const _STR_CE_MODEL& ceModel) {
    // A configuration of its own for the flash the parameter block names:
    // the image must describe that part with the operator's selection now,
    // whatever configuration the manager was built on.
    const std::string flashId(m_flashParam.szFlashId, strnlen(m_flashParam.szFlashId, sizeof m_flashParam.szFlashId));
    // An ID is needed to choose the configuration files, so nothing is built without one.
    if (flashId.empty()) {
        scan::LogRdtRefusal("block-check image: no flash ID in the parameter block", 0);
        return false;
    }
    const _STR_FLASH_SELECT select = GetFlashSelect(flashId, CSettingConf::GetInstance()->GetFlashSelect());
    std::string cqPath, wlPath, typePath, iniPath;
    GetFlashCfgPaths(select, cqPath, wlPath, typePath, iniPath);
    // Declared before the builder that is given its address, so it outlives the builder.
    CBaseFlashConf conf(flashId, typePath, iniPath, cqPath, wlPath);

    // Every channel and CE the models list; the firmware reads presence only.
    _STR_DEVICE_INFO dev;
    dev.model.byChannelNum = DEV_MAX_CHANNEL;
    std::memcpy(dev.model.abyChannelOff, chModel.abyChannel, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < DEV_MAX_CHANNEL; ++ch) {
        dev.model.atCe[ch].byCeNum = DEV_MAX_CE;
        std::memcpy(dev.model.atCe[ch].abyCeOff, ceModel.abyCe[ch], DEV_MAX_CE);
    }
    // The reader knows no per-LUN values of the scan: zeros, as a writer
    // without them hands in.
    static constexpr BYTE kNoLunValues[scan::RdtUdp::LUN_TABLE_SIZE] = {};
    image.assign(scan::RdtUdp::SIZE, 0);
    scan::CRDTScanUdpManage builder;
    builder.SetFlashConf(&conf);
    // The builder takes a reference to an array of fixed size, so the vector's storage is viewed
    // as one. The assign above must already have given it SIZE bytes.
    auto& out = *reinterpret_cast<BYTE(*)[scan::RdtUdp::SIZE]>(image.data());
    if (builder.BuildRdtScanUdp(out, &dev, kNoLunValues, nullptr) == 1) return true;
    scan::LogRdtRefusal("block-check image: a section of flash " + flashId + " cannot be built, planes",
                        conf.m_tFlashParam.byPlaneNum);
    return false;
}

// Switches the environment, gathers the result, spreads the bad blocks over their plane groups
// unless the setting forbids it, and then applies the thresholds. A failed gathering does not end
// the call: what was collected is still bound and evaluated, and the code is returned at the end.
// ceModel is changed on the way, since CEs whose information cannot be read are marked absent.
int CSataRdtInfoManage::ReadRdtResult(_STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                                      _STR_RDT_PARAM* head, bool useCurTh, BYTE* detail, BYTE planeNum,
                                      std::vector<RdtBlkEntry>& list) {
    if (head == nullptr || detail == nullptr) return kNotRead;
    if (!SwitchGetRdtInfoEnvir()) return kNotRead;
    // Gathering works on a copy, so the caller's list stays as it was if the binding below is
    // refused.
    std::vector<RdtBlkEntry> collected = list;
    int r = ReadResultRecords(ceModel, chModel, *head, useCurTh, detail, collected);
    // Sets the first recorded error again, because later steps may have recorded others after it.
    if (r != kRead && GetFirstErrorCode() != 0)
        SetErrorCode(static_cast<WORD>(GetFirstErrorCode()), GetPartNameOfFirstErr());
    const CSettingConf* conf = CSettingConf::GetInstance();
    const bool virtualBind = conf != nullptr && conf->GetIsVirtualPlaenBindBlk();
    if (!virtualBind && !scan::BindRdtPlaneGroups(collected, planeNum, Geometry().blocks)) return kNotRead;
    list = std::move(collected);
    // The thresholds on the list; a verdict already set (7, 8) stays when no rule matches.
    if (!EvaluateRdtResult(&chModel, &ceModel, *this, detail + S::RUN, *head, list, detail) && r == kRead)
        r = kNotRead;
    return r;
}

// Fills head, detail and list from the drive in a fixed order: parameters, run data, status pages,
// map pages, block check, loop bytes, completeness. detail is first written after the status and
// map pages, so an earlier return leaves it untouched.
int CSataRdtInfoManage::ReadResultRecords(_STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                                          _STR_RDT_PARAM& head, bool useCurTh, BYTE* detail,
                                          std::vector<RdtBlkEntry>& list) {
    // Kept because GetRdtInfoRecord writes the drive's parameters over head.
    const _STR_RDT_PARAM before = head;
    if (!GetRdtInfoRecord(chModel, ceModel, &head)) return kNotRead;
    // Only the thresholds go back to the caller's values; the other parameters stay as read from
    // the drive.
    if (useCurTh) {
        head.SLC_ECC_TH = before.SLC_ECC_TH;
        head.TLC_ECC_TH = before.TLC_ECC_TH;
        head.TEMP_TH = before.TEMP_TH;
        head.TOTAL_FAIL_CNT_TH = before.TOTAL_FAIL_CNT_TH;
        head.ERASE_FAIL_CNT_TH = before.ERASE_FAIL_CNT_TH;
        head.PROGRAM_FAIL_CNT_TH = before.PROGRAM_FAIL_CNT_TH;
        head.READ_FAIL_CNT_TH = before.READ_FAIL_CNT_TH;
        head.BAD_BLOCK_CNT_TH = before.BAD_BLOCK_CNT_TH;
        head.VDT_CNT_TH = before.VDT_CNT_TH;
    }

    // One place per CE at ch * 16 + ce. Those not read keep the unread markers, which
    // SummariseRuns skips.
    std::vector<CeRun> runs(std::size_t{8} * 16);
    std::array<BYTE, F::Info::SIZE> info{};
    bool anyRead = false;
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (!Present(chModel, ceModel, ch, ce)) continue;
            info.fill(0);
            // One unreadable CE is passed over; the read fails only when none answers.
            if (!GetRdtInfo(ch, ce, info.data())) continue;
            CeRun& run = runs[std::size_t{ch} * 16 + ce];
            run.a = info[F::Info::TEMPERATURE];
            run.b = LeLoad32(info.data(), F::Info::SCAN_SECONDS);
            std::memcpy(run.block.data(), info.data() + F::Info::CARRIED, run.block.size());
            run.c = info[F::Info::VDT_COUNT];
            anyRead = true;
        }
    }
    if (!anyRead) return kNotRead;
    std::array<BYTE, S::RUN_SIZE> run52{};
    SummariseRuns(runs, run52.data());

    WORD counts[2][128] = {};
    // Comes before the map pages, which may turn a block listed here into an original bad one, and
    // it marks unreadable CEs absent for all the steps below.
    if (const int c = CollectStatusBadBlocks(ceModel, chModel, head, list, counts); c != kRead) return c;
    AddPoolBadBlocks(ceModel, chModel, list);

    int r = kRead;
    std::memset(detail, 0, S::SIZE);
    bool firstFound = false;
    for (BYTE ch = 0; ch < 8 && !firstFound; ++ch) {
        for (BYTE ce = 0; ce < 16 && !firstFound; ++ce) {
            if (!Present(chModel, ceModel, ch, ce)) continue;
            // Set before the read, so only the first present CE is tried; if it fails, no other CE
            // supplies the loop count.
            firstFound = true;
            if (GetRdtInfo(ch, ce, info.data())) detail[S::LOOPS_RUN] = info[F::Info::LOOPS_DONE];
            else r = kNoLoopsRun;
        }
    }
    // Placed after the clearing of detail, which would wipe its verdict, and before the loop
    // bytes, so that the entries it appends get theirs too. A failure sets the verdict but does
    // not end the read.
    if (!RunScanBlockCheck(ceModel, chModel, list)) {
        LeStore32(detail, S::VERDICT, RdtVerdict::SCAN_CHECK);
        LeStore32(detail, S::PASS, 0);
    }
    if (!AssignLoopStatusBytes(ceModel, chModel, list)) r = kNoStatusBytes;
    std::memcpy(detail + S::RUN, run52.data(), run52.size());
    for (std::size_t i = 0; i < 128; ++i) {
        LeStore16(detail, S::AREA0_COUNTS + 2 * i, counts[0][i]);
        LeStore16(detail, S::AREA1_COUNTS + 2 * i, counts[1][i]);
    }
    // Runs last: a CE that stopped early decides over a failed block check.
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (!Present(chModel, ceModel, ch, ce)) continue;
            // Without this CE's information completeness cannot be judged, so the verdict stays as
            // set so far.
            if (!GetRdtInfo(ch, ce, info.data())) return r;
            if (!RanAllLoops(info.data()) || Stopped(info.data())) {
                LeStore32(detail, S::VERDICT, RdtVerdict::INCOMPLETE);
                LeStore32(detail, S::PASS, 0);
                return r;
            }
        }
    }
    return r;
}

// Judges both status areas of each present CE, appends the bad blocks to list and counts them per
// area and CE. It returns kNotRead when no CE could be read or when a page read or judgement
// fails; in the latter case entries of earlier CEs stay in the list.
int CSataRdtInfoManage::CollectStatusBadBlocks(_STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                                               const _STR_RDT_PARAM& head, std::vector<RdtBlkEntry>& list,
                                               WORD (&counts)[2][128]) {
    const DWORD blocks = Geometry().blocks;
    // The judgement asks the settings for the threshold switch at every CE
    // and area; one version of the file, checked once, serves the whole pass.
    const plat::ProfileReadScope oneVersion;
    std::array<BYTE, F::Info::SIZE> info{};
    bool anyRead = false;
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (!Present(chModel, ceModel, ch, ce)) continue;
            if (!GetRdtInfo(ch, ce, info.data())) {
                // Later steps and the caller skip a CE that cannot be read.
                ceModel.abyCe[ch][ce] = CHCE_MODEL_ABSENT;
                continue;
            }
            anyRead = true;
            std::array<std::vector<BYTE>, 2> data;
            // Both areas are read before any judging, so the LUN loop below reuses the pages
            // instead of reading them once per LUN.
            for (int area = 0; area < 2; ++area) {
                const BYTE* loc = info.data() + (area == 0 ? F::Info::SLC_LOC : F::Info::TLC_LOC);
                const DWORD pages = F::PageLoc::TotalPages(loc);
                // The buffer stays empty, which is how the later loops know to skip this area.
                if (pages == 0) continue;
                data[area].resize(std::size_t{pages} * F::kPageSize);
                if (!ReadRdtPageGroups(*this, ch, ce, loc, data[area].data(), static_cast<DWORD>(data[area].size())))
                    return kNotRead;
            }
            // Each LUN is judged in a table of its own: the table's entries
            // are block numbers, so in one shared by the CE's LUNs a block
            // bad on two of them would be found once.
            DWORD found[2] = {};
            for (DWORD lun = 0; lun < std::max<DWORD>(Geometry().luns, 1); ++lun) {
                // Shared by both areas of the LUN, so the second area is judged on top of what the
                // first one found.
                scan::RdtBlkTable table = scan::MakeRdtBlkTable(ch, ce, blocks);
                for (int area = 0; area < 2; ++area) {
                    if (data[area].empty()) continue;
                    const BYTE* loc = info.data() + (area == 0 ? F::Info::SLC_LOC : F::Info::TLC_LOC);
                    // Kinds before this area is judged. Only a change to a bad kind counts: a
                    // block failed by area 0 and left alone by area 1 is counted once, but one
                    // that area 1 moves to another bad kind counts in both.
                    std::vector<DWORD> kinds(table.size());
                    for (std::size_t i = 0; i < table.size(); ++i) kinds[i] = table[i].kind;
                    WORD avg = 0;
                    if (!GetBadBlkFromRdtStatus(avg, *this, ch, ce, head, loc, data[area].data(),
                                                static_cast<DWORD>(data[area].size()), area, table, lun))
                        return kNotRead;
                    for (std::size_t i = 0; i < table.size(); ++i)
                        if (table[i].kind != scan::RdtKind::GOOD && table[i].kind != kinds[i]) ++found[area];
                }
                // The first listing of a block wins, including one the caller's list brought
                // along.
                for (const RdtBlkEntry& e : table)
                    if (e.kind != scan::RdtKind::GOOD && FindBlock(list, e) == nullptr) list.push_back(e);
            }
            // An area without pages keeps its count of 0. Others are capped at 65535, because a
            // plain cast to WORD would wrap.
            for (int area = 0; area < 2; ++area)
                if (!data[area].empty())
                    counts[area][std::size_t{ch} * 16 + ce] = static_cast<WORD>(std::min<DWORD>(found[area], 0xFFFF));
        }
    }
    return anyRead ? kRead : kNotRead;
}

// Adds the original bad blocks named by each CE's bad-block map pages. There is no result to test:
// a refused page count or a failed page read ends the whole pass, and entries added until then
// remain.
void CSataRdtInfoManage::AddPoolBadBlocks(const _STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                                          std::vector<RdtBlkEntry>& list) {
    std::array<BYTE, F::Info::SIZE> info{};
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (!Present(chModel, ceModel, ch, ce) || !GetRdtInfo(ch, ce, info.data())) continue;
            const DWORD n = info[F::Info::MAP_PAGES];
            // Both 0 and 255 are taken as a CE without map pages.
            if (n == 0 || n == 255) continue;
            // Checked before the loop, which would otherwise take rows from beyond the slots of
            // the information record.
            if (n > kMaxMapPages) {
                scan::LogRdtRefusal("map pages past their rows", n);
                SetErrorCode(RdtErr::PAGE_READ, RDT_ERR_KEY);
                return;
            }
            std::vector<BYTE> pages(std::size_t{n} * F::kPageSize);
            for (DWORD i = 0; i < n; ++i) {
                const DWORD row = LeLoad32(info.data(), F::Info::MAP_ROWS + 4 * i);
                if (!ReadRdtPage(*this, row, ch, ce, pages.data() + std::size_t{i} * F::kPageSize, F::kPageSize))
                    return;
            }
            for (DWORD lun = 0; lun < std::max<DWORD>(Geometry().luns, 1); ++lun) {
                scan::RdtBlkTable table = scan::MakeRdtBlkTable(ch, ce, Geometry().blocks);
                // A LUN that cannot be judged is skipped alone; the other LUNs and CEs go on.
                if (!JudgeRdtBlk(*this, ch, ce, pages.data(), static_cast<DWORD>(pages.size()), table, lun)) continue;
                for (const RdtBlkEntry& e : table) {
                    if (e.kind != scan::RdtKind::ORIGINAL) continue;
                    // Only the kind of a listed block is replaced; its mode, value and other
                    // fields stay from the status pages.
                    if (RdtBlkEntry* known = FindBlock(list, e)) known->kind = scan::RdtKind::ORIGINAL;
                    else list.push_back(e);
                }
            }
        }
    }
}

// Gives each entry the loop byte of its block, taken from its CE's loop pages. Any failed read,
// missing tag or refused lookup returns false at once; entries not reached by then hold 0xFF.
bool CSataRdtInfoManage::AssignLoopStatusBytes(const _STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                                               std::vector<RdtBlkEntry>& list) {
    const scan::RdtGeometry g = Geometry();
    if (!g.Valid()) return false;
    // Entries of a CE without loop data keep 0xFF; each CE's loop pages are
    // read once and released before the next.
    for (RdtBlkEntry& e : list) e.loop = 0xFF;
    std::array<BYTE, F::Info::SIZE> info{};
    std::array<BYTE, F::Summary::SIZE> summary{};
    // Six 4096-byte pages for each begun 4096 blocks of the CE: 2000 blocks on 3 LUNs are 6000,
    // which rounds up to 2 and gives 49152 bytes.
    const ULONGLONG poolLen = (ULONGLONG{g.blocks} * g.luns + F::kPageSize - 1) / F::kPageSize * 24576;
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (!Present(chModel, ceModel, ch, ce)) continue;
            if (!GetRdtInfo(ch, ce, info.data())) return false;
            const DWORD ref = LeLoad32(info.data(), F::Info::SUMMARY_ROW);
            if (!F::Info::HasSummary(ref)) continue;
            if (!ReadRdtPage(*this, ref, ch, ce, summary.data(), F::Summary::SIZE)) return false;
            if (LeLoad32(summary.data(), 0) != F::Summary::TAG0 || LeLoad32(summary.data(), 4) != F::Summary::TAG1) {
                scan::LogRdtRefusal("summary page without its tags, ch/ce", ULONGLONG{ch} << 8 | ce);
                return false;
            }
            // Filled with 0xFF, so places that no page is read into look the same as having no
            // loop data.
            std::vector<BYTE> pool(static_cast<std::size_t>(poolLen), 0xFF);
            const DWORD len = static_cast<DWORD>(pool.size());
            if (!ReadRdtPoolPages(*this, summary.data(), ch, ce, pool.data(), len)) return false;
            for (RdtBlkEntry& e : list) {
                if (e.ch != ch || e.ce != ce) continue;
                if (!GetRdtBlkStatusByte(summary.data(), pool.data(), len, e.kind, e.lun, e.mode, e.block, *this,
                                         e.loop))
                    return false;
            }
        }
    }
    return true;
}

// Uploads the block-check image, runs it and judges its reply into list. True also covers the
// usual case in which no check is needed; false means the upload, a command or the reply failed.
bool CSataRdtInfoManage::RunScanBlockCheck(const _STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                                           std::vector<RdtBlkEntry>& list) {
    // The check runs only for a scan the firmware stopped on its own after
    // all its loops; it then judges the blocks it stopped on.
    std::array<BYTE, F::Info::SIZE> info{};
    bool found = false;
    for (BYTE ch = 0; ch < 4 && !found; ++ch) {
        for (BYTE ce = 0; ce < 4 && !found; ++ce) {
            if (!Present(chModel, ceModel, ch, ce) || !GetRdtInfo(ch, ce, info.data())) continue;
            // Both loops end on the first match, so info still holds that CE's record when the
            // thresholds are taken from it below.
            found = Stopped(info.data()) && RanExactlyItsLoops(info.data());
        }
    }
    if (!found) return true;
    std::vector<BYTE> image(kScanUdpSize, 0);
    // The size is tested as well, because the builder sizes the image by its own constant and the
    // upload relies on this one.
    if (!BuildScanUdpImage(image, chModel, ceModel) || image.size() < kScanUdpSize) {
        SetErrorCode(kScanBuildFailed, RDT_ERR_KEY);
        return false;
    }
    // The transfer is counted in 512-byte sectors, so the image is padded with zeros to a whole
    // one: 1000 bytes would become 1024.
    image.resize((kScanUdpSize + 511) / 512 * 512, 0);
    std::array<BYTE, 12> addr{};
    LeStore32(addr.data(), 0, kScanUdpAddr);
    LeStore16(addr.data(), 4, static_cast<WORD>(image.size() / 512));
    if (m_pBasicCmd == nullptr ||
        m_pBasicCmd->WriteBuffer(addr.data(), image.data(), static_cast<DWORD>(image.size())) == 0) {
        RecordCmdError(kScanBuildFailed);
        return false;
    }
    std::array<BYTE, kVendorRecordLen> rec{};
    std::array<BYTE, kScanAreaSize> start{};
    // Byte 1 of the command record selects the step: 0 goes first with the 512-byte start buffer,
    // then 1 fetches the reply. The image must already be uploaded, and the 1024-byte reply holds
    // two areas of 512.
    rec[0] = kScanCheckCmd;
    rec[1] = 0;
    if (m_pBasicCmd->ExecVendorCmd(rec.data(), start.data(), kScanAreaSize) == 0) return false;
    std::array<BYTE, kScanReplySize> reply{};
    rec[1] = 1;
    if (m_pBasicCmd->ExecVendorCmd(rec.data(), reply.data(), kScanReplySize) == 0) return false;
    // These are the thresholds stored with the matching CE's scan, so the caller's choice of
    // current thresholds does not affect this check.
    const WORD slcTh = LeLoad16(info.data(), F::Info::PARAM + F::Param::SLC_ECC_TH);
    const WORD tlcTh = LeLoad16(info.data(), F::Info::PARAM + F::Param::TLC_ECC_TH);
    return scan::JudgeRdtScanReply(reply.data(), chModel, ceModel, m_flashParam.byLunOfChip, m_flashParam.byPlaneNum,
                                   m_flashParam.szFlashId, slcTh, tlcTh, list);
}
