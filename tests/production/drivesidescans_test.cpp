// The top-block checks (transfer adjust, read/write) and the erases before
// the official tables, on the simulated controller: what reaches the drive,
// the verdicts and the result tables.
#include "production/DriveSideScans.h"
#include "production/TableBlockErase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/TarqJumpBlock.h"
#include "drivemodel/BlkStatus.h"
#include "scan/RdtInfoManage.h"
#include "scan/ScanRequests.h"
#include "scan/TableEnvir.h"
#include "tests/scan/ScanFixture.h"

namespace {

using drivescan::TopBlockCandidates;

TEST(TopBlockSearch, CandidatesWalkDownThePlaneGroupsAndTheirHalves) {
    const std::vector<WORD> p0 = TopBlockCandidates(1024, 2, 0);
    const std::vector<WORD> p1 = TopBlockCandidates(1024, 2, 1);
    ASSERT_GE(p0.size(), 6u);
    EXPECT_EQ(std::vector<WORD>(p0.begin(), p0.begin() + 6), (std::vector<WORD>{1022, 510, 1020, 510, 1018, 508}));
    EXPECT_EQ(std::vector<WORD>(p1.begin(), p1.begin() + 6), (std::vector<WORD>{1023, 511, 1021, 511, 1019, 509}));
    // Down to group 0; a LUN smaller than its plane group has none.
    EXPECT_EQ(p0.size(), 2u * 512);
    EXPECT_EQ(p0.back(), 0);
    EXPECT_TRUE(TopBlockCandidates(1, 2, 0).empty());
    EXPECT_TRUE(TopBlockCandidates(1024, 0, 0).empty());
}

// The command set that keeps the page address of every flash command, and
// answers the erase blocks of the recording table environment itself.
class CRecordingCMD : public CTarqCMD {
public:
    std::vector<DWORD> rows;
    std::vector<std::tuple<int, int, int, DWORD>> erased;
    int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) override {
        if (LeLoad32(request, 0) == kEraseMagic) {
            erased.emplace_back(request[4], request[5], request[6], LeLoad32(request, 8));
            status[0] = 0xE0;
            return 1;
        }
        rows.push_back(LeLoad32(request, ScanCmd::ROW));
        return CTarqCMD::ExecFlashCmd(request, status, length);
    }
    static constexpr DWORD kEraseMagic = 0x53415245;  // "ERAS"
};

// A table environment whose erase blocks name the piece's die and block.
class CRecordingEnvir : public scan::ITableEnvir {
public:
    int Init(CBasicCMD*, _STR_DEVICE_INFO*, _STR_DEVICE_INFO*, CBaseFlashConf*, const _STR_EXTEND_FLASH_INFO*) override {
        return 1;
    }
    int BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) override {
        const auto* piece = reinterpret_cast<const _STR_TAB_ADDR_INFO*>(req);
        LeStore32(out, 0, CRecordingCMD::kEraseMagic);
        out[4] = piece->byCh;
        out[5] = piece->byCe;
        out[6] = piece->byLun;
        LeStore32(out, 8, piece->dwBlock);
        return 1;
    }
    int IsEnvirReady() override { return 1; }
    void ClearEnvirCache() override {}
};

class DriveSideScansTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        Use("B27A-4x2x2x2");
    }
    void Use(const std::string& name, bool load = true) {
        if (load) Load(name);
        cmd.reset();
        rcmd = std::make_unique<CRecordingCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(rcmd->Init(&b), 1);
        ASSERT_EQ(rcmd->OpenDevice(kDisk, "", 1), 1);
        simDrive->SetRunningCode("CODE");
        code = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(code->Init(&ext, rcmd.get(), 0));
        err = std::make_unique<CSSDErrorCode>();
        // As a scan leaves them: every block a small ECC value.
        for (_STR_DEVICE_INFO* info : {normal.get(), slc.get()})
            ForEachPopulated(info, [info](BYTE ch, BYTE ce, BYTE lun) {
                for (auto& entry : GetLunDevInfo(info, ch, ce, lun)->blocks) entry.byFlag = 3;
                return true;
            });
    }
    void SetAdj(bool random, WORD limit) {
        _STR_TRAN_ADJ adj{};
        adj.IS_TRAN_ADJ = 1;
        adj.IS_ADJ_RANDOM_ENABLE = random ? 1 : 0;
        adj.TRAN_ADJ_MAX_ECC = limit;
        ASSERT_TRUE(Conf()->SetTranAdj(adj));
    }
    int Adj(WORD limit, BYTE* result) {
        return AdjScan(err.get(), nullptr, code.get(), limit, flash.get(), normal.get(), slc.get(), 1, &ext, rcmd.get(),
                       240, result, "adj");
    }
    static short Drenvik(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }

    std::unique_ptr<CRecordingCMD> rcmd;
    std::unique_ptr<CCodeManage> code;
    std::unique_ptr<CSSDErrorCode> err;
};

std::array<WORD, 64> Reply(WORD first, WORD rest = 1) {
    std::array<WORD, 64> r{};
    r.fill(rest);
    r[0] = first;
    return r;
}

TEST_F(DriveSideScansTest, TransferAdjustPassesAndVerdicts) {
    constexpr WORD kLimit = 20;
    const struct {
        const char* what;
        bool random;
        std::vector<std::array<WORD, 64>> replies;
        std::size_t requests;
        short code;         // 0: passes
        std::size_t kept;   // the reply the result block holds
    } cases[] = {
        {"three passes", false, {}, 3, 0, 0},
        {"five passes with the random pass", true, {}, 5, 0, 0},
        // Passes 0 and 1 are judged together: pass 0's larger maximum is kept.
        {"pass 0 over the limit", true, {Reply(30), Reply(5)}, 2, 66, 0},
        {"pass 1 over with the larger maximum", true, {Reply(21), Reply(25)}, 2, 66, 1},
        {"pass 2 over", false, {Reply(1), Reply(21)}, 2, 169, 1},
        {"pass 4 over", true, {Reply(1), Reply(1), Reply(1), Reply(1), Reply(21)}, 5, 170, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetAdj(c.random, kLimit);
        auto st = TarqSim::fw::VendorRequestState();
        st.adjReplies = c.replies;
        simDrive->SetVendorRequests(st);
        err = std::make_unique<CSSDErrorCode>();
        std::array<BYTE, 128> result{};
        EXPECT_EQ(Adj(kLimit, result.data()), c.code == 0 ? 1 : 0);
        const auto got = simDrive->VendorRequests().adjRequests;
        ASSERT_EQ(got.size(), c.requests);
        if (c.code == 0) {
            EXPECT_EQ(err->GetFirstErrorCode(), 0);
        } else {
            EXPECT_EQ(err->GetLastErrorCode(), Drenvik(c.code));
            EXPECT_EQ(LeLoad16(result.data(), 0), c.replies[c.kept][0]);
        }
        // Every request carries the same blocks: 4 channels x 2 CEs x 2 LUNs x 2 planes.
        EXPECT_EQ(LeLoad16(got[0].data(), drivescan::kAdjCountAt), 32);
        for (const auto& r : got) EXPECT_TRUE(std::equal(r.begin(), r.begin() + 258, got[0].begin()));
        if (c.code != 0) continue;
        // The pass selectors; B of the random pass names the part's clock words.
        const BYTE* clk = reinterpret_cast<const BYTE*>(&ext) + 1920;
        const BYTE b4 = clk[0] == 1 && clk[1] == 1 && clk[2] == 1 && clk[3] == 1 ? 1 : 2;
        std::vector<std::array<BYTE, 3>> want = {{1, 4, 0}, {0, 4, 1}, {0, 4, 2}};
        if (c.random) {
            want.insert(want.begin(), {0, 4, 0});
            want.push_back({0, b4, 0});
        }
        std::vector<std::array<BYTE, 3>> sel;
        for (const auto& r : got) sel.push_back({r[258], r[259], r[260]});
        EXPECT_EQ(sel, want);
    }
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN");
}

TEST_F(DriveSideScansTest, TransferAdjustSearchFailuresAndTheFullList) {
    SetAdj(false, 20);
    // Every block of CH1 CE1 LUN0 flagged: its planes find nothing.
    CLunDevInfo* l = GetLunDevInfo(normal.get(), 1, 1, 0);
    ASSERT_NE(l, nullptr);
    for (auto& b : l->blocks) b.byFlag = 0xFF;
    std::array<BYTE, 128> result{};
    EXPECT_EQ(Adj(20, result.data()), 0);
    EXPECT_EQ(LeLoad16(result.data(), 2 * (0 + 4 * 1 + 16 * 1)), 0xFFFF);
    EXPECT_TRUE(simDrive->VendorRequests().adjRequests.empty());

    // Sixteen dies on five planes: 80 blocks, the list holds 64.
    for (auto& entry : l->blocks) entry.byFlag = 3;
    flash->m_tFlashParam.byPlaneNum = 5;
    result.fill(0);
    EXPECT_EQ(Adj(20, result.data()), 0);
    EXPECT_TRUE(simDrive->VendorRequests().adjRequests.empty());
    EXPECT_EQ(result, (std::array<BYTE, 128>{}));
}

TEST_F(DriveSideScansTest, ReadWriteCheckOfTheTopBlocks) {
    std::array<BYTE, 16> result{};
    // The simulated kind (MP_TYPE 1) never touches the drive.
    SetPrivate("DEBUG", "MP_TYPE", "1");
    const std::size_t before = simDrive->Headers().size();
    EXPECT_EQ(ReadWriteCheck(flash.get(), result.data(), code.get(), err.get(), normal.get(), slc.get(), 1, &ext,
                             rcmd.get(), 240, "rw"),
              1);
    EXPECT_EQ(simDrive->Headers().size(), before);

    SetPrivate("DEBUG", "MP_TYPE", "0");
    // A drive with its NAND and every factory-bad block known: the top blocks
    // erase and hold the pattern. Then the only usable block of one plane is
    // a factory-bad one the record does not know of: its CE fails alone.
    AttachExampleDrive(7, 0);
    Use("B27A-4x2x2x2", false);
    const pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 7);
    const pindrel::DieDefects* hidden = nullptr;
    for (const auto& die : setup.defects) {
        CLunDevInfo* l = GetLunDevInfo(normal.get(), die.die.channel, die.die.ce, die.die.lun);
        for (DWORD blk : die.factoryBad) l->blocks[blk].byFlag = 0xFF;
        if (hidden == nullptr && !die.factoryBad.empty()) hidden = &die;
    }
    ASSERT_NE(hidden, nullptr);
    const auto check = [&] {
        return ReadWriteCheck(flash.get(), result.data(), code.get(), err.get(), normal.get(), slc.get(), 1, &ext,
                              rcmd.get(), 240, "rw");
    };
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(result, (std::array<BYTE, 16>{}));

    const DWORD badBlk = hidden->factoryBad[0];
    CLunDevInfo* l = GetLunDevInfo(normal.get(), hidden->die.channel, hidden->die.ce, hidden->die.lun);
    bool otherPlaneKept = false;
    for (DWORD i = 0; i < l->blocks.size(); ++i) {
        const bool factoryBad = std::count(hidden->factoryBad.begin(), hidden->factoryBad.end(), i) != 0;
        const bool keepOther = !otherPlaneKept && i % 2 != badBlk % 2 && !factoryBad;
        otherPlaneKept |= keepOther;
        l->blocks[i].byFlag = i == badBlk ? 3 : keepOther ? 3 : 0xFF;
    }
    std::array<BYTE, 16> want{};
    want[4 * hidden->die.channel + hidden->die.ce] = 0xFF;
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(result, want);
    EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN");
    EXPECT_FALSE(rcmd->rows.empty()) << "the blocks were erased and written";
}

TEST_F(DriveSideScansTest, FirstDieRangeGoesByPlaneGroups) {
    ASSERT_EQ(flash->m_tFlashParam.byPlaneNum, 2);
    ASSERT_TRUE(code->SwitchCode(E_SCAN_CODE));
    const DWORD r = flash->m_tFlashParam.wRealPageOfBlock;
    const struct {
        DWORD a, b;
        std::vector<DWORD> blocks;
    } cases[] = {{5, 10, {4, 6, 8}}, {0, 128, {}}};
    for (const auto& c : cases) {
        rcmd->rows.clear();
        ASSERT_EQ(EraseFirstDieBlkRange(flash.get(), normal.get(), slc.get(), rcmd.get(), &ext, c.a, c.b, "range"), 1);
        std::vector<DWORD> want = c.blocks;
        if (want.empty())
            for (DWORD m = 0; m < 128; m += 2) want.push_back(m);
        std::vector<DWORD> got;
        for (DWORD row : rcmd->rows) got.push_back(row / r);
        EXPECT_EQ(got, want) << c.a << "-" << c.b;
    }
}

TEST_F(DriveSideScansTest, TableEraseKeepsTheNewTablesAndTakesListedBlocksBeyondTheZone) {
    CRecordingEnvir envir;
    tableerase::ZoneEnds zones{};
    zones.fill(9);
    // A block holding a table just written on CH0 CE0 LUN0.
    CLunDevInfo* l = GetLunDevInfo(slc.get(), 0, 0, 0);
    ASSERT_NE(l, nullptr);
    SetBlkFlag(3, l, 0xF2);
    // Blocks the record calls bad stay as they are: factory-marked (0xFF)
    // and the RDT verdicts' erase and original marks; an official table
    // block (0xF1) and a weak one are erased.
    const std::map<DWORD, BYTE> flags{{4, 0xFF}, {5, 250}, {6, 253}, {7, 0xF1}, {8, 60}};
    for (const auto& [b, f] : flags) SetBlkFlag(b, l, f);
    std::vector<_STR_RDT_INFO_BLK> rdtList{{1, 1, 0, 30, 0}};
    std::vector<tableerase::EraseEntry> eraseList{{2, 1, 1, 100}};
    ASSERT_EQ(SwitchCodeForTable(code.get(), flash.get(), err.get(), &envir, &ext, slc.get(), rcmd.get(), 0, zones,
                                 rdtList, "tab", eraseList),
              1);
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN");
    std::set<std::tuple<int, int, int, DWORD>> got(rcmd->erased.begin(), rcmd->erased.end());
    EXPECT_EQ(got.size(), rcmd->erased.size()) << "each block once";
    std::set<std::tuple<int, int, int, DWORD>> want;
    ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        for (DWORD i = 0; i <= 9; ++i)
            if (!(ch == 0 && ce == 0 && lun == 0 && i >= 3 && i <= 6)) want.emplace(ch, ce, lun, i);
        want.emplace(ch, ce, lun, 30);  // named by the RDT list, on every die
        return true;
    });
    want.emplace(2, 1, 1, 200);
    want.emplace(2, 1, 1, 201);
    EXPECT_EQ(got, want);
}

}  // namespace

// A failed switch to the table code names the command set's error only when
// it arose during the switch: one a probe's failed read left before is no
// cause of it, and the switch reports its own.
TEST_F(DriveSideScansTest, AFailedSwitchNamesOnlyAnErrorThatAroseDuringIt) {
    const struct {
        const char* name;
        bool probeFailed;     // a read failed before the switch
        bool switchAtaError;  // the switch's RAM writes fail (else the drive ignores the jump)
        bool cmdCause;        // the command set's error is the cause
    } cases[] = {
        {"clean, jump ignored", false, false, false},
        {"clean, RAM write fails", false, true, true},
        {"probe failed before, jump ignored", true, false, false},
        {"probe failed before, RAM write fails", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use("B27A-4x2x2x2", false);
        if (c.probeFailed) {
            simDrive->InjectAtaError(0x04, 1, 0x11);
            std::array<BYTE, 512> buf{};
            auto head = TarqJump::RamHeader(0, 512);
            ASSERT_EQ(rcmd->ReadBuffer(head.data(), buf.data(), 512), 0);
            ASSERT_NE(rcmd->GetFirstErrorCode(), 0);
            simDrive->ClearFaults();
        }
        if (c.switchAtaError)
            simDrive->InjectAtaError(0x04, -1, 0x11);
        else
            simDrive->InjectFault(TarqSim::Fault::IgnoreJump, -1, 0x12);
        EXPECT_EQ(GoCacheScan(rcmd.get(), nullptr, code.get(), err.get(), nullptr), 0);
        simDrive->ClearFaults();
        // The command set holds an error exactly when a read or a RAM write failed.
        EXPECT_EQ(rcmd->GetFirstErrorCode() != 0, c.probeFailed || c.switchAtaError);
        // The command set's error and the switch's own are told apart.
        if (rcmd->GetFirstErrorCode() != 0) {
            ASSERT_NE(LookupErrNo(rcmd->GetPartNameOfFirstErr(), rcmd->GetFirstErrorCode()),
                      LookupErrNo("CodeManage", 16));
        }
        if (c.cmdCause) {
            EXPECT_EQ(err->GetFirstErrorCode(),
                      static_cast<short>(LookupErrNo(rcmd->GetPartNameOfFirstErr(), rcmd->GetFirstErrorCode())));
        } else {
            EXPECT_EQ(err->GetFirstErrorCode(), static_cast<short>(LookupErrNo("CodeManage", 16)));
        }
        EXPECT_EQ(err->GetLastErrorCode(), Drenvik(18));
    }
}
