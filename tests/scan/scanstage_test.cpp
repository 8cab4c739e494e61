// The scan stage of the flows on the simulated drive: the erase scan whole,
// the other scan types through their seams, script paths and refusals.
#include "production/ScanStage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "codemanage/CodeManage.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "production/SlcBlkTable.h"
#include "common/LogManage.h"
#include "platform/path.h"
#include "production/MultiProduction.h"
#include "tests/scan/ScanFixture.h"
#include "scan/AdvanceDataManager.h"
#include "tests/scan/probe/ScanProbe.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/DirectRdtManage.h"
#include "tests/support/RdtScannedDrive.h"
#include "scan/RdtPageRead.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "tests/support/DeviceInfoFiles.h"

namespace {

using TarqSim::Fault;

// A stage of a given scan type (the settings give only some of them).
class CTypedStage : public CScanStage {
public:
    // The type is stored after the CScanStage constructor has finished, so ScanType() gives the
    // wanted value only on a fully built object. The tests therefore choose the type at
    // construction and start the work afterwards with RunScanScripts().
    CTypedStage(const ScanStageInputs& in, BYTE t) : CScanStage(in), type(t) {}
    BYTE type;

protected:
    BYTE ScanType() const override { return type; }
};

// A stage whose steps of other parts pass, for the branches behind them.
class CSeamStage : public CTypedStage {
public:
    using CTypedStage::CTypedStage;
    // Left false, a type 2 stage goes on to its script. A test that wants the path without a
    // script sets this after construction and before RunScanScripts().
    bool restored = false;
    // Counts how often the stage reached its record steps, which shows that type 6 takes them once
    // and that the other tested types skip them.
    int devInfoSteps = 0;

protected:
    bool ShallowGrimpell() override { return true; }
    bool GoCacheScan() override { return true; }
    bool RestoreTableLists() override { return restored; }
    bool DevInfoRecordSteps() override {
        ++devInfoSteps;
        return true;
    }
};

// The fixture owns the drive's objects and hands them to a stage as raw pointers in the
// ScanStageInputs member. A test may replace an owned object, but it must then store the new
// address in that struct before building the next stage, because assigning to the unique_ptr
// destroys the old object.
class ScanStageTest : public scantest::ScanTest {
protected:
    // The order matters. Load() comes first because the command object, the flash data and both
    // device records are used right after it, and rec needs its command pointer before mp.Init()
    // is given rec.
    void SetUp() override {
        ScanTest::SetUp();
        Load("B27A-4x2x2x2");
        rec.pCmd = cmd.get();
        // The drive starts out under another code than the scan code, so finding RDT_SCAN after a
        // run shows that the stage really switched it.
        simDrive->SetRunningCode("CODE");
        code = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
        ASSERT_TRUE(mp.Init(&rec));
        log = std::make_unique<CLogManage>("stage_run");
        in.code = code.get();
        in.flash = flash.get();
        in.err = err.get();
        in.devA = normal.get();
        in.devB = slc.get();
        in.mp = &mp;
        in.logName = "stage_run";
        in.log = log.get();
        in.ext = &ext;
        // The probe's state is shared by the tests of this process, so it is reset under its lock:
        // a passing result, no calls and no records. Without this a count left by an earlier test
        // would spoil the checks on norCalls.
        std::lock_guard<std::mutex> lk(ScanProbe().lock);
        ScanProbe().result = 1;
        ScanProbe().norCalls = 0;
        ScanProbe().norRecords.clear();
    }
    // A script for key that calls a fresh copy of the normal-scan probe.
    void Script(const std::string& key) {
        // The counter lives as long as the process, so two calls give StageProbe0 and StageProbe1
        // even for the same key or from different tests. An installed library is thus not
        // overwritten by a later call.
        static std::atomic<int> n{0};
        const std::string name = "StageProbe" + std::to_string(n++);
        testsupport::InstallScanPluginAs(plat::ToolRoot(), std::string(STATION_SCAN_PROBE_DIR) + "/libNorProbe.so",
                                         name);
        // The script returns what the probe returns, so ScanProbe().result decides whether the
        // stage sees a passed script (1) or a failed one (0). Calling this again for a key
        // replaces the earlier script.
        root.WriteFile("public/Script/" + key + ".lua", "function main() return NorScan('" + name + "') end\n");
    }
    // Turns an index of the stage's own error group into the number that the error object reports.
    // Expectations can then name the plain index, such as 44, without depending on how the groups
    // are numbered.
    static short Drenvik(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }
    std::size_t HeadersOf(BYTE group) const {
        std::size_t n = 0;
        for (const auto& h : simDrive->Headers()) n += h.group == group;
        return n;
    }

    std::unique_ptr<CCodeManage> code;
    // Exists before SetUp() runs. Tests that check several runs replace it between them, since the
    // first error code would otherwise stay that of an earlier run.
    std::unique_ptr<CSSDErrorCode> err = std::make_unique<CSSDErrorCode>();
    CMultiProduction mp;
    std::unique_ptr<CLogManage> log;
    ScanStageInputs in;
};

TEST_F(ScanStageTest, EraseScanRunsItsScriptAndClearsTheDriveBuffer) {
    Conf()->SetScanType(4);
    Script("ERASE");
    // The write goes in whole sectors: 53 of them.
    const DWORD written = scanstage::BUFFER_CLEAR_SECTORS * 512u;
    // The fill is one byte longer than the sectors to be cleared: 53 * 512 = 27136 bytes at
    // offsets 0 to 27135, plus a marker at offset 27136 that has to survive.
    simDrive->PokeMemory(scanstage::BUFFER_CLEAR_ADDR, std::vector<BYTE>(written + 1, 0xA5));
    CScanStage stage(in);  // no seams: the erase scan needs none of the pre-stages
    ASSERT_EQ(stage.RunScanScripts(), 1);
    EXPECT_EQ(ScanProbe().norCalls, 1);
    ASSERT_EQ(ScanProbe().norRecords.size(), 1u);
    // The script gets no record as an argument, so this pointer comparison proves that the stage
    // passed record A itself on to the plug-in.
    EXPECT_EQ(ScanProbe().norRecords[0], normal.get());
    EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN");
    EXPECT_EQ(simDrive->VendorRequests().dontOfflineCount, 1u);
    EXPECT_EQ(simDrive->PeekMemory(scanstage::BUFFER_CLEAR_ADDR, scanstage::BUFFER_CLEAR_LEN),
              std::vector<BYTE>(scanstage::BUFFER_CLEAR_LEN, 0));
    // The marker just behind the last sector is still there, so the clearing did not run past the
    // rounded-up length.
    EXPECT_EQ(simDrive->PeekMemory(scanstage::BUFFER_CLEAR_ADDR + written, 1), std::vector<BYTE>{0xA5});
    EXPECT_EQ(err->GetFirstErrorCode(), 0);
}

TEST_F(ScanStageTest, FailedScriptRecords44AndKeepsTheBuffer) {
    Conf()->SetScanType(4);
    Script("ERASE");
    // Set after Script() and before the run, since the probe's result is what the script's main
    // function gives back to the stage.
    ScanProbe().result = 0;
    simDrive->PokeMemory(scanstage::BUFFER_CLEAR_ADDR, {0xA5});
    CScanStage stage(in);
    EXPECT_EQ(stage.RunScanScripts(), 0);
    EXPECT_EQ(err->GetFirstErrorCode(), Drenvik(44));
    // One byte is enough here: the clearing follows a passed script, so after a failure even the
    // first byte of the buffer keeps its old value.
    EXPECT_EQ(simDrive->PeekMemory(scanstage::BUFFER_CLEAR_ADDR, 1), std::vector<BYTE>{0xA5});
}

// Each value is written to the path file and tried twice, once through GetScanScriptPath() and
// once through a whole stage, so the lookup and the run have to agree. The accepted spellings
// differ in letter case only, while dot segments, subfolders, an empty value and paths leading out
// are refused.
TEST_F(ScanStageTest, ScriptPathsMustStayInThePublicScriptFolder) {
    Conf()->SetScanType(4);
    const struct {
        const char* value;
        bool runs;
    } cases[] = {
        {"..\\public\\Script\\ERASE.lua", true},
        {"..\\public\\Script\\..\\..\\ssd\\conf\\PathCfg.ini", false},
        {"../public/Script/../Script2/x.lua", false},
        {"..\\..\\..\\etc\\passwd", false},
        {"", false},
        {"..\\PUBLIC\\script\\ERASE.lua", true},
        {"..\\public\\Script\\.\\ERASE.lua", false},
        {"..\\public\\Script\\sub\\x.lua", false},
        {"..\\public\\Script\\..", false},
    };
    // One script serves the whole table, because the accepted values all name this same ERASE.lua.
    Script("ERASE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        PublicW32::IIniFile(root.HostPath("public/Script/scanScriptPath.ini")).WriteString("SCAN_SCRIPT_FILE", "ERASE", c.value);
        std::string path;
        EXPECT_EQ(GetScanScriptPath("ERASE", path), c.runs);
        // A new error object for each case: with a shared one, the 44 of the first refused path
        // would satisfy the check for the later ones even if they recorded nothing.
        err = std::make_unique<CSSDErrorCode>();
        in.err = err.get();
        CScanStage stage(in);
        EXPECT_EQ(stage.RunScanScripts(), c.runs ? 1 : 0);
        if (!c.runs) {
            EXPECT_EQ(err->GetFirstErrorCode(), Drenvik(44));
        }
    }
}

TEST_F(ScanStageTest, AScriptPathLongerThanTheRunnersFieldIsRefusedNotCut) {
    // Cut to the field, this value would name public\Script\..\..\outside.lua,
    // a script of the tool root's own; whole, it resolves inside public\Script.
    Conf()->SetScanType(4);
    Script("ERASE");
    // The decoy really exists, so a path cut at the field's end would find a script to run instead
    // of failing merely because the file is absent.
    root.WriteFile("outside.lua", "function main() return 0 end");
    const std::string head = root.HostPath("public/Script/");
    std::string value = "..\\public\\Script\\";
    std::string tail = "..\\..\\outside.lua";
    // The padding is made of two-character ".\" segments, which do not change where the path
    // leads. It grows until folder, padding and tail together reach SCAN_PATH_LEN - 1 characters
    // or one more, which puts the cut at the end of the decoy's name.
    std::string pad;
    while (head.size() + pad.size() + tail.size() < SCAN_PATH_LEN - 1) pad += ".\\";
    value += pad + tail + "\\..\\public\\Script\\ERASE.lua";
    // Rebuilds the path that the value stands for: the leading "..\" (three characters) is dropped
    // and the module path takes its place.
    const std::string whole = PublicW32::GetModulePath() + "\\" + value.substr(3);
    // These two asserts check the test's own setup and not the stage. The whole path must lie
    // inside the script folder and its cut form outside, or the refusal below would prove nothing
    // about the length.
    ASSERT_TRUE(PublicW32::IsStrictlyInside(whole, "\\public\\Script"));
    ASSERT_FALSE(PublicW32::IsStrictlyInside(whole.substr(0, SCAN_PATH_LEN - 1), "\\public\\Script"));
    PublicW32::IIniFile(root.HostPath("public/Script/scanScriptPath.ini")).WriteString("SCAN_SCRIPT_FILE", "ERASE", value);
    std::string path;
    EXPECT_FALSE(GetScanScriptPath("ERASE", path));
    // A refusal leaves the output empty, so a caller does not get a shortened path to use by
    // mistake.
    EXPECT_TRUE(path.empty());
    CScanStage stage(in);
    EXPECT_EQ(stage.RunScanScripts(), 0);
    EXPECT_EQ(err->GetFirstErrorCode(), Drenvik(44));

    // A plain name too long for the field: refused whole as well.
    const std::string longName(240, 'n');
    // The long-named script is really created, so the refusal cannot come from a missing file.
    root.WriteFile("public/Script/" + longName + ".lua", "function main() return 0 end");
    PublicW32::IIniFile(root.HostPath("public/Script/scanScriptPath.ini"))
        .WriteString("SCAN_SCRIPT_FILE", "ERASE", "..\\public\\Script\\" + longName + ".lua");
    EXPECT_FALSE(GetScanScriptPath("ERASE", path));
}

TEST_F(ScanStageTest, StagesWithoutTheDrivesDataFailWithTheirIndex) {
    // A fresh drive: no advance data, no RDT data, no produced tables.
    CTarqAdvanceDataManager adv(0, err.get());
    BufferTable noRdt;
    RdtResultRecord result;
    std::vector<_STR_RDT_INFO_BLK> rdtList;
    std::vector<inherit::RunTimeEntry> blocks;
    in.adv = &adv;
    in.advanceRdt = &noRdt;
    in.rdtResult = &result;
    in.rdtList = &rdtList;
    in.blockList = &blocks;
    // Pairs a scan type with the error index expected when its data is missing: type 3 gives 12,
    // type 5 gives 14 and type 7 gives 15.
    const struct {
        BYTE type;
        short index;
    } cases[] = {{3, 12}, {5, 14}, {7, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        err = std::make_unique<CSSDErrorCode>();
        in.err = err.get();
        // The seams let the shallow check and the cache scan pass, so the failure has to come from
        // the branch of the type itself.
        CSeamStage stage(in, c.type);
        EXPECT_EQ(stage.RunScanScripts(), 0);
        // The last code is compared, not the first, because the steps inside a branch may record
        // codes of their own before the stage adds its index.
        EXPECT_EQ(err->GetLastErrorCode(), Drenvik(c.index));
    }
    // The count covers the three types together: missing data stops the stage before a script is
    // started.
    EXPECT_EQ(ScanProbe().norCalls, 0);

    err = std::make_unique<CSSDErrorCode>();
    in.err = err.get();
    CSeamStage stage(in, 8);
    EXPECT_EQ(stage.RunScanScripts(), 0);
    EXPECT_EQ(err->GetFirstErrorCode(), 0) << "an unknown type fails without an error of its own";
}

TEST_F(ScanStageTest, ScriptBranchesBehindTheSeams) {
    const struct {
        BYTE type;
        const char* key;
    } cases[] = {{0, "LOW_SCAN1"}, {1, "FAST_CONCURRENT"}, {2, "ERASE_S_HIGH_SCAN"}, {6, "LOAD_DEVINFO_SCAN"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The script is stored under the key that belongs to the type, and its probe is a new
        // copy. A stage that looked up a key not installed so far would find no script and fail.
        Script(c.key);
        // Needed in each round, because the check below expects exactly one call and the counter
        // would otherwise add up over the cases.
        ScanProbe().norCalls = 0;
        CSeamStage stage(in, c.type);
        EXPECT_EQ(stage.RunScanScripts(), 1);
        EXPECT_EQ(ScanProbe().norCalls, 1);
        EXPECT_EQ(stage.devInfoSteps, c.type == 6 ? 1 : 0);
    }
    EXPECT_EQ(err->GetFirstErrorCode(), 0);

    // Type 2 with table lists restored from the drive: no script.
    ScanProbe().norCalls = 0;
    CSeamStage restored(in, 2);
    restored.restored = true;
    EXPECT_EQ(restored.RunScanScripts(), 1);
    EXPECT_EQ(ScanProbe().norCalls, 0);
    // This path still switches the drive's code, but to G3 SCAN and not to the RDT_SCAN that the
    // script runs use.
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN");
}

TEST_F(ScanStageTest, SwitchAndOfflineRefusals) {
    Conf()->SetScanType(4);
    Script("ERASE");
    // The request state is read, changed and written back as a whole, so the other fields keep the
    // values the drive has at this point.
    auto st = simDrive->VendorRequests();
    st.refuseDontOffline = true;
    simDrive->SetVendorRequests(st);
    CScanStage refused(in);
    EXPECT_EQ(refused.RunScanScripts(), 0);
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(24));
    // The refused request ends the run before the script, so the probe is not called although the
    // script is installed and would pass.
    EXPECT_EQ(ScanProbe().norCalls, 0);

    err = std::make_unique<CSSDErrorCode>();
    in.err = err.get();
    st.refuseDontOffline = false;
    simDrive->SetVendorRequests(st);
    // Puts the drive back under a code that the stage has to leave. The fault set next can then
    // make the switch fail.
    simDrive->SetRunningCode("CODE");
    simDrive->InjectFault(Fault::ChangeRamRead, -1);
    // A new code manager starts without errors from the first half of the test, so the first error
    // read from it below belongs to the failed switch.
    code = std::make_unique<CCodeManage>("", 0);
    ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
    in.code = code.get();
    CScanStage noSwitch(in);
    EXPECT_EQ(noSwitch.RunScanScripts(), 0);
    // The failure shows up at two levels. The code manager's own first error is recorded first,
    // looked up by its part name and number, and the stage then adds its index 4 as the last one.
    EXPECT_EQ(err->GetFirstErrorCode(), static_cast<short>(LookupErrNo(code->GetPartNameOfFirstErr(),
                                                                       code->GetFirstErrorCode())));
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(4));
}

// Saving starts from SaveDevInfo() and not from RunScanScripts(), and needs no scan type. It runs
// the SAVE_DEVINFO_SCAN script while the drive stays under its present code.
TEST_F(ScanStageTest, SaveDevInfoRunsItsScriptWithoutDevices) {
    Script("SAVE_DEVINFO_SCAN");
    CScanStage stage(in);
    stage.SaveDevInfo();
    EXPECT_EQ(ScanProbe().norCalls, 1);
    EXPECT_TRUE(simDrive->Jumps().empty()) << "no code switch for saving";
    EXPECT_EQ(err->GetFirstErrorCode(), 0) << "its outcome is not used";
}

}  // namespace

namespace {

// Only the steps before the script pass by hand; the record steps are the stage's own.
class CRecordStepStage : public CTypedStage {
public:
    using CTypedStage::CTypedStage;

protected:
    bool ShallowGrimpell() override { return true; }
    bool GoCacheScan() override { return true; }
};

TEST_F(ScanStageTest, LoadedRecordGivesSlcNumbersAndWear) {
    Script("LOAD_DEVINFO_SCAN");
    std::vector<std::tuple<BYTE, BYTE, BYTE>> dies;
    ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* l = GetLunDevInfo(slc.get(), ch, ce, lun);
        // Gives each die its own number as long as CE and LUN stay below 4, so a mix-up of dies
        // shows up in the table. Channel 1, CE 1, LUN 1 gets 10 + 16 + 4 + 1 = 31.
        l->wSlcBlkNo = static_cast<WORD>(10 + ch * 16 + ce * 4 + lun);
        // The wear depends on the block number, so an entry stored at the wrong place is noticed:
        // block 5 gets 6.
        for (auto& b : l->blocks) b.wWearCnt = static_cast<WORD>(b.wBlkNo + 1);
        dies.emplace_back(ch, ce, lun);
        return true;
    });
    ASSERT_FALSE(dies.empty());

    // Neither the SLC table nor the wear table has been set in the inputs yet, and the record
    // steps fail without them.
    CRecordStepStage bare(in, 6);
    EXPECT_EQ(bare.RunScanScripts(), 0) << "no tables to fill";
    EXPECT_EQ(err->GetFirstErrorCode(), 0) << "and no error code of its own";

    CSlcBlkTable table;
    BufferTable wear(1);
    in.slcTable = &table;
    in.wearTable = &wear;
    CRecordStepStage stage(in, 6);
    ASSERT_EQ(stage.RunScanScripts(), 1);
    for (auto [ch, ce, lun] : dies) EXPECT_EQ(table.Get(ch, ce, lun), 10u + ch * 16 + ce * 4 + lun);
    const auto [ch0, ce0, lun0] = dies.front();
    // The wear entry is looked up by channel and CE, without the LUN.
    const scan::RdtRecordEntry* e = scan::RdtTableEntry(wear, ch0, ce0);
    ASSERT_NE(e, nullptr);
    // Wear counts are 16-bit little-endian values in block order, so block 5 starts at byte 2 * 5
    // = 10 and holds 5 + 1 = 6.
    EXPECT_EQ(LeLoad16(e->data.data(), 2 * 5), 6);

    // A number at the block count makes the step, and the stage, fail.
    GetLunDevInfo(slc.get(), ch0, ce0, lun0)->wSlcBlkNo =
        static_cast<WORD>(GetLunDevInfo(slc.get(), ch0, ce0, lun0)->blocks.size());
    // Block numbers run from 0 to the count minus one, so a number equal to the count is the
    // smallest one out of range.
    CRecordStepStage broken(in, 6);
    EXPECT_EQ(broken.RunScanScripts(), 0);
    EXPECT_EQ(err->GetFirstErrorCode(), 0);
}

TEST_F(ScanStageTest, RandomBadBlocksAfterTheScript) {
    Script("FAST_CONCURRENT");
    PublicW32::IIniFile ini(CSettingConf::GetPrivateCfgPath());
    ini.WriteString("DEBUG", "ENABLE_RANDOM_BADBLK", "TRUE");
    ini.WriteString("DEBUG", "RANDOM_BADBLK_NUM", "12");
    // Clears the flags in both records first, so a 0xFD found after the run was put there by the
    // random marking or by the merge.
    ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        for (auto& b : GetLunDevInfo(normal.get(), ch, ce, lun)->blocks) b.byFlag = 0;
        for (auto& b : GetLunDevInfo(slc.get(), ch, ce, lun)->blocks) b.byFlag = 0;
        return true;
    });
    // A fixed seed makes the choice of blocks repeatable, so a failure can be reproduced.
    in.randomSeed = 42;
    CRecordStepStage stage(in, 1);
    ASSERT_EQ(stage.RunScanScripts(), 1);
    std::size_t marked = 0, mergedIntoB = 0;
    ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        const auto& a = GetLunDevInfo(normal.get(), ch, ce, lun)->blocks;
        const auto& b = GetLunDevInfo(slc.get(), ch, ce, lun)->blocks;
        for (std::size_t i = 0; i < a.size(); ++i) {
            marked += a[i].byFlag == 0xFD;
            // The size check comes first because record B may list fewer blocks than record A. A
            // block counts only if both records carry the mark at the same index.
            mergedIntoB += i < b.size() && a[i].byFlag == 0xFD && b[i].byFlag == 0xFD;
        }
        return true;
    });
    EXPECT_EQ(marked, 12u);
    EXPECT_EQ(mergedIntoB, 12u) << "the merge carries A's marks into B";

    // No valid die to spread over: 53.
    normal->model.byValidChannelNum = 0;
    CRecordStepStage refused(in, 1);
    EXPECT_EQ(refused.RunScanScripts(), 0);
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(53));
}

}  // namespace

namespace {

TEST_F(ScanStageTest, ShallowCheckAndCacheScanGateTheScript) {
    Script("FAST_CONCURRENT");
    // Builds a stage with no seams, so the shallow check and the cache scan really run. The new
    // error object makes the codes read afterwards those of this run alone.
    const auto run = [&](BYTE type) {
        err = std::make_unique<CSSDErrorCode>();
        in.err = err.get();
        CTypedStage stage(in, type);
        return stage.RunScanScripts();
    };
    // The passing run comes first as a baseline: the same script and settings work, so the later
    // failures come from the one drive state changed before them.
    ASSERT_EQ(run(1), 1);
    EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN") << "the script runs under the scan code after the check";
    EXPECT_EQ(root.ReadFile("UI_3/log/stage_run/ShallowErase.bin").size(), 512u);

    // A failed die of record A: 63, no script.
    std::pair<BYTE, BYTE> die{0xFF, 0xFF};
    ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        // The drive names a die by channel and by its position within that channel, counted over
        // the CEs. With 2 LUNs per chip, CE 1 and LUN 0 give 1 * 2 + 0 = 2.
        die = {ch, static_cast<BYTE>(ce * flash->m_tFlashParam.byLunOfChip + lun)};
        // Returning false ends the walk, so the first populated die is the one taken.
        return false;
    });
    // The start value 0xFF would still be here if the record had no populated die, and the drive
    // would then be told to fail a die that does not exist.
    ASSERT_NE(die.first, 0xFF);
    TarqSim::fw::VendorRequestState st = simDrive->VendorRequests();
    st.shallowFailedDies = {die};
    simDrive->SetVendorRequests(st);
    ScanProbe().norCalls = 0;
    EXPECT_EQ(run(1), 0);
    EXPECT_EQ(err->GetFirstErrorCode(), Drenvik(63));
    EXPECT_EQ(ScanProbe().norCalls, 0);
    // The failed die has to be withdrawn, or the runs below would stop at the shallow check with
    // 63 before they reach the cache scan.
    st.shallowFailedDies.clear();
    simDrive->SetVendorRequests(st);

    // Cache-scan controllers: a failing result (kept as a file) or a spoiled check word give 55.
    ASSERT_TRUE(Conf()->SetCsBtCoreType(3));
    ASSERT_EQ(run(1), 1);
    EXPECT_GE(simDrive->VendorRequests().cacheScanStarts, 1u);
    st = simDrive->VendorRequests();
    st.cacheScanResult = 9;
    simDrive->SetVendorRequests(st);
    EXPECT_EQ(run(1), 0);
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(55));
    EXPECT_EQ(root.ReadFile("UI_3/log/stage_run/GoCacheScan.bin").substr(0, 1), std::string(1, '\x09'));
    // Empties the file left by the failing result, so that the last check can tell whether the
    // spoiled check word wrote anything.
    root.WriteFile("UI_3/log/stage_run/GoCacheScan.bin", "");
    st.cacheScanResult = 0;
    st.spoilCacheCheck = true;
    simDrive->SetVendorRequests(st);
    EXPECT_EQ(run(1), 0);
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(55));
    EXPECT_TRUE(root.ReadFile("UI_3/log/stage_run/GoCacheScan.bin").empty()) << "only a failing result is kept";
    // Puts the core type back, so the cache scan switched on here does not outlast the test.
    ASSERT_TRUE(Conf()->SetCsBtCoreType(0));
}

// The RDT-result stage on the records of an RDT scan: loop counts other than
// those the drive ran stop it with 173 while the check is on; with the counts
// it ran the stage passes, its verdicts on record A and its blocks listed.
TEST_F(ScanStageTest, RdtResultStageChecksTheLoopCountsTheDriveRan) {
    const testsupport::RdtScannedDrive& scanned = testsupport::GetRdtScannedDrive("B27A-4x2x2x2");
    // The command object goes before the drive beneath it is replaced. OpenCmd() then makes a new
    // one, and rec and the code manager must be given it as well, since both still hold the old
    // pointer.
    cmd.reset();
    simDrive = testsupport::MakeRdtScannedSimDrive(scanned, 2);
    OpenCmd();
    rec.pCmd = cmd.get();
    // The code manager of the fixture held the command object just replaced.
    code = std::make_unique<CCodeManage>("", 0);
    ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
    in.code = code.get();
    simDrive->SetRunningCode("RDT_SCAN");
    testsupport::CDirectRdtManage mgr(flash.get(), ext, cmd.get());
    BufferTable records;
    ASSERT_TRUE(BuildRdtRecordTable(rec.tChannelModel, rec.tCeModel, mgr, records));
    auto result = std::make_unique<RdtResultRecord>();
    std::vector<_STR_RDT_INFO_BLK> list;
    in.advanceRdt = &records;
    in.rdtResult = result.get();
    in.rdtList = &list;
    const auto run = [&](int slcLoops, bool check) {
        // Works on a copy of the settings and stores it back, so that CHECK_RDT_LOOP is the only
        // one of them that changes.
        _STR_FAE_SET fae = Conf()->GetFaeSet();
        fae.CHECK_RDT_LOOP = check ? 1 : 0;
        EXPECT_TRUE(Conf()->SetFaeSet(fae));
        SetParam("RDT", "SLC_LOOP", std::to_string(slcLoops));
        // The TLC count is the drive's own in every run, so a mismatch can come only from the SLC
        // count passed in.
        SetParam("RDT", "TLC_LOOP", std::to_string(scanned.rdt.tlcLoops));
        err = std::make_unique<CSSDErrorCode>();
        in.err = err.get();
        CTypedStage stage(in, 5);
        const int ok = stage.RunScanScripts();
        return std::make_pair(ok, err->GetFirstErrorCode());
    };
    const int ran = scanned.rdt.slcLoops;
    EXPECT_EQ(run(ran + 1, true), std::make_pair(0, Drenvik(173)));
    // Drops whatever the refused run may have listed, so the check at the end speaks for the later
    // runs.
    list.clear();
    EXPECT_EQ(run(ran, true), std::make_pair(1, short{0})) << "the drive's own counts pass the whole stage";
    // The RDT verdicts reach record A, and the RDT blocks the list.
    std::size_t verdicts = 0;
    ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        // Flags 250 to 253 are the range counted as RDT verdicts. The number found depends on the
        // scanned drive, so the test asks only for more than none.
        for (const auto& b : GetLunDevInfo(normal.get(), ch, ce, lun)->blocks) verdicts += b.byFlag >= 250 && b.byFlag <= 253;
        return true;
    });
    EXPECT_GT(verdicts, 0u);
    EXPECT_FALSE(list.empty());
    // With the check off the same wrong count must not give 173. The run's result is left open, as
    // only the missing code matters here.
    EXPECT_NE(run(ran + 1, false).second, Drenvik(173));
}

}  // namespace

namespace {

// The scan kinds that run a plug-in of the station, whole: a fresh drive's
// low scan (kind 0) marks the blocks whose first page reads too many zero
// bits and no other; kind 6 loads the records a port's test-scan folder
// keeps and takes the SLC block numbers and wear from record B.
TEST_F(ScanStageTest, LowScanAndSavedRecordKindsRunTheirPlugins) {
    cmd.reset();
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 5);
    for (auto& die : setup.defects) {
        // The model's bad columns and factory-bad blocks are removed from each die, so the zero
        // bits placed below are the sole reason for a block to be marked.
        die.badColumns.clear();
        die.factoryBad.clear();
    }
    simDrive = testsupport::MakeSimDrive(setup, 2);
    OpenCmd();
    rec.pCmd = cmd.get();
    simDrive->SetRunningCode("CODE");
    code = std::make_unique<CCodeManage>("", 0);
    ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
    in.code = code.get();
    testsupport::InstallScanPlugin(root, "Fennaly");
    testsupport::InstallScanPlugin(root, "Lurbant");

    // Zero-bit threshold 40 over 600 bytes of the first page.
    LeStore16(normal->threshold.data(), 7, 40);
    // Both values are 16-bit and sit next to each other: 40 in bytes 7 and 8, 600 in bytes 9 and
    // 10.
    LeStore16(normal->threshold.data(), 9, 600);
    normal->threshold[2] = 0;
    normal->threshold[5] = 0;
    using Block = std::tuple<BYTE, BYTE, BYTE, DWORD>;
    // The two blocks expected to be marked, as channel, CE, LUN and block. They lie on different
    // dies and get 64 zero bits in the first page, well over the threshold of 40.
    const std::set<Block> zeroed = {{0, 0, 0, 10}, {3, 1, 1, 200}};
    for (const Block& z : zeroed)
        simDrive->WithScanFirmware([&z](TarqSim::fw::CScanBlockHandler& f) {
            f.SetZeroBits(std::get<0>(z), std::get<1>(z), std::get<2>(z), std::get<3>(z), 0, 64);
        });
    // The counter-example: block 30 of another die gets 39 zero bits, one below the threshold, and
    // must stay unmarked.
    simDrive->WithScanFirmware([&](TarqSim::fw::CScanBlockHandler& f) { f.SetZeroBits(1, 0, 1, 30, 0, 39); });
    CTypedStage low(in, 0);
    ASSERT_EQ(low.RunScanScripts(), 1) << err->GetFirstErrorKey() << " " << err->GetFirstErrorCode();
    std::set<Block> marked;
    std::size_t others = 0;
    ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        const auto& blocks = GetLunDevInfo(normal.get(), ch, ce, lun)->blocks;
        for (DWORD b = 0; b < blocks.size(); ++b) {
            if (blocks[b].byFlag == 0xFD) marked.insert({ch, ce, lun, b});
            else others += blocks[b].byFlag != 0;
        }
        return true;
    });
    // Comparing whole sets catches both a missed block and one marked wrongly, such as the block
    // with 39 zero bits.
    EXPECT_EQ(marked, zeroed);
    EXPECT_EQ(others, 0u);

    // Kind 6: the records as a port's test-scan folder keeps them.
    std::vector<std::tuple<BYTE, BYTE, BYTE>> dies;
    ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* l = GetLunDevInfo(slc.get(), ch, ce, lun);
        // Starts at 20 where the seam test starts at 10, and is again distinct per die: channel 1,
        // CE 1, LUN 1 gets 20 + 16 + 4 + 1 = 41.
        l->wSlcBlkNo = static_cast<WORD>(20 + ch * 16 + ce * 4 + lun);
        for (auto& b : l->blocks) b.wWearCnt = static_cast<WORD>(b.wBlkNo + 3);
        dies.emplace_back(ch, ce, lun);
        return true;
    });
    // Every CE keeps its 16 high-table addresses beside its LUN files, and a
    // record that keeps page statuses has one per page.
    for (_STR_DEVICE_INFO* r : {normal.get(), slc.get()})
        ForEachPopulated(r, [&](BYTE ch, BYTE ce, BYTE lun) {
            // The walk goes by LUN while this list belongs to the CE, so it is set again for each
            // LUN of a CE, with the same values.
            r->ceLists[ch][ce].assign(16, 0x100u * ch + ce);
            CLunDevInfo* l = GetLunDevInfo(r, ch, ce, lun);
            if (r->option[1] != 0)
                for (auto& b : l->blocks) b.pageStatus.assign(l->wPagePerBlk, 0);
            return true;
        });
    SetParam("TEST_PROCEDURE", "IS_NEED_LOG_FILE", "True");
    // The folder of the drive's physical disk number.
    const std::string folder =
        root.HostPath("UI_3/log/testScanDir/Scan_" + std::to_string(rec.byPhyDiskNo)) + "/";
    testsupport::WriteDeviceInfoTree(*slc, folder);
    testsupport::WriteDeviceInfoTree(*normal, folder);
    // Wipes the numbers and the wear from memory once the files are written. What the stage puts
    // into the tables below must then have been loaded from the folder.
    ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* l = GetLunDevInfo(slc.get(), ch, ce, lun);
        l->wSlcBlkNo = 0;
        for (auto& b : l->blocks) b.wWearCnt = 0;
        return true;
    });
    CSlcBlkTable table;
    BufferTable wear(1);
    in.slcTable = &table;
    in.wearTable = &wear;
    CTypedStage saved(in, 6);
    ASSERT_EQ(saved.RunScanScripts(), 1) << err->GetFirstErrorKey() << " " << err->GetFirstErrorCode();
    for (auto [ch, ce, lun] : dies) EXPECT_EQ(table.Get(ch, ce, lun), 20u + ch * 16 + ce * 4 + lun);
    const auto [ch0, ce0, lun0] = dies.front();
    const scan::RdtRecordEntry* e = scan::RdtTableEntry(wear, ch0, ce0);
    ASSERT_NE(e, nullptr);
    // Block 5 was saved with a wear of 5 + 3 = 8, and its 16-bit count starts at byte 10 of the
    // entry.
    EXPECT_EQ(LeLoad16(e->data.data(), 2 * 5), 8);
}

}  // namespace
