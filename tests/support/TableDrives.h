// Example drives for the zone planner and the FTL table builder: an example
// drive's flash and device record with the cluster layout of a table build
// (2-sector or 4-sector table clusters), the settings the planner and the
// builder read, the run of the build's first steps (maps, bind record, zone
// plan, block pools) and the address map; and a listing of the placed
// clusters, one line each.
//
// A drive is built one of two ways: from the part's geometry with seeded
// factory-bad blocks and erase counts (the table tests), or as a flow builds
// it, from the fixture tree's flash configuration and extended record through
// InitDeviceInfo, then filled as the scan leaves it (the zone-plan tests and
// the planner's benchmark).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "OfficialAlg/AddrMapManage.h"
#include "OfficialAlg/BuildTable.h"
#include "common/Idema.h"
#include "common/LeBytes.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/DiskParam.h"
#include "tests/OfficialAlg/zone/PlanRun.h"
#include "tests/boot/BootTestDrive.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/ExampleDrives.h"

namespace testsupport {

// One example drive ready for a zone plan and a table build. Only the
// ECC-mode table of the MCU configuration is taken from the caller (a
// process-wide singleton).
struct TableDrive {
    ExampleDrive drive{};
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO slcInfo;
    _STR_DEVICE_INFO tlcInfo;
    _STR_EXTEND_FLASH_INFO ext{};
    ZONE_SETTINGS zoneSet;
    BUILD_TABLE_SETTINGS set;
    CAlgBlkManage blkMap;
    zonetest::PlanRun run;
    CAddrMapManage* addrMap = nullptr;  // the run's
    CLogManage* runLog = nullptr;       // the run's log; null: none
    // What the run's UDP builder reads besides the drive; a run that only
    // builds tables leaves them null.
    struct {
        CSettingConf* pSettings = nullptr;
        CCodeManage* pCode = nullptr;
        const _STR_DISK_PARAM* pDisk = nullptr;
        CFDLFactory* pFdlFactory = nullptr;
    } udp;
    BYTE tabUserDataLen = 8;
    std::string error;  // why BuildAsFlow could not build the drive

    // Built from the part's geometry. tabSectors: 2 (1 KB clusters) or 4
    // (2 KB). blocks: 0 keeps the part's count.
    TableDrive(const ExampleDrive& d, std::uint64_t seed, BYTE tabSectors, WORD blocks = 0) : drive(d) {
        boottest::Geometry g;
        g.blocks = blocks != 0 ? blocks : d.part.blocks;
        g.realPages = d.part.realPages;
        g.slcPages = d.part.slcPages;
        g.sectors = d.part.sectorsPerPage;
        g.maxByte = d.part.bytesPerPage;
        g.planes = d.Planes();
        flash = boottest::MakeFlash(g);
        flash->m_tFlashParam.wPageOfBlock = d.part.pages;
        flash->m_tFlashParam.dwIsSupportSlcMode = 1;
        const CExampleDefects defects(d, seed);
        devgen::Spec topo;
        topo.chNum = d.channels;
        topo.ceNum = d.ces;
        topo.lunNum = d.Luns();
        for (BYTE ch : d.absentChannels) topo.offCh.insert(ch);
        for (_STR_DEVICE_INFO* info : {&slcInfo, &tlcInfo}) {
            boottest::MakeDevice(*info, g, topo, 10, 100);
            ForEachPopulated(info, [&](BYTE ch, BYTE ce, BYTE lun) {
                CLunDevInfo* rec = GetLunDevInfo(info, ch, ce, lun);
                for (WORD b = 0; b < g.blocks; ++b) {
                    // The TLC record counts its own erases: a tenth of the SLC ones.
                    const WORD wear = defects.Wear(ch, ce, lun, b);
                    rec->blocks[b].wWearCnt = info == &slcInfo ? wear : static_cast<WORD>(wear / 10);
                    if (defects.IsFactoryBad(ch, ce, lun, b)) rec->blocks[b].byFlag = 0xFF;
                }
                return true;
            });
        }
        SetAlgFields();
        // Data clusters of 8 sectors; table clusters of tabSectors.
        ext.tClstInfo = {16, 8, 72, 1, 1, tabUserDataLen, tabSectors, 40, 1, 1};
        ext.dwIsUseSlcMode = 1;
        SetZoneSettings(g.blocks);
        zoneSet.fae.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH = 2;
        zoneSet.fae.ALG_FREE_BLK_CNT_MAX = 4;
        zoneSet.fae.ALG_WASTE_BLK_CNT_MAX = 2;
        set.bBuildCsBs = true;
        set.algType = zoneSet.algType;
        set.fae = zoneSet.fae;
        set.cap = zoneSet.cap;
        set.dwConfiguredSectors = zoneSet.dwConfiguredSectors;
    }

    // For BuildAsFlow.
    TableDrive() = default;

    // Built as a flow builds it, into the SLC record: the fixture tree must be
    // the tool root, with the drive's settings written. Seeded factory-bad
    // blocks, erase counts and bad columns, and two broken plane groups per
    // LUN that leave an orphan on every plane. blockScale gives every LUN that
    // many times the part's blocks. False with the cause in error.
    bool BuildAsFlow(const ExampleDrive& example, std::uint64_t seed, WORD blockScale = 1) {
        drive = example;
        ExampleDrive& d = drive;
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
        SetAlgFields();
        ext.tClstInfo = {16, 8, 72, 1, 1, 8, 2, 40, 1, 4};
        ext.dwAlgMaxVirtualPlaneBindBlkNum = 16;
        ext.dwAlgVirtualBindNeedPlaneAlign = 1;
        ext.dwDwaAreaCfgEn = 0;
        _STR_DISK_PARAM disk;
        d.FillDiskParam(disk, 2, 3);
        if (!InitDeviceInfo(&slcInfo, &disk, 0, 1, flash.get(), &ext, &error)) return false;
        const CExampleDefects defects(d, seed);
        const BYTE planes = flash->m_tFlashParam.byPlaneNum;
        ForEachPopulated(&slcInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
            CLunDevInfo* rec = GetLunDevInfo(&slcInfo, ch, ce, lun);
            const std::vector<WORD> bad = defects.FactoryBadBlocks(ch, ce, lun);
            for (WORD b = 0; b < rec->blocks.size(); ++b) {
                rec->blocks[b].byFlag = std::binary_search(bad.begin(), bad.end(), b) ? 0xFF : 10;
                rec->blocks[b].wWearCnt = defects.Wear(ch, ce, lun, b);
            }
            for (BYTE p = 0; p < planes; ++p) rec->planeBadColumns[p] = defects.BadColumns(ch, ce, lun, p);
            rec->blocks[100].byFlag = rec->blocks[105].byFlag = 0xFF;
            return true;
        });
        SetZoneSettings(d.part.blocks);
        return true;
    }

    // The whole capacity the good blocks hold, as the operator of a
    // production line sets it: a capacity list in whole GB that the zone
    // planner tries from its last entry down, the first that fits deciding.
    // A capacity far below it leaves a spare whose tenth the planner adds to
    // the table zone, and the 2 KB index cannot number the bitmap of so
    // large a table zone.
    void UseFullCapacity() {
        const double raw = double(drive.DieCount()) * drive.part.blocks * drive.part.sectorsPerPage * drive.part.pages;
        _STR_CAPACITY_INFO cap;
        cap.CAP_TYPE = 0;
        for (ULONGLONG gb = 1; double(IdemaSectors(gb)) < std::min(raw, 4.0e9); ++gb) cap.CAP.push_back(gb);
        zoneSet.cap = set.cap = cap;
        zoneSet.dwConfiguredSectors = set.dwConfiguredSectors = static_cast<DWORD>(IdemaSectors(1));
    }

    // Virtual-plane binding on, with two broken groups that leave an orphan
    // on every plane of every LUN: the run gets virtual groups.
    void BindBrokenGroups() {
        zoneSet.bVirtualPlaneBind = true;
        ext.dwAlgMaxVirtualPlaneBindBlkNum = 16;
        ext.dwAlgVirtualBindNeedPlaneAlign = 1;
        ForEachPopulated(&slcInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
            for (WORD b : {100, 105, 110, 115}) GetLunDevInfo(&slcInfo, ch, ce, lun)->blocks[b].byFlag = 0xFF;
            return true;
        });
    }

    // What the build's first steps take of the drive.
    zonetest::PlanInputs PlanInputs(const CMcuConf& mcu, const std::string& folder) {
        zoneSet.zoneIniFolder = folder;
        zonetest::PlanInputs in;
        in.pFlash = flash.get();
        in.pSlcInfo = &slcInfo;
        in.pExt = &ext;
        in.pMcu = &mcu;
        in.pSet = &zoneSet;
        in.pBlkMap = &blkMap;
        in.tabUserDataLen = tabUserDataLen;
        in.dataUserDataLen = 16;
        in.matrixFolder = folder;
        in.pTlcInfo = &tlcInfo;
        in.pTabSet = &set;
        in.pLog = runLog;
        in.pSettings = udp.pSettings;
        in.pCode = udp.pCode;
        in.pDisk = udp.pDisk;
        in.pFdlFactory = udp.pFdlFactory;
        return in;
    }

    // The build's first steps; false with the run's codes in run.
    bool Plan(const CMcuConf& mcu, const std::string& folder) {
        if (!run.Run(PlanInputs(mcu, folder))) return false;
        addrMap = run.alg.AddrMap();
        return true;
    }

    std::map<BYTE, CCodeManage::CodeSlot> vmcData;  // no VMC tables unless a test adds them
    bool noCodeManager = false;

    BUILD_TABLE_INPUT Input(CLogManage* log = nullptr) {
        BUILD_TABLE_INPUT in;
        // Pointers, not references: a test may take the input before any plan.
        in.pZone = run.alg.Zone();
        in.pAlloc = run.alg.BlkAlloc();
        in.pAddrMap = addrMap;
        in.pSlcMap = &run.SlcMap();
        in.pTlcMap = &run.TlcMap();
        in.pSlcInfo = &slcInfo;
        in.pTlcInfo = &tlcInfo;
        in.pFlash = flash.get();
        in.pExt = &ext;
        in.pBlkMap = &blkMap;
        in.pSet = &set;
        in.pLog = log;
        in.pBind = run.alg.Bind();
        in.pVmcData = noCodeManager ? nullptr : &vmcData;
        in.tabUserDataLen = tabUserDataLen;
        return in;
    }

private:
    // The extended record's algorithm fields every plan is sized with.
    void SetAlgFields() {
        ext.byFlashCrcMode = 1;
        ext.dwMaxRowAddrVal = 0xFFFFFF;
        ext.wAlgUsePageOfBlk = drive.part.pages;
        ext.wAlgPeScaleOfSlcTlc = 10;
        ext.dwDwaAreaSize = 0xFFFFFFFF;
    }
    // Half of the raw data capacity, and the sizing values of FASet.ini.
    void SetZoneSettings(WORD blocks) {
        const ExampleDrive& d = drive;
        const double raw = double(d.DieCount()) * blocks * d.part.sectorsPerPage * d.part.pages;
        zoneSet.cap.CAP_TYPE = 2;
        zoneSet.dwConfiguredSectors = static_cast<DWORD>(std::min(raw / 2, 4.0e9));
        zoneSet.fae.TAB_OP_BLK = 4;
        zoneSet.fae.DZ_TLC_RECY_OP_BLK_PERCENTAGE = 20;
        zoneSet.fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH = 2;
        zoneSet.fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH = 2;
        zoneSet.algType = 1;
    }
    bool Fail(const char* why) {
        error = why;
        return false;
    }
};

// "kind tag logCh logLun linearPage slot" for every placed cluster, kinds in
// order and clusters in placement order.
inline std::string ListPlacedClusters(const CAddrMapManage& map) {
    std::string out;
    char line[96];
    for (DWORD kind = TAB_KIND_FIRST; kind <= TAB_KIND_LAST; ++kind)
        for (const ADDR_MAP_CLST& c : map.Clusters(kind)) {
            std::snprintf(line, sizeof line, "%u %08X %u %u %u %u\n", kind, GetTabClstTag(c.userData), c.logCh,
                          c.logLun, c.linearPage, c.slot);
            out += line;
        }
    return out;
}

}  // namespace testsupport
