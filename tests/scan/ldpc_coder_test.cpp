#include "scan/LdpcCoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "scan/AdvanceScrambleSeeds.h"
#include "tests/support/ToolTree.h"

namespace {

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void FlipBits(std::mt19937& rng, std::vector<uint8_t>& buf, size_t bytes, int count) {
    std::set<size_t> done;
    while (int(done.size()) < count) {
        const size_t bit = rng() % (bytes * 8);
        if (done.insert(bit).second) buf[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
}

// A coder set up from the fixture tree the way the flows do it: the option
// file's text copy and the 8/73 coder file.
class LdpcCoder : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::InstallToolTree(root);
        config = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
        coderFile = testsupport::TextCopyHostPath(root, "public/Coder/Brellum_8_73.dat");
        ASSERT_EQ(InitLdpcCodec(config.c_str(), &coder, coderFile.c_str()), 1);
    }
    void TearDown() override {
        FreeLdpcCodec(&coder);
        testsupport::RemoveTempToolFolder();
    }
    testsupport::TempToolRoot root;
    std::string config, coderFile;
    T_LDPC_CODER coder{};
};

TEST_F(LdpcCoder, GeometryOfTheCoderFileAndOfTheBuiltInCode) {
    EXPECT_EQ(coder.data_bytes, 65u * 32);
    EXPECT_EQ(coder.codeword_bytes, 73u * 32);
    EXPECT_EQ(coder.parity_bytes, 256u);
    EXPECT_EQ(coder.codec_config->lp_iterations, 8);

    T_LDPC_CODER builtin{};
    ASSERT_EQ(InitLdpcCodec(config.c_str(), &builtin, nullptr), 1);
    EXPECT_EQ(builtin.data_bytes, 2048u);
    EXPECT_EQ(builtin.codeword_bytes, 2304u);
    FreeLdpcCodec(&builtin);
    EXPECT_EQ(builtin.codec_state, nullptr);
    EXPECT_EQ(builtin.codec_config, nullptr);
}

TEST_F(LdpcCoder, SetUpFailures) {
    T_LDPC_CODER c{};
    EXPECT_EQ(InitLdpcCodec(nullptr, &c, nullptr), 0);
    EXPECT_EQ(c.codec_state, nullptr);
    // An option file that cannot be read fails the set-up: without it the
    // decoder would run no iteration and every read-back would fail.
    EXPECT_EQ(InitLdpcCodec(root.HostPath("public/Coder/none.ini").c_str(), &c, nullptr), 0);
    EXPECT_EQ(c.data_bytes, 0u);
    // A coder file the codec refuses.
    const std::string bad = root.WriteFile("bad.ini", "CODE RATE ID\n88\nA MATRIX FOR LDPC ENCODER\n1 2 3\n");
    EXPECT_EQ(InitLdpcCodec(config.c_str(), &c, bad.c_str()), 0);
    EXPECT_EQ(c.data_bytes, 0u);
    EXPECT_NE(c.codec_state, nullptr);  // kept until freed

    // An uninitialised coder (D = 0) refuses every operation.
    std::vector<uint8_t> buf(4096, 0x5A);
    const auto before = buf;
    uint32_t len = 2336;
    EXPECT_EQ(EncodeLdpcFrame(1, &c, buf.data(), 4096), 0);
    EXPECT_EQ(DecodeLdpcFrame(2336, &c, buf.data(), 4096), 0);
    EXPECT_EQ(EncodeLdpcBuffer(buf.data(), &c, before.data(), 10, 4096), 0);
    EXPECT_EQ(DecodeLdpcBuffer(buf.data(), &len, &c), 0);
    EXPECT_EQ(GetEncodedLength(10, &c), 0u);
    uint16_t counter = 0;
    EXPECT_EQ(ScrambleChunks(&c, &counter, 1, buf.data(), 100), 0);
    EXPECT_EQ(buf, before);
    FreeLdpcCodec(&c);
}

TEST_F(LdpcCoder, FrameEncodeKeepsTheDataAndAppendsParity) {
    std::mt19937 rng(21);
    const uint32_t d = coder.data_bytes, c = coder.codeword_bytes, p = coder.parity_bytes;
    // n = D: a full codeword; n = 1: 1 + P bytes, the rest of the buffer cleared.
    for (const uint32_t n : {d, 1u, 700u}) {
        SCOPED_TRACE(n);
        auto buf = RandomBytes(rng, c + 16);
        const auto data = std::vector<uint8_t>(buf.begin(), buf.begin() + n);
        ASSERT_EQ(EncodeLdpcFrame(n, &coder, buf.data(), c + 16), 1);
        EXPECT_EQ(coder.shortening, d - n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
        EXPECT_TRUE(std::all_of(buf.begin() + n + p, buf.end(), [](uint8_t b) { return b == 0; }));
        // The parity is the codec's over the bit array of the shortened frame.
        std::vector<uint8_t> bits(size_t(c) * 8, 0), parity(p);
        BytesToBits(bits.data() + 8 * (d - n), data.data(), n);
        LdpcEncodeFrame(coder.codec_state, bits.data(), bits.data());
        BitsToBytes(bits.data() + size_t(d) * 8, parity.data(), p * 8);
        EXPECT_TRUE(std::equal(parity.begin(), parity.end(), buf.begin() + n));

        // Flip bits, decode, get the frame back.
        const auto encoded = std::vector<uint8_t>(buf.begin(), buf.begin() + n + p);
        auto noisy = buf;
        FlipBits(rng, noisy, n + p, std::min<int>(12, int(n + p)));
        ASSERT_EQ(DecodeLdpcFrame(n + p, &coder, noisy.data(), c), 1);
        EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), noisy.begin()));
    }
}

TEST_F(LdpcCoder, FrameSizeRulesAndFailuresLeaveTheBufferUntouched) {
    std::mt19937 rng(22);
    const uint32_t d = coder.data_bytes, c = coder.codeword_bytes, p = coder.parity_bytes;
    auto buf = RandomBytes(rng, c);
    const auto before = buf;
    EXPECT_EQ(EncodeLdpcFrame(d + 1, &coder, buf.data(), c), 0);  // more than D
    EXPECT_EQ(EncodeLdpcFrame(d, &coder, buf.data(), c - 1), 0);  // buffer below C
    EXPECT_EQ(DecodeLdpcFrame(c + 1, &coder, buf.data(), c), 0);
    EXPECT_EQ(DecodeLdpcFrame(p, &coder, buf.data(), c), 0);  // parity only: nothing to decode
    EXPECT_EQ(DecodeLdpcFrame(c, &coder, buf.data(), c - 1), 0);
    EXPECT_EQ(buf, before);

    // Far too many errors: the decoder gives up, the received bytes stay.
    ASSERT_EQ(EncodeLdpcFrame(d, &coder, buf.data(), c), 1);
    FlipBits(rng, buf, c, 600);
    const auto received = buf;
    EXPECT_EQ(DecodeLdpcFrame(c, &coder, buf.data(), c), 0);
    EXPECT_EQ(buf, received);
}

TEST_F(LdpcCoder, BufferFramingAndEncodedLength) {
    std::mt19937 rng(23);
    const uint32_t d = coder.data_bytes, c = coder.codeword_bytes, p = coder.parity_bytes;
    const struct {
        uint32_t n, encoded;
    } lengths[] = {{0, 0}, {1, 1 + p}, {d, c}, {d + 1, c + 1 + p}, {3 * d, 3 * c}, {3 * d + 100, 3 * c + 100 + p}};
    for (const auto& l : lengths) {
        SCOPED_TRACE(l.n);
        ASSERT_EQ(GetEncodedLength(l.n, &coder), l.encoded);
        const auto data = RandomBytes(rng, l.n);
        std::vector<uint8_t> out(l.encoded + 8, 0xEE);
        EXPECT_EQ(EncodeLdpcBuffer(out.data(), &coder, data.data(), l.n, l.encoded - (l.n ? 1 : 0)), l.n ? 0 : 1);
        ASSERT_EQ(EncodeLdpcBuffer(out.data(), &coder, data.data(), l.n, uint32_t(out.size())), 1);
        for (uint32_t j = 0; j * d < l.n; ++j)  // each frame starts with its data
            ASSERT_TRUE(std::equal(data.begin() + j * d, data.begin() + std::min(l.n, (j + 1) * d), out.begin() + j * c));
        if (l.n == 0) {
            uint32_t none = 0;
            EXPECT_EQ(DecodeLdpcBuffer(out.data(), &none, &coder), 1);
            EXPECT_EQ(none, 0u);
            continue;
        }
        FlipBits(rng, out, l.encoded, 8);
        uint32_t len = l.encoded;
        ASSERT_EQ(DecodeLdpcBuffer(out.data(), &len, &coder), 1);
        EXPECT_EQ(len, l.n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }

    // A trailing piece of P bytes or fewer holds no data.
    std::vector<uint8_t> buf(c + p, 0);
    const auto before = buf;
    uint32_t len = c + p;
    EXPECT_EQ(DecodeLdpcBuffer(buf.data(), &len, &coder), 0);
    EXPECT_EQ(len, c + p);
    EXPECT_EQ(buf, before);
}

// Bad columns read back whole bytes wrong. Two of them in neighbouring parity
// circulants, at the same place or a few bytes apart, must not meet on one
// check row bit for bit, or neither bit ever sees more unsatisfied checks than
// satisfied ones. Full frames and a 300-byte one, whose parity circulants 3
// and 4 start at its bytes 396 and 428.
TEST_F(LdpcCoder, WholeBytesWrongInNeighbouringParityCirculantsAreCorrected) {
    std::mt19937 rng(24);
    const uint32_t d = coder.data_bytes, c = coder.codeword_bytes, p = coder.parity_bytes;
    const uint32_t circulant = p / 8;
    struct Case {
        uint32_t n, first, second;  // data bytes, the two wrong bytes
        uint8_t value;              // XORed into both; 0 for a random value each
    };
    std::vector<Case> cases = {{300, 396, 428, 0xFF}, {300, 396, 428, 0}, {300, 396 + 17, 428 + 17, 0x5A}};
    for (const uint32_t n : {d, 300u})
        for (uint32_t j = 0; j + 1 < 8; ++j)
            for (const int apart : {0, -1, 1, -3, 4, 8}) {
                const uint32_t place = rng() % circulant;
                const uint32_t other = (place + circulant + uint32_t(apart)) % circulant;
                cases.push_back({n, n + j * circulant + place, n + (j + 1) * circulant + other,
                                 static_cast<uint8_t>(apart % 2 == 0 ? 0xFF : 0)});
            }
    for (const Case& k : cases) {
        SCOPED_TRACE("n " + std::to_string(k.n) + ", bytes " + std::to_string(k.first) + " and " +
                     std::to_string(k.second) + ", value " + std::to_string(k.value));
        auto buf = RandomBytes(rng, c);
        ASSERT_EQ(EncodeLdpcFrame(k.n, &coder, buf.data(), c), 1);
        const auto encoded = buf;
        for (const uint32_t at : {k.first, k.second})
            buf[at] ^= k.value != 0 ? k.value : static_cast<uint8_t>(1 + rng() % 255);
        ASSERT_EQ(DecodeLdpcFrame(k.n + p, &coder, buf.data(), c), 1);
        EXPECT_EQ(buf, encoded);
    }
}

TEST(LdpcBits, BytesAndBitsMostSignificantFirst) {
    const uint8_t data[] = {0xA5, 0x01, 0x80};
    uint8_t bits[24];
    BytesToBits(bits, data, 3);
    const uint8_t want[24] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(bits, bits + 24, want));
    uint8_t back[3] = {};
    BitsToBytes(bits, back, 20);  // a partial last byte keeps its leading bits
    EXPECT_EQ(back[0], 0xA5);
    EXPECT_EQ(back[1], 0x01);
    EXPECT_EQ(back[2], 0x80);
}

TEST(AdvanceScrambler, SeedsAreLiveAndDistinct) {
    std::set<std::vector<uint8_t>> sequences;
    for (int seed = 0; seed < 256; ++seed) {
        EXPECT_NE(scan::kAdvanceScrambleSeeds[seed], 0);
        std::vector<uint8_t> buf(2048, 0);
        ASSERT_EQ(ScrambleWords(static_cast<uint8_t>(seed), 2048, buf.data()), 1);
        // The register never dies within a chunk: its last words still scramble.
        EXPECT_TRUE(std::any_of(buf.end() - 16, buf.end(), [](uint8_t b) { return b != 0; })) << seed;
        sequences.insert(buf);
    }
    EXPECT_EQ(sequences.size(), 256u);
}

TEST(AdvanceScrambler, WordsTwiceRestoreAndOddLengthsAreRefused) {
    uint8_t two[2] = {0x12, 0x34};
    ASSERT_EQ(ScrambleWords(7, 2, two), 1);
    EXPECT_FALSE(two[0] == 0x12 && two[1] == 0x34);
    ASSERT_EQ(ScrambleWords(7, 2, two), 1);
    EXPECT_EQ(two[0], 0x12);
    EXPECT_EQ(two[1], 0x34);

    uint8_t odd[3] = {1, 2, 3};
    EXPECT_EQ(ScrambleWords(7, 3, odd), 0);
    EXPECT_EQ(odd[0], 1);
    EXPECT_EQ(odd[2], 3);
    EXPECT_EQ(ScrambleWords(7, 2, nullptr), 0);
}

TEST(AdvanceScrambler, ChunksTakeSuccessiveSeeds) {
    T_LDPC_CODER c{};
    c.data_bytes = 64;
    std::mt19937 rng(24);
    const auto data = RandomBytes(rng, 64 * 3 + 10);
    auto buf = data;
    uint16_t counter = 0;
    ASSERT_EQ(ScrambleChunks(&c, &counter, 0xFF, buf.data(), uint32_t(buf.size())), 1);
    EXPECT_EQ(counter, 0xFF + 4);
    // Chunk 1 took seed index 0x100, whose low byte is 0.
    auto chunk1 = std::vector<uint8_t>(data.begin() + 64, data.begin() + 128);
    ScrambleWords(0x00, 64, chunk1.data());
    EXPECT_TRUE(std::equal(chunk1.begin(), chunk1.end(), buf.begin() + 64));
    ASSERT_EQ(DescrambleChunks(buf.data(), &c, 0xFF, uint32_t(buf.size())), 1);
    EXPECT_EQ(buf, data);

    auto odd = data;
    EXPECT_EQ(ScrambleChunks(&c, &counter, 1, odd.data(), 65), 0);  // an odd last chunk: nothing scrambled
    EXPECT_EQ(odd, data);
}

}  // namespace
