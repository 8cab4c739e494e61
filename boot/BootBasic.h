// The base of every boot writer: reads the boot layout of the private
// configuration (section BOOT_CFG), works out which channel, CE and LUN carry
// a boot point, makes one boot-table manager per boot point and collects
// their TAB_MAPs. Derived writers choose the manager kind and how the
// layout is read.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/BootTableFormat.h"
#include "boot/BootTableManager/BootTableManagerBasic.h"
#include "boot/BootTableManager/BootTypes.h"
#include "codemanage/CodeTypes.h"
#include "common/ErrorCode.h"

namespace ZelTableManager {
constexpr std::size_t MAX_SUPPORT_BOOT_POINT_CNT = 16;
constexpr std::size_t MAX_SUPPORT_CODE_CNT = 4;
}  // namespace ZelTableManager

constexpr std::size_t BOOT_CFG_MAX_CE = 4;
constexpr std::size_t BOOT_CFG_MAX_LUN = 4;

// The boot configuration of one channel.
struct _STR_BOOT_CH_CFG {
    BYTE byCh = 0;
    BYTE byCeMask = 0;  // bit n: CE n carries boot points
    BYTE abyLunUse[BOOT_CFG_MAX_CE][BOOT_CFG_MAX_LUN] = {};  // 0 a boot point is made here, 0xFF not
    _STR_BOOT_CFG_INFO atBootCfg[BOOT_CFG_MAX_CE][BOOT_CFG_MAX_LUN] = {};
    BYTE abyEmbedErr[BOOT_CFG_MAX_CE][boot::EMBED_TAB_LEN] = {};
};

class CBootBasic {
public:
    explicit CBootBasic(const std::string& cfgPath);
    virtual ~CBootBasic();
    CBootBasic(const CBootBasic&) = delete;
    CBootBasic& operator=(const CBootBasic&) = delete;

    // Always 1; the device information, address manager and error holder
    // must not be null.
    virtual int Init(CBaseFlashConf* pFlash, const _STR_DEVICE_INFO* pSlcDevInfo,
                     const ZelTableManager::CODE_MAP& codeMap, CAddrManagerBasic* pAddrManage, CErrorCode* pErrManage,
                     const std::string& dir, int managerParam);
    // 1 when every boot point's table was made. A build that makes no boot
    // table at all fails with ("Boot", 28).
    virtual int BuildBoot(std::vector<TAB_MAP>& out);
    virtual WORD GetFirstErrorCode() const;
    virtual std::string GetPartNameOfFirstErr() const;
    virtual WORD GetLastErrorCode() const;
    virtual std::unique_ptr<CBootTableManagerBasic> CreateTabManager() = 0;
    virtual void ReadBootCfg();

    // Bytes behind p in the buffers of this writer's managers (the table
    // dumps' extent of the requests BuildBoot made); nullopt outside them.
    std::optional<std::size_t> BytesBehind(const BYTE* p) const;

    void OutputAllOrigBPInfo(const std::string& dir) const;
    void ReadFlashOpCfg();
    void ReadBootPointCfg(const std::string& dir);
    void ReadEmbedErrCfg(_STR_BOOT_CH_CFG& rec, BYTE ch, BYTE ce, const std::string& dir) const;
    // Where the unchanged boot tables are dumped; empty: no dump.
    void SetOrigBootTabDir(std::string dir) { m_origBootTabDir = std::move(dir); }

    const std::string& CfgPath() const { return m_cfgPath; }
    const _STR_BOOT_CFG_INFO& BootCfgInfo() const { return m_bootCfgInfo; }
    const _STR_FLASH_OP_INFO& FlashOpInfo() const { return m_flashOpInfo; }
    const std::vector<std::unique_ptr<_STR_BOOT_CH_CFG>>& BootChCfgList() const { return m_bootChCfgList; }
    const std::vector<_STR_BOOT_POINT>& OrigBootPoints() const { return m_origBootPoints; }
    const std::vector<std::unique_ptr<CBootTableManagerBasic>>& TabManagers() const { return m_tabManagers; }

protected:
    void FitBootPointCfg();
    // Hook for the writers that hand their managers more than the wiring.
    virtual void PrepareManager(CBootTableManagerBasic&) {}

    CAddrManagerBasic* m_pAddrManage = nullptr;
    ZelTableManager::CODE_MAP m_codeMap;
    CBaseFlashConf* m_pBasicFlashInfo = nullptr;
    _STR_BOOT_CFG_INFO m_bootCfgInfo;
    _STR_FLASH_OP_INFO m_flashOpInfo;
    const _STR_DEVICE_INFO* m_pSlcDevInfo = nullptr;
    std::vector<std::unique_ptr<_STR_BOOT_CH_CFG>> m_bootChCfgList;
    std::vector<_STR_BOOT_POINT> m_origBootPoints;
    std::vector<std::unique_ptr<CBootTableManagerBasic>> m_tabManagers;
    std::string m_cfgPath;
    int m_managerParam = 0;
    CErrorCode* m_pErrManage = nullptr;
    std::string m_origBootTabDir;
};
