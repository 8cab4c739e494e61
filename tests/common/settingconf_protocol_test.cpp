// Host-protocol features and controller driver parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"

namespace {

// Checks how the protocol and driver parameter records are built from text and, for the driver
// parameters, written back. The protocol record comes from the parameter file, while the driver
// record is put together from two files, the private configuration and the parameter file. Tests
// write odd texts to one or both files and compare the parsed fields; the round trip also looks at
// the written text and reads it back through a new manager. A missing section is no failure but
// gives a record of zeros.
class SettingConfProtocolTest : public testsupport::ToolTreeTest {
protected:
    // Opens the private configuration by the path the manager reports, so a write here lands where
    // its getters read.
    PublicW32::IIniFile Private() { return PublicW32::IIniFile(Conf()->GetPrivateCfgFilePath()); }
};

TEST_F(SettingConfProtocolTest, ReadsTheFixtureProtocolSection) {
    _STR_PROTOCOL_PARAM p;
    EXPECT_EQ(&Conf()->GetProtocol(p), &p);
    EXPECT_EQ(p.PIO_MODE, 4u);
    EXPECT_EQ(p.MDMA_MODE, 2u);
    EXPECT_EQ(p.UDMA_MODE, 6u);
    EXPECT_EQ(p.PROTOCOL_TYPE, 0);
    EXPECT_EQ(p.IS_SUPORT_CFAST, 0);
    EXPECT_EQ(p.IS_SUPPORT_NCQ, 1);
    EXPECT_EQ(p.ENABLE_HPA, 0);
    EXPECT_EQ(p.ENABLE_SMART, 1);
    EXPECT_EQ(p.IS_SUPPORT_WRITE_CACHE, 1);
    EXPECT_EQ(p.IS_RZAT, 1);
    EXPECT_EQ(p.IS_DRAT, 1);
}

// Only the exact text Disable gives 255. Other texts go through an unsigned parse that skips
// leading blanks, stops at the first character that is no digit and stays at 0xFFFFFFFF on
// overflow, while -1 wraps to that same number. disable and Disabled do not begin with a digit, so
// they give 0, just like a missing key.
TEST_F(SettingConfProtocolTest, TransferModesAreDisableOrAnUnsignedNumber) {
    const struct {
        const char* text;  // nullptr: no key
        DWORD mode;
    } cases[] = {{"Disable", 255},  {"2", 2},          {"disable", 0},  {"Disabled", 0}, {nullptr, 0},
                 {" 5", 5},         {"4x", 4},         {"-1", 0xFFFFFFFFu}, {"99999999999", 0xFFFFFFFFu}};
    for (const auto& tc : cases) {
        PublicW32::IIniFile p = Param();
        if (tc.text) {
            p.WriteString("PROTOCOL", "MDMA_MODE", tc.text);
            p.WriteString("PROTOCOL", "UDMA_MODE", tc.text);
        } else {
            // Replacing the whole file is how both keys go missing. The rows after this one write
            // their keys into the shorter file.
            root.WriteFile("ssd/conf/MP_B47R_1TB.conf", "[PROTOCOL]\r\nPIO_MODE=2\r\n");
        }
        _STR_PROTOCOL_PARAM rec;
        Conf()->GetProtocol(rec);
        const std::string what = tc.text ? tc.text : "(missing)";
        EXPECT_EQ(rec.MDMA_MODE, tc.mode) << what;
        EXPECT_EQ(rec.UDMA_MODE, tc.mode) << what;
    }
}

TEST_F(SettingConfProtocolTest, ReadsTheDriverParametersFromBothFiles) {
    _STR_DRIVER_PARAM d;
    // Filling the record with 0xEE makes a padding byte that was not cleared visible in the last
    // check.
    std::memset(static_cast<void*>(&d), 0xEE, sizeof d);
    EXPECT_EQ(&Conf()->GetDriverParam(d), &d);
    // private configuration (its text copy)
    EXPECT_EQ(d.ALL_00_THRESHOLD, 0x20u);
    EXPECT_EQ(d.SYS_CLK_SOUR_SEL, 1u);
    EXPECT_EQ(d.SYS_CLK_PERIOD, 5u);
    EXPECT_EQ(d.ALE_CLE_TIMING, 0x1111u);
    // parameter file
    EXPECT_EQ(d.PHY_XCFG_STATUS, 0);
    EXPECT_EQ(d.PHY_XCFGA0, 0x1Fu);
    EXPECT_EQ(d.PHY_BISTCR, 0x700u);
    EXPECT_EQ(d.PAD_PE_CTRL4, 0x3Cu);
    // The record is cleared whole, its alignment gap included.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
    EXPECT_EQ(bytes[29] | bytes[30] | bytes[31], 0);
}

// Hexadecimal, with or without 0x in either case. Parsing ends at the first foreign character, so
// 12g4 gives 0x12, and too large a number stays at 0xFFFFFFFF. A minus sign is not accepted: -5
// gives 0, unlike the transfer modes, where -1 wraps.
TEST_F(SettingConfProtocolTest, DriverParameterTexts) {
    const struct {
        const char* text;
        DWORD value;
    } hex[] = {{"10", 16},          {"0x1F", 31},  {"0X2a", 42},  {"  7", 7},     {"1FFFFFFFF", 0xFFFFFFFFu},
               {"0xFFFFFFFF", 0xFFFFFFFFu}, {"12g4", 0x12}, {"zz", 0}, {"", 0},  {"-5", 0}};
    for (const auto& tc : hex) {
        Private().WriteString("DRIVER_PARAM", "ALL_00_THRESHOLD", tc.text);
        Param().WriteString("DRIVER_PARAM", "PAD_PE_CTRL4", tc.text);
        _STR_DRIVER_PARAM d;
        Conf()->GetDriverParam(d);
        EXPECT_EQ(d.ALL_00_THRESHOLD, tc.value) << tc.text;
        EXPECT_EQ(d.PAD_PE_CTRL4, tc.value) << tc.text;
    }
    // PHY_XCFG_STATUS is decimal, kept to a byte.
    const struct {
        const char* text;
        BYTE value;
    } status[] = {{"0x10", 0}, {"300", 44}, {"7", 7}};
    // 0x10 gives 0 because decimal parsing stops at the x, and 300 - 256 leaves 44.
    for (const auto& tc : status) {
        Param().WriteString("DRIVER_PARAM", "PHY_XCFG_STATUS", tc.text);
        _STR_DRIVER_PARAM d;
        EXPECT_EQ(Conf()->GetDriverParam(d).PHY_XCFG_STATUS, tc.value) << tc.text;
    }
}

TEST_F(SettingConfProtocolTest, DriverParametersWrittenBackReadTheSame) {
    _STR_DRIVER_PARAM in;
    DWORD* fields[] = {&in.ALL_00_THRESHOLD, &in.ALL_FF_THRESHOLD, &in.SYS_CLK_SOUR_SEL, &in.SYS_CLK_PERIOD,
                       &in.PHY_PARAM_EN,     &in.ALE_CLE_TIMING,   &in.DDR_TIMING_CFG,   &in.PHY_XCFGD0,
                       &in.PHY_XCFGD1,       &in.PHY_XCFGD2,       &in.PHY_XCFGD3,       &in.PHY_XCFGA0,
                       &in.PHY_XCFGA1,       &in.PHY_XCFGA2,       &in.PHY_XCFGA3,       &in.PHY_BISTCR,
                       &in.PAD_PE_CTRL4};
    DWORD v = 0xF0000001u;
    // Each field gets its own value, so two swapped keys would show. The sum wraps past 32 bits on
    // the way: the seventeenth field, PAD_PE_CTRL4, is 0xF0000001 + 17 * 0x01010101 = 0x101111112,
    // kept as 0x1111112.
    for (DWORD* f : fields) *f = v += 0x01010101u;
    in.SYS_CLK_PERIOD = 255;
    in.PHY_XCFG_STATUS = 200;
    Conf()->SetDriverParam(in);

    // Hexadecimal fields are written with 0x, lower-case digits and no leading zeros, but the
    // status byte in decimal, because that is how each is read back.
    EXPECT_EQ(Private().GetString("DRIVER_PARAM", "SYS_CLK_PERIOD", ""), "0xff");
    EXPECT_EQ(Param().GetString("DRIVER_PARAM", "PHY_XCFG_STATUS", ""), "200");
    EXPECT_EQ(Param().GetString("DRIVER_PARAM", "PAD_PE_CTRL4", ""), "0x1111112");
    EXPECT_EQ(Param().GetString("DRIVER_PARAM", "ALL_00_THRESHOLD", "absent"), "absent");  // private keys stay private

    CSettingConf::ReleaseInstance();  // a fresh manager reads the files anew
    _STR_DRIVER_PARAM out;
    Conf()->GetDriverParam(out);
    // The first 29 bytes are seven DWORDs and the status byte; the 40 bytes from offset 32 are the
    // other ten DWORDs. The three padding bytes between them are skipped, because setting the
    // fields does not give padding a defined value.
    EXPECT_EQ(std::memcmp(&in, &out, 29), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&in) + 32, reinterpret_cast<const char*>(&out) + 32, 40), 0);
}

TEST_F(SettingConfProtocolTest, MissingSectionsGiveZeros) {
    root.WriteFile("ssd/conf/MP_B47R_1TB.conf", "[GENERAL]\r\nFLASH_SELECT=x\r\n");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the getters read it.
    std::ofstream(plat::ToHostPath(CSettingConf::GetPrivateCfgPath()), std::ios::binary | std::ios::trunc)
        << "[APP]\r\nSUB_VER=V8.3.17\r\n";
    _STR_PROTOCOL_PARAM p;
    std::memset(static_cast<void*>(&p), 0x5A, sizeof p);
    Conf()->GetProtocol(p);
    EXPECT_EQ(p.PIO_MODE, 0u);
    EXPECT_EQ(p.MDMA_MODE, 0u);
    EXPECT_EQ(p.PROTOCOL_TYPE, 0);
    EXPECT_EQ(p.IS_DRAT, 0);

    _STR_DRIVER_PARAM d;
    Conf()->GetDriverParam(d);
    EXPECT_EQ(d.PHY_XCFGA0, 0u);
    EXPECT_EQ(d.PHY_XCFG_STATUS, 0);
    EXPECT_EQ(d.ALL_00_THRESHOLD, 0u);
}

}  // namespace
