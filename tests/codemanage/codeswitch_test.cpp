/*
 * Switches a simulated drive from one running code to another through CCodeManage and checks what
 * reached the drive. The manager sends through a CTarqCMD opened on the simulated disk; the drive
 * logs command headers and jump blocks, keeps its RAM and shows the running code's name in its
 * identify block, where the manager looks to see whether a switch worked. Faults set on the drive
 * make jumps or read-backs go wrong, and waits are measured on a fake clock. ClearLog drops the
 * headers but not the jumps, so jump counts run on through a test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codemanage/CodeManage.h"
#include "deviceio/TarqHeader.h"
#include "deviceio/TarqJumpBlock.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough.h"
#include "platform/passthrough_fake.h"
#include "tests/codemanage/CodeTreeTest.h"

namespace {

namespace fs = std::filesystem;
using TarqSim::Fault;

// The number itself does not matter, but attaching and opening the disk must use the same one.
constexpr int kDisk = 5;

// The main controller's command set, taken for the simulated command set of
// the operator program (not a real drive).
class VirtualTarq : public CTarqCMD {
  public:
    // The answer 0 makes the manager treat a download as done without sending it.
    int IsRealDevice() override { return 0; }
};

// Puts the simulated drive behind the device layer. The command object belongs to the fixture or
// the test, and the manager uses it in later switches, so it must outlive the manager.
class CodeSwitchTest : public codetest::CodeTreeTest {
  protected:
    // The order matters: the opener and the disk must be in place before Open, and the log is
    // cleared last so that the traffic of opening does not count in the tests.
    void SetUp() override {
        CodeTreeTest::SetUp();
        plat::Drives().Clear();
        opener = std::make_shared<TarqSim::TarqSimOpener>();
        openerGuard = std::make_unique<plat::ScopedDeviceOpener>(opener);
        drive = std::make_shared<TarqSim::TarqSimDrive>();
        opener->AttachDisk(kDisk, drive);
        tarq = Open<CTarqCMD>();
        drive->SetRunningCode("CODE");
        drive->ClearLog();
    }
    void TearDown() override {
        // The command object was opened through the fake opener, so it goes before the opener is
        // taken away.
        tarq.reset();
        openerGuard.reset();
        plat::Drives().Clear();
        CodeTreeTest::TearDown();
    }
    // Returns an initialised command object with the disk open. The checks are EXPECTs because
    // ASSERT cannot be used in a function that returns a value.
    template <class T>
    std::unique_ptr<T> Open() {
        auto c = std::make_unique<T>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        EXPECT_EQ(c->Init(&b), 1);
        EXPECT_EQ(c->OpenDevice(kDisk, "", 1), 1);
        return c;
    }
    std::unique_ptr<CCodeManage> Manager(int check = 1, CBasicCMD* with = nullptr) {
        auto m = std::make_unique<CCodeManage>("", check);
        EXPECT_TRUE(m->Init(&record, with ? with : tarq.get(), 0));
        return m;
    }
    // The headers of one command group, split by payload. For group 0x11 those with payload are
    // writes to drive RAM and those without are reads from it.
    std::vector<TarqSim::ReceivedHeader> Of(BYTE group, bool withData) const {
        std::vector<TarqSim::ReceivedHeader> out;
        for (const auto& h : drive->Headers())
            if (h.group == group && (h.payload != 0) == withData) out.push_back(h);
        return out;
    }
    // Copies dwLen bytes, so the zero padding behind the image is not part of comparisons with
    // drive RAM.
    std::vector<BYTE> Code(CCodeManage& m, CODE_TYPE t) {
        CODE_DATA_INFO info;
        EXPECT_TRUE(m.GetCodeDataInfo(t, info));
        return std::vector<BYTE>(info.pData, info.pData + info.dwLen);
    }
    // The failed-switch dumps in the check folder whose names end in step.
    std::vector<std::string> Dumps(const std::string& step) const {
        std::vector<std::string> out;
        fs::path dir = root.HostPath("UI_3/Check");
        // No folder means no dumps yet; the iterator would throw on a missing folder.
        if (!fs::exists(dir)) return out;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            // A dump's name is a 19-character prefix and the step. The length check keeps out
            // longer names that merely end the same way.
            if (name.ends_with(step) && name.size() == 19 + step.size()) out.push_back(e.path().string());
        }
        return out;
    }
    // A jump block holds the entry address as 32 bits at byte 16 and the mode at byte 24.
    static DWORD EntryOfJump(const TarqSim::TarqSimDrive::Jump& j) { return TarqHeader::Get32(j.data.data(), 16); }
    static DWORD ModeOfJump(const TarqSim::TarqSimDrive::Jump& j) { return TarqHeader::Get32(j.data.data(), 24); }

    // Declared before the guard that refers to it, so it is also destroyed after it.
    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<TarqSim::TarqSimOpener> opener;
    std::unique_ptr<plat::ScopedDeviceOpener> openerGuard;
    std::shared_ptr<TarqSim::TarqSimDrive> drive;
    std::unique_ptr<CTarqCMD> tarq;
};

// The full path of a download: write the image in pieces, read it back, compare, jump to its
// start, then look for the new name in the identify block.
TEST_F(CodeSwitchTest, TableWritingCodeDownloadsInPiecesReadsBackAndRuns) {
    auto m = Manager();
    const std::vector<BYTE> image = Code(*m, E_WRITE_TAB_CODE);
    ASSERT_TRUE(m->SwitchCode(E_WRITE_TAB_CODE));

    const auto writes = Of(0x11, true);
    // 73764 bytes make two full pieces of 32768 and a rest of 8228, at 0x420000, 0x428000 and
    // 0x430000.
    ASSERT_EQ(writes.size(), 3u);  // 72 KB + 36 bytes in 32 KB pieces
    for (std::size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(TarqHeader::Get32(writes[i].params.data(), 0), 0x420000u + 0x8000u * i);
    EXPECT_EQ(writes[0].payload, 0x8000u);
    EXPECT_EQ(Of(0x11, false).size(), 3u);  // the read-back
    EXPECT_EQ(drive->PeekMemory(0x420000, static_cast<DWORD>(image.size())), image);

    const auto jumps = drive->Jumps();
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(EntryOfJump(jumps[0]), 0x420000u);
    EXPECT_EQ(ModeOfJump(jumps[0]), 3u);
    EXPECT_EQ(drive->RunningCode(), "G3 SCAN");
    EXPECT_TRUE(m->IsFWProType("G3 SCAN"));

    // Already there: nothing is sent again.
    drive->ClearLog();
    EXPECT_TRUE(m->SwitchCode(E_WRITE_TAB_CODE));
    EXPECT_TRUE(Of(0x11, true).empty());
    // Still the one jump from before, as jumps outlast ClearLog.
    EXPECT_EQ(drive->Jumps().size(), 1u);
}

// The scan image is not loaded from CODE directly: the manager first brings up the table-writing
// code at 0x420000 and from there loads and starts the scan image at 0x3E0000.
TEST_F(CodeSwitchTest, ScanCodeGoesByWayOfTheTableWritingCode) {
    auto m = Manager();
    ASSERT_TRUE(m->SwitchCode(E_SCAN_CODE));
    EXPECT_EQ(drive->RunningCode(), "RDT_SCAN");
    const auto jumps = drive->Jumps();
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_EQ(EntryOfJump(jumps[0]), 0x420000u);
    EXPECT_EQ(EntryOfJump(jumps[1]), 0x3E0000u);
    const std::vector<BYTE> scan = Code(*m, E_SCAN_CODE);
    EXPECT_EQ(drive->PeekMemory(0x3E0000, static_cast<DWORD>(scan.size())), scan);
    EXPECT_EQ(tarq->IsRdtScanCode(), 1);
    EXPECT_TRUE(m->IsFWProType("SCAN"));
    EXPECT_TRUE(m->IsFWProType("RDT_SCAN"));
    EXPECT_FALSE(m->IsFWProType("G3 SCAN"));
    EXPECT_EQ(m->GetFirstErrorCode(), 0);
}

// Starting from the table-writing code leaves just the second half of the way to the scan code, so
// the fault hits that jump.
TEST_F(CodeSwitchTest, IgnoredScanJumpFailsAndLeavesTheIdentifyBlock) {
    auto m = Manager();
    ASSERT_TRUE(m->SwitchCode(E_WRITE_TAB_CODE));
    // A switch gives up after three tries, so three ignored jumps are enough to make it fail.
    drive->InjectFault(Fault::IgnoreJump, 3);
    EXPECT_FALSE(m->SwitchCode(E_SCAN_CODE));
    EXPECT_EQ(m->GetFirstErrorCode(), 16);
    EXPECT_EQ(m->GetPartNameOfFirstErr(), "CodeManage");
    EXPECT_EQ(drive->RunningCode(), "G3 SCAN");
    const auto dumps = Dumps("SwitchToScan");
    ASSERT_EQ(dumps.size(), 1u);
    const std::string block = testsupport::ReadHostFile(dumps[0]);
    // The dump is the identify block as last read, and it names the code that was still running.
    EXPECT_EQ(block.size(), 256u);
    EXPECT_NE(block.find("G3 SCAN"), std::string::npos);
}

TEST_F(CodeSwitchTest, ChangedReadBackByteFailsEachTry) {
    // The read-back is compared whole: a changed first byte, or a changed
    // last byte of a piece (past its first sector), fails the try alike.
    for (const Fault fault : {Fault::ChangeRamRead, Fault::ChangeRamReadEnd}) {
        SCOPED_TRACE(static_cast<int>(fault));
        drive->ClearFaults();
        drive->SetRunningCode("CODE");
        drive->ClearLog();
        // The count is taken anew in each round because jumps from the round before are still in
        // the list.
        const std::size_t jumps = drive->Jumps().size();
        auto m = Manager();
        // Every read of drive RAM (each 32 KB piece is one) comes back with one byte changed.
        drive->InjectFault(fault, -1);
        EXPECT_FALSE(m->SwitchCode(E_WRITE_TAB_CODE));
        EXPECT_EQ(m->GetFirstErrorCode(), 16);
        EXPECT_EQ(drive->Jumps().size(), jumps);  // never jumps to an image that did not read back
        EXPECT_EQ(Of(0x11, true).size(), 9u);  // three tries of three pieces
        EXPECT_FALSE(Dumps("SwitchToWriteBootAlgTableScan").empty());

        // Changed reads in the first two tries only: the third gets through.
        drive->ClearFaults();
        drive->ClearLog();
        // Two tries read three pieces each, so six changed reads spoil exactly those two.
        drive->InjectFault(fault, 6);
        EXPECT_TRUE(m->SwitchCode(E_WRITE_TAB_CODE));
        EXPECT_EQ(Of(0x11, true).size(), 9u);
        EXPECT_EQ(drive->Jumps().size(), jumps + 1);
    }
}

// The switch tests the image against the check list itself, whatever flag the manager was built
// with. That keeps an altered image from being sent even though Init accepted it.
TEST_F(CodeSwitchTest, ImageThatFailedItsCheckIsNeverSent) {
    // Changed after the check list was made; the manager's own check flag is off.
    std::string tab = root.ReadFile(std::string(codetest::kB27ADir) + "/mp/WriteBootAlgTabScan.bin");
    // One flipped bit leaves the length as it was, so the digest has to catch it.
    tab[100] ^= 0x01;
    root.WriteFile(std::string(codetest::kB27ADir) + "/mp/WriteBootAlgTabScan.bin", tab);
    auto m = Manager(0);
    EXPECT_FALSE(m->SwitchCode(E_WRITE_TAB_CODE));
    EXPECT_EQ(m->GetFirstErrorCode(), 16);
    // This fails as well because the way to the scan code leads through the same table-writing
    // image.
    EXPECT_FALSE(m->SwitchCode(E_SCAN_CODE));
    EXPECT_TRUE(Of(0x11, true).empty());
    EXPECT_TRUE(drive->Jumps().empty());
}

TEST_F(CodeSwitchTest, JumpSwitchesAndTheirWaits) {
    auto m = Manager();
    // Boot: the entry of the image at RAM 0, mode 3.
    ASSERT_TRUE(m->SwitchCode(E_BOOT_CODE));
    ASSERT_EQ(drive->Jumps().size(), 1u);
    // The entry is taken from what the manager reads at RAM 0 of the drive, not from a file.
    EXPECT_EQ(EntryOfJump(drive->Jumps()[0]), TarqSim::fw::CRamJumpHandler::kBootEntry);
    EXPECT_EQ(drive->RunningCode(), "BOOT");
    drive->ClearLog();
    ASSERT_TRUE(m->SwitchCode(E_BOOT_CODE));  // shows BOOT already: nothing read, nothing sent
    EXPECT_TRUE(Of(0x11, false).empty());
    EXPECT_EQ(drive->Jumps().size(), 1u);

    struct Case {
        CODE_TYPE type;
        DWORD mode, waitMs;
    };
    // The normal code appears twice so that the second round starts with CODE already running.
    // Unlike boot, it has no short cut: it jumps and waits its 4000 ms again. The other form uses
    // mode 0xC002 and waits 1000 ms.
    for (const Case& c : {Case{E_NORMAL_CODE, 2, 4000}, Case{E_NORMAL_CODE, 2, 4000}, Case{E_NORMAL_CODE_EX, 0xC002, 1000}}) {
        const std::size_t before = drive->Jumps().size();
        const auto t0 = clock.NowMs();
        ASSERT_TRUE(m->SwitchCode(c.type));  // jumps even when CODE already runs
        const auto spent = clock.NowMs() - t0;
        EXPECT_GE(spent, c.waitMs);
        EXPECT_LT(spent, c.waitMs + 200);  // the command set's own pauses are milliseconds
        ASSERT_EQ(drive->Jumps().size(), before + 1);
        EXPECT_EQ(ModeOfJump(drive->Jumps().back()), c.mode);
        EXPECT_EQ(drive->RunningCode(), "CODE");
    }
}

TEST_F(CodeSwitchTest, JumpSwitchesDumpExceptTheSecondForm) {
    auto m = Manager();
    drive->InjectFault(Fault::IgnoreJump, -1);
    EXPECT_FALSE(m->SwitchCode(E_BOOT_CODE));
    EXPECT_EQ(drive->Jumps().size(), 3u);
    EXPECT_EQ(Dumps("SwitchToBoot").size(), 1u);
    // With CODE still shown in the identify block, an ignored jump would look like a switch that
    // worked.
    drive->SetRunningCode("BOOT");
    EXPECT_FALSE(m->SwitchToCode());
    EXPECT_EQ(Dumps("SwitchToCode").size(), 1u);
    EXPECT_FALSE(m->SwitchToCodeEx());
    EXPECT_EQ(Dumps("SwitchToCode").size(), 1u);  // SwitchToCodeEx leaves none
    // A type without a switch.
    EXPECT_FALSE(m->SwitchCode(E_UNUSED_CODE_SLOT));
    EXPECT_EQ(m->GetFirstErrorCode(), 16);
}

// "SCAN" matches the RDT scan code but not "G3 SCAN", so the two scan codes are kept apart even
// though one name contains the other. An empty name on the drive matches nothing.
TEST_F(CodeSwitchTest, NamesInTheIdentifyBlock) {
    auto m = Manager();
    struct Case {
        const char* running;
        const char* name;
        bool shown;
    };
    const Case cases[] = {
        {"G3 SCAN", "G3 SCAN", true},  {"G3 SCAN", "SCAN", false}, {"G3 SCAN", "CODE", false},
        {"RDT_SCAN", "SCAN", true},    {"RDT_SCAN", "RDT_SCAN", true}, {"RDT_SCAN", "G3 SCAN", false},
        {"BOOT", "BOOT", true},        {"CODE", "BOOT", false},    {"", "CODE", false},
    };
    for (const Case& c : cases) {
        drive->SetRunningCode(c.running);
        EXPECT_EQ(m->IsFWProType(c.name), c.shown) << c.running << " / " << c.name;
    }
    drive->SetGone(true);
    EXPECT_FALSE(m->IsFWProType("CODE"));  // the identify read fails
}

// With a simulated command set, boot and the table-writing code count as reached without any
// traffic, while the scan and normal switches still send their jump blocks.
TEST_F(CodeSwitchTest, SimulatedCommandSetSwitchesAtOnce) {
    // Declared before the manager, so it is destroyed after it.
    auto sim = Open<VirtualTarq>();
    auto m = Manager(1, sim.get());
    drive->ClearLog();
    EXPECT_TRUE(m->SwitchCode(E_BOOT_CODE));
    EXPECT_TRUE(m->SwitchCode(E_WRITE_TAB_CODE));
    EXPECT_TRUE(drive->Headers().empty());  // shown at once: nothing sent
    EXPECT_TRUE(m->SwitchCode(E_SCAN_CODE));
    EXPECT_TRUE(Of(0x11, true).empty());  // no download, but the jump block goes out
    EXPECT_EQ(drive->Jumps().size(), 1u);
    BYTE data[4] = {1, 2, 3, 4};
    // Reports success although no RAM write leaves the host.
    EXPECT_TRUE(m->DownloadToRam(0x1000, data, 4));
    EXPECT_TRUE(Of(0x11, true).empty());
    EXPECT_TRUE(m->SwitchCode(E_NORMAL_CODE));  // still reads RAM 0 and sends its jump block
    EXPECT_EQ(Of(0x11, false).size(), 1u);
    // One jump from the scan switch and one from this one.
    EXPECT_EQ(drive->Jumps().size(), 2u);
}

// The caller passes no address: the entry is worked out from the image's own bytes. The jump goes
// out as a valid block of 512 bytes, and a null image or null data is refused with false.
TEST_F(CodeSwitchTest, JumpToRamTakesTheEntryFromTheImage) {
    auto m = Manager();
    BYTE image[8] = {0x02, 0x00, 0x40, 0x00, 1, 2, 3, 4};
    ASSERT_TRUE(m->JumpToRam(image, sizeof image));
    const auto j = drive->Jumps().back();
    EXPECT_EQ(EntryOfJump(j), 0x8000u);
    EXPECT_EQ(j.data.size(), 512u);
    EXPECT_TRUE(TarqJump::IsValid(j.data.data(), 512));
    EXPECT_EQ(TarqHeader::Get32(j.param.data(), 0), 0u);
    EXPECT_EQ(TarqHeader::Get16(j.param.data(), 4), 1u);
    EXPECT_FALSE(m->JumpToRam(nullptr, 8));
    EXPECT_FALSE(m->DownloadToRam(0x1000, nullptr, 8));
}

}  // namespace
