/*
 * Builds NAND boots with CTarqAABoot inside a temporary tool tree and checks the maps that come
 * out. A test first adjusts cfgText, the geometry, the topology or the code map, because Init
 * writes the configuration to disk and creates flash, device, address manager and writer from
 * those members. Build then fills maps, which ReparseBoot decodes again and compares with Expect.
 * The configuration classes are singletons and have to be released when the tree changes. Errors
 * gather in err, which outlives a writer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/BootTableManager/BootTableManagerTarq.h"
#include "boot/ChangeIdGeometry.h"
#include "boot/TabDump.h"
#include "boot/TarqAABoot.h"
#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "tests/boot/BootTestDrive.h"
#include "tests/support/BootReparse.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

using boottest::Geometry;

// The boot of a drive as the NAND flows build it: the code map, the writer
// on the test's own private configuration, Init with "\UI_3", BuildBoot and
// the table blocks recorded with the address manager.
class BootWriterTest : public ::testing::Test {
protected:
    // CMcuConf is dropped before the new tree is installed, so GetInstance creates it afresh. A
    // second call within a test restores cfgText and topo but keeps code and data, so another
    // CORE_G3 item joins the first.
    void SetUp() override {
        CMcuConf::ReleaseInstance();
        testsupport::InstallToolTree(root);
        // The 70 in the entry for mode 40 is the number Expect() hands to the reparser, and
        // cfgText selects 40 with CS_BT_TAB_ECC; change them together.
        CMcuConf::GetInstance()->m_vecEccMode = {{40, 1, 70, 0}, {72, 2, 126, 1}};
        topo = boottest::OneLun();
        cfgText =
            "[BOOT_CFG]\r\nCS_BT_BOOT_POINT_NO=1\r\nCS_BT_BOOT_BLK_NUM=2\r\nCS_BT_BOOT_TAB_NUM=1\r\n"
            "CS_BT_TAB_ECC=40\r\nCS_BT_CODE_NUM=2\r\nCS_BT_TAB_DMA_LEN=1024\r\nCS_BT_CODE_DMA_LEN=512\r\n"
            "CS_BT_INFO_RAM_ADDR=2000F000\r\nCS_BT_CH0_FLAG=True\r\nCS_BT_CH0_CE0_FLAG=True\r\n";
        AddItem(ZelTableManager::CORE_G3, 30000, true);
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }

    // The content depends on the length: byte 0 is len mod 256 and each next byte is 31 more, so
    // 30000 gives 48, 79, 110 and 6000 gives 112, 143, 174, and mixed-up items differ. The RAM
    // base counts the items already in the segment: 0x400000 for the first, 0x410000 for the
    // second.
    void AddItem(ZelTableManager::CORE_TYPE seg, DWORD len, bool main) {
        auto& buf = data.emplace_back(len);
        for (DWORD i = 0; i < len; ++i) buf[i] = static_cast<BYTE>(i * 31 + len);
        ZelTableManager::_CODE_DETAIL_INFO d;
        // This pointer survives later growth of data: moving a vector hands over its heap block,
        // so the bytes stay where they are.
        d.pData = buf.data();
        d.dwDataLen = len;
        d.segInfo.dwRamBase = 0x400000 + 0x10000 * static_cast<DWORD>(code.segMap[seg].size());
        d.segInfo.byMainCode = main ? 1 : 0;
        code.segMap[seg].push_back(d);
    }
    std::string Ui3() const { return root.HostPath("UI_3"); }
    // Writes the configuration and runs Init; the writer is kept.
    void Init(const std::string& extra = {}) {
        root.WriteFile("ssd/conf/private.ini", cfgText + extra);
        flash = boottest::MakeFlash(g, flashId);
        flash->m_tFlashParam.byLunOfChip = lunOfChip;
        // dev is rebuilt here, so defects a test wants in it have to be set after Init and before
        // Build.
        boottest::MakeDevice(dev, g, topo, 10, 100);
        addr = std::make_unique<CAddrManagerBasic>();
        ASSERT_TRUE(addr->Init(&dev, flash.get(), 200, "TabBlk"));
        writer = std::make_unique<CTarqAABoot>(root.HostPath("ssd/conf/private.ini"));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(writer->Init(flash.get(), &dev, code, addr.get(), &err, Ui3(), 0), 1);
    }
    int Build() {
        const int ok = writer->BuildBoot(maps);
        if (ok != 0) {
            EXPECT_TRUE(addr->GetAlgBlkManage().AddTabMapBlk(maps));
        }
        return ok;
    }
    boottest::ReparseExpect Expect() const {
        return boottest::ExpectOf(writer->BootCfgInfo(), 70, g.maxByte, g.sectors, g.realPages, &code);
    }

    testsupport::TempToolRoot root;
    Geometry g;
    std::string flashId;  // empty: a flash without configuration files
    devgen::Spec topo;
    BYTE lunOfChip = 1;
    std::string cfgText;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO dev;
    std::unique_ptr<CAddrManagerBasic> addr;
    std::vector<std::vector<BYTE>> data;
    ZelTableManager::CODE_MAP code;
    CErrorCode err;
    // Init hands it pointers to flash, dev, addr and err; declared after them, it is destroyed
    // before them.
    std::unique_ptr<CTarqAABoot> writer;
    // The requests point into buffers of the writer's managers, so the maps can be read only until
    // the next Init replaces the writer.
    std::vector<TAB_MAP> maps;
};

TEST_F(BootWriterTest, NandWriterReadsItsLayout) {
    Init("CS_BT_CORE_TYPE=2\r\nCS_BT_ECC_RAM_ADDR=1A0\r\nCS_BT_INDEX_ECC_THR=5\r\nCS_BT_TABLE_ECC_THR=6\r\n");
    // The record is packed: its wide fields are read as values (unary +), a
    // reference to one would be misaligned.
    const auto& c = writer->BootCfgInfo();
    EXPECT_EQ(+c.dwCodeDmaLen, 1024u);  // the table DMA length, not CS_BT_CODE_DMA_LEN
    EXPECT_EQ(c.byCodeEcc, 40);
    EXPECT_EQ(+c.dwCoreType, 2u);
    EXPECT_EQ(+c.dwEccRamAddr, 0x1A0u);
    EXPECT_EQ(+c.dwInfoRamAddr, 0x2000F000u);
    EXPECT_EQ(c.byIndexEccThr, 5);
    EXPECT_EQ(c.byTableEccThr, 6);
    EXPECT_EQ(writer->m_bootAreaC[211], 0xFF);
    // The old line is cut out with its line end, 24 characters, which leaves a single
    // CS_BT_TAB_DMA_LEN. wTabDmaLen holds 16 bits, so 70000 is kept as 70000 - 65536 = 4464.
    cfgText += "CS_BT_TAB_DMA_LEN=70000\r\n";
    cfgText.replace(cfgText.find("CS_BT_TAB_DMA_LEN=1024\r\n"), 24, "");
    Init();
    EXPECT_EQ(+writer->BootCfgInfo().wTabDmaLen, 4464);
}

TEST_F(BootWriterTest, ChannelsFittedToTheDrive) {
    topo.chNum = 2;
    topo.ceNum = 2;
    topo.offCe = {{1, 0}};
    // Channel 1 without CE flags, channel 0 CE 3 that the drive lacks, channel 3 absent;
    // a lower-case "true" is not set.
    cfgText += "CS_BT_CH1_FLAG=True\r\nCS_BT_CH3_FLAG=True\r\nCS_BT_CH3_CE0_FLAG=True\r\nCS_BT_CH2_FLAG=true\r\n";
    // Channel 0 now asks for CE 3 alone. It keeps the mask 1 << 3 = 8, whereas channel 1, which
    // has no CE flag and lacks CE 0, falls back to CE 1 and the mask 2.
    cfgText.replace(cfgText.find("CS_BT_CH0_CE0_FLAG"), 18, "CS_BT_CH0_CE3_FLAG");
    Init();
    const auto& list = writer->BootChCfgList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->byCh, 0);
    EXPECT_EQ(list[0]->byCeMask, 1u << 3);  // CE 3 lies beyond the CE count: not examined
    EXPECT_EQ(list[1]->byCh, 1);
    EXPECT_EQ(list[1]->byCeMask, 1u << 1);  // the first present CE of channel 1
    EXPECT_EQ(list[1]->abyLunUse[1][0], 0);
    EXPECT_EQ(list[1]->atBootCfg[1][0].byTabEcc, 40);
}

TEST_F(BootWriterTest, EmbeddedErrorSections) {
    // The section names share the start CH0_CE0 and differ after it, which gives one channel and
    // CE several sections. A slot has 64 bytes at (boot number * 4 + code number) * 64. Boot 16
    // and code 4 have none: by that formula code 4 of boot 2 would give (2 * 4 + 4) * 64 = 768,
    // which belongs to code 0 of boot 3.
    root.WriteFile("UI_3/conf/BootCfg/embedErr.ini",
                   "[CH0_CE0]\r\nEMBED_BOOT_NO=0\r\nEMBED_BOOT_CODE_NO=0\r\nEMBED_BOOT_CODE_DMA_NO_ARRA=3;7;12\r\n"
                   "[CH0_CE01]\r\nEMBED_BOOT_NO=1\r\nEMBED_BOOT_CODE_NO=3\r\nEMBED_BOOT_CODE_DMA_NO_ARRA=" +
                       [] {
                           std::string s;
                           // Seventy values for a slot of 64: 65 to 70 must be cut off and not run
                           // into the next slot.
                           for (int i = 1; i <= 70; ++i) s += std::to_string(i) + ";";
                           return s;
                       }() +
                       "\r\n[CH0_CE0x]\r\nEMBED_BOOT_NO=16\r\nEMBED_BOOT_CODE_DMA_NO_ARRA=1\r\n"
                       "[CH0_CE0y]\r\nEMBED_BOOT_NO=2\r\nEMBED_BOOT_CODE_NO=4\r\nEMBED_BOOT_CODE_DMA_NO_ARRA=1\r\n"
                       "[CH0_CE0z]\r\nEMBED_BOOT_NO=5\r\n");
    Init();
    ASSERT_EQ(writer->BootChCfgList().size(), 1u);
    const BYTE* t = writer->BootChCfgList()[0]->abyEmbedErr[0];
    EXPECT_EQ(t[0], 3);
    EXPECT_EQ(t[1], 7);
    EXPECT_EQ(t[2], 12);
    EXPECT_TRUE(std::all_of(t + 3, t + 64, [](BYTE b) { return b == 0xFF; }));
    const BYTE* s13 = t + (1 * 4 + 3) * 64;
    EXPECT_EQ(s13[0], 1);
    EXPECT_EQ(s13[63], 64);
    EXPECT_EQ(t[5 * 4 * 64], 0);  // a missing list reads "NULL": the single value 0
    EXPECT_EQ(t[5 * 4 * 64 + 1], 0xFF);
    // Sections without a slot write nothing: every other slot stays 0xFF.
    std::size_t set = 0;
    for (std::size_t i = 0; i < boot::EMBED_TAB_LEN; ++i) set += t[i] != 0xFF;
    EXPECT_EQ(set, 3u + 64u + 1u);
}

TEST_F(BootWriterTest, BootOfTheDrivePassesTheReparser) {
    // The fixture lives through both rounds: the CORE_G0 item joins in the second, while maps and
    // err are emptied by hand because Init does not reset them.
    for (DWORD core : {0u, 2u}) {
        SCOPED_TRACE(core);
        maps.clear();
        err = CErrorCode();
        if (core == 2) AddItem(ZelTableManager::CORE_G0, 6000, false);
        root.WriteFile("UI_3/conf/BootCfg/embedErr.ini",
                       "[CH0_CE0]\r\nEMBED_BOOT_NO=0\r\nEMBED_BOOT_CODE_NO=0\r\nEMBED_BOOT_CODE_DMA_NO_ARRA=1;2\r\n");
        Init("CS_BT_CORE_TYPE=" + std::to_string(core) + "\r\n");
        writer->SetOrigBootTabDir(root.HostPath("UI_3/log/port1"));
        ASSERT_EQ(Build(), 1) << err.GetFirstErrorKey() << " " << err.GetFirstErrorCode();
        ASSERT_EQ(maps.size(), 1u);
        boottest::ReparseBoot(maps[0], Expect());
        // The single boot point uses two blocks, as CS_BT_BOOT_BLK_NUM=2 asks. Init made a new
        // address manager, so the first round's blocks are not counted again.
        EXPECT_EQ(addr->GetAlgBlkManage().GetUsedBlkList().size(), 2u);
        // The dump, then the embedded errors of boot 0.
        auto& mgr = *writer->TabManagers().back();
        // SaveOrigBootTab changes the table in place, so decoding the same entry twice shows it
        // before and after. For that reason ReparseBoot has to run before the save.
        const auto tabs = mgr.GetTabEntries();
        boot::BootTableInfo before, after;
        ASSERT_TRUE(boot::DecodeBootTable(tabs[0].pData, tabs[0].dwLen, before));
        mgr.SaveOrigBootTab();
        ASSERT_TRUE(boot::DecodeBootTable(tabs[0].pData, tabs[0].dwLen, after));
        // The embedded list for boot 0, code 0 is 1;2, so page entry 1 has its column moved by one
        // and entry 0 keeps its own.
        EXPECT_EQ(after.seg[0].pages[1].column, before.seg[0].pages[1].column + 1);
        EXPECT_EQ(after.seg[0].pages[0].column, before.seg[0].pages[0].column);
        EXPECT_TRUE(root.Exists("UI_3/log/port1/origiBootTab.bin"));
        EXPECT_FALSE(writer->OrigBootPoints().empty());
    }
}

// Every supported example drive with its seeded defects, boot points on CE 0
// of every configured channel, for core types 0 and 2 with embedded errors.
TEST_F(BootWriterTest, EveryExampleDrive) {
    for (const auto& drive : testsupport::SupportedExampleDrives()) {
        for (DWORD core : {0u, 2u}) {
            SCOPED_TRACE(drive.name + " core " + std::to_string(core));
            const auto& part = drive.part;
            g.blocks = part.blocks;
            g.realPages = part.realPages;
            g.slcPages = part.slcPages;
            g.sectors = part.sectorsPerPage;
            g.maxByte = part.bytesPerPage;
            g.planes = part.planes;
            topo = {};
            topo.chNum = drive.channels;
            topo.ceNum = drive.ces;
            topo.lunNum = drive.Luns();
            topo.offCh = std::set<BYTE>(drive.absentChannels.begin(), drive.absentChannels.end());
            lunOfChip = drive.Luns();
            // Each round starts from an empty code map, since only core type 2 has the CORE_G0
            // item. data is cleared together with code, whose items point into it.
            code = {};
            data.clear();
            AddItem(ZelTableManager::CORE_G3, 30000, true);
            if (core == 2) AddItem(ZelTableManager::CORE_G0, 6000, false);
            std::string extra = "CS_BT_CORE_TYPE=" + std::to_string(core) + "\r\n";
            for (int ch = 1; ch < 4; ++ch) {
                extra += "CS_BT_CH" + std::to_string(ch) + "_FLAG=True\r\nCS_BT_CH" + std::to_string(ch) +
                         "_CE0_FLAG=True\r\n";
            }
            root.WriteFile("UI_3/conf/BootCfg/embedErr.ini",
                           "[CH0_CE0]\r\nEMBED_BOOT_NO=1\r\nEMBED_BOOT_CODE_NO=1\r\nEMBED_BOOT_CODE_DMA_NO_ARRA=0;2\r\n"
                           "[CH1_CE0]\r\nEMBED_BOOT_NO=0\r\nEMBED_BOOT_CODE_DMA_NO_ARRA=1\r\n");
            Init(extra);
            // The defects go into dev after Init, which rebuilds it, and before Build, which has
            // to place the boot with them present.
            const testsupport::CExampleDefects defects(drive, 7);
            ForEachPopulated(&dev, [&](BYTE ch, BYTE ce, BYTE lun) {
                CLunDevInfo* rec = GetLunDevInfo(&dev, ch, ce, lun);
                for (WORD b : defects.FactoryBadBlocks(ch, ce, lun)) rec->blocks[b].byFlag = 0xFF;
                for (BYTE pl = 0; pl < g.planes; ++pl) rec->planeBadColumns[pl] = defects.BadColumns(ch, ce, lun, pl);
                return true;
            });
            maps.clear();
            err = CErrorCode();
            ASSERT_EQ(Build(), 1) << err.GetFirstErrorKey() << " " << err.GetFirstErrorCode();
            std::size_t expectMaps = 0;
            // Each channel adds 1 if it is below the channel count and present, so four channels
            // with one absent expect three maps although the configuration asks for all four.
            for (int ch = 0; ch < 4; ++ch) expectMaps += ch < drive.channels && drive.ChannelPresent(static_cast<BYTE>(ch));
            EXPECT_EQ(maps.size(), expectMaps);
            for (const auto& map : maps) boottest::ReparseBoot(map, Expect());
            for (const auto& mgr : writer->TabManagers()) mgr->SaveOrigBootTab();
        }
    }
}

TEST_F(BootWriterTest, FailuresCarryTheirCodes) {
    // No usable boot channel: no table, ("Boot", 28).
    cfgText.replace(cfgText.find("CS_BT_CH0_FLAG"), 14, "CS_BT_CH5_FLAG");
    Init();
    EXPECT_EQ(Build(), 0);
    EXPECT_EQ(err.GetFirstErrorKey(), "Boot");
    EXPECT_EQ(err.GetFirstErrorCode(), BOOT_ERR_NO_TABLE);

    // A manager's failure lands in the caller's holder.
    SetUp();
    // The checks read the first error, so the one from the build above has to go before the next
    // can be seen.
    err = CErrorCode();
    cfgText.replace(cfgText.find("CS_BT_BOOT_TAB_NUM=1"), 20, "CS_BT_BOOT_TAB_NUM=4");
    Init("CS_BT_CORE_TYPE=3\r\n");
    EXPECT_EQ(Build(), 0);
    EXPECT_EQ(err.GetFirstErrorKey(), "Boot");
    EXPECT_EQ(err.GetFirstErrorCode(), BOOT_ERR_LAYOUT);
}

TEST_F(BootWriterTest, OriginalBootPointsFile) {
    Init();
    const std::string dir = root.HostPath("UI_3/log");
    // Without a build there are no boot points yet: the directory is made, the file is not.
    writer->OutputAllOrigBPInfo(dir);
    EXPECT_TRUE(root.Exists("UI_3/log/BootTest"));
    EXPECT_FALSE(root.Exists("UI_3/log/BootTest/AllOrigBPInfo.txt"));
    ASSERT_EQ(Build(), 1);
    writer->OutputAllOrigBPInfo(dir);
    const std::string text = root.ReadFile("UI_3/log/BootTest/AllOrigBPInfo.txt");
    EXPECT_NE(text.find("[BOOT_0004]"), std::string::npos);
    // 0x29 is 41 and 0x200 is 512, the same pair as entry 4 of kHead in reservedpos_test.cpp.
    EXPECT_NE(text.find("PADDR=0x29"), std::string::npos);
    EXPECT_NE(text.find("CADDR=0x000200"), std::string::npos);
}

// The N18A part, declared here a changed ID of 2CD40C32AA02, a flash the
// tree has no record for. Given a configuration of R' = 256 pages and 2 planes
// for that flash, a drive of R = 384 gets its boot points in that geometry and
// the rows inside its index and tables given in it; without one, the boot
// fails.
TEST_F(BootWriterTest, ChangedIdFlashFromTheExtendedRecord) {
    // Both singletons may still hold settings of an earlier tree; dropping them makes the files
    // written below the ones that are read.
    CSettingConf::ReleaseInstance();
    CExtendFlashConf::ReleaseInstance();
    testsupport::ExampleDriveByName("N18A-2x2x2x4").WriteSettings(root);
    const std::optional<CHANGE_ID_GEOMETRY> recorded = GetChangeIdGeometry("2CD40C32AA00");
    ASSERT_TRUE(recorded.has_value());  // the tree's own source part: the same die
    EXPECT_EQ(recorded->flashId, "2CD40C32AA01");
    EXPECT_EQ(recorded->realPages, 4096u);
    EXPECT_EQ(recorded->planes, 4u);

    testsupport::OverlayFlashSections(root, "unrecorded-source");
    CExtendFlashConf::ReleaseInstance();
    EXPECT_EQ(GetChangeIdGeometry("2CC40832A600"), std::nullopt);  // B17A declares none
    EXPECT_EQ(GetChangeIdGeometry(""), std::nullopt);
    const std::optional<CHANGE_ID_GEOMETRY> missing = GetChangeIdGeometry("2CD40C32AA00");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->flashId, "2CD40C32AA02");
    EXPECT_FALSE(missing->Usable());

    // The drive has R = 384 here. The recorded flash has no usable geometry yet, so the build must
    // end in BOOT_ERR_LAYOUT.
    g.realPages = g.slcPages = 384;
    flashId = "2CD40C32AA00";
    Init("CS_BT_CORE_TYPE=0\r\n");
    EXPECT_EQ(Build(), 0);
    EXPECT_EQ(err.GetFirstErrorKey(), "Boot");
    EXPECT_EQ(err.GetFirstErrorCode(), BOOT_ERR_LAYOUT);

    const std::string flashDat = testsupport::TextCopyHostPath(root, "public/Conf/Flash.dat");
    // Opening for append would create a missing file, so this makes sure that the section joins an
    // existing Flash.dat.
    ASSERT_FALSE(testsupport::ReadHostFile(flashDat).empty());
    // The stream is a temporary and closes at the end of the statement, so the section is on disk
    // for the next lookup, which sees it without a ReleaseInstance.
    std::ofstream(flashDat, std::ios::app) << "\r\n[2CD40C32AA02]\r\nFLASH_NAME=N18A_base\r\nBLOCK_OF_LUN=64\r\nPAGE_OF_BLOCK=256\r\n"
            "SLC_PAGE_OF_BLOCK=256\r\nREAL_PAGE_OF_BLOCK=256\r\nSECTOR_OF_PAGE=32\r\nPLANE_NUM=2\r\n";
    const std::optional<CHANGE_ID_GEOMETRY> named = GetChangeIdGeometry("2CD40C32AA00");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->realPages, 256u);
    EXPECT_EQ(named->planes, 2u);

    err = CErrorCode();
    maps.clear();
    Init("CS_BT_CORE_TYPE=0\r\n");
    ASSERT_EQ(Build(), 1) << err.GetFirstErrorKey() << " " << err.GetFirstErrorCode();
    auto* mgr = dynamic_cast<CBootTableManagerTarq*>(writer->TabManagers().back().get());
    ASSERT_NE(mgr, nullptr);
    std::vector<TAB_PAGE_ADDR> rom;
    // Row 428 is page 44 of block 1 at 384 pages per block (384 + 44). At 256 pages per block the
    // same page is row 256 + 44 = 300.
    ASSERT_TRUE(mgr->ConvertTabAddr({{0, 1, 44, 428, 0}}, rom));
    EXPECT_EQ(rom[0].dwRow, 300u);
    ASSERT_EQ(maps.size(), 1u);
    auto e = Expect();
    e.romPages = 256;
    boottest::ReparseBoot(maps[0], e);
    // TearDown releases only CMcuConf, so these two are dropped here to keep this tree's settings
    // out of later tests.
    CExtendFlashConf::ReleaseInstance();
    CSettingConf::ReleaseInstance();
}

// Every request of a build lies inside a buffer of the writer's managers;
// the table dumps given that extent write them all, and a request claiming
// one byte more than its buffer holds is skipped.
TEST_F(BootWriterTest, RequestsStayInsideTheWritersBuffers) {
    AddItem(ZelTableManager::CORE_G0, 6000, false);
    Init("CS_BT_CORE_TYPE=2\r\n");
    ASSERT_EQ(Build(), 1) << err.GetFirstErrorKey() << " " << err.GetFirstErrorCode();
    ASSERT_EQ(maps.size(), 1u);
    // Gives the bytes from a pointer to the end of its buffer, or nothing for a pointer outside
    // the writer's buffers.
    const TAB_DATA_EXTENT extent = [this](const BYTE* p) { return writer->BytesBehind(p); };
    std::set<DWORD> kinds;
    for (const _STR_TAB_ADDR_INFO& r : maps[0]) {
        const std::optional<std::size_t> behind = extent(r.pData);
        ASSERT_TRUE(behind.has_value()) << "kind " << r.dwTabKind << " row " << r.dwRow;
        EXPECT_GE(*behind, r.dwLen) << "kind " << r.dwTabKind << " row " << r.dwRow;
        kinds.insert(r.dwTabKind);
    }
    EXPECT_GE(kinds.size(), 3u);  // boot indexes, boot tables and code pages
    EXPECT_EQ(extent(reinterpret_cast<const BYTE*>(&kinds)), std::nullopt);

    _STR_TAB_ADDR_INFO longer = *maps[0].begin();
    // Too long by the smallest possible amount. The row 0xABCDE gives the request a file name of
    // its own, since the dump names files by dwRowAgain; under the original row the first
    // request's file would hide the skip.
    longer.dwLen = static_cast<DWORD>(*extent(longer.pData) + 1);
    longer.dwRow = longer.dwRowAgain = 0xABCDE;
    TAB_MAP extra;
    ASSERT_TRUE(extra.Insert(longer));
    OutputAlgTabBin("P1", {maps[0], extra}, extent);
    char name[96];
    for (const _STR_TAB_ADDR_INFO& r : maps[0]) {
        std::snprintf(name, sizeof name, "UI_3/log/P1/tabInfo/algTab_ch%d_ce%d_lun%d_%08X.bin", r.byCh, r.byCe, r.byLun,
                      r.dwRowAgain);
        EXPECT_TRUE(root.Exists(name)) << name;
    }
    EXPECT_FALSE(root.Exists("UI_3/log/P1/tabInfo/algTab_ch0_ce0_lun0_000ABCDE.bin"));
}

}  // namespace
