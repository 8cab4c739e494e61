#include "deviceio/sim/fw/ScanBlockHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqScrambler.h"
#include "deviceio/sim/fw/TableBlockHandler.h"

namespace TarqSim::fw {

namespace {

WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

constexpr WORD kFlashParamType = 0x102;
constexpr WORD kFlashOpType = 0x101;
constexpr WORD kFlashModelType = 0x10B;

}  // namespace

bool CScanBlockHandler::Address(const BYTE* p, NandAddress& at, DWORD& planes) const {
    const auto param = envir_.Latest(kFlashParamType);
    if (!param) return false;
    const DWORD r = Get16(param->data() + 8);
    planes = std::max<DWORD>((*param)[5], 1);
    if (r == 0) return false;
    at.channel = p[8];
    at.ce = p[9];
    at.lun = p[10];
    at.block = Get16(p + 4);
    at.page = Get16(p + 6);
    return Get16(p + 18) == TarqScrambler::ScanSeed(at.block * r + at.page);
}

bool CScanBlockHandler::Write(const BYTE* p, const BYTE* data, DWORD len) {
    NandAddress at;
    DWORD planes = 1;
    return Address(p, at, planes) && ProgramRawPage(nand_, at, data, len);
}

bool CScanBlockHandler::Read(const BYTE* p, BYTE* data, DWORD len) {
    NandAddress at;
    DWORD planes = 1;
    return Address(p, at, planes) && ReadRawPage(nand_, at, data, len);
}

bool CScanBlockHandler::Exec(const BYTE* p, BYTE* status, DWORD len) {
    NandAddress at;
    DWORD planes = 1;
    if (!Address(p, at, planes)) return false;
    const auto op = envir_.Latest(kFlashOpType);
    const bool multiPlane = op && (*op)[0] != 0;
    const bool interleave = op && (*op)[1] != 0;
    const bool multiChannel = op && (*op)[2] != 0;
    // Who else one command reaches: the populated positions of the received
    // presence map (channels and CEs 0 to 3), the LUNs of the flash parameters.
    const auto map = envir_.Latest(kFlashModelType);
    const auto param = envir_.Latest(kFlashParamType);
    auto present = [&](BYTE ch, BYTE ce) {
        if (ch == at.channel && ce == at.ce) return true;
        return map && ch < 4 && ce < 4 && (*map)[ch * 4u + ce] == 1;
    };
    std::vector<BYTE> ces{at.ce}, luns{at.lun};
    if (interleave) {
        ces.clear();
        for (BYTE ce = 0; ce < 4; ++ce)
            if (present(at.channel, ce)) ces.push_back(ce);
        luns.clear();
        const BYTE lunCount = std::max<BYTE>((*param)[2], 1);
        for (BYTE lun = 0; lun < lunCount; ++lun) luns.push_back(lun);
    }
    const DWORD first = multiPlane ? at.block - at.block % planes : at.block;
    const DWORD count = multiPlane ? planes : 1;
    DWORD i = 0;
    for (BYTE ce : ces)
        for (BYTE lun : luns)
            for (int c = 0; c <= std::max(3, int{at.channel}); ++c) {
                const BYTE ch = static_cast<BYTE>(c);
                if (ch != at.channel && !(multiChannel && present(ch, ce))) continue;
                for (DWORD k = 0; k < count; ++k, ++i) {
                    const DWORD block = first + k;
                    BYTE s = 0xE0;
                    if (!nand_.IsReady(ch, ce)) {
                        s = 0x60;
                    } else {
                        if (nand_.Erase(ch, ce, block, lun) != NandResult::Ok) s |= 1;
                        ++erases_[{ch, ce, lun, block}];
                    }
                    if (i < len) status[i] = s;
                }
            }
    return true;
}

DWORD CScanBlockHandler::EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const {
    auto it = erases_.find({ch, ce, lun, block});
    return it == erases_.end() ? 0 : it->second;
}

}  // namespace TarqSim::fw
