// The encoder's multiplication by B through each of its multipliers, and
// whole frames through the encoder, against the plain form: one rotated
// accumulator block XORed in per set bit of B.
#include <array>
#include <functional>

#include "OfficialAlg/ldpc/LdpcBuiltinCode.h"
#include "OfficialAlg/ldpc/LdpcTables.h"
#include "tests/OfficialAlg/ldpc/LdpcTestSupport.h"

using namespace ldpctest;

namespace {

using Words = std::vector<uint64_t>;

// An empty path takes the built-in matrix text, any other path is read as a file. A failed load is
// recorded with EXPECT, since ASSERT cannot leave a function that returns a value, so callers
// assert the pointer before they use it.
std::shared_ptr<const ldpc::EncoderTables> EncoderTablesOf(const std::string& path) {
    const std::string text = path.empty() ? ldpc::BuiltinMatrixText() : testsupport::ReadHostFile(path);
    std::shared_ptr<const ldpc::EncoderTables> t;
    EXPECT_EQ(ldpc::LoadEncoderTables(text, path, t), 0);
    return t;
}

// Parity block r collects one rotated copy of accumulator block c per entry of b_bits[r * m + c]:
// the entries {0, 5} add it once unrotated and once rotated by 5. The sum is an XOR, so parity
// must start at zero and the order of the terms does not matter. acc must hold m blocks of four
// 64-bit words.
Words RotationSum(const ldpc::EncoderTables& t, const Words& acc) {
    Words parity(size_t(t.m) * 4, 0);
    for (int r = 0; r < t.m; ++r)
        for (int c = 0; c < t.m; ++c)
            for (const uint16_t u : t.b_bits[size_t(r) * t.m + c])
                ldpc::XorRotated(&parity[size_t(r) * 4], &acc[size_t(c) * 4], u);
    return parity;
}

// The whole encode of packed data bytes, A stage included, in the plain form.
std::vector<uint8_t> PlainParityBytes(const ldpc::EncoderTables& t, const std::vector<uint8_t>& data) {
    const int k = t.n - t.m;
    Words blocks(size_t(k) * 4), acc(size_t(t.m) * 4, 0);
    // The first of each eight bytes lands in the top bits whatever the host's byte order: 01 02 ..
    // 08 becomes 0x0102030405060708. data must hold k * 32 bytes.
    for (size_t w = 0; w < blocks.size(); ++w)
        for (int b = 0; b < 8; ++b) blocks[w] = blocks[w] << 8 | data[8 * w + size_t(b)];
    // The shifts in t.a run row by row, k to a row. A negative one adds nothing, while 0 is a real
    // shift that adds the block unrotated, hence the test for >= 0.
    for (int j = 0; j < t.m; ++j)
        for (int i = 0; i < k; ++i)
            if (const int s = t.a[size_t(j) * k + i]; s >= 0)
                ldpc::XorRotated(&acc[size_t(j) * 4], &blocks[size_t(i) * 4], unsigned(s));
    const Words parity = RotationSum(t, acc);
    std::vector<uint8_t> out;
    // High byte first, the inverse of the packing above.
    for (const uint64_t w : parity)
        for (int b = 7; b >= 0; --b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
    return out;
}

const char* const kParityCodes[] = {"", "8_73"};
std::string ParityCodePath(const std::string& code) { return code.empty() ? std::string() : File8_73(); }

TEST(LdpcParity, EveryMultiplierGivesTheRotationSum) {
    for (const std::string code : kParityCodes) {
        SCOPED_TRACE(code.empty() ? "built-in code" : code);
        const auto t = EncoderTablesOf(ParityCodePath(code));
        ASSERT_TRUE(t);
        const size_t words = size_t(t->m) * 4;
        std::mt19937_64 rng(5);
        struct Case {
            std::string name;
            // Receives words already set to zero, so a case writes just the words it wants set.
            std::function<void(Words&)> fill;
        };
        std::vector<Case> cases = {
            {"zero", [](Words&) {}},
            {"all ones", [](Words& a) { std::fill(a.begin(), a.end(), ~uint64_t(0)); }},
            {"alternate bits", [](Words& a) { std::fill(a.begin(), a.end(), 0xAAAAAAAAAAAAAAAAull); }},
        };
        // A single bit at word edges of the first and last block: the result
        // is B's column of blocks rotated, which shows any bit or word order
        // slip.
        for (const size_t block : {size_t(0), size_t(t->m - 1)})
            for (const unsigned bit : {0u, 1u, 63u, 64u, 127u, 128u, 200u, 255u})
                cases.push_back({"bit " + std::to_string(bit) + " of block " + std::to_string(block),
                                 [=](Words& a) { a[block * 4 + bit / 64] = uint64_t(1) << (63 - bit % 64); }});
        // These hold rng by reference and draw when the case runs, so their values depend on the
        // order of the cases as well as on the seed.
        for (int i = 0; i < 4; ++i)
            cases.push_back({"random " + std::to_string(i), [&rng](Words& a) {
                                 for (auto& w : a) w = rng();
                             }});
        bool carryless = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Words acc(words, 0);
            c.fill(acc);
            const Words want = RotationSum(*t, acc);
            // The filler is put back before each multiplier. Without it, a multiplier that XORs
            // into its output or leaves a word unwritten could pass on the right answer left by
            // the one before.
            Words got(words, 0x5A5A5A5A5A5A5A5Aull);
            ldpc::MultiplyBPortable(*t, acc.data(), got.data());
            EXPECT_EQ(got, want) << "portable";
            std::fill(got.begin(), got.end(), 0x5A5A5A5A5A5A5A5Aull);
            // False means this path did not run, so got is compared only on true.
            carryless = ldpc::MultiplyBCarrylessIfAble(*t, acc.data(), got.data());
            if (carryless) {
                EXPECT_EQ(got, want) << "carry-less";
            }
            std::fill(got.begin(), got.end(), 0x5A5A5A5A5A5A5A5Aull);
            ldpc::MultiplyB(*t, acc.data(), got.data());
            EXPECT_EQ(got, want) << "chosen";
        }
#if defined(__x86_64__)
        if (!carryless) std::printf("note: this processor has no carry-less multiply; only the portable path ran\n");
#endif
    }
}

// Frames through the encoder: the zero blocks a shortened frame starts with
// are skipped, which must not change a bit.
TEST(LdpcParity, FramesEncodeToThePlainParity) {
    std::mt19937 rng(9);
    for (const std::string code : kParityCodes) {
        SCOPED_TRACE(code.empty() ? "built-in code" : code);
        const auto t = EncoderTablesOf(ParityCodePath(code));
        ASSERT_TRUE(t);
        auto codec = MakeCodec(ParityCodePath(code), 0, 0);
        const size_t k = size_t(codec->params.data_bits) / 8, p = size_t(t->m) * Z / 8;
        // PlainParityBytes reads (n - m) * 32 bytes by the tables' own figures, so frames sized
        // from the codec must agree with them or it would read past their end.
        ASSERT_EQ(k, size_t(t->n - t->m) * Z / 8);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> frames;
        frames.emplace_back("zero", std::vector<uint8_t>(k, 0));
        frames.emplace_back("all ones", std::vector<uint8_t>(k, 0xFF));
        for (const size_t at : {size_t(0), k / 2 + 3, k - 1}) {
            std::vector<uint8_t> d(k, 0);
            d[at] = 0x10;
            frames.emplace_back("one bit in byte " + std::to_string(at), d);
        }
        // The tails end inside and across blocks of 32 bytes. With k = 2048, a tail of 33 leaves
        // 2015 zero bytes: 62 whole zero blocks, then a block that is zero but for its last byte
        // and must not be skipped.
        for (const size_t tail : {size_t(1), size_t(40), size_t(Z / 8 + 1), k / 3}) {
            std::vector<uint8_t> d(k, 0);
            for (size_t i = k - tail; i < k; ++i) d[i] = static_cast<uint8_t>(rng());
            frames.emplace_back("shortened to " + std::to_string(tail) + " bytes", d);
        }
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> d(k);
            for (auto& b : d) b = static_cast<uint8_t>(rng());
            frames.emplace_back("random " + std::to_string(i), d);
        }
        for (const auto& [name, data] : frames) {
            SCOPED_TRACE(name);
            std::vector<uint8_t> parity(p, 0xA5);
            ASSERT_EQ(LdpcEncodeParityBytes(codec.get(), data.data(), parity.data()), 1);
            EXPECT_EQ(parity, PlainParityBytes(*t, data));
        }
    }
}

}  // namespace
