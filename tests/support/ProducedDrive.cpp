#include "tests/support/ProducedDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "OfficialAlg/OfficialAlg.h"
#include "boot/AddrManagerBasic.h"
#include "boot/BootTableFormat.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/TarqTableBlock.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/McuConf.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "platform/path.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "production/FlyCodeBuild.h"
#include "production/TableBuildSteps.h"
#include "production/TableWriteStep.h"
#include "scan/AdvanceDataManager.h"
#include "scan/AdvanceEntries.h"
#include "scan/LdpcCoder.h"
#include "scan/TableEnvir.h"
#include "tests/OfficialAlg/UdpTestInputs.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/AdvanceData.h"
#include "tests/support/ProducedDriveFile.h"
#include "tests/support/RdtProducedDrive.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/TableDrives.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "tests/support/UpgradeProducedDrive.h"

namespace testsupport {

namespace {

constexpr int kDisk = 3;
constexpr BYTE kPort = 2;
constexpr std::uint64_t kSeed = 21;

// What the operator sets for each producible drive.
struct Production {
    const char* drive;
    // Sectors of a table cluster. The 1 KB index holds 48 CS index clusters:
    // only the one-die drive's CS table fits them (the 16-die drive's needs
    // 128, the 12-die one's 192), the others take 2 KB clusters.
    BYTE tabSectors;
    // Broken plane groups bound into virtual ones, their bind map written: at
    // most this many virtual groups a LUN, so that the LUN's blocks with the
    // virtual ones stay within the power of two the CS table numbers it with
    // (B27A: 944 + 2 x 8 of 1024; N18A: 2016 + 4 x 8 of 2048).
    DWORD bindGroups;
    // [ALG] TAB_OP_BLK, 0: the fixture's (4). The 2 KB index numbers 320
    // bitmap clusters, every LUN taking as many as the highest table block
    // needs: 12 LUNs of 4 planes allow table zones up to 52 blocks a LUN,
    // which a reserve of four groups a LUN overruns and three keep.
    WORD tabOpBlk;
};
constexpr Production kProductions[] = {
    {"B17A-1x1x1x2", 2, 0, 0},
    {"N18A-2x2x2x4", 4, 0, 0},
    {"B27A-4x2x2x2", 4, 8, 0},
    {"N18A-4x2-gap", 4, 8, 3},
};

const Production* ProductionOf(const std::string& name) {
    for (const Production& p : kProductions)
        if (name == p.drive) return &p;
    return nullptr;
}

void SetPrivate(const std::string& section, const std::string& key, const std::string& value) {
    PublicW32::IIniFile(CSettingConf::GetInstance()->GetPrivateCfgFilePath()).WriteString(section, key, value);
}

// The settings of the flow's NAND steps on the fixture tree: a boot on CE 0 of
// every present channel with two boot blocks, the dual code, table clusters
// with 8 bytes of user data each.
void WriteFlowSettings(const ExampleDrive& d) {
    const std::pair<const char*, const char*> boot[] = {
        {"CS_BT_CORE_TYPE", "2"},      {"CS_BT_BOOT_POINT_NO", "1"},        {"CS_BT_BOOT_BLK_NUM", "2"},
        {"CS_BT_BOOT_TAB_NUM", "1"},   {"CS_BT_TAB_ECC", "40"},             {"CS_BT_CODE_NUM", "2"},
        {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"},      {"CS_BT_INFO_RAM_ADDR", "2000F000"},
        {"CS_BT_TABLE_ECC_THR", "6"},
    };
    for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
    for (BYTE ch = 0; ch < std::min<BYTE>(d.channels, 4); ++ch) {
        const bool on = d.ChannelPresent(ch);
        const std::string c = "CS_BT_CH" + std::to_string(ch);
        SetPrivate("BOOT_CFG", c + "_FLAG", on ? "True" : "False");
        SetPrivate("BOOT_CFG", c + "_CE0_FLAG", on ? "True" : "False");
    }
    SetPrivate("DEBUG", "MP_TYPE", "1");
    SetPrivate("DEBUG", "TABZONE_USER_DATA_LEN", "8");
    SetPrivate("APP_CFG", "ALG_TYPE", "1");
}

// Everything one production run holds, destroyed in reverse order.
struct Run {
    explicit Run(const ExampleDrive& d) : example(d) {}

    const ExampleDrive& example;
    TempToolRoot root;
    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<TarqSim::TarqSimOpener> opener = std::make_shared<TarqSim::TarqSimOpener>();
    std::optional<plat::ScopedDeviceOpener> openerGuard;
    pindrel::ModelSetup setup;
    std::shared_ptr<pindrel::CNandModel> model;
    std::shared_ptr<TarqSim::TarqSimDrive> sim;
    CTarqCMD cmd;
    _STR_EXTEND_FLASH_INFO codeRecord{};
    std::unique_ptr<CCodeManage> codes;
    _STR_DISK_PARAM disk{};
    // The drive as the flow's records describe it.
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_EXTEND_FLASH_INFO ext{};
    CFDLFactory fdlFactory;
    CFDL* fdl = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> env;
    std::unique_ptr<CLogManage> log;
    std::unique_ptr<TableDrive> table;
    CAddrManagerBasic addr;
    NAND_BOOT_BUILD boot;
    CErrorCode flowErr;
    UDP_TAB_BLK_MAP mapA, mapB;
    UDP_ZONE_BLK_CNT zoneCnt;
    UDP_TAB_LIST g3List, g0List;
    UDP_BUILD_OUT udpOut;
    std::vector<TAB_MAP> algMaps;
    T_LDPC_CODER coder{};
    CErrorCode wrErr;
    // The advance data's managers own the bytes of their requests.
    std::unique_ptr<CTarqAdvanceDataManager> advance[2];
    std::vector<TAB_MAP> advanceMaps;
    std::size_t advanceBackupMap = 0;
    // Records to store as the advance RDT records; null: seeded bytes.
    const scan::RdtRecordTable* rdtRecords = nullptr;
    // The drive the code upgrade takes: the station's parameter file stored
    // as the parameter log instead of a stand-in of two lines, and records
    // without bad columns (the tables were built without any, and the
    // upgrade builds them again from the stored records).
    bool forUpgrade = false;
    std::string why;

    ~Run() {
        FreeLdpcCodec(&coder);
        env.reset();
        codes.reset();
        openerGuard.reset();
        plat::Drives().Clear();
        CSettingConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        RemoveTempToolFolder();
    }

    bool Fail(const std::string& step) {
        why = example.name + ": " + step;
        // What the build's steps logged says which cause, with its values.
        if (log) {
            const std::string path = log->GetLogPath() + "\\debuglog.txt";
            std::string logged(static_cast<std::size_t>(PublicW32::GetFileLength(path.c_str())), '\0');
            if (!logged.empty() && PublicW32::LoadFileToBuff(path.c_str(), logged.data(), static_cast<DWORD>(logged.size())))
                why += "\n" + logged;
        }
        return false;
    }

    bool Produce(ProducedDrive& out);
    bool Setup();
    bool Build();
    bool Advance();
    bool Write();
    void Keep(ProducedDrive& out);
};

// The channel/CEs that carry advance data.
std::vector<std::pair<BYTE, BYTE>> AdvanceCes(const _STR_DEVICE_INFO& info) {
    std::vector<std::pair<BYTE, BYTE>> out;
    for (BYTE ch = 0; ch < DEV_MAX_CHANNEL; ++ch)
        for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce)
            if (IsValidLun(&info, ch, ce, 0) && ch < info.model.byChannelNum && ce < GetCeNum(ch, &info))
                out.emplace_back(ch, ce);
    return out;
}

bool Run::Setup() {
    plat::Drives().Clear();
    CSettingConf::ReleaseInstance();
    CExtendFlashConf::ReleaseInstance();
    CMcuConf::ReleaseInstance();
    InstallToolTree(root);
    example.WriteSettings(root);
    WriteFlowSettings(example);
    WriteDualFlyCodeSet(root);

    setup = ExampleModelSetup(example, kSeed);
    for (auto& die : setup.defects) die.badColumns.clear();  // whole pages hold what was written
    model = pindrel::BuildModel(setup, &why);
    if (!model) return Fail("NAND model: " + why);
    TarqSim::DriveConfig config;
    config.serial = SimulatedSerial(kPort);
    sim = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(model));
    openerGuard.emplace(opener);
    opener->AttachDisk(kDisk, sim);
    _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
    if (cmd.Init(&b) != 1 || cmd.OpenDevice(kDisk, "", 1) != 1) return Fail("command set");

    if (!CExtendFlashConf::GetInstance()->CopyFlashInfo(codetest::kSelB27A, &codeRecord, codetest::kB27A))
        return Fail("code record");
    codes = std::make_unique<CCodeManage>("", 0);
    if (!codes->Init(&codeRecord, &cmd, 0)) return Fail("code manager");

    example.FillDiskParam(disk, 0, kDisk);
    flash = devgen::FixtureFlash(example.part.flashId);
    if (!GetExtendFlashInfo(example.FlashSelect(), example.part.flashId, &ext)) return Fail("extended flash record");
    // The clusters the table build makes, of the ECC mode whose matrix the
    // descriptor takes; the environment and the builder go by the same.
    // Every block of the part: the flash descriptor the UDP carries describes them all.
    const Production* how = ProductionOf(example.name);
    if (how == nullptr) return Fail("no production settings");
    table = std::make_unique<TableDrive>(example, kSeed, how->tabSectors);
    table->UseFullCapacity();
    if (how->tabOpBlk != 0) table->zoneSet.fae.TAB_OP_BLK = table->set.fae.TAB_OP_BLK = how->tabOpBlk;
    if (how->bindGroups != 0) {
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
        table->zoneSet.bVirtualPlaneBind = true;
        table->ext.dwAlgMaxVirtualPlaneBindBlkNum = how->bindGroups;
        table->ext.dwAlgVirtualBindNeedPlaneAlign = 1;
    }
    table->ext.tClstInfo.wDataClstEccMode = 120;
    ext.tClstInfo = table->ext.tClstInfo;
    if (fdlFactory.GetFDL(example.part.flashId, "", "", "", "") != 1) return Fail("flash descriptor");
    fdl = fdlFactory.m_pCurFdl;
    env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Port2", 0);
    // The environment numbers the dies by the records the table build goes by.
    if (env->Init(&cmd, &table->tlcInfo, &table->slcInfo, flash.get(), &ext) != 1) return Fail("table environment");
    return true;
}

bool Run::Build() {
    TableDrive& t = *table;
    t.flash->m_tFlashParam.byLunOfChip = example.Luns();
    // The part's own ID: the boot writes its rows in the geometry of the part
    // a changed ID stands for, as the boot reader converts them.
    t.flash->m_strFlashId = example.part.flashId;
    t.ext.byFlashCrcMode = 2;  // a mode the descriptor takes
    t.udp.pSettings = CSettingConf::GetInstance();
    t.udp.pCode = codes.get();
    t.udp.pDisk = &disk;
    t.udp.pFdlFactory = &fdlFactory;
    log = std::make_unique<CLogManage>("Produce");
    PublicW32::CreateMultiDir(log->GetLogPath());
    t.runLog = log.get();

    // The boot, its blocks kept from the tables.
    if (!addr.Init(&t.slcInfo, t.flash.get(), 200, "TabBlk")) return Fail("address manager");
    if (!BuildAABoot(&t.slcInfo, &addr, t.flash.get(), CSettingConf::GetInstance()->GetPrivateCfgFilePath(), codes.get(),
                     &flowErr, boot) ||
        !addr.GetAlgBlkManage().AddTabMapBlk(boot.maps))
        return Fail("boot: " + boot.writerErr.GetFirstErrorKey() + " " + std::to_string(boot.writerErr.GetFirstErrorCode()));
    // The table blocks the UDP records: each CE's first boot block in map A,
    // its second in map B.
    BootTableBlkMaps(boot.maps, mapA, mapB);
    zoneCnt = {{4, 2, 2, 1, 1}, 1};

    zonetest::PlanInputs in = t.PlanInputs(*CMcuConf::GetInstance(), root.HostPath("zone"));
    PublicW32::CreateMultiDir(root.HostPath("zone"));
    // The UDP files go to the simulator's snapshot folder, which must exist.
    PublicW32::CreateMultiDir(root.HostPath("public/FlashModel/data/LastData/Pindrel"));
    in.pBlkMap = &addr.GetAlgBlkManage();
    if (!t.run.Run(in)) return Fail("table driver Init: " + t.run.reason);
    t.addrMap = t.run.alg.AddrMap();
    BUILD_ALG_TABLE_ARGS a;
    a.pTabMaps = &algMaps;
    a.pG3List = &g3List;
    a.pG0List = &g0List;
    a.pOut = &udpOut;
    a.pMapA = &mapA;
    a.pMapB = &mapB;
    a.pZoneCnt = &zoneCnt;
    a.dwBindArg = 1;
    a.dwSeqLow = 0x10;
    a.pLog = log.get();
    COfficialAlg& alg = t.run.alg;
    if (!alg.BuildAlgTable(a))
        return Fail("BuildAlgTable: " + std::to_string(alg.GetFirstErrorCode()) + " " +
                    std::to_string(alg.GetLastErrorCode()));
    if (!BuildFlycode(codes.get(), boot.maps, g3List, g0List, 1)) return Fail("BuildFlycode");
    return true;
}

bool Run::Write() {
    const std::string coderConfig = TextCopyHostPath(root, "public/Coder/config.dat");
    if (InitLdpcCodec(coderConfig.c_str(), &coder, nullptr) != 1) return Fail("LDPC coder");
    CWrAlgTabManage writer(&wrErr);
    if (!writer.Init(&cmd, env.get(), &table->slcInfo, flash.get(), &coder, "Port2", PublicW32::GetModulePath() + "\\UI_3\\log"))
        return Fail("table writer");
    if (!Advance()) return false;
    std::vector<TAB_MAP> all = boot.maps;
    all.insert(all.end(), algMaps.begin(), algMaps.end());
    all.insert(all.end(), advanceMaps.begin(), advanceMaps.end());
    // The flow's table-writing step: the table-writing code, the table
    // environment with the UDP's descriptor block, the tables, the open blocks.
    WRITE_TAB_INPUT w;
    w.flash = flash.get();
    w.err = &flowErr;
    w.udpList = &g3List;
    w.cmd = &cmd;
    w.logName = "Produce";
    w.envir = env.get();
    w.log = log.get();
    w.code = codes.get();
    w.writer = &writer;
    BYTE perCe[16] = {};
    if (!WriteTab(w, all, perCe, sizeof perCe)) {
        return Fail("WriteTab: " + flowErr.GetFirstErrorKey() + " " + std::to_string(flowErr.GetFirstErrorCode()) + ", " +
                    wrErr.GetFirstErrorKey() + " " + std::to_string(wrErr.GetFirstErrorCode()) + " at CH" +
                    std::to_string(writer.FailCh()) + " CE" + std::to_string(writer.FailCe()) + " LUN" +
                    std::to_string(writer.FailLun()));
    }
    return true;
}

// The normal flow's advance steps after the tables: both records filled from
// a seed, the main manager then the backup manager (the main one's entry
// list, 48-byte block and logical-write count copied in), each allocating
// the SLC and TLC units' rows, setting the new SLC maximum blocks and saving
// both units; their maps go to the writer with the others.
bool Run::Advance() {
    _STR_DEVICE_INFO* slc = &table->slcInfo;
    _STR_DEVICE_INFO* tlc = &table->tlcInfo;
    // The table build's records do not tell the two kinds apart; the flow's do.
    slc->mode = 0;
    tlc->mode = 1;
    // The boot test cleared the block states; a scan would have found the
    // factory-bad blocks again, and the rows must not land on them.
    const CExampleDefects defects(example, kSeed);
    ForEachPopulated(slc, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* rec = GetLunDevInfo(slc, ch, ce, lun);
        for (WORD b = 0; b < rec->blocks.size(); ++b)
            if (defects.IsFactoryBad(ch, ce, lun, b)) rec->blocks[b].byFlag = 0xFF;
        return true;
    });
    // The blocks the tables take are the address manager's to know.
    std::vector<TAB_MAP> tables = boot.maps;
    tables.insert(tables.end(), algMaps.begin(), algMaps.end());
    addr.GetAlgBlkManage().AddTabMapBlk(tables);
    FillAdvanceFields(*slc, kSeed + 1, false);
    FillAdvanceFields(*tlc, kSeed + 2, false);
    if (forUpgrade)
        for (_STR_DEVICE_INFO* info : {slc, tlc})
            ForEachPopulated(info, [info](BYTE ch, BYTE ce, BYTE lun) {
                for (auto& cols : GetLunDevInfo(info, ch, ce, lun)->planeBadColumns) cols.clear();
                return true;
            });
    AdvanceInputs in = MakeAdvanceInputs(*slc, disk, kSeed + 3);
    if (rdtRecords != nullptr) in.rdt = *rdtRecords;
    if (forUpgrade) {
        const std::string cfg = ReadHostFile(plat::ToHostPath(CSettingConf::GetInstance()->GetCfgPath()));
        if (cfg.empty()) return Fail("the station's parameter file");
        in.paramLog.assign(cfg.begin(), cfg.end());
    }
    const std::string folder = root.HostPath("advance");
    PublicW32::CreateMultiDir(folder);
    std::string diskPath, paramPath;
    WriteAdvanceFiles(in, folder, diskPath, paramPath);
    adv::SlcMaxTable slcMax{};
    for (std::size_t i = 0; i < slcMax.size(); ++i)
        for (DWORD k = 0; k < 4; ++k) slcMax[i][k] = static_cast<DWORD>((i * 4 + k) % flash->m_tFlashParam.wTotalBlock);
    for (int mode : {0, 1}) {
        auto& m = advance[mode];
        m = std::make_unique<CTarqAdvanceDataManager>(mode, &flowErr);
        if (m->Init({}, slc, flash.get(), &coder, 0xFFFF, 0xFFFF) != 1) return Fail("advance manager");
        m->SetEntryList(&in.entries);
        if (mode == 0) {
            m->SetBlock48(in.block48);
            m->SetLgWrCont(in.lgWrLow, in.lgWrHigh);
        } else {
            m->SetBlock48(advance[0]->Block48());
            m->SetLgWrCont(advance[0]->LgWrCont()[0], advance[0]->LgWrCont()[1]);
            advanceBackupMap = advanceMaps.size();
        }
        adv::AllocMap slcRows, tlcRows;
        if (m->GetAdvanceAddr(&addr, paramPath, slc, &in.rdt, &in.tables, diskPath, slcRows) != 1)
            return Fail("Get Slc AdvanceAddr: " + std::to_string(m->FirstError()));
        if (m->GetAdvanceAddr(&addr, paramPath, tlc, &in.rdt, &in.tables, diskPath, tlcRows) != 1)
            return Fail("Get Tlc AdvanceAddr: " + std::to_string(m->FirstError()));
        if (m->SetNewSlcMaxBlkNo(slcMax) != 1) return Fail("SetNewSlcMaxBlkNo");
        if (m->SaveAdvanceData(advanceMaps, slc, slcRows) != 1) return Fail("Save Slc AdvanceData");
        if (m->SaveAdvanceData(advanceMaps, tlc, tlcRows) != 1) return Fail("Save Tlc AdvanceData");
    }
    return true;
}

void Run::Keep(ProducedDrive& out) {
    out.drive = example;
    out.seed = kSeed;
    out.tabSectors = ProductionOf(example.name)->tabSectors;
    out.blocksPerLun = table->flash->m_tFlashParam.wBlockOfLun;
    out.geometry = model->GetGeometry();
    out.setup = setup;
    out.runningCode = sim->RunningCode();
    const COfficialAlg& alg = table->run.alg;
    const auto& g3 = alg.UdpBuilder()->G3Image()->bytes;
    const auto& g0 = alg.UdpBuilder()->G0Image()->bytes;
    out.g3Udp.assign(g3.begin(), g3.end());
    out.g0Udp.assign(g0.begin(), g0.end());
    out.index = alg.TableBuilder()->IndexImage();
    out.superIndex = alg.TableBuilder()->SuperIndexImage();
    const FLY_CODE_KINDS kinds = GetFlyCodeKinds(2);
    CODE_DATA_INFO images[2];
    codes->GetCodeDataInfo(kinds.udp, images[0]);
    codes->GetCodeDataInfo(kinds.g0Udp, images[1]);
    ZelTableManager::CODE_MAP codeMap;
    codes->GetCodeDataInfo(E_MP_DUAL_CODE, codeMap);
    for (const auto& [core, segs] : codeMap.segMap)
        for (const auto& s : segs) out.codeItems[core == ZelTableManager::CORE_G3 ? 0 : 1].emplace_back(s.pData, s.pData + s.dwDataLen);
    for (int i = 0; i < 2; ++i) {
        out.flyCode[i].assign(images[i].pData, images[i].pData + images[i].dwLen);
        out.flyCodeCore[i] = images[i].dwCore;
        for (const auto& [core, segs] : codeMap.segMap)
            for (const auto& s : segs)
                if (s.pData == images[i].pData) out.flyCodeRam[i] = s.segInfo.RamAddr();
    }
    const _STR_CLST_INFO& c = ext.tClstInfo;
    const DWORD clusterBytes = 512u * c.byDmaCntOfTabClst * c.wTabClstDmaLen;
    const DWORD userLen = CSettingConf::GetInstance()->GetTabzoneUserDataLen();
    std::vector<TAB_MAP> all = boot.maps;
    all.insert(all.end(), algMaps.begin(), algMaps.end());
    out.advanceBackupMap = all.size() + advanceBackupMap;
    all.insert(all.end(), advanceMaps.begin(), advanceMaps.end());
    for (const _STR_DEVICE_INFO* info : {&table->slcInfo, &table->tlcInfo}) {
        const BYTE mode = info->mode == 1 ? 1 : 0;
        for (const auto& [ch, ce] : AdvanceCes(*info)) {
            for (BYTE type = adv::TYPE_DEV_BLOCK; type <= adv::TYPE_KB_LISTS; ++type)
                if (auto plain = adv::BuildEntry(type, *info, ch, ce)) out.advance.push_back({mode, ch, ce, type, *plain});
            if (mode == 0) out.advance.push_back({0, ch, ce, adv::TYPE_RECORD, advance[0]->RecordOf(ch, ce)});
        }
    }
    for (std::size_t m = 0; m < all.size(); ++m) {
        for (const _STR_TAB_ADDR_INFO& r : all[m]) {
            WrittenPiece p;
            p.mapIndex = m;
            p.kind = r.dwTabKind;
            p.ch = r.byCh;
            p.ce = r.byCe;
            p.lun = r.byLun;
            p.plane = r.byPlane;
            p.block = r.dwBlock;
            p.page = r.dwPage;
            p.column = r.dwColumn;
            p.bootNo = r.dwBootNo;
            p.pieceCnt = r.wPieceCnt;
            p.pieceNo = r.wPieceNo;
            if (r.dwTabKind >= 11 && r.dwTabKind <= 25) {
                p.clusterBytes = clusterBytes;
                p.userLen = userLen;
            }
            for (int i = 0; i < 2 && m < boot.maps.size(); ++i)
                if (const auto behind = BytesBehindIn(r.pData, images[i].pData, images[i].dwLen)) {
                    p.flyImage = i;
                    p.imageOffset = static_cast<DWORD>(images[i].dwLen - *behind);
                }
            if (r.pData != nullptr) p.bytes.assign(r.pData, r.pData + r.dwLen);
            if (r.dwTabKind == TAB_KIND_BOOT_TAB && out.bootTabDmaLen == 0 && r.dwLen >= boot::BOOT_TAB_HEAD_LEN)
                out.bootTabDmaLen = LeLoad16(r.pData, boot::tab::DMA_LEN);
            out.pieces.push_back(std::move(p));
        }
    }
    out.nand = model;
}

bool Run::Produce(ProducedDrive& out) {
    if (!Setup() || !Build() || !Write()) return false;
    Keep(out);
    return true;
}

std::mutex& CacheLock() {
    static std::mutex m;
    return m;
}

}  // namespace

std::vector<const WrittenPiece*> ProducedDrive::Pieces(DWORD kind) const {
    std::vector<const WrittenPiece*> out;
    for (const WrittenPiece& p : pieces)
        if (p.kind == kind) out.push_back(&p);
    return out;
}

std::shared_ptr<pindrel::CNandModel> ProducedDrive::CopyNand() const {
    std::lock_guard<std::mutex> lk(CacheLock());
    return nand ? CopyNandModel(*nand, setup) : nullptr;
}

std::shared_ptr<TarqSim::TarqSimDrive> ProducedDrive::MakeSimDrive(BYTE port) const {
    std::shared_ptr<pindrel::CNandModel> copy = CopyNand();
    if (!copy) return nullptr;
    TarqSim::DriveConfig config;
    config.serial = SimulatedSerial(port);
    auto sim = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(copy));
    sim->SetRunningCode(runningCode);
    return sim;
}

std::vector<std::string> ProducibleDriveNames() {
    std::vector<std::string> names;
    for (const Production& p : kProductions) names.emplace_back(p.drive);
    return names;
}

const ProducedDrive* GetProducedDrive(const std::string& name) {
    std::lock_guard<std::mutex> lk(CacheLock());
    static std::map<std::string, std::unique_ptr<ProducedDrive>> cache;
    static std::map<std::string, std::string> failed;
    if (auto it = cache.find(name); it != cache.end()) return it->second.get();
    if (auto it = failed.find(name); it != failed.end()) {
        ADD_FAILURE() << it->second;
        return nullptr;
    }
    std::string why;
    std::unique_ptr<ProducedDrive> out;
    if (const char* folder = std::getenv(kProducedDrivesVariable); folder != nullptr && *folder != '\0') {
        out = LoadProducedDrive(ProducedDriveFile(folder, name), name, why);
        // Still correct without the file, only slower: say so and make it here.
        if (!out) std::fprintf(stderr, "produced drive %s not loaded (%s): producing it here\n", name.c_str(), why.c_str());
    }
    if (!out) out = ProduceDrive(name, why);
    if (!out) {
        failed[name] = why;
        ADD_FAILURE() << why;
        return nullptr;
    }
    return (cache[name] = std::move(out)).get();
}

std::unique_ptr<ProducedDrive> ProduceDrive(const std::string& name, std::string& why) {
    auto out = std::make_unique<ProducedDrive>();
    Run run(ExampleDriveByName(name));
    if (run.Produce(*out)) return out;
    why = run.why.empty() ? name + ": not produced" : run.why;
    return nullptr;
}

std::unique_ptr<ProducedDrive> ProduceDriveWithRdtRecords(const std::string& name, const scan::RdtRecordTable& records,
                                                          std::string& why) {
    auto out = std::make_unique<ProducedDrive>();
    Run run(ExampleDriveByName(name));
    run.rdtRecords = &records;
    if (run.Produce(*out)) return out;
    why = run.why.empty() ? name + ": not produced" : run.why;
    return nullptr;
}

std::unique_ptr<ProducedDrive> ProduceDriveStoringStationFile(const std::string& name, std::string& why) {
    auto out = std::make_unique<ProducedDrive>();
    Run run(ExampleDriveByName(name));
    run.forUpgrade = true;
    if (run.Produce(*out)) return out;
    why = run.why.empty() ? name + ": not produced" : run.why;
    return nullptr;
}

// ---- rewrites ------------------------------------------------------------------

bool RewriteStoredBytes(pindrel::CNandModel& nand, const pindrel::PageAddr& at, DWORD offset,
                        const std::vector<BYTE>& bytes) {
    const DWORD raw = nand.GetGeometry().RawPageBytes();
    if (offset > raw || bytes.size() > raw - offset) return false;
    std::vector<BYTE> page;
    nand.ForEachPage(at.Die(), [&](DWORD block, DWORD p, const BYTE* stored) {
        if (block == at.block && p == at.page) page.assign(stored, stored + raw);
    });
    if (page.empty()) return false;
    std::copy(bytes.begin(), bytes.end(), page.begin() + offset);
    return nand.RestorePage(at, page.data());
}

namespace {

// The stored bytes of a piece written as it is, from its start.
bool StoredPiece(pindrel::CNandModel& nand, const WrittenPiece& p, std::vector<BYTE>& out) {
    const DWORD raw = nand.GetGeometry().RawPageBytes();
    out.clear();
    nand.ForEachPage(p.At().Die(), [&](DWORD block, DWORD page, const BYTE* stored) {
        if (block == p.block && page == p.page && p.column <= raw)
            out.assign(stored + p.column, stored + std::min<std::size_t>(raw, p.column + p.bytes.size()));
    });
    return out.size() == p.bytes.size();
}

// Rewrites [offset, offset + n) of a piece's bytes as stored; the piece's own
// check (byte at checkAt, the XOR of the bytes from checkFrom to its end or
// to checkEnd) resealed when asked.
bool RewritePiece(pindrel::CNandModel& nand, const WrittenPiece& p, DWORD offset, const std::vector<BYTE>& bytes,
                  std::optional<std::size_t> checkAt, std::size_t checkFrom, std::size_t checkEnd) {
    std::vector<BYTE> now;
    if (!StoredPiece(nand, p, now) || offset > now.size() || bytes.size() > now.size() - offset) return false;
    std::copy(bytes.begin(), bytes.end(), now.begin() + offset);
    if (checkAt) {
        const std::size_t end = std::min(checkEnd, now.size());
        now[*checkAt] = PublicW32::CalcXorByte(now.data() + checkFrom, end - checkFrom);
    }
    return RewriteStoredBytes(nand, p.At(), p.column, now);
}

}  // namespace

bool RewriteBootIndex(const ProducedDrive& d, pindrel::CNandModel& nand, DWORD offset, const std::vector<BYTE>& bytes,
                      Reseal reseal) {
    const auto pieces = d.Pieces(TAB_KIND_BOOT_INDEX);
    if (pieces.empty() || offset + bytes.size() > boot::BOOT_INDEX_LEN) return false;
    for (const WrittenPiece* p : pieces) {
        std::optional<std::size_t> check;
        if (reseal == Reseal::Yes) check = boot::idx::CHECK;
        if (!RewritePiece(nand, *p, offset, bytes, check, 0, boot::idx::CHECK)) return false;
    }
    return true;
}

bool RewriteBootTable(const ProducedDrive& d, pindrel::CNandModel& nand, DWORD offset, const std::vector<BYTE>& bytes,
                      Reseal reseal) {
    const auto pieces = d.Pieces(TAB_KIND_BOOT_TAB);
    if (pieces.empty()) return false;
    for (const WrittenPiece* p : pieces) {
        std::optional<std::size_t> check;
        if (reseal == Reseal::Yes) check = boot::tab::CHECK;
        if (!RewritePiece(nand, *p, offset, bytes, check, 1, p->bytes.size())) return false;
    }
    return true;
}

bool RewriteFlyCode(const ProducedDrive& d, pindrel::CNandModel& nand, int image, DWORD offset,
                    const std::vector<BYTE>& bytes, Reseal reseal) {
    if (image < 0 || image > 1) return false;
    const std::vector<BYTE>& before = d.flyCode[image];
    if (offset > before.size() || bytes.size() > before.size() - offset) return false;
    std::vector<BYTE> after = before;
    std::copy(bytes.begin(), bytes.end(), after.begin() + offset);
    if (reseal == Reseal::Yes && image == 0 && offset < UdpG3::SIZE && after.size() >= UdpG3::SIZE) {
        UNIVERSAL_DISK_PARAM_T udp;
        std::copy_n(after.begin(), UdpG3::SIZE, udp.bytes.begin());
        SetUdpChecksum(udp);
        std::copy_n(udp.bytes.begin(), UdpG3::SIZE, after.begin());
    }
    // Every code page of the image that holds a changed byte.
    bool any = false;
    for (const WrittenPiece& p : d.pieces) {
        if (p.flyImage != image) continue;
        const std::size_t from = p.imageOffset;
        const std::size_t to = std::min(before.size(), from + p.bytes.size());
        std::vector<BYTE> now;
        if (!StoredPiece(nand, p, now)) return false;
        bool changed = false;
        for (std::size_t i = from; i < to; ++i)
            if (after[i] != before[i]) {
                now[i - from] = after[i];
                changed = true;
            }
        if (changed && !RewriteStoredBytes(nand, p.At(), p.column, now)) return false;
        any = any || changed || (from <= offset && offset < to);
    }
    if (!any) return false;
    if (reseal == Reseal::No) return true;
    // The image's sum in every boot table, then the table's check byte.
    const WORD unit = d.bootTabDmaLen;
    if (unit == 0) return false;
    auto sum = [unit](std::vector<BYTE> img) {
        img.resize((img.size() + unit - 1) / unit * unit, 0);
        return PublicW32::CalcXorDword(img.data(), img.size());
    };
    const DWORD delta = sum(before) ^ sum(after);
    for (const WrittenPiece* p : d.Pieces(TAB_KIND_BOOT_TAB)) {
        std::vector<BYTE> now;
        if (!StoredPiece(nand, *p, now) || now.size() < boot::BOOT_TAB_HEAD_LEN) return false;
        const std::size_t word = boot::tab::XOR_SUM + (d.flyCodeCore[image] == 0 ? 0 : 4);
        LeStore32(now.data(), word, LeLoad32(now.data(), word) ^ delta);
        now[boot::tab::CHECK] = PublicW32::CalcXorByte(now.data() + 1, now.size() - 1);
        if (!RewriteStoredBytes(nand, p->At(), p->column, now)) return false;
    }
    return true;
}

}  // namespace testsupport
