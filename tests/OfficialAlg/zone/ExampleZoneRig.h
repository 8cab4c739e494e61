// An example drive ready for the zone planner: its flash configuration and
// extended record from the fixture tree, its SLC record built as a flow builds
// it (InitDeviceInfo) and then filled as the scan leaves it: seeded
// factory-bad blocks, erase counts and bad columns, and two broken plane
// groups per LUN that leave an orphan on every plane. The benchmark builds the
// same drives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "OfficialAlg/zone/Zone.h"
#include "boot/AlgBlkManage.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/DeviceInfo.h"
#include "production/DiskParam.h"
#include "tests/production/FlashFixture.h"
#include "tests/support/ExampleDrives.h"

namespace zonetest {

struct ExampleZoneRig {
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO info;
    _STR_EXTEND_FLASH_INFO ext{};
    ZONE_SETTINGS set;
    CAlgBlkManage blkMap;
    std::string error;  // why the drive could not be built

    // The fixture tree must be the tool root, with the drive's settings
    // written. blockScale gives every LUN that many times the part's blocks.
    bool Build(const testsupport::ExampleDrive& drive, std::uint64_t seed, WORD blockScale = 1) {
        testsupport::ExampleDrive d = drive;
        d.part.blocks = static_cast<WORD>(d.part.blocks * blockScale);
        flash = devgen::FixtureFlash(d.part.flashId);
        if (!GetExtendFlashInfo(d.FlashSelect(), d.part.flashId, &ext)) return Fail("no extended flash record");
        if (blockScale != 1) {
            SetBlkNumInfo(flash.get(), d.part.blocks);
            flash->m_tFlashParam.wExtendBlockOfLun = 0;
        }
        // The algorithm fields the plans are sized with, and an ECC mode the
        // controller offers: the record's weak-block threshold is 80 % of it.
        ext.wEccMode = 72;
        ext.byFlashCrcMode = 1;
        ext.dwMaxRowAddrVal = 0xFFFFFF;
        ext.wAlgUsePageOfBlk = d.part.pages;
        ext.wAlgPeScaleOfSlcTlc = 10;
        ext.tClstInfo = {16, 8, 72, 1, 1, 8, 2, 40, 1, 4};
        ext.dwAlgMaxVirtualPlaneBindBlkNum = 16;
        ext.dwAlgVirtualBindNeedPlaneAlign = 1;
        ext.dwDwaAreaCfgEn = 0;
        ext.dwDwaAreaSize = 0xFFFFFFFF;
        _STR_DISK_PARAM disk;
        d.FillDiskParam(disk, 2, 3);
        if (!InitDeviceInfo(&info, &disk, 0, 1, flash.get(), &ext, &error)) return false;
        const testsupport::CExampleDefects defects(d, seed);
        const BYTE planes = flash->m_tFlashParam.byPlaneNum;
        ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
            CLunDevInfo* rec = GetLunDevInfo(&info, ch, ce, lun);
            const std::vector<WORD> bad = defects.FactoryBadBlocks(ch, ce, lun);
            for (WORD b = 0; b < rec->blocks.size(); ++b) {
                rec->blocks[b].byFlag = std::binary_search(bad.begin(), bad.end(), b) ? 0xFF : 10;
                rec->blocks[b].wWearCnt = defects.Wear(ch, ce, lun, b);
            }
            for (BYTE p = 0; p < planes; ++p) rec->planeBadColumns[p] = defects.BadColumns(ch, ce, lun, p);
            rec->blocks[100].byFlag = rec->blocks[105].byFlag = 0xFF;
            return true;
        });
        // Half of the raw data capacity.
        const double raw = double(d.DieCount()) * d.part.blocks * d.part.sectorsPerPage * d.part.pages;
        set.cap.CAP_TYPE = 2;
        set.dwConfiguredSectors = static_cast<DWORD>(std::min(raw / 2, 4.0e9));
        set.fae.TAB_OP_BLK = 4;
        set.fae.DZ_TLC_RECY_OP_BLK_PERCENTAGE = 20;
        set.fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH = 2;
        set.fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH = 2;
        set.algType = 1;
        return true;
    }

private:
    bool Fail(const char* why) {
        error = why;
        return false;
    }
};

}  // namespace zonetest
