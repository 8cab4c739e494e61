/*
 * Runs GetPindrelTag over a table of texts and expected tags; the M160 row shows that a tag merely
 * starting like the family tag M16 is still cut at its own closing parenthesis.
 */
#include "OfficialAlg/PindrelTag.h"

#include <gtest/gtest.h>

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

}  // namespace
