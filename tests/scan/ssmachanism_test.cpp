// The scan-script runner: scripts, plug-in loading and its refusals, the
// normal-scan call and its error codes, the pre-scan walk, two ports at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <lua5.2/lua.hpp>

#include "common/ErrorCode.h"
#include "platform/logsink.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/path.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/SSMachanism.h"
#include "tests/scan/probe/ScanProbe.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/TempToolRoot.h"

// Runs Lua scan scripts through CSSMachanism and checks three things: the run's result, the codes
// left in two separate error stores, and what the probe plug-ins were called with. A test sets the
// probes' answers in one process-wide control block, installs a probe under a fresh name, runs a
// script that names it, then reads the block back. Because that block is shared by all tests and
// threads, the fixture resets it before each of its tests. The pre-scan tests build on the same
// fixture and add a small drive model, a flash configuration and a work record.
extern "C" __attribute__((visibility("default"))) ScanProbeControl* ScanProbeControlBlock() {
    static ScanProbeControl control;
    return &control;
}

namespace {

namespace fs = std::filesystem;

std::string ProbeFile(const std::string& build) { return std::string(STATION_SCAN_PROBE_DIR) + "/lib" + build + ".so"; }

// Cached plug-ins outlive a test, so every test installs its probes under names of its own.
std::string FreshName(const std::string& base) {
    // One counter serves every base name, so successive calls may give NorProbe0, then PreProbe1.
    // No number comes twice in a process.
    static std::atomic<int> n{0};
    return base + std::to_string(n++);
}

// Puts the control block back to plug-ins that succeed and have no recorded calls. The lock is
// needed because probes may be called from several threads.
void ResetProbe() {
    ScanProbeControl& c = ScanProbe();
    std::lock_guard<std::mutex> lock(c.lock);
    // Three conventions meet in these tests. A plug-in answers 1 for success, NorScan and PreScan
    // then give the script 0, and RunScanScript returns 1. A failing plug-in answers 0, the script
    // gets 1, and a main that returns this 1 makes the run return 0.
    c.result = 1;
    c.code = 0;
    c.throwIt = false;
    c.norCalls = 0;
    c.norRecords.clear();
    c.norDataDirs.clear();
    c.preResult = 1;
    c.resultFill = 0;
    c.switchOffAfter = 0;
    // Drops a pointer into an earlier test's fixture, whose record no longer exists.
    c.offRecord = nullptr;
    c.works.clear();
}

// Fixture whose param and ctx hold raw pointers to its other members, so one object owns
// everything a run touches.
class ScanScriptTest : public testsupport::ToolRootTest {
protected:
    void SetUp() override {
        ResetProbe();
        // Zeroing must come before the fields are set. It also supplies the terminator for script
        // paths, since strncpy writes none when the path fills all SCAN_PATH_LEN - 1 characters.
        std::memset(&param, 0, sizeof(param));
        // Taken on the thread that will run the script; the two-port test likewise reads it inside
        // each of its threads.
        param.dwThreadId = CurrentScanThreadId();
        param.pDevInfoA = &recordA;
        param.pDevInfoB = &recordB;
        param.pErrorCode = &errors;
        std::strcpy(param.szDataDir, "probe-data");
        ctx = {&param, nullptr, &norObj};
    }

    // Returns the name that the script has to pass to NorScan or PreScan, not a file path.
    std::string Install(const std::string& build) {
        const std::string name = FreshName(build);
        testsupport::InstallScanPluginAs(plat::ToolRoot(), ProbeFile(build), name);
        return name;
    }

    // Runs a script text; the runner has its own error store.
    int Run(const std::string& script) {
        const std::string path = root.WriteFile("script/s.lua", script);
        std::strncpy(param.szScriptPath, path.c_str(), SCAN_PATH_LEN - 1);
        // Each run gets a new runner, but runnerErrors and errors live as long as the fixture. A
        // test that runs several scripts resets them itself where an older code would blur the
        // check.
        CSSMachanism runner(&runnerErrors);
        return runner.RunScanScript(&ctx, "");
    }

    _STR_DEVICE_INFO recordA, recordB;
    // errors travels in param and takes the plug-in's codes and 901 or 902; runnerErrors belongs
    // to the runner and takes the "SCAN" codes 1 to 3.
    CErrorCode errors, runnerErrors;
    _STR_SCAN_PARAM param;
    _STR_NORSCAN_OBJ norObj{nullptr, nullptr};
    _STR_SCAN_CTX ctx{};
};

TEST_F(ScanScriptTest, MainResultDecidesAndEveryFailureHasItsCode) {
    struct Case {
        const char* script;
        int result;
        short code;  // the runner's last "SCAN" code, -1 none
    };
    // Code 1 is a script that fails to load or raises at top level, 2 a main that is absent or
    // raises, 3 a main that returned 1. Fractions are cut, so 1.9 counts as 1, and so does the
    // string '1'. 4294967297 is 2^32 + 1: it would become 1 if narrowed to 32 bits, yet it must
    // pass.
    const Case cases[] = {
        {"function main() return 1 end", 0, 3},
        {"function main() return 1.9 end", 0, 3},
        {"function main() return '1' end", 0, 3},
        {"function main() return 0 end", 1, -1},
        {"function main() return 2 end", 1, -1},
        {"function main() return -0.5 end", 1, -1},
        {"function main() end", 1, -1},
        {"function main() return nil end", 1, -1},
        {"function main() return 'abc' end", 1, -1},
        {"function main() return {} end", 1, -1},
        {"function main() return 0/0 end", 1, -1},
        {"function main() return 1/0 end", 1, -1},
        {"function main() return 4294967297 end", 1, -1},
        {"error('top')\nfunction main() return 0 end", 0, 1},
        {"this is not lua", 0, 1},
        {"x = 1", 0, 2},
        {"function main() error('inside') end", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        runnerErrors = CErrorCode();
        EXPECT_EQ(Run(c.script), c.result);
        if (c.code >= 0) {
            EXPECT_EQ(runnerErrors.GetFirstErrorKey(), "SCAN");
            EXPECT_EQ(runnerErrors.GetLastErrorCode(), c.code);
        } else {
            EXPECT_EQ(runnerErrors.GetFirstErrorKey(), "");
        }
        // The run must take its parameter entry out again on every path, including scripts that
        // never load.
        EXPECT_EQ(ParamMag().Count(), 0u);
    }
}

// A precompiled chunk of a script whose main passes.
std::string CompiledPassingScript() {
    // No libraries are opened, because the script is only compiled here and never run.
    lua_State* L = luaL_newstate();
    std::string out;
    EXPECT_EQ(luaL_loadstring(L, "function main() return 0 end"), LUA_OK);
    // Dumps the function luaL_loadstring left on top of the stack. The writer may be called many
    // times with pieces, so it appends; returning 0 tells Lua to go on.
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t n, void* ud) {
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
            return 0;
        },
        &out);
    lua_close(L);
    return out;
}

TEST_F(ScanScriptTest, PrecompiledChunksAreRefused) {
    // This main returns 0 and would pass if it were loaded, so a failed run can only come from
    // refusing the chunk.
    const std::string binary = CompiledPassingScript();
    ASSERT_EQ(binary.substr(0, 4), "\x1bLua");
    std::vector<std::string> log;
    plat::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(Run(binary), 0);
    // The sink refers to the local log vector and must be removed before that goes out of scope.
    plat::SetLogSink(nullptr);
    EXPECT_EQ(runnerErrors.GetLastErrorCode(), 1);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("binary chunk"), std::string::npos) << log[0];

    // Nor does a text script get one in through the loaders; text still loads,
    // and an environment passed as nil is still passed.
    const std::string bin = root.WriteFile("script/b.luac", binary);
    runnerErrors = CErrorCode();
    // Each check returns 1 when it is broken, so a passing run means all held. loadfile and load
    // report refusal as nil, while dofile raises and needs pcall. With a nil environment, reading
    // x raises; had the nil been dropped, x would be looked up in the globals and the call would
    // succeed.
    EXPECT_EQ(Run("function main()\n"
                  "  if loadfile('" + bin + "') ~= nil then return 1 end\n"
                  "  if pcall(dofile, '" + bin + "') then return 1 end\n"
                  "  if load(string.dump(function() end)) ~= nil then return 1 end\n"
                  "  if load('return 5')() ~= 5 then return 1 end\n"
                  "  if pcall(load('return x', 'c', 't', nil)) then return 1 end\n"
                  "  return 0\n"
                  "end"),
              1);
    EXPECT_EQ(runnerErrors.GetFirstErrorKey(), "");
}

TEST_F(ScanScriptTest, MissingScriptFailsWithoutMain) {
    std::strcpy(param.szScriptPath, (root.Host() + "/none.lua").c_str());
    CSSMachanism runner(&runnerErrors);
    EXPECT_EQ(runner.RunScanScript(&ctx, ""), 0);
    EXPECT_EQ(runnerErrors.GetLastErrorCode(), 1);
    EXPECT_EQ(ParamMag().Count(), 0u);
}

TEST_F(ScanScriptTest, NorScanPassesTheContextsObjects) {
    const std::string name = Install("NorProbe");
    EXPECT_EQ(Run("function main() return NorScan('" + name + "') end"), 1);
    ScanProbeControl& c = ScanProbe();
    ASSERT_EQ(c.norCalls, 1);
    // Compares addresses: the plug-in must receive the caller's own record, not a copy.
    EXPECT_EQ(c.norRecords[0], &recordA);
    EXPECT_EQ(c.norDataDirs[0], static_cast<const char*>(param.szDataDir));
    EXPECT_EQ(errors.GetLastErrorCode(), 0);
}

TEST_F(ScanScriptTest, FailedNorScanRecordsPluginCodeOr902) {
    const std::string name = Install("NorProbe");
    const std::string script = "function main() return NorScan('" + name + "') end";
    ScanProbe().result = 0;
    // Code 0 means the plug-in gives no reason of its own, so the runner records 902 for it.
    ScanProbe().code = 0;
    EXPECT_EQ(Run(script), 0);
    EXPECT_EQ(errors.GetLastErrorCode(), 902);

    errors = CErrorCode();
    ScanProbe().code = 57;
    EXPECT_EQ(Run(script), 0);
    EXPECT_EQ(errors.GetFirstErrorCode(), 57);

    // A first error already there stays and nothing is recorded.
    errors = CErrorCode();
    errors.SetErrorCode(12);
    EXPECT_EQ(Run(script), 0);
    EXPECT_EQ(errors.GetFirstErrorCode(), 12);
    EXPECT_EQ(errors.GetLastErrorCode(), 12);

    // A throwing plug-in is a failed scan.
    errors = CErrorCode();
    // The probe's code is still 57 from above, so ending with 902 shows that the throw came before
    // that code was recorded.
    ScanProbe().throwIt = true;
    EXPECT_EQ(Run(script), 0);
    EXPECT_EQ(errors.GetLastErrorCode(), 902);
}

TEST_F(ScanScriptTest, FormMismatchIsRefusedWithoutACall) {
    const std::string nor = Install("NorProbe");
    const std::string pre = Install("PreProbe");
    // Refusals carry the code of the function the script called: 901 for PreScan, 902 for NorScan.
    EXPECT_EQ(Run("function main() return PreScan('" + nor + "') end"), 0);
    EXPECT_EQ(errors.GetLastErrorCode(), 901);
    EXPECT_EQ(ScanProbe().norCalls, 0);
    EXPECT_EQ(Run("function main() return NorScan('" + pre + "') end"), 0);
    EXPECT_EQ(errors.GetLastErrorCode(), 902);
    EXPECT_TRUE(ScanProbe().works.empty());
    // Without a declared form the script's choice stands.
    const std::string noForm = Install("NorProbeNoForm");
    EXPECT_EQ(Run("function main() return NorScan('" + noForm + "') end"), 1);
    EXPECT_EQ(ScanProbe().norCalls, 1);
}

TEST_F(ScanScriptTest, NamesThatCouldLeaveThePluginFolderAreRefused) {
    // A library planted where "../x" would lead.
    const std::string planted = FreshName("Planted");
    fs::create_directories(testsupport::ScanPluginFolder(root.Host()));
    fs::copy_file(ProbeFile("NorProbe"), root.Host() + "/public/dll/release/lib" + planted + ".so");
    for (const std::string& name : {"../" + planted, "/" + planted, std::string("a\\b"), std::string(""),
                                    std::string(65, 'a'), std::string("a b")}) {
        SCOPED_TRACE(name);
        // Long brackets keep the backslash of a\b literal; in a quoted Lua string \b would turn
        // into a backspace.
        EXPECT_EQ(Run("function main() return NorScan([[" + name + "]]) end"), 0);
        // A refused name must not leave an entry in the plug-in cache.
        EXPECT_EQ(LibMag().FindLib(name), -1);
    }
    EXPECT_EQ(ScanProbe().norCalls, 0);
    // 64 characters is the longest name accepted; the loop above refuses 65.
    EXPECT_TRUE(IsValidScanLibName(std::string(64, 'a')));
    EXPECT_TRUE(IsValidScanLibName("Gr_im-9"));
}

TEST_F(ScanScriptTest, LinkOutOfThePluginFolderIsRefused) {
    const std::string name = FreshName("Linked");
    fs::create_directories(testsupport::ScanPluginFolder(root.Host()));
    // The link has a valid name and leads to a loadable probe, so only the place it points to can
    // cause the refusal.
    fs::create_symlink(ProbeFile("NorProbe"), testsupport::ScanPluginFolder(root.Host()) + "/lib" + name + ".so");
    EXPECT_EQ(Run("function main() return NorScan('" + name + "') end"), 0);
    EXPECT_EQ(ScanProbe().norCalls, 0);
}

TEST_F(ScanScriptTest, PluginFolderOutsideTheToolRootIsRefused) {
    const std::string outside = root.TempBase() + "/elsewhere";
    const std::string name = FreshName("Outside");
    testsupport::InstallScanPluginAs(outside, ProbeFile("NorProbe"), name);
    const std::string path = root.WriteFile("script/s.lua", "function main() return NorScan('" + name + "') end");
    std::strncpy(param.szScriptPath, path.c_str(), SCAN_PATH_LEN - 1);
    // This runner has no error store, so the refusal must also work without one.
    CSSMachanism runner;
    EXPECT_EQ(runner.RunScanScript(&ctx, testsupport::ScanPluginFolder(outside)), 0);
    EXPECT_EQ(ScanProbe().norCalls, 0);
}

TEST_F(ScanScriptTest, MissingPluginIsRetriedOnceInstalled) {
    const std::string name = FreshName("Late");
    const std::string script = "function main() return NorScan('" + name + "') end";
    EXPECT_EQ(Run(script), 0);
    // The failed load must not be cached, or the second run would not see the file installed in
    // between.
    EXPECT_EQ(LibMag().FindLib(name), -1);
    testsupport::InstallScanPluginAs(root.Host(), ProbeFile("NorProbe"), name);
    EXPECT_EQ(Run(script), 1);
    EXPECT_GE(LibMag().FindLib(name), 0);
    // Another letter case is another entry: there is no such file here.
    std::string upper = name;
    upper[0] = 'l';
    EXPECT_EQ(LibMag().FindLib(upper), -1);
}

TEST_F(ScanScriptTest, ArgumentsNeitherStringNorNumberGiveOne) {
    const std::string name = Install("NorProbe");
    // A wrong argument type gives 1 instead of raising, as a raised error would make the run
    // return 0. Only the last NorScan reaches the plug-in.
    EXPECT_EQ(Run("function main() if NorScan({}) ~= 1 or PreScan(nil) ~= 1 then return 1 end return NorScan('" + name +
                  "') end"),
              1);
    EXPECT_EQ(ScanProbe().norCalls, 1);
}

TEST_F(ScanScriptTest, TwoPortsAtOnceUseTheirOwnObjects) {
    const std::string name = Install("NorProbe");
    const std::string path = root.WriteFile(
        "script/s.lua", "function main() for i = 1, 20 do if NorScan('" + name + "') ~= 0 then return 1 end end end");
    // Everything one port needs; the addresses of its records later tell which port a call came
    // from.
    struct Port {
        _STR_DEVICE_INFO a, b;
        _STR_SCAN_PARAM param{};
        _STR_NORSCAN_OBJ obj{nullptr, nullptr};
        _STR_SCAN_CTX ctx{};
        int result = -1;
    };
    Port ports[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop changes it while threads start; ports and path
        // outlive the threads, which are joined below.
        threads[i] = std::thread([&, i] {
            Port& p = ports[i];
            p.param.dwThreadId = CurrentScanThreadId();
            p.param.pDevInfoA = &p.a;
            p.param.pDevInfoB = &p.b;
            std::strncpy(p.param.szScriptPath, path.c_str(), SCAN_PATH_LEN - 1);
            p.ctx = {&p.param, nullptr, &p.obj};
            p.result = CSSMachanism().RunScanScript(&p.ctx, "");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ports[0].result, 1);
    EXPECT_EQ(ports[1].result, 1);
    ScanProbeControl& c = ScanProbe();
    ASSERT_EQ(c.norCalls, 40);
    int seen[2] = {0, 0};
    // Calls of the two ports may interleave in any order, so they are counted by record address:
    // 20 each out of 40.
    for (const _STR_DEVICE_INFO* r : c.norRecords) {
        if (r == &ports[0].a) ++seen[0];
        if (r == &ports[1].a) ++seen[1];
    }
    EXPECT_EQ(seen[0], 20);
    EXPECT_EQ(seen[1], 20);
    EXPECT_EQ(ParamMag().Count(), 0u);
}

TEST(PreScanLists, BlockAndPageLists) {
    WORD blocks[128];
    BuildPreScanBlockList(1000, 1, 3, blocks);
    // One block from each tenth of the 1000, all ending in the requested digit 3: 53, 153, up to
    // 953. 0xFFFF ends the list.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(blocks[i], 53 + 100 * i) << i;
    EXPECT_EQ(blocks[10], 0xFFFF);
    BuildPreScanBlockList(1000, 1, 0, blocks);
    EXPECT_EQ(blocks[0], 50);
    // The first block ending in 0 from 151 onwards is 160, so this step is 110 instead of 100.
    EXPECT_EQ(blocks[1], 160);  // start 151
    // Two planes: d2 = 100, h = 50, start = 50 + k + 100 i.
    BuildPreScanBlockList(1000, 2, 9, blocks);
    EXPECT_EQ(blocks[0], 59);
    EXPECT_EQ(blocks[9], 959);

    WORD pages[1024];
    // The part number is found anywhere in the flash name and shortens the list to 15 pages, 0 to
    // 14; other names get 16.
    BuildPreScanPageList("X-AD5C28BA0080-Y", pages);
    EXPECT_EQ(pages[14], 14);
    EXPECT_EQ(pages[15], 0xFFFF);
    BuildPreScanPageList("OTHER", pages);
    EXPECT_EQ(pages[15], 15);
    EXPECT_EQ(pages[16], 0xFFFF);
}

TEST(PreScanLists, WorkRecordDefaults) {
    _STR_PRESCAN_WORK work;
    std::memset(&work, 0, sizeof(work));
    InitPreScanWork(work);
    // Checks byte offsets instead of members, so a shifted layout is noticed too. Words are read
    // low byte first: 0x00, 0x02 at offset 2314 give 512.
    const BYTE* b = reinterpret_cast<const BYTE*>(&work);
    auto word = [b](std::size_t off) { return static_cast<WORD>(b[off] | (b[off + 1] << 8)); };
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(b[7], 2);
    EXPECT_EQ(word(10), 0xFFFF);
    EXPECT_EQ(word(2312), 0xFFFF);
    EXPECT_EQ(word(2314), 512);
    EXPECT_EQ(word(2442), 20);
    EXPECT_EQ(word(2444), 28);
    EXPECT_EQ(word(2570), 25);
    EXPECT_EQ(word(2698), 25);
    EXPECT_EQ(word(2826), 25);
    EXPECT_EQ(b[2316], 0xFF);
    EXPECT_EQ(b[2953], 0xFF);
}

// Adds a drive with one usable channel, one CE and two LUNs of one plane each, and a context that
// carries a pre-scan object.
class PreScanTest : public ScanScriptTest {
protected:
    void SetUp() override {
        ScanScriptTest::SetUp();
        // The flash parameter file lies beside the tool root, where the station looks first.
        plat::SetToolRoot(root.Host() + "/tool");
        fs::create_directories(root.Host() + "/tool");
        root.WriteFile("public/Conf/flash.ini",
                       "[PRE0]\nFLASH_NAME=X AD5C28BA0080\nBLOCK_OF_LUN=1000\nEXTEND_BLOCK_OF_LUN=0\nPLANE_NUM=1\n");
        // All of the part's planes: the operator's choice 4.
        root.WriteFile("tool/UI_3/UI.conf", "[CFG]\nCFG_PATH=" + root.HostPath("param.conf") + "\n");
        root.WriteFile("param.conf", "[TEST_PROCEDURE]\nPLANE_NUM=4\n");
        // PRE0 selects the section of flash.ini, so the configuration files have to be written
        // before this object is built.
        flash = std::make_unique<CBaseFlashConf>("PRE0", "", "", "", "");
        param.pFlashConf = flash.get();
        InitDeviceModel(recordA.model);
        recordA.model.byChannelNum = 2;
        // Zero in the off arrays means present; only what is cleared here takes part in the walk.
        recordA.model.abyChannelOff[0] = 0;  // channel 1 off
        recordA.model.atCe[0].byCeNum = 1;
        recordA.model.atCe[0].abyCeOff[0] = 0;
        recordA.model.Lun(0, 0).byLunNum = 2;
        recordA.model.Lun(0, 0).abyLunOff[0] = 0;
        recordA.model.Lun(0, 0).abyLunOff[1] = 0;
        // The record tables are indexed by channel, CE and LUN and hold channel 0 only, so the
        // walk must not index them for the channel that is off.
        recordA.lunRecords.resize(1);
        recordA.lunRecords[0].resize(1);
        recordA.lunState.assign(1, std::vector<std::vector<std::array<BYTE, LUN_STATE_LEN>>>(1));
        for (int lun = 0; lun < 2; ++lun) {
            auto info = std::make_unique<CLunDevInfo>();
            info->planeStates.resize(1);
            recordA.lunRecords[0][0].push_back(std::move(info));
            recordA.lunState[0][0].push_back({});
        }
        InitPreScanWork(work);
        preObj = {nullptr, nullptr, &work};
        ctx.pPreScan = &preObj;
        // Comes after SetToolRoot because Install uses the current tool root, which is now the
        // tool subfolder.
        name = Install("PreProbe");
    }

    std::unique_ptr<CBaseFlashConf> flash;
    _STR_PRESCAN_WORK work{};
    _STR_PRESCAN_OBJ preObj{};
    std::string name;
};

TEST_F(PreScanTest, WalksDigitsAndPassesOfEveryLunAndStoresResults) {
    ASSERT_EQ(flash->m_tFlashParam.wBlockOfLun, 1000);
    ASSERT_EQ(flash->GetPlaneNum(0), 1);
    ScanProbe().resultFill = 0x40;
    ScanProbe().preResult = 0;
    // The script returns 1 unless PreScan gives 0, so a passing run shows that failed plug-in
    // calls alone do not make PreScan fail.
    EXPECT_EQ(Run("function main() if PreScan('" + name + "') ~= 0 then return 1 end end"), 1);
    const auto& works = ScanProbe().works;
    // 2 LUNs, 10 last digits of the block number and 2 passes make 40 calls.
    ASSERT_EQ(works.size(), 2u * 10u * 2u);
    EXPECT_EQ(errors.GetLastErrorCode(), 901);  // every failed call recorded, the walk goes on
    for (std::size_t i = 0; i < works.size(); ++i) {
        // The pass changes fastest, then the digit, then the LUN. Call 27 is LUN 1, digit 3, pass
        // 1: 27 / 20 = 1, (27 % 20) / 2 = 3, 27 % 2 = 1.
        const _STR_PRESCAN_WORK& w = works[i];
        EXPECT_EQ(w.byLun, i / 20);
        EXPECT_EQ(w.byPass, i % 2);
        const BYTE k = static_cast<BYTE>((i % 20) / 2);
        EXPECT_EQ(w.awBlock[0] % 10, k);
        EXPECT_EQ(w.awPage[14], 14);
        EXPECT_EQ(w.awPage[15], 0xFFFF);
    }
    EXPECT_EQ(works[6].awBlock[1], 153);
    // The last pass's result (filled 0x41) is stored.
    const CLunDevInfo* lun1 = recordA.lunRecords[0][0][1].get();
    // 14 result bytes go to the plane's state and 4 to the LUN's; the byte after each must stay 0.
    EXPECT_EQ(lun1->planeStates[0][0], 0x41);
    EXPECT_EQ(lun1->planeStates[0][13], 0x41);
    EXPECT_EQ(lun1->planeStates[0][14], 0);
    EXPECT_EQ(recordA.lunState[0][0][1][3], 0x41);
    EXPECT_EQ(recordA.lunState[0][0][1][4], 0);
}

TEST_F(PreScanTest, StopsWhenThePluginSwitchesTheLunOff) {
    ScanProbe().switchOffAfter = 6;  // second pass of k = 2 on LUN 0
    ScanProbe().offRecord = &recordA;
    EXPECT_EQ(Run("function main() return PreScan('" + name + "') end"), 0);
    // Neither the remaining digits nor LUN 1 are visited; a full walk would make 40 calls.
    EXPECT_EQ(ScanProbe().works.size(), 6u);
    // Code 3 shows that PreScan returned 1 to the script and did not raise, although each plug-in
    // call itself answered success.
    EXPECT_EQ(runnerErrors.GetLastErrorCode(), 3);
}

}  // namespace
