// The RDT-scan boot manager's block choice, quality limits and RDT area on a
// small drive: a command set that keeps pages, erases and the record, and a
// scan environment that only forwards the page address.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "boot/AlgBlkManage.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "flashconf/McuConf.h"
#include "production/BadBlkInherit.h"
#include "production/RdtScanBootManage.h"
#include "scan/NorScanEnvir.h"
#include "scan/ScanRequests.h"
#include "platform/path.h"
#include <cstdio>
#include "tests/boot/BootTestDrive.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/CountingCMD.h"

namespace {

using Bytes = std::vector<BYTE>;
namespace Info = TarqRdtForm::Info;
using rdtboot::BlockList;

class FakeEnvir : public scan::CNorScanEnvir {
  public:
    // Nothing but the LUN and the page address reaches the command buffer. The fake command set
    // below works from the row alone, so a test cannot learn from it which read or write mode the
    // manager asked for.
    int BuildScanCmd(_STR_SCAN_REQ* req, BYTE* out) override {
        out[ScanCmd::LUN] = req->raw[ScanReq::LUN];
        LeStore32(out, ScanCmd::ROW, LeLoad32(req->raw.data(), ScanReq::PAGE_ADDR));
        return 1;
    }
    int SwitchLunEnvir(BYTE, BYTE, BYTE, BYTE, int, int) override { return 1; }
    int SetReadEnvir(_STR_READ_ENVIR_REQ*) override { return 1; }
    int Placeholder9() override { return 1; }
    // A false flashOpOk makes this the one environment call that reports failure, which is how a
    // test stops the area write at its environment step.
    int SetFlashOpEnvir(_STR_FLASH_OP_REQ*) override { return flashOpOk ? 1 : 0; }
    int ReloadEnvir(int) override { return 1; }
    bool flashOpOk = true;
};

// Pages by row; an erase clears its block's pages.
class FakeFlashCmd : public testsupport::CCountingCMD {
  public:
    // R is the divisor that turns a row into a block number. It must equal the real page count the
    // rows were built with, or erases would clear the wrong pages.
    explicit FakeFlashCmd(DWORD realPages) : R(realPages) {}
    // Takes whatever command arrives as an erase of the row's block, without looking at the
    // opcode. The call itself returns 1 even for a failing block: the failure shows in the status
    // byte alone, 0x81 instead of 0x80, so a caller has to check both.
    int ExecFlashCmd(BYTE* cb, BYTE* status, DWORD) override {
        const DWORD block = LeLoad32(cb, ScanCmd::ROW) / R;
        erases.push_back(block);
        // Erasing from a map invalidates the iterator, so the loop goes on from the one that erase
        // returns. With R = 100, an erase of row 1205 would drop rows 1200 to 1299.
        for (auto it = pages.begin(); it != pages.end();) it = it->first / R == block ? pages.erase(it) : std::next(it);
        status[0] = failErase.count(block) ? 0x81 : (notErased.count(block) ? 0x81 : 0x80);
        // The command set keeps the first error it saw for good.
        if (failErase.count(block) && firstError == 0) firstError = eraseError;
        return 1;
    }
    // A row in failWriteRows is refused before anything is stored, so the page keeps its earlier
    // state. A second write to a row without an erase between is still accepted but counted in
    // overwrites, which lets a test prove that each page was programmed once.
    int WriteFlash(BYTE* cb, BYTE* data, DWORD len) override {
        const DWORD row = LeLoad32(cb, ScanCmd::ROW);
        if (failWriteRows.count(row)) return 0;
        if (pages.count(row)) ++overwrites;
        pages[row] = Bytes(data, data + len);
        return 1;
    }
    int ReadFlash(BYTE* cb, BYTE* data, DWORD len) override {
        auto it = pages.find(LeLoad32(cb, ScanCmd::ROW));
        // The buffer starts as 0xFF, the look of erased flash, so an unwritten row reads as blank
        // and a stored page shorter than the request is padded the same way.
        std::fill(data, data + len, 0xFF);
        if (it != pages.end()) std::copy_n(it->second.begin(), std::min<std::size_t>(len, it->second.size()), data);
        return 1;
    }
    // The record exchange: byte 1 of the request is 0 to store a record, whose row stands at byte
    // 8, and anything else reads one back. A wrong length or first byte is refused, so a malformed
    // request fails the test instead of passing unseen.
    int ExecVendorCmd(BYTE* req, BYTE* data, DWORD len) override {
        if (req[0] != 0x56 || len != Info::SIZE) return 0;
        if (req[1] == 0) {
            if (refuseRecord) return 0;
            record = Bytes(data, data + len);
            recordRow = LeLoad32(req, 8);
            ++sends;
            return 1;
        }
        // A read answers with the record sent in this test if there is one, else with prev, the
        // record of an earlier run. With neither it fails, like a drive that holds no record.
        if (record.empty()) return prev.empty() ? 0 : (std::copy(prev.begin(), prev.end(), data), 1);
        std::copy(record.begin(), record.end(), data);
        return 1;
    }
    WORD GetFirstErrorCode() override { return firstError; }
    // The name "Cmd" differs from the manager's own "Boot", so a test can tell whose reason was
    // reported.
    std::string GetPartNameOfFirstErr() override { return firstError ? "Cmd" : ""; }

    DWORD R;
    std::map<DWORD, Bytes> pages;
    std::vector<DWORD> erases;
    // notErased and failErase hold block numbers, failWriteRows holds rows. Both block sets give
    // the same status, but a block in failErase can also leave an error code behind.
    std::set<DWORD> notErased, failErase, failWriteRows;
    Bytes record, prev;
    DWORD recordRow = 0;
    int sends = 0, overwrites = 0;
    bool refuseRecord = false;
    WORD firstError = 0;
    WORD eraseError = 0;  // what a failed erase of failErase leaves
};

// Wires a manager to a one-LUN device and the fakes above. Tests change cfg, dev and flash after
// the wiring and expect the next call to follow, so these members must stay the same objects for
// as long as the manager lives.
class RdtScanBootManageTest : public prodtest::ProductionTest {
  public:
    void SetUp() override {
        ProductionTest::SetUp();
        SetPrivate("DEBUG", "MP_TYPE", "1");  // the erased test without a pattern pass
        // The controller configuration is a process-wide singleton. Releasing it here and in
        // TearDown keeps this ECC table from mixing with that of another test.
        CMcuConf::ReleaseInstance();
        CMcuConf::GetInstance()->m_vecEccMode = {{40, 1, 70, 0}, {72, 2, 126, 1}};
        // A configured part, so that the plane count the manager reads is 2.
        UseDrive("N18A-2x2x2x4", 2, 3);
        flash = devgen::FixtureFlash(drive->part.flashId);
        g.realPages = flash->m_tFlashParam.wRealPageOfBlock;
        g.slcPages = flash->m_tFlashParam.wSlcPageOfBlock;
        boottest::MakeDevice(dev, g, boottest::OneLun(), 10, 100);
        cfg.byTabEcc = 40;
        cfg.byBootTabNum = 1;
        m = std::make_unique<CRDTScanBootManage>();
        CBootTableManagerBasic::Wiring w;
        w.pBasicFlashInfo = flash.get();
        w.pFlashOpInfo = &op;
        w.pBootCfgInfo = &cfg;
        w.pSlcDevInfo = &dev;
        w.pErrManage = &err;
        m->Wire(w);
        m->SetRdtInfoDir("Port2");
        cmd = std::make_unique<FakeFlashCmd>(g.realPages);
        // The environment is a plain member that outlives a repeated SetUp, unlike the command set
        // made anew above, so a refusal set by an earlier table case has to be undone by hand.
        envir.flashOpOk = true;
    }
    void TearDown() override {
        // The port's folder is found through the manager, so it must be deleted before the manager
        // is reset.
        PublicW32::DeleteDirectory(PublicW32::GetParentPath(m->RdtInfoDir()));
        m.reset();
        CMcuConf::ReleaseInstance();
        ProductionTest::TearDown();
    }
    // One group per block, pagesEach page groups of one point each.
    std::vector<BlockGroup> Groups(const std::vector<DWORD>& blocks, DWORD pagesEach = 1) const {
        // Each point is a row and a zero second field: block 8 with pagesEach 2 gives the rows 8 *
        // realPages and 8 * realPages + 1, each in a page group of its own.
        std::vector<BlockGroup> out;
        for (DWORD b : blocks) {
            BlockGroup bg;
            for (DWORD p = 0; p < pagesEach; ++p) bg.push_back({{b * g.realPages + p, 0}});
            out.push_back(bg);
        }
        return out;
    }
    // Names the four page counts the choice must satisfy, so that the calls below read in the
    // order boot, information, original bad blocks, wear.
    static rdtboot::AreaPages Pages(DWORD boot, DWORD info, DWORD org, DWORD wear) {
        rdtboot::AreaPages p;
        p.boot = boot;
        p.info = info;
        p.org = org;
        p.wear = wear;
        return p;
    }

    boottest::Geometry g;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO dev;
    _STR_BOOT_CFG_INFO cfg{};
    _STR_FLASH_OP_INFO op{};
    CErrorCode err;
    std::unique_ptr<CRDTScanBootManage> m;
    std::unique_ptr<FakeFlashCmd> cmd;
    FakeEnvir envir;
};

TEST_F(RdtScanBootManageTest, ListsKeepOutOfBootRomBlocksAndPlaneGroups) {
    CRDTScanBootManage::Lists l;
    // Block 3 may boot but never hold the area; 9 shares 8's plane group.
    ASSERT_EQ(m->ChooseRdtBlocks(l, Groups({3, 2, 8, 9, 12}), &envir, cmd.get(), Pages(1, 1, 2, 3), false), 1);
    // The first candidate, 3, already gives the one boot page. Block 2 shares its two-plane group,
    // and 9 that of 8, which leaves 8 for the information and 12 for the data.
    EXPECT_EQ(l.S, (BlockList{3}));
    EXPECT_EQ(l.R, (BlockList{8}));
    EXPECT_EQ(l.D, (BlockList{12}));
    EXPECT_EQ(l.W, (BlockList{12}));

    // A block that is not erased, and the previous record's blocks, are passed over.
    cmd->notErased = {8};
    cmd->prev.assign(Info::SIZE, 0xFF);
    LeStore32(cmd->prev.data(), 0, Info::TAG0);
    LeStore32(cmd->prev.data(), 4, Info::TAG1);
    LeStore16(cmd->prev.data(), Info::INFO_BLOCK, 12);
    LeStore16(cmd->prev.data(), Info::ORG_LAST_BLOCK, 14);
    // The previous record has to be read before the choice, which takes the blocks to avoid from
    // it. Here 8 is not erased and the record names 12 and 14, so the lists move on to 16 and 20.
    ASSERT_EQ(m->ReadPrevRdtInfo(&envir, cmd.get()), 1);
    CRDTScanBootManage::Lists l2;
    ASSERT_EQ(m->ChooseRdtBlocks(l2, Groups({2, 8, 12, 14, 16, 20}), &envir, cmd.get(), Pages(1, 1, 2, 3), false), 1);
    EXPECT_EQ(l2.S, (BlockList{2}));
    EXPECT_EQ(l2.R, (BlockList{16}));
    EXPECT_EQ(l2.D, (BlockList{20}));
}

// A low-level format lays its tables and NAND boot out before this boot: the
// boot copies may share the NAND boot's blocks but keep off the tables' plane
// groups; the area keeps off both. Blocks of another CE do not count.
TEST_F(RdtScanBootManageTest, ListsKeepOffTheBlocksOfTheRunsTablesAndNandBoot) {
    CAlgBlkManage tables, nandBoot;
    tables.AddBlk(20, {0, 0, 0, 0, 5, 0});
    tables.AddBlk(11, {0, 0, 0, 0, 9, 0});
    // The second field is the CE and the fifth the block: 16 is taken on CE 1, so it stays free on
    // CE 0, where the lists are made.
    tables.AddBlk(11, {0, 1, 0, 0, 16, 0});
    nandBoot.AddBlk(TAB_KIND_BOOT_TAB, {0, 0, 0, 0, 2, 0});
    nandBoot.AddBlk(TAB_KIND_BOOT_TAB, {0, 0, 0, 0, 13, 0});
    m->SetRunBlocks(&tables, &nandBoot);
    cfg.byBootTabNum = 2;
    CRDTScanBootManage::Lists l;
    // With two planes, 4 and 8 drop out beside the table blocks 5 and 9. Block 12 lies beside the
    // NAND boot's 13, which a boot copy may do, so the second copy takes it and the area starts at
    // 16.
    ASSERT_EQ(m->ChooseRdtBlocks(l, Groups({2, 4, 8, 12, 16, 20}), &envir, cmd.get(), Pages(1, 1, 2, 3), false),
              1);
    EXPECT_EQ(l.S, (BlockList{2, 12}));
    EXPECT_EQ(l.R, (BlockList{16}));
    EXPECT_EQ(l.D, (BlockList{20}));

    // Without the NAND boot, its block 13 is free for the area.
    m->SetRunBlocks(&tables, nullptr);
    // One boot copy is satisfied by block 2, so 12 is left over and shows whether the area may now
    // use it.
    cfg.byBootTabNum = 1;
    CRDTScanBootManage::Lists free;
    ASSERT_EQ(m->ChooseRdtBlocks(free, Groups({2, 4, 8, 12, 16}), &envir, cmd.get(), Pages(1, 1, 2, 3), false), 1);
    EXPECT_EQ(free.S, (BlockList{2}));
    EXPECT_EQ(free.R, (BlockList{12}));
    EXPECT_EQ(free.D, (BlockList{16}));
}

TEST_F(RdtScanBootManageTest, BootCopiesSpanGroupsAndWearBlocksCountTheirSpareSlcPages) {
    cfg.byBootTabNum = 2;
    CRDTScanBootManage::Lists l;
    ASSERT_EQ(m->ChooseRdtBlocks(l, Groups({4, 6, 8, 10, 12, 14, 16}, 2), &envir, cmd.get(), Pages(4, 0, 0, 0), true),
              1);
    // A copy needs four pages and a block offers two, so each copy takes two blocks and the two
    // copies take four. No information page was asked for, hence the empty R.
    EXPECT_EQ(l.S, (BlockList{4, 6, 8, 10}));
    EXPECT_TRUE(l.R.empty());

    // V = 2 with 3 SLC pages: each wear block counts 1 page.
    flash->m_tFlashParam.wSlcPageOfBlock = 3;
    cfg.byBootTabNum = 1;
    CRDTScanBootManage::Lists w;
    ASSERT_EQ(m->ChooseRdtBlocks(w, Groups({2, 4, 6, 8, 10}), &envir, cmd.get(), Pages(1, 0, 2, 1), false), 1);
    EXPECT_EQ(w.D, (BlockList{4}));
    CRDTScanBootManage::Lists w2;
    // One more wear page than in the call before turns the same candidates into a failure,
    // reported with the wear code and not as a lack of data blocks.
    EXPECT_EQ(m->ChooseRdtBlocks(w2, Groups({2, 4, 6, 8, 10}), &envir, cmd.get(), Pages(1, 0, 2, 2), false), 0);
    EXPECT_EQ(m->GetFirstErrorCode(), RDT_BOOT_ERR_WEAR_BLOCKS);
}

TEST_F(RdtScanBootManageTest, ChoiceFailures) {
    struct Case {
        const char* what;
        std::vector<DWORD> blocks;
        rdtboot::AreaPages pages;
        std::function<void(RdtScanBootManageTest&)> set;
        short code;
    };
    // Where set is null, the candidates alone run short: block 2 offers one page where two boot
    // pages are needed, block 8 one where two information pages are, and with 2 and 8 used up none
    // is left for the data.
    const Case cases[] = {
        {"too few boot copies", {2}, Pages(2, 0, 0, 0), nullptr, RDT_BOOT_ERR_NO_LUN},
        {"boot blocks over the quality limit", {2, 4}, Pages(1, 0, 0, 0),
         [](RdtScanBootManageTest& t) { for (auto& b : GetLunDevInfo(&t.dev, 0, 0, 0)->blocks) b.byFlag = 24; },
         RDT_BOOT_ERR_NO_LUN},
        {"too few information pages", {2, 8}, Pages(1, 2, 0, 0), nullptr, RDT_BOOT_ERR_INFO_BLOCKS},
        {"too few data blocks", {2, 8}, Pages(1, 1, 1, 0), nullptr, RDT_BOOT_ERR_DATA_BLOCKS},
        {"no LUN record", {2}, Pages(1, 0, 0, 0),
         [](RdtScanBootManageTest& t) { t.dev.model.atCe[0].abyCeOff[0] = 0xFF; }, RDT_BOOT_ERR_NO_LUN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new manager and device, since the first error code is kept and a
        // changed device would carry over. The setters take the fixture as an argument and so act
        // on the rebuilt objects.
        SetUp();
        if (c.set) c.set(*this);
        CRDTScanBootManage::Lists l;
        EXPECT_EQ(m->ChooseRdtBlocks(l, Groups(c.blocks), &envir, cmd.get(), c.pages, false), 0);
        EXPECT_EQ(m->GetFirstErrorCode(), c.code);
        TearDown();
    }
    // The loop ended with a TearDown, and the test framework calls TearDown once more. It uses the
    // manager, so one must exist again.
    SetUp();
}

TEST_F(RdtScanBootManageTest, QualityFollowsTheListOrTheFoundBootIndexes) {
    ASSERT_EQ(m->SetQualityByBlkList({3, 7}), 1);
    const CLunDevInfo* lun = GetLunDevInfo(&dev, 0, 0, 0);
    for (std::size_t j = 0; j < lun->blocks.size(); ++j)
        EXPECT_EQ(lun->blocks[j].byFlag, (j == 3 || j == 7) ? 0 : 0xFF) << j;
    // A paint is channel, CE, LUN and block. Block 10 is on CE 1 and 11 on channel 1, so 9 alone
    // becomes good here, and 3 and 7 from the list before fall back to 0xFF.
    ASSERT_EQ(m->SetQualityByBootPaints({{0, 0, 0, 9}, {0, 1, 0, 10}, {1, 0, 0, 11}}), 1);
    for (std::size_t j = 0; j < lun->blocks.size(); ++j) EXPECT_EQ(lun->blocks[j].byFlag, j == 9 ? 0 : 0xFF) << j;
    const DWORD planes = drive->part.planes;
    ASSERT_GE(planes, 2u);
    // With two planes, 8 and 9 form a group and 10 begins the next.
    EXPECT_TRUE(m->IsSamePlaneGroup({8}, 8 + planes - 1));
    EXPECT_FALSE(m->IsSamePlaneGroup({8}, 8 + planes));

    // 0xFF marks the CE as absent, so no LUN record is found and the levels cannot be set.
    dev.model.atCe[0].abyCeOff[0] = 0xFF;
    EXPECT_EQ(m->SetQualityByBlkList({3}), 0);
    EXPECT_EQ(m->GetFirstErrorCode(), RDT_BOOT_ERR_NO_LUN);
}

// The RDT area of a chosen set of lists, with the port's log files in place.
class RdtAreaTest : public RdtScanBootManageTest {
  public:
    void SetUp() override {
        RdtScanBootManageTest::SetUp();
        // The lists are filled by hand, which keeps the area tests independent of the block
        // choice. 12 is both the first data block and the wear block, so the original-bad-block
        // page and the logs share it.
        l.S = {2};
        l.R = {8};
        l.D = {12, 16};
        l.W = {12};
        ASSERT_TRUE(m->SaveRdtBlkFiles(l));
        const std::string port = PublicW32::GetParentPath(m->RdtInfoDir());
        const Bytes disk(100, 0x11), param(30, 0x22);
        PublicW32::SaveBuffToFile((port + "\\DiskInfo.bin").c_str(), disk.data(), disk.size(), true);
        PublicW32::SaveBuffToFile((port + "\\ParamLog.bin").c_str(), param.data(), param.size(), true);
        inherit = std::make_unique<CBadBlkInherit>(flash.get(), nullptr, nullptr, nullptr);
        // Each scratch byte holds its own index modulo 256, so a slice copied into the record
        // shows the offset it came from.
        for (std::size_t i = 0; i < CBadBlkInherit::kScratchSize; ++i) inherit->Scratch()[i] = static_cast<BYTE>(i);
        inherit->SetBadBlkCount(0, 0, 0x1234);
    }
    int Write() { return m->WriteRdtInfoArea(*inherit, &envir, Groups({2, 8, 12, 16}, 3), cmd.get(), l); }

    CRDTScanBootManage::Lists l;
    std::unique_ptr<CBadBlkInherit> inherit;
};

TEST_F(RdtAreaTest, PagesOnceRecordForEveryBootCopy) {
    cfg.byBootTabNum = 2;
    ASSERT_EQ(Write(), 1) << m->GetFirstErrorCode();
    // The blocks of R and D are erased, 16 included although no page lands there. Boot block 2 is
    // left alone by this step.
    EXPECT_EQ(cmd->erases, (std::vector<DWORD>{8, 12, 16}));
    // With two boot copies the record is sent twice, while the pages behind it are written once.
    EXPECT_EQ(cmd->sends, 2);
    EXPECT_EQ(cmd->overwrites, 0);
    const Bytes& sent = cmd->record;
    ASSERT_EQ(sent.size(), Info::SIZE);
    const DWORD R = g.realPages;
    // Original-bad-block page, then DLOG, ALOG, CLOG on the wear block, then the bin page.
    const DWORD orgRows = sent[Info::ORG_ROW_COUNT];
    ASSERT_EQ(orgRows, 1u);
    EXPECT_EQ(LeLoad32(sent.data(), Info::ORG_ROWS), 12 * R);
    // No wear table was set, so the count covers the three log pages at rows 12 * R + 1 to + 3.
    // The bin page after them has its own field and is not counted.
    EXPECT_EQ(sent[Info::WEAR_ROW_COUNT], 3);
    EXPECT_EQ(LeLoad32(sent.data(), Info::WEAR_ROWS), 12 * R + 1);
    EXPECT_EQ(LeLoad32(sent.data(), Info::BIN_ROW), 12 * R + 4);
    EXPECT_EQ(LeLoad16(sent.data(), Info::INFO_BLOCK), 8);
    EXPECT_EQ(cmd->recordRow / R, 8u);
    EXPECT_EQ(LeLoad16(sent.data(), Info::ORG_LAST_BLOCK), 12);
    EXPECT_EQ(LeLoad32(sent.data(), Info::INHERIT_VALUE), 0x1234u);
    EXPECT_EQ(sent[Info::UDP_INPUT], 0);  // channel 0, CE 0: the table's first 16 bytes
    EXPECT_EQ(sent[Info::UDP_INPUT + 15], 15);
    EXPECT_EQ(LeLoad16(sent.data(), Info::FIRST_BOOT_BLOCK), 2);
    EXPECT_EQ(sent[Info::PLANES], drive->part.planes);
    const Bytes& dlog = cmd->pages.at(12 * R + 1);
    EXPECT_EQ(Bytes(dlog.begin(), dlog.begin() + 4), (Bytes{'D', 'L', 'O', 'G'}));
    // After the four-byte tag comes the payload length, here the 100 bytes of DiskInfo.bin.
    EXPECT_EQ(LeLoad32(dlog.data(), 4), 100u);
    const Bytes& alog = cmd->pages.at(12 * R + 2);
    // From byte 8 on the page lists blocks as 16-bit values: 2 from S, 8 from R, then 12, which
    // leads both D and W.
    EXPECT_EQ(LeLoad16(alog.data(), 8), 2);
    EXPECT_EQ(LeLoad16(alog.data(), 10), 8);
    EXPECT_EQ(LeLoad16(alog.data(), 12), 12);
    EXPECT_EQ(LeLoad32(cmd->pages.at(12 * R + 4).data(), 0), 255u);
    // The saved record has no version yet; the sent one has.
    Bytes saved(Info::SIZE);
    ASSERT_TRUE(PublicW32::LoadFileToBuff((m->CeDir() + "\\RdtInfo.bin").c_str(), saved.data(), Info::SIZE));
    EXPECT_EQ(saved[Info::VERSION], 0xFF);
    EXPECT_TRUE(PublicW32::IsFileExist(m->RdtInfoDir() + "\\MaxSlcBlk.bin"));
    EXPECT_TRUE(PublicW32::IsFileExist(m->CeDir() + "\\OrgBlkInfo.bin"));
}

TEST_F(RdtAreaTest, FailureTable) {
    struct Case {
        // The key tells whose error is reported: "Boot" for the manager's own, "Cmd" for one taken
        // over from the command set, empty when the write fails without recording a reason.
        const char* what;
        std::function<void(RdtAreaTest&)> set;
        std::string key;
        short code;  // 0: none recorded
    };
    const DWORD R = g.realPages;
    const Case cases[] = {
        {"flash-operation environment refused", [](RdtAreaTest& t) { t.envir.flashOpOk = false; }, "Boot",
         RDT_BOOT_ERR_FLASH_OP},
        {"erase fails", [](RdtAreaTest& t) { t.cmd->failErase = {12}; }, "Boot", RDT_BOOT_ERR_ERASE},
        {"erase fails with the command's reason", [](RdtAreaTest& t) { t.cmd->failErase = {12}; t.cmd->eraseError = 5; },
         "Cmd", 5},
        // An error the command set held before is no reason of the erase's.
        {"erase fails over an older command error",
         [](RdtAreaTest& t) {
             // The command set already holds 7 and keeps it, so the 5 of this erase is not stored.
             // The code reads the same before and after the erase, and the manager must report its
             // own erase error.
             t.cmd->failErase = {12};
             t.cmd->firstError = 7;
             t.cmd->eraseError = 5;
         },
         "Boot", RDT_BOOT_ERR_ERASE},
        {"original-bad-block page not written", [R](RdtAreaTest& t) { t.cmd->failWriteRows = {12 * R}; }, "Boot",
         RDT_BOOT_ERR_DATA_WRITE},
        {"log page not written", [R](RdtAreaTest& t) { t.cmd->failWriteRows = {12 * R + 2}; }, "Boot",
         RDT_BOOT_ERR_LOG_WRITE},
        {"no room on the wear block", [](RdtAreaTest& t) { t.flash->m_tFlashParam.wPageOfBlock = 2; }, "Boot",
         RDT_BOOT_ERR_WEAR_BLOCKS},
        {"no ECC entry for the information pages",
         [](RdtAreaTest&) { CMcuConf::GetInstance()->m_vecEccMode.clear(); }, "Boot", RDT_BOOT_ERR_INFO_BLOCKS},
        {"record refused", [](RdtAreaTest& t) { t.cmd->refuseRecord = true; }, "Boot", RDT_BOOT_ERR_SEND_INFO},
        {"more log pages than the record has rows",
         [](RdtAreaTest& t) {
             // Seven pages of 4096 bytes for this log alone, with the pages of the other logs
             // still to be added.
             const Bytes big(7 * 4096, 1);
             const std::string port = PublicW32::GetParentPath(t.m->RdtInfoDir());
             PublicW32::SaveBuffToFile((port + "\\ParamLog.bin").c_str(), big.data(), big.size(), true);
         },
         "Boot", BOOT_ERR_LAYOUT},
        {"missing disk log", [](RdtAreaTest& t) {
             std::remove(plat::ToHostPath(PublicW32::GetParentPath(t.m->RdtInfoDir()) + "\\DiskInfo.bin").c_str());
         },
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.set(*this);
        EXPECT_EQ(Write(), 0);
        EXPECT_EQ(m->GetPartNameOfFirstErr(), c.key);
        EXPECT_EQ(m->GetFirstErrorCode(), c.code);
        // These two failures must show up while the area is still being laid out, so the blocks
        // keep their old contents when the new area cannot be written.
        if (c.code == BOOT_ERR_LAYOUT || c.code == 0) {
            EXPECT_TRUE(cmd->erases.empty()) << "sized before erasing";
        }
        TearDown();
    }
    // As in the choice table, the framework's closing TearDown needs a live manager.
    SetUp();
}

}  // namespace
