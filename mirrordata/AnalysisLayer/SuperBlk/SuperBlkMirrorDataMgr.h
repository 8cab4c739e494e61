// The super-block analyser: finds the drive's newest super index, the 80-byte
// record with which the firmware says where its FTL index op-block lies.
//
// The firmware writes super indexes page after page into a few super blocks,
// which the G3 UDP lists (bytes 6168-6295: 64 words, entry [c][l][s] = word
// 16c + 4l + s for logical channel c, logical LUN l and slot s, each the
// per-plane number of a super block; 0xFFFF ends the list of a (c, l)). The
// analyser picks the listed block whose first page carries the highest
// counter, then scans that block and keeps the copy with the highest counter.
// It can also fetch the super index of a given counter and the one the
// running firmware keeps in RAM.
//
// Everything read from flash or from the UDP is checked before it addresses
// a read: a (channel, LUN) that maps to no present die and a row that does
// not fit 32 bits are refused before anything is sent, a zero plane count or
// page count fails the step.
//
// An analyser belongs to its facade and is used by the facade's thread. The
// driver and the flash configuration are the facade's and must outlive it.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "mirrordata/MirrorDataDef.h"

class CBaseFlashConf;
class CErrorCode;

namespace osmerel {

class CIODriver;

// Part name of the errors the analyser records itself.
constexpr char SUPER_BLK_ERR_PART[] = "4KAlgMirrorDataMgr";
// The super-block list: 4 channels x 4 logical LUNs x 4 slots.
constexpr std::size_t SUPER_BLK_CH_NUM = 4;
constexpr std::size_t SUPER_BLK_LUN_NUM = 4;
constexpr std::size_t SUPER_BLK_SLOT_NUM = 4;
constexpr std::size_t SUPER_BLK_LIST_WORDS = SUPER_BLK_CH_NUM * SUPER_BLK_LUN_NUM * SUPER_BLK_SLOT_NUM;
constexpr std::size_t SUPER_BLK_LIST_SIZE = 2 * SUPER_BLK_LIST_WORDS;  // bytes
constexpr WORD SUPER_BLK_NONE = 0xFFFF;
static_assert(SUPER_BLK_LIST_SIZE == UdpG3::SuperIdx::BLOCKS_SIZE && SUPER_BLK_SLOT_NUM == UdpG3::SuperIdx::PLACES);
// The op-block part of a super index handed to the index analyser.
constexpr std::size_t INDEX_OP_BLK_OFS = 16;
constexpr std::size_t INDEX_OP_BLK_SIZE = 24;

// Error codes recorded under SUPER_BLK_ERR_PART.
enum : short {
    SUPER_BLK_ERR_RAM = 1,          // the RAM super index could not be read or has no magic
    SUPER_BLK_ERR_NO_SUPER_IDX = 2, // the super index found at Init has no magic
};

class CSuperBlkMirrorDataMgr {
  public:
    CSuperBlkMirrorDataMgr();
    virtual ~CSuperBlkMirrorDataMgr();
    CSuperBlkMirrorDataMgr(const CSuperBlkMirrorDataMgr&) = delete;
    CSuperBlkMirrorDataMgr& operator=(const CSuperBlkMirrorDataMgr&) = delete;

    // Keeps the models, driver, configuration and the 128-byte super-block
    // list (UDP bytes 6168-6295, little-endian words), then finds the newest
    // super index (GetLatestSuperIndex) and holds it; gives that result.
    e_Bool Init(const _STR_CHANNEL_MODEL& ch, CIODriver* driver, CBaseFlashConf* conf, const BYTE* superBlkList,
                const _STR_CE_MODEL& ce);

    // The listed block whose first page carries the highest counter (above
    // 0). Sends the analysis environment first. True once the walk ran (false
    // when the environment cannot be sent or the part has no planes or pages);
    // without a qualifying block the outputs stay as the caller set them.
    e_Bool FindLatestSuperBlk(BYTE& ch, BYTE& lun, BYTE& slot);
    // The last listed block in walk order whose first page carries counter;
    // when none does, the block with the highest first-page counter below
    // it, the one the firmware wrote that counter into.
    e_Bool FindSuperBlkByCounter(DWORD counter, BYTE& ch, BYTE& lun, BYTE& slot);

    // The copy with the highest counter in the newest super block; true when
    // out then starts with the magic. A copy with counter 0 is never taken.
    // A search that succeeded answers again, without a read, while the
    // driver's change count stays where it was when it ended.
    e_Bool GetLatestSuperIndex(AnalysisLayerDef::T_SUPER_INDEX& out);
    // The last copy carrying counter in the block FindSuperBlkByCounter names.
    e_Bool GetSuperIndexByCounter(DWORD counter, AnalysisLayerDef::T_SUPER_INDEX& out);
    // Bytes 16-39 of the newest super index, read again from flash.
    e_Bool GetIndexOpBlk(BYTE* out /* INDEX_OP_BLK_SIZE bytes */);
    // The super index in the controller's RAM (RAM_SUPER_INDEX, the address
    // the simulated drive's snapshot stands for). A failed read records the
    // driver's first error (1 when it has none), data without the magic 1;
    // the bytes of a read that succeeded are copied out either way.
    e_Bool ReadSuperIndexFromRam(AnalysisLayerDef::T_SUPER_INDEX& out);

    // The held super index starts with the magic; else records error 2.
    e_Bool IsSuperIndexValid();
    // The super index found by Init (no magic before Init or when it failed).
    const AnalysisLayerDef::T_SUPER_INDEX& GetSuperIndex() const { return m_tSuperIndex; }
    // Entry [ch][lun][slot] of the super-block list; SUPER_BLK_NONE outside it.
    WORD GetSuperBlk(std::size_t ch, std::size_t lun, std::size_t slot) const;

    short GetFirstErrorCode() const;
    std::string GetPartNameOfFirstErr() const;

  private:
    struct Place {
        BYTE ch = 0, lun = 0, slot = 0;
    };
    struct Die {
        BYTE ch = 0, ce = 0, lun = 0;  // physical
    };
    // The die of logical channel c and logical LUN l; false (logged) when no
    // present die answers to them.
    bool MapDie(BYTE c, BYTE l, Die& die) const;
    // The row of page in plane p of super block blk; false (logged) when the
    // row does not fit 32 bits.
    bool RowOf(WORD blk, DWORD plane, DWORD page, DWORD& row) const;
    // Reads the 80 bytes at the start of a page.
    bool ReadCopy(const Die& die, DWORD row, AnalysisLayerDef::T_SUPER_INDEX& copy);
    // Walks the first pages of the listed blocks; pick decides, per
    // (counter, place), whether the place becomes the answer.
    template <typename Pick>
    void WalkFirstPages(Pick pick);
    // Scans the block at place for copies; take decides per counter whether
    // a copy is copied out.
    template <typename Take>
    bool ScanBlock(const Place& place, AnalysisLayerDef::T_SUPER_INDEX& out, Take take);
    bool FindByCounter(DWORD counter, Place& place);
    e_Bool SendEnvir(const char* failText);

    CIODriver* m_pDriver = nullptr;
    std::array<WORD, SUPER_BLK_LIST_WORDS> m_awSuperBlk{};
    AnalysisLayerDef::T_SUPER_INDEX m_tSuperIndex{};
    // The last newest-copy search that succeeded and the driver's change
    // count when it ended.
    bool m_bLatestKept = false;
    ULONGLONG m_ullLatestChanges = 0;
    AnalysisLayerDef::T_SUPER_INDEX m_tLatestKept{};
    _STR_CHANNEL_MODEL m_tChannelModel{};
    _STR_CE_MODEL m_tCeModel{};
    CBaseFlashConf* m_pFlashConf = nullptr;
    std::unique_ptr<CErrorCode> m_pErrorCode;
};

}  // namespace osmerel
