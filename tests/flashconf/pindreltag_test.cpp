#include "flashconf/PindrelTag.h"

#include <gtest/gtest.h>

#include "tests/support/ToolTree.h"

namespace {

TEST(PindrelTag, TextBetweenTheFirstParentheses) {
    const struct {
        const char* text;
        const char* tag;
    } cases[] = {
        {"", ""},
        {"ABC(B27A)X", "B27A"},
        {"ABC)X(", ""},              // ")" before "("
        {"no parentheses", ""},
        {"A(", ""},
        {"A()B", ""},
        {"x,512Gbit,B27A(B27A)(T7)", "B27A"},
        {"P(M16)Q(R)", "(M16)Q"},     // family tag: up to the last "("
        {"P(N18)", ""},              // no second "("
        {"P(N18)a(b)c(d)", "(N18)a(b)c"},
        {"P(M160)Q(R)", "M160"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetPindrelTag(c.text), c.tag) << c.text;
}

TEST(B0KBLayerTag, FirstLayerCountAfterAnUnderscoreOfTheThirdField) {
    const struct {
        const char* text;
        const char* tag;
    } cases[] = {
        {"0,512,xx_28,B0KB", "28"},
        {"0,512,48,B0KB", "48"},            // the field itself starts with the digits
        {"0,512,x_29_48,B0KB", "48"},
        {"0,512,x_280,B0KB", "28"},         // only the two characters after the "_"
        {"0,512,x_2,B0KB", ""},
        {"0,512,x_96,B0KB", ""},
        {"B0KB,512,x_28_48", "28"},         // the first match wins
        {"0,512,x,B0KB_48", ""},            // the fourth field does not count
        {"0,512,x_48", ""},                 // no "B0KB"
        {"B0KB_48,x", ""},                  // fewer than three fields
        {"0,1,B0KB_48(BGA),_28", "48"},     // the third field only
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        GetB0KBLayerTag(c.text, out);
        EXPECT_EQ(out, c.tag) << c.text;
    }
}

class MpVerStr : public testsupport::ToolTreeTest {};

TEST_F(MpVerStr, EightDotAndTheSubVersion) {
    PublicW32::IIniFile(Conf()->GetPrivateCfgFilePath()).WriteString("APP", "SUB_VER", "V8.3.17");
    EXPECT_EQ(GetMpVerStr(), "8.V8.3.17");
    PublicW32::IIniFile(Conf()->GetPrivateCfgFilePath()).WriteString("APP", "SUB_VER", "");
    EXPECT_EQ(GetMpVerStr(), "8.");
}

}  // namespace
