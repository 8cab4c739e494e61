// Table maps written through CWrAlgTabManage onto the simulated main
// controller: every piece found in place on the NAND model, and the faults
// the model injects (failed erases, weak cells, flips that show late, dead
// pages, LDPC pieces) giving their codes in order, the failing position, the
// blocks erased again and the dumps only with the access code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <utility>

#include "OfficialAlg/BlkHelper.h"
#include "OfficialAlg/BuildTable.h"
#include "WrAlgTabManage/BasicWrTab.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "deviceio/CdbFields.h"
#include "scan/LdpcCoder.h"
#include "drivemodel/ChCeLunNo.h"
#include "tests/scan/TableEnvirFixture.h"
#include "tests/support/TableDrives.h"

namespace {

using tabletest::Bytes;
namespace tb = TarqTableBlock;

// Every (key, code) in the order recorded.
class CRecordingErrors : public CErrorCode {
  public:
    using CErrorCode::SetErrorCode;
    void SetErrorCode(std::string key, short code) override {
        seen.emplace_back(key, code);
        CErrorCode::SetErrorCode(std::move(key), code);
    }
    std::vector<short> WrTab() const {
        std::vector<short> out;
        for (const auto& [k, c] : seen)
            if (k == WRTAB_ERROR_KEY) out.push_back(c);
        return out;
    }
    std::vector<std::pair<std::string, short>> seen;
};

constexpr DWORD kIndexBlock = 6, kTabBlock = 7, kRawBlock = 8;

class WrAlgTabTest : public tabletest::TableOnDriveTest {
  protected:
    void SetUp() override {
        TableOnDriveTest::SetUp();
        R = drive->part.realPages;
        full = geometry.pageBytes + geometry.spareBytes;
        logFolder = PublicW32::GetModulePath() + "\\log\\wrtab";
        // Table clusters of 4 sectors with 8 bytes of user data each.
        ext.tClstInfo.byDmaCntOfTabClst = 1;
        ext.tClstInfo.wTabClstDmaLen = 4;
        SetPrivate("DEBUG", "TABZONE_USER_DATA_LEN", "8");
        ASSERT_TRUE(mgr.Init(cmd.get(), env.get(), slc.get(), flash.get(), &coder, "Port2", logFolder));
        BuildMaps();
    }
    // A fresh drive, environment and error record under the same maps.
    void Reattach(T_LDPC_CODER* ldpc) {
        AttachExampleDrive(5, 0);
        env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Port2", 0);
        ASSERT_EQ(InitEnvir(*env), 1);
        errors = CRecordingErrors();
        ASSERT_TRUE(mgr.Init(cmd.get(), env.get(), slc.get(), flash.get(), ldpc, "Port2", logFolder));
    }
    void TearDown() override {
        FreeLdpcCodec(&coder);
        TableOnDriveTest::TearDown();
    }

    _STR_TAB_ADDR_INFO Piece(DWORD kind, DWORD block, DWORD page, Bytes& data, WORD unit = 1024) {
        _STR_TAB_ADDR_INFO p = Request(kind, 1, 0, 1, block, page, static_cast<DWORD>(data.size()), unit);
        p.byPlane = static_cast<BYTE>(block % drive->part.planes);
        p.dwRow = p.dwRowAgain;
        p.pData = data.data();
        return p;
    }
    // A boot index at column 1024 and the boot table in block 6; a page of
    // table clusters with their user data in block 7; a raw page and an
    // empty piece in block 8.
    void BuildMaps() {
        index = Pattern(512, 0x11);
        bootTab = Pattern(geometry.pageBytes, 0x22);
        _STR_TAB_ADDR_INFO ip = Piece(TAB_KIND_BOOT_INDEX, kIndexBlock, 0, index, 512);
        ip.dwColumn = 1024;
        maps.assign(2, TAB_MAP());
        ASSERT_TRUE(maps[0].Insert(ip));
        ASSERT_TRUE(maps[0].Insert(Piece(TAB_KIND_BOOT_TAB, kIndexBlock, 1, bootTab)));

        // The cluster layout the environment gives table kind 11.
        Bytes probe(tb::kSize);
        _STR_TAB_ADDR_INFO cp = Request(11, 1, 0, 1, kTabBlock, 0, 512, 1024);
        ASSERT_EQ(env->BuildTabCmdParam(&cp, probe.data()), 1);
        clusterBytes = 512u * probe[tb::BlockOp::TAB_SECTORS];
        userLen = CdbFields::GetLe16(probe.data() + tb::BlockOp::USER_LEN);
        ASSERT_NE(clusterBytes, 0u);
        clusters = geometry.pageBytes / clusterBytes;
        ASSERT_LE(clusters * userLen, std::min<DWORD>(256, geometry.spareBytes));
        clusterPage = Pattern(clusters * (clusterBytes + userLen), 0x33);
        ASSERT_TRUE(maps[1].Insert(Piece(11, kTabBlock, 0, clusterPage)));

        raw = Pattern(full, 0x44);
        ASSERT_TRUE(maps[1].Insert(Piece(30, kRawBlock, 0, raw)));
        empty = Bytes();
        ASSERT_TRUE(maps[1].Insert(Piece(30, kRawBlock, 1, empty)));
    }
    pindrel::PageAddr At(DWORD block, DWORD page) const { return {1, 0, 1, block, page}; }
    pindrel::DieAddr Die() const { return {1, 0, 1}; }
    void ExpectFailedAt(BYTE ch, BYTE ce, BYTE lun) const {
        EXPECT_EQ(mgr.FailCh(), ch);
        EXPECT_EQ(mgr.FailCe(), ce);
        EXPECT_EQ(mgr.FailLun(), lun);
    }
    // Erased again: nothing stored in any table block (what a weak cell or a
    // dead page shows on a read is not stored).
    void ExpectBlocksErased(DWORD times) {
        for (DWORD b : {kIndexBlock, kTabBlock, kRawBlock}) EXPECT_EQ(simDrive->EraseCount(1, 0, 1, b), times) << b;
        std::size_t stored = 0;
        Nand().Model().ForEachPage(Die(), [&](DWORD block, DWORD, const BYTE*) {
            stored += block == kIndexBlock || block == kTabBlock || block == kRawBlock;
        });
        EXPECT_EQ(stored, 0u);
    }
    void SetUpLdpc() {
        const std::string config = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
        ASSERT_EQ(InitLdpcCodec(config.c_str(), &coder, nullptr), 1);
    }
    // The only piece: two coded frames and 64 plain bytes behind them, flagged.
    void MakeLdpcRaw() {
        Bytes payload = Pattern(2 * coder.data_bytes, 0x55);
        const DWORD coded = 2 * coder.codeword_bytes;
        ASSERT_LE(coded + 64, full);
        raw.assign(coded + 64, 0x5A);
        ASSERT_EQ(EncodeLdpcBuffer(raw.data(), &coder, payload.data(), static_cast<DWORD>(payload.size()), coded), 1);
        _STR_TAB_ADDR_INFO p = Piece(30, kRawBlock, 0, raw);
        SetTabLdpcInfo(p, {1, 64, 0});
        maps.assign(1, TAB_MAP());
        ASSERT_TRUE(maps[0].Insert(p));
    }
    void Flip(DWORD block, DWORD page, std::vector<DWORD> bits, DWORD hiddenReads = 0) {
        for (DWORD bit : bits) Nand().Model().InjectFlip(At(block, page), bit, hiddenReads, true);
    }
    // The boot index is read back through the drive's ECC: these bits
    // reach the host when the index's frame (the page's second KiB) also
    // holds more flipped bits, behind the index, than the ECC corrects.
    void FlipPastEcc(std::vector<DWORD> bits) {
        const pindrel::Ecc ecc;
        for (DWORD i = 0; i < ecc.correctableBits; ++i) bits.push_back((1536 + i) * 8);
        Flip(kIndexBlock, 0, std::move(bits));
    }
    bool HostFileExists(const std::string& stationPath) const {
        return std::ifstream(plat::ToHostPath(stationPath)).good();
    }
    void MatchAccessCode() {
        SetPrivate("PERMISSION", "ACCESS_CODE", "KQZT");
        SetParam("PERMISSION", "VERIFY_STR", "kqzt");
    }

    CRecordingErrors errors;
    CWrAlgTabManage mgr{&errors};
    T_LDPC_CODER coder{};
    std::vector<TAB_MAP> maps;
    Bytes index, bootTab, clusterPage, raw, empty;
    DWORD R = 0, full = 0, clusterBytes = 0, userLen = 0, clusters = 0;
    std::string logFolder;
};

TEST_F(WrAlgTabTest, EveryPieceLandsInPlaceOnTheNand) {
  for (WORD sectors : {4, 2}) {
    SCOPED_TRACE(sectors);
    ext.tClstInfo.wTabClstDmaLen = sectors;
    Reattach(&coder);
    BuildMaps();
    ASSERT_TRUE(mgr.WriteAlgTabEntry(maps)) << errors.GetFirstErrorKey() << " " << errors.GetFirstErrorCode();
    EXPECT_TRUE(errors.seen.empty());
    ExpectFailedAt(0xFF, 0xFF, 0xFF);

    // The boot index at its column, the rest of its page erased.
    const Bytes idxPage = PageOnNand(1, 0, 1, kIndexBlock, 0);
    EXPECT_EQ(Bytes(idxPage.begin() + 1024, idxPage.begin() + 1536), index);
    EXPECT_EQ(Bytes(idxPage.begin(), idxPage.begin() + 1024), Bytes(1024, 0xFF));
    EXPECT_EQ(Bytes(idxPage.begin() + 1536, idxPage.end()), Bytes(full - 1536, 0xFF));
    const Bytes tabPage = PageOnNand(1, 0, 1, kIndexBlock, 1);
    EXPECT_EQ(Bytes(tabPage.begin(), tabPage.begin() + geometry.pageBytes), bootTab);

    // The clusters in the data area, their user data in cluster order in the spare.
    const Bytes cp = PageOnNand(1, 0, 1, kTabBlock, 0);
    for (DWORD i = 0; i < clusters; ++i) {
        SCOPED_TRACE(i);
        const auto src = clusterPage.begin() + i * (clusterBytes + userLen);
        EXPECT_EQ(Bytes(cp.begin() + i * clusterBytes, cp.begin() + (i + 1) * clusterBytes),
                  Bytes(src, src + clusterBytes));
        const auto user = cp.begin() + geometry.pageBytes + i * userLen;
        EXPECT_EQ(Bytes(user, user + userLen), Bytes(src + clusterBytes, src + clusterBytes + userLen));
    }
    EXPECT_EQ(PageOnNand(1, 0, 1, kRawBlock, 0), raw);
    // The empty piece is neither written nor read; each block is erased once.
    EXPECT_EQ(PageOnNand(1, 0, 1, kRawBlock, 1), Bytes(full, 0xFF));
    for (DWORD b : {kIndexBlock, kTabBlock, kRawBlock}) EXPECT_EQ(simDrive->EraseCount(1, 0, 1, b), 1u) << b;
    // Other dies untouched.
    EXPECT_EQ(PageOnNand(0, 0, 0, kRawBlock, 0), Bytes(full, 0xFF));
  }
}

// A real table build's maps, super-index pieces (type 20) among them, on a
// drive with the build's factory-bad blocks: every piece passes, and each
// super-index copy lies at column 0 of its page (slot 0, where the firmware
// looks for it) on the die its logical address names, one in every plane
// block of every super-index block, with nothing in the spare: the piece
// carries no user data.
TEST_F(WrAlgTabTest, SuperIndexPiecesOfARealBuildLandWhereTheFirmwareReadsThem) {
    constexpr std::uint64_t kSeed = 18;
    testsupport::TableDrive d(*drive, kSeed, 4, 256);
    ASSERT_TRUE(d.Plan(*CMcuConf::GetInstance(), root.Host())) << d.run.reason;
    CBuildTable table(d.Input());
    ASSERT_TRUE(table.BuildTable(1, 0)) << table.GetFirstErrorCode();
    struct Place {
        BYTE ch, ce, lun;
        DWORD block, page;
    };
    std::vector<Place> places;
    const DWORD aligned = GetAlignedPagesPerBlk(d.flash.get());
    for (const ADDR_MAP_CLST& c : d.addrMap->Clusters(TAB_KIND_SUPER_INDEX)) {
        Place p{};
        p.ch = GetPhyChNo(&d.slcInfo, static_cast<BYTE>(c.logCh));
        LogToPhyLunNo(&d.slcInfo, static_cast<BYTE>(c.logCh), static_cast<BYTE>(c.logLun), p.ce, p.lun);
        p.block = c.linearPage / aligned;
        p.page = c.linearPage % aligned;
        places.push_back(p);
    }
    ASSERT_FALSE(places.empty());
    std::vector<TAB_MAP> built;
    std::string why;
    ASSERT_TRUE(d.addrMap->BuildTabMap(built, &why)) << why;
    std::size_t type20 = 0;
    for (const TAB_MAP& m : built)
        for (const _STR_TAB_ADDR_INFO& r : m) type20 += r.dwTabKind == TAB_KIND_SUPER_INDEX;
    EXPECT_EQ(type20, places.size());

    AttachExampleDrive(kSeed, 0);
    env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Port2", 0);
    ASSERT_EQ(InitEnvir(*env), 1);
    ASSERT_TRUE(mgr.Init(cmd.get(), env.get(), slc.get(), flash.get(), &coder, "Port2", logFolder));
    ASSERT_TRUE(mgr.WriteAlgTabEntry(built)) << errors.GetFirstErrorKey() << " " << errors.GetFirstErrorCode();

    const std::vector<BYTE>& super = table.SuperIndexImage();
    ASSERT_EQ(super.size(), SUPER_INDEX_CLST_LEN);
    for (const Place& p : places) {
        SCOPED_TRACE(testing::Message() << "CH" << int{p.ch} << " CE" << int{p.ce} << " LUN" << int{p.lun}
                                        << " block " << p.block << " page " << p.page);
        const Bytes page = PageOnNand(p.ch, p.ce, p.lun, p.block, p.page);
        EXPECT_EQ(Bytes(page.begin(), page.begin() + SUPER_INDEX_CLST_LEN), super);
        // The command set sends whole sectors: the rest of the first one is
        // its zero padding; everything behind it, the spare too, is erased.
        EXPECT_EQ(Bytes(page.begin() + SUPER_INDEX_CLST_LEN, page.begin() + 512),
                  Bytes(512 - SUPER_INDEX_CLST_LEN, 0));
        EXPECT_EQ(Bytes(page.begin() + 512, page.end()), Bytes(full - 512, 0xFF));
    }
}

TEST_F(WrAlgTabTest, BlocksAreListedOncePerBlockAndPlane) {
    Bytes d = Pattern(512, 1);
    std::vector<TAB_MAP> m(2);
    _STR_TAB_ADDR_INFO a = Piece(30, 5, 0, d), b = Piece(30, 5, 3, d), c = Piece(30, 5, 4, d), e = Piece(30, 9, 0, d);
    c.byPlane = static_cast<BYTE>(a.byPlane + 1);
    ASSERT_TRUE(m[0].Insert(a) && m[0].Insert(b) && m[1].Insert(c) && m[1].Insert(e));
    std::vector<ALG_BLK_ADDR> blocks;
    mgr.CalcAlgTabBlkInfo(m, blocks);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].dwBlock, 5u);
    EXPECT_EQ(blocks[1].dwBlock, 5u);
    EXPECT_EQ(blocks[1].bySpare, c.byPlane);
    EXPECT_EQ(blocks[2].dwBlock, 9u);
    for (const ALG_BLK_ADDR& x : blocks) EXPECT_EQ(x.dwPage, 0u);
}

TEST_F(WrAlgTabTest, InjectedFaultsGiveTheirCodesInOrder) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::vector<short> codes;
        bool commandErrorFirst;
        DWORD erasesAfter;  // of each table block
    };
    const Case cases[] = {
        {"erase failure", [&] { Nand().Model().FailNextErase(Die(), kTabBlock); }, {4, 11}, false, 0},
        {"weak cell seen at once", [&] { Flip(kRawBlock, 0, {77}); }, {14, 12}, false, 2},
        {"flip seen only at verify", [&] { Flip(kRawBlock, 0, {77}, 1); }, {17, 13}, false, 2},
        {"dead page", [&] { Nand().Model().KillPage(At(kRawBlock, 0)); }, {15, 12}, true, 2},
        {"boot index read back differs", [&] { FlipPastEcc({1024 * 8 + 3}); }, {7, 13, 12}, false, 2},
        // The read-backs are compared whole: a change in the last byte, past
        // the first sector, fails them as one in the first does.
        {"last spare byte differs only at verify", [&] { Flip(kRawBlock, 0, {(full - 1) * 8 + 5}, 1); }, {17, 13},
         false, 2},
        {"boot index's last byte read back differs", [&] { FlipPastEcc({(1024 + 511) * 8 + 3}); },
         {7, 13, 12}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reattach(&coder);
        c.inject();
        EXPECT_FALSE(mgr.WriteAlgTabEntry(maps));
        EXPECT_EQ(errors.WrTab(), c.codes);
        ASSERT_FALSE(errors.seen.empty());
        EXPECT_EQ(errors.seen.front().first == TARQ_CMD_MODULE_KEY, c.commandErrorFirst);
        ExpectFailedAt(1, 0, 1);
        if (c.erasesAfter != 0) ExpectBlocksErased(c.erasesAfter);
    }
    // With the access code not configured nothing was dumped: no folder at all.
    EXPECT_FALSE(std::filesystem::exists(plat::ToHostPath(logFolder + "\\Port2")));
}

TEST_F(WrAlgTabTest, AFailedEraseEndsTheList) {
    Nand().Model().FailNextErase(Die(), kIndexBlock);
    EXPECT_FALSE(mgr.WriteAlgTabEntry(maps));
    EXPECT_EQ(errors.WrTab(), (std::vector<short>{4, 11}));
    // The blocks after the failing one were not erased.
    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, kTabBlock), 0u);
}

TEST_F(WrAlgTabTest, LdpcPiecesPassOnlyWhenTheyDecodeToWhatWasWritten) {
    SetUpLdpc();
    const struct {
        const char* name;
        int flips;
        bool failProgram;
        bool failCommand;  // the data lands, the command reports failure
        bool pass;
        std::vector<short> codes;
    } cases[] = {
        {"correctable flips", 4, false, false, true, {}},
        {"too many flips", 400, false, false, false, {14, 12}},
        {"a failed write leaves an erased page", 0, true, false, false, {14, 12}},
        {"a failed write command whose data decodes", 4, false, true, true, {}},
    };
    std::mt19937 rng(9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reattach(&coder);
        MakeLdpcRaw();
        std::vector<DWORD> bits;
        for (int i = 0; i < c.flips; ++i) bits.push_back(rng() % (coder.codeword_bytes * 8));
        Flip(kRawBlock, 0, bits);
        if (c.failProgram) Nand().Model().FailNextProgram(Die(), kRawBlock);
        if (c.failCommand) simDrive->InjectFault(TarqSim::Fault::LeaveVendorMode, 1, 0x50);
        EXPECT_EQ(mgr.WriteAlgTabEntry(maps), c.pass);
        EXPECT_EQ(errors.WrTab(), c.codes);
        // A failed write command is recorded, and ignored for the LDPC piece.
        EXPECT_EQ(!errors.seen.empty() && errors.seen.front().first == TARQ_CMD_MODULE_KEY,
                  c.failCommand || c.failProgram);
    }
    // Without a codec the correctable flips fail as well.
    Reattach(nullptr);
    Flip(kRawBlock, 0, {5});
    EXPECT_FALSE(mgr.WriteAlgTabEntry(maps));
    EXPECT_EQ(errors.WrTab(), (std::vector<short>{14, 12}));
}

TEST_F(WrAlgTabTest, DumpsOnlyWithTheMatchingAccessCode) {
    MatchAccessCode();
    Flip(kRawBlock, 0, {77}, 1);  // seen only at verify
    EXPECT_FALSE(mgr.WriteAlgTabEntry(maps));
    const std::string file = wrtab::DumpFileName(*std::next(maps[1].begin()));
    const std::string dir = logFolder + "\\Port2\\writeTabFail_read\\";
    EXPECT_TRUE(HostFileExists(dir + "ReadVerify_SRC_" + file));
    EXPECT_TRUE(HostFileExists(dir + "ReadVerify_DST_" + file));

    // The boot index writer's dump carries the piece's head as well; an
    // empty name dumps under "temp".
    CRecordingErrors own;
    CBasicWrTab w(&own, "", logFolder, cmd.get(), env.get());
    const _STR_TAB_ADDR_INFO& ip = *maps[0].begin();
    ASSERT_EQ(ip.dwTabKind, TAB_KIND_BOOT_INDEX);
    Bytes other = Pattern(512, 0x99);
    w.DumpFailData(index.data(), other.data(), ip, "WriteBootIndex_");
    const std::string odir = logFolder + "\\temp\\writeTabFail_origial\\WriteBootIndex_";
    const std::string oname = wrtab::DumpFileName(ip);
    EXPECT_EQ(FileBytes(odir + "DST_" + oname), other);
    EXPECT_EQ(FileBytes(odir + "SRC_" + oname), index);
    EXPECT_EQ(FileBytes(odir + "ENVIR_" + oname).size(), TAB_ADDR_INFO_HEAD_LEN);
    char expect[64];
    std::snprintf(expect, sizeof expect, "CH1_CE0_LUN1_0x%08x.bin", kIndexBlock * R);
    EXPECT_EQ(oname, expect);
}

TEST(BasicWrTab, WithoutADeviceNothingIsSentAndCodeOneIsRecorded) {
    CRecordingErrors errors;
    CBasicWrTab w(&errors, "Port1", "", nullptr, nullptr);
    EXPECT_EQ(w.Name(), "Port1");
    _STR_TAB_ADDR_INFO p;
    p.dwLen = 512;
    Bytes d(512);
    EXPECT_FALSE(w.WriteTab(p, d.data()));
    EXPECT_FALSE(w.ReadTabEx(p, d.data()));
    EXPECT_FALSE(w.EraseBlk(p));
    EXPECT_EQ(errors.WrTab(), (std::vector<short>{1, 1, 1}));
    CWrAlgTabManage m(&errors);
    EXPECT_FALSE(m.Init(nullptr, nullptr, nullptr, nullptr, nullptr, "", ""));
}

}  // namespace
