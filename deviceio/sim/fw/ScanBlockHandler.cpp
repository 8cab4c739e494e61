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
    const DWORD first = multiPlane ? at.block - at.block % planes : at.block;
    const DWORD count = multiPlane ? planes : 1;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD block = first + i;
        BYTE s = 0xE0;
        if (!nand_.IsReady(at.channel, at.ce)) {
            s = 0x60;
        } else {
            if (nand_.Erase(at.channel, at.ce, block, at.lun) != NandResult::Ok) s |= 1;
            ++erases_[{at.channel, at.ce, at.lun, block}];
        }
        if (i < len) status[i] = s;
    }
    return true;
}

DWORD CScanBlockHandler::EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const {
    auto it = erases_.find({ch, ce, lun, block});
    return it == erases_.end() ? 0 : it->second;
}

}  // namespace TarqSim::fw
