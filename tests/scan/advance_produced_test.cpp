// Produced drives carry advance data as the normal flow writes it: on each
// one a fresh manager restores both device-information records (by the range
// search and at the rows a UDP names) to exactly what the build stored, and
// reads the advance record back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"
#include "WrAlgTabManage/BasicWrTab.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DiskParam.h"
#include "scan/AdvanceDataManager.h"
#include "scan/AdvanceEntries.h"
#include "scan/LdpcCoder.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/scan/TableEnvirFixture.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/ToolTree.h"
#include "common/INI/IniFile.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/BadBlkInherit.h"
#include "production/MultiProduction.h"
#include "production/ScanRecordOps.h"
#include "production/ScanStage.h"

namespace {

using namespace adv;
using testsupport::ProducedDrive;

class ProducedAdvanceTest : public tabletest::TableEnvirTest {
  protected:
    static void SetUpTestSuite() {
        for (const std::string& name : testsupport::ProducibleDriveNames()) testsupport::GetProducedDrive(name);
    }
    void TearDown() override {
        codes.reset();
        FreeLdpcCodec(&coder);
        TableEnvirTest::TearDown();
    }
    // change, when given, alters the drive's copy of the produced NAND.
    void Attach(const std::string& name, const std::function<void(pindrel::CNandModel&)>& change = {}) {
        produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        Load(name);
        // The ECC mode whose matrix the descriptor takes, as the build had it.
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        LoadFdl();
        // What a drive attached before holds on its command set goes first.
        codes.reset();
        reader.reset();
        env.reset();
        cmd.reset();
        simDrive = produced->MakeSimDrive(2);
        if (change) change(dynamic_cast<TarqSim::ModelNandStore&>(simDrive->Nand()).Model());
        OpenCmd();
        env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Port2", 0);
        ASSERT_EQ(InitEnvir(*env), 1);
        FreeLdpcCodec(&coder);
        const std::string config = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
        ASSERT_EQ(InitLdpcCodec(config.c_str(), &coder, nullptr), 1);
        reader = std::make_unique<CBasicWrTab>(&readErr, "Port2", PublicW32::GetModulePath() + "\\log", cmd.get(),
                                               env.get());
        _STR_EXTEND_FLASH_INFO codeRecord{};
        ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(codetest::kSelB27A, &codeRecord, codetest::kB27A));
        codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(codes->Init(&codeRecord, cmd.get(), 0));
    }
    std::unique_ptr<CTarqAdvanceDataManager> Manager() {
        auto m = std::make_unique<CTarqAdvanceDataManager>(0, &flowErr);
        EXPECT_EQ(m->Init([this](const _STR_TAB_ADDR_INFO& p, BYTE* out) { return reader->ReadTabEx(p, out); },
                          slc.get(), flash.get(), &coder, 0xFFFF, 0xFFFF),
                  1);
        return m;
    }
    // Every entry the build stored for the record, built again from what was restored.
    void ExpectStored(const _STR_DEVICE_INFO& info) {
        const BYTE mode = info.mode == 1 ? 1 : 0;
        std::size_t compared = 0;
        for (const ProducedDrive::AdvanceEntry& e : produced->advance) {
            if (e.mode != mode || e.type == TYPE_RECORD) continue;
            const auto now = BuildEntry(e.type, info, e.ch, e.ce);
            ASSERT_TRUE(now) << int(e.type);
            EXPECT_EQ(*now, e.plain) << "mode " << int(mode) << " CH" << int(e.ch) << " CE" << int(e.ce) << " type "
                                     << int(e.type);
            ++compared;
        }
        EXPECT_GT(compared, 0u);
    }

    const ProducedDrive* produced = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> env;
    T_LDPC_CODER coder{};
    CErrorCode readErr, flowErr;
    std::unique_ptr<CBasicWrTab> reader;
    std::unique_ptr<CCodeManage> codes;
};

TEST_F(ProducedAdvanceTest, EveryProducedDriveRestoresItsAdvanceData) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Attach(name));
        auto m = Manager();
        ASSERT_EQ(m->RestoreAdvanceDeviceInfo(env.get(), slc.get(), nullptr, codes.get()), 1);
        ASSERT_EQ(m->RestoreAdvanceDeviceInfo(env.get(), normal.get(), nullptr, codes.get()), 1);
        ExpectStored(*slc);
        ExpectStored(*normal);

        RdtInfoList rdt;
        ASSERT_EQ(m->GetAdvanceRdtInfo(nullptr, codes.get(), env.get(), rdt), 1);
        std::optional<AdvanceRecord> first;
        std::size_t ces = 0;
        for (const ProducedDrive::AdvanceEntry& e : produced->advance) {
            if (e.type != TYPE_RECORD) continue;
            ++ces;
            // The record as stored, the new SLC maximum blocks and the XOR included.
            EXPECT_EQ(m->DecodedRecordOf(e.ch, e.ce), e.plain);
            EXPECT_TRUE(RecordXorHolds(m->DecodedRecordOf(e.ch, e.ce)));
            const auto rec166 = DecodeRecord(e.plain.data(), e.plain.size());
            ASSERT_TRUE(rec166);
            EXPECT_EQ(rdt[e.ch][e.ce].data, rec166->rdtInfo);
            if (!first) first = rec166;
        }
        ASSERT_TRUE(first);
        DWORD lgWr[2] = {};
        ASSERT_EQ(m->GetLgWrContFromAdvanceData(lgWr), 1);
        EXPECT_EQ(lgWr[0], first->lgWrLow);
        EXPECT_EQ(lgWr[1], first->lgWrHigh);
        std::vector<Entry6> entries;
        ASSERT_EQ(m->CollectAdvanceEntries(slc.get(), entries), 1);
        EXPECT_EQ(entries.size() * Record::ENTRY_SIZE, first->entries.size());
        EXPECT_EQ(m->Block48(), first->trail);
        _STR_DISK_PARAM disk = rec;
        BlockTableList tables;
        RdtInfoList rdt2;
        std::vector<BYTE> paramLog;
        ASSERT_EQ(m->ReadAdvanceData(codes.get(), env.get(), tables, rdt2, &disk, paramLog), 1);
        EXPECT_EQ(paramLog, first->paramLog);
        // The drive's description from DiskInfo.bin, this run's identity kept.
        _STR_DISK_PARAM stored{};
        DecodeDiskParam(first->diskInfo.data(), stored);
        EXPECT_EQ(FieldText(disk.szFlashId, DISK_FLASH_ID_LEN), FieldText(stored.szFlashId, DISK_FLASH_ID_LEN));
        EXPECT_EQ(std::memcmp(&disk.tCeModel, &stored.tCeModel, sizeof stored.tCeModel), 0);
        EXPECT_EQ(disk.byPortNo, rec.byPortNo);
        EXPECT_EQ(disk.byPhyDiskNo, rec.byPhyDiskNo);
        std::vector<FoundRow> rows;
        ASSERT_EQ(m->CheckLunBlk(slc.get(), rows), 1);
        EXPECT_EQ(rows.size(), 2 * ces);

        // The backup's SLC units at the rows a UDP names.
        UNIVERSAL_DISK_PARAM_T udp;
        udp.Fill(0, UdpG3::SIZE, 0xFF);
        const DWORD B = GetPowerOf2Ceil(flash->m_tFlashParam.wTotalBlock);
        std::vector<FoundRow> expect;
        for (const testsupport::WrittenPiece* p : produced->Pieces(KIND_INDEX)) {
            if (p->mapIndex < produced->advanceBackupMap) continue;
            const std::size_t slot = std::size_t(p->ch) * 4 + p->ce;
            if (udp.Word(UdpG3::Hdr::TAB_BLK_ADDR + 2 * slot) != 0xFFFF) continue;  // the SLC unit comes first
            udp.SetWord(UdpG3::Hdr::TAB_BLK_ADDR + 2 * slot, static_cast<WORD>(p->lun * B + p->block));
            udp.SetWord(UdpG3::Hdr::TAB_BLK_PAGE + 2 * slot, static_cast<WORD>(p->page));
            expect.push_back({p->ch, p->ce, 0, static_cast<BYTE>(p->block % flash->m_tFlashParam.byPlaneNum), p->block,
                              p->page});
        }
        auto directed = Manager();
        std::string reason;
        _STR_DEVICE_INFO fresh;
        ASSERT_TRUE(InitDeviceInfo(&fresh, &rec, 0, 1, flash.get(), &ext, &reason));
        ASSERT_EQ(directed->RestoreAdvanceDeviceInfo(env.get(), &fresh, &udp, codes.get()), 1);
        ExpectStored(fresh);
        std::vector<FoundRow> found;
        ASSERT_EQ(directed->GetBlockLists(found), 1);
        EXPECT_EQ(found, expect);
    }
}

// Two ports restore their drives at once: each thread its own drive, command
// set, environment, coder, reader and manager.
TEST_F(ProducedAdvanceTest, TwoDrivesInTwoThreads) {
    const std::string name = "N18A-2x2x2x4";
    ASSERT_NO_FATAL_FAILURE(Attach(name));
    struct Port {
        std::shared_ptr<TarqSim::TarqSimDrive> drive;
        std::unique_ptr<CTarqCMD> cmd;
        std::unique_ptr<scan::CEnvirSetTarq> env;
        T_LDPC_CODER coder{};
        CErrorCode errors;
        std::unique_ptr<CBasicWrTab> reader;
        std::unique_ptr<CCodeManage> codes;
        _STR_DEVICE_INFO info;
        int result = 0;
    };
    Port ports[2];
    const std::string config = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
    _STR_EXTEND_FLASH_INFO codeRecord{};
    ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(codetest::kSelB27A, &codeRecord, codetest::kB27A));
    for (int i = 0; i < 2; ++i) {
        Port& p = ports[i];
        p.drive = produced->MakeSimDrive(static_cast<BYTE>(2 + i));
        opener->AttachDisk(kDisk + 1 + i, p.drive);
        p.cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        ASSERT_EQ(p.cmd->Init(&b), 1);
        ASSERT_EQ(p.cmd->OpenDevice(kDisk + 1 + i, "", 1), 1);
        p.env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Port" + std::to_string(2 + i), 0);
        ASSERT_EQ(p.env->Init(p.cmd.get(), normal.get(), slc.get(), flash.get(), &ext), 1);
        ASSERT_EQ(InitLdpcCodec(config.c_str(), &p.coder, nullptr), 1);
        p.reader = std::make_unique<CBasicWrTab>(&p.errors, "Port", "", p.cmd.get(), p.env.get());
        p.codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(p.codes->Init(&codeRecord, p.cmd.get(), 0));
        std::string reason;
        ASSERT_TRUE(InitDeviceInfo(&p.info, &rec, 0, 1, flash.get(), &ext, &reason));
    }
    std::vector<std::thread> threads;
    for (Port& p : ports)
        threads.emplace_back([&p, this] {
            CTarqAdvanceDataManager m(0, &p.errors);
            m.Init([&p](const _STR_TAB_ADDR_INFO& r, BYTE* out) { return p.reader->ReadTabEx(r, out); }, &p.info,
                   flash.get(), &p.coder, 0xFFFF, 0xFFFF);
            p.result = m.RestoreAdvanceDeviceInfo(p.env.get(), &p.info, nullptr, p.codes.get());
        });
    for (std::thread& t : threads) t.join();
    for (Port& p : ports) {
        EXPECT_EQ(p.result, 1);
        ExpectStored(p.info);
        p.codes.reset();
        p.reader.reset();
        p.env.reset();
        p.cmd.reset();
        FreeLdpcCodec(&p.coder);
    }
}

// The scan kinds that take a produced drive's records instead of scanning it:
// kind 3 restores both records from the advance data, kind 7 also inherits
// the previous-production record and leaves the blocks the production's
// tables used good (they never failed: none is taken as run-time bad); its
// read-write and version gates stop it with their own index.
TEST_F(ProducedAdvanceTest, TableListAndInheritKindsTakeTheProducedRecords) {
    std::vector<inherit::RunTimeEntry> blocks;
    std::unique_ptr<CTarqAdvanceDataManager> adv;
    // One stage of a kind on the attached drive, with objects of its own.
    const auto run = [&](BYTE kind) {
        // The mirror-data manager finds the drive's boot through the code tree.
        EXPECT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        CExtendFlashConf::ReleaseInstance();
        rec.pCmd = cmd.get();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        CLogManage log("stage_run");
        std::string flashId = drive->part.flashId, version;
        C4KAlgMirrorDataMgr mirror(flashId, cmd.get(), rec.tChannelModel, rec.tCeModel, version);
        blocks.clear();
        adv = Manager();
        flowErr = CErrorCode();
        ScanStageInputs in;
        in.code = codes.get();
        in.flash = flash.get();
        in.err = &flowErr;
        in.devA = normal.get();
        in.devB = slc.get();
        in.mp = &mp;
        in.logName = "stage_run";
        in.log = &log;
        in.ext = &ext;
        in.tabEnvir = env.get();
        in.mirror = &mirror;
        in.adv = adv.get();
        in.blockList = &blocks;
        Conf()->SetScanType(kind);
        return CScanStage(in).RunStage(kind);
    };
    std::string gated, oneKb;
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Attach(name));
        ASSERT_EQ(run(3), 1) << flowErr.GetFirstErrorKey() << " " << flowErr.GetFirstErrorCode();
        ExpectStored(*slc);
        ExpectStored(*normal);
        EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN");

        ASSERT_NO_FATAL_FAILURE(Attach(name));
        ASSERT_EQ(run(7), 1) << flowErr.GetFirstErrorKey() << " " << flowErr.GetFirstErrorCode();
        EXPECT_TRUE(blocks.empty()) << "no run-time bad block on a drive none failed on";
        std::size_t tableBlocks = 0;
        for (const testsupport::WrittenPiece& p : produced->pieces) {
            if (p.kind < 11) continue;
            ++tableBlocks;
            for (_STR_DEVICE_INFO* r : {normal.get(), slc.get()})
                EXPECT_NE(GetLunDevInfo(r, p.ch, p.ce, p.lun)->blocks[p.block].byFlag, 0xFF)
                    << int(p.ch) << "/" << int(p.ce) << "/" << int(p.lun) << " table block " << p.block;
        }
        EXPECT_GT(tableBlocks, 0u);
        EXPECT_EQ(std::memcmp(adv->Block48().data() + prevprod::kVersion, produced->g3Udp.data() + UdpG3::Hdr::VERSION,
                              prevprod::kVersionLen),
                  0);
        // The 1 KB index ends before the run-time words the read-write check
        // compares; the gates are shown on a drive whose index holds them.
        if (gated.empty() && produced->tabSectors == 4) gated = name;
        if (oneKb.empty() && produced->tabSectors == 2) oneKb = name;
    }

    // The read-write check on a drive whose index holds the size words. As
    // produced, its firmware never ran: the words are 0 as written, below
    // its G0 word. Powered on, its normal code brought them current and the
    // check passes, with no block taken as run-time bad; its G0 word
    // raised by one unit of 65536 sectors afterwards lies above them again.
    ASSERT_FALSE(gated.empty());
    SCOPED_TRACE(gated);
    SetUserCfg("OPTION", "RW_CHECK", "1");
    const auto failsWith132 = [&] {
        EXPECT_EQ(run(7), 0);
        EXPECT_EQ(flowErr.GetFirstErrorKey(), "drenvik");
        EXPECT_EQ(flowErr.GetLastErrorCode(), 132);
    };
    const auto powerOn = [&] {
        std::string why;
        ASSERT_TRUE(simDrive->PowerCycle(&why)) << why;
    };
    ASSERT_NO_FATAL_FAILURE(Attach(gated));
    failsWith132();
    ASSERT_NO_FATAL_FAILURE(Attach(gated, [&](pindrel::CNandModel&) { powerOn(); }));
    EXPECT_EQ(run(7), 1) << flowErr.GetFirstErrorKey() << " " << flowErr.GetFirstErrorCode();
    EXPECT_TRUE(blocks.empty());
    const DWORD g0 = LeLoad32(produced->g0Udp.data(), inherit::kG0SizeWord);
    EXPECT_EQ(LeLoad32(adv->Block48().data(), prevprod::kG0), g0);
    for (const std::size_t v : {prevprod::kV1, prevprod::kV2}) {
        EXPECT_GE(LeLoad64(adv->Block48().data(), v), g0);
        EXPECT_LT(LeLoad64(adv->Block48().data(), v), std::uint64_t{g0} + 65536);
    }
    ASSERT_NO_FATAL_FAILURE(Attach(gated, [&](pindrel::CNandModel& nand) {
        powerOn();
        std::vector<BYTE> raised(4);
        LeStore32(raised.data(), 0, g0 + 65536);
        ASSERT_TRUE(testsupport::RewriteFlyCode(*produced, nand, 1, inherit::kG0SizeWord, raised,
                                                testsupport::Reseal::Yes));
    }));
    failsWith132();
    // A drive whose index is the 1 KB one has no size words to compare: the
    // check is skipped whatever its G0 word, and its previous-production
    // record carries no sizes.
    ASSERT_FALSE(oneKb.empty());
    ASSERT_NO_FATAL_FAILURE(Attach(oneKb));
    EXPECT_EQ(run(7), 1) << oneKb << ": " << flowErr.GetFirstErrorKey() << " " << flowErr.GetFirstErrorCode();
    EXPECT_EQ(LeLoad64(adv->Block48().data(), prevprod::kV1), 0u);
    EXPECT_EQ(LeLoad64(adv->Block48().data(), prevprod::kV2), 0u);
    SetUserCfg("OPTION", "RW_CHECK", "0");

    _STR_FAE_SET fae = Conf()->GetFaeSet();
    fae.CHECK_VERSION = 1;
    ASSERT_TRUE(Conf()->SetFaeSet(fae));
    ASSERT_NO_FATAL_FAILURE(Attach(gated));
    EXPECT_EQ(run(7), 1) << "the drive's text holds the sub-version it was built with";
    PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("APP", "SUB_VER", "no such build");
    ASSERT_NO_FATAL_FAILURE(Attach(gated));
    EXPECT_EQ(run(7), 0);
    EXPECT_EQ(flowErr.GetLastErrorCode(), 103);
}

}  // namespace
