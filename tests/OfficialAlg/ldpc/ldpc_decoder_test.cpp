#include <chrono>

#include "tests/OfficialAlg/ldpc/LdpcTestSupport.h"

using namespace ldpctest;

namespace {

// XORs value into byte number byte of a frame held one bit per element.
void XorByte(std::vector<uint8_t>& bits, int byte, unsigned value) {
    for (int b = 0; b < 8; ++b) bits[size_t(byte) * 8 + b] ^= (value >> (7 - b)) & 1;
}

class LdpcDecoder : public ::testing::Test {
protected:
    void SetUp() override { plain = ReadPlainCode(File8_72()); }
    std::vector<uint8_t> Codeword(std::mt19937& rng, LDPC_CODEC_STATE* s) {
        return Encode(s, RandomBits(rng, size_t(s->params.data_bits)));
    }
    PlainCode plain;
};

TEST_F(LdpcDecoder, FrameWithoutErrorsStopsInTheFirstBitFlipIteration) {
    auto c = MakeCodec(File8_72(), 8, 20);
    std::mt19937 rng(11);
    const auto cw = Codeword(rng, c.get());
    EXPECT_EQ(Decode(c.get(), cw), cw);
    EXPECT_EQ(c->params.decode_ok, 1);
    EXPECT_EQ(c->params.iterations, 1);
    EXPECT_EQ(c->params.first_syndrome, 0);
    EXPECT_EQ(c->decoder.hp_used, 0);
}

TEST_F(LdpcDecoder, StagesThatRunByIterationCounts) {
    std::mt19937 rng(12);
    auto c = MakeCodec(File8_72(), 0, 20);
    const auto cw = Codeword(rng, c.get());
    auto noisy = cw;
    FlipDistinct(rng, noisy, 20);

    // No LP iteration: the unsatisfied count is still unknown, so the HP stage runs.
    EXPECT_EQ(Decode(c.get(), noisy), cw);
    EXPECT_EQ(c->params.decode_ok, 1);
    EXPECT_EQ(c->decoder.lp_used, 0);
    EXPECT_GE(c->decoder.hp_used, 1);
    EXPECT_EQ(c->params.iterations, c->decoder.hp_used);
    EXPECT_GE(c->params.first_syndrome, 0);

    // Neither stage: the hard decisions of the input, no success, no count.
    auto none = MakeCodec(File8_72(), 0, 0);
    EXPECT_EQ(Decode(none.get(), noisy), noisy);
    EXPECT_EQ(none->params.decode_ok, 0);
    EXPECT_EQ(none->params.first_syndrome, -1);
    EXPECT_EQ(none->params.iterations, 0);
    // ... even for a codeword: no stage checked it.
    Decode(none.get(), cw);
    EXPECT_EQ(none->params.decode_ok, 0);
}

TEST_F(LdpcDecoder, SoftInput) {
    auto c = MakeCodec(File8_72(), 8, 20);
    c->params.input_mode = 3;
    const std::vector<uint8_t> strongZeros(18432, 127);
    const auto out = Decode(c.get(), strongZeros);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(c->params.decode_ok, 1);
    EXPECT_EQ(c->decoder.lp_used, 0);  // soft input goes straight to the HP stage

    // An LLR of 0 decides 0, with or without decoding.
    auto none = MakeCodec(File8_72(), 0, 0);
    none->params.input_mode = 3;
    const auto zeros = Decode(none.get(), std::vector<uint8_t>(18432, 0));
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](uint8_t b) { return b == 0; }));

    // Soft values of a noisy codeword: sign carries the bit, magnitude the trust.
    std::mt19937 rng(13);
    const auto cw = Codeword(rng, c.get());
    auto noisy = cw;
    FlipDistinct(rng, noisy, 40);
    std::vector<uint8_t> llr(cw.size());
    for (size_t i = 0; i < cw.size(); ++i)
        llr[i] = static_cast<uint8_t>(noisy[i] ? (noisy[i] != cw[i] ? -2 : -20) : (noisy[i] != cw[i] ? 2 : 20));
    EXPECT_EQ(Decode(c.get(), llr), cw);
    EXPECT_EQ(c->params.decode_ok, 1);
}

TEST_F(LdpcDecoder, ShortenedBitsPassThroughTheOutput) {
    auto c = MakeCodec(File8_72(), 8, 20);
    c->params.shorten_bytes = 16;
    c->params.reinit = 1;
    ASSERT_EQ(LdpcInitCodec(c.get()), 0);
    std::mt19937 rng(14);
    auto data = RandomBits(rng, 16384);
    std::fill(data.begin(), data.begin() + 128, 0);
    const auto cw = Encode(c.get(), data);
    for (const int lp : {8, 0}) {
        SCOPED_TRACE(lp);
        c->decoder.lp_iterations = lp;
        auto in = cw;
        for (int i = 0; i < 128; i += 3) in[i] = 1;  // known zeros, received as ones
        FlipDistinct(rng, in, 12, 128);
        const auto out = Decode(c.get(), in);
        EXPECT_EQ(c->params.decode_ok, 1);
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + 128, out.begin()));
        EXPECT_TRUE(std::equal(cw.begin() + 128, cw.end(), out.begin() + 128));
    }
    // Soft input: the known zeros come out as the bits their values decide.
    c->params.input_mode = 3;
    std::vector<uint8_t> llr(cw.size());
    for (size_t i = 0; i < cw.size(); ++i) llr[i] = static_cast<uint8_t>(cw[i] ? -20 : 20);
    for (int i = 0; i < 128; i += 3) llr[i] = static_cast<uint8_t>(-50);
    const auto out = Decode(c.get(), llr);
    EXPECT_EQ(c->params.decode_ok, 1);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(out[i], i % 3 == 0 ? 1 : 0) << i;
    EXPECT_TRUE(std::equal(cw.begin() + 128, cw.end(), out.begin() + 128));
}

// The bit-flipping stage alone (8 iterations) corrects every pattern of up to
// kLpCorrects errors of the station's 8/72 code: measured with the disabled
// test below over 2000 random patterns per weight, no pattern of up to 14
// errors failed; the bound keeps a margin below that.
constexpr int kLpCorrects = 12;

TEST_F(LdpcDecoder, BitFlipStageAloneCorrectsSmallPatterns) {
    auto c = MakeCodec(File8_72(), 8, 0);
    std::mt19937 rng(15);
    const auto cw = Codeword(rng, c.get());
    for (int t = 1; t <= kLpCorrects; ++t)
        for (int trial = 0; trial < 60; ++trial) {
            auto noisy = cw;
            FlipDistinct(rng, noisy, t);
            ASSERT_EQ(Decode(c.get(), noisy), cw) << t << " errors, trial " << trial;
            ASSERT_EQ(c->params.decode_ok, 1);
            ASSERT_EQ(c->decoder.hp_used, 0);
            ASSERT_LE(c->params.first_syndrome, t * 5);
        }
}

// A bad column reads back a whole byte wrong. Two of them in any two parity
// circulants, at every byte distance, are corrected: no two parity columns
// share more than one block row, so each wrong bit keeps two unsatisfied checks
// of its three. The built-in code and the plain 8/72 file, at the option
// file's iteration counts, on random codewords (ties go to 0).
TEST_F(LdpcDecoder, WholeBytesWrongInAnyTwoParityCirculants) {
    std::mt19937 rng(18);
    for (const std::string& file : {std::string(), File8_72()}) {
        SCOPED_TRACE(file.empty() ? "built-in code" : file);
        auto c = MakeCodec(file, 8, 20);
        const int k = c->decoder.n - c->decoder.m, m = c->decoder.m;
        int failed = 0;
        for (int i = 0; i < m; ++i)
            for (int j = i + 1; j < m; ++j)
                for (int apart = 0; apart < 32; ++apart) {
                    const auto cw = Codeword(rng, c.get());
                    auto noisy = cw;
                    const int place = int(rng() % 32), other = (place + apart) % 32;
                    for (const int byte : {(k + i) * 32 + place, (k + j) * 32 + other})
                        XorByte(noisy, byte, apart % 2 ? 1 + rng() % 255 : 0xFF);
                    if ((Decode(c.get(), noisy) != cw || c->params.decode_ok != 1) && ++failed <= 5)
                        ADD_FAILURE() << "parity circulants " << i << " and " << j << ", bytes " << place << " and "
                                      << other;
                }
        EXPECT_EQ(failed, 0);
    }
}

// Two bad columns the width of a parity circulant apart hit the same byte of
// two neighbouring parity circulants in every frame. Every such pair at every
// byte place of the circulant decodes to the codeword, on both codes: the
// built-in 8/72 one and the 8/73 coder file that advance data is written with.
TEST_F(LdpcDecoder, SameByteOfNeighbouringParityCirculants) {
    std::mt19937 rng(19);
    for (const std::string& file : {std::string(), File8_73()}) {
        SCOPED_TRACE(file.empty() ? "built-in code" : file);
        auto c = MakeCodec(file, 8, 20);
        const int k = c->decoder.n - c->decoder.m, m = c->decoder.m;
        int failed = 0;
        for (int i = 0; i + 1 < m; ++i)
            for (int place = 0; place < Z / 8; ++place) {
                const auto cw = Codeword(rng, c.get());
                auto noisy = cw;
                XorByte(noisy, (k + i) * 32 + place, 0xFF);
                XorByte(noisy, (k + i + 1) * 32 + place, 0xFF);
                if ((Decode(c.get(), noisy) != cw || c->params.decode_ok != 1) && ++failed <= 5)
                    ADD_FAILURE() << "parity circulants " << i << " and " << i + 1 << ", byte " << place;
            }
        EXPECT_EQ(failed, 0);
    }
}

TEST_F(LdpcDecoder, MinSumFrameErrorRateRisesWithRber) {
    auto c = MakeCodec(File8_72(), 8, 20);
    std::mt19937 rng(16);
    const double rbers[] = {0.001, 0.006, 0.010, 0.016};
    int failures[4] = {};
    const int frames = 20;
    for (int g = 0; g < 4; ++g)
        for (int f = 0; f < frames; ++f) {
            const auto cw = Codeword(rng, c.get());
            auto noisy = cw;
            Bsc(rng, noisy, rbers[g]);
            const auto out = Decode(c.get(), noisy);
            const int syn = Syndrome(plain, out.data());
            if (c->params.decode_ok == 1) {
                ASSERT_EQ(syn, 0) << "claimed success with unsatisfied checks";
            }
            if (out != cw) ++failures[g];
        }
    for (int g = 0; g < 4; ++g) std::printf("RBER %.3f: %d of %d frames failed\n", rbers[g], failures[g], frames);
    EXPECT_EQ(failures[0], 0);
    for (int g = 1; g < 4; ++g) EXPECT_GE(failures[g], failures[g - 1]);
    EXPECT_EQ(failures[3], frames);
}

// Beyond 31 iterations the shrink rule halves the decoder's values once; the
// frames that still fail have run every iteration, the others claim nothing
// their syndrome refutes.
TEST_F(LdpcDecoder, LongMinSumRunsKeepTheirBookkeeping) {
    auto c = MakeCodec(File8_72(), 8, 40);
    std::mt19937 rng(17);
    int failed = 0;
    for (int f = 0; f < 6; ++f) {
        const auto cw = Codeword(rng, c.get());
        auto noisy = cw;
        Bsc(rng, noisy, 0.011);
        const auto out = Decode(c.get(), noisy);
        if (c->params.decode_ok == 1) {
            EXPECT_EQ(Syndrome(plain, out.data()), 0);
            EXPECT_LE(c->decoder.hp_used, 40);
        } else {
            ++failed;
            EXPECT_EQ(c->decoder.hp_used, 40);
            EXPECT_EQ(c->params.iterations, 48);
            EXPECT_GT(c->params.first_syndrome, 0);
        }
    }
    EXPECT_GT(failed, 0);  // some frames ran past iteration 31, where the shrink may apply
}

TEST_F(LdpcDecoder, DISABLED_MeasureBitFlipReach) {
    auto c = MakeCodec(File8_72(), 8, 0);
    std::mt19937 rng(99);
    const auto cw = Codeword(rng, c.get());
    for (int t = 1; t <= 14; ++t) {
        int bad = 0;
        for (int trial = 0; trial < 2000; ++trial) {
            auto noisy = cw;
            FlipDistinct(rng, noisy, t);
            if (Decode(c.get(), noisy) != cw || c->params.decode_ok != 1) ++bad;
        }
        std::printf("%d errors: %d of 2000 failed\n", t, bad);
    }
}

}  // namespace
