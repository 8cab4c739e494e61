// The simulated command set against a recording simulator: loading and
// binding, and what each operation hands the simulator's exports.
#include <gtest/gtest.h>

#include <cstring>

#include "deviceio/SimCMD.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "tests/deviceio/fakesim/FakePindrel.h"
#include "tests/support/SimulatorLibs.h"

namespace {

using Bytes = std::vector<BYTE>;
using SimCmdRecord::Record;

// The build passes in the directory of the fake simulator libraries. Install makes a file name
// from it, such as "/libFakePindrel.so".
const std::string kFakeDir = STATION_FAKESIM_DIR;

// Each operation should get a fresh block, because ExecFlashCmd writes its progress through the
// planes back into the one it is given.
Bytes Request(const Record& r) {
    Bytes b(SimCmdRecord::kBlockSize, 0);
    SimCmdRecord::Store(r, b.data());
    return b;
}

// A buffer for these sectors takes count x (dataLength + spareLength) bytes, so Sectors(2, 512,
// 16) goes with 1056. Channel, CE and LUN are non-zero so that a value dropped on the way to the
// simulator shows in the recorded call.
Record Sectors(BYTE count, WORD dataLength, BYTE spareLength) {
    Record r;
    r.channel = 1;
    r.ce = 2;
    r.addressByte = 1;
    r.pageAddress = 0x1234;
    r.dataArgument = 0;
    r.sectorCount = count;
    r.sectorDataLength = dataLength;
    r.spareLength = spareLength;
    return r;
}

// Runs CSimCMD against a fake library that records each export call in a state the test shares.
// Tests set the answers in that state (page, spare, busyAnswers) and then read back the calls.
// SetUp starts it empty for each test.
class SimCmdFakeTest : public testsupport::ToolRootTest {
  protected:
    void SetUp() override {
        // The fake takes the file name that RAM model 1 loads. Model 0 looks for Pindrel_d
        // instead.
        Install("FakePindrel", "RamPindrel");
        // Held for the test, so the recorder's state outlives the command set's unloads.
        m_lib = plat::LoadLibrary(root.Host() + "/public/Pindrel/libRamPindrel.so");
        // A failed assertion here ends SetUp and skips the test body, so no test runs with a null
        // fake.
        ASSERT_NE(m_lib, nullptr);
        auto state = reinterpret_cast<FnFakePindrelState>(plat::GetProcAddress(m_lib, "FakePindrelState"));
        ASSERT_NE(state, nullptr);
        fake = state();
        *fake = FakePindrelStateRec();
        cmd = std::make_unique<CSimCMD>(root.Host());
        cmd->SetRamModel(1);
    }
    void TearDown() override {
        // The command set goes first, while the library is still held and its exports can be
        // called. After FreeLibrary the pointer in fake must not be used.
        cmd.reset();
        plat::FreeLibrary(m_lib);
    }
    void Install(const std::string& built, const std::string& as) {
        testsupport::InstallLibraryAs(root, kFakeDir + "/lib" + built + ".so", as);
    }
    // Returns copies in call order, so results stay valid after fake->calls.clear(). An index
    // counts calls of this one export: Calls("SendCmd")[1] is the second command, whatever ran
    // between.
    std::vector<FakePindrelCall> Calls(const std::string& fn) const {
        std::vector<FakePindrelCall> out;
        for (const auto& c : fake->calls)
            if (c.fn == fn) out.push_back(c);
        return out;
    }
    std::vector<std::string> Sequence() const {
        std::vector<std::string> out;
        for (const auto& c : fake->calls) out.push_back(c.fn);
        return out;
    }
    // Clears the SetRefPath and FlashInit records, so a test's Sequence() starts with its own
    // operation. The assertion only leaves this helper, and the calling test would go on.
    void Open() {
        ASSERT_EQ(cmd->OpenDevice(0, "D:\\model", 0), 1);
        fake->calls.clear();
    }

    // Points to state handed out by the library, so it is not deleted here and lasts only as long
    // as m_lib.
    FakePindrelStateRec* fake = nullptr;
    std::unique_ptr<CSimCMD> cmd;

  private:
    HMODULE m_lib = nullptr;
};

}  // namespace

TEST_F(SimCmdFakeTest, BindsOncePerLoadingAndTheFirstPathWins) {
    // Ten characters of text and the terminating zero.
    BYTE id[11] = {};
    EXPECT_EQ(cmd->IdentifyDevice(id, sizeof id), 0);  // not loaded
    ASSERT_EQ(cmd->OpenDevice(3, "D:\\first", 0), 1);
    ASSERT_EQ(cmd->OpenLogDevice('E', "D:\\second", 1), 1);
    // Two opens give one pair of calls. The second finds the simulator already initialised and
    // calls no export, though its path is what GetDevicePath then reports.
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"SetRefPath", "FlashInit"}));
    EXPECT_EQ(Calls("SetRefPath")[0].path, "D:\\first");
    EXPECT_EQ(cmd->GetDevicePath(), "D:\\second");
    EXPECT_EQ(cmd->IsRealDevice(), 0);

    EXPECT_EQ(cmd->IdentifyDevice(id, 10), 0);  // exactly as long as the text
    ASSERT_EQ(cmd->IdentifyDevice(id, 11), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 10), "ZELPINDREL");
    EXPECT_EQ(id[10], 0);
    // Starts at 7 so that the zero below must have been written by the call.
    DWORD capacity = 7;
    EXPECT_EQ(cmd->GetCapacity(&capacity), 1);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
    EXPECT_EQ(cmd->GetPartNameOfFirstErr(), "");

    cmd->CloseDevice();
    // One close is enough after two opens: opens on the same command set are not counted.
    EXPECT_EQ(Sequence().back(), "FreeFlash");
    cmd->CloseDevice();  // nothing loaded: nothing more
    EXPECT_EQ(Calls("FreeFlash").size(), 1u);
    // The next open loads, hands the path over and initialises again.
    ASSERT_EQ(cmd->OpenDevice(0, "D:\\third", 0), 1);
    EXPECT_EQ(Calls("SetRefPath").back().path, "D:\\third");
    EXPECT_EQ(Calls("FlashInit").size(), 2u);
    EXPECT_TRUE(Calls("CleanUp").empty());  // looked up, never called
}

TEST_F(SimCmdFakeTest, EmptyPathLeavesTheReferenceForTheNextOpen) {
    // The library is loaded before the path is looked at, so this open fails with the exports
    // bound but the flash not initialised. The next open only has to do the second half.
    EXPECT_EQ(cmd->OpenDevice(0, "", 0), 0);
    EXPECT_TRUE(fake->calls.empty());
    BYTE id[16];
    EXPECT_EQ(cmd->IdentifyDevice(id, sizeof id), 1);  // the library stays loaded
    ASSERT_EQ(cmd->OpenDevice(0, "D:\\model", 0), 1);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"SetRefPath", "FlashInit"}));
    cmd->CloseDevice();
    EXPECT_EQ(Calls("FreeFlash").size(), 1u);
}

TEST_F(SimCmdFakeTest, MissingLibraryOrExportFailsTheOpen) {
    cmd->SetRamModel(0);  // Pindrel_d is not installed
    EXPECT_EQ(cmd->OpenDevice(0, "D:\\model", 0), 0);
    BYTE id[16];
    EXPECT_EQ(cmd->IdentifyDevice(id, sizeof id), 0);
    Bytes req = Request(Sectors(1, 512, 0));
    Bytes data(512);
    // With no library bound, an operation returns 0 instead of calling through an unset pointer.
    EXPECT_EQ(cmd->WriteParam(req.data(), data.data(), 512), 0);

    // This library is present, yet the open still fails: each export that is looked up must be
    // found, even CleanUp, which is not called.
    Install("FakePindrelNoCleanUp", "Pindrel_d");
    EXPECT_EQ(cmd->OpenDevice(0, "D:\\model", 0), 0);
    // The relative base path of another command set is refused before loading.
    CSimCMD relative("relative/root");
    relative.SetRamModel(1);
    EXPECT_EQ(relative.OpenDevice(0, "D:\\model", 0), 0);
}

TEST_F(SimCmdFakeTest, WriteSplitsSectorsIntoDataAndSpare) {
    Open();
    Record r = Sectors(2, 512, 16);
    r.modeFlag = 5;
    r.dataArgument = 64;
    Bytes req = Request(r);
    // Two sectors of 528 bytes: main at 0, spare at 512, main at 528, spare at 1040.
    Bytes buf(1056);
    // The values repeat every 256 bytes, but the spare bytes shift the second sector by 16. Its
    // main part starts with 48 (528 x 3 mod 256), while a copy that failed to skip the spare would
    // start with 0 from offset 512.
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<BYTE>(i * 3);
    ASSERT_EQ(cmd->WriteParam(req.data(), buf.data(), 1056), 1);
    // The data is handed over before the command that uses it, and the CE must be ready both
    // before the transfer and after the command.
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"CheckRBReady", "SendData", "SendCmd", "CheckRBReady"}));

    const FakePindrelCall send = Calls("SendData")[0];
    EXPECT_EQ(send.count, 1024u);
    EXPECT_EQ(send.column, 64u);
    EXPECT_EQ(send.addr.channel, 1);
    EXPECT_EQ(send.addr.ce, 2);
    EXPECT_EQ(Bytes(send.data.begin(), send.data.begin() + 512), Bytes(buf.begin(), buf.begin() + 512));
    EXPECT_EQ(Bytes(send.data.begin() + 512, send.data.end()), Bytes(buf.begin() + 528, buf.begin() + 1040));

    const FakePindrelCall c = Calls("SendCmd")[0];
    // Mode flag 5 arrives as a 1 in the lowest bit, not as 5. With mode flag 0 the raw write below
    // has that bit clear.
    EXPECT_EQ(c.flags, 0x2000001u);
    EXPECT_EQ(c.block.length, 284);
    EXPECT_EQ(c.block.addressByte, 1);
    EXPECT_EQ(c.block.pageAddress, 0x1234u);
    EXPECT_EQ(c.block.one, 1);
    // The length of one sector, while SendData's count covers both: 2 x 512 = 1024. The spare
    // total is for all sectors, 2 x 16 = 32.
    EXPECT_EQ(c.block.dataLength, 512u);
    EXPECT_EQ(c.block.totalSpare, 32);
    EXPECT_EQ(Bytes(c.block.spare, c.block.spare + 16), Bytes(buf.begin() + 512, buf.begin() + 528));
    EXPECT_EQ(Bytes(c.block.spare + 16, c.block.spare + 32), Bytes(buf.begin() + 1040, buf.end()));
    EXPECT_EQ(c.block.spare[32], 0);

    // Raw with the unit count 2: the whole buffer, no spare.
    fake->calls.clear();
    r.raw = 1;
    r.modeFlag = 0;
    req = Request(r);
    ASSERT_EQ(cmd->WriteFlash(req.data(), buf.data(), 1056), 1);
    EXPECT_EQ(Calls("SendData")[0].data, buf);
    EXPECT_EQ(Calls("SendCmd")[0].flags, 0x2000000u);
    // For a raw transfer the length comes from the unit count, 2 x 512 = 1024, and not from the
    // 1056 bytes handed over.
    EXPECT_EQ(Calls("SendCmd")[0].block.dataLength, 1024u);
    EXPECT_EQ(Calls("SendCmd")[0].block.totalSpare, 0);
    // The unit count comes from Init.
    BYTE init[4] = {8};
    ASSERT_EQ(cmd->Init(init), 1);
    ASSERT_EQ(cmd->WriteFlash(req.data(), buf.data(), 1056), 1);
    // Index 1 is the second raw write, as the calls were not cleared in between: 8 x 512 = 4096.
    EXPECT_EQ(Calls("SendCmd")[1].block.dataLength, 4096u);
}

TEST_F(SimCmdFakeTest, ReadInterleavesDataAndSpare) {
    Open();
    for (int i = 0; i < 1024; ++i) fake->page.push_back(static_cast<BYTE>(i ^ 0x5A));
    // The values run on across the sectors, so sector 0 must get 0xC0 to 0xCF and sector 1 0xD0 to
    // 0xDF.
    for (int i = 0; i < 32; ++i) fake->spare.push_back(static_cast<BYTE>(0xC0 + i));
    Bytes req = Request(Sectors(2, 512, 16));
    Bytes buf(1056, 0x11);
    ASSERT_EQ(cmd->ReadParam(req.data(), buf.data(), 1056), 1);
    // Main data and spare are fetched by separate calls, and only once the CE is ready again after
    // the command.
    EXPECT_EQ(Sequence(),
              (std::vector<std::string>{"CheckRBReady", "SendCmd", "CheckRBReady", "GetData", "ReadInfo"}));
    EXPECT_EQ(Calls("GetData")[0].count, 1024u);
    const FakePindrelCall c = Calls("SendCmd")[0];
    EXPECT_EQ(c.flags, 0x4000000u);
    EXPECT_EQ(c.block.totalSpare, 32);
    EXPECT_EQ(c.block.dataLength, 512u);

    Bytes expect;
    expect.insert(expect.end(), fake->page.begin(), fake->page.begin() + 512);
    expect.insert(expect.end(), fake->spare.begin(), fake->spare.begin() + 16);
    expect.insert(expect.end(), fake->page.begin() + 512, fake->page.end());
    expect.insert(expect.end(), fake->spare.begin() + 16, fake->spare.end());
    EXPECT_EQ(buf, expect);

    // Raw: the data as the simulator gives it, no spare read.
    fake->calls.clear();
    Record r = Sectors(2, 512, 16);
    r.raw = 1;
    req = Request(r);
    ASSERT_EQ(cmd->ReadFlash(req.data(), buf.data(), 1024), 1);
    EXPECT_TRUE(Calls("ReadInfo").empty());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1024), fake->page);
}

TEST_F(SimCmdFakeTest, RefusedBeforeAnyCall) {
    Open();
    Bytes buf(2048);
    struct Case {
        const char* why;
        Record rec;
        DWORD length;
    };
    // Each case breaks one limit. Three sectors of 528 bytes put the third at 1056, just where the
    // buffer ends. Seventeen sectors of 80 bytes fit in 2048, but their spare is 17 x 16 = 272
    // bytes. In the last, 200 spare bytes alone exceed the length of 100.
    const Case cases[] = {
        {"third sector starts past the buffer", Sectors(3, 512, 16), 1056},
        {"more than 256 spare bytes", Sectors(17, 64, 16), 2048},
        {"spare longer than the buffer", Sectors(1, 0, 200), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bytes req = Request(c.rec);
        EXPECT_EQ(cmd->WriteParam(req.data(), buf.data(), c.length), 0);
        EXPECT_EQ(cmd->ReadParam(req.data(), buf.data(), c.length), 0);
    }
    // A multi-plane command with a plane count of 0 has no group of blocks to work on.
    Record plane0;
    plane0.multiPlane = 1;
    plane0.planeCount = 0;
    Bytes req = Request(plane0);
    BYTE status[4] = {};
    EXPECT_EQ(cmd->ExecFlashCmd(req.data(), status, 4), 0);
    EXPECT_EQ(cmd->WriteParam(req.data(), nullptr, 4), 0);
    EXPECT_EQ(cmd->ReadParam(req.data(), buf.data(), 0), 0);
    // Not even CheckRBReady was called, so the arguments are checked before the CE is polled.
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(SimCmdFakeTest, CommandOperationPerPlaneAndPerSelectedCe) {
    Open();
    Record r;
    r.channel = 0;
    r.ce = 1;
    r.addressByte = 0;
    // With two planes, block 7 is rounded down to 6, the first of its group. The commands then go
    // to pages 6 x 256 = 1536 and 7 x 256 = 1792.
    r.block = 7;
    r.multiPlane = 1;
    r.planeCount = 2;
    r.pagesPerBlock = 256;
    r.modeFlag = 1;
    Bytes req = Request(r);
    Bytes status(8, 0);
    ASSERT_EQ(cmd->ExecFlashCmd(req.data(), status.data(), 8), 1);
    auto cmds = Calls("SendCmd");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].block.pageAddress, 1536u);
    EXPECT_EQ(cmds[1].block.pageAddress, 1792u);
    EXPECT_EQ(cmds[0].flags, 0x1000001u);
    EXPECT_EQ(cmds[1].addr.ce, 1);
    // The whole buffer reads 0xE0, not just one byte for each of the two planes.
    EXPECT_EQ(status, Bytes(8, 0xE0));
    // The request counted through the planes.
    Record after = SimCmdRecord::Load(req.data());
    EXPECT_EQ(after.block, 7u);
    EXPECT_EQ(after.plane, 1);

    // Every selected CE: entries channel x 4 + CE, block 4 on one plane.
    fake->calls.clear();
    // Channel and CE stay unset, since the mask decides where the commands go. The page address is
    // passed on as given, 4 x 64 = 256.
    Record all;
    all.block = 4;
    all.pageAddress = 4 * 64;
    all.allCe = 1;
    all.ceMask[SimCmdRecord::CeMaskIndex(0, 1)] = 1;
    all.ceMask[SimCmdRecord::CeMaskIndex(3, 2)] = 1;
    req = Request(all);
    // A null status buffer of length 0 is accepted here, unlike the null data buffer that
    // WriteParam refuses.
    ASSERT_EQ(cmd->ExecFlashCmd(req.data(), nullptr, 0), 1);
    cmds = Calls("SendCmd");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].addr.channel, 0);
    EXPECT_EQ(cmds[0].addr.ce, 1);
    EXPECT_EQ(cmds[1].addr.channel, 3);
    EXPECT_EQ(cmds[1].addr.ce, 2);
    EXPECT_EQ(cmds[1].block.pageAddress, 256u);
    EXPECT_EQ(cmds[1].flags, 0x1000000u);
}

TEST_F(SimCmdFakeTest, BusyCePolledEachMillisecondUntilTheTimeOut) {
    // This clock moves on by itself when the code under test waits, so the time-out passes without
    // real delay.
    plat::FakeClock clock(0, true);
    plat::ScopedClock use(clock);
    Open();
    Bytes req = Request(Sectors(1, 512, 16));
    Bytes buf(528);
    fake->busyAnswers = 3;
    ASSERT_EQ(cmd->WriteParam(req.data(), buf.data(), 528), 1);
    // One millisecond for each busy answer; a ready answer costs no time.
    EXPECT_EQ(clock.NowMs(), 3u);
    EXPECT_EQ(Calls("CheckRBReady").size(), 5u);  // 3 busy, ready, and after the command

    fake->calls.clear();
    // At one answer a millisecond this outlasts the time-out, so the CE never becomes ready.
    fake->busyAnswers = 1000000;
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(cmd->ReadParam(req.data(), buf.data(), 528), 0);
    EXPECT_EQ(clock.NowMs() - start, CSimCMD::kReadyTimeoutMs);
    EXPECT_TRUE(Calls("SendCmd").empty());
}
