// The two per-CE checks against the simulated drive: code switches, the
// environments they send and the 0x5F / 0x24 answers.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "production/CeStatusCheck.h"
#include "tests/scan/ScanFixture.h"

namespace {

using namespace cestat;
using TarqSim::Fault;

// Runs both per-CE checks against one simulated drive, with a shared code manager, result buffer
// and error record. The drive has four channels with two CEs each, while the result holds four CE
// slots per channel, so slots 2 and 3 of a channel belong to CEs it lacks.
class CeStatusDrive : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        Load("B27A-4x2x2x2");
        rec.pCmd = cmd.get();
        // Starts on a code that neither check wants, so a passing check must have made the switch
        // itself.
        simDrive->SetRunningCode("CODE");
        code = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
        // A filler no expected answer uses: a zero afterwards was written by the check, and a
        // surviving 0xEE means the buffer was left alone.
        result.fill(0xEE);
    }
    bool Scan() {
        return CheckScanCodeCeStatus(&rec, code.get(), flash.get(), &ext, "run", normal.get(), slc.get(),
                                     result.data(), result.size(), err.get());
    }
    // The flash id is passed separately from the loaded drive, so the branches for other flashes
    // run on the same simulated geometry.
    bool Tab(const std::string& flashId, std::int32_t* flag) {
        CBaseFlashConf named(flashId, "", "", "", "");
        TabCeEnvirPort port;
        port.clearCache = [this] { ++envirClears; };
        // Reads envirOk when the check calls it, so a test can make the environment fail just by
        // changing the member.
        port.init = [this] { return envirOk; };
        port.firstErrorKey = [] { return std::string("Envir"); };
        port.firstErrorCode = [] { return short{12}; };
        return CheckTabCodeCeStatus(port, &rec, code.get(), err.get(), normal.get(), &named, result.data(), flag);
    }
    // Reads the whole answer state, edits it and writes it back, so the changes of one test add up
    // instead of replacing each other.
    void SetAnswers(const std::function<void(TarqSim::fw::VendorRequestState&)>& f) {
        auto st = simDrive->VendorRequests();
        f(st);
        simDrive->SetVendorRequests(st);
    }
    std::size_t HeadersOf(BYTE group) const {
        std::size_t n = 0;
        for (const auto& h : simDrive->Headers()) n += h.group == group;
        return n;
    }
    static short Drenvik(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }

    std::unique_ptr<CCodeManage> code;
    std::unique_ptr<CSSDErrorCode> err = std::make_unique<CSSDErrorCode>();
    std::array<BYTE, RESULT_LEN> result{};
    bool envirOk = true;
    int envirClears = 0;
};

TEST_F(CeStatusDrive, ScanCodeReadyDrivePasses) {
    ASSERT_TRUE(Scan());
    EXPECT_EQ(simDrive->RunningCode(), "RDT_SCAN");
    EXPECT_EQ(HeadersOf(0x5F), 1u);
    EXPECT_FALSE(simDrive->EnvirReceipts().empty()) << "the normal-scan environment was sent first";
    EXPECT_EQ(result, (std::array<BYTE, RESULT_LEN>{}));
    EXPECT_EQ(err->GetFirstErrorCode(), 0);
}

TEST_F(CeStatusDrive, ScanCodeBusyUnpopulatedCeFailsWithTheAnswer) {
    SetAnswers([](auto& st) { st.scanCeStatus[15] = 0x41; });  // channel 3, CE 3: not on this drive
    EXPECT_FALSE(Scan());
    // Slots are channel * 4 + CE, here 3 * 4 + 3 = 15.
    EXPECT_EQ(result[15], 0x41);
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(err->GetFirstErrorCode(), 0) << "the flow records 156 itself";
}

TEST_F(CeStatusDrive, ScanCodeRefusalsRecordTheirComponent) {
    std::array<BYTE, RESULT_LEN> untouched;
    untouched.fill(0xEE);
    // A buffer one byte short is refused before anything is written to it.
    EXPECT_FALSE(CheckScanCodeCeStatus(&rec, code.get(), flash.get(), &ext, "run", normal.get(), slc.get(),
                                       result.data(), RESULT_LEN - 1, err.get()));
    EXPECT_EQ(result, untouched);

    simDrive->InjectAtaError(0x04, -1, 0x5F);
    EXPECT_FALSE(Scan());
    EXPECT_NE(err->GetFirstErrorCode(), 0) << "the command object's error";
    EXPECT_EQ(err->GetFirstErrorCode(), static_cast<short>(LookupErrNo(cmd->GetPartNameOfFirstErr(),
                                                                      cmd->GetFirstErrorCode())));
}

TEST_F(CeStatusDrive, TableCodeOtherFlashesAndSimulatedKindSendNothing) {
    // Neither 0 nor 1, so a skipped check that wrote the flag would show.
    std::int32_t flag = 7;
    EXPECT_TRUE(Tab(drive->part.flashId, &flag));
    Conf()->SetMpType(6);
    EXPECT_TRUE(Tab("89D31C32C600", &flag));
    // Back to kind 0, so that the next skip comes from the FLASH_SELECT setting alone.
    Conf()->SetMpType(0);
    SetParam("GENERAL", "FLASH_SELECT", "0,256,X58G(BGA),_48");
    EXPECT_TRUE(Tab("2CA36032C600", &flag));
    EXPECT_EQ(flag, 7);
    EXPECT_TRUE(simDrive->Jumps().empty());
    EXPECT_EQ(HeadersOf(0x24), 0u);
    EXPECT_EQ(envirClears, 0);
}

TEST_F(CeStatusDrive, TableCodeStatesAndMarks) {
    std::int32_t flag = 0;
    ASSERT_TRUE(Tab("2CA36032C600", &flag));
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN");
    EXPECT_EQ(envirClears, 1);
    EXPECT_EQ(HeadersOf(0x24), 1u);

    // Only slot 1 * 4 + 1 = 5 differs from the answers that just passed, so the state 2 there is
    // what fails the check.
    SetAnswers([](auto& st) { st.tabCeState[1 * 4 + 1] = 2; });
    EXPECT_FALSE(Tab("2CA36032C600", &flag));
    EXPECT_EQ(result[5], 2);
    EXPECT_EQ(result[0], 3);

    // Mark flash: none marked passes, all eight populated CEs marked sets the flag.
    EXPECT_TRUE(Tab("89D31C32C600", &flag));
    EXPECT_EQ(flag, 0);
    SetAnswers([](auto& st) {
        for (int ch = 0; ch < 4; ++ch)
            for (int ce = 0; ce < 2; ++ce) st.tabCeMark[ch * 4 + ce] = 1;
    });
    EXPECT_TRUE(Tab("89D31C32C600", &flag));
    EXPECT_EQ(flag, 1);
    // Cleared by hand because the passing call left it at 1, which would hide whether the next
    // call sets it.
    flag = 0;
    // Seven of the eight populated CEs stay marked: a mixed drive fails, though none marked and
    // all marked both pass.
    SetAnswers([](auto& st) { st.tabCeMark[0] = 0; });
    result.fill(0xEE);
    EXPECT_FALSE(Tab("89D31C32C600", &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(result[1], 1);
    EXPECT_EQ(err->GetFirstErrorCode(), 0);
}

TEST_F(CeStatusDrive, TableCodeSwitchAndEnvironmentFailures) {
    std::int32_t flag = 0;
    envirOk = false;
    EXPECT_FALSE(Tab("2CA36032C600", &flag));
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(46));
    EXPECT_EQ(HeadersOf(0x24), 0u);

    // A fresh record, since the first error of the environment failure would otherwise still be
    // reported as the first one below.
    err = std::make_unique<CSSDErrorCode>();
    // Armed before Init, which must still succeed: the fault is met only when the check switches
    // the code.
    simDrive->InjectFault(Fault::ChangeRamRead, -1);
    code = std::make_unique<CCodeManage>("", 0);
    ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
    simDrive->SetRunningCode("CODE");
    EXPECT_FALSE(Tab("89D31C32C600", &flag));
    // The code manager's own error comes first and the step's index last, so the record names both
    // cause and place.
    EXPECT_EQ(err->GetFirstErrorCode(), static_cast<short>(LookupErrNo(code->GetPartNameOfFirstErr(),
                                                                      code->GetFirstErrorCode())));
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(18));
}

}  // namespace
