/*
 * Builds the boot layout for SPI NOR flash with one manager instead of the base build.
 * SetSpiCodeInfo stores the inputs, BuildBoot wires them into a new manager, and the manager's
 * maps reach the caller only after SpiLayoutFits has checked them.
 */
#include "boot/TarqSpiBoot.h"

#include <algorithm>

#include "boot/BootCheck.h"
#include "boot/BootTableManager/TarqSpiFlashBoot.h"

namespace {

// The SPI write command carries a piece's length in 16 bits.
constexpr DWORD kMaxSpiPiece = 0xFFFF;

}  // namespace

// SpiLayoutFits uses m_pErrManage without a null check, so the pointer has to be set from
// construction on.
CTarqSpiBoot::CTarqSpiBoot(const std::string& cfgPath) : CBootBasic(cfgPath) { m_pErrManage = &m_ownErr; }

CTarqSpiBoot::~CTarqSpiBoot() = default;

void CTarqSpiBoot::SetSpiCodeInfo(CBaseFlashConf* pFlash, const ZelTableManager::CODE_MAP& codeMap,
                                  const std::string& paramA, const std::string& paramB, int value1, int value2,
                                  int value3, int value4) {
    m_pBasicFlashInfo = pFlash;
    m_codeMap = codeMap;
    m_spiParamA = paramA;
    m_spiParamB = paramB;
    m_spiValue1 = value1;
    m_spiValue2 = value2;
    m_spiValue3 = value3;
    m_spiValue4 = value4;
    ReadBootCfg();
}

std::unique_ptr<CBootTableManagerBasic> CTarqSpiBoot::CreateTabManager() {
    SPI_CODE_INFO info;
    info.str1 = m_spiParamA;
    info.str2 = m_spiParamB;
    info.ints = {m_spiValue1, m_spiValue2, m_spiValue3, m_spiValue4};
    return std::make_unique<CTarqSpiFlashBoot>(std::move(info));
}

int CTarqSpiBoot::BuildBoot(std::vector<TAB_MAP>& out) {
    std::unique_ptr<CBootTableManagerBasic> made = CreateTabManager();
    auto* spi = dynamic_cast<CTarqSpiFlashBoot*>(made.get());
    if (spi == nullptr) return 0;
    CBootTableManagerBasic::Wiring w;
    w.codeMap = m_codeMap;
    w.pBootCfgInfo = &m_bootCfgInfo;
    w.pErrManage = m_pErrManage;  // where a refused layout is recorded
    spi->Wire(w);
    // Moving the owner does not move the manager, so spi stays valid below. The manager also stays
    // in the list when the build fails.
    m_tabManagers.push_back(std::move(made));
    // MakeBootTable needs a map argument, but the result is taken from TabMapList instead.
    TAB_MAP unused;
    if (spi->MakeBootTable(unused) == 0) return 0;
    if (!SpiLayoutFits(spi->TabMapList())) return 0;
    out = spi->TabMapList();
    return 1;
}

bool CTarqSpiBoot::SpiLayoutFits(const std::vector<TAB_MAP>& maps) {
    const char* where = "CTarqSpiBoot::SpiLayoutFits";
    std::vector<std::pair<ULONGLONG, ULONGLONG>> spans;
    for (const TAB_MAP& map : maps) {
        for (const auto& r : map) {
            if (r.dwLen > kMaxSpiPiece) {
                boot::LogRefusal(where, "SPI piece at " + std::to_string(r.dwRowAgain) + " has " +
                                            std::to_string(r.dwLen) + " bytes, the write carries at most 65535");
                m_pErrManage->SetErrorCode("Boot", BOOT_ERR_LAYOUT);
                return false;
            }
            // The end is computed in 64 bits: 0xFFFFFF00 plus 0x200 would wrap to 0x100 in 32 bits
            // and hide an overlap.
            spans.emplace_back(r.dwRowAgain, ULONGLONG{r.dwRowAgain} + r.dwLen);
        }
    }
    std::sort(spans.begin(), spans.end());
    // After sorting by start, comparing neighbours is enough: if each piece ends at or before the
    // next start, none overlap. A piece at 0 with 4096 bytes may be followed by one at 4096, but
    // not by one at 4095.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            boot::LogRefusal(where, "SPI piece at " + std::to_string(spans[i].first) + " overlaps the one at " +
                                        std::to_string(spans[i - 1].first) + " ending at " +
                                        std::to_string(spans[i - 1].second));
            m_pErrManage->SetErrorCode("Boot", BOOT_ERR_LAYOUT);
            return false;
        }
    }
    return true;
}
