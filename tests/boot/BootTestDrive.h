// A small drive for the boot tests: a flash configuration whose geometry the
// test sets, and an SLC device record with one populated LUN (or more) whose
// blocks, page flags and bad columns the test controls.
#pragma once

#include <memory>
#include <string>

#include "flashconf/BaseFlashConf.h"
#include "drivemodel/DeviceInfo.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/support/TempToolRoot.h"

namespace boottest {

struct Geometry {
    WORD blocks = 64;
    WORD realPages = 256;
    WORD slcPages = 256;
    BYTE sectors = 32;         // 16 KiB pages
    DWORD maxByte = 18336;     // data and spare
    BYTE planes = 2;
    std::string kind;          // flash kind; "ED3" selects the ED3 reserved list
};

// Flash configuration of the test's geometry only, whatever files lie behind
// its flash ID (none for the empty one).
inline std::unique_ptr<CBaseFlashConf> MakeFlash(const Geometry& g, const std::string& flashId = "") {
    auto flash = std::make_unique<CBaseFlashConf>(flashId, "", "", "", "");
    _STR_FLASH_PARAM& p = flash->m_tFlashParam;
    p.wBlockOfLun = g.blocks;
    p.wTotalBlock = g.blocks;
    p.wRealPageOfBlock = g.realPages;
    p.wPageOfBlock = g.realPages;
    p.wSlcPageOfBlock = g.slcPages;
    p.bySectorOfPage = g.sectors;
    p.dwMaxBytePerPage = g.maxByte;
    p.byPlaneNum = g.planes;
    flash->m_astrFlashType[1] = g.kind;  // the record's (empty) ID is the one loaded
    return flash;
}

// Every block at quality q, every page usable in every plane, no bad columns.
inline void MakeDevice(_STR_DEVICE_INFO& info, const Geometry& g, devgen::Spec topo, BYTE quality,
                       WORD threshold) {
    topo.blocks = g.blocks;
    devgen::Build(info, topo);
    info.threshold[7] = static_cast<BYTE>(threshold);
    info.threshold[8] = static_cast<BYTE>(threshold >> 8);
    ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* rec = GetLunDevInfo(&info, ch, ce, lun);
        for (auto& blk : rec->blocks) blk.byFlag = quality;
        rec->byPlaneNum = g.planes;
        rec->planePageMaps.assign(g.planes, std::vector<BYTE>(g.realPages, 0));
        rec->planeBadColumns.assign(g.planes, {});
        return true;
    });
}

inline devgen::Spec OneLun() {
    devgen::Spec s;
    s.chNum = 1;
    s.ceNum = 1;
    s.lunNum = 1;
    return s;
}

}  // namespace boottest
