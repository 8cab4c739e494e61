// The table-building driver's whole build on two example drives (4- and
// 2-sector table clusters): Zone.ini, the per-LUN page requests and the UDP
// files against golden files; then the ways a build fails after the tables,
// each with its codes and the flash record's block figures back.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "OfficialAlg/OfficialAlg.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "flashconf/FDL.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/FDLTable.h"
#include "drivemodel/DiskParam.h"
#include "tests/OfficialAlg/UdpTestInputs.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/support/GoldenFiles.h"
#include "tests/support/TableDrives.h"

namespace {

using testsupport::BareFdl;

// Every request of every LUN's map: its place, kind, length and a hash of its bytes.
std::string ListTabMaps(const std::vector<TAB_MAP>& maps) {
    // The golden file keeps a hash in place of each request's data. A request with a null pData
    // hashes no bytes and is listed with the start value, 811C9DC5.
    std::string out;
    char line[160];
    for (std::size_t i = 0; i < maps.size(); ++i)
        for (const _STR_TAB_ADDR_INFO& r : maps[i]) {
            DWORD h = 2166136261u;  // FNV-1a
            for (DWORD k = 0; r.pData != nullptr && k < r.dwLen; ++k) h = (h ^ r.pData[k]) * 16777619u;
            std::snprintf(line, sizeof line, "%zu ch%u ce%u lun%u pl%u blk%u pg%u row%u col%u kind%u len%u %08X\n", i,
                          r.byCh, r.byCe, r.byLun, r.byPlane, r.dwBlock, r.dwPage, r.dwRow, r.dwColumn, r.dwTabKind,
                          r.dwLen, h);
            out += line;
        }
    return out;
}

// A test calls Plan, which makes the drive and runs its planning, then hands Args to BuildAlgTable
// on that drive. The results land in the fixture's members, but the UDP lists point into images
// owned by the drive's builder, so they are good only until the next Plan or TearDown.
class DriverBuildTest : public codetest::CodeTreeTest {
public:
    void SetUp() override {
        CodeTreeTest::SetUp();
        SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "3");
        SetPrivate("DEBUG", "MP_TYPE", "1");  // a simulated drive: the UDP files are written
        SetPrivate("APP_CFG", "ALG_TYPE", "1");  // as the example drives' table settings say
        mcu = CMcuConf::GetInstance();
        // Assigned as a whole, so that modes left in the shared instance by an earlier test do not
        // add up.
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x108, 100, 1}};
        LoadCodes(1024);
        InitDiskParam(&disk);
        disk.byPortNo = 0;
        fdlFactory.m_pCurFdl = &fdl;
        udpDir = root.HostPath("public/FlashModel/data/LastData/Pindrel");
        ASSERT_TRUE(PublicW32::CreateMultiDir(udpDir));
        zoneDir = root.HostPath("zone");
        ASSERT_TRUE(PublicW32::CreateMultiDir(zoneDir));
    }
    // The drive goes first because its UDP inputs point at the code manager, and the code manager
    // goes before the base fixture whose record and command it was initialised with.
    void TearDown() override {
        drive.reset();
        codes.reset();
        CodeTreeTest::TearDown();
    }

    // Init on an example drive after pre; one table block per logical CE in both maps.
    bool Plan(const char* name, BYTE sectors, WORD blocks, CLogManage* log = nullptr,
              const std::function<void(DriverBuildTest&)>& pre = {}) {
        drive = std::make_unique<testsupport::TableDrive>(testsupport::ExampleDriveByName(name), 18, sectors, blocks);
        // Runs before the inputs are filled in below, so a pre that calls LoadCodes replaces the
        // code manager in time for pCode to take the new one. Set earlier, pCode would point at
        // the destroyed manager.
        if (pre) pre(*this);
        drive->ext.byFlashCrcMode = 2;  // a mode the descriptor takes
        drive->udp.pSettings = Conf();
        drive->udp.pCode = codes.get();
        drive->udp.pDisk = &disk;
        drive->udp.pFdlFactory = &fdlFactory;
        drive->runLog = log;
        // Taken after pre and before planning: these are the figures a build has to put back.
        before = drive->flash->m_tFlashParam;
        // The maps are appended to below, so entries of a drive planned earlier in the same test
        // must go first.
        mapA.clear();
        mapB.clear();
        // The two maps name different blocks on the same CE: CE 1 gets block 4 in map A and block
        // 6 in map B.
        for (const auto& [ch, ce] : drive->drive.PopulatedCes()) {
            mapA[ch].push_back({ch, ce, 0, 0, DWORD{3u + ce}, 7});
            mapB[ch].push_back({ch, ce, 0, 0, DWORD{5u + ce}, 9});
        }
        return drive->Plan(*mcu, zoneDir);
    }
    // A code manager on a gocache set whose identify code has that size.
    void LoadCodes(DWORD identifyBytes) {
        // Destroys the previous manager, so this has to happen before Plan copies the pointer, or
        // from its pre.
        testsupport::WriteGocacheCodeSet(root, identifyBytes);
        codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(codes->Init(&record, &cmd, 0));
    }
    // Each call returns a fresh record pointing at the fixture's members, so a case can clear one
    // pointer without touching the next case.
    BUILD_ALG_TABLE_ARGS Args(CLogManage* log = nullptr) {
        BUILD_ALG_TABLE_ARGS a;
        a.pTabMaps = &maps;
        a.pG3List = &g3List;
        a.pG0List = &g0List;
        a.pOut = &out;
        a.pMapA = &mapA;
        a.pMapB = &mapB;
        a.pZoneCnt = &zoneCnt;
        a.dwBindArg = 1;
        a.pLog = log;
        a.dwSeqLow = 0x10;
        return a;
    }
    // Used both ways: false after Plan shows that planning changed the figures, true after
    // BuildAlgTable shows that they were restored.
    bool FiguresBack() const {
        const _STR_FLASH_PARAM& p = drive->flash->m_tFlashParam;
        return p.wTotalBlock == before.wTotalBlock && p.wBlockOfLun == before.wBlockOfLun &&
               p.wGapsBetweenLun == before.wGapsBetweenLun && p.wExtendBlockOfLun == before.wExtendBlockOfLun;
    }
    std::string LogText(const std::string& name) { return root.ReadFile("UI_3/log/" + name + "/debuglog.txt"); }

    CMcuConf* mcu = nullptr;
    std::unique_ptr<CCodeManage> codes;
    _STR_DISK_PARAM disk;
    BareFdl fdl;
    CFDLFactory fdlFactory;
    std::string udpDir, zoneDir;
    std::unique_ptr<testsupport::TableDrive> drive;
    _STR_FLASH_PARAM before{};
    UDP_TAB_BLK_MAP mapA, mapB;
    UDP_ZONE_BLK_CNT zoneCnt{{1, 2, 3, 4, 5}, 6};
    UDP_TAB_LIST g3List, g0List;
    UDP_BUILD_OUT out;
    std::vector<TAB_MAP> maps;
};

}  // namespace

TEST_F(DriverBuildTest, WholeBuildOfTwoExampleDrives) {
    const struct {
        const char* drive;
        BYTE sectors;
        WORD blocks;
        const char* golden;
    } cases[] = {{"N18A-2x2x2x4", 4, 512, "N18A-2x2x2x4-512-2k"}, {"B17A-1x1x1x2", 2, 0, "B17A-1x1x1x2-1k"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        // Both drives write to the same directory. A file left by the first would otherwise hide
        // that the second build wrote none.
        for (const char* f : {"OriginalUDP.ram", "G0OriginalUDP.ram", "partition.conf"})
            std::remove((udpDir + "/" + f).c_str());
        maps.clear();
        ASSERT_TRUE(Plan(c.drive, c.sectors, c.blocks)) << drive->run.reason;
        COfficialAlg& alg = drive->run.alg;
        ASSERT_TRUE(alg.BuildAlgTable(Args())) << alg.GetFirstErrorCode() << " " << alg.GetLastErrorCode();
        EXPECT_EQ(alg.GetFirstErrorCode(), 0);
        EXPECT_TRUE(FiguresBack());
        // One request set per logical LUN, every table page in one of them.
        EXPECT_EQ(maps.size(), drive->drive.DieCount());
        // Only the total is checked, so a single LUN may have no request.
        std::size_t requests = 0;
        for (const TAB_MAP& m : maps) requests += m.size();
        EXPECT_GT(requests, 0u);
        // The lists describe the builder's images; the capacity reaches the out record.
        ASSERT_EQ(g3List.size(), 1u);
        // The lists are not cleared between the drives, so a size of 1 in the second round also
        // shows that the build replaces old entries.
        ASSERT_EQ(g0List.size(), 1u);
        // Equal addresses, not just equal bytes: the list refers to the builder's image and holds
        // no copy.
        EXPECT_EQ(g3List[0].pData, alg.UdpBuilder()->G3Image()->bytes.data());
        EXPECT_TRUE(IsUdpChecksumValid(*alg.UdpBuilder()->G3Image()));
        EXPECT_EQ(g0List[0].pData, alg.UdpBuilder()->G0Image()->bytes.data());
        DWORD cap = 0;
        ASSERT_TRUE(alg.TableBuilder()->GetSecCap(cap));
        // The out record gives 2048 sectors less than the table's capacity: 1000000 would come out
        // as 997952.
        EXPECT_EQ(out.dwUserSecCnt, cap - 2048);
        const std::string g3 = testsupport::ReadHostFile(udpDir + "/OriginalUDP.ram");
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary image.
        EXPECT_TRUE(g3 == std::string(g3List[0].pData, g3List[0].pData + g3List[0].dwLen));
        const std::string g0 = testsupport::ReadHostFile(udpDir + "/G0OriginalUDP.ram");
        EXPECT_TRUE(g0 == std::string(g0List[0].pData, g0List[0].pData + g0List[0].dwLen));
        // HasFailure covers the whole test so far, so a failure on the first drive also skips the
        // golden comparison of the second.
        if (HasFailure()) continue;
        testsupport::CheckGoldenFiles("officialalg/" + std::string(c.golden),
                                      {{"Zone.ini", testsupport::ReadHostFile(zoneDir + "/Zone.ini")},
                                       {"tabmaps.txt", ListTabMaps(maps)},
                                       {"OriginalUDP.ram", g3},
                                       {"G0OriginalUDP.ram", g0},
                                       {"partition.conf", testsupport::ReadHostFile(udpDir + "/partition.conf")}});
    }
}

TEST_F(DriverBuildTest, FailuresAfterInitGiveTheirCodesAndPutTheBlockCountBack) {
    using Args_ = BUILD_ALG_TABLE_ARGS;
    struct Case {
        const char* what;
        // pre can change what planning sees, while post spoils a finished plan or the arguments,
        // so that the failure arises in BuildAlgTable itself.
        std::function<void(DriverBuildTest&)> pre;          // before Init
        std::function<void(DriverBuildTest&, Args_&)> post;  // after Init
        // A failure may record more than one code on its way out. The table build gives 20 first
        // and 22 last, and the consistency check 42 before 41, so the codes need not rise. The G0
        // image case fails with both still 0.
        WORD first, last;
        const char* logText;
    };
    const Case cases[] = {
        {"table build", {}, [](DriverBuildTest& t, Args_&) { t.drive->run.Alloc().smallBlks.clear(); }, 20, 22,
         "GetSmallBlk fail"},
        {"UDP build: map B names a CE the drive lacks", {},
         [](DriverBuildTest& t, Args_&) { t.mapB[0].push_back({0, 7, 0, 0, 9, 0}); }, 24, 35, ""},
        {"UDP build without its maps", {}, [](DriverBuildTest&, Args_& a) { a.pMapA = nullptr; }, 35, 35,
         "UDP build inputs missing"},
        {"consistency check: a reserved-list block inside the table zone", {},
         [](DriverBuildTest& t, Args_&) {
             CZone& z = t.drive->run.Zone();
             // A copy, not a reference: the push_back below may move the list's storage while the
             // new entry is being built from it.
             const LUN_ENTRY first = z.m_reservedList.at(0);
             // The last block of that LUN's table range is put on the reserved list, so the same
             // block is claimed twice. Planning is already over, which leaves the clash for the
             // build's check to find.
             z.m_reservedList.push_back(
                 {first.byCh, first.byCe, first.byLun, z.m_tabRange[ZoneSlot(first.byCh, first.byCe, first.byLun)].last});
         },
         42, 41, "table check fail"},
        {"G0 image: an identify code without its template", [](DriverBuildTest& t) { t.LoadCodes(512); }, {}, 0, 0,
         ""},
        {"page requests without an output", {}, [](DriverBuildTest&, Args_& a) { a.pTabMaps = nullptr; }, 37, 37,
         "BuildTabMap fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The index comes from the element's address, which works because c is a reference into
        // cases. It gives oa0, oa1 and so on, one log per case, so no case can match text logged
        // by another.
        const std::string name = "oa" + std::to_string(&c - cases);
        CLogManage log(name);
        // Brings back the full identify code after a case whose pre loaded the short one.
        LoadCodes(1024);
        // The broken groups are bound before the case's own pre, for each case alike. They give
        // planning the bound blocks asserted below.
        ASSERT_TRUE(Plan("N18A-2x2x2x4", 4, 512, &log, [&](DriverBuildTest& t) {
            t.drive->BindBrokenGroups();
            if (c.pre) c.pre(t);
        })) << drive->run.reason;
        ASSERT_GT(drive->run.alg.BoundBlkCnt(), 0);
        // If planning had left the figures alone, finding them unchanged after the failed build
        // would prove nothing.
        ASSERT_FALSE(FiguresBack());
        BUILD_ALG_TABLE_ARGS a = Args(&log);
        // A case without this step holds an empty std::function, and calling one throws.
        if (c.post) c.post(*this, a);
        COfficialAlg& alg = drive->run.alg;
        EXPECT_FALSE(alg.BuildAlgTable(a));
        EXPECT_EQ(alg.GetFirstErrorCode(), c.first);
        EXPECT_EQ(alg.GetLastErrorCode(), c.last);
        EXPECT_TRUE(FiguresBack());
        // Read while log is still open, so the check relies on lines reaching the file as they are
        // written.
        const std::string text = LogText(name);
        EXPECT_NE(text.find(c.logText), std::string::npos) << text;
    }
}
