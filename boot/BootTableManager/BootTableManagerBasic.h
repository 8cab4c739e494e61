// Lays out the boot of one boot point (channel, CE, LUN): chooses the boot
// blocks among the controller's boot points under bad-column and block
// quality thresholds, takes the pages of the code copies and boot tables in
// each chosen block from the address manager, builds the boot table and the
// boot index and returns every page to be written as a table request. It
// writes nothing to the drive.
//
// The controller-specific steps (boot points, free pages, table images, ECC
// parity, index duplication, the table dump) belong to the derived managers.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/BootTableFormat.h"
#include "boot/BootTableManager/BootTypes.h"
#include "boot/TabTypes.h"
#include "codemanage/CodeTypes.h"
#include "common/ErrorCode.h"
#include "flashconf/BaseFlashConf.h"
#include "drivemodel/DeviceInfo.h"

// Per segment (0, 1): item index -> its copies, each a list of pages.
using CodePageMap = std::map<std::size_t, std::vector<std::vector<TAB_PAGE_ADDR>>>;
using CodePageMaps = std::array<CodePageMap, boot::BOOT_TAB_SEGMENTS>;
using PageGroup = std::vector<_STR_BOOT_POINT>;
using BlockGroup = std::vector<PageGroup>;

// The segment map of a code as the boot-table encoders see it: segment k is
// the entry with key k (0 the G3 core, 1 the G0 core).
std::array<std::vector<boot::BootCodeItem>, boot::BOOT_TAB_SEGMENTS> BootItemsOf(
    const ZelTableManager::CODE_SEG_MAP& segMap);

class CBootTableManagerBasic {
public:
    // What a writer hands a manager; every pointer is borrowed and must
    // outlive the manager.
    struct Wiring {
        CAddrManagerBasic* pAddrManage = nullptr;
        BYTE ch = 0, ce = 0, lun = 0;
        CBaseFlashConf* pBasicFlashInfo = nullptr;
        ZelTableManager::CODE_MAP codeMap;
        _STR_FLASH_OP_INFO* pFlashOpInfo = nullptr;
        _STR_BOOT_CFG_INFO* pBootCfgInfo = nullptr;
        const BYTE* pEmbedErrTab = nullptr;  // the CE's 4096-byte table; may be null
        const _STR_DEVICE_INFO* pSlcDevInfo = nullptr;
        CErrorCode* pErrManage = nullptr;
        int managerParam = 0;
    };

    CBootTableManagerBasic() = default;
    virtual ~CBootTableManagerBasic() = default;
    CBootTableManagerBasic(const CBootTableManagerBasic&) = delete;
    CBootTableManagerBasic& operator=(const CBootTableManagerBasic&) = delete;

    void Wire(const Wiring& w);
    void SetCodeMap(ZelTableManager::CODE_MAP codeMap);

    // 1 and the requests copied into out, or 0.
    virtual int MakeBootTable(TAB_MAP& out);
    virtual WORD GetFirstErrorCode() const { return 0; }
    virtual std::string GetPartNameOfFirstErr() const { return {}; }
    virtual WORD GetLastErrorCode() const { return 0; }
    virtual int GetBootPoint(std::vector<_STR_BOOT_POINT>& points) = 0;
    virtual int BuildBootTab(const CodePageMaps& codePages, BYTE*& buf, DWORD& len) = 0;
    virtual int WriteBootTab(const std::vector<TAB_PAGE_ADDR>& tabPages, DWORD tabLen, BYTE*& buf, DWORD& len) = 0;
    virtual void DupTabCopy(std::vector<_STR_TAB_ADDR_INFO>& indexReqs) = 0;
    virtual WORD GetEccByLen(BYTE eccMode) = 0;
    virtual void SaveOrigBootTab() = 0;
    virtual void CalcBootPageAddr(DWORD kind, DWORD bootNo, const BYTE* data, DWORD len,
                                  const std::vector<std::vector<TAB_PAGE_ADDR>>& copies,
                                  std::vector<_STR_TAB_ADDR_INFO>& out);
    virtual int CalcTabLayout(const CodePageMaps& codePages, DWORD bootNo, std::vector<_STR_TAB_ADDR_INFO>& out);
    virtual int CalcBadColCap(const std::vector<_STR_BOOT_POINT>& points, std::vector<TAB_PAGE_ADDR>& pages);
    virtual int IsSupport(const std::vector<_STR_TAB_ADDR_INFO>&) { return 1; }
    virtual void LoadFlashCfg(std::vector<_STR_BOOT_POINT>&) {}
    // Bytes from p to the end of the manager's buffer it points into (the
    // padded code items here); nullopt when p is in none of them.
    virtual std::optional<std::size_t> BytesBehind(const BYTE* p) const;

    // Steps the derived managers call.
    static std::vector<BlockGroup> GroupBootPoints(const std::vector<_STR_BOOT_POINT>& points, DWORD realPageOfBlk);
    int FindValidBootPoints(const std::vector<BlockGroup>& groups);
    int BuildAllBootTabs();
    // Usable page payload for DMA length D, a LUN key and parity E; 0 when
    // it cannot be worked out.
    DWORD GetUsablePayload(DWORD dmaLen, DWORD lunKey, WORD parity) const;
    // Bad columns the table's ECC units span from the point's column on; -1
    // when the analysis fails.
    int CountBadColAtPoint(const _STR_BOOT_POINT& point) const;
    DWORD FindBootPointIndex(DWORD page, DWORD column) const;
    std::vector<_STR_TAB_ADDR_INFO> GetTabEntries() const;
    void DumpBpInfo(const std::vector<BlockGroup>&, const std::string&) {}

    const std::vector<_STR_BOOT_POINT>& BootPoints() const { return m_bootPoints; }
    const std::vector<BlockGroup>& ValidBootBlocks() const { return m_validBootBlks; }
    const TAB_MAP& TabMap() const { return m_tabMap; }
    // How many bad-column analyses the last boot-block search ran.
    std::size_t BadColAnalyses() const { return m_badColAnalyses; }

protected:
    // Records a "Boot" error; the base puts it into the writer's holder.
    virtual void RecordBootError(short index);
    DWORD LunKey(DWORD block) const;
    // The item as the code requests and sums read it: zero-padded so that
    // the last piece, rounded up to the DMA length, stays inside. The code's
    // own bytes when its owner leaves that much zeroed room behind them (so
    // that the pages carry what the code holds when they are written), else
    // a copy taken when the code map was set.
    const BYTE* PaddedItem(std::size_t seg, std::size_t item) const;
    const _STR_FLASH_PARAM& Fp() const { return m_pBasicFlashInfo->m_tFlashParam; }
    _STR_TAB_ADDR_INFO BaseRequest(const TAB_PAGE_ADDR& page, DWORD len, DWORD bootNo, DWORD kind) const;

    CAddrManagerBasic* m_pAddrManage = nullptr;
    BYTE m_chNo = 0, m_ceNo = 0, m_lunNo = 0;
    CBaseFlashConf* m_pBasicFlashInfo = nullptr;
    ZelTableManager::CODE_MAP m_codeMap;
    _STR_FLASH_OP_INFO* m_pFlashOpInfo = nullptr;
    _STR_BOOT_CFG_INFO* m_pBootCfgInfo = nullptr;
    const BYTE* m_pEmbedErrTab = nullptr;
    const _STR_DEVICE_INFO* m_pSlcDevInfo = nullptr;
    CErrorCode* m_pErrManage = nullptr;
    int m_managerParam = 0;
    std::vector<_STR_BOOT_POINT> m_bootPoints;
    std::vector<BlockGroup> m_validBootBlks;
    TAB_MAP m_tabMap;
    // Off: the search analyses a point every time it meets it (the reference
    // the benchmark measures the memoised search against).
    bool m_memoBadCols = true;

private:
    bool Wired(const char* where) const;
    bool AllocCodePages(DWORD lunKey, DWORD block, DWORD page, CodePageMaps& out);
    bool AllocTabPages(DWORD lunKey, DWORD block, DWORD page, DWORD tabLen, std::vector<TAB_PAGE_ADDR>& out);
    bool BuildOneBoot(const BlockGroup& entry, DWORD bootNo);
    void PadItems();

    struct PaddedBytes {
        const BYTE* data = nullptr;  // the code's own bytes, or copy's
        std::size_t room = 0;        // bytes readable at data
        std::vector<BYTE> copy;      // empty when the code's bytes are used
    };
    std::array<std::vector<PaddedBytes>, boot::BOOT_TAB_SEGMENTS> m_padded;
    mutable std::size_t m_badColAnalyses = 0;
};
