// The version fields of the firmware-replacement flows: which FTL-version
// file describes the drive, and the MP version patched into a UDP copy with
// its checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "production/VersionParams.h"
#include "tests/support/TempToolRoot.h"

namespace {

class VersionParamsTest : public testsupport::ToolRootTest {
protected:
    void Param(const std::string& ui) { root.WriteFile("FWupdateTool/Param.ini", "[UI]\n" + ui); }
    void Ftl(const std::string& name, const std::string& versions, const std::string& udp = "") {
        root.WriteFile("FTL_Version/" + name, "[MP_VERSION]\n" + versions + "[UDP]\n" + udp);
    }
    bool Choose(std::string& file, std::string& entry) { return ChooseFtlVersionIni(file, entry); }
};

TEST_F(VersionParamsTest, TheFirstFileInNameOrderListingTheTypeIsTheOnlyOne) {
    Param("FW_VERSION_TYPE=SSD\n");
    Ftl("b.ini", "VERSION1=V2.0.SSD\n");
    Ftl("a.ini", "VERSION1=V1.0.USB\nVERSION2=V1.1.SSD\n");
    Ftl("c.txt", "VERSION1=V9.0.SSD\n");
    std::string file, entry;
    ASSERT_TRUE(Choose(file, entry));
    EXPECT_NE(file.find("a.ini"), std::string::npos) << file;
    EXPECT_EQ(entry, "V1.1.SSD");
}

TEST_F(VersionParamsTest, VersionListLookup) {
    struct Case {
        const char* type;
        std::string versions;
        bool found;
        const char* entry;
    };
    std::string full;
    for (int n = 1; n <= 256; ++n) full += "VERSION" + std::to_string(n) + "=V" + std::to_string(n) + (n == 256 ? ".SSD\n" : ".USB\n");
    const Case cases[] = {
        {"", "VERSION1=V1\nVERSION2=V2.X\n", true, "V2.X"},        // an empty type matches any dotted entry
        {"SSD", "VERSION1=V1.USB\nVERSION3=V3.SSD\n", false, ""},  // a gap ends the list
        {"SSD", "VERSION1=V1.ssd\n", false, ""},                   // the suffix is matched as written
        {"SSD", full, false, ""},                                   // no key past VERSION255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + " first " + c.versions.substr(0, 20));
        Param(std::string("FW_VERSION_TYPE=") + c.type + "\n");
        Ftl("v.ini", c.versions);
        std::string file, entry;
        EXPECT_EQ(Choose(file, entry), c.found);
        if (c.found) {
            EXPECT_EQ(entry, c.entry);
        }
    }
}

TEST(UdpMpVersion, TheFieldHoldsTheEntryUpToItsLastDot) {
    std::vector<BYTE> udp(64, 0);
    std::memcpy(udp.data() + 12, "XXV1.2.3-ABC", 12);
    FtlUdpLayout l;
    l.mpVersionOffs = 12;
    l.mpVersionSize = 16;
    EXPECT_TRUE(UdpHoldsMpVersion(udp, l, "V1.2.3.SSD"));
    EXPECT_FALSE(UdpHoldsMpVersion(udp, l, "V1.2.4.SSD"));
    // The field ends at its first zero byte or its size, whichever is first.
    l.mpVersionSize = 6;
    EXPECT_FALSE(UdpHoldsMpVersion(udp, l, "V1.2.3.SSD"));
    // A field reaching past the UDP is refused, not read.
    l.mpVersionOffs = 60;
    l.mpVersionSize = 8;
    EXPECT_FALSE(UdpHoldsMpVersion(udp, l, "V.SSD"));
    l.mpVersionOffs = 0xFFFFFFF0u;
    l.mpVersionSize = 0x20;
    EXPECT_FALSE(UdpHoldsMpVersion(udp, l, "V.SSD"));
}

FtlUdpLayout Layout(DWORD offs, DWORD size, DWORD d, DWORD ldpc, DWORD e) {
    FtlUdpLayout l;
    l.mpVersionOffs = offs;
    l.mpVersionSize = size;
    l.diskParamLen = d;
    l.ldpcLen = ldpc;
    l.checkEnd = e;
    return l;
}

std::vector<BYTE> Pattern(std::size_t n) {
    std::vector<BYTE> v(n);
    std::iota(v.begin(), v.end(), BYTE(1));
    return v;
}

TEST(UdpMpVersion, PatchWritesTheTextThenZerosAndResealsTheChecksum) {
    std::vector<BYTE> udp = Pattern(128);
    ASSERT_TRUE(PatchMpVersion(udp.data(), udp.size(), Layout(12, 8, 32, 16, 96), "AB"));
    EXPECT_EQ(std::memcmp(udp.data() + 12, "AB\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(udp[20], 21);  // the byte after the field is untouched
    const DWORD want = PublicW32::CalcXorDword(udp.data() + 4, 28) ^ PublicW32::CalcXorDword(udp.data() + 48, 48);
    EXPECT_EQ(LeLoad32(udp.data(), 0), want);

    // A longer text is cut at the field; without an LDPC part the sum has no gap.
    ASSERT_TRUE(PatchMpVersion(udp.data(), udp.size(), Layout(12, 4, 32, 0, 96), "V1.23456"));
    EXPECT_EQ(std::memcmp(udp.data() + 12, "V1.2", 4), 0);
    EXPECT_EQ(udp[16], 0);  // the earlier patch's zeros stay
    EXPECT_EQ(LeLoad32(udp.data(), 0), PublicW32::CalcXorDword(udp.data() + 4, 92));
}

TEST(UdpMpVersion, RangesOutsideTheCopyAreRefusedAndNothingChanges) {
    const struct {
        const char* what;
        FtlUdpLayout l;
    } cases[] = {
        {"field past the end", Layout(120, 16, 32, 0, 64)},
        {"field offset wraps", Layout(0xFFFFFFFCu, 8, 32, 0, 64)},
        {"disk part below 4", Layout(12, 4, 2, 0, 64)},
        {"LDPC part past the end of the sum", Layout(12, 4, 32, 64, 64)},
        {"sum past the copy", Layout(12, 4, 32, 0, 132)},
        {"D + L wraps", Layout(12, 4, 32, 0xFFFFFFF0u, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> udp = Pattern(128);
        const std::vector<BYTE> before = udp;
        EXPECT_FALSE(PatchMpVersion(udp.data(), udp.size(), c.l, "NEW"));
        EXPECT_EQ(udp, before);
    }
}

}  // namespace
