// The boot-table manager of a main-controller drive that boots from an SPI
// flash: one SPI boot table, placed with the code images at fixed SPI
// addresses for four boot copies or one. No boot-point search. A piece's SPI
// byte address is its location: both row fields of its request carry it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "boot/BootTableManager/BootTableManagerBasic.h"

// What the SPI writer hands the manager; only the fourth integer is read
// (not 0: one boot copy, else four).
struct SPI_CODE_INFO {
    std::string str1, str2;
    std::array<int, 4> ints{};
};

class CTarqSpiFlashBoot : public CBootTableManagerBasic {
public:
    static constexpr DWORD CHUNK = 16384;

    explicit CTarqSpiFlashBoot(SPI_CODE_INFO info) : m_spiInfo(std::move(info)) {}

    // The argument is not used; the result is in TabMapList(). 0 when the code
    // map has a layout the SPI flash cannot hold ("Boot" 29 in the writer's
    // holder).
    int MakeBootTable(TAB_MAP& unused) override;
    const std::vector<TAB_MAP>& TabMapList() const { return m_tabMapList; }
    const std::array<BYTE, boot::BOOT_TAB_HEAD_LEN>& SpiTable() const { return m_table; }

    int GetBootPoint(std::vector<_STR_BOOT_POINT>&) override { return 1; }
    int BuildBootTab(const CodePageMaps&, BYTE*&, DWORD&) override { return 1; }
    int WriteBootTab(const std::vector<TAB_PAGE_ADDR>&, DWORD, BYTE*&, DWORD&) override { return 1; }
    void DupTabCopy(std::vector<_STR_TAB_ADDR_INFO>&) override {}
    WORD GetEccByLen(BYTE) override { return 0; }
    void SaveOrigBootTab() override {}
    // The padded code items and the SPI boot table.
    std::optional<std::size_t> BytesBehind(const BYTE* p) const override {
        if (const auto n = CBootTableManagerBasic::BytesBehind(p)) return n;
        return BytesBehindIn(p, m_table.data(), m_table.size());
    }

private:
    bool AddBootCopy(DWORD n);

    SPI_CODE_INFO m_spiInfo;
    std::array<BYTE, boot::BOOT_TAB_HEAD_LEN> m_table{};
    std::vector<TAB_MAP> m_tabMapList;
};
