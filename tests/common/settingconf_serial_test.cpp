// Serial numbers: the [SERIAL_NO] record and the two generators.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/clock.h"
#include "tests/support/ToolTree.h"

namespace {

class SettingConfSerialTest : public testsupport::ToolTreeTest {
protected:
    PublicW32::IIniFile Update() { return PublicW32::IIniFile(root.HostPath("UpDateCfg/Setting.ini")); }
    void SetSerial(const std::string& key, const std::string& value) { Param().WriteString("SERIAL_NO", key, value); }
    void SetRule(const char* kind, const char* len, const char* begin, const char* end, const char* mask) {
        SetSerial("SN_TYPE", kind);
        SetSerial("SN_LEN", len);
        SetSerial("BEGIN_SERIAL", begin);
        SetSerial("END_SERIAL", end);
        SetSerial("SERIAL_MASK", mask);
    }
};

TEST_F(SettingConfSerialTest, RecordOfTheFixture) {
    const _STR_SERIAL_NO_INFO rec = Conf()->GetSerialNoInfo();
    EXPECT_STREQ(rec.MODEL_NAME, "SSD 1TB");
    EXPECT_STREQ(rec.VENDOR_SPECIFIC, "");
    EXPECT_EQ(rec.SN_LEN, 12);
    EXPECT_EQ(rec.SN_TYPE, 2);
    EXPECT_STREQ(rec.BEGIN_SERIAL, "AA0000000001");
    EXPECT_STREQ(rec.END_SERIAL, "AA0000009999");
    EXPECT_STREQ(rec.SERIAL_MASK, "AA##########");
    EXPECT_EQ(rec.SYSTEM_TIME, 1);
    EXPECT_EQ(rec.PRODUCTION_DATE, "2026-12-01");
    EXPECT_STREQ(rec.FIRMWARE_VERSION, "SN12045A");
    EXPECT_STREQ(rec.WWN, "5000000000000000");
    EXPECT_STREQ(rec.DEFAULT_FW_VER, "SN12045A");
}

TEST_F(SettingConfSerialTest, BeginEndAndMaskAreBroughtToTheSerialLength) {
    SetRule("2", "6", "1", "", "AB");
    _STR_SERIAL_NO_INFO rec = Conf()->GetSerialNoInfo();
    EXPECT_STREQ(rec.SERIAL_MASK, "AB####");
    EXPECT_STREQ(rec.BEGIN_SERIAL, "AB0000");
    EXPECT_STREQ(rec.END_SERIAL, "ABFFFF");

    // Longer texts are not cut to the length; fixed mask characters still win.
    SetRule("2", "4", "1234567", "99", "#X##");
    rec = Conf()->GetSerialNoInfo();
    EXPECT_STREQ(rec.BEGIN_SERIAL, "1X34567");
    EXPECT_STREQ(rec.END_SERIAL, "9XFF");
    EXPECT_STREQ(rec.SERIAL_MASK, "#X##");
}

TEST_F(SettingConfSerialTest, TextsLongerThanTheirFieldAreCut) {
    SetSerial("MODEL_NAME", std::string(300, 'M'));
    SetSerial("WWN", std::string(259, 'W'));
    // A begin text of 259 characters and a length of 255: the padding rule
    // compares the low 8 bits of the length and grows the text past 500.
    SetRule("2", "255", std::string(259, '7').c_str(), "", "");
    const _STR_SERIAL_NO_INFO rec = Conf()->GetSerialNoInfo();
    EXPECT_EQ(std::string(rec.MODEL_NAME), std::string(259, 'M'));
    EXPECT_EQ(std::string(rec.WWN), std::string(259, 'W'));
    EXPECT_EQ(std::string(rec.BEGIN_SERIAL), std::string(259, '7'));
    EXPECT_EQ(std::string(rec.END_SERIAL), std::string(255, 'F'));
    EXPECT_EQ(std::string(rec.SERIAL_MASK), std::string(255, '#'));
    EXPECT_EQ(rec.SYSTEM_TIME, 1);  // the field after the mask is intact
}

TEST_F(SettingConfSerialTest, RecordWrittenBackReadsTheSame) {
    _STR_SERIAL_NO_INFO rec = Conf()->GetSerialNoInfo();
    std::strcpy(rec.MODEL_NAME, "SSD 2TB");
    rec.SN_LEN = 8;
    rec.SN_TYPE = 4;
    std::strcpy(rec.BEGIN_SERIAL, "5");
    std::strcpy(rec.END_SERIAL, "");
    std::strcpy(rec.SERIAL_MASK, "XY");
    rec.SYSTEM_TIME = 0;
    rec.PRODUCTION_DATE = "2027-01-02";
    std::strcpy(rec.DEFAULT_FW_VER, "NOT WRITTEN");
    SetSerial("IS_SN_WARNING", "False");
    Conf()->SetSerialNoInfo(&rec);

    PublicW32::IIniFile p = Param();
    EXPECT_EQ(p.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "XY000000");
    EXPECT_EQ(p.GetString("SERIAL_NO", "END_SERIAL", ""), "XYFFFFFF");
    EXPECT_EQ(p.GetString("SERIAL_NO", "SERIAL_MASK", ""), "XY######");
    EXPECT_EQ(p.GetString("SERIAL_NO", "SN_TYPE", ""), "4");
    EXPECT_EQ(p.GetString("SERIAL_NO", "SYSTEM_TIME", ""), "False");
    EXPECT_EQ(p.GetString("SERIAL_NO", "DEFAULT_FW_VER", ""), "SN12045A");
    for (const char* key : {"IS_CONTINUE_MP", "IS_SN_WARNING", "IS_SN_MAX_WARNING"})
        EXPECT_EQ(p.GetString("SERIAL_NO", key, ""), "True") << key;

    const _STR_SERIAL_NO_INFO back = Conf()->GetSerialNoInfo();
    EXPECT_STREQ(back.MODEL_NAME, "SSD 2TB");
    EXPECT_EQ(back.SN_LEN, 8);
    EXPECT_STREQ(back.BEGIN_SERIAL, "XY000000");
    EXPECT_EQ(back.SYSTEM_TIME, 0);
    EXPECT_EQ(back.PRODUCTION_DATE, "2027-01-02");
    EXPECT_STREQ(back.FIRMWARE_VERSION, "SN12045A");
    EXPECT_STREQ(back.DEFAULT_FW_VER, "SN12045A");
}

TEST_F(SettingConfSerialTest, BarCodeAndFixedKinds) {
    EXPECT_EQ(Conf()->GetBarCodePort(0), "") << "a set ships with no bar code";
    SetSerial("BAR_CODE_PORT0", "AA7731000105");
    SetSerial("BAR_CODE_PORT1", "AA7731000106");
    EXPECT_EQ(Conf()->GetBarCodePort(0), "AA7731000105");
    EXPECT_EQ(Conf()->GetBarCodePort(2), "");
    SetSerial("BAR_CODE_PORT32", "LAST");
    SetSerial("BAR_CODE_PORT33", "NEVER");
    EXPECT_EQ(Conf()->GetBarCodePort(32), "LAST");
    EXPECT_EQ(Conf()->GetBarCodePort(33), "");

    SetSerial("SN_TYPE", "3");
    std::string sn = "old";
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 1), 1);
    EXPECT_EQ(sn, "AA7731000106");
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 40), 1);  // no bar code above port 32
    EXPECT_EQ(sn, "");

    SetSerial("SN_TYPE", "259");  // a byte: kind 3
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 0), 1);
    EXPECT_EQ(sn, "AA7731000105");

    SetRule("1", "12", "FIX1", "", "AA##");  // fixed: the begin value exactly as stored
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 9), 1);
    EXPECT_EQ(sn, "FIX1");
}

TEST_F(SettingConfSerialTest, SequentialSerials) {
    const struct {
        const char* begin;
        const char* end;
        const char* mask;
        const char* len;
        BYTE port;
        const char* serial;  // "old" when none is built
        int result;
    } cases[] = {
        {"AB0100", "AB0199", "AB####", "6", 5, "AB0105", 1},
        {"AB0100", "AB0199", "AB####", "6", 99, "AB0199", 1},
        {"AB0100", "AB0199", "AB####", "6", 120, "AB0220", 0},   // past the end
        {"AB0000", "", "AB####", "6", 0, "AB0000", 1},           // an empty end reads as 0
        {"AB0000", "", "AB####", "6", 1, "AB0001", 0},
        {"0010AB", "0099AB", "####AB", "6", 3, "0013AB", 1},     // field at position 0
        {"X7Z", "X9Z", "X#Z", "3", 2, "X9Z", 1},
        {"SN12", "SN99", "SN##", "0", 7, "SN19", 1},             // no padding needed
        {"1", "", "SN###", "5", 4, "10004", 0},                  // begin padded with 0: B = 0; end with F: E = 0
        {"98", "99", "##", "2", 5, "99", 0},                     // 103 clamped to the field's 99
        {"9999", "9999", "####", "4", 0, "old", 0},              // the next value needs five digits
        {"5", "9", "#", "1", 95, "old", 0},                      // 100 does not fit one position
        {"18446744073709551615", "99999999999999999999", "####################", "20", 3,
         "18446744073709551615", 0},                             // the counter wraps
        {"AB", "AB", "ABCDEFGH##", "2", 0, "AB0", 1},            // field beyond the begin text
    };
    for (const auto& tc : cases) {
        SetRule("2", tc.len, tc.begin, tc.end, tc.mask);
        Conf()->PrepareRun(tc.port);  // each case a run of its own: the port's last serial is let go
        std::string sn = "old";
        const std::string what = std::string(tc.begin) + ".." + tc.end + " " + tc.mask + " port " +
                                 std::to_string(tc.port);
        EXPECT_EQ(Conf()->GetNextSerialNo(&sn, tc.port), tc.result) << what;
        EXPECT_EQ(sn, tc.serial) << what;
    }
    // The stored begin value is never advanced.
    EXPECT_EQ(Param().GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "AB");
}

// A run's serial is the one it was first given, whatever BEGIN_SERIAL does
// meanwhile; a new run of the port lets go of only that port's.
TEST_F(SettingConfSerialTest, ASequentialSerialIsKeptForThePortsRun) {
    SetRule("2", "6", "AB0100", "AB0199", "AB####");
    std::string sn;
    ASSERT_EQ(Conf()->GetNextSerialNo(&sn, 1), 1);
    ASSERT_EQ(Conf()->GetNextSerialNo(&sn, 4), 1);
    SetSerial("BEGIN_SERIAL", "AB0150");  // another port's restart moved it on
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 4), 1);
    EXPECT_EQ(sn, "AB0104");
    Conf()->PrepareRun(4);
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 4), 1);
    EXPECT_EQ(sn, "AB0154");
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 1), 1);
    EXPECT_EQ(sn, "AB0101") << "port 1's run goes on with its own";

    // A reservation is taken by the port's next run, not by the run it has now.
    ASSERT_TRUE(Conf()->ReservePortSerials({1}));
    SetSerial("BEGIN_SERIAL", "AB0170");
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 1), 1);
    EXPECT_EQ(sn, "AB0101");
    Conf()->PrepareRun(1);
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 1), 1);
    EXPECT_EQ(sn, "AB0151");
    // Moving BEGIN_SERIAL goes by the file, not by a port's kept serial.
    ASSERT_TRUE(Conf()->SetBeginSerial(1));
    EXPECT_EQ(Param().GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "AB0172");
    // Nothing is reserved when a port's serial cannot be formed.
    EXPECT_FALSE(Conf()->ReservePortSerials({2, 40}));
    Conf()->PrepareRun(2);
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 2), 1);
    EXPECT_EQ(sn, "AB0174") << "no reservation of port 2 was kept";
}

TEST_F(SettingConfSerialTest, PassingTheEndClearsSameSnIsEnableMp) {
    SetRule("2", "6", "AB0100", "AB0199", "AB####");
    SetSerial("SAME_SN_IS_ENABLE_MP", "True");
    std::string sn;
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 99), 1);
    EXPECT_TRUE(Conf()->GetSameSnIsEnableMp());
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 100), 0);
    EXPECT_FALSE(Conf()->GetSameSnIsEnableMp());
    EXPECT_EQ(Param().GetString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", ""), "False");

    // A flag that is off is not written.
    Param().WriteString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", "false");
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 200), 0);
    EXPECT_EQ(Param().GetString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", ""), "false");

    // The update-tool generator clears the parameter file's flag too.
    SetSerial("SAME_SN_IS_ENABLE_MP", "TRUE");
    Update().WriteString("SN_INFO", "START_SN", "UP0000000200");
    EXPECT_EQ(Conf()->GetNextUpdateSn(0, &sn), 0);
    EXPECT_EQ(sn, "UP0000000200");
    EXPECT_FALSE(Conf()->GetSameSnIsEnableMp());
}

// Every updated drive takes a number of its own, whichever port it is on,
// across batches and across starts of the program; a fixed serial stays the
// operator's choice.
TEST_F(SettingConfSerialTest, UpdateToolSerialsAreNeverGivenTwice) {
    std::set<std::string> given;
    std::string sn;
    for (int batch = 0; batch < 2; ++batch) {
        for (BYTE port : {0, 3, 1, 3}) {
            ASSERT_EQ(Conf()->GetNextUpdateSn(port, &sn), 1);
            EXPECT_TRUE(given.insert(sn).second) << sn << " given twice";
        }
        CSettingConf::ReleaseInstance();
    }
    EXPECT_EQ(Update().GetString("SN_INFO", "START_SN", ""), "UP0000000108");
    // The range's last number is given once; then the range is used up.
    Update().WriteString("SN_INFO", "END_SN", "UP0000000108");
    ASSERT_EQ(Conf()->GetNextUpdateSn(0, &sn), 1);
    EXPECT_EQ(sn, "UP0000000108");
    EXPECT_EQ(Conf()->GetNextUpdateSn(0, &sn), 0);
    Update().WriteString("SN_INFO", "SN_TYPE", "1");
    ASSERT_EQ(Conf()->GetNextUpdateSn(0, &sn), 1);
    ASSERT_EQ(Conf()->GetNextUpdateSn(1, &sn), 1);
    EXPECT_EQ(sn, Update().GetString("SN_INFO", "START_SN", "")) << "a fixed serial as stored";
}

TEST_F(SettingConfSerialTest, UpdateToolSerialsComeFromItsOwnSettings) {
    std::string sn;
    EXPECT_EQ(Conf()->GetNextUpdateSn(7, &sn), 1);
    EXPECT_EQ(sn, "UP0000000100");
    Update().WriteString("SN_INFO", "SN_TYPE", "1");
    EXPECT_EQ(Conf()->GetNextUpdateSn(7, &sn), 1);
    EXPECT_EQ(sn, "UP0000000101") << "START_SN as stored, moved past the number given";
}

// A pseudo-random source whose values the test chooses: each Seed starts the
// next scripted run of values.
class ScriptedRandom : public ISerialRandom {
public:
    explicit ScriptedRandom(std::vector<std::vector<DWORD>> runs) : m_runs(runs.begin(), runs.end()) {}
    void Seed(DWORD seconds) override {
        seeds.push_back(seconds);
        m_current.clear();
        if (!m_runs.empty()) {
            m_current.assign(m_runs.front().begin(), m_runs.front().end());
            m_runs.pop_front();
        }
    }
    DWORD Next() override {
        ++draws;
        if (m_current.empty()) return 0;
        DWORD v = m_current.front();
        m_current.pop_front();
        return v;
    }
    std::vector<DWORD> seeds;
    int draws = 0;

private:
    std::deque<std::vector<DWORD>> m_runs;
    std::deque<DWORD> m_current;
};

class RandomSerialTest : public SettingConfSerialTest {
protected:
    void SetUp() override {
        SettingConfSerialTest::SetUp();
        SetRule("0", "10", "", "", "RN-####-Z");
    }
    void TearDown() override {
        CSettingConf::SetSerialRandom(nullptr);
        SettingConfSerialTest::TearDown();
    }
    plat::FakeClock clock{5000, true};  // each wait moves the clock on by its length
    plat::ScopedClock useClock{clock};
};

TEST_F(RandomSerialTest, DigitsAreDrawnOncePerPortAndRun) {
    ScriptedRandom random({{1, 2, 3, 4}, {7, 7, 7, 7}});
    CSettingConf::SetSerialRandom(&random);
    std::string sn;
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 2), 1);
    EXPECT_EQ(sn, "RN-3456-Z");  // (value + port) modulo 10
    EXPECT_EQ(random.seeds, std::vector<DWORD>{5});  // the clock's second

    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 2), 1);  // the same port: no new draw
    EXPECT_EQ(sn, "RN-3456-Z");
    EXPECT_EQ(random.draws, 4);

    Conf()->PrepareRun();  // a new run forgets the serials handed out
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 2), 1);
    EXPECT_EQ(sn, "RN-9999-Z");
    EXPECT_EQ(clock.SleepCount(), 0u);
}

TEST_F(RandomSerialTest, ASerialAnotherPortHoldsIsDrawnAgainAfterASecond) {
    // Port 11 first draws what port 1 holds.
    ScriptedRandom random({{5, 5, 5, 5}, {15, 5, 5, 5}, {0, 1, 2, 3}});
    CSettingConf::SetSerialRandom(&random);
    std::string sn1, sn11;
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn1, 1), 1);
    EXPECT_EQ(sn1, "RN-6666-Z");
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn11, 11), 1);
    EXPECT_EQ(sn11, "RN-1234-Z");
    EXPECT_EQ(clock.SleepCount(), 1u);
    EXPECT_EQ(random.seeds, (std::vector<DWORD>{5, 5, 6}));
}

TEST_F(RandomSerialTest, SixteenCollisionsGiveNoSerial) {
    ScriptedRandom random({});  // always zeros
    CSettingConf::SetSerialRandom(&random);
    std::string sn;
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 0), 1);
    EXPECT_EQ(sn, "RN-0000-Z");
    sn.clear();
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 10), 0);
    EXPECT_EQ(sn, "RN-0000-Z");  // the last candidate
    EXPECT_EQ(clock.SleepCount(), 16u);
    EXPECT_EQ(clock.NowMs(), 5000u + 16000u);
    // Port 10 was given nothing: the next call draws again.
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 10), 0);
    EXPECT_EQ(clock.SleepCount(), 32u);
}

TEST_F(RandomSerialTest, BuiltInSourceGivesPortsTenApartTheSameDigitsInOneSecond) {
    std::string sn0, sn3, sn10;
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn0, 0), 1);
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn3, 3), 1);
    EXPECT_EQ(clock.SleepCount(), 0u);
    EXPECT_NE(sn3, sn0);
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn10, 10), 1);
    EXPECT_EQ(clock.SleepCount(), 1u);  // same digits as port 0: waited for the next second
    EXPECT_NE(sn10, sn0);
    for (const std::string* s : {&sn0, &sn3, &sn10}) {
        ASSERT_EQ(s->size(), 9u);
        EXPECT_EQ(s->substr(0, 3), "RN-");
        EXPECT_EQ(s->substr(7), "-Z");
    }
}

TEST_F(RandomSerialTest, UpdateToolKindThreeIsRandomAndSharesThePortMap) {
    Update().WriteString("SN_INFO", "SN_TYPE", "3");
    Update().WriteString("SN_INFO", "SN_MASK", "U##");
    ScriptedRandom random({{1, 1}});
    CSettingConf::SetSerialRandom(&random);
    std::string sn;
    EXPECT_EQ(Conf()->GetNextUpdateSn(4, &sn), 1);
    EXPECT_EQ(sn, "U55");
    EXPECT_EQ(Conf()->GetNextSerialNo(&sn, 4), 1);  // the port already holds a serial this run
    EXPECT_EQ(sn, "U55");
}

TEST_F(RandomSerialTest, PortsServedFromManyThreadsGetDistinctSerials) {
    std::vector<std::string> serials(20);
    std::vector<int> results(20, -1);
    std::vector<std::thread> threads;
    for (int port = 0; port < 20; ++port)
        threads.emplace_back([&, port] {
            results[port] = CSettingConf::GetInstance()->GetNextSerialNo(&serials[port], static_cast<BYTE>(port));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), serials.size());
    for (int r : results) EXPECT_EQ(r, 1);
}

}  // namespace
