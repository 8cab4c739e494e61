// The RDT download of a NAND-boot drive through CMultiProduction on the
// simulated drive: a clean run with IS_LLF off (the RDT-scan boot alone) and
// on, and the failure table on the smallest drive.
#include "production/RdtDownloadFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "boot/BootTableFormat.h"
#include "common/CodeCheck.h"
#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/sim/fw/RdtScanHandler.h"
#include "deviceio/sim/fw/VendorRequestHandler.h"
#include "mirrordata/AnalysisLayer/BootAnalyzer/BootMirrorDataMgr.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "production/MultiProduction.h"
#include "scan/RdtScanUdpManage.h"
#include "tests/support/PackedRunLog.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;
using TarqSim::Fault;
constexpr const char* kExtendFlash = "ssd/conf/extend flash/flash.dat";
// The G3 UDP image of the dual-core MP code the fly code carries.
constexpr const char* kMpDualUdp = "ssd/Code/B27A/mp/dual/g3_udp.bin";

class RdtDownloadTest : public testsupport::ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        UseRdtDownload();
        // The RDT fly code of the plain RDT configuration, not the sorting one.
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
        UseOneCeRdtBoot();
        Use("B17A-1x1x1x2");
    }
    void Use(const std::string& name) {
        Load(name);
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        ReleaseFlashObjects();
        AttachExampleDrive(5, 0);
        rec.pCmd = cmd.get();
        window->Clear();
    }
    // The tree's B17A record takes no table plan as shipped.
    void UseTableLayout() { UseSmallTableLayout(drive->part.flashId); }
    std::pair<int, int> Result() const {
        const auto steps = window->Steps();
        int first = -1, last = -1;
        if (!steps.empty() && steps.back().kind == 254)
            std::sscanf(steps.back().Text(2, 128).c_str(), "[%d:%d:", &first, &last);
        return {first, last};
    }
    std::string ResultText() const {
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
    std::vector<int> Kinds() const {
        std::vector<int> out;
        for (const auto& s : window->Steps()) out.push_back(s.kind);
        return out;
    }
    static int Drenvik(short index) { return LookupErrNo("drenvik", static_cast<WORD>(index)); }
    // The records of the one packed log the run left in the log folder.
    std::map<std::string, std::string> PackedLog() {
        std::vector<std::string> finals;
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log"))) {
            const std::string name = e.path().filename().string();
            if (std::regex_match(name, std::regex("^\\d{14}_MP_LE_Po2_3\\.bin$"))) finals.push_back(name);
        }
        EXPECT_EQ(finals.size(), 1u);
        if (finals.size() != 1) return {};
        std::string entry;
        std::map<std::string, std::string> packed;
        for (auto& record : testsupport::UnpackRecords(testsupport::ZipEntry(root.HostPath("UI_3/log/" + finals[0]), entry)))
            packed[record.first] = record.second;
        return packed;
    }
    void Vendor(const std::function<void(TarqSim::fw::VendorRequestState&)>& change) {
        auto st = simDrive->VendorRequests();
        change(st);
        simDrive->SetVendorRequests(st);
    }
    bool Run() {
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        return mp.Production();
    }
    void ExpectDriveHoldsWhatTheRunBuilt(std::map<std::string, std::string>& packed);
};

// After a passing run the drive must hold what the run built and packed:
// - every boot index the written tables list is one the station's boot
//   reader finds, and on every die with a boot the one it finds first is the
//   RDT-scan boot (the drive must next start its scan firmware): a sealed
//   table whose code reads back with the table's sums and carries the
//   RDT-scan image of RDT_UDP.bin;
// - the RDT-scan firmware holds, for every present CE, the information record
//   the run saved, with the station's version put in as it was sent;
// - the RDT-scan image and every CE's record carry the SLC block numbers the
//   run handed the RDT-scan boot.
void RdtDownloadTest::ExpectDriveHoldsWhatTheRunBuilt(std::map<std::string, std::string>& packed) {
    namespace Info = TarqRdtForm::Info;
    // Boot indexes as the table log lists them: kind 0, CH, CE, LUN, block.
    const std::string& csv = packed["\\tabInfo.csv"];
    const std::regex line("\\w+:(\\d+)(?:,0x\\w+){8},0x(\\w+),0x(\\w+),0x(\\w+),0x\\w+,0x(\\w+)");
    std::set<std::tuple<int, int, int, DWORD>> listed;
    for (auto it = std::sregex_iterator(csv.begin(), csv.end(), line); it != std::sregex_iterator(); ++it) {
        const auto hex = [&](int i) { return static_cast<DWORD>(std::stoul((*it)[i], nullptr, 16)); };
        if (std::stoi((*it)[1]) == 0) listed.insert({int(hex(2)), int(hex(3)), int(hex(4)), hex(5)});
    }
    EXPECT_FALSE(listed.empty()) << "no boot index in the table log";
    osmerel::CRealIODriver driver(cmd.get(), rec.tChannelModel, rec.tCeModel, flash.get());
    osmerel::CBootMirrorDataMgr reader;
    reader.SetIODriver(&driver);
    reader.SetFlashConf(flash.get());
    reader.SetChCeModel(rec.tChannelModel, rec.tCeModel);
    const std::string& rdtImage = packed["\\RDT_INFO\\RDT_UDP.bin"];
    std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
    ASSERT_TRUE(reader.GetAllBootIndexFromFlash(found));
    std::set<std::tuple<int, int, int, DWORD>> got;
    for (const auto& p : found) got.insert({p.byChannel, p.byCe, p.byLun, p.dwBlock});
    EXPECT_EQ(got, listed);
    std::set<std::tuple<int, int, int>> dies;
    for (const auto& [ch, ce, lun, block] : listed) dies.insert({ch, ce, lun});
    for (const auto& [ch, ce, lun] : dies) {
        SCOPED_TRACE("boot of CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " LUN" + std::to_string(lun));
        std::vector<BYTE> table;
        ASSERT_TRUE(reader.GetBootTab(table, BYTE(ch), BYTE(ce), BYTE(lun)))
            << reader.GetPartNameOfFirstErr() << " " << reader.GetFirstErrorCode();
        boot::BootTableInfo info;
        ASSERT_TRUE(boot::DecodeBootTable(table.data(), table.size(), info));
        for (BYTE k = 0; k < boot::BOOT_TAB_SEGMENTS; ++k) {
            if (info.present[k] == 0) continue;
            std::vector<BYTE> code;
            EXPECT_TRUE(reader.GetFlyCode(table, k, code)) << "segment " << int{k};
            EXPECT_FALSE(code.empty()) << "segment " << int{k};
            if (k == 0) {
                const bool carriesImage = std::search(code.begin(), code.end(), rdtImage.begin(), rdtImage.end(),
                                                      [](BYTE a, char b) { return a == static_cast<BYTE>(b); }) != code.end();
                EXPECT_TRUE(carriesImage) << "the G3 code holds no copy of RDT_UDP.bin";
            }
        }
    }

    // The SLC block numbers: the run's table (MaxSlcBlk.bin), the image's
    // per-LUN section and each record's UDP input.
    const std::string& slcNumbers = packed["\\RDT_INFO\\MaxSlcBlk.bin"];
    const std::string& image = packed["\\RDT_INFO\\RDT_UDP.bin"];
    ASSERT_EQ(slcNumbers.size(), scan::RdtUdp::LUN_TABLE_SIZE);
    ASSERT_EQ(image.size(), scan::RdtUdp::SIZE);
    const auto* slcBytes = reinterpret_cast<const BYTE*>(slcNumbers.data());
    const auto* perLun = reinterpret_cast<const BYTE*>(image.data()) + scan::RdtUdp::PER_LUN;
    const bool carried = !CSettingConf::GetInstance()->GetIsVirtualPlaenBindBlk();
    EXPECT_EQ(perLun[0], carried ? 1 : 0);
    for (std::size_t i = 0; i < scan::RdtUdp::LUN_TABLE_SIZE / 4; ++i) {
        const WORD want = carried ? static_cast<WORD>(LeLoad32(slcBytes, 4 * i)) : WORD{0};
        ASSERT_EQ(LeLoad16(perLun, 4 + 2 * i), want) << "SLC number " << i << " in the RDT-scan image";
    }

    // The records the RDT-scan firmware holds.
    const std::string subVer = CSettingConf::GetInstance()->GetSubVer();
    for (const auto& [ch, ce] : drive->PopulatedCes()) {
        SCOPED_TRACE("record of CH" + std::to_string(ch) + " CE" + std::to_string(ce));
        const std::string& saved =
            packed["\\RDT_INFO\\ch" + std::to_string(ch) + "_ce" + std::to_string(ce) + "\\RdtInfo.bin"];
        ASSERT_EQ(saved.size(), Info::SIZE);
        std::vector<BYTE> sent(saved.begin(), saved.end());
        std::fill_n(sent.begin() + Info::VERSION, Info::VERSION_SIZE, 0);
        std::copy_n(subVer.begin(), std::min(subVer.size(), Info::VERSION_SIZE), sent.begin() + Info::VERSION);
        std::vector<BYTE> held;
        simDrive->WithRdtFirmware([&, c = ch, e = ce](TarqSim::fw::CRdtScanHandler& fw) { held = fw.InfoBlock(c, e); });
        EXPECT_EQ(held, sent);
        EXPECT_EQ(std::memcmp(sent.data() + Info::UDP_INPUT, slcBytes + (ch * 16 + ce) * Info::UDP_INPUT_SIZE,
                              Info::UDP_INPUT_SIZE),
                  0)
            << "the record's SLC numbers";
    }
}

TEST_F(RdtDownloadTest, CleanRunsWithTheRdtScanBootPass) {
    // Plain and with the SPI boot; the second without plane binding, so that
    // the RDT-scan image carries the SLC block numbers.
    for (const std::string spi : {"False", "True"}) {
        SCOPED_TRACE(spi);
        SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_SPI", spi);
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", spi == "True" ? "False" : "True");
        Use("B17A-1x1x1x2");
        fs::remove_all(root.HostPath("UI_3/log"));
        EXPECT_TRUE(Run()) << ResultText();
        EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
        EXPECT_EQ(Kinds(), (std::vector<int>{0, 1, 2, 3, 5, 254}));
        // The log is packed on a passing run too, and its folder goes.
        std::map<std::string, std::string> packed = PackedLog();
        EXPECT_EQ(std::distance(fs::directory_iterator(root.HostPath("UI_3/log")), fs::directory_iterator()), 1);
        // The RDT-scan image, the SLC numbers it was built from, the drive's
        // RDT information record and the dumps travel in the packed log.
        EXPECT_EQ(packed["\\RDT_INFO\\MaxSlcBlk.bin"].size(), 2048u);
        EXPECT_EQ(packed["\\RDT_INFO\\RDT_UDP.bin"].size(), 27256u);
        EXPECT_FALSE(packed["\\RDT_INFO\\ch0_ce0\\RdtInfo.bin"].empty());
        EXPECT_FALSE(packed["\\tabInfo.csv"].empty());
        ExpectDriveHoldsWhatTheRunBuilt(packed);
        std::vector<BYTE> image;
        simDrive->WithSpiFlash([&](TarqSim::fw::CSpiNorHandler& f) { image = f.Bytes(0, 16); });
        EXPECT_EQ(image != std::vector<BYTE>(16, 0xFF), spi == "True") << "the SPI boot only when asked";
    }
}

TEST_F(RdtDownloadTest, PretestRunChecksTheCapacityAndPasses) {
    root.WriteFile("public/Script/FAST_CONCURRENT.lua", "function main() return 0 end\n");
    UseTableLayout();
    Use("B17A-1x1x1x2");
    SetParam("TEST_PROCEDURE", "IS_PRETEST", "True");
    EXPECT_TRUE(Run()) << ResultText();
    EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 1, 2, 3, 5, 254}));
    std::map<std::string, std::string> packed = PackedLog();
    ExpectDriveHoldsWhatTheRunBuilt(packed);
}

// A low-level format writes the NAND boot and the algorithm tables beside the
// RDT-scan boot: every table page on the drive is the page the run built and
// dumped, clusters in the data area and their user data in the spare.
TEST_F(RdtDownloadTest, LowLevelFormatRunWritesTheTablesItBuilt) {
    UseTableLayout();
    Use("B17A-1x1x1x2");
    SetParam("TEST_PROCEDURE", "IS_LLF", "True");
    fs::remove_all(root.HostPath("UI_3/log"));
    EXPECT_TRUE(Run()) << ResultText();
    EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 1, 2, 3, 5, 254}));
    std::map<std::string, std::string> packed = PackedLog();
    ExpectDriveHoldsWhatTheRunBuilt(packed);
    const std::string& csv = packed["\\tabInfo.csv"];
    // tabInfo.csv: kind name:kind, ..., CH, CE, LUN, plane, block, row, column.
    const std::regex line("(\\w+):(\\d+),0x\\w+,0x\\w+,0x\\w+,0x(\\w+),0x(\\w+),0x\\w+,0x\\w+,0x\\w+,"
                          "0x(\\w+),0x(\\w+),0x(\\w+),0x\\w+,0x\\w+,0x(\\w+),0x\\w+");
    const TarqSim::NandGeometry g = simDrive->Nand().Geometry();
    std::set<int> kinds;
    int pagesChecked = 0;
    for (auto it = std::sregex_iterator(csv.begin(), csv.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const int kind = std::stoi(m[2]);
        kinds.insert(kind);
        // Table pieces of the cluster layout (the super index is a raw page).
        if (kind < 11 || kind > 25 || kind == 20) continue;
        const DWORD len = std::stoul(m[3], nullptr, 16), unit = std::stoul(m[4], nullptr, 16);
        const auto hex = [&](int i) { return static_cast<BYTE>(std::stoul(m[i], nullptr, 16)); };
        const DWORD row = std::stoul(m[8], nullptr, 16);
        char name[96];
        std::snprintf(name, sizeof name, "\\tabInfo\\algTab_ch%d_ce%d_lun%d_%08X.bin", hex(5), hex(6), hex(7), row);
        SCOPED_TRACE(name);
        const std::string& dumped = packed[name];
        ASSERT_EQ(dumped.size(), len);
        // The simulated drive's maps of this one-die drive are the identity.
        TarqSim::NandAddress at;
        at.channel = hex(5), at.ce = hex(6), at.lun = hex(7);
        at.block = row / g.addressStep, at.page = row % g.addressStep;
        std::vector<BYTE> data(g.pageBytes), spare(g.spareBytes);
        ASSERT_EQ(simDrive->Nand().Read(at, data.data(), spare.data()), TarqSim::NandResult::Ok);
        const DWORD user = 8, clusters = len / (unit + user);
        ASSERT_EQ(clusters * (unit + user), len);
        for (DWORD c = 0; c < clusters; ++c) {
            const BYTE* piece = reinterpret_cast<const BYTE*>(dumped.data()) + c * (unit + user);
            ASSERT_EQ(std::memcmp(data.data() + c * unit, piece, unit), 0) << "cluster " << c;
            ASSERT_EQ(std::memcmp(spare.data() + c * user, piece + unit, user), 0) << "user data of cluster " << c;
        }
        ++pagesChecked;
    }
    EXPECT_GT(pagesChecked, 0);
    for (int kind : {0, 1, 11, 19, 20}) EXPECT_EQ(kinds.count(kind), 1u) << "kind " << kind;
}

// Every example drive the station supports passes the download with the
// RDT-scan boot alone (the smallest one in the tests above).
TEST_F(RdtDownloadTest, EveryExampleDrivePasses) {
    for (const auto& d : testsupport::ExampleDrives()) {
        if (!d.supported || d.name == "B17A-1x1x1x2") continue;
        SCOPED_TRACE(d.name);
        Use(d.name);
        // The boot on CE 0 of every present channel.
        for (BYTE ch = 0; ch < 4; ++ch) {
            const std::string c = "CS_BT_CH" + std::to_string(ch);
            const bool on = ch < d.channels && d.ChannelPresent(ch);
            SetPrivate("BOOT_CFG", c + "_FLAG", on ? "True" : "False");
            SetPrivate("BOOT_CFG", c + "_CE0_FLAG", on ? "True" : "False");
        }
        fs::remove_all(root.HostPath("UI_3/log"));
        EXPECT_TRUE(Run()) << ResultText();
        EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
        EXPECT_EQ(Kinds(), (std::vector<int>{0, 1, 2, 3, 5, 254}));
        std::map<std::string, std::string> packed = PackedLog();
        EXPECT_FALSE(packed["\\RDT_INFO\\ch0_ce0\\RdtInfo.bin"].empty());
        ExpectDriveHoldsWhatTheRunBuilt(packed);
    }
}

// The records hold no bad marks before the pre-test: the read/write check
// and the transfer adjust find their top blocks on the drive, past a
// factory-bad block at the top of plane 0.
TEST_F(RdtDownloadTest, FactoryBadTopBlockIsPassedOver) {
    cmd.reset();
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 5);
    setup.params.flipRate = 0;
    for (auto& die : setup.defects) die.badColumns.clear();
    const TarqSim::NandGeometry g = simDrive->Nand().Geometry();
    auto& bad = setup.defects.at(0).factoryBad;
    const auto top = static_cast<std::decay_t<decltype(bad)>::value_type>(drive->part.blocks - g.planes);
    if (std::find(bad.begin(), bad.end(), top) == bad.end()) bad.insert(std::upper_bound(bad.begin(), bad.end(), top), top);
    simDrive = testsupport::MakeSimDrive(setup, 2);
    OpenCmd();
    rec.pCmd = cmd.get();
    SetParam("TEST_PROCEDURE", "IS_TRAN_ADJ", "True");
    SetParam("TEST_PROCEDURE", "TRAN_ADJ_MAX_ECC", "20");
    EXPECT_TRUE(Run()) << ResultText();
    EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
}

// A part whose write-table code must report every populated CE ready: a CE in
// another state stops the run before its pre-scan.
TEST_F(RdtDownloadTest, StateCheckPartWithACeNotReadyFails) {
    constexpr char kPart[] = "2CA36032C600";
    testsupport::OverlayFlashSections(root, "state-check-part");
    testsupport::OverlayFlashSections(root, "example-production");
    ReleaseFlashObjects();
    Use("N18A-2x2x2x4");
    SetParam("GENERAL", "FLASH_SELECT", "0,512,B27A_512Gb_QLC_S(BGA132),B27A");
    SetFieldText(rec.szFlashId, DISK_FLASH_ID_LEN, kPart);
    for (const auto& [ch, ce] : drive->PopulatedCes()) SetFieldText(rec.aszFlashId[ch][ce], DISK_FLASH_ID_LEN, kPart);
    Vendor([](auto& st) { st.tabCeState[0] = 2; });
    EXPECT_FALSE(Run());
    EXPECT_EQ(Result(), std::make_pair(Drenvik(161), Drenvik(161))) << ResultText();
    const auto kinds = Kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 1), kinds.end()) << "the scan step reports the CEs";
}

// Each row's first and last error; 0 for a component's own first error
// (then different from the flow's index that follows it).
TEST_F(RdtDownloadTest, FailureTable) {
    const struct {
        const char* what;
        std::function<void()> setup;
        int first;
        short last;
    } cases[] = {
        // Before the step table: the result still reaches the window.
        {"recurrence without saved inputs", [this] { SetParam("TEST_PROCEDURE", "IS_RECURRENCE", "True"); },
         Drenvik(48), 48},
        // The station's log folder cannot be made: a file stands in its place.
        {"flow inputs cannot be saved", [this] {
             fs::remove_all(root.HostPath("UI_3/log"));
             root.WriteFile("UI_3/log", "");
         }, Drenvik(47), 49},  // last: nor can the log be packed there
        {"disk record names a foreign part", [this] { SetFieldText(rec.aszFlashId[0][0], DISK_FLASH_ID_LEN, "2CC4012B2A20"); },
         0, 1},
        {"no extended flash file", [this] {
             for (const std::string& f : {root.HostPath(kExtendFlash), testsupport::TextCopyHostPath(root, kExtendFlash)})
                 if (fs::exists(f)) fs::rename(f, f + ".away");
             ReleaseFlashObjects();
         }, Drenvik(2), 69},  // the drive still runs its start code, which refuses the result
        {"capacity over the drive", [this] { SetParam("DISK_CAP", "SELECT_DISK_SIZE", "100000"); }, Drenvik(71), 71},
        // The environment refuses without an error of its own.
        {"table environment refused", [this] { SetPrivate("BOOT_CFG", "CS_BT_TAB_ECC", "200"); }, Drenvik(46), 46},
        {"switch to the table-writing code", [this] { simDrive->InjectFault(Fault::ChangeRamRead, -1); }, 0, 0},
        // The inheritance scan (kind 1) passes; the tree's part has no
        // cluster layout a table plan takes.
        {"capacity check of the pre-test", [this] {
             root.WriteFile("public/Script/FAST_CONCURRENT.lua", "function main() return 0 end\n");
             SetParam("TEST_PROCEDURE", "IS_PRETEST", "True");
             // Within what the flash holds, beyond what the plan can give.
             SetParam("DISK_CAP", "SELECT_DISK_SIZE", "60");
         }, 0, 41},
        {"inheritance of stored kind 3", [this] {
             SetParam("TEST_PROCEDURE", "IS_PRETEST", "True");
             SetParam("TEST_PROCEDURE", "SCAN_TYPE", "3");
         }, Drenvik(16), 16},
        {"NAND boot without a boot channel", [this] {
             SetParam("TEST_PROCEDURE", "IS_LLF", "True");
             SetPrivate("BOOT_CFG", "CS_BT_CH0_FLAG", "False");
         }, Drenvik(7), 7},
        // The drive's own answers.
        {"scan-code CE busy", [this] { Vendor([](auto& st) { st.scanCeStatus[0] = 1; }); }, Drenvik(156), 156},
        {"off-line scan refused", [this] { Vendor([](auto& st) { st.refuseDontOffline = true; }); }, Drenvik(24), 24},
        {"a die failed the shallow erase", [this] { Vendor([](auto& st) { st.shallowFailedDies.insert({0, 0}); }); },
         Drenvik(63), 63},
        {"transfer adjust over its limit", [this] {
             SetParam("TEST_PROCEDURE", "IS_TRAN_ADJ", "True");
             SetParam("TEST_PROCEDURE", "TRAN_ADJ_MAX_ECC", "20");
             std::array<WORD, 64> over{};
             over.fill(30);
             Vendor([over](auto& st) { st.adjReplies = {over}; });
         }, Drenvik(66), 0},  // last: the command object's error of the log transfer after it
        // The read/write check reads its pattern back through the drive's
        // ECC: six bad columns in one 1 KiB frame of plane 0's first 4 KiB
        // (48 bits, beyond its 40) fail it.
        {"bad column under the read/write check", [this] {
             cmd.reset();
             pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 5);
             setup.params.flipRate = 0;
             for (auto& die : setup.defects)
                 for (auto& cols : die.badColumns) cols.clear();
             setup.defects.at(0).badColumns.at(0) = {3159, 3160, 3161, 3162, 3163, 3164};
             simDrive = testsupport::MakeSimDrive(setup, 2);
             OpenCmd();
             rec.pCmd = cmd.get();
         }, Drenvik(179), 179},
        // The drive takes four starts of the scan code: the switch before the
        // special blocks are prepared is refused.
        {"scan code refused before the special blocks", [this] { simDrive->LimitScanCodeStarts(4); }, Drenvik(10), 10},
        // A folder where the packed log is to go, put there once the run's
        // log folder exists: the run itself passes.
        {"packed log cannot be written", [this] {
             const fs::path logDir = root.HostPath("UI_3/log");
             simDrive->SetRequestObserver([logDir](const TarqSim::ReceivedHeader&) {
                 if (!fs::exists(logDir)) return;
                 for (const auto& e : fs::directory_iterator(logDir))
                     if (e.is_directory() && e.path().filename().string().find("_Po2_") != std::string::npos)
                         fs::create_directories(e.path() / "CompressDesFile.bin");
             });
         }, Drenvik(49), 0},  // last: the transfer of the log that was not packed
        // The tables of a low-level format go by the page-with-spare layout;
        // their read-back fails. The layout stays for the rows after this one.
        {"algorithm tables do not read back", [this] {
             UseTableLayout();
             Use("B17A-1x1x1x2");
             SetParam("TEST_PROCEDURE", "IS_LLF", "True");
             simDrive->InjectFault(Fault::StatusFailed, -1, 0x62);
         }, LookupErrNo(TARQ_CMD_MODULE_KEY, TARQ_ERR_STATUS), 10},
        // A code set, listed in the code check, whose fly-code UDP image is
        // shorter than the UDP the plan (on the layout above) built.
        {"fly code too small for the UDP", [this] {
             SetParam("TEST_PROCEDURE", "IS_LLF", "True");
             const std::string image = root.HostPath(kMpDualUdp);
             ASSERT_TRUE(fs::exists(image));
             fs::copy_file(image, image + ".away", fs::copy_options::overwrite_existing);
             fs::resize_file(image, 4096);
             std::string digest;
             ASSERT_TRUE(FileMd5(image, digest));
             PublicW32::IIniFile list(testsupport::TextCopyHostPath(root, "public/Conf/CodeCheck.dat"));
             std::vector<std::string> keys, values;
             list.GetSection("CODE_CHECK", keys, values);
             const std::string n = std::to_string(keys.size() / 2);
             list.WriteString("CODE_CHECK", "FILE" + n, "mp\\dual\\g3_udp.bin");
             list.WriteString("CODE_CHECK", "MD5" + n, digest);
         }, Drenvik(29), 29},
        // Kept last: it empties the tree's record for good.
        {"code manager without codes", [this] {
             PublicW32::IIniFile file(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"));
             for (const char* key : {"SCAN_CODE_PATH", "BT_CFG_FILE_PATH", "MP_CFG_FILE_PATH", "BT_CODE_PATH", "MP_CODE_PATH"})
                 file.WriteString(drive->part.flashId, key, "");
             ReleaseFlashObjects();
         }, 0, 69},  // last: the tree keeps its emptied record. The drive never
                     // left its start code, which refuses the result (69) after 17.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Use("B17A-1x1x1x2");
        c.setup();
        EXPECT_FALSE(Run());
        const auto [first, last] = Result();
        if (c.last != 0) {
            EXPECT_EQ(last, Drenvik(c.last)) << ResultText();
        }
        if (c.last == 41) {
            const auto kinds = Kinds();
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), 3), kinds.end()) << "the table step reports the plan";
        }
        if (c.first != 0) {
            EXPECT_EQ(first, c.first) << ResultText();
        } else {
            EXPECT_NE(first, last) << ResultText();
        }
        // Back to the passing settings and files.
        for (const std::string& f : {root.HostPath(kExtendFlash), testsupport::TextCopyHostPath(root, kExtendFlash),
                                     root.HostPath(kMpDualUdp)})
            if (fs::exists(f + ".away")) fs::rename(f + ".away", f);
        if (fs::is_regular_file(root.HostPath("UI_3/log"))) fs::remove(root.HostPath("UI_3/log"));
        for (const char* key : {"IS_RECURRENCE", "IS_PRETEST", "IS_TRAN_ADJ", "IS_LLF"}) SetParam("TEST_PROCEDURE", key, "False");
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", "1");
        SetParam("DISK_CAP", "SELECT_DISK_SIZE", std::to_string(drive->capacityGb));
        SetPrivate("BOOT_CFG", "CS_BT_TAB_ECC", "40");
        SetPrivate("BOOT_CFG", "CS_BT_CH0_FLAG", "True");
    }
}

}  // namespace

// A low-level format on the larger drives, with their own parameter files'
// capacity list (the plan takes the largest size that fits) and the NAND
// boot on every populated CE: the RDT-scan boot takes the boot blocks of
// each of them, so the table build must be kept off those blocks there too.
// No scan runs before the plan is laid: on N18A-4x2-gap it first puts tables
// on two factory-bad blocks (14 of CH0 CE1 LUN0, 3 of CH0 CE1 LUN1), whose
// erase fails, and must lay them again elsewhere. No table may land on a
// factory-bad block of any drive.
TEST_F(RdtDownloadTest, LowLevelFormatPassesOnTheLargerDrives) {
    const struct {
        const char* name;
        // [ALG] TAB_OP_BLK, 0: the tree's. The 2 KB index numbers 320 bitmap
        // clusters, every LUN as many as the highest table block needs: the
        // gap drive's 12 LUNs allow table zones up to 52 blocks, which its
        // zone with a bad group and the tree's reserve overruns.
        const char* tabOpBlk;
    } rows[] = {{"N18A-2x2x2x4", nullptr}, {"B27A-4x2x2x2", nullptr}, {"N18A-4x2-gap", "3"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName(row.name);
        Use(d.name);
        const PublicW32::IIniFile own(root.HostPath("ssd/conf/MP_" + d.name + ".conf"));
        SetParam("DISK_CAP", "CAP_TYPE", own.GetString("DISK_CAP", "CAP_TYPE", ""));
        const int caps = static_cast<int>(own.GetInt64("DISK_CAP", "CAP_CNT", 0));
        ASSERT_GT(caps, 0);
        SetParam("DISK_CAP", "CAP_CNT", std::to_string(caps));
        for (int i = 0; i < caps; ++i) {
            const std::string key = "CAP_" + std::to_string(i);
            SetParam("DISK_CAP", key, own.GetString("DISK_CAP", key, ""));
        }
        PublicW32::IIniFile fae(root.HostPath("UI_3/Conf/FAE/FASet.ini"));
        const std::string treeOpBlk = fae.GetString("ALG", "TAB_OP_BLK", "");
        if (row.tabOpBlk != nullptr) fae.WriteString("ALG", "TAB_OP_BLK", row.tabOpBlk);
        SetParam("TEST_PROCEDURE", "IS_LLF", "True");
        for (BYTE ch = 0; ch < 4; ++ch) {
            const std::string c = "CS_BT_CH" + std::to_string(ch);
            const bool on = ch < d.channels && d.ChannelPresent(ch);
            SetPrivate("BOOT_CFG", c + "_FLAG", on ? "True" : "False");
            for (BYTE ce = 0; ce < 4; ++ce)
                SetPrivate("BOOT_CFG", c + "_CE" + std::to_string(ce) + "_FLAG", on && ce < d.ces ? "True" : "False");
        }
        fs::remove_all(root.HostPath("UI_3/log"));
        EXPECT_TRUE(Run()) << ResultText();
        fae.WriteString("ALG", "TAB_OP_BLK", treeOpBlk);
        EXPECT_EQ(ResultText().substr(0, 6), "PASS !");
        EXPECT_EQ(Kinds(), (std::vector<int>{0, 1, 2, 3, 5, 254}));
        std::map<std::string, std::string> packed = PackedLog();
        EXPECT_FALSE(packed["\\RDT_INFO\\ch0_ce0\\RdtInfo.bin"].empty());
        ExpectDriveHoldsWhatTheRunBuilt(packed);
        // The algorithm tables were built and dumped: the super index among them.
        const std::string& csv = packed["\\tabInfo.csv"];
        EXPECT_NE(csv.find(":20,0x"), std::string::npos);
        // tabInfo.csv: kind name:kind, 8 fields, CH, CE, LUN, plane, block, ...
        std::set<std::tuple<int, int, int, DWORD>> factoryBad;
        for (const auto& die : testsupport::ExampleModelSetup(d, 5).defects)
            for (DWORD b : die.factoryBad) factoryBad.insert({die.die.channel, die.die.ce, die.die.lun, b});
        const std::regex line("\\w+:\\d+(?:,0x\\w+){8},0x(\\w+),0x(\\w+),0x(\\w+),0x\\w+,0x(\\w+)");
        int tables = 0;
        for (auto it = std::sregex_iterator(csv.begin(), csv.end(), line); it != std::sregex_iterator(); ++it, ++tables) {
            const auto hex = [&](int i) { return static_cast<int>(std::stoul((*it)[i], nullptr, 16)); };
            EXPECT_EQ(factoryBad.count({hex(1), hex(2), hex(3), static_cast<DWORD>(hex(4))}), 0u) << it->str();
        }
        EXPECT_GT(tables, 0);
    }
}
