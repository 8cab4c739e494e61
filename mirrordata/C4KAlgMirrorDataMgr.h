// The one exported class of the mirror-data library (libOsmerel.so): a caller
// that holds an attached drive constructs one object per drive and asks it
// about the firmware tables the drive keeps in its NAND flash - the G3 and G0
// UDP, the boot indexes, the super index and index, the L2P, wear and
// cluster-status tables, the bind map and the zone regions.
//
// The object reads flash through an I/O driver (real drive through the
// caller's command object, or the flash simulator) and hands the parsing to
// five analysers, created lazily one level after the other (base, boot, UDP,
// super block, alg table, zone) the first time a question needs them; a level
// once reached is kept until destruction, a failed step leaves the levels
// below it and is retried by the next call. Reaching the boot level switches
// the drive to the table-reading firmware; the object never switches back.
//
// Errors: every failing operation returns false (null, untouched outputs for
// the void getters) and records the cause in the object's store; the first
// recorded error wins. Codes of its own go under "4KAlgMirrorDataMgr"; errors
// of the code manager and the analysers are taken over with their part name.
//
// Threads and lifetime: one thread at a time uses an object (one per port);
// it holds no lock. The command object is borrowed and must outlive it. The
// object cannot be copied; a move hands everything it owns to the target and
// leaves an empty object whose queries fail with code 6.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mirrordata/MirrorDataDef.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"

class CBaseFlashConf;
class CBasicCMD;
class CCodeManage;
class CErrorCode;

namespace PublicW32 {
class IIniFile;
}

namespace osmerel {
class CAlgTabMirrorDataMgr;
class CBootMirrorDataMgr;
class CZoneMirrorDataMgr;
class CUDPMirrorDataMgr;
class CSuperBlkMirrorDataMgr;
class CIODriver;
}  // namespace osmerel

// Part name of the errors the facade records itself.
constexpr char MIRROR_DATA_MGR_PART[] = "4KAlgMirrorDataMgr";

// Codes the facade records under MIRROR_DATA_MGR_PART.
enum : short {
    MIRROR_ERR_BASE = 6,       // no command object, no channel or CE, unknown flash ID
    MIRROR_ERR_SUPER_BLK = 10, // the super-block analyser could not be set up
    MIRROR_ERR_G3_UDP = 11,    // the G3 UDP could not be read
    MIRROR_ERR_G0_UDP = 12,    // the G0 UDP could not be read
};

// Tests reach the private members through this peer.
struct C4KAlgMirrorDataMgrPeer;

class OSMEREL_API C4KAlgMirrorDataMgr {
  public:
    using u64 = std::uint64_t;
    using WearTab = std::vector<std::vector<std::vector<WORD>>>;
    using WearTabType = std::vector<std::vector<std::vector<MirrorDataMgrDef::E_WEAR_TAB_TYPE>>>;

    // Copies the flash ID, models and sub-version; keeps cmd. Touches no
    // drive and cannot fail.
    C4KAlgMirrorDataMgr(std::string& flashId, CBasicCMD* cmd, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce,
                        std::string& subVer);
    ~C4KAlgMirrorDataMgr();
    C4KAlgMirrorDataMgr(const C4KAlgMirrorDataMgr&) = delete;
    C4KAlgMirrorDataMgr& operator=(const C4KAlgMirrorDataMgr&) = delete;
    C4KAlgMirrorDataMgr(C4KAlgMirrorDataMgr&& other) noexcept;
    C4KAlgMirrorDataMgr& operator=(C4KAlgMirrorDataMgr&& other) noexcept;

    WORD GetFirstErrorCode() const;
    WORD GetLastErrorCode() const;
    std::string GetPartNameOfFirstErr() const;
    // The I/O driver, null before the base level.
    osmerel::CIODriver* GetIoDriver() const;

    // ---- UDP ----
    // The validated 8296-byte G3 UDP / 1024-byte G0 UDP.
    e_Bool GetUdp(AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& udp);
    e_Bool GetG0Udp(AnalysisLayerDef::T_G0_UDP& udp);
    // The raw fly-code item that holds the UDP, unvalidated (11 / 12).
    e_Bool GetUdp(std::vector<BYTE>& out);
    e_Bool GetG0Udp(std::vector<BYTE>& out);
    // text occurs in the version text at byte 12 of the G3 UDP.
    e_Bool IsVersionMatched(std::string text);
    // Untouched regions when the chain fails.
    void GetTabZoneRegion(MirrorDataMgrDef::_ZONE_REGION* r);
    void GetCacheZoneRegion(MirrorDataMgrDef::_ZONE_REGION* r);

    // ---- boot ----
    e_Bool GetAllBootIndexFromFlash(std::vector<AnalysisLayerDef::_BOOT_PAINT>& out);

    // ---- validity and run-time layout ----
    // UDP, super block, valid super index, alg table, valid index.
    e_Bool IsValidMpDisk();
    // The drive's run-time models; untouched when the chain fails.
    void GetRuntimeChCeMap(_STR_CHANNEL_MODEL& ch, _STR_CE_MODEL& ce);
    // Switches to the table-reading firmware and sends the analysis
    // environment; false, sending nothing, before the UDP level.
    e_Bool SwitchAnalyzeEnvir();

    // ---- super index and index ----
    e_Bool GetSuperIndex(AnalysisLayerDef::T_SUPER_INDEX& si, e_Bool reread);
    e_Bool bExistSuperIndex();
    e_Bool GetIndex(AnalysisLayerDef::T_TAB_CLST_2KB_INDEX& idx, e_Bool reread);
    e_Bool bExistIndex();
    // The index of INDEX_SIZE bytes (named by cfgPath), loaded on first use;
    // valid while the object lives. Null on failure. other is not used.
    const BYTE* GetIndexBuf(const std::string& cfgPath, const std::string& other);
    e_Bool GetMultiIndex(ULONG lowCounter, ULONG highCounter, std::vector<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX>& idx,
                         std::vector<MirrorDataMgrDef::_INDEX_ADDR>& addr);
    // The logical write count: the u64 at byte 5280 of the index.
    e_Bool GetLgWrCont(u64& n);

    // ---- wear tables, bad blocks, bind map ----
    e_Bool GetWearTab(WearTab& tab);
    e_Bool GetWearTab(WearTab& tab, WearTabType& type);
    e_Bool GetBadBlk(std::vector<MirrorDataMgrDef::_BLK_ADDR>& out);
    e_Bool GetVirtualBindMapInfo(AnalysisLayerDef::T_BADBLK_BINDMAP_DATA& m);

    // ---- address analysis (false before the alg-table level) ----
    e_Bool AnalyzeClstAddr(ULONG clst, BYTE& ch, BYTE& ce, BYTE& lun, ULONG& block, ULONG& page, ULONG& offset,
                           e_Bool mode);
    e_Bool RowAddressConversion(e_Bool mode, ULONG block, ULONG& page, ULONG& row);
    // The physical cluster address the L2P tables hold for a logical sector
    // address; 0xFFFFFFFF where the tables hold none.
    e_Bool GetPhyAddrByLgAddr(ULONG lg, ULONG& phy);

    // ---- diagnostics ----
    // Logs the abnormal ECC-status words; true when there was one.
    e_Bool ShowEccStats(WORD* stats, BYTE count);
    // Reaches the zone level, then dumps the wear tables; true when the zone
    // level was reached.
    e_Bool AlgTabAnalyze();

    // Placeholders: do nothing, return true.
    e_Bool GetAllMirrorData(const std::string& path);
    e_Bool SetAllMirorrData(const std::string& path);

  private:
    friend struct C4KAlgMirrorDataMgrPeer;

    // The initialisation chain, one level each.
    e_Bool InitBase();
    e_Bool InitBootMirrorDataMgr();
    e_Bool InitUDPMgr();
    e_Bool InitSuperBlkMirrorDataMgr();
    e_Bool InitAlgTabMirrorDataMgr();
    e_Bool InitZoneMirrorDataMg();
    // Pushes the models, read settings, FDL block and LDPC matrix into the
    // driver, from the analysers or from a raw UDP image laid out as ini says.
    e_Bool UpdataDriverParam();
    e_Bool UpdataDriverParam(PublicW32::IIniFile* ini, const std::vector<BYTE>& image);

    e_Bool IsValidUdp();

    // Table clusters and the diagnostic walks.
    e_Bool GetTabClstData(ULONG clst, BYTE* dst, ULONG len);
    e_Bool CmpU32_DataSame(ULONG* p, ULONG n);
    e_Bool Find_m_dL2PTab2IndxAddr(ULONG value);
    e_Bool Load_dL2PTab2IndxAddr();
    e_Bool Load_dWearTab2IndxAddr();
    e_Bool Find_PhyAddr_dCSTab2IndxAddr(ULONG block, BYTE ch, BYTE ce, BYTE lun, BYTE page, e_Bool mode);

    // Takes over a sub-object's first error (code and part name); fallback
    // under this object's part name when the sub-object recorded none.
    template <typename Sub>
    void TakeFirstError(Sub& sub, short fallback);
    void RecordError(short code);
    // What a moved-from object becomes: nothing owned, no command object.
    void ResetToEmpty() noexcept;

    std::unique_ptr<CBaseFlashConf> m_pFlashConf;
    _STR_CHANNEL_MODEL m_tChannelModel{};
    _STR_CE_MODEL m_tCeModel{};
    std::unique_ptr<std::string> m_pFlashId;
    CBasicCMD* m_pCmd = nullptr;
    std::unique_ptr<std::string> m_pSubVer;
    std::unique_ptr<osmerel::CAlgTabMirrorDataMgr> m_pAlgTabMirrorDataMgr;
    std::unique_ptr<osmerel::CBootMirrorDataMgr> m_pBootMirrorDataMgr;
    std::unique_ptr<osmerel::CZoneMirrorDataMgr> m_pZoneMirrorDataMg;
    std::unique_ptr<osmerel::CUDPMirrorDataMgr> m_pUDPMirrorDataMgr;
    std::unique_ptr<osmerel::CSuperBlkMirrorDataMgr> m_pSuperBlkMirrorDataMgr;
    std::unique_ptr<osmerel::CIODriver> m_pIODriver;
    std::unique_ptr<CCodeManage> m_pCodeManage;
    std::unique_ptr<CErrorCode> m_pErrorCode;
    // The walks' copies of the G3 UDP and the index, made by the walk that
    // needs them (null before).
    std::unique_ptr<AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T> m_pWalkUdp;
    std::unique_ptr<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX> m_pWalkIndex;
    // The sized index GetIndexBuf loaded (owned by the alg-table analyser).
    const BYTE* m_pIndexBuf = nullptr;
};
