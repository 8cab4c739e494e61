// Serials of every start: the range check for the ports about to start, and a
// restarted port never reusing a number.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"
#include "ui/main/SerialReserve.h"

namespace {

_STR_SERIAL_NO_INFO Info(BYTE type, BYTE len, const char* begin, const char* end, const char* mask) {
    _STR_SERIAL_NO_INFO i;
    i.SN_TYPE = type;
    i.SN_LEN = len;
    std::strncpy(i.BEGIN_SERIAL, begin, sizeof i.BEGIN_SERIAL - 1);
    std::strncpy(i.END_SERIAL, end, sizeof i.END_SERIAL - 1);
    std::strncpy(i.SERIAL_MASK, mask, sizeof i.SERIAL_MASK - 1);
    return i;
}

}  // namespace

TEST(SerialRangeCovers, CountsEveryPortAboutToStart) {
    const struct {
        _STR_SERIAL_NO_INFO info;
        bool same;
        BYTE highest;
        bool covers;
        const char* why;
    } cases[] = {
        {Info(2, 4, "0001", "0009", "####"), false, 0, true, "one drive, numbers left"},
        {Info(2, 4, "0001", "0009", "####"), false, 7, true, "eight drives end on 0008"},
        {Info(2, 4, "0001", "0009", "####"), false, 8, false, "the ninth would need the end, without the switch"},
        {Info(2, 4, "0001", "0009", "####"), true, 8, true, "the end itself with SAME_SN_IS_ENABLE_MP"},
        {Info(2, 4, "0001", "0009", "####"), true, 9, false, "past the end even with the switch"},
        {Info(2, 4, "0005", "0005", "####"), false, 0, false, "begin equal to end"},
        {Info(2, 4, "0005", "0005", "####"), true, 0, true, "begin equal to end with the switch"},
        {Info(2, 4, "0009", "0005", "####"), true, 0, false, "begin above end"},
        {Info(1, 4, "0009", "0005", "####"), false, 23, true, "one fixed serial always has room"},
        // The mask is padded with '#': its padded positions are digits too.
        {Info(2, 6, "AB0010", "AB0099", "AB##"), false, 88, true, "padded mask reads 10 .. 99"},
        {Info(2, 6, "AB0010", "AB0099", "AB##"), false, 89, false, "padded mask, one too many"},
        // An end shorter than SN_LEN is padded with 'F': the digits stop there.
        {Info(2, 6, "SN0001", "SN01", "SN####"), false, 0, false, "end 01FF reads 1"},
        {Info(2, 22, "9999999999999999999999", "9999999999999999999999", "######################"), true, 1, false,
         "a begin that does not fit 64 bits has no successor"},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialRangeCovers(c.info, c.same, c.highest), c.covers) << c.why;
}

namespace {

class SerialReserveTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        SequentialSerials();
        Param().WriteString("SERIAL_NO", "IS_CONTINUE_MP", "False");
    }
    // The serial the port's current run is given (as often as its flow asks).
    std::string SerialOf(BYTE port) {
        std::string sn;
        EXPECT_EQ(Conf()->GetNextSerialNo(&sn, port), 1);
        return sn;
    }
    // A run of the port: the framework's start of the run, then its serial.
    std::string RunOf(BYTE port) {
        Conf()->PrepareRun(port);
        return SerialOf(port);
    }
    std::string Begin() { return Param().GetString("SERIAL_NO", "BEGIN_SERIAL", ""); }
    CSerialReserve reserve;
};

}  // namespace

TEST_F(SerialReserveTest, RestartedPortsNeverRepeatANumberAcrossBatches) {
    std::set<std::string> handed;
    auto start = [&](std::vector<BYTE> ports) {
        ASSERT_EQ(reserve.Reserve(*Conf(), ports), CSerialReserve::Result::Ok);
        for (BYTE p : ports) EXPECT_TRUE(handed.insert(RunOf(p)).second) << "port " << int(p) << " repeats a serial";
    };
    start({0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Begin(), "0000000108") << "moved past the batch at its start";
    start({3});  // port 3 finished early and runs again while the others still run
    EXPECT_EQ(Begin(), "0000000112") << "moved past the restarted port's number";
    start({5});
    start({3});
    ASSERT_TRUE(reserve.AdvanceAfterBatch(*Conf(), 7));
    start({0, 1, 2, 3, 4, 5, 6, 7});  // the next batch
    EXPECT_EQ(handed.size(), 8u + 3u + 8u);
}

TEST_F(SerialReserveTest, APortReachingItsSerialLateKeepsTheNumberReservedAtItsStart) {
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 2}), CSerialReserve::Result::Ok);
    std::set<std::string> handed{RunOf(0)};
    // Port 0 ends quickly and runs again, before port 2's flow reached its serial.
    ASSERT_EQ(reserve.Reserve(*Conf(), {0}), CSerialReserve::Result::Ok);
    ASSERT_TRUE(handed.insert(RunOf(0)).second);
    ASSERT_EQ(Begin(), "0000000104");
    EXPECT_EQ(RunOf(2), "0000000102") << "the number checked when port 2 started, not BEGIN_SERIAL + 2 now";
    handed.insert(SerialOf(2));
    for (int again = 0; again < 3; ++again) {
        ASSERT_EQ(reserve.Reserve(*Conf(), {0}), CSerialReserve::Result::Ok);
        EXPECT_TRUE(handed.insert(RunOf(0)).second) << "restart " << again << " of port 0 repeats a serial";
        EXPECT_EQ(SerialOf(2), "0000000102") << "port 2 keeps its serial for its whole run";
    }
}

TEST_F(SerialReserveTest, TooFewNumbersRefuseAndReserveNothing) {
    Param().WriteString("SERIAL_NO", "END_SERIAL", "0000000105");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3, 4, 5, 6, 7}), CSerialReserve::Result::RangeUsedUp);
    std::string sn;
    EXPECT_FALSE(Conf()->GetRunSerialNo(0, &sn)) << "nothing reserved: " << sn;
    EXPECT_EQ(Begin(), "0000000100");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3, 4}), CSerialReserve::Result::Ok) << "100 .. 104 fit";
    EXPECT_EQ(Begin(), "0000000105");
    // Other serial kinds are not counted here.
    Param().WriteString("SERIAL_NO", "SN_TYPE", "3");
    EXPECT_EQ(reserve.Reserve(*Conf(), {20}), CSerialReserve::Result::Ok);
    EXPECT_EQ(Begin(), "0000000105");
}

// The counter is in the file before any run can hand a number out: a batch
// that never reaches its end (the program killed, stopped, or another set
// made active and this one again) leaves nothing for the next start to
// repeat, in this process or the next.
TEST_F(SerialReserveTest, ABatchThatNeverEndsLeavesNoNumberToRepeat) {
    std::set<std::string> handed;
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Ok);
    for (BYTE p : {0, 1}) handed.insert(RunOf(p));  // two ports wrote theirs, then the program was killed
    CSettingConf::ReleaseInstance();
    CSerialReserve next;
    ASSERT_EQ(next.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Ok);
    for (BYTE p : {0, 1, 2, 3}) EXPECT_TRUE(handed.insert(RunOf(p)).second) << "port " << int(p) << " repeats a serial";
    EXPECT_EQ(Begin(), "0000000108");
}

// SAME_SN_IS_ENABLE_MP lets the range's last number be given: no number
// follows it, so BEGIN_SERIAL stays, and the switch is spent.
TEST_F(SerialReserveTest, TheLastNumberOfTheRangeStaysTheOperatorsChoice) {
    Param().WriteString("SERIAL_NO", "END_SERIAL", "0000000103");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::RangeUsedUp);
    Param().WriteString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", "True");
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Ok);
    EXPECT_EQ(RunOf(3), "0000000103");
    EXPECT_EQ(Begin(), "0000000100");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::RangeUsedUp);
}

// The bridge chips' counting serials ([NORMAL_CFG] SN, shipped PS0000000100)
// move on at the start as the drives' do: a batch whose bridges took their
// serials and that never reached its end leaves none for the next start; a
// port keeps the one reserved at its start however SN moves meanwhile. A
// fixed serial (no counting) is the operator's, given to every bridge.
TEST_F(SerialReserveTest, BridgeSerialsMoveOnAtTheStartOfTheBatchThatGivesThem) {
    ASSERT_TRUE(PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteBool("UI", "IS_USB_CFG_DEL", TRUE));
    PublicW32::IIniFile jm(root.HostPath("vezi/JMCfg/JMCfg.ini"));
    const auto sn = [&] { return jm.GetString("NORMAL_CFG", "SN", ""); };
    const auto bridgeOf = [&](BYTE port) {
        std::string out;
        EXPECT_TRUE(Conf()->GetNormalCfgPortSn(out, port));
        return out;
    };
    ASSERT_EQ(sn(), "PS0000000100");
    std::set<std::string> given;
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::Ok);
    EXPECT_EQ(sn(), "PS0000000103") << "moved past the batch at its start";
    for (BYTE p : {0, 1}) {
        Conf()->PrepareRun(p);
        EXPECT_TRUE(given.insert(bridgeOf(p)).second);
    }
    EXPECT_EQ(given, (std::set<std::string>{"PS0000000100", "PS0000000101"}));
    // Port 0 runs again while port 2 has not reached its bridge step yet.
    ASSERT_EQ(reserve.Reserve(*Conf(), {0}), CSerialReserve::Result::Ok);
    Conf()->PrepareRun(0);
    EXPECT_TRUE(given.insert(bridgeOf(0)).second) << bridgeOf(0);
    Conf()->PrepareRun(2);
    EXPECT_EQ(bridgeOf(2), "PS0000000102") << "the number of port 2's start";
    given.insert(bridgeOf(2));
    // The program killed: the next process's start continues after them.
    CSettingConf::ReleaseInstance();
    CSerialReserve next;
    ASSERT_EQ(next.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::Ok);
    for (BYTE p : {0, 1, 2}) {
        Conf()->PrepareRun(p);
        EXPECT_TRUE(given.insert(bridgeOf(p)).second) << "port " << int(p) << " repeats " << bridgeOf(p);
    }
    EXPECT_EQ(sn(), "PS0000000107");
    // The erase scan gives no serial: nothing moves.
    Conf()->SetScanType(4);
    ASSERT_EQ(next.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::Ok);
    EXPECT_EQ(sn(), "PS0000000107");
    Conf()->SetScanType(2);
    // A fixed serial stays as the operator typed it.
    ASSERT_TRUE(jm.WriteBool("NORMAL_CFG", "IS_AUTO_INCREASE", FALSE));
    ASSERT_EQ(next.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::Ok);
    Conf()->PrepareRun(1);
    EXPECT_EQ(bridgeOf(1), "PS0000000107");
    EXPECT_EQ(sn(), "PS0000000107");
}
