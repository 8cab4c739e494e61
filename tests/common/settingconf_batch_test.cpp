// The counters that move on after each batch, and the per-port bar codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"

namespace {

class SettingConfBatchTest : public testsupport::ToolTreeTest {
protected:
    PublicW32::IIniFile Jm() { return PublicW32::IIniFile(root.HostPath("vezi/JMCfg/JMCfg.ini")); }
    std::string Sn() { return Jm().GetString("NORMAL_CFG", "SN", "<missing>"); }
    std::string Begin() { return Param().GetString("SERIAL_NO", "BEGIN_SERIAL", "<missing>"); }
    // A sequential serial of ten digits.
    void Sequential(const std::string& begin) {
        SequentialSerials(begin);
        Param().WriteString("SERIAL_NO", "IS_CONTINUE_MP", "False");
    }
};

}  // namespace

TEST(AdvanceSerialText, PrefixThenNumberAdvancedByTheStep) {
    struct {
        const char* sn;
        unsigned step;
        const char* expected;
    } cases[] = {
        {"SN0009", 4, "SN00013"}, {"ABC", 4, "ABC4"},   {"", 4, "4"},         {"12", 4, "16"},
        {"XY2021000001", 4, "XY2021000005"},            {"A0B12", 1, "A0B13"}, {"SN0010", 1, "SN0011"},
        {"X12Y3", 1, "X13"},                             // the tail after the digits goes
        {"1000000005", 2, "1000000007"},                 // ten digits: the last nine, nine wide
        {"1999999999", 1, "2000000000"},                 // the carry goes into the head
        {"X9Y999999999", 2, "X9Y1000000001"},            // a head without trailing digits grows
        {"P99999999999", 1, "P100000000000"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(AdvanceSerialText(c.sn, c.step, out)) << c.sn;
        EXPECT_EQ(out, c.expected) << c.sn << " + " << c.step;
    }
    std::string out = "unchanged";
    EXPECT_TRUE(AdvanceSerialText(std::string(63, 'Z') + "1", 1, out));
    EXPECT_FALSE(AdvanceSerialText(std::string(64, 'Z') + "1", 1, out));
}

TEST_F(SettingConfBatchTest, BridgeSerialMovesOnlyWhenItCountsUp) {
    CSettingConf* c = Conf();
    const _STR_NORMAL_CFG shipped = c->GetNormalCfg("");
    EXPECT_EQ(shipped.SN, "PS0000000100");
    EXPECT_EQ(shipped.STANDARD_TIME, 10);
    ASSERT_EQ(shipped.IS_AUTO_INCREASE, 1);

    ASSERT_TRUE(c->IncreaseNormalCfgSn(3));
    EXPECT_EQ(Sn(), "PS0000000104");

    _STR_NORMAL_CFG rec = shipped;
    rec.IS_AUTO_INCREASE = 0;
    rec.SN = "A0B12";
    ASSERT_TRUE(c->SetNormalCfg(rec));
    ASSERT_TRUE(c->IncreaseNormalCfgSn(30));
    EXPECT_EQ(Sn(), "A0B12");

    rec.IS_AUTO_INCREASE = 1;
    rec.SN = std::string(64, 'Z') + "5";
    ASSERT_TRUE(c->SetNormalCfg(rec));
    EXPECT_FALSE(c->IncreaseNormalCfgSn(0));
    EXPECT_EQ(Sn(), rec.SN);

    // A saved identity file reads by the same rules; a missing one is empty.
    root.WriteFile("saved.ini", "[NORMAL_CFG]\r\nVID=0x1\r\nIS_AUTO_INCREASE=TRUE\r\n");
    const _STR_NORMAL_CFG saved = c->GetNormalCfg(root.HostPath("saved.ini"));
    EXPECT_EQ(saved.VID, "0x1");
    EXPECT_EQ(saved.IS_AUTO_INCREASE, 1);
    EXPECT_EQ(saved.SN, "");
    EXPECT_EQ(c->GetNormalCfg(root.HostPath("none.ini")).PID, "");
}

TEST_F(SettingConfBatchTest, BeginSerialMovesForwardOnly) {
    CSettingConf* c = Conf();
    Sequential("0000000100");
    ASSERT_TRUE(c->SetBeginSerial(7));
    EXPECT_EQ(Begin(), "0000000108");

    // Past the end no serial is formed: nothing moves.
    Sequential("0000009999");
    EXPECT_FALSE(c->SetBeginSerial(0));
    EXPECT_EQ(Begin(), "0000009999");

    // The bar-code kind gives any text: a lower one is not taken unless the
    // run continues on purpose.
    Param().WriteString("SERIAL_NO", "SN_TYPE", "3");
    Param().WriteString("SERIAL_NO", "BEGIN_SERIAL", "0000000100");
    Param().WriteString("SERIAL_NO", "BAR_CODE_PORT4", "0000000099");
    ASSERT_TRUE(c->SetBeginSerial(3));
    EXPECT_EQ(Begin(), "0000000100");
    Param().WriteString("SERIAL_NO", "IS_CONTINUE_MP", "True");
    ASSERT_TRUE(c->SetBeginSerial(3));
    EXPECT_EQ(Begin(), "0000000099");
    // A batch of eight with codes typed for its eight ports only: the
    // position after it has none, and the begin serial stays.
    EXPECT_FALSE(c->SetBeginSerial(7));
    EXPECT_EQ(Begin(), "0000000099");
}

TEST_F(SettingConfBatchTest, BarCodesAreStoredPerPortWhenAFileCanKeepThem) {
    CSettingConf* c = Conf();
    const std::string before = root.ReadFile("ssd/conf/MP_B47R_1TB.conf");
    ASSERT_TRUE(c->SetBarCodePort({}));
    EXPECT_EQ(root.ReadFile("ssd/conf/MP_B47R_1TB.conf"), before);

    std::vector<std::string> codes;
    for (int i = 0; i < 32; ++i) codes.push_back("BC" + std::to_string(i));
    ASSERT_TRUE(c->SetBarCodePort(codes));
    EXPECT_EQ(c->GetBarCodePort(31), "BC31");

    EXPECT_FALSE(c->SetBarCodePort({"OK0", "BAD\r\nSN_TYPE=1", "[X]", "\xB0\xA1", "OK4"}));
    EXPECT_EQ(c->GetBarCodePort(0), "OK0");
    EXPECT_EQ(c->GetBarCodePort(1), "BC1");
    EXPECT_EQ(c->GetBarCodePort(2), "BC2");
    EXPECT_EQ(c->GetBarCodePort(3), "BC3");
    EXPECT_EQ(c->GetBarCodePort(4), "OK4");
}

// Two station processes (or a program and a plug-in) advancing the same
// counters at once lose no step.
TEST_F(SettingConfBatchTest, TwoProcessesAdvancingTheCountersLoseNoStep) {
    constexpr int kSteps = 200;
    Sequential("0000000000");
    ASSERT_TRUE(Conf()->SetNormalCfg([] {
        _STR_NORMAL_CFG r;
        r.SN = "SN1000000000";
        r.IS_AUTO_INCREASE = 1;
        return r;
    }()));
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            for (int i = 0; i < kSteps; ++i) {
                failed += CSettingConf::GetInstance()->IncreaseNormalCfgSn(0) ? 0 : 1;
                failed += CSettingConf::GetInstance()->SetBeginSerial(0) ? 0 : 1;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Sn(), "SN1000000400");
    EXPECT_EQ(Begin(), "0000000400");
}
