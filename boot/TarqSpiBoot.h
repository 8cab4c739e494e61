// The boot writer of a main-controller drive that boots from an SPI NOR
// flash: one SPI boot-table manager lays the boot table and the code items
// out at fixed SPI addresses; the writer hands its pieces on as table maps
// whose requests carry the SPI byte address in both row fields.
//
// The SPI download flows fill the writer with SetSpiCodeInfo (or the RDT
// writer's SetCodeMap) and never call Init; the writer then records its
// errors in a holder of its own, which Init replaces by the caller's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boot/BootBasic.h"

class CTarqSpiBoot : public CBootBasic {
public:
    explicit CTarqSpiBoot(const std::string& cfgPath);
    ~CTarqSpiBoot() override;

    // 1 with out replaced by the manager's maps; 0 when no manager can be
    // made, it refuses the code map, or the pieces do not fit the SPI
    // layout (("Boot", 29): two pieces overlap or one is longer than the
    // write command's 16-bit length).
    int BuildBoot(std::vector<TAB_MAP>& out) override;
    std::unique_ptr<CBootTableManagerBasic> CreateTabManager() override;
    // Stores the flash configuration and a copy of the code map, the texts
    // and the values (value1 to value4 in argument order), then reads
    // BOOT_CFG.
    virtual void SetSpiCodeInfo(CBaseFlashConf* pFlash, const ZelTableManager::CODE_MAP& codeMap,
                                const std::string& paramA, const std::string& paramB, int value1, int value2,
                                int value3, int value4);

    const std::string& SpiParamA() const { return m_spiParamA; }
    const std::string& SpiParamB() const { return m_spiParamB; }
    int SpiValue1() const { return m_spiValue1; }
    int SpiValue2() const { return m_spiValue2; }
    int SpiValue3() const { return m_spiValue3; }
    int SpiValue4() const { return m_spiValue4; }

    // Every piece of the maps apart from every other and at most 65,535
    // bytes long; else the cause is logged, ("Boot", 29) recorded and false.
    bool SpiLayoutFits(const std::vector<TAB_MAP>& maps);

protected:
    std::string m_spiParamA;
    std::string m_spiParamB;
    int m_spiValue3 = 0;
    int m_spiValue2 = 0;
    int m_spiValue1 = 0;
    int m_spiValue4 = 1;

private:
    CErrorCode m_ownErr;
};
