/*
 * Adapts the base boot writer to a drive that boots from NAND. BuildBoot looks up the changed-ID
 * geometry before it runs the base build, and PrepareManager passes that geometry to the manager,
 * so the lookup has to come first. ReadBootCfg adds further values on top of those the base reads.
 */
#include "boot/TarqAABoot.h"

#include "boot/BootCheck.h"
#include "boot/BootTableManager/BootTableManagerTarq.h"
#include "common/INI/IniFile.h"
#include "flashconf/BaseFlashConf.h"

CTarqAABoot::CTarqAABoot(const std::string& cfgPath) : CBootBasic(cfgPath) {
    m_bootAreaA.fill(0xFF);
    m_bootAreaB.fill(0xFF);
    m_bootAreaC.fill(0xFF);
}

int CTarqAABoot::BuildBoot(std::vector<TAB_MAP>& out) {
    // Cleared first, so a repeated build cannot carry over the geometry of an earlier flash.
    m_changeId.reset();
    if (m_pBasicFlashInfo != nullptr) m_changeId = GetChangeIdGeometry(m_pBasicFlashInfo->GetFlashId());
    if (m_changeId && !m_changeId->Usable()) {
        boot::LogRefusal("CTarqAABoot::BuildBoot", "flash " + m_pBasicFlashInfo->GetFlashId() +
                                                       " is a changed ID of " + m_changeId->flashId +
                                                       ", which has no pages per block or planes configured");
        if (m_pErrManage != nullptr) m_pErrManage->SetErrorCode("Boot", BOOT_ERR_LAYOUT);
        return 0;
    }
    return CBootBasic::BuildBoot(out) != 0 ? 1 : 0;
}

std::unique_ptr<CBootTableManagerBasic> CTarqAABoot::CreateTabManager() {
    return std::make_unique<CBootTableManagerTarq>();
}

void CTarqAABoot::PrepareManager(CBootTableManagerBasic& mgr) {
    auto* tarq = dynamic_cast<CBootTableManagerTarq*>(&mgr);
    // A manager of another type is left as it is, without dump folder or geometry.
    if (tarq == nullptr) return;
    tarq->SetDumpDir(m_origBootTabDir);
    if (m_changeId) tarq->SetChangeIdGeometry(m_changeId->realPages, m_changeId->planes);
}

void CTarqAABoot::ReadBootCfg() {
    CBootBasic::ReadBootCfg();
    ApplyNandBootCfg(m_cfgPath, m_bootCfgInfo);
}

void CTarqAABoot::ApplyNandBootCfg(const std::string& cfgPath, _STR_BOOT_CFG_INFO& cfg) {
    const PublicW32::IIniFile ini(cfgPath);
    const char* s = "BOOT_CFG";
    // The code values are copies of the table values, so cfg must already hold those; ReadBootCfg
    // therefore calls the base reader first.
    cfg.byCodeEcc = cfg.byTabEcc;
    cfg.dwCodeDmaLen = cfg.wTabDmaLen;
    cfg.byIndexEccThr = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_INDEX_ECC_THR", 0));
    cfg.byTableEccThr = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_TABLE_ECC_THR", 0));
    cfg.dwInfoRamAddr = static_cast<DWORD>(ini.GetHexU32(s, "CS_BT_INFO_RAM_ADDR", 0));
}
