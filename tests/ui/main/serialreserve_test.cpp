// Serials of every start: the range check for the ports about to start, and a
// restarted port never reusing a number.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/GivenSerials.h"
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

// ---- the station's record of the serials it gave ----

namespace {

class GivenSerialReserveTest : public SerialReserveTest {
protected:
    void TearDown() override {
        CSettingConf::FailBeginSerialWritesForTest(false);
        SerialReserveTest::TearDown();
    }
    std::string RecordPath() { return root.HostPath("UI_3/log/GivenSerials.txt"); }
    // Another parameter set of the station, its file a copy of the active one
    // as it stands now (Save as), made active.
    void SaveAsAndUse(const std::string& name) {
        std::filesystem::copy_file(root.HostPath("ssd/conf/MP_B47R_1TB.conf"), root.HostPath("ssd/conf/" + name));
        Use(name);
    }
    void Use(const std::string& name) { Conf()->SetCfgPath("\\ssd\\conf\\" + name); }
    std::string BeginOf(const std::string& name) {
        return PublicW32::IIniFile(root.HostPath("ssd/conf/" + name)).GetString("SERIAL_NO", "BEGIN_SERIAL", "");
    }
    // The refusal names the serial, when and by which set it was given, what
    // to do, and the switch that gives serials again on purpose.
    void ExpectRefusalNames(const std::vector<std::string>& parts) {
        for (const std::string& part : parts)
            EXPECT_NE(reserve.Refusal().find(part), std::string::npos) << "no \"" << part << "\" in: " << reserve.Refusal();
        EXPECT_NE(reserve.Refusal().find("SAME_SN_IS_ENABLE_MP"), std::string::npos) << reserve.Refusal();
    }
};

}  // namespace

// Save as copies the set with its counter: the copy's batch and then the old
// set's would give the same numbers. Another part's set of the same range on
// the station likewise. The record refuses the second before anything moves.
TEST_F(GivenSerialReserveTest, ACopiedOrAnotherSetNeverGivesTheSerialsAgain) {
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Ok);  // 100 .. 103
    SaveAsAndUse("MP_line2.conf");
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3, 4, 5, 6, 7}), CSerialReserve::Result::Ok);  // 104 .. 111
    EXPECT_EQ(BeginOf("MP_line2.conf"), "0000000112");
    Use("MP_B47R_1TB.conf");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Repeat);
    ExpectRefusalNames({"0000000104", "MP_line2.conf", "port 1", "0000000112"});
    EXPECT_EQ(Begin(), "0000000104") << "nothing moved";
    std::string sn;
    EXPECT_FALSE(Conf()->GetRunSerialNo(0, &sn)) << "nothing reserved: " << sn;

    // A set of another part that ships the same range.
    SequentialSerials();
    SaveAsAndUse("MP_other_part.conf");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::Repeat);
    ExpectRefusalNames({"0000000100", "MP_B47R_1TB.conf", "0000000112"});

    // The operator gives them again on purpose.
    Param().WriteString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", "True");
    Use("MP_B47R_1TB.conf");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::Ok);
    EXPECT_EQ(RunOf(1), "0000000101");
}

// The program killed after the start put the batch on the record and before
// any drive was written: the next program reads the record and its next batch
// gives new numbers; the counter set back (the set laid out as shipped) meets
// the refusal, with the first free number, instead of a repeat.
TEST_F(GivenSerialReserveTest, AKilledBatchAndACounterSetBackRepeatNothing) {
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Ok);
    CSettingConf::ReleaseInstance();
    CGivenSerials restarted;
    ASSERT_TRUE(restarted.Open(RecordPath()));
    for (const char* sn : {"0000000100", "0000000101", "0000000102", "0000000103"})
        EXPECT_TRUE(restarted.Contains(sn)) << sn << " given before the kill is on the record";
    CSerialReserve next;
    ASSERT_EQ(next.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Ok);
    EXPECT_EQ(RunOf(0), "0000000104");

    SequentialSerials("0000000100");  // as shipped again
    EXPECT_EQ(next.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Repeat);
    EXPECT_NE(next.Refusal().find("first serial free for this batch is 0000000108"), std::string::npos)
        << next.Refusal();
    Param().WriteString("SERIAL_NO", "BEGIN_SERIAL", "0000000108");
    EXPECT_EQ(next.Reserve(*Conf(), {0, 1, 2, 3}), CSerialReserve::Result::Ok);
}

// A torn last entry (a kill in the middle of its append) is read as absent:
// the start goes on, and gives that number, whose counter never moved past it.
TEST_F(GivenSerialReserveTest, ATornLastRecordEntryRefusesNothing) {
    std::filesystem::create_directories(root.HostPath("UI_3/log"));
    {
        std::ofstream out(RecordPath(), std::ios::binary);
        out << "0000000090\tsequential\tMP_B47R_1TB.conf\t0\t2026-12-18 10:00:00\n0000000100\tsequen";
    }
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::Ok) << reserve.Refusal();
    EXPECT_EQ(RunOf(0), "0000000100");
    SequentialSerials("0000000089");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::Repeat);
    ExpectRefusalNames({"0000000090", "2026-12-18 10:00:00", "0000000091"});
}

// A double scan and a code a batch before spent: refused before any code is
// spent, naming the ports to scan again.
TEST_F(GivenSerialReserveTest, ABarCodeScannedTwiceOrSpentBeforeIsRefused) {
    Param().WriteString("SERIAL_NO", "SN_TYPE", "3");
    Param().WriteString("SERIAL_NO", "BAR_CODE_PORT0", "BC9001");
    Param().WriteString("SERIAL_NO", "BAR_CODE_PORT1", "BC9001");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::Repeat);
    ExpectRefusalNames({"BC9001", "ports 1 and 2", "scan port 2 again"});
    Param().WriteString("SERIAL_NO", "BAR_CODE_PORT1", "BC9002");
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::Ok);
    EXPECT_EQ(RunOf(0), "BC9001");
    EXPECT_EQ(RunOf(1), "BC9002");
    // The next batch: port 2's scanner read the spent label again.
    Param().WriteString("SERIAL_NO", "BAR_CODE_PORT0", "BC9003");
    Param().WriteString("SERIAL_NO", "BAR_CODE_PORT1", "BC9001");
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::Repeat);
    ExpectRefusalNames({"BC9001", "bar code", "MP_B47R_1TB.conf", "port 1)", "scan port 2 again"});
    EXPECT_EQ(Conf()->GetBarCodePort(0), "BC9003") << "no code spent by a refused start";
}

// A range whose digit field holds a letter, or whose # are split, forms the
// same serials at every start: refused, nothing moved.
TEST_F(GivenSerialReserveTest, ARangeThatCannotCountIsRefused) {
    const struct {
        const char* begin;
        const char* mask;
        const char* says;
    } cases[] = {
        {"00000O0001", "##########", "'O'"},
        {"00000 0001", "##########", "' '"},
        {"0000000100", "####-#####", "do not stand together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        Param().WriteString("SERIAL_NO", "BEGIN_SERIAL", c.begin);
        Param().WriteString("SERIAL_NO", "SERIAL_MASK", c.mask);
        EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1}), CSerialReserve::Result::CannotCount);
        EXPECT_NE(reserve.Refusal().find(c.says), std::string::npos) << reserve.Refusal();
        EXPECT_EQ(Begin(), c.begin);
        std::string sn;
        EXPECT_FALSE(Conf()->GetRunSerialNo(0, &sn)) << sn;
    }
}

// The begin serial cannot be moved on (a set that cannot be written): the
// start is refused with its own text, and the serials it had reserved are
// forgotten, off the record too, so the next start gives them.
TEST_F(GivenSerialReserveTest, AnAdvanceThatFailsForgetsTheSerials) {
    CSettingConf::FailBeginSerialWritesForTest(true);
    EXPECT_EQ(reserve.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::AdvanceFailed);
    EXPECT_NE(reserve.Refusal().find("could not be moved past"), std::string::npos) << reserve.Refusal();
    std::string sn;
    EXPECT_FALSE(Conf()->GetRunSerialNo(0, &sn)) << sn;
    EXPECT_FALSE(GivenSerials().Contains("0000000100"));
    CSettingConf::FailBeginSerialWritesForTest(false);
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::Ok) << reserve.Refusal();
    EXPECT_EQ(RunOf(0), "0000000100");
}

// Flows that give no serial reserve none: the counter moves only by the
// serials a batch can give.
TEST_F(GivenSerialReserveTest, ABatchThatGivesNoSerialReservesNone) {
    for (BYTE mpKind : {4, 13, 14, 15}) {
        SCOPED_TRACE(int(mpKind));
        ASSERT_TRUE(Conf()->SetMpType(mpKind));
        ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::Ok);
        EXPECT_EQ(Begin(), "0000000100");
        std::string sn;
        EXPECT_FALSE(Conf()->GetRunSerialNo(0, &sn)) << sn;
    }
    ASSERT_TRUE(Conf()->SetMpType(0));
    ASSERT_EQ(reserve.Reserve(*Conf(), {0, 1, 2}), CSerialReserve::Result::Ok);
    EXPECT_EQ(Begin(), "0000000103");
}
