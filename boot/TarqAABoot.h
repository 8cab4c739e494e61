// The boot writer of a main-controller drive that boots from its NAND: the
// writer of the main production road. Makes CBootTableManagerTarq managers
// and reads the fuller BOOT_CFG layout (code and tables share one ECC mode
// and one DMA length).
#pragma once

#include <array>
#include <optional>

#include "boot/BootBasic.h"
#include "boot/ChangeIdGeometry.h"

class CTarqAABoot : public CBootBasic {
public:
    explicit CTarqAABoot(const std::string& cfgPath);

    // A drive whose flash is declared a changed ID of a flash without a
    // configuration of its own fails with ("Boot", 29): its rows could not be
    // given in the geometry its ROM reads.
    int BuildBoot(std::vector<TAB_MAP>& out) override;
    std::unique_ptr<CBootTableManagerBasic> CreateTabManager() override;
    void ReadBootCfg() override;
    // What this writer reads over the base layout: code and tables share one
    // ECC mode and one DMA length; the thresholds and info RAM address.
    static void ApplyNandBootCfg(const std::string& cfgPath, _STR_BOOT_CFG_INFO& cfg);

    // Copied by the flows into the FTL table build's input: always 0xFF.
    std::array<BYTE, 112> m_bootAreaA;
    std::array<BYTE, 112> m_bootAreaB;
    std::array<BYTE, 212> m_bootAreaC;

protected:
    void PrepareManager(CBootTableManagerBasic& mgr) override;

private:
    std::optional<CHANGE_ID_GEOMETRY> m_changeId;
};
