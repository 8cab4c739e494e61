// Parameter sections: what the Init operations fill for an example drive, and
// when a Set operation sends, writes its file and records a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/FileOp/FileOp.h"
#include "deviceio/CdbFields.h"
#include "platform/path.h"
#include "scan/BaseEnvir.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/GoldenFiles.h"

namespace {

using Bytes = std::vector<BYTE>;
using CdbFields::GetLe16;
using CdbFields::GetLe32;
using scan::CBaseEnvir;

// Three views of a section are compared in these tests: the object's own bytes (SectionBytes), its
// log file (FileBytes) and what the simulated drive received (simDrive->EnvirSection). The helpers
// are public because the free function SendAllAndCompareWithGolden calls them from outside the
// class.
class BaseEnvirTest : public scantest::ScanTest {
  public:
    // SetPointers comes before RunInits because the Init operations fill the sections from the
    // records and ext it hands over. The command object is a parameter so that a test can pass one
    // that refuses.
    std::unique_ptr<CBaseEnvir> Envir(CBasicCMD* c, const std::string& name = "Port2") {
        auto e = std::make_unique<CBaseEnvir>(name);
        e->SetPointers(c, normal.get(), slc.get(), flash.get(), &ext);
        e->RunInits(scan::T_RDT_FLASH_EX_PARAM);
        return e;
    }
    // Returns a copy sized by the section table, so a snapshot taken before a change stays as it
    // was.
    static Bytes SectionBytes(const CBaseEnvir& e, int s) {
        const BYTE* p = e.Section(s);
        return Bytes(p, p + scan::g_envirSections[s].size);
    }
    // A file that cannot be opened reads as an empty vector, so a missing file shows up as a size
    // or content mismatch.
    static Bytes FileBytes(const std::string& stationPath) {
        std::ifstream in(plat::ToHostPath(stationPath), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(LunRowSpan, PowersOfTwoAndTheSixteenBitLimit) {
    // Counts round up to a power of two, with 0 giving 1: 1025 becomes 2048. From 32769 the next
    // power, 65536, no longer fits 16 bits, and the result is 0x80000000.
    const std::pair<DWORD, DWORD> cases[] = {{0, 1}, {1, 1}, {2, 2}, {1024, 1024}, {1025, 2048},
                                             {32768, 32768}, {32769, 0x80000000u}, {40000, 0x80000000u}};
    for (auto [blocks, span] : cases) EXPECT_EQ(scan::LunRowSpan(blocks), span) << blocks;
}

// Every section is sent once; each file then holds the one attempt, which is
// what the drive got, and equals the example drive's golden file under
// tests/data/envir/<drive>/ (written anew with STATION_WRITE_GOLDEN=1).
void SendAllAndCompareWithGolden(CBaseEnvir& e, TarqSim::TarqSimDrive& sim, const std::string& drive) {
    // The 1 forces the send whatever was sent before. A failed ASSERT leaves only this helper; the
    // caller carries on.
    for (int s = 0; s < scan::ENVIR_SECTION_NUM; ++s) ASSERT_EQ(e.SendSection(s, 1), 1) << s;
    for (int s = 0; s < scan::ENVIR_SECTION_NUM; ++s) {
        const scan::EnvirSectionInfo& info = scan::g_envirSections[s];
        if (info.file == nullptr) continue;
        // The file names begin with a path separator; + 1 drops it here and in the golden name.
        SCOPED_TRACE(info.file + 1);
        const Bytes onFile = BaseEnvirTest::FileBytes(e.LogFolder() + info.file);
        // Files grow by one copy per attempt, so this equality needs a file without earlier
        // attempts.
        EXPECT_EQ(onFile, BaseEnvirTest::SectionBytes(e, s));
        EXPECT_EQ(sim.EnvirSection(info.type), onFile);
        // HasFailure covers the whole test so far, so after any mismatch no golden file is
        // compared, or written from bad bytes.
        if (!::testing::Test::HasFailure())
            testsupport::CheckGoldenFile("envir/" + drive + "/" + (info.file + 1),
                                         std::string(onFile.begin(), onFile.end()));
    }
}

TEST_F(BaseEnvirTest, InitFillsGeometryPresenceAndRegisterWords) {
    for (const char* name : {"N18A-2x2x2x4", "N18A-4x2-gap", "B17A-1x1x1x2", "B27A-4x2x2x2"}) {
        SCOPED_TRACE(name);
        Load(name);
        auto e = Envir(cmd.get(), name);
        const auto& part = drive->part;
        const BYTE* f = e->Section(scan::T_RDT_FLASH_PARAM);
        // Counts populated channels only; where the gaps lie is shown by the presence map checked
        // below.
        EXPECT_EQ(f[0], drive->channels - drive->absentChannels.size());
        EXPECT_EQ(f[1], drive->ces);
        EXPECT_EQ(f[2], part.lunsPerChip);
        EXPECT_EQ(f[5], part.planes);
        EXPECT_EQ(f[25], part.planes);
        EXPECT_EQ(GetLe16(f + 6), part.pages);
        EXPECT_EQ(GetLe16(f + 8), part.realPages);
        EXPECT_EQ(GetLe16(f + 10), part.realPages * part.planes);
        // Rows from one LUN to the next, not rows in use: N18A has 4096 pages a block and 2016
        // blocks, so 4096 x 2048 = 8388608.
        EXPECT_EQ(GetLe32(f + 16), part.realPages * scan::LunRowSpan(part.blocks));
        EXPECT_EQ(GetLe16(f + 20), part.blocks);
        EXPECT_EQ(f[22], part.sectorsPerPage);
        EXPECT_EQ(f[23], 1);  // 512 >> 9
        // Blocks in each plane: 2016 / 4 = 504 for N18A.
        EXPECT_EQ(GetLe16(f + 26), part.blocks / part.planes);
        EXPECT_EQ(GetLe16(f + 30), static_cast<WORD>(part.bytesPerPage));

        const BYTE* reg = e->Section(scan::T_RDT_REG_CFG);
        EXPECT_EQ(GetLe32(reg + 84), 1u);
        EXPECT_EQ(GetLe32(reg + 88), ext.byRdtRegBchMode);  // the ECC word
        EXPECT_EQ(GetLe32(reg + 92), 512u);
        EXPECT_EQ(GetLe32(reg + 100), 0x55AAu);
        EXPECT_EQ(GetLe32(reg + 12), ext.dwRegAleCleTimCfg);

        // The presence map comes from the normal record: populated (channel, CE) 1.
        const BYTE* m = e->Section(scan::T_FLASH_MODEL);
        // The map is a fixed 4 x 4 grid whatever the drive's size, so channel 1, CE 1 is byte 5.
        // Absent places hold 0xFF, not 0.
        for (BYTE ch = 0; ch < 4; ++ch)
            for (BYTE ce = 0; ce < 4; ++ce) {
                const bool present = ch < drive->channels && drive->ChannelPresent(ch) && ce < drive->ces;
                EXPECT_EQ(m[ch * 4 + ce], present ? 1 : 0xFF) << int(ch) << "/" << int(ce);
            }
        const BYTE* ms = e->Section(scan::T_MODE_SWITCH);
        EXPECT_EQ(ms[6], 0xFF);
        EXPECT_EQ(ms[7], 0xFF);
        EXPECT_EQ(GetLe16(e->Section(scan::T_RDT_OP) + 12), part.blocks);
        EXPECT_EQ(GetLe16(e->Section(scan::T_RDT_OP) + 74), ext.wRdtFlashTypeId);
        if (!HasFailure()) SendAllAndCompareWithGolden(*e, *simDrive, name);
    }
}

TEST_F(BaseEnvirTest, FlashModelKeepsItsBytesWithoutRecords) {
    auto e = Envir(cmd.get());
    // Taken after the Inits ran with records, so a later clearing of the map would show.
    const Bytes before = SectionBytes(*e, scan::T_FLASH_MODEL);
    e->SetPointers(cmd.get(), nullptr, nullptr, flash.get(), &ext);
    e->InitPindrel();
    EXPECT_EQ(SectionBytes(*e, scan::T_FLASH_MODEL), before);
}

TEST_F(BaseEnvirTest, SendOnceUnlessChangedOrForcedAndAppendEveryAttempt) {
    auto e = Envir(cmd.get());
    const std::string file = e->LogFolder() + "\\RdtFlashParam.bin";
    auto sends = [&] {
        std::size_t n = 0;
        for (const auto& r : simDrive->EnvirReceipts()) n += r.type == 0x102;
        return n;
    };
    // With 0 a section goes out only if it was never sent or has changed since; with 1 it goes out
    // regardless.
    ASSERT_EQ(e->SetRdtFlashParamEnvir(0), 1);
    EXPECT_EQ(sends(), 1u);
    EXPECT_EQ(simDrive->EnvirSection(0x102), SectionBytes(*e, scan::T_RDT_FLASH_PARAM));
    // Nothing is sent, yet the call returns 1: an up-to-date section counts as success.
    ASSERT_EQ(e->SetRdtFlashParamEnvir(0), 1);
    EXPECT_EQ(sends(), 1u);
    // Written straight into the section with no notice to the object, so the change must be found
    // from the content.
    e->Section(scan::T_RDT_FLASH_PARAM)[3] = 7;
    ASSERT_EQ(e->SetRdtFlashParamEnvir(0), 1);
    EXPECT_EQ(sends(), 2u);
    EXPECT_EQ(simDrive->EnvirSection(0x102), SectionBytes(*e, scan::T_RDT_FLASH_PARAM));
    ASSERT_EQ(e->SetRdtFlashParamEnvir(1), 1);
    ASSERT_EQ(e->SetRdtFlashParamEnvir(1), 1);
    EXPECT_EQ(sends(), 4u);
    // One copy per attempt, oldest first.
    const Bytes now = SectionBytes(*e, scan::T_RDT_FLASH_PARAM);
    const Bytes onFile = FileBytes(file);
    // Four sends, four copies: the skipped second call wrote nothing.
    ASSERT_EQ(onFile.size(), 4 * now.size());
    EXPECT_EQ(Bytes(onFile.end() - now.size(), onFile.end()), now);
    // The oldest copy predates the change to byte 3.
    EXPECT_NE(Bytes(onFile.begin(), onFile.begin() + now.size()), now);

    // A never-sent all-zero section goes out; one without a file writes none.
    ASSERT_EQ(e->SetWordlineInfoEnvir(0), 1);
    EXPECT_EQ(simDrive->EnvirSection(0x103), Bytes(328, 0));
    ASSERT_EQ(e->SetEraseCqCmdEnvir(0), 1);
    EXPECT_TRUE(simDrive->EnvirSection(0x106).has_value());
    EXPECT_FALSE(PublicW32::IsFileExist(e->LogFolder() + "\\EraseCqCmd.bin"));
}

TEST_F(BaseEnvirTest, AFailedSendRecordsEnvirAndIsRetried) {
    auto e = Envir(cmd.get());
    // The count of -1 keeps the fault active until ClearFaults, so it also hits the two later Set
    // calls.
    simDrive->InjectFault(TarqSim::Fault::LeaveVendorMode, -1, 0x53);
    EXPECT_EQ(e->SetReadCqCmdEnvir(0), 0);
    EXPECT_EQ(e->GetFirstErrorKey(), scan::ENVIR_ERROR_KEY);
    EXPECT_EQ(e->GetFirstErrorCode(), 7);
    // The attempt is written to the file even though the drive refused it.
    EXPECT_EQ(FileBytes(e->LogFolder() + "\\ReadCqCmd.bin"), SectionBytes(*e, scan::T_READ_CQ_CMD));
    // A later failure keeps the first one.
    EXPECT_EQ(e->SetRegCfgEnvir(0), 0);
    EXPECT_EQ(e->GetFirstErrorCode(), 7);
    // Sections without an error index record nothing.
    auto quiet = Envir(cmd.get());
    // Errors are kept per object; e already holds one, so a fresh object is needed to show that
    // none is recorded.
    EXPECT_EQ(quiet->SetRdtOpEnvir(0), 0);
    EXPECT_EQ(quiet->GetFirstErrorCode(), 0);
    EXPECT_EQ(quiet->GetFirstErrorKey(), "");

    simDrive->ClearFaults();
    EXPECT_EQ(e->SetReadCqCmdEnvir(0), 1);
    EXPECT_EQ(simDrive->EnvirSection(0x107), SectionBytes(*e, scan::T_READ_CQ_CMD));
    // The refused attempt and the successful one, 8 bytes each.
    EXPECT_EQ(FileBytes(e->LogFolder() + "\\ReadCqCmd.bin").size(), 2u * 8);

    // A sent section changed and then refused goes again on the next call.
    e->Section(scan::T_READ_CQ_CMD)[7] = 0x5A;
    simDrive->InjectFault(TarqSim::Fault::LeaveVendorMode, -1, 0x53);
    EXPECT_EQ(e->SetReadCqCmdEnvir(0), 0);
    simDrive->ClearFaults();
    EXPECT_EQ(e->SetReadCqCmdEnvir(0), 1);
    // Had the refused attempt been remembered as sent, the call above would have returned 1
    // without sending, and the drive would still hold the old byte.
    EXPECT_EQ((*simDrive->EnvirSection(0x107))[7], 0x5A);
}

TEST_F(BaseEnvirTest, ACommandObjectWithoutReasonGivesItsPartNameAndCodeZero) {
    // A command set that refuses the transfer before recording anything.
    struct Silent : CTarqCMD {
        // Fails without recording a reason, so the error key has to come from the part name below
        // instead of ENVIR_ERROR_KEY.
        int WriteEx(BYTE*, BYTE*, DWORD) override { return 0; }
        std::string GetPartNameOfFirstErr() override { return "Silent"; }
    } silent;
    auto e = Envir(&silent);
    EXPECT_EQ(e->SetRegCfgEnvir(0), 0);
    EXPECT_EQ(e->GetFirstErrorCode(), 0);
    EXPECT_EQ(e->GetFirstErrorKey(), "Silent");
    // No command object at all: nothing is sent and nothing written.
    CBaseEnvir none("Port2b");
    EXPECT_EQ(none.SetRegCfgEnvir(0), 0);
    // Unlike a send the drive refuses, which still leaves its copy in the file.
    EXPECT_FALSE(PublicW32::IsFileExist(none.LogFolder() + "\\RegCfg.bin"));
}

TEST_F(BaseEnvirTest, TheDriveRefusesASectionOfTheWrongLength) {
    // Type 0x102, low byte first. The block goes directly through the command object, because a
    // Set operation takes its length from the section table and could not send a wrong one.
    BYTE header[4] = {0x02, 0x01, 0, 0};
    Bytes tooLong(1024, 0x11);
    cmd->WriteEx(header, tooLong.data(), 1024);
    // A refused section leaves neither a receipt nor stored content.
    EXPECT_TRUE(simDrive->EnvirReceipts().empty());
    EXPECT_FALSE(simDrive->EnvirSection(0x102).has_value());
}

}  // namespace
