#include "deviceio/sim/fw/BootRom.h"

#include <algorithm>
#include <array>

#include "common/Checksum.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqBootRom.h"

namespace TarqSim::fw {

namespace {

using CdbFields::GetLe16;
using CdbFields::GetLe32;

// One die's pages as the ROM reads them: through the ECC, data then spare.
class DieReader {
  public:
    DieReader(INandStore& nand, BYTE ch, BYTE ce, BYTE lun) : nand_(nand), g_(nand.Geometry()), ch_(ch), ce_(ce), lun_(lun) {
        page_.resize(std::size_t{g_.pageBytes} + g_.spareBytes);
    }
    // len bytes from the column of the LUN's row; false when the page does
    // not read or the piece runs past it.
    bool Read(DWORD row, DWORD column, std::size_t len, BYTE* out) {
        if (column > page_.size() || len > page_.size() - column) return false;
        const std::uint64_t span = std::uint64_t{g_.addressStep} * g_.blocksPerLun;
        if (g_.addressStep == 0 || row >= span) return false;
        NandAddress at;
        at.channel = ch_;
        at.ce = ce_;
        at.lun = lun_;
        at.block = row / g_.addressStep;
        at.page = row % g_.addressStep;
        if (at.page >= g_.pagesPerBlock) return false;
        // Probe positions share pages: a page read once is kept.
        if (!read_ || at.block != last_.block || at.page != last_.page) {
            read_ = false;
            // A die still busy with the host's last operation is waited for.
            if (!WaitReady(nand_, ch_, ce_)) return false;
            if (nand_.ReadDecoded(at, page_.data(), page_.data() + g_.pageBytes) != NandResult::Ok) return false;
            read_ = true;
            last_ = at;
        }
        std::copy_n(page_.begin() + column, len, out);
        return true;
    }

  private:
    INandStore& nand_;
    NandGeometry g_;
    BYTE ch_, ce_, lun_;
    std::vector<BYTE> page_;
    bool read_ = false;
    NandAddress last_;
};

bool IndexChecks(const BYTE* index) {
    return GetLe32(index + TarqBootRom::idx::SIGNATURE) == TarqBootRom::BOOT_INDEX_SIGNATURE &&
           PublicW32::CalcXorByte(index, TarqBootRom::idx::CHECK) == index[TarqBootRom::idx::CHECK];
}

// The boot table the index names; empty when it does not read or check.
std::vector<BYTE> ReadTable(DieReader& die, const BYTE* index, std::string& why) {
    const WORD dma = GetLe16(index + TarqBootRom::idx::DMA_LEN);
    const DWORD column = GetLe16(index + TarqBootRom::idx::COLUMN);
    std::vector<BYTE> table;
    for (std::size_t k = 0; k < TarqBootRom::BOOT_INDEX_MAX_PAGES; ++k) {
        const DWORD row = GetLe32(index + TarqBootRom::idx::ROWS + 4 * k);
        if (row == 0 || row == 0xFFFFFFFF) break;
        const std::size_t len = std::size_t{index[TarqBootRom::idx::UNITS + k]} * dma;
        const std::size_t at = table.size();
        table.resize(at + len);
        if (!die.Read(row, column, len, table.data() + at)) {
            why = "boot table page " + std::to_string(k) + " (row " + std::to_string(row) + ") does not read";
            return {};
        }
    }
    if (table.size() < TarqBootRom::BOOT_TAB_HEAD_LEN || GetLe32(table.data() + TarqBootRom::tab::MAGIC0) != TarqBootRom::BOOT_TAB_MAGIC0 ||
        GetLe32(table.data() + TarqBootRom::tab::MAGIC1) != TarqBootRom::BOOT_TAB_MAGIC1 ||
        table[TarqBootRom::tab::CHECK] != PublicW32::CalcXorByte(table.data() + 1, table.size() - 1)) {
        why = "the boot table does not check";
        return {};
    }
    return table;
}

// The items of one present segment, read from its page list.
bool ReadSegment(DieReader& die, const std::vector<BYTE>& table, std::size_t k, BootLoad& out, std::string& why) {
    const BYTE* t = table.data();
    const DWORD dma = GetLe16(t + TarqBootRom::tab::DMA_LEN);
    const BYTE pages = t[TarqBootRom::tab::PAGE_CNT + k];
    const BYTE perPage = t[TarqBootRom::tab::UNITS_PER_PAGE + k];
    const DWORD offH = GetLe32(t + TarqBootRom::tab::LIST_H + 4 * k);
    const DWORD offL = GetLe32(t + TarqBootRom::tab::LIST_L + 4 * k);
    const DWORD offC = GetLe32(t + TarqBootRom::tab::LIST_C + 4 * k);
    for (DWORD off : {offH, offL, offC})
        if (pages != 0 && (off < TarqBootRom::BOOT_TAB_HEAD_LEN || std::size_t{off} + 2u * pages > table.size())) {
            why = "segment " + std::to_string(k) + "'s page list lies outside its table";
            return false;
        }
    std::array<DWORD, TarqBootRom::BOOT_TAB_MAX_ITEMS> units{};
    DWORD total = 0;
    for (std::size_t i = 0; i < units.size(); ++i) total += units[i] = GetLe16(t + TarqBootRom::tab::UNITS + 8 * k + 2 * i);
    if (dma == 0 || total == 0) {
        why = "segment " + std::to_string(k) + " has no code";
        return false;
    }

    std::vector<BYTE> code(std::size_t{total} * dma);
    std::size_t item = 0;
    DWORD itemEnd = units[0], done = 0;
    DWORD sum = 0;
    for (std::size_t p = 0; p < pages && done < total; ++p) {
        while (item + 1 < units.size() && done >= itemEnd) itemEnd += units[++item];
        const DWORD n = std::min<DWORD>(perPage, itemEnd - done);
        const DWORD row = (DWORD{GetLe16(t + offH + 2 * p)} << 16) | GetLe16(t + offL + 2 * p);
        const DWORD column = GetLe16(t + offC + 2 * p);
        BYTE* at = code.data() + std::size_t{done} * dma;
        if (n == 0 || !die.Read(row, column, std::size_t{n} * dma, at)) {
            why = "segment " + std::to_string(k) + " code page " + std::to_string(p) + " does not read";
            return false;
        }
        sum ^= PublicW32::CalcXorDword(at, std::size_t{n} * dma);
        done += n;
    }
    if (done != total || sum != GetLe32(t + TarqBootRom::tab::XOR_SUM + 4 * k)) {
        why = "segment " + std::to_string(k) + "'s code does not give its sum";
        return false;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::size_t len = std::size_t{units[i]} * dma;
        if (len == 0) continue;
        out.items.emplace_back(GetLe32(t + TarqBootRom::tab::RAM_ADDR + 16 * k + 4 * i),
                               std::vector<BYTE>(code.begin() + from, code.begin() + from + len));
        from += len;
    }
    return true;
}

}  // namespace

bool FindNandBoot(INandStore& nand, BootLoad& out, std::string& why) {
    const NandGeometry g = nand.Geometry();
    const std::vector<TarqBootRom::ProbePosition> points = TarqBootRom::RomProbePositions();
    why = "no boot index at any probe position";
    for (BYTE ch = 0; ch < g.channels; ++ch)
        for (BYTE ce = 0; ce < g.cesPerChannel; ++ce)
            for (BYTE lun = 0; lun < g.lunsPerCe; ++lun) {
                DieReader die(nand, ch, ce, lun);
                for (const TarqBootRom::ProbePosition& p : points) {
                    BYTE index[TarqBootRom::BOOT_INDEX_LEN];
                    if (!die.Read(p.row, p.column, sizeof index, index) || !IndexChecks(index)) continue;
                    const std::vector<BYTE> table = ReadTable(die, index, why);
                    if (table.empty()) continue;
                    BootLoad load;
                    load.channel = ch, load.ce = ce, load.lun = lun;
                    bool loaded = true;
                    for (std::size_t k = 0; k < TarqBootRom::BOOT_TAB_SEGMENTS && loaded; ++k)
                        if (table[TarqBootRom::tab::SEG_PRESENT + k] != 0) loaded = ReadSegment(die, table, k, load, why);
                    if (!loaded || load.items.empty()) continue;
                    out = std::move(load);
                    return true;
                }
            }
    return false;
}

}  // namespace TarqSim::fw
