// The UDP image builder on example drives with 2 KB and 1 KB table clusters, after
// a real table build: the two images, their table lists and files, the
// flash-driver block's ECC entry, the IDENTIFY page's model text, and the
// failures with their codes.
#include "OfficialAlg/BuildUDP.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "OfficialAlg/BuildTable.h"
#include "OfficialAlg/TabCheck.h"
#include "common/LeBytes.h"
#include "common/ProtocolAnalyze.h"
#include "flashconf/FDL.h"
#include "flashconf/FDLTable.h"
#include "drivemodel/DiskParam.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/support/TableDrives.h"
#include "tests/OfficialAlg/UdpTestInputs.h"

namespace {

using testsupport::BareFdl;

class BuildUdpTest : public codetest::CodeTreeTest {
public:
    void SetUp() override {
        CodeTreeTest::SetUp();
        SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "3");
        WriteGocache(1024);
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x108, 100, 1}};
        codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(codes->Init(&record, &cmd, 0));
        drive = std::make_unique<testsupport::TableDrive>(testsupport::ExampleDriveByName("N18A-2x2x2x4"), 18, 4, 512);
        ASSERT_TRUE(drive->Plan(*mcu, root.Host())) << drive->run.reason;
        table = std::make_unique<CBuildTable>(drive->Input());
        ASSERT_TRUE(table->BuildTable(1, 0)) << table->GetFirstErrorCode();
        drive->ext.byFlashCrcMode = 2;  // a mode the descriptor takes
        InitDiskParam(&disk);
        disk.byPortNo = 0;
        // One table block per logical CE of the first two channels.
        for (BYTE ch = 0; ch < 2; ++ch)
            for (BYTE ce = 0; ce < 2; ++ce) {
                mapA[ch].push_back({ch, ce, 0, 0, DWORD{3u + ce}, 7});
                mapB[ch].push_back({ch, ce, 1, 0, DWORD{5u + ce}, 9});
            }
        zoneCnt.words = {1, 2, 3, 4, 5};
        zoneCnt.byClose = 6;
    }
    void TearDown() override {
        codes.reset();
        CodeTreeTest::TearDown();
    }

    void WriteGocache(DWORD identifyBytes) { testsupport::WriteGocacheCodeSet(root, identifyBytes); }

    BUILD_UDP_INPUT Input() {
        return testsupport::TableDriveUdpInput(*drive, &disk, codes.get(), Conf(), mcu, &fdl);
    }
    bool BuildBoth(CBuildUDP& b) {
        UDP_BUILD_OUT out;
        DWORD cap = 0;
        return b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt) && table->GetSecCap(cap) &&
               b.BuildG0(g0List, cap, 0);
    }
    std::string ModelText(const CBuildUDP& b) {
        char text[41] = {};
        GetIdentifyModelName(b.G0Image()->bytes.data() + UdpG0::IDENTIFY, text);
        std::string s(text);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    CMcuConf* mcu = nullptr;
    std::unique_ptr<CCodeManage> codes;
    std::unique_ptr<testsupport::TableDrive> drive;
    std::unique_ptr<CBuildTable> table;
    _STR_DISK_PARAM disk;
    BareFdl fdl;
    UDP_TAB_BLK_MAP mapA, mapB;
    UDP_ZONE_BLK_CNT zoneCnt;
    UDP_TAB_LIST g3List = {UDP_TAB_ENTRY{}, UDP_TAB_ENTRY{}};  // a list left over from before
    UDP_TAB_LIST g0List;
};

TEST_F(BuildUdpTest, BothImagesDescribedByOneListEntryEach) {
    CBuildUDP b(Input());
    UDP_BUILD_OUT out;
    ASSERT_TRUE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt)) << b.GetFirstErrorCode();
    const UNIVERSAL_DISK_PARAM_T& u = *b.G3Image();
    ASSERT_EQ(g3List.size(), 1u);
    EXPECT_EQ(g3List[0].pData, u.bytes.data());
    EXPECT_EQ(g3List[0].dwLen, UdpG3::SIZE);
    EXPECT_EQ(g3List[0].dwUnit, 2048u);
    EXPECT_TRUE(IsUdpChecksumValid(u));
    DWORD cap = 0;
    ASSERT_TRUE(table->GetSecCap(cap));
    EXPECT_EQ(u.DWord(364), cap);
    EXPECT_EQ(out.dwUserSecCnt, cap - 2048);
    // Header slots from map A: channel 1, CE 1 holds LUN 0 block 4, third value 7.
    EXPECT_EQ(u.Word(112 + 2 * 5), 7);
    EXPECT_EQ(u.Word(112 + 2 * 8), 0xFFFF);  // channel 2 has no entry
    EXPECT_EQ(u.Word(44), 1u);
    // The ECC-mode entry of the data clusters (mode 72) gives its third byte.
    _STR_FDL_PARAM rec;
    fdl.GetFdlData(&rec);
    EXPECT_EQ(rec.byEccLevel, 0x08);
    EXPECT_EQ(rec.awTab1C0[0], 3);
    EXPECT_EQ(rec.awTab200[0], 5);

    ASSERT_TRUE(b.BuildG0(g0List, cap, 1)) << b.GetFirstErrorCode();
    ASSERT_EQ(g0List.size(), 1u);
    EXPECT_EQ(g0List[0].pData, b.G0Image()->bytes.data());
    EXPECT_EQ(g0List[0].dwLen, UdpG0::SIZE);
    EXPECT_EQ(b.G0Image()->DWord(0), cap - 2048);
    EXPECT_EQ(b.GetFirstErrorCode(), 0);

    // A second build replaces the images; the lists follow.
    ASSERT_TRUE(BuildBoth(b));
    EXPECT_EQ(g3List[0].pData, b.G3Image()->bytes.data());
    EXPECT_EQ(g0List[0].pData, b.G0Image()->bytes.data());
}

// The data clusters' ECC mode 72 takes the LDPC entry {72, 0x108}: matrix
// file 8. The matrix step has code 31 but never fails: a missing file leaves
// the region zero and the build goes on.
TEST_F(BuildUdpTest, MissingMatrixFileLeavesTheRegionZeroAndTheBuildGoesOn) {
    const std::string file = "ssd/conf/mcu/mtx_8.dat";
    root.WriteFile(file, std::string(UdpG3::LDPC_MATRIX_SIZE + 10, 'm'));
    {
        CBuildUDP b(Input());
        UDP_BUILD_OUT out;
        ASSERT_TRUE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt)) << b.GetFirstErrorCode();
        const UNIVERSAL_DISK_PARAM_T& u = *b.G3Image();
        EXPECT_EQ(u.Byte(UdpG3::LDPC_MATRIX), 'm');
        EXPECT_EQ(u.Byte(UdpG3::LDPC_MATRIX + UdpG3::LDPC_MATRIX_SIZE - 1), 'm');
        EXPECT_NE(u.Byte(UdpG3::LDPC_MATRIX + UdpG3::LDPC_MATRIX_SIZE), 'm');
    }
    ASSERT_TRUE(std::filesystem::remove(root.HostPath(file)));
    CBuildUDP b(Input());
    UDP_BUILD_OUT out;
    ASSERT_TRUE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt)) << b.GetFirstErrorCode();
    EXPECT_EQ(b.GetFirstErrorCode(), 0);
    EXPECT_NE(b.GetFirstErrorCode(), UDP_ERR_LDPC);
    const UNIVERSAL_DISK_PARAM_T& u = *b.G3Image();
    for (std::size_t i = 0; i < UdpG3::LDPC_MATRIX_SIZE; ++i)
        ASSERT_EQ(u.Byte(UdpG3::LDPC_MATRIX + i), 0) << "matrix byte " << i;
    EXPECT_TRUE(IsUdpChecksumValid(u));
}

TEST_F(BuildUdpTest, FailuresRecordTheirStepCodes) {
    {
        // No ECC-mode entry reaches the data clusters' mode.
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}};
        CBuildUDP b(Input());
        UDP_BUILD_OUT out;
        EXPECT_FALSE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt));
        EXPECT_EQ(b.GetFirstErrorCode(), UDP_ERR_FDL);
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x108, 100, 1}};
    }
    {
        // A map B entry for a CE the drive does not have.
        UDP_TAB_BLK_MAP bad = mapB;
        bad[0].push_back({0, 2, 0, 0, 9, 0});
        CBuildUDP b(Input());
        UDP_BUILD_OUT out;
        EXPECT_FALSE(b.Build(g3List, table.get(), out, mapA, bad, zoneCnt));
        EXPECT_EQ(b.GetFirstErrorCode(), UDP_ERR_BLK_MAP_B);
    }
    {
        SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "1");
        CBuildUDP b(Input());
        UDP_BUILD_OUT out;
        EXPECT_FALSE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt));
        EXPECT_EQ(b.GetFirstErrorCode(), UDP_ERR_FDL);
        SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "3");
    }
    {
        // An identify code too short to carry the template fails the G0 build without a code.
        WriteGocache(512);
        codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(codes->Init(&record, &cmd, 0));
        CBuildUDP b(Input());
        DWORD cap = 0;
        ASSERT_TRUE(table->GetSecCap(cap));
        EXPECT_FALSE(b.BuildG0(g0List, cap, 0));
        EXPECT_EQ(b.GetFirstErrorCode(), 0);
    }
}

TEST_F(BuildUdpTest, FilesFollowTheMpTypeAndAnUnknownAlgTypeFailsTheSave) {
    const std::string folder = "public/FlashModel/data/LastData/Pindrel";
    std::filesystem::create_directories(root.HostPath(folder));
    DWORD cap = 0;
    ASSERT_TRUE(table->GetSecCap(cap));
    UDP_BUILD_OUT out;
    {
        // The normal flow writes nothing.
        CBuildUDP b(Input());
        ASSERT_TRUE(BuildBoth(b)) << b.GetFirstErrorCode();
        EXPECT_FALSE(std::filesystem::exists(root.HostPath(folder + "/OriginalUDP.ram")));
        EXPECT_FALSE(std::filesystem::exists(root.HostPath(folder + "/G0OriginalUDP.ram")));
    }
    SetPrivate("DEBUG", "MP_TYPE", "1");
    ASSERT_EQ(Conf()->GetMpType(), 6);
    SetPrivate("APP_CFG", "ALG_TYPE", "2");
    {
        CBuildUDP b(Input());
        EXPECT_FALSE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt));
        EXPECT_EQ(b.GetFirstErrorCode(), UDP_ERR_SAVE);
        EXPECT_EQ(root.ReadFile(folder + "/OriginalUDP.ram").size(), UdpG3::SIZE);
        const std::string conf = root.ReadFile(folder + "/partition.conf");
        EXPECT_NE(conf.find("SY_USER_AREA"), std::string::npos);
        EXPECT_EQ(conf.find("CAPACITY"), std::string::npos);
    }
    SetPrivate("APP_CFG", "ALG_TYPE", "1");
    {
        CBuildUDP b(Input());
        ASSERT_TRUE(BuildBoth(b)) << b.GetFirstErrorCode();
        const std::string g3 = root.ReadFile(folder + "/OriginalUDP.ram");
        EXPECT_EQ(g3, std::string(b.G3Image()->bytes.begin(), b.G3Image()->bytes.end()));
        const std::string g0 = root.ReadFile(folder + "/G0OriginalUDP.ram");
        EXPECT_EQ(g0, std::string(b.G0Image()->bytes.begin(), b.G0Image()->bytes.end()));
        EXPECT_NE(root.ReadFile(folder + "/partition.conf").find("CAPACITY"), std::string::npos);
    }
    {
        // No serial number left: code 48 and no new G0 file.
        std::filesystem::remove(root.HostPath(folder + "/G0OriginalUDP.ram"));
        _STR_SERIAL_NO_INFO sn = Conf()->GetSerialNoInfo();
        sn.SN_TYPE = 2;
        // The counter already stands at the last number its digit field holds.
        std::snprintf(sn.BEGIN_SERIAL, sizeof sn.BEGIN_SERIAL, "%s", "AA9999999999");
        std::snprintf(sn.END_SERIAL, sizeof sn.END_SERIAL, "%s", "AA9999999999");
        std::snprintf(sn.SERIAL_MASK, sizeof sn.SERIAL_MASK, "%s", "AA##########");
        sn.SN_LEN = 12;
        Conf()->SetSerialNoInfo(&sn);
        Conf()->PrepareRun(0);  // a new run of the port: the serial of the one above is let go
        std::string probe;
        ASSERT_EQ(Conf()->GetNextSerialNo(&probe, 0), 0) << probe;
        CBuildUDP b(Input());
        EXPECT_FALSE(b.BuildG0(g0List, cap, 0));
        EXPECT_EQ(b.GetFirstErrorCode(), UDP_ERR_NO_SERIAL);
        EXPECT_FALSE(std::filesystem::exists(root.HostPath(folder + "/G0OriginalUDP.ram")));
    }
}

TEST_F(BuildUdpTest, ModelTextFromTheAssignedSerialOnlyWhenPlain) {
    ASSERT_TRUE(PublicW32::IIniFile(root.HostPath("UserCfg/Setting.ini")).WriteString("OPTION", "MOVE_LOG_TO", "True"));
    ASSERT_TRUE(Conf()->GetMoveLogTo());
    const struct {
        const char* assigned;
        bool plain;
    } cases[] = {{"DRV-0042_a.b", true}, {"/tmp/../etc/x", false}, {"", false}, {"A B", false}};
    std::string fallback;
    for (const auto& c : cases) {
        SetFieldText(disk.assignedSerialNo, sizeof disk.assignedSerialNo, c.assigned);
        CBuildUDP b(Input());
        ASSERT_TRUE(BuildBoth(b)) << c.assigned << " " << b.GetFirstErrorCode();
        const std::string model = ModelText(b);
        if (c.plain) {
            EXPECT_EQ(model, c.assigned);
        } else {
            EXPECT_EQ(model.find('/'), std::string::npos) << c.assigned;
            EXPECT_NE(model, c.assigned);
            if (fallback.empty()) fallback = model;
            EXPECT_EQ(model, fallback);  // always the configured model name
        }
    }
}

}  // namespace

// ---- the consistency check on the same build ----

namespace {

class TabCheckTest : public BuildUdpTest {
public:
    void SetUp() override {
        BuildUdpTest::SetUp();
        if (HasFatalFailure()) return;
        builder = std::make_unique<CBuildUDP>(Input());
        UDP_BUILD_OUT out;
        ASSERT_TRUE(builder->Build(g3List, table.get(), out, mapA, mapB, zoneCnt)) << builder->GetFirstErrorCode();
        udp = *builder->G3Image();
        index = table->IndexImage();
    }
    TAB_CHECK_RESULT Check() {
        TAB_CHECK_INPUT in;
        in.pZone = &drive->run.Zone();
        in.pAddrMap = drive->addrMap;
        in.pSlcInfo = &drive->slcInfo;
        in.pSet = &drive->set;
        return CheckAlgTables(udp, index, in);
    }
    // The first (channel 0, CE 0, LUN 0) LUN's zone slot and the wear word
    // of one of its block groups.
    DWORD Slot0() const { return ZoneSlot(GetUdpRuntimeCh(udp, 0), GetUdpRuntimeCe(udp, GetUdpRuntimeCh(udp, 0), 0), 0); }
    WORD WearWordOf(DWORD g) const {
        const auto& list = drive->addrMap->Clusters(TAB_KIND_WEAR);
        const DWORD w = udp.Word(UdpG3::GEOMETRY + UdpG3::Geo::W672);
        return LeLoad16(list.at(g / w).data.data(), (g % w) * 2);
    }
    BYTE Planes() const { return GetUdpPlaneCnt(udp); }
    // The address map hands its lists out read-only; a mutation reaches into
    // the (non-const) map that owns them.
    std::vector<ADDR_MAP_CLST>& PlacedList(DWORD kind) {
        return const_cast<std::vector<ADDR_MAP_CLST>&>(drive->addrMap->Clusters(kind));
    }

    std::unique_ptr<CBuildUDP> builder;
    UNIVERSAL_DISK_PARAM_T udp;
    std::vector<BYTE> index;
};

TEST_F(TabCheckTest, SoundBuildPasses) {
    const TAB_CHECK_RESULT r = Check();
    EXPECT_TRUE(r) << r.code << " " << r.why;
}

TEST_F(TabCheckTest, OneFieldMutationsGiveTheirCodes) {
    const BYTE P = Planes();
    const CZone& zone = drive->run.Zone();
    const DWORD slot = Slot0();
    const ZONE_RANGE tab = zone.m_tabRange[slot];
    const ZONE_RANGE cache = zone.m_cacheRange[slot];
    ASSERT_FALSE(tab.Empty());
    ASSERT_FALSE(cache.Empty());
    // A data group (past both zones) that carries a wear word, and one marked unusable.
    DWORD dataGroup = 0, badGroup = 0;
    // Up to the image's block limit, within the blocks the plan marked.
    const DWORD limit = std::min<DWORD>(udp.Word(UdpG3::FDL_BLOCK_LIMIT), static_cast<DWORD>(zone.m_zoneFlags[slot].size()));
    for (DWORD g = cache.last / P + 1; g * P < limit; ++g) {
        const bool flagged = (zone.m_zoneFlags[slot][g * P] & ZF_UNUSABLE) != 0;
        if (dataGroup == 0 && !flagged && WearWordOf(g) != 0xFFFF) dataGroup = g;
        if (badGroup == 0 && flagged) badGroup = g;
    }
    ASSERT_NE(dataGroup, 0u);
    ASSERT_NE(badGroup, 0u);

    const auto tab2 = Index2K::TAB2_BLKS;
    const auto cacheFree = Index2K::DZ_COUNTER + DzCounter::CACHE_ENTRIES + ZoneBlkEntry::FREE_BLKS;
    const struct {
        const char* what;
        std::function<void(TabCheckTest&)> change;
        WORD code;
    } cases[] = {
        {"UDP: table clusters of 8 sectors",
         [](TabCheckTest& t) { t.udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, 8); }, TC_ERR_ZONE_LAYOUT},
        {"plan: a reserved-list block inside the table zone",
         [&](TabCheckTest& t) {
             const LUN_ENTRY first = t.drive->run.Zone().m_reservedList.at(0);
             t.drive->run.Zone().m_reservedList.push_back({first.byCh, first.byCe, first.byLun,
                                                         t.drive->run.Zone().m_tabRange[ZoneSlot(first.byCh, first.byCe,
                                                                                             first.byLun)].last});
         },
         TC_ERR_ZONE_LAYOUT},
        {"index: a table-2 block group inside the cache zone",
         [&](TabCheckTest& t) {
             t.index[tab2] = 0;
             t.index[tab2 + 1] = 0;
             LeStore16(t.index.data(), tab2 + 2, static_cast<WORD>(cache.last / P));
             t.index[Index2K::TAB2_BLK_CNT] = std::max<BYTE>(t.index[Index2K::TAB2_BLK_CNT], 1);
         },
         TC_ERR_ZONE_LAYOUT},
        {"UDP: fewer LUNs counted than the runtime lists hold",
         [](TabCheckTest& t) { t.udp.SetByte(UdpG3::FDL_LUN_TOTAL, 1); }, TC_ERR_TZ_WEAR},
        {"plan: a table-zone block marked unusable",
         [&](TabCheckTest& t) {
             // The first group of the table zone that is neither flagged nor reserved.
             for (DWORD g = tab.first / P; g <= tab.last / P; ++g) {
                 BYTE& f = t.drive->run.Zone().m_zoneFlags[slot][g * P];
                 if (f == 0 && !t.drive->run.Zone().IsReservedBlk(0, 0, 0, g * P)) {
                     f = ZF_UNUSABLE;
                     return;
                 }
             }
         },
         TC_ERR_TZ_WEAR},
        {"plan: a data block marked unusable",
         [&](TabCheckTest& t) { t.drive->run.Zone().m_zoneFlags[slot][dataGroup * P] = ZF_UNUSABLE; }, TC_ERR_WEAR},
        {"index: an unusable group in the cache free list",
         [&](TabCheckTest& t) { LeStore16(t.index.data(), cacheFree, static_cast<WORD>(badGroup)); },
         TC_ERR_COUNTERS},
        // The bitmap and CS cross-checks.
        {"plan: no table zone for a LUN with table-zone wear clusters",
         [&](TabCheckTest& t) { t.drive->run.Zone().m_tabRange[slot].last = 0xFFFFFFFF; }, TC_ERR_TZ_BITMAP},
        {"index: the first bitmap cluster's address erased",
         [](TabCheckTest& t) { LeStore32(t.index.data(), Index2K::BITMAP, 0xFFFFFFFF); }, TC_ERR_TZ_BITMAP},
        {"address map: the wear list holds a cluster of the CS kind",
         [](TabCheckTest& t) { t.PlacedList(TAB_KIND_WEAR).at(0).kind = TAB_KIND_CS; }, TC_ERR_BITMAP},
        {"UDP: twice the aligned pages per block",
         [](TabCheckTest& t) {
             t.udp.SetWord(UdpG3::GEOMETRY + UdpG3::Geo::W218,
                           static_cast<WORD>(2 * t.udp.Word(UdpG3::GEOMETRY + UdpG3::Geo::W218)));
         },
         TC_ERR_BITMAP},
        {"index: the first CS index cluster's address erased",
         [](TabCheckTest& t) { LeStore32(t.index.data(), Index2K::CS_INDEX, 0xFFFFFFFF); }, TC_ERR_CS},
        {"UDP: one data cluster more per page",
         [](TabCheckTest& t) {
             t.udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::DC,
                           static_cast<BYTE>(t.udp.Byte(UdpG3::GEOMETRY + UdpG3::Geo::DC) + 1));
         },
         TC_ERR_CS},
    };
    for (const auto& c : cases) {
        const UNIVERSAL_DISK_PARAM_T keptUdp = udp;
        const std::vector<BYTE> keptIndex = index;
        const CZone keptZone = drive->run.Zone();
        const std::vector<ADDR_MAP_CLST> keptWear = PlacedList(TAB_KIND_WEAR);
        c.change(*this);
        const TAB_CHECK_RESULT r = Check();
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.why;
        EXPECT_FALSE(r.why.empty()) << c.what;
        // Tables built without their CS and bitmap tables are never held
        // against them.
        if (c.code == TC_ERR_TZ_BITMAP || c.code == TC_ERR_BITMAP || c.code == TC_ERR_CS) {
            drive->set.bBuildCsBs = false;
            const TAB_CHECK_RESULT off = Check();
            EXPECT_TRUE(off) << c.what << " without IS_BUILD_CS_BS: " << off.code << " " << off.why;
            drive->set.bBuildCsBs = true;
        }
        udp = keptUdp;
        index = keptIndex;
        drive->run.Zone() = keptZone;
        PlacedList(TAB_KIND_WEAR) = keptWear;
    }
    EXPECT_TRUE(Check());
}

// Three channels of four 2048-block LUNs number their CS clusters up to the
// last position of the 2 KB index's CS index array; the check finds it there.
TEST_F(BuildUdpTest, CheckReachesTheLastCsIndexPosition) {
    drive = std::make_unique<testsupport::TableDrive>(testsupport::ExampleDriveByName("N18A-4x2-gap"), 18, 4);
    drive->UseFullCapacity();
    // A table zone the bitmap array can number for twelve LUNs.
    drive->zoneSet.fae.TAB_OP_BLK = drive->set.fae.TAB_OP_BLK = 3;
    // A bad group near the top of the last LUN (channel 3, CE 1, LUN 1): the
    // check reads its CS bits through that last position.
    GetLunDevInfo(&drive->slcInfo, 3, 1, 1)->blocks[2000].byFlag = 0xFF;
    ASSERT_TRUE(drive->Plan(*mcu, root.Host())) << drive->run.reason;
    table = std::make_unique<CBuildTable>(drive->Input());
    ASSERT_TRUE(table->BuildTable(1, 0)) << table->GetFirstErrorCode();
    ASSERT_NE(LeLoad32(table->IndexImage().data(), Index2K::CS_INDEX + 4 * Index2K::CS_INDEX_MAX), 0xFFFFFFFFu);
    drive->ext.byFlashCrcMode = 2;
    CBuildUDP b(Input());
    UDP_BUILD_OUT out;
    ASSERT_TRUE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt)) << b.GetFirstErrorCode();
    TAB_CHECK_INPUT in;
    in.pZone = &drive->run.Zone();
    in.pAddrMap = drive->addrMap;
    in.pSlcInfo = &drive->slcInfo;
    in.pSet = &drive->set;
    // The part's descriptor covers all its blocks (the bare one here, 1000).
    UNIVERSAL_DISK_PARAM_T udp = *b.G3Image();
    udp.SetWord(UdpG3::FDL_BLOCK_LIMIT, drive->drive.part.blocks);
    const TAB_CHECK_RESULT r = CheckAlgTables(udp, table->IndexImage(), in);
    EXPECT_TRUE(r) << r.code << " " << r.why;
}

// Drives built with 1 KB table clusters are checked against their own index
// layout instead of always failing.
TEST_F(BuildUdpTest, CheckAcceptsTwoSectorTableClusters) {
    drive = std::make_unique<testsupport::TableDrive>(testsupport::ExampleDriveByName("B17A-1x1x1x2"), 18, 2);
    ASSERT_TRUE(drive->Plan(*mcu, root.Host())) << drive->run.reason;
    table = std::make_unique<CBuildTable>(drive->Input());
    ASSERT_TRUE(table->BuildTable(1, 0)) << table->GetFirstErrorCode();
    drive->ext.byFlashCrcMode = 2;
    mapA = {{0, {{0, 0, 0, 0, 3, 7}}}};  // one channel, one CE
    mapB = {{0, {{0, 0, 1, 0, 5, 9}}}};
    CBuildUDP b(Input());
    UDP_BUILD_OUT out;
    ASSERT_TRUE(b.Build(g3List, table.get(), out, mapA, mapB, zoneCnt)) << b.GetFirstErrorCode();
    TAB_CHECK_INPUT in;
    in.pZone = &drive->run.Zone();
    in.pAddrMap = drive->addrMap;
    in.pSlcInfo = &drive->slcInfo;
    in.pSet = &drive->set;
    const TAB_CHECK_RESULT r = CheckAlgTables(*b.G3Image(), table->IndexImage(), in);
    EXPECT_TRUE(r) << r.code << " " << r.why;
}

}  // namespace
