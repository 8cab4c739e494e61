// A produced drive whose advance data holds a real scan's RDT records, with
// the RDT-scan firmware refusing to start: the readers' fallback judges the
// records into the scan's blocks, and the normal flow's advance RDT step
// takes them from the advance data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "WrAlgTabManage/BasicWrTab.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "common/PublicFun.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/RdtStatistic.h"
#include "flashconf/FDLFactory.h"
#include "production/AdvanceRdtStep.h"
#include "production/FlowInput.h"
#include "scan/AdvanceDataManager.h"
#include "scan/LdpcCoder.h"
#include "scan/RdtEvaluate.h"
#include "scan/TableEnvir.h"
#include "tests/support/RdtProducedDrive.h"
#include "tests/ui/readers/ReadersFixture.h"
#include "ui/main/DiskInfoReaders.h"

namespace {

using readerstest::ReadersTest;

class ProducedReadersRdtTest : public ReadersTest {
protected:
    static void SetUpTestSuite() {
        testsupport::GetRdtProducedDrive();
        testsupport::GetProducedDriveWithoutRdt();
    }

    // The produced drive on a NAND copy, started into its normal firmware by
    // a jump (which loads the fly code's UDP images and the index).
    void StartProduced() {
        made = testsupport::GetRdtProducedDrive();
        ASSERT_NE(made, nullptr);
        StartProduced(*made->produced);
    }
    void StartProduced(const testsupport::ProducedDrive& produced) {
        Load(testsupport::kRdtProducedDriveName);
        GiveCodes();
        ReadProducedDrives();
        cmd.reset();
        simDrive = ProducedSimDrive(produced, 2, kDisk);
        OpenCmd();
        codes = Attach();
    }
    const testsupport::RdtProducedDrive* made = nullptr;
    bool codes = false;  // the part has a code set: the readers can switch its firmware
};

using Entry = std::tuple<BYTE, BYTE, BYTE, BYTE, DWORD, DWORD, DWORD>;  // ch, ce, LUN, plane, block, kind, status

std::set<Entry> Entries(const std::vector<scan::RdtBlkEntry>& list) {
    std::set<Entry> out;
    for (const auto& e : list) out.insert({e.ch, e.ce, e.lun, e.plane, e.block, e.kind, e.status});
    return out;
}

// The RDT path on the scanned drive and the fallback on the drive produced
// with that scan's records give the same blocks, kinds and parameters.
TEST_F(ProducedReadersRdtTest, FallbackGivesTheRdtPathsBlocksFromTheAdvanceData) {
    if (!StartScanned(testsupport::kRdtProducedDriveName)) GTEST_SKIP() << "no code set";
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    std::vector<BYTE> rdtDetail(RdtSummary::SIZE), detail(RdtSummary::SIZE), log(TarqRdtForm::DebugLog::SIZE);
    std::vector<scan::RdtBlkEntry> rdtList, list;
    _STR_RDT_PARAM rdtHead, head;
    ASSERT_EQ(store.ReadRdtInfo(&rdtHead, rdtDetail.data(), &rec, &rdtList, log.data()), 0);
    ASSERT_FALSE(rdtList.empty());
    CDiskLockMgr::GetInstance()->RemoveDisk(kDisk);

    ASSERT_NO_FATAL_FAILURE(StartProduced());
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    simDrive->LimitScanCodeStarts(0);
    ASSERT_EQ(store.ReadRdtInfo(&head, detail.data(), &rec, &list, log.data()), 0);
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN") << "read under the table-writing code";
    EXPECT_TRUE(simDrive->EnvirSection(TarqEnvir::kTableEnvirType).has_value());
    // Every block the fallback lists, the RDT path lists alike; a block the
    // RDT path lists on a higher LUN as well, the fallback's group merge gives
    // once per block number of the CE, on the lowest LUN.
    const std::set<Entry> fallback = Entries(list), rdt = Entries(rdtList);
    EXPECT_EQ(fallback.size(), list.size()) << "no entry twice";
    EXPECT_TRUE(std::includes(rdt.begin(), rdt.end(), fallback.begin(), fallback.end()));
    for (const Entry& e : rdt) {
        if (fallback.count(e) != 0) continue;
        const auto& [ch, ce, lun, plane, block, kind, status] = e;
        (void)plane;
        (void)kind;
        (void)status;
        EXPECT_TRUE(std::any_of(fallback.begin(), fallback.end(), [&e](const Entry& f) {
            return std::get<0>(f) == std::get<0>(e) && std::get<1>(f) == std::get<1>(e) &&
                   std::get<2>(f) < std::get<2>(e) && std::get<4>(f) == std::get<4>(e) &&
                   std::get<5>(f) == std::get<5>(e);
        })) << int(ch) << "/" << int(ce) << "/" << int(lun) << " block " << block;
    }
    EXPECT_GE(fallback.size() + 4, rdt.size()) << "the scan's blocks, not a handful";
    EXPECT_EQ(head.SLC_LOOP, rdtHead.SLC_LOOP);
    EXPECT_EQ(head.TLC_LOOP, rdtHead.TLC_LOOP);
    EXPECT_EQ(head.SLC_ECC_TH, rdtHead.SLC_ECC_TH);
    EXPECT_EQ(head.IS_READ, rdtHead.IS_READ);
    EXPECT_EQ(LeLoad32(detail.data(), RdtSummary::VERDICT), LeLoad32(rdtDetail.data(), RdtSummary::VERDICT));
    EXPECT_EQ(LeLoad32(detail.data(), RdtSummary::PASS), LeLoad32(rdtDetail.data(), RdtSummary::PASS));
    EXPECT_EQ(detail[RdtSummary::LOOPS_RUN], 0xFF) << "no loop count without the RDT pool";
    EXPECT_TRUE(Closed());
}

// A drive produced without an RDT scan, as the station's normal flow leaves
// every drive it makes: its RDT-scan firmware answers with no information
// block and its advance data holds no RDT record. The read says the drive
// carries none. With the firmware refusing to start, or started but giving
// no answer to the information request, nothing shows that its information
// holds none, and the read is a failed one.
TEST_F(ProducedReadersRdtTest, ADriveProducedWithoutAnRdtScanCarriesNone) {
    const testsupport::ProducedDrive* produced = testsupport::GetProducedDriveWithoutRdt();
    ASSERT_NE(produced, nullptr);
    enum class Firmware { Answers, DoesNotStart, GivesNoAnswer };
    for (const Firmware firmware : {Firmware::Answers, Firmware::DoesNotStart, Firmware::GivesNoAnswer}) {
        SCOPED_TRACE(firmware == Firmware::Answers        ? "the RDT-scan firmware answers"
                     : firmware == Firmware::DoesNotStart ? "the RDT-scan firmware does not start"
                                                          : "the RDT-scan firmware gives no information answer");
        ASSERT_NO_FATAL_FAILURE(StartProduced(*produced));
        if (!codes) GTEST_SKIP() << "no code set";
        if (firmware == Firmware::DoesNotStart) simDrive->LimitScanCodeStarts(0);
        if (firmware == Firmware::GivesNoAnswer)
            simDrive->InjectFault(TarqSim::Fault::StatusFailed, 1000, TarqRdtForm::kInfoRequest);
        std::vector<BYTE> detail(RdtSummary::SIZE), log(TarqRdtForm::DebugLog::SIZE);
        std::vector<scan::RdtBlkEntry> list;
        _STR_RDT_PARAM head{};
        EXPECT_EQ(store.ReadRdtInfo(&head, detail.data(), &rec, &list, log.data()),
                  firmware == Firmware::Answers ? CDiskInfoMgr::kRdtNone : CDiskInfoMgr::kRdtNotRead);
        if (firmware == Firmware::GivesNoAnswer) {
            // The switch to the RDT-scan firmware went through: the request was asked.
            const auto headers = simDrive->Headers();
            EXPECT_TRUE(std::any_of(headers.begin(), headers.end(), [](const TarqSim::ReceivedHeader& h) {
                return h.group == TarqRdtForm::kInfoRequest;
            }));
        }
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(Closed());
        CDiskLockMgr::GetInstance()->RemoveDisk(kDisk);
    }
}

}  // namespace

namespace {

struct StepRun {
    scan::RdtRecordTable advanceRdt;
    _STR_RDT_STATISTIC stat{};
    ULONGLONG lgWrCnt = 0;
    std::int32_t inheritFail = 0;
    std::vector<scan::RdtBlkEntry> blocks;
    bool ok = false;
};

// The normal flow's advance RDT step on the produced drive: with the RDT
// pool out of reach (the RDT-scan firmware refusing to start) the step reads
// the scan's records from the drive's advance data, with the station's
// thresholds, counts their blocks and saves them with the run's log; a
// recurrence run takes them back from that file.
TEST_F(ProducedReadersRdtTest, AdvanceRdtStepTakesTheScansRecordsFromTheAdvanceDataAndARecurrenceRestoresThem) {
    ASSERT_NO_FATAL_FAILURE(StartProduced());
    simDrive->LimitScanCodeStarts(0);
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    const std::string flashId = drive->part.flashId;
    // The records as the overlaid settings and the code tree have them now.
    flash = devgen::FixtureFlash(flashId);
    ASSERT_TRUE(GetExtendFlashInfo(drive->FlashSelect(), flashId, &ext));
    _STR_DEVICE_INFO dev;
    std::string reason;
    ASSERT_TRUE(uimain::BuildDevInfoFromRecord(dev, rec, *flash, ext, &reason)) << reason;
    ASSERT_TRUE(InitGroupInfo(&dev, flash.get()));
    T_LDPC_CODER coder{};
    ASSERT_EQ(InitLdpcCodec(testsupport::TextCopyHostPath(root, "public/Coder/config.dat").c_str(), &coder, nullptr), 1);
    CFDLFactory fdls;
    ASSERT_EQ(fdls.GetFDL(flashId, "", "", "", ""), 1);
    CFDL* fdl = fdls.m_pCurFdl;
    scan::CEnvirSetTarq envir(&fdl, "Disk3", 0);
    ASSERT_EQ(envir.Init(cmd.get(), &dev, &dev, flash.get(), &ext), 1);
    CErrorCode errors;
    const std::string logFolder = root.HostPath("log");
    CBasicWrTab reader(&errors, "Disk3", logFolder, cmd.get(), &envir);
    CTarqAdvanceDataManager adv(0, &errors);
    ASSERT_EQ(adv.Init([&reader](const _STR_TAB_ADDR_INFO& p, BYTE* out) { return reader.ReadTabEx(p, out); }, &dev,
                       flash.get(), &coder, 65535, 65535),
              1);
    CSataRdtInfoManage rdt(flash.get(), cmd.get(), "");
    ASSERT_NE(rdt.m_pCodeManage, nullptr);
    CLogManage log("AdvanceRdtStep");

    const auto runStep = [&](StepRun& r) {
        AdvanceRdtInputs in;
        in.rdt = &rdt;
        in.adv = &adv;
        in.code = rdt.m_pCodeManage.get();
        in.envir = &envir;
        in.devA = normal.get();
        in.devB = slc.get();
        in.flash = flash.get();
        in.log = &log;
        in.disk = &rec;
        in.advanceRdt = &r.advanceRdt;
        in.stat = &r.stat;
        in.lgWrCnt = &r.lgWrCnt;
        in.inheritFail = &r.inheritFail;
        in.blockList = &r.blocks;
        r.ok = GetRdtAdvanceInfo(in);
    };
    StepRun first;
    runStep(first);
    FreeLdpcCodec(&coder);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN") << "read under the table-writing code";
    // The scan's records with the station's thresholds put in.
    scan::RdtRecordTable expected = made->records;
    RefreshRdtThresholds(&rec, expected);
    std::size_t compared = 0;
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 4; ++ce) {
            const scan::RdtRecordEntry* want = scan::RdtTableEntry(expected, ch, ce);
            if (want == nullptr) continue;
            const scan::RdtRecordEntry* got = scan::RdtTableEntry(first.advanceRdt, ch, ce);
            ASSERT_NE(got, nullptr) << int(ch) << "/" << int(ce);
            EXPECT_EQ(got->data, want->data) << int(ch) << "/" << int(ce);
            ++compared;
        }
    EXPECT_EQ(compared, drive->PopulatedCes().size());
    EXPECT_FALSE(first.blocks.empty());
    EXPECT_GT(first.stat.eraseBad + first.stat.programBad + first.stat.readBad, 0) << "the scan's faults counted";

    // The saved file, where a recurrence run finds the port's earlier files.
    const std::string saved = log.GetLogPath() + "\\" + FLOW_INPUT_ADVANCE_RDT;
    ASSERT_TRUE(PublicW32::IsFileExist(saved));
    std::string scanDir;
    GetTestScanDirOfPort(scanDir, rec.byPhyDiskNo, true);
    ASSERT_TRUE(PublicW32::CreateMultiDir(scanDir));
    PublicW32::CopyFileToPath(saved, scanDir + "\\" + FLOW_INPUT_ADVANCE_RDT);
    SetParam("TEST_PROCEDURE", "IS_RECURRENCE", "True");
    simDrive->ClearLog();
    StepRun again;
    runStep(again);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.advanceRdt.size(), first.advanceRdt.size());
    for (std::size_t ch = 0; ch < first.advanceRdt.size() && ch < again.advanceRdt.size(); ++ch)
        for (std::size_t ce = 0; ce < first.advanceRdt[ch].size(); ++ce)
            EXPECT_EQ(again.advanceRdt[ch][ce].data, first.advanceRdt[ch][ce].data) << ch << "/" << ce;
    EXPECT_TRUE(simDrive->Headers().empty()) << "a recurrence reads nothing from the drive";
    cmd->CloseDevice();
}

}  // namespace
