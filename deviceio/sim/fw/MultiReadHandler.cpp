/*
 * Copies chosen sector ranges of several NAND pages into one reply, packed without gaps. A
 * flash-parameter section must have arrived first, since its value splits page addresses into
 * block and page.
 */
#include "deviceio/sim/fw/MultiReadHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqEnvirSections.h"

namespace TarqSim::fw {

namespace {

constexpr WORD kFlashParamType = 0x102;
constexpr DWORD kSector = 512;

}  // namespace

bool CMultiReadHandler::Read(const BYTE* p, BYTE* data, DWORD len) {
    const auto param = envir_.Latest(kFlashParamType);
    if (!param) return false;
    const DWORD r = CdbFields::GetLe16(param->data() + 8);
    // Guards the division and remainder below.
    if (r == 0) return false;
    const NandGeometry g = nand_.Geometry();
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    DWORD at = 0;
    for (DWORD i = 0; i < p[0]; ++i) {
        const BYTE* e = p + TarqEnvir::kMultiEntries + i * TarqEnvir::kMultiEntrySize;
        const DWORD word = CdbFields::GetLe32(e);
        const DWORD pageAddr = word >> 8;
        NandAddress a;
        // Word 0x0001232D gives channel 5, CE 1, LUN 1 and page address 291; with r = 256 that is
        // block 1, page 35.
        a.channel = static_cast<BYTE>(word & 7);
        a.ce = static_cast<BYTE>((word >> 3) & 3);
        a.lun = static_cast<BYTE>((word >> 5) & 1);
        a.block = pageAddr / r;
        a.page = pageAddr % r;
        if (nand_.Read(a, page.data(), page.data() + g.pageBytes) != NandResult::Ok) return false;
        for (DWORD k = 0; k < 4; ++k) {
            const BYTE off = e[4 + k], count = e[8 + k];
            // 0xFF in either byte marks an unused range, which takes no room in the reply.
            if (off == 0xFF || count == 0xFF) continue;
            for (DWORD b = 0; b < count * kSector && at < len; ++b, ++at) {
                const DWORD from = off * kSector + b;
                data[at] = from < page.size() ? page[from] : 0;
            }
        }
    }
    return true;
}

}  // namespace TarqSim::fw
