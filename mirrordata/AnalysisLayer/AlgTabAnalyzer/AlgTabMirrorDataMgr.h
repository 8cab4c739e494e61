// The algorithm-table analyser: reads the firmware's FTL index back from a
// drive's flash and converts the 32-bit cluster addresses the tables use to
// flash positions and back.
//
// The firmware writes the index (0x8000 bytes) copy after copy into its
// index op-block, one block per channel, which the newest super index names
// (byte 18: the logical LUN, bytes 24 + 2c: the per-plane block of channel
// index c). Page o of the op-block is page o / (P x C) of plane o mod P on
// channel index (o / P) mod C; a copy fills G consecutive pages. The newest
// copy is found by a binary search over copy positions.
//
// Values from the drive are checked before they address anything: field
// widths that leave no channel bits, zero plane, channel, page or cluster
// sizes fail the step before dividing, and a channel index or logical LUN
// that maps to no present die is refused before a read is sent.
//
// One object per facade, on the facade's thread; driver, configuration and
// super-block analyser are the facade's and must outlive it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mirrordata/MirrorDataDef.h"

class CBaseFlashConf;
class CErrorCode;

namespace osmerel {

class CIODriver;
class CSuperBlkMirrorDataMgr;

// Error codes recorded under the part name "4KAlgMirrorDataMgr".
enum : short {
    ALG_TAB_ERR_RAM_INDEX = 3,  // the RAM index could not be read or has no magic
    ALG_TAB_ERR_NO_INDEX = 4,   // no valid index copy held
    ALG_TAB_ERR_READ = 5,       // a table cluster could not be read and the driver names no error
};

// The pieces of the G3 UDP image the analyser keeps, each at its offset in
// the image and of its region's size.
struct ALG_TAB_UDP_PIECES {
    const BYTE* geometry = nullptr;  // UdpG3::GEOMETRY, 756 bytes
    const BYTE* blkMapB = nullptr;   // UdpG3::BLK_MAP_B, 96 bytes
    const BYTE* header = nullptr;    // the first 256 bytes
    const BYTE* reserved = nullptr;  // UdpG3::RESERVED_FF, 256 bytes
    const BYTE* tabBlk = nullptr;    // UdpG3::TAB_BLK, 64 bytes
    const BYTE* fdl = nullptr;       // UdpG3::FDL_BLOCK, 852 bytes
};

// Where a cluster address points.
struct CLST_POS {
    BYTE byChannel = 0xFF;  // physical; 0xFF when no present channel has the index
    BYTE byCe = 0xFF;       // physical; 0xFF with the LUN when no present die answers
    BYTE byLun = 0xFF;
    DWORD dwBlock = 0;      // per-plane block x planes + plane, as the firmware counts
    DWORD dwPage = 0;
    DWORD dwByteOffset = 0; // of the cluster in its page
};

// Block page span N: the page-in-LUN field of a cluster address is
// block x N + page.
DWORD GetBlockPageSpan(CBaseFlashConf* conf);

class CAlgTabMirrorDataMgr {
  public:
    CAlgTabMirrorDataMgr();
    virtual ~CAlgTabMirrorDataMgr();
    CAlgTabMirrorDataMgr(const CAlgTabMirrorDataMgr&) = delete;
    CAlgTabMirrorDataMgr& operator=(const CAlgTabMirrorDataMgr&) = delete;

    // Stores everything (the UDP pieces are copied) and loads the index.
    e_Bool Init(CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce, CIODriver* driver,
                const ALG_TAB_UDP_PIECES& udp, CSuperBlkMirrorDataMgr* superBlk);

    // The newest index copy of the op-block the newest super index names;
    // true when out starts with the magic. A copy with counter 0 is never
    // taken. A failure records error 4. The flash record's LUN words, set
    // for the virtual blocks during the search, are set back on every exit.
    e_Bool LoadIndex(AnalysisLayerDef::T_TAB_CLST_2KB_INDEX& out);
    // An index of INDEX_SIZE bytes (section INDEX of the settings file),
    // read into a buffer of whole copies this object keeps; out points at it.
    e_Bool LoadIndexBuf(CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce,
                        CIODriver* driver, CSuperBlkMirrorDataMgr* superBlk, const std::string& settingsPath,
                        BYTE*& out);
    // Copies with counters in [low, high] from the op-block that opBlk
    // (bytes 16-39 of a super index) names, newest first; found is set when
    // a copy with counter low is met.
    e_Bool GetMultiIndex(DWORD low, DWORD high, std::vector<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX>& indexes,
                         std::vector<MirrorDataMgrDef::_INDEX_ADDR>& addrs, e_Bool& found, const BYTE* opBlk);
    // The index the running firmware keeps in RAM (RAM_INDEX). A failed read
    // records the driver's first error (3 when it has none), data without
    // the magic 3; out holds what was read either way.
    e_Bool ReadIndexFromRam(AnalysisLayerDef::T_TAB_CLST_2KB_INDEX& out);
    // The held index starts with the magic; otherwise records error 4.
    e_Bool IsIndexValid();
    const AnalysisLayerDef::T_TAB_CLST_2KB_INDEX& GetIndex() const { return *m_pIndex; }

    // One table cluster (T x 512 bytes) into a buffer req owns; the buffer
    // is freed when the read fails.
    e_Bool ReadTabClst(MirrorDataMgrDef::_RWE_REQUEST& req, DWORD addr);
    // False when the field widths leave no room (E + B + P of 32 or more) or
    // the part has no block page span.
    e_Bool DecomposeClstAddr(DWORD addr, CLST_POS& pos, e_Bool tabLayout) const;
    // False as above, and when no present die answers to (ch, ce, lun).
    e_Bool ComposeClstAddr(BYTE ch, BYTE ce, BYTE lun, DWORD clstInPage, DWORD pageInLun, e_Bool tabLayout,
                           DWORD& addr) const;
    // The row of a page of a block; with convert and the extended flash
    // file asking for word-line row addresses, the page is renumbered (a
    // page p with p mod 4 = 3 does not exist) and the row built from it.
    e_Bool RowOfBlockPage(DWORD& page, e_Bool convert, DWORD block, DWORD& row) const;

    // One wear value per block entry, [channel index][logical LUN][entry],
    // entry = per-plane block x P + plane, gathered from the table-zone and
    // data-zone wear tables (through the bind map), the super-block counts
    // of the index and the special blocks the UDP lists. The caller sizes
    // the table; positions outside it are skipped. On a failure the table
    // keeps what was written up to then. A 1 KB index (2-sector table
    // clusters) lists its data-zone wear clusters in a place of its own and
    // keeps no table-zone wear list and no super-block counts.
    using WearTab = std::vector<std::vector<std::vector<WORD>>>;
    using WearTypeTab = std::vector<std::vector<std::vector<MirrorDataMgrDef::E_WEAR_TAB_TYPE>>>;
    e_Bool GetWearTab(WearTab& tab);
    // A load that succeeded is kept: a later call with a table (and type
    // table) equal to the one it was given gets what it gave, without a read,
    // as long as the driver's command object counted no change since; a
    // driver that counts none reads every time.
    //
    // The same, recording for each written entry where its value came from;
    // type must have the shape of tab.
    e_Bool GetWearTab(WearTab& tab, WearTypeTab& type);
    // Every block whose wear value marks it bad (above 65519), in table
    // order. The caller sizes out; false when GetWearTab fails or out has no
    // room for the next bad block. On success out is cut to the blocks found.
    e_Bool GetBadBlk(std::vector<MirrorDataMgrDef::_BLK_ADDR>& out);

    // The zone entries of the UDP (at most one: the entry at byte 5625).
    void GetZoneBlkList(std::vector<MirrorDataMgrDef::_BLK_ADDR>& out);

    short GetFirstErrorCode() const;
    std::string GetPartNameOfFirstErr() const;

  private:
    // Field widths of a cluster address and the block page span.
    struct Layout {
        DWORD P = 0, B = 0, E = 0, sectors = 0, N = 0;
    };
    struct OpBlock;
    bool GetLayout(bool tabLayout, Layout& out) const;
    bool GetOpBlock(const BYTE* opBlk, DWORD copyBytes, OpBlock& out) const;
    // Bytes of one index copy in the op-block: the layout the table clusters' size makes.
    DWORD IndexCopyBytes() const;
    // Reads the G pages of the copy at op-block page first into probe
    // (erased bytes from the first page that cannot be read on).
    void ReadCopy(const OpBlock& ob, DWORD first, std::vector<BYTE>& probe) const;
    bool RowOfOpPage(const OpBlock& ob, DWORD o, MirrorDataMgrDef::_INDEX_ADDR& at) const;
    e_Bool SearchNewest(const OpBlock& ob, std::vector<BYTE>& result, bool anyCounter, DWORD& lastCounter,
                        DWORD& lastMid) const;
    WORD ExtraBlocksPerPlane() const;

    // The wear-table loader's steps. type is null for the untyped form.
    struct WearCtx;
    bool LoadWear(WearTab& tab, WearTypeTab* type);
    bool LoadWearFromFlash(WearTab& tab, WearTypeTab* type);
    bool MakeWearCtx(WearTab& tab, WearTypeTab* type, WearCtx& ctx) const;
    bool LoadTabZoneWear(WearCtx& ctx);
    bool ReadBindMap(WearCtx& ctx);
    bool LoadDataZoneWear(WearCtx& ctx);
    bool PlaceDataZoneWear(WearCtx& ctx, DWORD b, WORD value, DWORD i, DWORD j);
    bool LoadSuperBlkWear(WearCtx& ctx);
    void LoadUdpBlkWear(WearCtx& ctx);
    void LoadUdpPairWear(WearCtx& ctx);
    void LoadClstBlkWear(WearCtx& ctx);
    void LoadBindMapBlkWear(WearCtx& ctx);
    void LoadAddrBlkWear(WearCtx& ctx, DWORD addr, MirrorDataMgrDef::E_WEAR_TAB_TYPE t, const char* what);
    // Reads a table cluster; a failure records the driver's first error
    // (ALG_TAB_ERR_READ when it has none).
    bool ReadWearClst(DWORD addr, MirrorDataMgrDef::_RWE_REQUEST& req);
    // The channel index and logical LUN of a physical die; false when no
    // present die answers or its logical LUN passes limit.
    bool LogicalPosOf(BYTE ch, BYTE ce, BYTE lun, DWORD limit, DWORD& chIdx, DWORD& logLun) const;

    // The last load that succeeded: the tables as given and as filled, and
    // the command object's change count when it ended.
    struct WearMemo {
        bool valid = false;
        bool typed = false;
        ULONGLONG changes = 0;
        WearTab in, out;
        WearTypeTab typeIn, typeOut;
    };
    WearMemo m_wearMemo;

    CIODriver* m_pDriver = nullptr;
    _STR_CHANNEL_MODEL m_tChannelModel{};
    _STR_CE_MODEL m_tCeModel{};
    CBaseFlashConf* m_pFlashConf = nullptr;
    CSuperBlkMirrorDataMgr* m_pSuperBlk = nullptr;
    std::array<BYTE, UdpG3::GEOMETRY_SIZE> m_geometry{};
    std::array<BYTE, UdpG3::BLK_MAP_B_SIZE> m_blkMapB{};
    std::array<BYTE, UdpG3::HEADER_RECORD_SIZE> m_header{};
    std::array<BYTE, UdpG3::RESERVED_FF_SIZE> m_reserved{};
    std::array<BYTE, UdpG3::TAB_BLK_SIZE> m_tabBlk{};
    std::array<BYTE, UdpG3::FDL_BLOCK_SIZE> m_fdl{};
    std::unique_ptr<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX> m_pIndex;
    std::vector<BYTE> m_sizedIndex;
    std::unique_ptr<CErrorCode> m_pErrorCode;
};

}  // namespace osmerel
