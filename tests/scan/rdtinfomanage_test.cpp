// The RDT information manager against the simulated drive: its frame, the
// switch into the RDT-scan firmware with its environment, and the RDT
// information queries (answered by a command set that stands in for the
// firmware's RDT records).
#include "scan/RdtInfoManage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>
#include <map>
#include <utility>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "deviceio/CdbFields.h"
#include "platform/path.h"
#include "scan/RdtEvaluate.h"
#include "tests/scan/ScanFixture.h"

namespace {

using CdbFields::PutLe16;
using CdbFields::PutLe32;

// The simulated drive's command set, answering the RDT information request
// (0x56) from blocks a test puts in, and refusing one section type on demand.
class CRdtAnsweringCmd : public CTarqCMD {
  public:
    // Keeps the first eight request bytes before deciding on an answer, so refused queries are
    // counted too. Bytes 4 and 5 select the block by channel and CE. A missing block or a length
    // other than RdtInfo::SIZE returns 0 and leaves the data untouched.
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override {
        if (request[0] != 0x56) return CTarqCMD::ExecVendorCmd(request, data, length);
        requests.emplace_back(request, request + 8);
        const auto it = blocks.find({request[4], request[5]});
        if (it == blocks.end() || length != RdtInfo::SIZE) return 0;
        std::memcpy(data, it->second.data(), RdtInfo::SIZE);
        return 1;
    }
    int WriteEx(BYTE* header, BYTE* data, DWORD length) override {
        const WORD type = static_cast<WORD>(header[0] | (header[1] << 8));
        // Recorded before the refusal, so a refused section still appears in the list: refusing
        // the third one leaves three entries. Types are read low byte first.
        sent.push_back(type);
        if (type == refuseType) return 0;
        return CTarqCMD::WriteEx(header, data, length);
    }
    // A tagged block whose record fields carry (ch, ce).
    static std::vector<BYTE> Block(BYTE ch, BYTE ce, bool tagged = true) {
        std::vector<BYTE> b(RdtInfo::SIZE, 0);
        // Only the first tag can be left out; the second is written in either case. An untagged
        // block therefore tests that one good tag is not enough.
        PutLe32(b.data(), tagged ? RdtInfo::TAG0 : 0);
        PutLe32(b.data() + 4, RdtInfo::TAG1);
        // Both record fields get the same number, unique per CE: channel 1, CE 0 gives 116. A test
        // that wants a third block for a CE has to overwrite one of them.
        PutLe16(b.data() + RdtInfo::RECORD_BLOCK2, static_cast<WORD>(100 + ch * 16 + ce));
        PutLe32(b.data() + RdtInfo::MAP_ROWS, 0);
        PutLe16(b.data() + RdtInfo::RECORD_BLOCK, static_cast<WORD>(100 + ch * 16 + ce));
        return b;
    }

    // Page reads: the request is kept; page (when set) is the answer.
    int ReadFlash(BYTE* request, BYTE* data, DWORD length) override {
        reads.emplace_back(request, request + TarqRdtForm::ReadCmd::SIZE);
        if (page.empty()) return 0;
        std::memcpy(data, page.data(), std::min<std::size_t>(length, page.size()));
        return 1;
    }

    // Answers keyed by (channel, CE). Removing a key makes that CE unreadable.
    std::map<std::pair<BYTE, BYTE>, std::vector<BYTE>> blocks;
    std::vector<std::vector<BYTE>> requests;
    std::vector<std::vector<BYTE>> reads;
    std::vector<BYTE> page;
    std::vector<WORD> sent;
    // Zero refuses nothing, as it is not among the section types the manager sends.
    WORD refuseType = 0;
};

class RdtInfoManageTest : public scantest::ScanTest {};

// The manager keeps the caller's command and flash pointers and takes its own copy of the flash
// parameters. Error recording starts switched off, which is why the query tests turn it on by
// hand.
TEST_F(RdtInfoManageTest, ConstructionLoadsTheDrivesCodes) {
    Load("B27A-4x2x2x2");
    CSataRdtInfoManage m(flash.get(), cmd.get(), "");
    ASSERT_NE(m.m_pCodeManage, nullptr);
    EXPECT_EQ(m.m_pBasicCmd, cmd.get());
    EXPECT_EQ(m.m_pFlashConf, flash.get());
    EXPECT_EQ(std::string(m.m_flashParam.szFlashId), drive->part.flashId);
    EXPECT_EQ(m.m_bSetErr, 0);
    EXPECT_TRUE(m.m_strLogPath.empty());
    EXPECT_TRUE(simDrive->Headers().empty()) << "construction does not talk to the drive";
}

TEST_F(RdtInfoManageTest, FailedCodeManagerIsDroppedNotFatal) {
    // The N18A record of the fixture tree names no code set.
    testing::internal::CaptureStdout();
    CSataRdtInfoManage m(flash.get(), cmd.get(), "");
    const std::string out = testing::internal::GetCapturedStdout();
    // The manager stays usable as an object with a null code manager; the failure shows up later,
    // when the switch into the scan firmware is asked for.
    EXPECT_EQ(m.m_pCodeManage, nullptr);
    EXPECT_EQ(out, "CRDTInfo:CRDTInfo init CodeManage fail!\n");
}

TEST_F(RdtInfoManageTest, ErrorsRecordOnlyWhileSwitchedOn) {
    CSataRdtInfoManage m(flash.get(), cmd.get(), "");
    // Dropped, because recording is still off. Once it is on, code 9 is kept as the first error
    // and 12 does not replace it.
    m.SetErrorCode(9, RDT_ERR_KEY);
    EXPECT_EQ(m.GetFirstErrorCode(), 0);
    m.m_bSetErr = 1;
    m.SetErrorCode(9, RDT_ERR_KEY);
    m.SetErrorCode(12, RDT_ERR_KEY);
    EXPECT_EQ(m.GetFirstErrorCode(), 9);
    EXPECT_EQ(m.GetPartNameOfFirstErr(), "RDT");
    BYTE info[1688];
    // Called through the base class. This fixture's drive has no RDT records to answer with, so
    // the query fails.
    EXPECT_FALSE(static_cast<CRDTInfoManage&>(m).GetRdtInfo(0, 0, info));
}

// The request travels as a bare command of group 0x58 with no payload. A refusal by the drive and
// a null command both return 0.
TEST_F(RdtInfoManageTest, DontOfflineScanRequest) {
    ASSERT_EQ(SetDontOfflineScan(cmd.get()), 1);
    EXPECT_EQ(simDrive->VendorRequests().dontOfflineCount, 1u);
    ASSERT_EQ(simDrive->Headers().size(), 1u);
    EXPECT_EQ(simDrive->Headers()[0].group, 0x58);
    EXPECT_EQ(simDrive->Headers()[0].payload, 0u);

    // The state is read, changed and written back so that the counters already in it are kept.
    auto st = simDrive->VendorRequests();
    st.refuseDontOffline = true;
    simDrive->SetVendorRequests(st);
    EXPECT_EQ(SetDontOfflineScan(cmd.get()), 0);
    EXPECT_EQ(SetDontOfflineScan(nullptr), 0);
}

// Replaces the fixture's command object with the answering one and opens the simulated drive
// through it. The drive starts in its normal firmware, so the first query of a manager has to make
// the switch.
class RdtQueryTest : public scantest::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        Load("B27A-4x2x2x2");
        // The old command object is destroyed before its replacement is created, so the two never
        // exist side by side.
        cmd.reset();
        // The raw pointer is for reaching the test's records and refusals; the cmd pointer takes
        // ownership on the next line.
        rdtCmd = new CRdtAnsweringCmd();
        cmd.reset(rdtCmd);
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(cmd->Init(&b), 1);
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
        simDrive->SetRunningCode("CODE");
    }
    // Every manager made here shares the same drive and command object but has its own idea of
    // whether the environment is in place. The check inside is an EXPECT because a gtest ASSERT
    // cannot be used in a function that returns a value.
    std::unique_ptr<CSataRdtInfoManage> Manager() {
        auto m = std::make_unique<CSataRdtInfoManage>(flash.get(), cmd.get(), "");
        EXPECT_NE(m->m_pCodeManage, nullptr);
        m->m_bSetErr = 1;
        return m;
    }
    CRdtAnsweringCmd* rdtCmd = nullptr;
};

// Follows one manager through a first switch, a repeat that sends nothing, and the two events that
// make it send everything again. The running totals of sent sections, 8, 16 and 24, mark each full
// resend.
TEST_F(RdtQueryTest, SwitchSendsTheEightSectionsInOrder) {
    auto m = Manager();
    ASSERT_TRUE(m->SwitchGetRdtInfoEnvir());
    EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN");
    EXPECT_EQ(simDrive->VendorRequests().dontOfflineCount, 1u);
    EXPECT_EQ(rdtCmd->sent, (std::vector<WORD>{0x100, 0x104, 0x10A, 0x107, 0x205, 0x106, 0x108, 0x109}));

    _STR_FLASH_CQ cq;
    // Bytes that the load does not set keep a fixed value this way, which the comparison over all
    // 632 bytes needs.
    std::memset(&cq, 0xFF, sizeof cq);
    flash->LoadFlashCQ(flash->GetFlashId(), cq);
    const auto mode = simDrive->EnvirSection(0x104);
    ASSERT_TRUE(mode.has_value());
    ASSERT_EQ(mode->size(), 8u);
    EXPECT_EQ(std::vector<BYTE>(mode->begin(), mode->begin() + 4),
              std::vector<BYTE>(cq.abyCq + FlashCq::MODE_SWITCH_SLC_MODE_FLAG, cq.abyCq + FlashCq::MODE_SWITCH_SLC_MODE_FLAG + 4));
    EXPECT_EQ((*mode)[4], 1) << "unlike the scan environments' own";
    EXPECT_EQ((*mode)[6], 0);
    EXPECT_EQ((*mode)[7], 0);
    const auto prog = simDrive->EnvirSection(0x205);
    ASSERT_TRUE(prog.has_value());
    ASSERT_EQ(prog->size(), 632u);
    // Bytes 18 to 55 go out as zero in this section, whereas the parameter image of the scan
    // firmware holds 0xFF in the same range.
    for (std::size_t i = 0; i < 632; ++i) EXPECT_EQ((*prog)[i], (i >= 18 && i < 56) ? 0 : cq.abyCq[i]) << i;
    const auto reg = simDrive->EnvirSection(0x100);
    ASSERT_TRUE(reg.has_value());
    EXPECT_EQ(CdbFields::GetLe32(reg->data() + 8), 0xF00000u);
    EXPECT_EQ(CdbFields::GetLe32(reg->data() + 12), m->m_exFlashInfo.dwRegAleCleTimCfg);
    EXPECT_EQ(CdbFields::GetLe32(reg->data() + 100), 0x55AAu);

    // Nothing went to the drive since, and the manager's own queries of
    // several CEs change nothing of it: nothing is switched or sent again.
    const std::size_t jumps = simDrive->Jumps().size();
    // Cleared so that the repeat can be shown to send nothing at all.
    rdtCmd->sent.clear();
    rdtCmd->blocks[{0, 0}] = CRdtAnsweringCmd::Block(0, 0);
    rdtCmd->blocks[{0, 1}] = CRdtAnsweringCmd::Block(0, 1);
    std::vector<BYTE> info(RdtInfo::SIZE);
    ASSERT_TRUE(m->SwitchGetRdtInfoEnvir());
    ASSERT_TRUE(m->GetRdtInfo(0, 0, info.data()));
    ASSERT_TRUE(m->GetRdtInfo(0, 1, info.data()));
    EXPECT_EQ(simDrive->VendorRequests().dontOfflineCount, 1u);
    EXPECT_TRUE(rdtCmd->sent.empty());

    // Another command reached the drive: still in the RDT-scan firmware, so
    // no switch, but the request and sections again; likewise after a
    // failed query of the manager's own.
    ASSERT_EQ(SetDontOfflineScan(cmd.get()), 1);
    ASSERT_TRUE(m->SwitchGetRdtInfoEnvir());
    EXPECT_EQ(simDrive->Jumps().size(), jumps);
    // Three requests: one from the first switch, one made directly by the test just above, and one
    // from the second switch.
    EXPECT_EQ(simDrive->VendorRequests().dontOfflineCount, 3u);
    EXPECT_EQ(rdtCmd->sent.size(), 8u);
    // No block is stored for (3, 3), so the query fails and the manager no longer relies on its
    // environment. The next query restores it by itself, without a call to the switch, which
    // brings the total to 16.
    EXPECT_FALSE(m->GetRdtInfo(3, 3, info.data()));
    ASSERT_TRUE(m->GetRdtInfo(0, 0, info.data()));
    EXPECT_EQ(rdtCmd->sent.size(), 16u);

    // A second manager of the same drive knows nothing of the first's switch.
    auto other = Manager();
    ASSERT_TRUE(other->SwitchGetRdtInfoEnvir());
    EXPECT_EQ(rdtCmd->sent.size(), 24u);
}

// Each case makes a different stage fail and checks both ends of the error record: the first entry
// names the cause, the last one names the stage the switch had reached.
TEST_F(RdtQueryTest, SwitchFailuresRecordTheirCause) {
    const struct {
        const char* what;
        std::function<void(CSataRdtInfoManage&)> setup;
        std::size_t sent;     // sections sent
        const char* key;      // first error's part; null: a component's own
        short first;
    } cases[] = {
        {"no code manager", [](CSataRdtInfoManage& m) { m.m_pCodeManage.reset(); }, 0, RDT_ERR_KEY, 11},
        {"third section refused", [this](CSataRdtInfoManage&) { rdtCmd->refuseType = 0x10A; }, 3, RDT_ERR_KEY, 12},
        {"off-line scan refused", [this](CSataRdtInfoManage&) {
             auto st = simDrive->VendorRequests();
             st.refuseDontOffline = true;
             simDrive->SetVendorRequests(st);
         }, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The drive and the command object outlive a case, so refusals set by the previous one are
        // undone before the next manager is made.
        simDrive->SetVendorRequests(TarqSim::fw::VendorRequestState());
        rdtCmd->refuseType = 0;
        rdtCmd->sent.clear();
        auto m = Manager();
        c.setup(*m);
        EXPECT_FALSE(m->SwitchGetRdtInfoEnvir());
        EXPECT_EQ(rdtCmd->sent.size(), c.sent) << "sending stops at the first refusal";
        if (c.key != nullptr) {
            EXPECT_EQ(m->GetPartNameOfFirstErr(), c.key);
            EXPECT_EQ(m->GetFirstErrorCode(), c.first);
        } else {
            EXPECT_NE(m->GetPartNameOfFirstErr(), RDT_ERR_KEY) << "the command's own error first";
        }
        // No section sent means that loading the scan firmware was the failing stage; otherwise it
        // was the environment.
        EXPECT_EQ(m->m_pErrCode->GetLastErrorCode(), c.sent == 0 ? RdtErr::LOAD_SCAN : RdtErr::ENVIR);
    }
}

// A query counts as successful only if the command succeeds and the block carries its tags.
// Channel 1 has one good CE and one whose first tag is missing, so both outcomes come from the
// same drive.
TEST_F(RdtQueryTest, InformationBlockNeedsBothTags) {
    auto m = Manager();
    rdtCmd->blocks[{1, 0}] = CRdtAnsweringCmd::Block(1, 0);
    rdtCmd->blocks[{1, 1}] = CRdtAnsweringCmd::Block(1, 1, false);
    std::vector<BYTE> out(RdtInfo::SIZE, 0xEE);
    ASSERT_TRUE(m->GetRdtInfo(1, 0, out.data()));
    EXPECT_EQ(out, (rdtCmd->blocks[{1, 0}]));
    ASSERT_EQ(rdtCmd->requests.size(), 1u);
    // Bytes 4 and 5 carry the channel and the CE, here 1 and 0. The exact bytes matter because the
    // answering command picks its block from them.
    EXPECT_EQ(rdtCmd->requests[0], (std::vector<BYTE>{0x56, 1, 0, 0, 1, 0, 4, 0}));

    // Success from the command but no tags: a failure with code 1.
    EXPECT_FALSE(m->GetRdtInfo(1, 1, out.data()));
    EXPECT_EQ(m->GetFirstErrorCode(), RdtErr::INFO_REQUEST);
    EXPECT_EQ(m->GetPartNameOfFirstErr(), RDT_ERR_KEY);

    // With the switch off nothing is recorded; the result is the same.
    auto quiet = Manager();
    quiet->m_bSetErr = 0;
    EXPECT_FALSE(quiet->GetRdtInfo(1, 1, out.data()));
    EXPECT_EQ(quiet->GetFirstErrorCode(), 0);
}

// Each enabled CE adds the block of its second record field, then the block of its map row, then
// the first record field if that names a different block. CEs are walked by channel and then by
// CE, so the output order is fixed.
TEST_F(RdtQueryTest, AllRdtInfoListsTheRecordBlocksOfEveryEnabledCe) {
    auto m = Manager();
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 2; ++ce) rdtCmd->blocks[{ch, ce}] = CRdtAnsweringCmd::Block(ch, ce);
    // CH1/CE0: a map at row 7 pages into block 9, a third block of its own.
    const WORD realPages = m->m_flashParam.wRealPageOfBlock;
    ASSERT_NE(realPages, 0);
    // The map is stored as a row and listed as a block, found by dividing by the pages per block.
    // Seven pages into block 9 must still come out as 9.
    PutLe32(rdtCmd->blocks[{1, 0}].data() + RdtInfo::MAP_ROWS, 9u * realPages + 7);
    PutLe16(rdtCmd->blocks[{1, 0}].data() + RdtInfo::RECORD_BLOCK, 55);
    // Blocks are stored for this CE as well, so its absence from the result can come only from the
    // device record.
    normal->model.atCe[2].abyCeOff[1] = 1;  // disabled

    std::vector<_STR_RDT_INFO_BLK> blocks;
    ASSERT_TRUE(m->GetAllRdtInfo(*normal, blocks));
    std::vector<std::tuple<int, int, DWORD>> got;
    for (const auto& b : blocks) {
        EXPECT_EQ(b.wReserved, 0);
        EXPECT_EQ(b.dwReserved, 0u);
        got.emplace_back(b.byCh, b.byCe, b.dwBlock);
    }
    std::vector<std::tuple<int, int, DWORD>> want;
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 2; ++ce) {
            if (ch == 2 && ce == 1) continue;
            const DWORD own = static_cast<DWORD>(100 + ch * 16 + ce);
            want.emplace_back(ch, ce, own);
            // Every other CE has map row 0 and so lists block 0. The two record fields agree
            // there, which leaves two entries per CE.
            want.emplace_back(ch, ce, ch == 1 && ce == 0 ? 9u : 0u);
            if (ch == 1 && ce == 0) want.emplace_back(ch, ce, 55u);
        }
    EXPECT_EQ(got, want);

    // A failing CE ends the walk; what came before stays.
    rdtCmd->blocks.erase({1, 1});
    blocks.clear();
    EXPECT_FALSE(m->GetAllRdtInfo(*normal, blocks));
    // Channel 0 gives two entries for each of its two CEs and (1, 0) gives three. The walk stops
    // at (1, 1) and leaves those seven in the caller's list.
    EXPECT_EQ(blocks.size(), 2u + 2u + 3u);
}

// The parameters of the scan are taken from one CE, the first present pair in the models. The
// block is filled with distinct values so that a field read from a wrong offset shows up.
TEST_F(RdtQueryTest, RecordOfTheFirstPresentCe) {
    std::vector<BYTE> b = CRdtAnsweringCmd::Block(1, 1);
    BYTE* p = b.data() + RdtInfo::PARAM;
    // Any value but the expected flag would do to show the conversion: 7 goes in and 1 comes out.
    p[0] = 7;        // REF_MODE, stored as 1
    p[1] = 2;        // WRITE_READ_SQ
    p[2] = 1;        // IS_ERASE
    p[4] = 1;        // IS_PROGRAM
    p[6] = 0;        // IS_READ
    // The upper byte is set to prove that it is ignored: 0x0103 must read as 3, and 0x0204 below
    // as 4.
    PutLe16(p + 16, 0x0103);  // SLC_LOOP: the low byte
    PutLe16(p + 18, 0x0204);  // TLC_LOOP
    PutLe16(p + 20, 60);
    PutLe16(p + 24, 90);
    p[28] = 85;
    p[32] = 3;
    p[36] = 4;
    p[40] = 5;
    p[44] = 6;
    p[48] = 40;
    // Read as a full 16-bit value, unlike the loop counts.
    PutLe16(p + 52, 0xBEEF);
    p[65] = 2;
    p[70] = 1;
    p[79] = 1;
    p[80] = 9;
    rdtCmd->blocks[{1, 1}] = b;
    _STR_CHANNEL_MODEL chm;
    _STR_CE_MODEL cem;
    InitChannelModel(chm);
    InitCeModel(cem);
    // Zero marks a channel or CE as present. Two CEs of channel 1 are enabled but only the first
    // has a block, so a reader that went on to the second would fail.
    chm.abyChannel[1] = 0;
    cem.abyCe[1][1] = 0;
    cem.abyCe[1][2] = 0;

    auto m = Manager();
    _STR_RDT_PARAM r;
    ASSERT_TRUE(m->GetRdtInfoRecord(chm, cem, &r));
    EXPECT_EQ(rdtCmd->requests.size(), 1u) << "only the first present pair is read";
    EXPECT_EQ(r.REF_MODE, 1u);
    EXPECT_EQ(r.WRITE_READ_SQ, 2u);
    EXPECT_EQ(r.IS_ERASE, 1);
    EXPECT_EQ(r.IS_PROGRAM, 1);
    EXPECT_EQ(r.IS_READ, 0);
    EXPECT_EQ(r.SLC_LOOP, 3);
    EXPECT_EQ(r.TLC_LOOP, 4);
    EXPECT_EQ(r.SLC_ECC_TH, 60);
    EXPECT_EQ(r.TLC_ECC_TH, 90);
    EXPECT_EQ(r.TEMP_TH, 85);
    EXPECT_EQ(r.ERASE_FAIL_CNT_TH, 3);
    EXPECT_EQ(r.PROGRAM_FAIL_CNT_TH, 4);
    EXPECT_EQ(r.READ_FAIL_CNT_TH, 5);
    EXPECT_EQ(r.TOTAL_FAIL_CNT_TH, 6);
    EXPECT_EQ(r.BAD_BLOCK_CNT_TH, 40);
    EXPECT_EQ(r.wFlashClock, 0xBEEF);
    EXPECT_EQ(r.LED_MODE, 2u);
    EXPECT_EQ(r.SCAN_RETRY_EN, 1);
    EXPECT_EQ(r.byCacheProgram, 1);
    EXPECT_EQ(r.VDT_CNT_TH, 9);

    // A stored record's block leaves SCAN_RETRY_EN alone.
    _STR_RDT_PARAM fromRecord;
    // The same bytes gave SCAN_RETRY_EN as 1 through the manager above; the last argument decides
    // whether that field is taken over.
    RdtParamFromBlock(p, fromRecord, false);
    EXPECT_EQ(fromRecord.SCAN_RETRY_EN, 0);

    // The first present pair failing: code 1. No pair present: false, no error.
    cem.abyCe[1][1] = CHCE_MODEL_ABSENT;
    EXPECT_FALSE(m->GetRdtInfoRecord(chm, cem, &r));
    EXPECT_EQ(m->m_pErrCode->GetLastErrorCode(), RdtErr::INFO_REQUEST);
    // A new manager is needed because the old one already holds an error, and having no pair
    // present must not record one.
    auto fresh = Manager();
    InitCeModel(cem);
    EXPECT_FALSE(fresh->GetRdtInfoRecord(chm, cem, &r));
    EXPECT_EQ(fresh->GetFirstErrorCode(), 0);
}

TEST_F(RdtQueryTest, TraceLogOnlyIntoAnExistingFile) {
    const std::string logPath = PublicW32::GetModulePath() + "\\UI_3\\log\\rdt_trace.txt";
    const std::string host = plat::ToHostPath(logPath);
    {
        CSataRdtInfoManage m(flash.get(), cmd.get(), logPath);
        m.WriteLog(0, "x\r\n");
        EXPECT_FALSE(std::filesystem::exists(host)) << "never created here";
    }
    // An empty file is enough to turn the log on.
    root.WriteFile("UI_3/log/rdt_trace.txt", "");
    CSataRdtInfoManage m(flash.get(), cmd.get(), logPath);
    m.WriteLog(0, "CRDTInfo:!a.\r\n");
    m.WriteLog(1, "CRDTInfo:!b.\r\n");
    const std::string text = testsupport::ReadHostFile(host);
    // "YYYY-MM-DD HH:MM:SS:" then the level and the text.
    ASSERT_EQ(text.size(), 2 * 20 + std::string("Trace:CRDTInfo:!a.\r\nError:CRDTInfo:!b.\r\n").size()) << text;
    EXPECT_EQ(text.substr(19, 21), ":Trace:CRDTInfo:!a.\r\n");
    EXPECT_EQ(text.substr(40 + 19, 21), ":Error:CRDTInfo:!b.\r\n");
}

}  // namespace

// Checks the read request field by field against the flash parameters, then what the caller's
// buffer holds after each kind of failure.
TEST_F(RdtQueryTest, DebugLogIsOnePageOfTheNamedBlock) {
    namespace C = TarqRdtForm::ReadCmd;
    namespace D = TarqRdtForm::DebugLog;
    auto m = Manager();
    const _STR_FLASH_PARAM& fp = m->m_flashParam;
    ASSERT_NE(fp.wRealPageOfBlock, 0);
    ASSERT_NE(fp.byPlaneNum, 0);
    const WORD block = 37;
    // The log sits at a fixed page of the block, so its row is the block's first row plus that
    // page. The remaining request fields are all derived from this one number.
    const DWORD row = DWORD{fp.wRealPageOfBlock} * block + D::PAGE;

    std::vector<BYTE> good(D::SIZE, 0);
    std::memcpy(good.data(), "DEBUGLOG", 8);
    good[8] = 2;  // the firmware's fail CH after the mark
    // A non-zero last byte shows that the whole page arrives and not just its beginning.
    good[D::SIZE - 1] = 0x5C;
    rdtCmd->page = good;
    std::vector<BYTE> out(D::SIZE, 0);
    ASSERT_TRUE(m->ReadDebugLog(out.data(), 2, 1, block));
    EXPECT_EQ(out, good);
    ASSERT_EQ(rdtCmd->reads.size(), 1u);
    const BYTE* req = rdtCmd->reads[0].data();
    // Extended blocks count towards the LUN's size, as the LUN number is the row divided by the
    // rows of one LUN.
    const DWORD total = DWORD{fp.wBlockOfLun} + fp.wExtendBlockOfLun;
    EXPECT_EQ(req[C::KIND], C::kKindRow);
    EXPECT_EQ(CdbFields::GetLe32(req + C::ROW), row);
    // The row field carries the full 32-bit row, while the block and plane fields are computed
    // from its low 16 bits.
    EXPECT_EQ(CdbFields::GetLe16(req + C::BLOCK), (row & 0xFFFF) / fp.wRealPageOfBlock);
    EXPECT_EQ(CdbFields::GetLe16(req + C::PAGE), row % fp.wRealPageOfBlock);
    EXPECT_EQ(req[C::CHANNEL], 2);
    EXPECT_EQ(req[C::CE], 1);
    EXPECT_EQ(req[C::LUN], row / (DWORD{fp.wRealPageOfBlock} * TarqRdtForm::LunBlockSpan(total)));
    EXPECT_EQ(req[C::PLANE], ((row & 0xFFFF) / fp.wRealPageOfBlock) % fp.byPlaneNum);
    EXPECT_EQ(CdbFields::GetLe32(req + C::DATA_LEN), D::SIZE);
    EXPECT_EQ(CdbFields::GetLe16(req + C::SECTORS), D::SECTORS) << "whatever the DMA unit";

    // Read but without the mark, and a failed read: false, and a failed
    // read leaves the page 0xFF rather than the last page's bytes.
    std::vector<BYTE> unmarked = good;
    // Changes the last of the eight mark characters, so a comparison of fewer than eight would
    // wrongly accept the page.
    unmarked[7] = 'X';
    rdtCmd->page = unmarked;
    EXPECT_FALSE(m->ReadDebugLog(out.data(), 2, 1, block));
    rdtCmd->page.clear();
    EXPECT_FALSE(m->ReadDebugLog(out.data(), 2, 1, block));
    EXPECT_EQ(out, std::vector<BYTE>(D::SIZE, 0xFF));

    // No page count in the parameters: no request at all.
    const std::size_t sent = rdtCmd->reads.size();
    // The row and several request fields are computed with this count, some of them by division,
    // so the manager has to stop before it builds a request.
    m->m_flashParam.wRealPageOfBlock = 0;
    EXPECT_FALSE(m->ReadDebugLog(out.data(), 2, 1, block));
    EXPECT_EQ(rdtCmd->reads.size(), sent);
}

// The map has one byte per block, LUN after LUN, and a non-zero byte marks a block as bad from the
// start. The byte is carried into the entry as its value.
TEST_F(RdtQueryTest, MarkBadBlocksFromAStatusMap) {
    auto m = Manager();
    const scan::RdtGeometry g = m->Geometry();
    ASSERT_GT(g.blocks, 10u);
    ASSERT_GE(g.luns, 1u);
    std::vector<BYTE> map(std::size_t{g.blocks} * g.luns, 0);
    map[3] = 0x11;
    map[g.blocks - 1] = 0x22;
    std::vector<scan::RdtBlkEntry> list;
    ASSERT_TRUE(m->MarkRdtBadBlocks(1, 0, map.data(), static_cast<DWORD>(map.size()), list));
    ASSERT_EQ(list.size(), g.blocks) << "the list is the CE's block table";
    std::vector<DWORD> bad;
    // Good blocks stay in the list with kind GOOD, so the bad ones have to be filtered out by
    // kind.
    for (const auto& e : list)
        if (e.kind != scan::RdtKind::GOOD) {
            bad.push_back(e.block);
            EXPECT_EQ(e.kind, scan::RdtKind::ORIGINAL);
            EXPECT_EQ(e.ch, 1);
            EXPECT_EQ(e.ce, 0);
        }
    EXPECT_EQ(bad, (std::vector<DWORD>{3, g.blocks - 1}));
    EXPECT_EQ(list[3].value, 0x11);

    // A refused environment: false, the cause recorded, the list untouched.
    auto refused = Manager();
    // The first manager already has its environment. The new one must send the sections itself,
    // and so it meets the refusal.
    rdtCmd->refuseType = 0x10A;
    std::vector<scan::RdtBlkEntry> none;
    EXPECT_FALSE(refused->MarkRdtBadBlocks(1, 0, map.data(), static_cast<DWORD>(map.size()), none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(refused->GetFirstErrorCode(), RdtErr::ENVIR);
    EXPECT_EQ(refused->GetPartNameOfFirstErr(), RDT_ERR_KEY);
}

// The RDT result from information blocks alone (no status, map or loop
// pages): which CEs count, and what decides the overall state.
TEST_F(RdtQueryTest, ResultStateFromTheInformationBlocks) {
    namespace S = RdtSummary;
    // Builds a CE's information block with loop targets, loops done, an optional stop marker and
    // run data. Seconds and VDT count depend on the position so that the mean and the maximum over
    // two CEs differ from either extreme: 100 and 200 seconds average to 150.
    const auto block = [](BYTE ch, BYTE ce, WORD slcLoops, WORD tlcLoops, BYTE ran, bool stopped, BYTE temp) {
        std::vector<BYTE> b = CRdtAnsweringCmd::Block(ch, ce);
        PutLe16(b.data() + RdtInfo::PARAM + TarqRdtForm::Param::SLC_LOOP, slcLoops);
        PutLe16(b.data() + RdtInfo::PARAM + TarqRdtForm::Param::TLC_LOOP, tlcLoops);
        b[RdtInfo::LOOPS_DONE] = ran;
        if (stopped) PutLe32(b.data() + RdtInfo::END_MARKER, RdtInfo::kIncompleteMarker);
        b[RdtInfo::TEMPERATURE] = temp;
        PutLe32(b.data() + RdtInfo::SCAN_SECONDS, 100u * (ch + 1));
        b[RdtInfo::VDT_COUNT] = static_cast<BYTE>(ch + ce);
        return b;
    };
    // The scan asks for two SLC loops and one TLC loop, so a CE is complete after 3.
    const struct {
        const char* what;
        bool second;           // (1, 0) answers
        BYTE ran0, ran1;       // loops run by (0, 0) and (1, 0); 3 set
        bool stopped0;
        int result;
        DWORD verdict;
        short firstError;      // the manager's first error afterwards
    } cases[] = {
        {"complete scan", true, 3, 3, false, 0, RdtVerdict::PASS, 0},
        {"unreadable second CE", false, 3, 3, false, 0, RdtVerdict::PASS, RdtErr::INFO_REQUEST},
        {"a CE ran fewer loops", true, 3, 2, false, 0, RdtVerdict::INCOMPLETE, 0},
        // Stopped after all its loops: the block check runs and, without an
        // image to send (no divisor in the DMA length word, below), fails
        // with code 5; the stop itself, tested last, decides the state.
        {"stopped after its loops", true, 3, 3, true, 0, RdtVerdict::INCOMPLETE, 5},
        {"stopped and another CE short", true, 3, 1, true, 0, RdtVerdict::INCOMPLETE, 5},
    };
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
    SetParam("RDT", "REG_DMA2_LEN_CFG", "0x4400");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rdtCmd->blocks.clear();
        rdtCmd->blocks[{0, 0}] = block(0, 0, 2, 1, c.ran0, c.stopped0, 40);
        if (c.second) rdtCmd->blocks[{1, 0}] = block(1, 0, 2, 1, c.ran1, false, 52);
        _STR_CHANNEL_MODEL chm;
        _STR_CE_MODEL cem;
        // The models are rebuilt for each case because reading a result can change them: a CE that
        // does not answer is marked absent.
        std::memset(&chm, CHCE_MODEL_ABSENT, sizeof chm);
        std::memset(&cem, CHCE_MODEL_ABSENT, sizeof cem);
        chm.abyChannel[0] = chm.abyChannel[1] = 0;
        cem.abyCe[0][0] = cem.abyCe[1][0] = 0;
        auto m = Manager();
        _STR_RDT_PARAM head;
        // The fill lets the zero fields checked below count as written by the manager rather than
        // left over.
        std::vector<BYTE> detail(S::SIZE, 0xCC);
        std::vector<scan::RdtBlkEntry> list;
        // The return value tells whether a result could be read, not whether the scan passed: an
        // incomplete scan also returns 0. The verdict is found in the detail block.
        EXPECT_EQ(m->ReadRdtResult(cem, chm, &head, false, detail.data(), 2, list), c.result);
        EXPECT_EQ(LeLoad32(detail.data(), S::VERDICT), c.verdict);
        EXPECT_EQ(LeLoad32(detail.data(), S::PASS), c.verdict == RdtVerdict::PASS ? 1u : 0u);
        EXPECT_EQ(m->GetFirstErrorCode(), c.firstError);
        // Follows the first CE even when the second ran fewer loops; the shortfall shows in the
        // verdict instead.
        EXPECT_EQ(detail[S::LOOPS_RUN], c.ran0);
        EXPECT_EQ(cem.abyCe[1][0], c.second ? 0 : CHCE_MODEL_ABSENT) << "an unreadable CE leaves the model";
        EXPECT_EQ(head.SLC_LOOP, 2);
        // Run data: largest temperature, mean seconds, largest VDT count.
        EXPECT_EQ(LeLoad16(detail.data(), S::RUN), c.second ? 52 : 40);
        // An unreadable CE is left out of the mean: with (1, 0) silent, the 100 seconds of (0, 0)
        // stand alone.
        EXPECT_EQ(LeLoad32(detail.data(), S::SCAN_SECONDS), c.second ? 150u : 100u);
        EXPECT_EQ(detail[S::VDT_COUNT], c.second ? 1 : 0);
        EXPECT_TRUE(list.empty());
    }

    // No CE answers: not read.
    rdtCmd->blocks.clear();
    auto m = Manager();
    _STR_CHANNEL_MODEL chm;
    _STR_CE_MODEL cem;
    // All zeros marks every channel and CE as present, so the walk finds plenty to ask and no
    // answer. That gives 255 instead of 0.
    std::memset(&chm, 0, sizeof chm);
    std::memset(&cem, 0, sizeof cem);
    _STR_RDT_PARAM head;
    std::vector<BYTE> detail(S::SIZE, 0);
    std::vector<scan::RdtBlkEntry> list;
    EXPECT_EQ(m->ReadRdtResult(cem, chm, &head, false, detail.data(), 2, list), 255);
}

// The RDT-scan block-check reply judged slot by slot.
TEST(RdtScanReply, SlotsJudgedPerPresentCe) {
    _STR_CHANNEL_MODEL chm;
    _STR_CE_MODEL cem;
    std::memset(&chm, CHCE_MODEL_ABSENT, sizeof chm);
    std::memset(&cem, CHCE_MODEL_ABSENT, sizeof cem);
    chm.abyChannel[1] = 0;
    cem.abyCe[1][2] = 0;
    const std::string flashId = "2CC40832A600";
    // A passing status: bit 7 set, bit 0 clear.
    constexpr BYTE kOk = 0xE0, kFail = 0xE1;
    // The thresholds passed below are 30 for area 0 and 35 for area 1, and reaching the limit
    // already counts: 30 is reported in area 0 and 29 is not, while 30 passes in area 1. Codes
    // 0xF1 and 0xF2 are reported with value 255 instead of being compared.
    const struct {
        const char* what;
        BYTE s1, s2, s3;
        DWORD area;
        DWORD kind;     // 0: no entry
        WORD value;
    } cases[] = {
        {"first status fails", kFail, kOk, 0, 0, 4, 255},
        {"second status fails", kOk, kFail, 0, 0, 2, 255},
        {"uncorrectable F1", kOk, kOk, 0xF1, 1, 4, 255},
        {"uncorrectable F2", kOk, kOk, 0xF2, 0, 4, 255},
        {"at the SLC threshold", kOk, kOk, 30, 0, 3, 30},
        {"below the SLC threshold", kOk, kOk, 29, 0, 0, 0},
        {"TLC threshold for area 1", kOk, kOk, 30, 1, 0, 0},
        {"over the TLC threshold", kOk, kOk, 40, 1, 3, 40},
        {"not tested, whatever the threshold", kOk, kOk, 0xEF, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> reply(1024, 0);
        // Every slot of the present CE filled with a passing block, then the
        // case's plane 1 of the case's area.
        for (DWORD area = 0; area < 2; ++area) {
            // The reply holds two areas of 512 bytes with 20 bytes per CE, four CEs to a channel.
            // Channel 1, CE 2 is slot 6, at byte 120 of the first area and 632 of the reply. A
            // slot has four 16-bit block numbers, then three groups of four bytes, one byte per
            // plane in each.
            BYTE* slot = reply.data() + area * 512 + (1 * 4 + 2) * 20;
            for (DWORD p = 0; p < 4; ++p) {
                PutLe16(slot + 2 * p, static_cast<WORD>(100 + p));
                slot[8 + p] = slot[12 + p] = kOk;
                slot[16 + p] = 1;
            }
        }
        BYTE* slot = reply.data() + c.area * 512 + (1 * 4 + 2) * 20;
        // Block 301 is used nowhere else in the reply, so the entry can be traced to plane 1.
        // Offsets 9, 13 and 17 are that plane's byte in each of the three groups.
        PutLe16(slot + 2, 301);
        slot[9] = c.s1;
        slot[13] = c.s2;
        slot[17] = c.s3;
        std::vector<scan::RdtBlkEntry> list;
        ASSERT_TRUE(scan::JudgeRdtScanReply(reply.data(), chm, cem, 2, 2, flashId, 30, 35, list));
        if (c.kind == 0) {
            EXPECT_TRUE(list.empty());
            continue;
        }
        // A slot has no LUN number of its own, so the failing block is entered once for each LUN.
        ASSERT_EQ(list.size(), 2u) << "one entry per LUN";
        for (BYTE lun = 0; lun < 2; ++lun) {
            const auto& e = list[lun];
            EXPECT_EQ(std::make_tuple(e.ch, e.ce, e.lun, e.plane, e.block), std::make_tuple(BYTE{1}, BYTE{2}, lun, BYTE{1}, DWORD{301}));
            EXPECT_EQ(e.kind, c.kind);
            EXPECT_EQ(e.value, c.value);
            EXPECT_EQ(e.mode, c.area + 1) << "status source";
            EXPECT_EQ(e.loop, 0);
        }
        // Judged again into the same list: nothing doubles.
        ASSERT_TRUE(scan::JudgeRdtScanReply(reply.data(), chm, cem, 2, 2, flashId, 30, 35, list));
        EXPECT_EQ(list.size(), 2u);
    }

    // An all-zero slot of a present CE fails; one of an absent CE does not count.
    std::vector<BYTE> empty(1024, 0);
    std::vector<scan::RdtBlkEntry> list;
    EXPECT_FALSE(scan::JudgeRdtScanReply(empty.data(), chm, cem, 1, 2, flashId, 30, 35, list));
    cem.abyCe[1][2] = CHCE_MODEL_ABSENT;
    // Calculated as a slot, CE 5 of channel 1 would be 9, which belongs to channel 2, CE 1. It has
    // to be skipped, not judged from another CE's bytes.
    cem.abyCe[1][5] = 0;  // CE 5 has no slot in the reply
    EXPECT_TRUE(scan::JudgeRdtScanReply(empty.data(), chm, cem, 1, 2, flashId, 30, 35, list));
    EXPECT_TRUE(list.empty());
}

// Plane groups: which member's kind a group keeps, and the group's copies.
TEST(RdtPlaneGroups, KindsMergeAndEveryPlaneGetsTheGroup) {
    using scan::RdtKind::ERASE;
    using scan::RdtKind::ORIGINAL;
    using scan::RdtKind::PROGRAM;
    using scan::RdtKind::READ;
    const auto entry = [](DWORD block, DWORD kind, BYTE lun = 0) {
        scan::RdtBlkEntry e;
        e.ch = 1;
        e.ce = 2;
        e.lun = lun;
        e.block = block;
        e.kind = kind;
        // The value repeats the block number, so it shows which entry a group's copies were made
        // from.
        e.value = static_cast<WORD>(block);
        return e;
    };
    // PROGRAM and ORIGINAL each hold against ERASE and READ, and ERASE holds against READ,
    // whichever comes first. PROGRAM against ORIGINAL is not among the cases.
    const struct {
        DWORD first, later, kept;
    } cases[] = {
        {READ, PROGRAM, PROGRAM}, {PROGRAM, ERASE, PROGRAM}, {PROGRAM, READ, PROGRAM},
        {READ, ERASE, ERASE},     {ERASE, ORIGINAL, ORIGINAL}, {ORIGINAL, READ, ORIGINAL},
        {ERASE, READ, ERASE},     {READ, READ, READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.later);
        // With two planes, blocks 9 and 8 both fall in group 4, which is written out as blocks 8
        // and 9. The value stays 9 even where the kind comes from the second entry.
        std::vector<scan::RdtBlkEntry> list{entry(9, c.first), entry(8, c.later)};
        ASSERT_TRUE(scan::BindRdtPlaneGroups(list, 2, 100));
        ASSERT_EQ(list.size(), 2u);
        for (BYTE p = 0; p < 2; ++p) {
            EXPECT_EQ(list[p].kind, c.kept);
            EXPECT_EQ(list[p].plane, p);
            EXPECT_EQ(list[p].block, 8u + p);
            EXPECT_EQ(list[p].value, 9) << "the group's first entry stands for it";
        }
    }

    // Order by (ch, ce, LUN, group), whatever the list's order; entries past
    // the table dropped; a zero plane count refused with the list untouched.
    std::vector<scan::RdtBlkEntry> list{entry(50, READ, 1), entry(7, ERASE), entry(100, READ), entry(3, READ, 4)};
    std::vector<scan::RdtBlkEntry> kept = list;
    EXPECT_FALSE(scan::BindRdtPlaneGroups(kept, 0, 100));
    EXPECT_EQ(kept.size(), 4u);
    ASSERT_TRUE(scan::BindRdtPlaneGroups(list, 4, 100));
    std::vector<std::pair<BYTE, DWORD>> got;
    for (const auto& e : list) got.emplace_back(e.lun, e.block);
    EXPECT_EQ(got, (std::vector<std::pair<BYTE, DWORD>>{{0, 4}, {0, 5}, {0, 6}, {0, 7}, {1, 48}, {1, 49}, {1, 50}, {1, 51}}));
}
