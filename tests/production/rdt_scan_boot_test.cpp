// The fly-code and RDT-scan boot writers on an example drive of the simulated
// main controller running its scan code: the code maps they take, the boot
// layout they read, the channel/CEs they build on, the image put into the
// fly code's UDP segment and the sums it changes, and their failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "boot/AddrManagerBasic.h"
#include "boot/BootTableFormat.h"
#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "production/BadBlkInherit.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "common/ErrorCode.h"
#include "flashconf/FDLFactory.h"
#include "scan/TableEnvir.h"
#include "production/RdtScanBoot.h"
#include "boot/BootTableManager/BootPoint.h"
#include "production/RdtScanBootManage.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/sim/TarqSimNand.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtPageRead.h"
#include "tests/support/DirectRdtManage.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/support/BootReparse.h"
#include "tests/support/ProducedDrive.h"
#include "tests/scan/ScanFixture.h"

namespace {

using Bytes = std::vector<BYTE>;

class RdtScanBootTest : public scantest::ScanTest {
  protected:
    static constexpr std::uint64_t kSeed = 5;

    void SetUp() override { ScanTest::SetUp(); }
    void TearDown() override {
        inherit.reset();
        codes.reset();
        ScanTest::TearDown();
    }

    // The example drive on the simulated controller, running its scan code,
    // with the boot layout, the code set and the port's log files in place.
    void Prepare(const std::string& name) {
        if (name.rfind("N18A", 0) == 0) {
            // The N18A record of the tree names no clusters; its changed ID stays.
            testsupport::OverlayFlashSections(root, "n18a-clusters");
            CExtendFlashConf::ReleaseInstance();
        }
        Load(name);
        AttachExampleDrive(kSeed, 0);
        // The scan before the boot gave every block its level: good blocks
        // 0, the factory-bad ones 0xFF.
        const testsupport::CExampleDefects defects(*drive, kSeed);
        ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            CLunDevInfo* lunInfo = GetLunDevInfo(slc.get(), ch, ce, lun);
            for (WORD b = 0; b < lunInfo->blocks.size(); ++b)
                lunInfo->blocks[b].byFlag = defects.IsFactoryBad(ch, ce, lun, b) ? 0xFF : 0;
            return true;
        });
        simDrive->SetRunningCode("RDT_SCAN");
        const std::pair<const char*, const char*> boot[] = {
            {"CS_BT_CORE_TYPE", "2"},       {"CS_BT_BOOT_POINT_NO", "1"}, {"CS_BT_BOOT_BLK_NUM", "2"},
            {"CS_BT_BOOT_TAB_NUM", "2"},    {"CS_BT_TAB_ECC", "40"},      {"CS_BT_CODE_NUM", "2"},
            {"CS_BT_TAB_DMA_LEN", "1024"},  {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
        };
        for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
        SetPrivate("DEBUG", "MP_TYPE", "0");
        // The RDT image divides by the DMA length's top byte.
        SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01004400");
        ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(codetest::kSelB27A, &codeRecord, codetest::kB27A));
        codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(codes->Init(&codeRecord, cmd.get(), 0));
        ASSERT_TRUE(addr.Init(slc.get(), flash.get(), 200, "TabBlk"));
        inherit = std::make_unique<CBadBlkInherit>(flash.get(), &rec, nullptr, nullptr);
        for (std::size_t i = 0; i < CBadBlkInherit::kScratchSize; ++i) inherit->Scratch()[i] = static_cast<BYTE>(i * 7);
        const std::string port = PublicW32::GetModulePath() + "\\UI_3\\log\\Port2";
        PublicW32::CreateMultiDir(port);
        const Bytes disk(100, 0x11), param(30, 0x22);
        PublicW32::SaveBuffToFile((port + "\\DiskInfo.bin").c_str(), disk.data(), disk.size(), true);
        PublicW32::SaveBuffToFile((port + "\\ParamLog.bin").c_str(), param.data(), param.size(), true);
    }
    std::string CfgPath() const { return CSettingConf::GetInstance()->GetPrivateCfgFilePath(); }

    int RunRdt(CRDTScanBoot& w) {
        if (w.Init(&addr, flash.get(), slc.get()) != 1) return -1;
        return w.MakeTableMap(cmd.get(), maps, *inherit, "Port2");
    }

    CODE_DATA_INFO FlyUdp() {
        CODE_DATA_INFO seg;
        EXPECT_TRUE(codes->GetCodeDataInfo(E_RDT_FLY_UDP, seg));
        return seg;
    }

    _STR_EXTEND_FLASH_INFO codeRecord{};
    std::unique_ptr<CCodeManage> codes;
    CAddrManagerBasic addr;
    std::unique_ptr<CBadBlkInherit> inherit;
    std::vector<TAB_MAP> maps;
};

TEST_F(RdtScanBootTest, RdtBootOnEveryPresentCePutsTheImageIntoTheFlyCode) {
    Prepare("B17A-1x1x1x2");
    const Bytes before(FlyUdp().pData, FlyUdp().pData + scan::RdtUdp::SIZE);
    CRDTScanBoot w(CfgPath(), codes.get());
    ASSERT_EQ(RunRdt(w), 1) << w.GetPartNameOfFirstErr() << " " << w.GetFirstErrorCode();
    // The RDT layout: 512-byte units whatever the configuration says, the G3 core.
    EXPECT_EQ(+w.BootCfgInfo().wTabDmaLen, 512);
    EXPECT_EQ(+w.BootCfgInfo().dwCodeDmaLen, 512u);
    EXPECT_EQ(+w.BootCfgInfo().dwCoreType, 0u);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(w.m_failCh, 0xFF);

    // The image replaced the segment; it is also the port's RDT_UDP.bin.
    const CODE_DATA_INFO seg = FlyUdp();
    ASSERT_NE(w.RdtUdpImage(), nullptr);
    EXPECT_EQ(std::memcmp(seg.pData, w.RdtUdpImage(), scan::RdtUdp::SIZE), 0);
    EXPECT_NE(Bytes(seg.pData, seg.pData + scan::RdtUdp::SIZE), before);
    const std::string saved = PublicW32::GetModulePath() + "\\UI_3\\log\\Port2\\RDT_INFO\\RDT_UDP.bin";
    Bytes file(scan::RdtUdp::SIZE);
    ASSERT_TRUE(PublicW32::LoadFileToBuff(saved.c_str(), file.data(), scan::RdtUdp::SIZE));
    EXPECT_EQ(file, Bytes(w.RdtUdpImage(), w.RdtUdpImage() + scan::RdtUdp::SIZE));

    // Every boot table's G3 code XOR covers every segment but the main code's
    // table-listed ones as the boot ROM sums them, and byte 0 seals the table.
    for (const _STR_TAB_ADDR_INFO& r : maps[0]) {
        if (r.dwTabKind != TAB_KIND_BOOT_TAB || r.wPieceNo != 0) continue;
        Bytes padded((seg.dwLen + 511) / 512 * 512, 0);
        std::memcpy(padded.data(), seg.pData, seg.dwLen);
        boot::BootTableInfo info;
        ASSERT_TRUE(boot::DecodeBootTable(r.pData, r.dwLen, info));
        // Recompute the sum of the non-UDP items and the UDP segment together.
        ZelTableManager::CODE_MAP map;
        ASSERT_TRUE(codes->GetCodeDataInfo(E_RDT_FLY_CODE, map));
        DWORD expect = 0;
        for (const auto& it : map.segMap.at(ZelTableManager::CORE_G3)) {
            Bytes p((it.dwDataLen + 511) / 512 * 512, 0);
            std::memcpy(p.data(), it.pData, it.dwDataLen);
            expect ^= PublicW32::CalcXorDword(p.data(), p.size());
        }
        EXPECT_EQ(LeLoad32(r.pData, 28), expect);
        EXPECT_EQ(r.pData[0], PublicW32::CalcXorByte(r.pData + 1, r.dwLen - 1));
    }
}

// One boot-table copy, as the station ships, and two boot blocks: the RDT
// boot still lays a whole boot into each of the two blocks, each block
// holding its one table copy.
TEST_F(RdtScanBootTest, OneTableCopyStillBootsFromEachBootBlock) {
    Prepare("B27A-4x2x2x2");
    SetPrivate("BOOT_CFG", "CS_BT_BOOT_TAB_NUM", "1");
    CRDTScanBoot w(CfgPath(), codes.get());
    ASSERT_EQ(RunRdt(w), 1) << w.GetPartNameOfFirstErr() << " " << w.GetFirstErrorCode();
    EXPECT_EQ(+w.BootCfgInfo().byBootTabNum, 1);
    ASSERT_EQ(maps.size(), 8u);
    for (const TAB_MAP& map : maps) {
        std::set<DWORD> indexBlocks, tableBlocks;
        std::map<DWORD, int> tableCopies;
        for (const _STR_TAB_ADDR_INFO& r : map) {
            if (r.dwTabKind == TAB_KIND_BOOT_INDEX) indexBlocks.insert(r.dwBlock);
            if (r.dwTabKind != TAB_KIND_BOOT_TAB || r.wPieceNo != 0) continue;
            tableBlocks.insert(r.dwBlock);
            ++tableCopies[r.dwBootNo];
        }
        EXPECT_EQ(indexBlocks.size(), 2u);
        EXPECT_EQ(tableBlocks, indexBlocks);
        EXPECT_EQ(tableCopies, (std::map<DWORD, int>{{0, 1}, {1, 1}}));
    }
}

TEST_F(RdtScanBootTest, PatchLeavesLaterPiecesAndRefusesWhatItCannotSum) {
    Prepare("B17A-1x1x1x2");
    Bytes image(scan::RdtUdp::SIZE, 0x5A);
    // Two copies of one table (pieces 0 and 1) in their own buffers.
    Bytes t0(1024, 0), t1(1024, 0);
    LeStore16(t0.data(), 78, 512);
    LeStore16(t1.data(), 78, 512);
    LeStore32(t0.data(), 28, 0x11111111);
    LeStore32(t1.data(), 28, 0x11111111);
    auto req = [](Bytes& b, WORD piece) {
        _STR_TAB_ADDR_INFO r{};
        r.dwTabKind = TAB_KIND_BOOT_TAB;
        r.wPieceNo = piece;
        r.wDmaLen = 512;
        r.dwLen = static_cast<DWORD>(b.size());
        r.pData = b.data();
        return r;
    };
    _STR_TAB_ADDR_INFO r0 = req(t0, 0), r1 = req(t1, 1);
    r1.dwRow = 1;
    std::vector<TAB_MAP> m(1);
    ASSERT_TRUE(m[0].Insert(r0));
    ASSERT_TRUE(m[0].Insert(r1));
    const Bytes t1Before = t1;
    ASSERT_TRUE(PatchUdpIntoTables(*codes, m, image.data(), image.size()));
    const CODE_DATA_INFO seg = FlyUdp();
    Bytes padded((seg.dwLen + 511) / 512 * 512, 0);
    std::memcpy(padded.data(), seg.pData, seg.dwLen);
    EXPECT_EQ(LeLoad32(t0.data(), 28), 0x11111111u ^ PublicW32::CalcXorDword(padded.data(), padded.size()));
    EXPECT_EQ(LeLoad32(t0.data(), 32), 0u) << "the G0 sum is not the RDT code's";
    EXPECT_EQ(t0[0], PublicW32::CalcXorByte(t0.data() + 1, t0.size() - 1));
    EXPECT_EQ(t1, t1Before) << "piece 1 is not patched";

    // A table without a DMA length, or an image longer than the segment,
    // changes nothing.
    const Bytes segBefore(seg.pData, seg.pData + seg.dwLen);
    LeStore16(t1.data(), 78, 0);
    r1.wPieceNo = 0;
    std::vector<TAB_MAP> both(1), one(1);
    ASSERT_TRUE(both[0].Insert(r0));
    ASSERT_TRUE(both[0].Insert(r1));
    ASSERT_TRUE(one[0].Insert(r0));
    const Bytes t0Before = t0;
    Bytes other(scan::RdtUdp::SIZE, 0x33);
    EXPECT_FALSE(PatchUdpIntoTables(*codes, both, other.data(), other.size()));
    Bytes longer(seg.dwLen + 1, 0x44);
    EXPECT_FALSE(PatchUdpIntoTables(*codes, one, longer.data(), longer.size()));
    EXPECT_EQ(t0, t0Before);
    EXPECT_EQ(Bytes(seg.pData, seg.pData + seg.dwLen), segBefore);
}

TEST_F(RdtScanBootTest, ImageFileOnlyForTheSimulatedKindAndReplacedEachTime) {
    Prepare("B17A-1x1x1x2");
    const std::string folder = CSettingConf::GetInstance()->GetFlashUdpPath();
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + kOriginalRdtUdpFile;
    const Bytes a(scan::RdtUdp::SIZE, 1), b(scan::RdtUdp::SIZE, 2);
    PublicW32::DeleteDirectory(folder);
    EXPECT_FALSE(SaveOriginalRdtUdp(a.data())) << "no folder: the run fails";
    EXPECT_FALSE(PublicW32::IsFileExist(file));
    ASSERT_TRUE(PublicW32::CreateMultiDir(folder));
    ASSERT_TRUE(SaveOriginalRdtUdp(a.data()));
    ASSERT_TRUE(SaveOriginalRdtUdp(b.data()));
    Bytes got(scan::RdtUdp::SIZE + 1, 0);
    ASSERT_EQ(PublicW32::GetFileLength(file.c_str()), scan::RdtUdp::SIZE);
    ASSERT_TRUE(PublicW32::LoadFileToBuff(file.c_str(), got.data(), scan::RdtUdp::SIZE));
    got.pop_back();
    EXPECT_EQ(got, b);

    // A run of MP kind 0 leaves the file alone.
    PublicW32::DeleteDirectory(folder);
    PublicW32::CreateMultiDir(folder);
    CRDTScanBoot w(CfgPath(), codes.get());
    ASSERT_EQ(RunRdt(w), 1) << w.GetFirstErrorCode();
    EXPECT_FALSE(PublicW32::IsFileExist(file));
}

// The blocks of (0, 0) that carry boot points, in point order.
std::vector<DWORD> BootPointBlocks(const CBaseFlashConf& flash) {
    CBootPointTarq gen;
    gen.MakeBootPoints();
    const DWORD R = flash.m_tFlashParam.wRealPageOfBlock;
    std::vector<DWORD> out;
    for (const auto& p : gen.Points()) {
        const DWORD b = p.dwPage / R;
        if (p.dwPage % R < flash.m_tFlashParam.wSlcPageOfBlock && std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

TEST_F(RdtScanBootTest, FlyCodeRebuildsOnTheBlocksOfThePresentCesBootIndexes) {
    Prepare("B17A-1x1x1x2");
    const std::vector<DWORD> blocks = BootPointBlocks(*flash);
    ASSERT_GE(blocks.size(), 4u);
    const DWORD a = blocks[blocks.size() - 1], b = blocks[blocks.size() - 2];
    // CE 1 of channel 0 and channel 3 are not on this drive; (0, 0) is named twice.
    const std::vector<AnalysisLayerDef::_BOOT_PAINT> paints = {
        {0, 1, 0, blocks[0]}, {0, 0, 0, a}, {3, 0, 0, blocks[0]}, {0, 0, 0, b}};
    CFlyCodeBoot w(CfgPath(), codes.get());
    ASSERT_EQ(w.Init(&addr, flash.get(), slc.get()), 1);
    ASSERT_EQ(w.MakeTableMap(paints, cmd.get(), maps, "Port2"), 1) << w.GetFirstErrorCode();
    ASSERT_EQ(maps.size(), 1u) << "one boot per channel/CE";
    std::size_t indexes = 0;
    for (const _STR_TAB_ADDR_INFO& r : maps[0]) {
        EXPECT_EQ(r.byCh, 0);
        EXPECT_EQ(r.byCe, 0);
        EXPECT_TRUE(r.dwBlock == a || r.dwBlock == b) << "kind " << r.dwTabKind << " on block " << r.dwBlock;
        indexes += r.dwTabKind == TAB_KIND_BOOT_INDEX;
    }
    EXPECT_GT(indexes, 0u);
    // The NAND writer's layout: code and tables share the configured DMA length.
    // Copies: the record is packed, and a reference to its fields would be misaligned.
    const WORD tabDmaLen = w.BootCfgInfo().wTabDmaLen;
    const DWORD codeDmaLen = w.BootCfgInfo().dwCodeDmaLen;
    EXPECT_EQ(tabDmaLen, 1024);
    EXPECT_EQ(codeDmaLen, 1024u);
}

TEST_F(RdtScanBootTest, WriterFailures) {
    struct Case {
        const char* what;
        std::function<void()> set;
        bool fly;       // the fly-code writer, else the RDT-scan one
        bool initFails;
        std::string key;
        short code;
    };
    const Case cases[] = {
        {"RDT fly code without a code map", [this] { codes = std::make_unique<CCodeManage>("", 0); },
         false, true, "Boot", RDT_BOOT_ERR_RDT_CODE},
        {"fly code of an unknown core type", [this] { SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "5"); },
         true, true, "Boot", RDT_BOOT_ERR_FLY_CODE},
        {"fly code without a code map", [this] { codes = std::make_unique<CCodeManage>("", 0); },
         true, true, "Boot", RDT_BOOT_ERR_FLY_CODE},
        {"no flash configuration for the scan environment", [this] { flash.reset(); }, false, false, "Boot",
         RDT_BOOT_ERR_NO_ENVIR},
        {"fly code: no flash configuration for the scan environment", [this] { flash.reset(); }, true, false,
         "Boot", RDT_BOOT_ERR_NO_ENVIR},
        {"the drive is gone: a block's erased test cannot run", [this] { simDrive->SetGone(true); }, false, false,
         "Boot", RDT_BOOT_ERR_ERASE_TEST},
        {"no present channel/CE",
         [this] { std::memset(slc->model.abyChannelOff, 0xFF, sizeof slc->model.abyChannelOff); },
         false, false, "Boot", BOOT_ERR_NO_TABLE},
        {"fly code: no boot index on a present CE", nullptr, true, false, "Boot", BOOT_ERR_NO_TABLE},
        {"the image cannot be built",
         [this] { SetParam("RDT", "REG_DMA2_LEN_CFG", "0"); }, false, false, "Boot",
         RDT_BOOT_ERR_UDP},
        {"a changed ID of a flash without configuration",
         [this] {
             testsupport::OverlayFlashSections(root, "changed-id-unknown");
             CExtendFlashConf::ReleaseInstance();
         },
         false, false, "Boot", BOOT_ERR_LAYOUT},
        {"no boot copy on the quality limit",
         [this] {
             ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
                 for (auto& blk : GetLunDevInfo(slc.get(), ch, ce, lun)->blocks) blk.byFlag = 0xF0;
                 return true;
             });
         },
         false, false, "Boot", RDT_BOOT_ERR_NO_LUN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Prepare("B17A-1x1x1x2");
        if (c.set) c.set();
        std::unique_ptr<CBootBasic> keep;
        int init = 0, made = 0;
        if (c.fly) {
            auto w = std::make_unique<CFlyCodeBoot>(CfgPath(), codes.get());
            init = w->Init(&addr, flash.get(), slc.get());
            if (init == 1) made = w->MakeTableMap({{1, 0, 0, 8}}, cmd.get(), maps, "Port2");
            keep = std::move(w);
        } else {
            auto w = std::make_unique<CRDTScanBoot>(CfgPath(), codes.get());
            init = w->Init(&addr, flash.get(), slc.get());
            if (init == 1) made = w->MakeTableMap(cmd.get(), maps, *inherit, "Port2");
            // A channel/CE's own failure names it for the flow's report.
            const bool ceFailed = c.code == RDT_BOOT_ERR_NO_LUN || c.code == RDT_BOOT_ERR_ERASE_TEST;
            EXPECT_EQ(w->m_failCh, ceFailed ? 0 : 0xFF);
            EXPECT_EQ(w->m_failCe, ceFailed ? 0 : 0xFF);
            keep = std::move(w);
        }
        EXPECT_EQ(init, c.initFails ? 0 : 1);
        EXPECT_EQ(made, 0);
        EXPECT_EQ(keep->GetPartNameOfFirstErr(), c.key);
        EXPECT_EQ(keep->GetFirstErrorCode(), c.code);
    }
}

// A channel/CE past the first fails on its own and is the one named.
TEST_F(RdtScanBootTest, FailureOfALaterCeNamesThatCe) {
    Prepare("B27A-4x2x2x2");
    ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        if (ch == 2 && ce == 1)
            for (auto& blk : GetLunDevInfo(slc.get(), ch, ce, lun)->blocks) blk.byFlag = 0xF0;
        return true;
    });
    CRDTScanBoot w(CfgPath(), codes.get());
    EXPECT_EQ(RunRdt(w), 0);
    EXPECT_EQ(w.GetPartNameOfFirstErr(), "Boot");
    EXPECT_EQ(w.GetFirstErrorCode(), RDT_BOOT_ERR_NO_LUN);
    EXPECT_EQ(w.m_failCh, 2);
    EXPECT_EQ(w.m_failCe, 1);
}

TEST_F(RdtScanBootTest, FlyCodeBootTableThatCannotBeBuiltKeepsTheSearchReasonFirst) {
    Prepare("B17A-1x1x1x2");
    // A boot index on a block without boot points: no boot block can be chosen.
    CFlyCodeBoot w(CfgPath(), codes.get());
    ASSERT_EQ(w.Init(&addr, flash.get(), slc.get()), 1);
    EXPECT_EQ(w.MakeTableMap({{0, 0, 0, 1999}}, cmd.get(), maps, "Port2"), 0);
    EXPECT_TRUE(maps.empty());
    ASSERT_EQ(w.TabManagers().size(), 1u);
    EXPECT_EQ(w.TabManagers()[0]->GetPartNameOfFirstErr(), "Boot");
    EXPECT_EQ(w.TabManagers()[0]->GetFirstErrorCode(), RDT_BOOT_ERR_BOOT_TABLE);
    EXPECT_EQ(w.GetFirstErrorCode(), static_cast<WORD>(BOOT_ERR_NO_BOOT_BLOCK));
    EXPECT_EQ(w.GetLastErrorCode(), RDT_BOOT_ERR_BOOT_TABLE);
}

// ---- end to end on every supported example drive ------------------------------------

namespace F = TarqRdtForm;

using testsupport::CDirectRdtManage;

class RdtScanBootDrive : public RdtScanBootTest {
  protected:
    void EndToEnd(const std::string& name);
    Bytes Page(BYTE ch, BYTE ce, DWORD row) {
        Bytes page(simDrive->Nand().Geometry().pageBytes, 0);
        EXPECT_EQ(simDrive->Nand().Read(TarqSim::SplitRow(simDrive->Nand().Geometry(), ch, ce, row), page.data(),
                                        nullptr),
                  TarqSim::NandResult::Ok)
            << "row " << row;
        return page;
    }
    // The factory-bad blocks into the inheritance maps and counters, a wear
    // table of two bytes a block per CE.
    void Inherit(const testsupport::CExampleDefects& defects) {
        const DWORD blocks = static_cast<DWORD>(flash->m_tFlashParam.wBlockOfLun) + flash->m_tFlashParam.wExtendBlockOfLun;
        scan::RdtRecordTable wear(8, std::vector<scan::RdtRecordEntry>(16));
        for (auto [ch, ce] : drive->PopulatedCes()) {
            BYTE* map = inherit->BadBlkMap(ch, ce);
            ASSERT_NE(map, nullptr);
            DWORD bad = 0;
            Bytes table;
            for (BYTE lun = 0; lun < drive->Luns(); ++lun)
                for (WORD b = 0; b < blocks; ++b) {
                    const bool isBad = defects.IsFactoryBad(ch, ce, lun, b);
                    map[lun * blocks + b] = isBad ? 0xFF : 0;
                    bad += isBad;
                    const WORD w = defects.Wear(ch, ce, lun, b);
                    table.push_back(static_cast<BYTE>(w));
                    table.push_back(static_cast<BYTE>(w >> 8));
                }
            inherit->SetBadBlkCount(ch, ce, bad);
            wear[ch][ce].dwLen = static_cast<DWORD>(table.size());
            wear[ch][ce].data = table;
        }
        inherit->SetWearTables(wear);
    }
};

// The download's boot steps on the drive: the RDT-scan boot of every present
// channel/CE; then the simulated scan from the records it left, whose results
// name exactly the factory-bad blocks the station handed it and the blocks
// that failed the scan.
void RdtScanBootDrive::EndToEnd(const std::string& name) {
    Prepare(name);
    const std::pair<const char*, const char*> rdt[] = {
        // Switches read true only as "True": "1" would switch every group of the judgement off.
        {"IS_ERASE", "True"}, {"IS_PROGRAM", "True"}, {"IS_READ", "True"}, {"SLC_LOOP", "1"},
        {"TLC_LOOP", "0"},    {"SLC_ECC_TH", "20"}, {"TLC_ECC_TH", "20"},
    };
    for (const auto& [k, v] : rdt) SetParam("RDT", k, v);
    const testsupport::CExampleDefects defects(*drive, kSeed);
    Inherit(defects);
    const DWORD R = flash->m_tFlashParam.wRealPageOfBlock;

    CRDTScanBoot w(CfgPath(), codes.get());
    ASSERT_EQ(RunRdt(w), 1) << w.GetPartNameOfFirstErr() << " " << w.GetFirstErrorCode();
    const auto ces = drive->PopulatedCes();
    ASSERT_EQ(maps.size(), ces.size());
    ASSERT_EQ(w.TabManagers().size(), ces.size());

    // The boot tables as the ROM reads them, with the image in the fly code.
    // The image now counts in the code sum like any other segment.
    ZelTableManager::CODE_MAP rdtCode;
    ASSERT_TRUE(codes->GetCodeDataInfo(E_RDT_FLY_CODE, rdtCode));
    for (auto& it : rdtCode.segMap.at(ZelTableManager::CORE_G3)) it.segInfo.byUdpFlag = 0;
    const auto& cfg = w.BootCfgInfo();
    const WORD parity = w.TabManagers()[0]->GetEccByLen(cfg.byCodeEcc);
    for (const TAB_MAP& map : maps) {
        boottest::ReparseBoot(map, boottest::ExpectOf(cfg, parity, flash->m_tFlashParam.dwMaxBytePerPage,
                                                      flash->m_tFlashParam.bySectorOfPage, R, &rdtCode));
    }
    const CODE_DATA_INFO seg = FlyUdp();
    Bytes udpFile(scan::RdtUdp::SIZE);
    ASSERT_TRUE(PublicW32::LoadFileToBuff((PublicW32::GetModulePath() + "\\UI_3\\log\\Port2\\RDT_INFO\\RDT_UDP.bin").c_str(),
                                          udpFile.data(), scan::RdtUdp::SIZE));
    EXPECT_EQ(Bytes(seg.pData, seg.pData + scan::RdtUdp::SIZE), udpFile);
    // The maps go onto the drive as the download writes them, each piece
    // read back and compared.
    {
        CFDLFactory factory;
        ASSERT_EQ(factory.GetFDL(drive->part.flashId, "", "", "", ""), 1);
        _STR_EXTEND_FLASH_INFO tabExt = ext;
        tabExt.tClstInfo.wDataClstEccMode = 120;  // the MCU mode whose matrix the descriptor takes
        tabExt.tClstInfo.wTabClstEccMode = 120;
        CFDL* fdl = factory.m_pCurFdl;
        scan::CEnvirSetTarq env(&fdl, "Port2", 0);
        ASSERT_EQ(env.Init(cmd.get(), normal.get(), slc.get(), flash.get(), &tabExt), 1);
        CErrorCode wrErr;
        CWrAlgTabManage writer(&wrErr);
        ASSERT_TRUE(writer.Init(cmd.get(), &env, slc.get(), flash.get(), nullptr, "Port2",
                                PublicW32::GetModulePath() + "\\log\\wrtab"));
        ASSERT_TRUE(writer.WriteAlgTabEntry(maps)) << wrErr.GetFirstErrorKey() << " " << wrErr.GetFirstErrorCode();
        EXPECT_EQ(writer.FailCh(), 0xFF);
        std::vector<ALG_BLK_ADDR> written;
        writer.CalcAlgTabBlkInfo(maps, written);
        EXPECT_FALSE(written.empty());
    }

    // Per CE: the record the firmware holds, and the pages it names.
    std::map<std::pair<BYTE, BYTE>, Bytes> held;
    simDrive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) {
        for (auto [ch, ce] : ces) held[{ch, ce}] = fw.InfoBlock(ch, ce);
    });
    std::set<std::tuple<BYTE, BYTE, DWORD>> firmwareBlocks;
    for (std::size_t i = 0; i < ces.size(); ++i) {
        const auto [ch, ce] = ces[i];
        SCOPED_TRACE("CE " + std::to_string(ch) + "/" + std::to_string(ce));
        const auto& m = dynamic_cast<const CRDTScanBootManage&>(*w.TabManagers()[i]);
        const Bytes& info = held[{ch, ce}];
        ASSERT_EQ(info, Bytes(m.RdtInfo().begin(), m.RdtInfo().end()));
        EXPECT_EQ(LeLoad32(info.data(), 0), F::Info::TAG0);
        EXPECT_EQ(LeLoad32(info.data(), 4), F::Info::TAG1);
        EXPECT_EQ(LeLoad32(info.data(), F::Info::INHERIT_VALUE), inherit->BadBlkCount(ch, ce));
        EXPECT_EQ(std::memcmp(info.data() + F::Info::UDP_INPUT, inherit->Scratch() + (ch * 16 + ce) * 16, 16), 0);
        EXPECT_EQ(info[F::Info::PLANES], drive->Planes());
        EXPECT_EQ(info[301], name.rfind("N18A", 0) == 0 ? 1 : 0) << "the changed-ID flag";
        EXPECT_EQ(LeLoad32(info.data(), F::Info::END_MARKER), 0x5A5A050Au);
        EXPECT_EQ(info[F::Param::SLC_LOOP + F::Info::PARAM], 1);
        std::set<DWORD> indexBlocks;
        for (const auto& r : maps[i])
            if (r.dwTabKind == TAB_KIND_BOOT_INDEX) indexBlocks.insert(r.dwBlock);
        EXPECT_EQ(indexBlocks.count(LeLoad16(info.data(), F::Info::FIRST_BOOT_BLOCK)), 1u);
        // Original-bad-block pages: the CE's map, then zeros.
        const BYTE* map = inherit->BadBlkMap(ch, ce);
        const DWORD mapLen = inherit->MapLength(ch, ce);
        const BYTE orgCount = info[F::Info::ORG_ROW_COUNT];
        ASSERT_EQ(orgCount, (mapLen + 4095) / 4096);
        for (BYTE k = 0; k < orgCount; ++k) {
            const Bytes page = Page(ch, ce, LeLoad32(info.data(), F::Info::ORG_ROWS + 4 * k));
            const DWORD n = std::min<DWORD>(4096, mapLen - k * 4096);
            EXPECT_EQ(std::memcmp(page.data(), map + k * 4096, n), 0) << "page " << int(k);
        }
        EXPECT_EQ(LeLoad16(info.data(), F::Info::ORG_LAST_BLOCK),
                  LeLoad32(info.data(), F::Info::ORG_ROWS + 4 * (orgCount - 1)) / R);
        // Wear and log pages in writing order.
        std::vector<std::string> tags;
        for (BYTE k = 0; k < info[F::Info::WEAR_ROW_COUNT]; ++k) {
            const Bytes page = Page(ch, ce, LeLoad32(info.data(), F::Info::WEAR_ROWS + 4 * k));
            tags.emplace_back(page.begin(), page.begin() + 4);
        }
        const DWORD wearPages = (inherit->WearTables()[ch][ce].dwLen + 8 + 4095) / 4096;
        std::vector<std::string> want(wearPages, "");
        want[0] = "WEAR";
        for (const char* t : {"DLOG", "ALOG", "CLOG"}) want.emplace_back(t);
        for (std::size_t k = 1; k < wearPages && k < tags.size(); ++k) tags[k] = "";  // the wear table's later pages
        EXPECT_EQ(tags, want);
        EXPECT_EQ(LeLoad32(Page(ch, ce, LeLoad32(info.data(), F::Info::BIN_ROW)).data(), 0), 255u);
        // The record's own page holds it.
        const DWORD infoBlock = LeLoad16(info.data(), F::Info::INFO_BLOCK);
        firmwareBlocks.insert({ch, ce, infoBlock});
        firmwareBlocks.insert({ch, ce, LeLoad16(info.data(), F::Info::ORG_LAST_BLOCK)});
    }

    auto& model = dynamic_cast<TarqSim::ModelNandStore&>(simDrive->Nand()).Model();
    // Two faults the scan meets: an erase failure on the first CE, a program
    // failure on the last CE's last LUN, each on a block good on every LUN of
    // its CE and none of the firmware's.
    const auto goodBlock = [&](BYTE ch, BYTE ce, DWORD from) {
        for (DWORD b = from; b < flash->m_tFlashParam.wBlockOfLun; ++b) {
            bool good = firmwareBlocks.count({ch, ce, b}) == 0;
            for (BYTE lun = 0; lun < drive->Luns(); ++lun) good &= !defects.IsFactoryBad(ch, ce, lun, static_cast<WORD>(b));
            if (good) return b;
        }
        ADD_FAILURE() << "no good block";
        return DWORD{0};
    };
    const auto [eraseCh, eraseCe] = ces.front();
    const auto [programCh, programCe] = ces.back();
    const BYTE programLun = static_cast<BYTE>(drive->Luns() - 1);
    const DWORD eraseBlock = goodBlock(eraseCh, eraseCe, 20);
    const DWORD programBlock = goodBlock(programCh, programCe, eraseBlock + 1);
    model.FailNextErase({eraseCh, eraseCe, 0}, eraseBlock);
    model.FailNextProgram({programCh, programCe, programLun}, programBlock);
    simDrive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) {
        fw.Run(TarqSim::fw::RdtScanSettings());
        for (auto [ch, ce] : ces) held[{ch, ce}] = fw.InfoBlock(ch, ce);
    });
    // The drive starts again in the scan firmware, which has heard of no
    // environment of the station's.
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, kSeed);
    for (auto& die : setup.defects) die.badColumns.clear();
    auto restarted = testsupport::MakeSimDrive(setup, 2);
    ASSERT_TRUE(dynamic_cast<TarqSim::ModelNandStore&>(restarted->Nand()).Model().SharePagesOf(model));
    restarted->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) {
        for (const auto& [key, block] : held) fw.SetInfoBlock(key.first, key.second, block);
    });
    cmd.reset();
    simDrive = restarted;
    OpenCmd();
    simDrive->SetRunningCode("RDT_SCAN");

    using Key = std::tuple<BYTE, BYTE, BYTE, DWORD, DWORD>;
    std::set<Key> expected;
    // Every block on its own LUN: the LUNs of a CE are judged apart.
    std::set<std::tuple<BYTE, BYTE, BYTE, DWORD>> taken;
    std::vector<Key> injected;
    for (auto [ch, ce] : ces)
        for (BYTE lun = 0; lun < drive->Luns(); ++lun)
            for (WORD b : defects.FactoryBadBlocks(ch, ce, lun))
                if (!(lun == 0 && firmwareBlocks.count({ch, ce, b}) != 0)) injected.push_back({ch, ce, lun, b, 4});
    injected.push_back({eraseCh, eraseCe, 0, eraseBlock, 4});
    injected.push_back({programCh, programCe, programLun, programBlock, 2});
    std::sort(injected.begin(), injected.end());
    for (const Key& k : injected)
        if (taken.insert({std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k)}).second) expected.insert(k);

    CDirectRdtManage mgr(flash.get(), ext, cmd.get());
    scan::RdtRecordTable table;
    ASSERT_TRUE(BuildRdtRecordTable(rec.tChannelModel, rec.tCeModel, mgr, table)) << mgr.GetFirstErrorCode();
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
    std::vector<scan::RdtBlkEntry> list;
    _STR_RDT_STATISTIC stat{};
    ASSERT_TRUE(mgr.GetBadBlkNumFromRdtAdvanceInfo(list, table, drive->Planes(), &stat));
    std::set<Key> got;
    for (const auto& e : list) got.insert({e.ch, e.ce, e.lun, e.block, e.kind});
    std::vector<Key> missing, extra;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    const auto show = [](const std::vector<Key>& keys) {
        std::string out;
        for (const auto& [ch, ce, lun, block, kind] : keys)
            out += " " + std::to_string(ch) + "/" + std::to_string(ce) + "/" + std::to_string(lun) + ":" +
                   std::to_string(block) + " kind " + std::to_string(kind);
        return out;
    };
    EXPECT_TRUE(missing.empty()) << "not named:" << show(missing);
    EXPECT_TRUE(extra.empty()) << "named but not failing:" << show(extra);
}

TEST_F(RdtScanBootDrive, B17A) { EndToEnd("B17A-1x1x1x2"); }
TEST_F(RdtScanBootDrive, N18A) { EndToEnd("N18A-2x2x2x4"); }
TEST_F(RdtScanBootDrive, B27A) { EndToEnd("B27A-4x2x2x2"); }
TEST_F(RdtScanBootDrive, N18AWithAbsentChannel) { EndToEnd("N18A-4x2-gap"); }

// The fly-code rebuild on the boot indexes a produced drive carries.
class ProducedFlyCode : public RdtScanBootTest {
  protected:
    // Produced before this test's own tool root exists.
    static void SetUpTestSuite() { produced = testsupport::GetProducedDrive("B17A-1x1x1x2"); }
    static const testsupport::ProducedDrive* produced;
};
const testsupport::ProducedDrive* ProducedFlyCode::produced = nullptr;

TEST_F(ProducedFlyCode, RebuildsOnTheBlocksOfItsBootIndexes) {
    ASSERT_NE(produced, nullptr);
    Prepare(produced->drive.name);
    std::vector<AnalysisLayerDef::_BOOT_PAINT> paints;
    std::set<std::tuple<BYTE, BYTE, DWORD>> blocks;
    for (const testsupport::WrittenPiece* p : produced->Pieces(TAB_KIND_BOOT_INDEX)) {
        paints.push_back({p->ch, p->ce, p->lun, p->block});
        blocks.insert({p->ch, p->ce, p->block});
    }
    ASSERT_FALSE(paints.empty());
    CFlyCodeBoot w(CfgPath(), codes.get());
    ASSERT_EQ(w.Init(&addr, flash.get(), slc.get()), 1);
    ASSERT_EQ(w.MakeTableMap(paints, cmd.get(), maps, "Port2"), 1) << w.GetFirstErrorCode();
    ASSERT_FALSE(maps.empty());
    for (const TAB_MAP& map : maps)
        for (const _STR_TAB_ADDR_INFO& r : map)
            EXPECT_EQ(blocks.count({r.byCh, r.byCe, r.dwBlock}), 1u) << "kind " << r.dwTabKind << " on " << r.dwBlock;
}

}  // namespace
