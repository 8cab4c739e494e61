// The normal MP flow on the simulated drive: a kind-1 run through
// CMultiProduction scans, reports and goes on to the NAND boot, which fails
// on this drive's plain scan records with 7, and its closing sequence; with stand-ins for the table environment the erase scan runs
// whole and passes.
#include "production/NormalMpFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "common/SettingRecords.h"
#include "deviceio/CdbFields.h"
#include "drivemodel/DeviceInfo.h"
#include "production/SlcBlkTable.h"
#include "production/FailDump.h"
#include "production/FlashMpLog.h"
#include "production/MultiProduction.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/PackedRunLog.h"

namespace {

namespace fs = std::filesystem;

// The relative paths of the packed file's records.
std::vector<std::string> PackedNames(const std::string& packed) {
    std::vector<std::string> out;
    for (const auto& r : testsupport::UnpackRecords(packed)) out.push_back(r.first);
    return out;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

class CSeamInit : public CNormalMpInit {
public:
    using CNormalMpInit::CNormalMpInit;

protected:
    bool CreateMirrorDataMgr(bool) override { return true; }
    bool CreateTableEnvir() override { return true; }
    bool InitTableEnvir() override { return true; }
};

class CSeamFlow : public CNormalMpFlowRun {
public:
    using CNormalMpFlowRun::CNormalMpFlowRun;

protected:
    std::unique_ptr<CNormalMpInit> MakeInit(const NormalMpInitInputs& in) override {
        return std::make_unique<CSeamInit>(in);
    }
};

class NormalMpFlowTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        testsupport::OverlayFlashSections(root, "example-production");
        ReleaseFlashObjects();
        Load("B27A-4x2x2x2");
        rec.pCmd = cmd.get();
        simDrive->SetRunningCode("CODE");
        SetPrivate("DEBUG", "MP_TYPE", "0");
        Conf()->SetScanType(4);
        const fs::path guid = fs::path(root.Host()) / "public" / "DLL" / "Release" / "VaqGUID";
        fs::create_directories(guid);
        fs::create_symlink(std::string(STATION_VAQGUID_DIR) + "/libVaqGUID.so", guid / "libVaqGUID.so");
        root.WriteFile("public/Script/ERASE.lua", "function main() return 0 end\n");
        window->Clear();
    }
    // The run's final log beside UI_3/log and the names packed in it; no run folder may be left.
    std::vector<std::string> FinalLog(const std::string& suffix) {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log"))) {
            EXPECT_FALSE(e.is_directory() && e.path().filename().string().find("_MP_") != std::string::npos)
                << "run folder left: " << e.path();
            const std::string name = e.path().filename().string();
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                name.find("_MP_") != std::string::npos)
                files.push_back(e.path().string());
        }
        EXPECT_EQ(files.size(), 1u) << suffix;
        if (files.size() != 1) return {};
        std::string entry;
        const std::string packed = testsupport::ZipEntry(files[0], entry);
        EXPECT_EQ(entry, "CompressSrcFile.bin");
        return PackedNames(packed);
    }
    static short Drenvik(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }
};

TEST_F(NormalMpFlowTest, FastScanReportsSavesAndEndsAtABootWithoutTableWith7) {
    Conf()->SetScanType(1);
    root.WriteFile("public/Script/FAST_CONCURRENT.lua", "function main() return 0 end\n");
    root.WriteFile("public/Script/SAVE_DEVINFO_SCAN.lua", "function main() return 0 end\n");
    // The simulated kind: a script that marks nothing leaves no block for
    // the read/write check, which that kind skips.
    SetPrivate("DEBUG", "MP_TYPE", "1");
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_FALSE(mp.Production());
    const auto steps = window->Steps();
    ASSERT_GE(steps.size(), 4u);
    // The scan's report with count 1, the boot's failed, then the result.
    EXPECT_EQ(steps[steps.size() - 3].kind, 1);
    EXPECT_EQ(steps[steps.size() - 3].flag, 1);
    EXPECT_EQ(steps[steps.size() - 2].kind, 2);
    EXPECT_EQ(steps[steps.size() - 2].flag, 0);
    EXPECT_EQ(steps.back().kind, 254);
    EXPECT_EQ(steps.back().Text(2, 6), "[5007:");
    // Failure: dumps in the packed log, the drive told it failed.
    const auto names = FinalLog("_fail.bin");
    for (const char* f : {"\\DiskInfo.bin", "\\key_word_info_tab.bin", "\\ParamLog.bin", "\\debuglog.txt", "\\TARQ5100_SIM\\_Reg.bin",
                          "\\TARQ5100_SIM\\_Mem.bin"})
        EXPECT_TRUE(Has(names, f)) << f;
    ASSERT_TRUE(simDrive->VendorRequests().passByte.has_value());
    EXPECT_EQ(*simDrive->VendorRequests().passByte, 0);
}

TEST_F(NormalMpFlowTest, EraseScanPasses) {
    simDrive->PokeMemory(scanstage::BUFFER_CLEAR_ADDR, std::vector<BYTE>(16, 0xA5));
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_TRUE(mp.Production());
    const auto steps = window->Steps();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.back().kind, 254);
    EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
    EXPECT_EQ(simDrive->PeekMemory(scanstage::BUFFER_CLEAR_ADDR, 16), std::vector<BYTE>(16, 0));
    EXPECT_FALSE(simDrive->VendorRequests().passByte.has_value()) << "a passing run sends no result";
    const auto names = FinalLog(".bin");
    for (const char* f : {"\\DiskInfo.bin", "\\ParamLog.bin", "\\key_word_info_tab.bin", "\\debuglog.txt"})
        EXPECT_TRUE(Has(names, f)) << f;
    EXPECT_FALSE(Has(names, "\\TARQ5100_SIM\\_Mem.bin"));
}

TEST_F(NormalMpFlowTest, AStopBetweenAnyTwoStepsEndsTheRun) {
    // The operator's stop (what the thread manager's stop thread does) at
    // each step boundary of a passing run: the run fails and nothing more
    // reaches the drive, however the steps after it close and open it.
    simDrive->PokeMemory(scanstage::BUFFER_CLEAR_ADDR, std::vector<BYTE>(16, 0xA5));
    // The drive's exchanges so far at each boundary of the passing run.
    std::vector<std::size_t> sentAt;
    window->SetStepHook([&](const testsupport::RecordedStep&) { sentAt.push_back(simDrive->Commands().size()); });
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        ASSERT_TRUE(mp.Production());
    }
    window->SetStepHook(nullptr);
    const std::size_t sentInAll = simDrive->Commands().size();
    const std::size_t boundaries = sentAt.size();
    ASSERT_GE(boundaries, 2u);
    ASSERT_LT(sentAt.front(), sentInAll);
    // The last step is the run's result: the stops come before it.
    for (std::size_t k = 0; k + 1 < boundaries; ++k) {
        SCOPED_TRACE(k);
        window->Clear();
        std::size_t seen = 0, repliesAtStop = 0, commandsAtStop = 0;
        window->SetStepHook([&](const testsupport::RecordedStep&) {
            if (seen++ != k) return;
            cmd->SetRunStopped(true);
            repliesAtStop = simDrive->Replies();
            commandsAtStop = simDrive->Commands().size();
        });
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        const bool passed = mp.Production();
        window->SetStepHook(nullptr);
        // A run stopped before its last exchange with the drive fails; one
        // stopped after it has nothing left to lose.
        if (sentAt[k] < sentInAll) {
            EXPECT_FALSE(passed);
        }
        ASSERT_GT(seen, k);
        EXPECT_EQ(simDrive->Replies(), repliesAtStop);
        EXPECT_EQ(simDrive->Commands().size(), commandsAtStop);
        EXPECT_EQ(simDrive->OpenHandles(), 0);
        EXPECT_EQ(window->Steps().back().kind, 254);
        // The next run starts as the thread manager starts it.
        cmd->SetRunStopped(false);
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    }
}

TEST_F(NormalMpFlowTest, EachDrivesParameterFileSelectsItsFlashAndTheEraseScan) {
    for (const auto& d : testsupport::SupportedExampleDrives()) {
        SCOPED_TRACE(d.name);
        d.SelectParamFile(root);
        Conf()->PrepareRun();
        EXPECT_EQ(Conf()->GetFlashSelect(), d.FlashSelect()) << "the run reads the drive's own file";
        EXPECT_EQ(Conf()->GetScanType(), 4);
        PublicW32::IIniFile file(root.HostPath("ssd/conf/MP_" + d.name + ".conf"));
        for (const auto& setting : d.Settings())
            EXPECT_EQ(file.GetString(setting.section, setting.key, "?"), setting.value) << setting.key;
    }
    // The drive of this fixture runs its erase scan from its own file alone.
    drive->SelectParamFile(root);
    Conf()->PrepareRun();
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_TRUE(CSeamFlow(&mp).Run());
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
}

// A part whose write-table code must report every populated CE ready
// (state 3) before its scan, from its flash section.
TEST_F(NormalMpFlowTest, StateCheckPartNeedsEveryCeReadyBeforeTheScan) {
    constexpr char kPart[] = "2CA36032C600";
    testsupport::OverlayFlashSections(root, "state-check-part");
    testsupport::OverlayFlashSections(root, "example-production");
    ReleaseFlashObjects();
    SetParam("GENERAL", "FLASH_SELECT", "0,512,B27A_512Gb_QLC_S(BGA132),B27A");
    SetFieldText(rec.szFlashId, DISK_FLASH_ID_LEN, kPart);
    for (const auto& [ch, ce] : drive->PopulatedCes()) SetFieldText(rec.aszFlashId[ch][ce], DISK_FLASH_ID_LEN, kPart);
    for (BYTE state : {BYTE{3}, BYTE{2}}) {
        SCOPED_TRACE(int(state));
        auto st = TarqSim::fw::VendorRequestState();
        st.tabCeState[1 * 4 + 1] = state;
        simDrive->SetVendorRequests(st);
        simDrive->SetRunningCode("CODE");
        window->Clear();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_EQ(CNormalMpFlowRun(&mp).Run(), state == 3);
        const auto steps = window->Steps();
        ASSERT_FALSE(steps.empty());
        if (state == 3) {
            EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
            continue;
        }
        EXPECT_EQ(CdbFields::GetLe16(&steps.back().data[0]), Drenvik(161));
        EXPECT_EQ(steps.back().Text(2, 6), "[5161:");
        ASSERT_TRUE(simDrive->VendorRequests().passByte.has_value());
        EXPECT_EQ(*simDrive->VendorRequests().passByte, 0);
        const auto names = FinalLog("_fail.bin");
        EXPECT_TRUE(Has(names, "\\TARQ5100_SIM\\_Mem.bin"));
    }
}

TEST_F(NormalMpFlowTest, FailuresAfterInitialisation) {
    const struct {
        const char* what;
        std::function<void()> setup;
        short first;
    } cases[] = {
        {"scan-code CE busy", [this] {
             auto st = simDrive->VendorRequests();
             st.scanCeStatus[0] = 1;
             simDrive->SetVendorRequests(st);
         }, 156},
        {"off-line scan refused", [this] {
             auto st = simDrive->VendorRequests();
             st.refuseDontOffline = true;
             simDrive->SetVendorRequests(st);
         }, 24},
        {"cache scan of a cache-scan controller fails", [this] {
             Conf()->SetScanType(1);
             ASSERT_TRUE(Conf()->SetCsBtCoreType(3));
             auto st = simDrive->VendorRequests();
             st.cacheScanResult = 9;
             simDrive->SetVendorRequests(st);
         }, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simDrive->SetVendorRequests(TarqSim::fw::VendorRequestState());
        simDrive->SetRunningCode("CODE");
        Conf()->SetScanType(4);
        SetPrivate("DEBUG", "ENABLE_LOADWEARTAB", "False");
        ASSERT_TRUE(Conf()->SetCsBtCoreType(0));
        window->Clear();
        c.setup();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_FALSE(CSeamFlow(&mp).Run());
        const auto steps = window->Steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(CdbFields::GetLe16(&steps.back().data[0]), Drenvik(c.first));
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log")))
            if (!e.is_directory()) fs::remove(e.path());
    }
}

}  // namespace

namespace {

// A stage of a given kind whose device-information load marks every block of
// both records with a small ECC value and gives every LUN the SLC number slc.
class CLoadedStage : public CScanStage {
public:
    CLoadedStage(const ScanStageInputs& in, BYTE t, DWORD slc) : CScanStage(in), type(t), slcNo(slc) {}
    BYTE type;
    DWORD slcNo;

protected:
    BYTE ScanType() const override { return type; }
    bool DevInfoRecordSteps() override {
        for (_STR_DEVICE_INFO* info : {m_in.devA, m_in.devB})
            ForEachPopulated(info, [&](BYTE ch, BYTE ce, BYTE lun) {
                for (auto& entry : GetLunDevInfo(info, ch, ce, lun)->blocks) entry.byFlag = 3;
                m_in.slcTable->Set(ch, ce, lun, slcNo);
                return true;
            });
        return true;
    }
};

class CLoadedFlow : public CSeamFlow {
public:
    CLoadedFlow(CMultiProduction* mp, BYTE t, DWORD slc) : CSeamFlow(mp), type(t), slcNo(slc) {}
    BYTE type;
    DWORD slcNo;

protected:
    std::unique_ptr<CScanStage> MakeScanStage(const ScanStageInputs& in) override {
        return std::make_unique<CLoadedStage>(in, type, slcNo);
    }
};

}  // namespace

TEST_F(NormalMpFlowTest, StepsAfterTheScanFailWithTheirIndexes) {
    // The simulated kind: no read/write check of the top blocks.
    SetPrivate("DEBUG", "MP_TYPE", "1");
    root.WriteFile("public/Script/LOAD_DEVINFO_SCAN.lua", "function main() return 0 end\n");
    root.WriteFile("public/Script/FAST_CONCURRENT.lua", "function main() return 0 end\n");
    root.WriteFile("public/Script/SAVE_DEVINFO_SCAN.lua", "function main() return 0 end\n");
    const DWORD blocks = GetLunDevInfo(normal.get(), 0, 0, 0)->blocks.size();
    std::array<WORD, 64> over{};
    over.fill(30);
    const struct {
        const char* what;
        BYTE type;
        DWORD slc;
        std::function<void(TarqSim::fw::VendorRequestState&)> drive;
        bool adjust;
        short first;  // 0: the run passes the scan and the NAND boot, then fails (see below)
        int scanFlag;  // of the scan report before the result; -1: none
    } cases[] = {
        {"a die failed the shallow erase", 1, 0, [](auto& st) { st.shallowFailedDies.insert({0, 0}); }, false, 63, 0},
        {"SLC number at the block count", 6, blocks, [](auto&) {}, false, 3, -1},
        {"SLC number below it", 6, blocks - 1, [](auto&) {}, false, 0, -1},
        {"transfer adjust over its limit", 6, 0, [&](auto& st) { st.adjReplies = {over}; }, true, 66, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto st = TarqSim::fw::VendorRequestState();
        c.drive(st);
        simDrive->SetVendorRequests(st);
        simDrive->SetRunningCode("CODE");
        Conf()->SetScanType(c.type);
        _STR_TRAN_ADJ adj{};
        adj.IS_TRAN_ADJ = c.adjust ? 1 : 0;
        adj.TRAN_ADJ_MAX_ECC = 20;
        ASSERT_TRUE(Conf()->SetTranAdj(adj));
        window->Clear();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_FALSE(CLoadedFlow(&mp, c.type, c.slc).Run());
        const auto steps = window->Steps();
        ASSERT_GE(steps.size(), 2u);
        const short first = CdbFields::GetLe16(&steps.back().data[0]);
        if (c.first != 0) {
            EXPECT_EQ(first, Drenvik(c.first));
        } else {
            // The scan and the boot passed and the advance data found room;
            // with the SLC number just below the block count the zone plan
            // then finds no free block of the LUN for the data (OfficialAlg 6).
            EXPECT_EQ(first, static_cast<short>(LookupErrNo("OfficialAlg", 6)));
            ASSERT_GE(steps.size(), 4u);
            EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1 && s.flag == 1; }));
            EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 2 && s.flag == 1; }));
            EXPECT_EQ(steps[steps.size() - 2].kind, 3);
            EXPECT_EQ(steps[steps.size() - 2].flag, 0);
        }
        if (c.scanFlag >= 0) {
            EXPECT_EQ(steps[steps.size() - 2].kind, 1);
            EXPECT_EQ(steps[steps.size() - 2].flag, c.scanFlag);
        }
        if (c.adjust) {
            EXPECT_EQ(simDrive->VendorRequests().adjRequests.size(), 1u) << "pass 1 fails";
        }
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log")))
            if (!e.is_directory()) fs::remove(e.path());
    }
}
