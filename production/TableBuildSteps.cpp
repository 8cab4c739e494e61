/*
 * Takes a table build from the boot image to the merged page maps, giving each step a bool result,
 * with failures going to the caller's error holder or to the log. The capacity check runs a
 * throwaway COfficialAlg, and the ECC sort then marks blocks in the SLC record and repeats that
 * check after every level it takes. BuildOfficialAlg runs this check before it initialises the
 * real driver, so the driver plans on the record as the sort left it. The boot maps feed the
 * driver's two UDP block maps, and MergeAllMap joins map lists into one map per die. The steps
 * share state through the borrowed records: block flags changed by the sort stay changed, while
 * the flash record's block total is set back.
 */
#include "production/TableBuildSteps.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "boot/AddrManagerBasic.h"
#include "boot/TarqAABoot.h"
#include "codemanage/CodeManage.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/StepErrorSince.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr short kErrBoot = 7;
constexpr short kErrCapInit = 41;
constexpr short kErrCapShort = 42;
constexpr WORD kBuildLogCode = 5009;
constexpr BYTE kScanTypeRdt = 5;
// The per-die counters cover channels and CEs 0-3 and LUNs 0-15.
constexpr BYTE kDieCh = 4, kDieCe = 4, kDieLun = 16;

// Flattens a die address into the 256-entry counter arrays: CH1 CE2 LUN3 gives (1 x 4 + 2) x 16 +
// 3 = 99. It has no range check of its own, so addresses from outside go through HasDieSlot first.
std::size_t DieSlot(BYTE ch, BYTE ce, BYTE lun) { return (std::size_t{ch} * kDieCe + ce) * kDieLun + lun; }
bool HasDieSlot(BYTE ch, BYTE ce, BYTE lun) { return ch < kDieCh && ce < kDieCe && lun < kDieLun; }

void Log(CLogManage* log, BYTE level, const char* func, const std::string& text, WORD code, int line) {
    if (log != nullptr) log->WriteDebugLog(level, level == LOG_TRACE ? "" : "drenvik", func, text, code, line);
}

WORD TotalBlocks(const CBaseFlashConf* flash) {
    return static_cast<WORD>(flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun);
}

// Gathers the borrowed pointers for one Init. Without a normal record the SLC record stands in for
// it, so pTlcInfo is null only if both are.
OFFICIAL_ALG_INPUT AlgInput(const TABLE_BUILD_INPUT& in, bool capList) {
    OFFICIAL_ALG_INPUT oi;
    oi.pMcu = in.mcu;
    oi.pSlcInfo = in.slc;
    oi.pTlcInfo = in.normal != nullptr ? in.normal : in.slc;
    oi.pFlash = in.flash;
    oi.pExt = in.ext;
    oi.pExtFlash = in.extFlash;
    oi.pSettings = in.settings;
    oi.pSet = in.set;
    oi.pLog = in.log;
    oi.pBlkMap = in.blkMap;
    oi.pCode = in.code;
    oi.pDisk = in.disk;
    oi.pFdlFactory = in.fdl;
    oi.bCapList = capList;
    return oi;
}

// Also used after a failed Init, so the report shows whatever figures the plan reached; a plan
// without a zone object gives 0 data blocks.
void ReadPlan(const COfficialAlg& alg, CAP_CHECK_OUT& out) {
    alg.GetZoneAddrInfo(out.zoneCh, out.zoneCe, out.zoneLun, out.zoneBlk, out.zoneTabBlks);
    out.userSectors = alg.GetBlkSecCnt();
    out.dataBlks = alg.Zone() != nullptr ? alg.Zone()->m_dwDataBlkCnt : 0;
}

// CheckCap's body, with the driver of the successful Init handed out.
bool CheckCapWith(const TABLE_BUILD_INPUT& in, CAP_CHECK_OUT& out, std::unique_ptr<COfficialAlg>& alg) {
    Log(in.log, LOG_TRACE, "!CheckCap", "officialAlg.Init.", 0, 0);
    const _STR_CAPACITY_INFO cap = in.settings->GetCapacity();
    // A list whose first character is NUL counts as no list, just like an empty one.
    out.capList = !cap.CAP.empty() && cap.CAP.front() != 0;
    alg = std::make_unique<COfficialAlg>();
    if (!alg->Init(AlgInput(in, out.capList))) {
        // The second attempt gets a new driver, so nothing the failed Init left behind can leak
        // into it. It runs even if no list was configured, then with the same input as the first.
        alg = std::make_unique<COfficialAlg>();
        out.capList = false;
        if (!alg->Init(AlgInput(in, false))) {
            ReadPlan(*alg, out);
            // The plan's own code goes in before the step's 41, so the cause precedes the
            // consequence.
            in.err->SetErrorCode(GetOfficialAlgPartName(), static_cast<short>(alg->GetFirstErrorCode()));
            in.err->SetErrorCode(kDrenvik, kErrCapInit);
            Log(in.log, LOG_ERROR, "!CheckCap", "officialAlg.Init fail", kErrCapInit, __LINE__);
            return false;
        }
    }
    ReadPlan(*alg, out);
    // Dividing first drops the remainder below 100 sectors: 1950 sectors give 19 x 92 = 1748, not
    // 1794. A plan that holds exactly this many sectors passes.
    const ULONGLONG want = in.settings->GetDiskCapSectors64() / 100 * 92;
    if (want > out.userSectors) {
        in.err->SetErrorCode(kDrenvik, kErrCapShort);
        Log(in.log, LOG_ERROR, "!CheckCap",
            "capacity " + std::to_string(want) + " sectors (92 %) above the plan's " + std::to_string(out.userSectors),
            kErrCapShort, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

std::optional<CODE_TYPE> NandBootCodeType(DWORD coreType) {
    switch (coreType) {
        case 0:
        case 1: return E_MP_SINGLE_CODE;
        case 2: return E_MP_DUAL_CODE;
        case 3: return E_MP_GOCACHE_CODE;
        default: return std::nullopt;
    }
}

bool BuildAABoot(const _STR_DEVICE_INFO* slc, CAddrManagerBasic* addr, CBaseFlashConf* flash,
                 const std::string& cfgPath, CCodeManage* code, CErrorCode* err, NAND_BOOT_BUILD& out) {
    const std::optional<CODE_TYPE> type = NandBootCodeType(CSettingConf::GetInstance()->GetCsBtCoreType());
    ZelTableManager::CODE_MAP codeMap;
    const CStepErrorSince since(nullptr, code);
    // The test on type comes first because *type may only be read when a code was chosen.
    if (!type || !code->GetCodeDataInfo(*type, codeMap)) {
        // A core type outside the table leaves the code manager without an error.
        (void)since.RecordArisen(err);
        err->SetErrorCode(kDrenvik, kErrBoot);
        return false;
    }
    // The writer goes into out before anything can fail, so after a failed build the caller still
    // has it together with writerErr. Init receives the address of out.writerErr, so out should
    // stay where it is while the writer is in use.
    out.writer = std::make_unique<CTarqAABoot>(cfgPath);
    out.writer->Init(flash, slc, codeMap, addr, &out.writerErr, PublicW32::GetModulePath() + "\\UI_3", 0);
    if (out.writer->BuildBoot(out.maps) == 0) {
        err->SetErrorCode(kDrenvik, kErrBoot);
        return false;
    }
    return true;
}

bool CheckCap(const TABLE_BUILD_INPUT& in, CAP_CHECK_OUT& out) {
    if (in.settings == nullptr || in.err == nullptr || in.flash == nullptr) return false;
    std::unique_ptr<COfficialAlg> alg;
    return CheckCapWith(in, out, alg);
}

// Works in three stages: the trial plan, the per-die figures with the balance check, then the ECC
// sort. The balance check leaves each die a margin, and the sort spends it. The figures in out
// come from the first plan and are not refreshed after the sort, whose trial plans write to a
// local result.
bool CheckCapAndEcc(const TABLE_BUILD_INPUT& in, const std::vector<_STR_BAD_BLK_ITEM>& badList, WORD eccTh,
                    CAP_CHECK_OUT& out, std::int32_t& sortedOut) {
    sortedOut = 0;
    if (in.settings == nullptr || in.err == nullptr || in.flash == nullptr || in.slc == nullptr ||
        in.disk == nullptr)
        return false;
    // Read before the first trial plan, so that restore can bring the flash record back to the
    // total the caller had. A total of 0 is never written back.
    const WORD savedTotal = TotalBlocks(in.flash);
    const auto restore = [&] {
        if (savedTotal != 0 && TotalBlocks(in.flash) != savedTotal) SetBlkNumInfo(in.flash, savedTotal);
    };
    if (!CheckCap(in, out)) {
        Log(in.log, LOG_ERROR, "BuildOfficialAlg", "Init OfficialAlg fail", kBuildLogCode, __LINE__);
        return false;
    }
    _STR_RDT_PARAM rdt{};
    in.settings->GetRdtParam(&rdt);
    const bool balanceCheck = rdt.LUN_CAP_BALANCE_CHECK != 0;
    // The sort needs both its switch and scan type 5; with neither check active the capacity
    // result alone decides.
    const bool eccSort = rdt.ECC_SORT_CHECK != 0 && in.settings->GetScanType() == kScanTypeRdt;
    if (!balanceCheck && !eccSort) {
        restore();
        return true;
    }

    // The figures, over the drive's dies.
    const BYTE luns = in.flash->m_tFlashParam.byLunOfChip;
    const std::uint64_t dies = std::uint64_t{in.disk->tChannelModel.byChannelNum} * in.disk->tCeModel.byCeNum * luns;
    // Rounded down: 8000 data blocks over 4 channels x 2 CEs x 2 LUNs = 16 dies make a share of
    // 500. A drive model without dies gives 0 instead of a division by zero.
    const std::uint64_t share = dies != 0 ? out.dataBlks / dies : 0;
    std::array<DWORD, std::size_t{kDieCh} * kDieCe * kDieLun> bad{};
    // Entries outside the counter grid are skipped here but still count in badList.size() below,
    // so they reduce the drive's spare without being charged to a die. An entry listed twice
    // counts twice.
    for (const _STR_BAD_BLK_ITEM& b : badList)
        if (HasDieSlot(b.byCh, b.byCe, b.byLun)) ++bad[DieSlot(b.byCh, b.byCe, b.byLun)];
    // strnlen bounds the copy, since the ID may fill its array without a terminating NUL.
    std::string flashId(in.disk->szFlashId, strnlen(in.disk->szFlashId, sizeof in.disk->szFlashId));
    const _STR_EXTEND_FLASH_INFO* driveExt =
        in.extFlash != nullptr ? in.extFlash->GetFlashInfo(flashId.c_str(), in.settings->GetFlashSelect()) : in.ext;
    if (driveExt == nullptr) driveExt = in.ext;
    const std::uint64_t sectorsPerBlk =
        driveExt != nullptr ? std::uint64_t{driveExt->wAlgUsePageOfBlk} * in.flash->m_tFlashParam.bySectorOfPage : 0;
    // This figure is the divisor for the balance below, so zero has to end the check here.
    if (sectorsPerBlk == 0) {
        Log(in.log, LOG_ERROR, "BuildOfficialAlg", "no sectors per block for the LUN balance", kBuildLogCode, __LINE__);
        restore();
        return false;
    }
    // The capacity of LUN_CAP_BALANCE_SIZE GB by the IDEMA formula, in blocks.
    const std::int64_t gb = static_cast<std::int64_t>(rdt.LUN_CAP_BALANCE_SIZE);
    // For 1 GB this is -49 x 1953504 + 97696368 = 1974672 sectors; at 18432 sectors per block that
    // makes 107 blocks. The arithmetic is signed because gb - 50 is negative for small sizes, and
    // a result not above zero becomes a balance of 0.
    const std::int64_t balanceSectors = (gb - 50) * 1953504 + 97696368;
    const std::uint64_t balance = balanceSectors > 0 ? static_cast<std::uint64_t>(balanceSectors) / sectorsPerBlk : 0;
    const std::uint64_t total = std::uint64_t{savedTotal};
    // Blocks left on the whole drive after the bad ones and the data zone: 16 dies of 1000 blocks,
    // 200 bad and 8000 for data leave 7800. It is signed so that a shortage shows as a negative
    // number, which then becomes 0 spare instead of a huge unsigned value.
    const std::int64_t spareAll = static_cast<std::int64_t>(total * dies) - static_cast<std::int64_t>(badList.size()) -
                                  static_cast<std::int64_t>(out.dataBlks);
    std::uint64_t spare = spareAll > 0 ? static_cast<std::uint64_t>(spareAll) : 0;

    // How many more good blocks each die can lose before it reaches its floor. Slots the balance
    // loop doesn't visit stay 0, and with the balance check on, the sort takes nothing from such
    // dies.
    std::array<std::int64_t, std::size_t{kDieCh} * kDieCe * kDieLun> margin{};
    if (balanceCheck) {
        // A die may fall short of its share by the balance; a balance above
        // the share lets every die pass.
        const std::uint64_t floor = share > balance ? share - balance : 0;
        for (BYTE ch = 0; ch < kDieCh; ++ch)
            for (BYTE ce = 0; ce < kDieCe; ++ce)
                for (BYTE lun = 0; lun < luns && lun < kDieLun; ++lun) {
                    if (!IsValidLun(in.slc, ch, ce, lun)) continue;
                    const std::uint64_t b = bad[DieSlot(ch, ce, lun)];
                    const std::uint64_t good = total > b ? total - b : 0;
                    // The first die below the floor ends the check, so the log names that one
                    // only. A die exactly on the floor passes with a margin of 0.
                    if (good < floor) {
                        Log(in.log, LOG_ERROR, "BuildOfficialAlg",
                            "CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " LUN" + std::to_string(lun) +
                                ": " + std::to_string(good) + " good blocks, below " + std::to_string(floor) +
                                " (share " + std::to_string(share) + ", balance " + std::to_string(balance) + ")",
                            kBuildLogCode, __LINE__);
                        restore();
                        return false;
                    }
                    // Example: 980 good blocks, share 900 and balance 100 give a floor of 800 and
                    // a margin of 980 + 100 - 900 = 180.
                    margin[DieSlot(ch, ce, lun)] = static_cast<std::int64_t>(good + balance) -
                                                   static_cast<std::int64_t>(share);
                }
    }

    // Levels are read from the normal record, but the marks go into the SLC record; without a
    // normal record there is nothing to sort.
    if (eccSort && in.normal != nullptr) {
        struct Entry {
            BYTE ch, ce, lun;
            DWORD blk;
        };
        const DWORD n = rdt.ECC_SORT_VALUE;
        const DWORD x = eccTh;
        // Levels from x - n up to below x; with n above x there are none.
        std::vector<std::vector<Entry>> buckets(n <= x ? n : 0);
        if (!buckets.empty()) {
            ForEachPopulated(in.normal, [&](BYTE ch, BYTE ce, BYTE lun) {
                const CLunDevInfo* rec = GetLunDevInfo(in.normal, ch, ce, lun);
                if (rec == nullptr) return true;
                for (DWORD m = 0; m < rec->blocks.size(); ++m) {
                    const DWORD v = rec->blocks[m].byFlag;
                    // A block of level 57 lands in bucket 57 + 5 - 60 = 2. Adding n before
                    // subtracting x keeps the unsigned index from wrapping, and the first test
                    // guarantees the sum reaches x.
                    if (v + n >= x && v < x) buckets[v + n - x].push_back({ch, ce, lun, m});
                }
                return true;
            });
        }
        // The test comes before the decrement, so the body sees the last bucket first and bucket 0
        // last, with no unsigned wrap at zero.
        for (DWORD b = static_cast<DWORD>(buckets.size()); b-- > 0;) {
            if (buckets[b].empty()) continue;
            if (spare == 0) break;
            std::vector<Entry> marked;
            for (const Entry& e : buckets[b]) {
                // The spare may run out inside a level; the blocks marked so far still go through
                // the trial plan below.
                if (spare == 0) break;
                std::int64_t* dieMargin = nullptr;
                if (balanceCheck) {
                    // With the balance check on, a block may only go if its die has a known margin
                    // above zero. A die with margin 1 gives up one block and is then passed over,
                    // which keeps it from sinking below its floor.
                    if (!HasDieSlot(e.ch, e.ce, e.lun)) continue;
                    dieMargin = &margin[DieSlot(e.ch, e.ce, e.lun)];
                    if (*dieMargin <= 0) continue;
                }
                CLunDevInfo* rec = GetLunDevInfo(in.slc, e.ch, e.ce, e.lun);
                // The two records may differ in length, so the block number from the normal record
                // is checked against the SLC one.
                if (rec == nullptr || e.blk >= rec->blocks.size()) continue;
                rec->blocks[e.blk].byFlag = 0xFF;
                // Remembered per level, because a level is kept or undone as a whole.
                marked.push_back(e);
                ++sortedOut;
                --spare;
                if (dieMargin != nullptr) --*dieMargin;
            }
            // The trial must plan on the caller's block total, so any change left in the flash
            // record is undone first.
            restore();
            // A failed trial here only ends the sort, so its codes go to a scratch holder and the
            // caller's error stays as it was. The trial still writes to the shared log, where it
            // can leave error lines although the step succeeds.
            CSSDErrorCode scratch;
            TABLE_BUILD_INPUT again = in;
            again.err = &scratch;
            CAP_CHECK_OUT trial;
            if (CheckCap(again, trial)) continue;
            // The level breaks the capacity: its blocks come back and the sort ends.
            for (const Entry& e : marked) {
                // Writes the level back from the bucket number: 60 - 5 + 2 = 57 for bucket 2, the
                // level read from the normal record. The spare and margin counts aren't given
                // back, which is harmless only because the loop ends here.
                GetLunDevInfo(in.slc, e.ch, e.ce, e.lun)->blocks[e.blk].byFlag = static_cast<BYTE>(x - n + b);
                --sortedOut;
            }
            Log(in.log, LOG_TRACE, "BuildOfficialAlg",
                "ECC level " + std::to_string(x - n + b) + " kept: the capacity needs its blocks", 0, 0);
            break;
        }
    }
    restore();
    return true;
}

// Collects first and distributes afterwards: the ordered map sorts by channel, then CE, then boot
// number, so each channel's list comes out in CE order whatever the order of the input. emplace
// keeps the first index record seen for a key and ignores repeats. Boot number 0 goes to map A and
// every other number to map B.
void BootTableBlkMaps(const std::vector<TAB_MAP>& bootMaps, UDP_TAB_BLK_MAP& mapA, UDP_TAB_BLK_MAP& mapB) {
    std::map<std::pair<DWORD, DWORD>, ALG_BLK_ADDR> blocks;  // (ch << 8 | ce, boot number)
    for (const TAB_MAP& m : bootMaps)
        for (const _STR_TAB_ADDR_INFO& r : m)
            if (r.dwTabKind == TAB_KIND_BOOT_INDEX)
                blocks.emplace(std::pair<DWORD, DWORD>{DWORD{r.byCh} << 8 | r.byCe, r.dwBootNo},
                               ALG_BLK_ADDR{r.byCh, r.byCe, r.byLun, 0, r.dwBlock, r.dwPage});
    for (const auto& [key, a] : blocks) (key.second == 0 ? mapA : mapB)[a.byCh].push_back(a);
}

bool BuildOfficialAlg(const TABLE_BUILD_INPUT& in, COfficialAlg& alg, const std::vector<_STR_BAD_BLK_ITEM>& badList,
                      WORD eccTh, TABLE_BUILD_ARGS& args, CAP_CHECK_OUT& cap, std::int32_t& sortedOut) {
    if (in.settings == nullptr) return false;
    if (!CheckCapAndEcc(in, badList, eccTh, cap, sortedOut)) {
        // Without the capacity list, so that the driver can still come up and carry the check's
        // error. If this Init fails as well, the driver's error is left as Init set it.
        if (!alg.Init(AlgInput(in, false))) {
            Log(in.log, LOG_ERROR, "BuildOfficialAlg", "Init OfficialAlg fail", kBuildLogCode, __LINE__);
            return false;
        }
        alg.SetError(OA_ERR_CAP_ECC);  // the first code too while none is set
        Log(in.log, LOG_ERROR, "BuildOfficialAlg", "CheckCapAndEcc fail", kBuildLogCode, __LINE__);
        return false;
    }
    // cap.capList is false if the trial plan only worked without the list, so the real Init
    // follows the variant that passed.
    if (!alg.Init(AlgInput(in, cap.capList))) {
        Log(in.log, LOG_ERROR, "BuildOfficialAlg", "Init OfficialAlg fail", kBuildLogCode, __LINE__);
        return false;
    }
    UDP_TAB_BLK_MAP mapA, mapB;
    if (args.bootMaps != nullptr) BootTableBlkMaps(*args.bootMaps, mapA, mapB);
    // The zone block counts the firmware's table zone starts with.
    const UDP_ZONE_BLK_CNT zoneCnt{{4, 2, 2, 1, 1}, 1};
    BUILD_ALG_TABLE_ARGS a;
    a.pTabMaps = args.tabMaps;
    a.pG3List = args.udpList;
    a.pG0List = args.g0List;
    a.pOut = args.udpOut;
    // Both maps and zoneCnt are locals of this function, so the pointers in the argument block are
    // good for this call only.
    a.pMapA = &mapA;
    a.pMapB = &mapB;
    a.pZoneCnt = &zoneCnt;
    a.dwBindArg = 1;
    a.pLog = in.log;
    a.dwSeqLow = args.seqLow;
    a.dwSeqHigh = args.seqHigh;
    if (!alg.BuildAlgTable(a)) {
        Log(in.log, LOG_ERROR, "BuildOfficialAlg", "Build AlgTable fail", kBuildLogCode, __LINE__);
        return false;
    }
    BYTE ch = 0, ce = 0, lun = 0;
    // Filled only after a successful build; the die address that comes with the two values is
    // dropped.
    alg.GetZoneAddrInfo(ch, ce, lun, args.zoneValues[0], args.zoneValues[1]);
    return true;
}

bool MergeAllMap(DWORD realPagesOfBlock, std::vector<TAB_MAP>& out, const std::vector<const std::vector<TAB_MAP>*>& in,
                 std::vector<_STR_TAB_ADDR_INFO>* collisions) {
    out.clear();
    bool ok = true;
    const auto dieOf = [](const _STR_TAB_ADDR_INFO& r) { return MakeLunKey(r.byCh, r.byCe, r.byLun, 0); };
    for (const std::vector<TAB_MAP>* list : in) {
        if (list == nullptr) continue;
        for (const TAB_MAP& m : *list) {
            // dieOf reads a map's first request, so an empty map must not get into out.
            if (m.empty()) continue;
            const DWORD die = dieOf(*m.begin());
            auto it = std::find_if(out.begin(), out.end(), [&](const TAB_MAP& o) { return dieOf(*o.begin()) == die; });
            if (it == out.end()) {
                out.push_back(m);
                continue;
            }
            std::vector<_STR_TAB_ADDR_INFO> lost;
            // A collision doesn't stop the merge: the remaining maps are still taken in, and
            // collisions gathers the losers of every list.
            if (!it->Merge(m, &lost)) {
                ok = false;
                if (collisions != nullptr) collisions->insert(collisions->end(), lost.begin(), lost.end());
            }
        }
    }
    // The pages a block's first request leaves before it.
    for (TAB_MAP& m : out) {
        // The copies wait in a separate list so that the loop below doesn't walk over pages it has
        // just added.
        std::vector<_STR_TAB_ADDR_INFO> fill;
        bool first = true;
        DWORD prevBlock = 0;
        for (const _STR_TAB_ADDR_INFO& r : m) {
            // Relies on the map keeping the requests of a block together, lowest page first. The
            // first flag is needed because block 0 would otherwise match prevBlock's starting
            // value and be missed.
            if (r.wPieceCnt != 0 && (first || r.dwBlock != prevBlock)) {
                for (DWORD p = 0; p < r.wPieceCnt; ++p) {
                    _STR_TAB_ADDR_INFO copy = r;
                    copy.dwPage = p;
                    // For block 10 with 576 pages per block and a count of 4, the copies take
                    // pages 0 to 3 and rows 5760 to 5763. All other fields stay those of the
                    // block's first request.
                    copy.dwRow = copy.dwRowAgain = r.dwBlock * realPagesOfBlock + p;
                    fill.push_back(copy);
                }
            }
            first = false;
            prevBlock = r.dwBlock;
        }
        // A page that holds a request already keeps it.
        for (const _STR_TAB_ADDR_INFO& c : fill) (void)m.Insert(c);
    }
    return ok;
}
