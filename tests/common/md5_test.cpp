/*
 * Checks GetMd5String against known digests through a helper that hands over length, output string
 * and data pointer. One table holds the RFC 1321 test suite; the other uses runs of 'a' whose
 * lengths sit at the padding edges, plus one of a million bytes.
 */
#include "common/Md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Md5Of(const std::string& s) {
    // The non-empty start value shows that the call replaces the output; if it appended, the
    // result would begin with "stale" and no digest would match.
    std::string out = "stale";
    GetMd5String(s.size(), out, s.data());
    return out;
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [in, digest] : cases) EXPECT_EQ(Md5Of(in), digest) << '"' << in << '"';
}

TEST(Md5, PaddingBoundariesAndLongInput) {
    // Lengths around the 56-byte padding limit and the 64-byte block.
    const std::pair<std::size_t, std::string> cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},   {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},   {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},   {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& [n, digest] : cases) EXPECT_EQ(Md5Of(std::string(n, 'a')), digest) << n;
}
