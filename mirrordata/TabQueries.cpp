// The facade's queries that read the FTL tables themselves: single table
// clusters, the three-level L2P lookup, the bind map and the logical write
// count for production, and the diagnostic walks that log and dump what the
// L2P, wear and cluster-status tables hold.
//
// Table clusters are T x 512 bytes, T the byte at G3 UDP 6361; the value
// 0xFFFFFFFF in an address field means "none". Everything taken from the
// drive that indexes a buffer (first-level entries, positions inside a
// cluster, the cluster-status entry) is checked against that buffer first.
//
// The walks keep their UDP and index copies in the object, so two facades
// may walk at once; their dump files are shared (one folder, \UI_3\ of the
// tool root), so one process-wide lock covers a walk from deleting its files
// to its last append.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "common/FileOp/FileOp.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/IODriver.h"
#include "platform/file.h"
#include "drivemodel/ChCeLunNo.h"

using AnalysisLayerDef::T_BADBLK_BINDMAP_DATA;
using AnalysisLayerDef::T_TAB_CLST_2KB_INDEX;
using AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T;
using MirrorDataMgrDef::_RWE_REQUEST;
using osmerel::LogError;
using osmerel::LogInfo;

namespace {

constexpr ULONG kNone = 0xFFFFFFFF;
// Sectors of a table cluster.
constexpr std::size_t kTabSectors = UdpG3::GEOMETRY + UdpG3::Geo::T;  // 6361
// The cluster-status lookup: mask and shift of the cluster number, mask of the bit number.
constexpr std::size_t kCsClstMask = UdpG3::GEOMETRY + UdpG3::Geo::W68;     // 6428
constexpr std::size_t kCsClstShift = UdpG3::GEOMETRY + UdpG3::Geo::B180;   // 6540
constexpr std::size_t kCsBitMask = UdpG3::GEOMETRY + UdpG3::Geo::W60;      // 6420
constexpr DWORD kCsTabBase = 0x40000;
// The bind map's first cluster address: bind address 0 of the table-block region.
constexpr std::size_t kBindMapAddr = UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ADDRS;  // 6144
static_assert(kBindMapAddr == 6144 && UdpG3::VIRTUAL_GROUP_CNT == 6160);
// Entries a walk looks at per table cluster.
constexpr DWORD kWalkEntries = 512;
constexpr DWORD kL2PFirstLevel = AnalysisLayerDef::IndexField::L2P_TAB_ADDR_NUM;

const char kRowConvFail[] = "Row addr conversion fail!";
const char kNoUdpMgr[] = "Get UDP manager fail!";

// The dump files of the walks, in \UI_3\ of the tool root.
const char kL2PTab1[] = "m_dL2PTab2IndxAddr_Tab1.dat";
const char kL2PTab2[] = "m_dL2PTab2IndxAddr_Tab2.dat";
const char kL2PTab1User[] = "m_Tab1_USERDATA.dat";
const char kL2PTab2User[] = "m_Tab2_USERDATA.dat";
const char kWearTab[] = "Load_dWearTab2IndxAddr.dat";
const char kWearTabUser[] = "dWearTab2IndxAddr_USERDATA.dat";

std::mutex& DumpLock() {
    static std::mutex lock;
    return lock;
}

std::string DumpFolder() { return PublicW32::GetModulePath() + "\\UI_3\\"; }

void DeleteDumps(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::string path = DumpFolder() + name;
        if (PublicW32::IsFileExist(path) && !plat::DeleteFile(path)) LogError("Delete %s fail!", path.c_str());
    }
}

void AppendDump(const char* name, const void* data, std::size_t len) {
    if (len == 0) return;
    PublicW32::CreateMultiDir(DumpFolder());
    const std::string path = DumpFolder() + name;
    if (!PublicW32::SaveBuffToFile(path.c_str(), data, len, false)) LogError("Append to %s fail!", path.c_str());
}

DWORD DWordAt(const std::vector<BYTE>& buf, std::size_t i) { return LeLoad32(buf.data(), 4 * i); }

}  // namespace

// How reading one cluster ended.
enum class ClstRead { Ok, NoRow, Failed };

// Reads cluster clst into req (its buffer owned by req) the way the table
// queries do: the address split in table layout, the row without word-line
// conversion, a split read of T x 512 bytes at the cluster's offset.
static ClstRead ReadClst(osmerel::CAlgTabMirrorDataMgr& algTab, ULONG clst, _RWE_REQUEST& req) {
    osmerel::CLST_POS pos;
    if (!algTab.DecomposeClstAddr(clst, pos, true) || pos.byChannel == CHCELUN_NONE || pos.byCe == CHCELUN_NONE ||
        pos.byLun == CHCELUN_NONE)
        return ClstRead::NoRow;
    DWORD page = pos.dwPage, row = 0;
    if (!algTab.RowOfBlockPage(page, false, pos.dwBlock, row)) return ClstRead::NoRow;
    return algTab.ReadTabClst(req, clst) ? ClstRead::Ok : ClstRead::Failed;
}

e_Bool C4KAlgMirrorDataMgr::GetTabClstData(ULONG clst, BYTE* dst, ULONG len) {
    if (!InitAlgTabMirrorDataMgr() || dst == nullptr) return false;
    const DWORD clstLen = m_pUDPMirrorDataMgr->GetG3Udp().Byte(kTabSectors) * 512u;
    if (clstLen == 0 || len < clstLen) {
        LogError("Table cluster 0x%08X: buffer of %u bytes for a cluster of %u; not read", clst, len, clstLen);
        return false;
    }
    _RWE_REQUEST req;
    const ClstRead got = ReadClst(*m_pAlgTabMirrorDataMgr, clst, req);
    if (got == ClstRead::NoRow) LogError("%s", kRowConvFail);
    const bool ok = got == ClstRead::Ok && req.pDataBuff != nullptr && req.dwDataLen == clstLen;
    if (ok) std::copy_n(req.pDataBuff, clstLen, dst);
    ReleaseRweRequest(req);
    return ok;
}

e_Bool C4KAlgMirrorDataMgr::GetPhyAddrByLgAddr(ULONG lg, ULONG& phy) {
    UNIVERSAL_DISK_PARAM_T udp;
    if (!GetUdp(udp) || !InitAlgTabMirrorDataMgr()) return false;
    const DWORD sectors = udp.Byte(kTabSectors);
    if (sectors == 0) {
        LogError("L2P lookup: table clusters of 0 sectors");
        return false;
    }
    const DWORD entries = sectors * 128;  // dwords per cluster
    const DWORD u = lg / 8;               // the tables map 4 KiB units
    const DWORD i2 = u % entries, i1 = (u / entries) % entries, i0 = (u / entries) / entries;
    if (i0 >= kL2PFirstLevel) {
        LogError("L2P lookup of 0x%08X: first-level entry %u beyond %u", lg, i0, kL2PFirstLevel);
        return false;
    }
    const T_TAB_CLST_2KB_INDEX& index = m_pAlgTabMirrorDataMgr->GetIndex();
    const DWORD t1 = index.DWord(AnalysisLayerDef::IndexField::L2P_TAB_ADDR + 4u * i0);
    if (t1 == kNone) {
        phy = kNone;
        return true;
    }
    std::vector<BYTE> clst(entries * 4u);
    if (!GetTabClstData(t1, clst.data(), static_cast<ULONG>(clst.size()))) return false;
    const DWORD t2 = DWordAt(clst, i1);
    if (t2 == kNone) {
        phy = kNone;
        return true;
    }
    if (!GetTabClstData(t2, clst.data(), static_cast<ULONG>(clst.size()))) return false;
    phy = DWordAt(clst, i2);
    return true;
}

e_Bool C4KAlgMirrorDataMgr::GetVirtualBindMapInfo(T_BADBLK_BINDMAP_DATA& m) {
    UNIVERSAL_DISK_PARAM_T udp;
    if (!GetUdp(udp)) return false;
    if (udp.DWord(UdpG3::VIRTUAL_GROUP_CNT) == 0) return false;  // the drive has no bind map
    if (!InitAlgTabMirrorDataMgr()) return false;
    const std::size_t clstLen = udp.Byte(kTabSectors) * std::size_t{512};
    if (clstLen == 0) {
        LogError("Bind map: table clusters of 0 sectors");
        return false;
    }
    const DWORD first = udp.DWord(kBindMapAddr);
    for (std::size_t done = 0, i = 0; done < BindMap::SIZE; ++i) {
        _RWE_REQUEST req;
        const DWORD addr = static_cast<DWORD>(first + i);
        if (!m_pAlgTabMirrorDataMgr->ReadTabClst(req, addr) || req.pDataBuff == nullptr || req.dwDataLen == 0) {
            LogError("Bind map: cluster %zu at 0x%08X could not be read", i, addr);
            ReleaseRweRequest(req);
            return false;
        }
        const std::size_t n = std::min({clstLen, BindMap::SIZE - done, std::size_t{req.dwDataLen}});
        std::copy_n(req.pDataBuff, n, m.bytes.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
        ReleaseRweRequest(req);
    }
    const DWORD hash = PublicW32::CalcHash33(m.bytes.data(), BindMap::HASH1, BindMap::HASH_SEED);
    if (hash == m.DWord(BindMap::HASH1)) return true;
    LogError("Bind map hash 0x%08X, stored 0x%08X", hash, m.DWord(BindMap::HASH1));
    return false;
}

e_Bool C4KAlgMirrorDataMgr::GetLgWrCont(u64& n) {
    if (!InitAlgTabMirrorDataMgr()) return false;
    const T_TAB_CLST_2KB_INDEX& index = m_pAlgTabMirrorDataMgr->GetIndex();
    n = u64{index.DWord(AnalysisLayerDef::IndexField::LG_WR_COUNT)} |
        u64{index.DWord(AnalysisLayerDef::IndexField::LG_WR_COUNT + 4)} << 32;
    return true;
}

e_Bool C4KAlgMirrorDataMgr::ShowEccStats(WORD* stats, BYTE count) {
    if (stats == nullptr) return false;
    std::string lines;
    char line[32];
    for (int k = 0; k < count; ++k) {
        switch (MirrorDataMgrDef::EccOutcomeOf(stats[k])) {
            case MirrorDataMgrDef::EccOutcome::Uncorrectable: std::snprintf(line, sizeof line, "Dma %d >Fail  ", k); break;
            case MirrorDataMgrDef::EccOutcome::AllOne: std::snprintf(line, sizeof line, "Dma %d >ALLONE", k); break;
            case MirrorDataMgrDef::EccOutcome::AllZero: std::snprintf(line, sizeof line, "Dma %d >ALLZERO", k); break;
            case MirrorDataMgrDef::EccOutcome::Clean: continue;
        }
        lines += line;
    }
    if (lines.empty()) return false;
    LogInfo("%s", lines.c_str());
    return true;
}

e_Bool C4KAlgMirrorDataMgr::CmpU32_DataSame(ULONG* p, ULONG n) {
    LogInfo("Start to compare data.....");
    for (ULONG i = 0; p != nullptr && i < n; ++i) {
        if (p[i] == kNone) continue;
        for (ULONG j = i + 1; j < n; ++j)
            if (p[j] == p[i]) LogInfo("CmpU32_DataSame Same pRam[%u][%u] <<< = 0x%x", i, j, p[i]);
    }
    LogInfo("Finish comparing data.....");
    return true;
}

// ---- the walks ------------------------------------------------------------

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Entries of a cluster a walk looks at: 512, fewer when the cluster is smaller.
DWORD WalkEntriesOf(const std::vector<BYTE>& clst) {
    return std::min<DWORD>(kWalkEntries, static_cast<DWORD>(clst.size() / 4));
}

// One walk: the facade (for its ECC-status lines), its alg-table analyser
// and the walk's index copy.
struct Walk {
    C4KAlgMirrorDataMgr& mgr;
    osmerel::CAlgTabMirrorDataMgr& algTab;
    const T_TAB_CLST_2KB_INDEX& index;

    // One cluster: false for a failed row conversion (logged). Abnormal or
    // failed reads log failLine; a failed read leaves data and user empty.
    bool Read(ULONG clst, std::vector<BYTE>& data, std::vector<BYTE>& user, const std::string& failLine) const {
        data.clear();
        user.clear();
        _RWE_REQUEST req;
        const ClstRead got = ReadClst(algTab, clst, req);
        if (got == ClstRead::NoRow) {
            LogError("%s", kRowConvFail);
            return false;
        }
        // The count is the low byte of the status length, as the firmware's tools count it.
        const BYTE count = static_cast<BYTE>(static_cast<BYTE>(req.EccStatusLen()) / 2);
        const bool abnormal = got == ClstRead::Failed || mgr.ShowEccStats(req.eccStatus.data(), count);
        if (abnormal) LogError("%s", failLine.c_str());
        if (got == ClstRead::Ok && req.pDataBuff != nullptr) {
            data.assign(req.pDataBuff, req.pDataBuff + req.dwDataLen);
            user = req.userData;
        }
        ReleaseRweRequest(req);
        return true;
    }

    // The two-level L2P walk: visit(i, j, cluster) for every second-level
    // cluster read; the dump files appended when dump is set.
    template <typename Visit>
    bool L2P(bool dump, Visit visit) const {
        std::vector<BYTE> tab1, user1, tab2, user2;
        for (DWORD i = 0; i < kL2PFirstLevel; ++i) {
            const DWORD t1 = index.DWord(AnalysisLayerDef::IndexField::L2P_TAB_ADDR + 4u * i);
            if (t1 == kNone) continue;
            if (!Read(t1, tab1, user1, Format("L2p-finding-g_Index.m_dL2PTab2IndxAddr[%u] <<<Load Fail  = 0x%x", i, t1)))
                return false;
            if (dump) {
                AppendDump(kL2PTab1, tab1.data(), tab1.size());
                AppendDump(kL2PTab1User, user1.data(), user1.size());
            }
            for (DWORD j = 0; j < WalkEntriesOf(tab1); ++j) {
                const DWORD t2 = DWordAt(tab1, j);
                if (t2 == kNone) continue;
                if (!Read(t2, tab2, user2,
                          Format("L2p-finding-g_Index.m_dL2PTab2IndxAddr[%u][%u] <<<Load Fail  = 0x%x", i, j, t2)))
                    continue;  // logged; the next entry may convert
                if (dump) {
                    AppendDump(kL2PTab2, tab2.data(), tab2.size());
                    AppendDump(kL2PTab2User, user2.data(), user2.size());
                }
                visit(i, j, tab2);
            }
        }
        return true;
    }
};

}  // namespace

// What a walk needs: the UDP analyser (and the alg-table analyser behind it),
// copies of the G3 UDP and of the index the firmware holds in RAM, kept in
// the object. Null (logged) without the analysers.
static std::unique_ptr<Walk> BeginWalk(C4KAlgMirrorDataMgr& mgr, osmerel::CUDPMirrorDataMgr* udpMgr,
                                       osmerel::CAlgTabMirrorDataMgr* algTab,
                                       std::unique_ptr<UNIVERSAL_DISK_PARAM_T>& udp,
                                       std::unique_ptr<T_TAB_CLST_2KB_INDEX>& index) {
    if (udpMgr == nullptr || algTab == nullptr) {
        LogError("%s", kNoUdpMgr);
        return nullptr;
    }
    if (!udp) udp = std::make_unique<UNIVERSAL_DISK_PARAM_T>();
    if (!index) index = std::make_unique<T_TAB_CLST_2KB_INDEX>();
    *udp = udpMgr->GetG3Udp();
    // A failed RAM read leaves every address "none": the walk then finds nothing.
    if (!algTab->ReadIndexFromRam(*index) && index->DWord(Index2K::MAGIC) != Index2K::MAGIC_VAL)
        index->Fill(0, Index2K::SIZE, 0xFF);
    return std::make_unique<Walk>(Walk{mgr, *algTab, *index});
}

e_Bool C4KAlgMirrorDataMgr::Find_m_dL2PTab2IndxAddr(ULONG value) {
    LogInfo("finding-L2p-g_Index.m_dL2PTab2IndxAddr Start");
    const auto walk = BeginWalk(*this, m_pUDPMirrorDataMgr.get(), m_pAlgTabMirrorDataMgr.get(), m_pWalkUdp, m_pWalkIndex);
    if (!walk) return false;
    const bool ok = walk->L2P(false, [value](DWORD i, DWORD j, const std::vector<BYTE>& tab2) {
        for (DWORD k = 0; k < WalkEntriesOf(tab2); ++k)
            if (DWordAt(tab2, k) == value)
                LogInfo("L2p-finding-g_Index.m_dL2PTab2IndxAddr[%u][%u][%u]  = 0x%x", i, j, k, value);
    });
    if (!ok) return false;
    LogInfo("finding-L2p-g_Index.m_dL2PTab2IndxAddr Finish!");
    return true;
}

e_Bool C4KAlgMirrorDataMgr::Load_dL2PTab2IndxAddr() {
    LogInfo("finding-L2p-g_Index.m_dL2PTab2IndxAddr Start");
    const auto walk = BeginWalk(*this, m_pUDPMirrorDataMgr.get(), m_pAlgTabMirrorDataMgr.get(), m_pWalkUdp, m_pWalkIndex);
    if (!walk) return false;
    std::lock_guard<std::mutex> hold(DumpLock());
    DeleteDumps({kL2PTab1, kL2PTab2, kL2PTab1User, kL2PTab2User});
    if (!walk->L2P(true, [](DWORD, DWORD, const std::vector<BYTE>&) {})) return false;
    LogInfo("finding-L2p-g_Index.m_dL2PTab2IndxAddr Finish Store,Start to compare data!");
    return true;
}

e_Bool C4KAlgMirrorDataMgr::Load_dWearTab2IndxAddr() {
    LogInfo("finding-g_Index.Load_dWearTab2IndxAddr Start");
    const auto walk = BeginWalk(*this, m_pUDPMirrorDataMgr.get(), m_pAlgTabMirrorDataMgr.get(), m_pWalkUdp, m_pWalkIndex);
    if (!walk) return false;
    std::lock_guard<std::mutex> hold(DumpLock());
    DeleteDumps({kWearTab, kWearTabUser});
    const DWORD t1 = m_pWalkIndex->DWord(AnalysisLayerDef::IndexField::WEAR_TAB_ADDR);
    if (t1 == kNone) return true;
    std::vector<BYTE> tab1, user1, tab2, user2;
    if (!walk->Read(t1, tab1, user1, Format("L2p-finding-g_Index.m_dWearTab2IndxAddr[0] <<<Load Fail  = 0x%x", t1)))
        return false;
    for (DWORD j = 0; j < WalkEntriesOf(tab1); ++j) {
        const DWORD t2 = DWordAt(tab1, j);
        if (t2 == kNone) continue;
        if (!walk->Read(t2, tab2, user2,
                        Format("L2p-finding-g_Index.m_dL2PTab2IndxAddr[%u][%u] <<<Load Fail  = 0x%x", 0u, j, t2)))
            continue;
        AppendDump(kWearTab, tab2.data(), tab2.size());
        AppendDump(kWearTabUser, user2.data(), user2.size());
    }
    return true;
}

e_Bool C4KAlgMirrorDataMgr::Find_PhyAddr_dCSTab2IndxAddr(ULONG block, BYTE ch, BYTE ce, BYTE lun, BYTE page,
                                                         e_Bool mode) {
    LogInfo("finding-L2p-g_Index.Find_PhyAddr_dCSTab2IndxAddr  Start");
    const auto walk = BeginWalk(*this, m_pUDPMirrorDataMgr.get(), m_pAlgTabMirrorDataMgr.get(), m_pWalkUdp, m_pWalkIndex);
    if (!walk) return false;
    const UNIVERSAL_DISK_PARAM_T& udp = *m_pWalkUdp;
    DWORD p = kNone;
    const unsigned long long pageInLun =
        1ull * block * osmerel::GetBlockPageSpan(m_pFlashConf.get()) + page;
    if (pageInLun > 0xFFFFFFFFu ||
        !m_pAlgTabMirrorDataMgr->ComposeClstAddr(ch, ce, lun, 0, static_cast<DWORD>(pageInLun), mode, p))
        p = kNone;
    if (p == kNone) return true;

    const DWORD shift = udp.Byte(kCsClstShift);
    const DWORD masked = p & udp.DWord(kCsClstMask);
    const DWORD t = (shift < 32 ? masked >> shift : 0) + kCsTabBase;
    const std::size_t entryOfs = AnalysisLayerDef::IndexField::L2P_TAB_ADDR + 4ull * (t >> 9);
    const DWORD inClst = t & 0x1FF;
    const DWORD bit = (p & udp.DWord(kCsBitMask)) & 0xFFFF;
    if (entryOfs + 4 > Index2K::SIZE) {
        LogError("Cluster status of 0x%x: table %u beyond the index", p, t >> 9);
        return false;
    }
    const DWORD t1 = m_pWalkIndex->DWord(entryOfs);
    if (t1 == kNone) return true;
    std::vector<BYTE> tab1, user1, tab2, user2;
    if (!walk->Read(t1, tab1, user1, Format("L2p-finding-g_Index.m_dL2PTab2IndxAddr[%u] <<<Load Fail  ", t >> 9)))
        return false;
    if (tab1.empty()) return true;  // not read: logged
    if (inClst >= tab1.size() / 4) {
        LogError("Cluster status of 0x%x: entry %u beyond a cluster of %zu bytes", p, inClst, tab1.size());
        return false;
    }
    const DWORD t2 = DWordAt(tab1, inClst);
    if (t2 == kNone) return true;
    if (!walk->Read(t2, tab2, user2, Format("L2p-finding-tab1=[%u] <<<Load Fail ", t2))) return false;
    if (tab2.empty()) return true;
    const std::size_t at = bit / 8;
    if (at >= tab2.size()) {
        LogError("Cluster status of 0x%x: bit %u beyond a cluster of %zu bytes", p, bit, tab2.size());
        return false;
    }
    // The bytes before the status byte, 0 where the cluster starts later.
    auto byteAt = [&](std::size_t back) -> unsigned { return at >= back ? tab2[at - back] : 0u; };
    LogInfo("phyAddrClst 0x%x, -> cs == {%x} ", p, static_cast<unsigned>(tab2[at] & (1u << (bit % 8))));
    LogInfo("SphyClstAddr 0x%x cs string, -> %x,%x,%x,%x ", p, byteAt(3), byteAt(2), byteAt(1), byteAt(0));
    LogInfo("finding-L2p-g_Index.Find_PhyAddr_dCSTab2IndxAddr  Finish");
    return true;
}

e_Bool C4KAlgMirrorDataMgr::AlgTabAnalyze() {
    if (!InitZoneMirrorDataMg()) return false;
    Load_dWearTab2IndxAddr();
    return true;
}
