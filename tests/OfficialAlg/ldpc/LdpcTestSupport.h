// Helpers of the codec tests: the station's code files, an independent
// reading of their plain sections, the encoder's literal bitwise steps, a
// binary symmetric channel and a message catcher.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "OfficialAlg/ldpc/LdpcCodec.h"
#include "tests/support/TempToolRoot.h"

namespace ldpctest {

constexpr int Z = 256;

inline std::string File8_72() { return std::string(STATION_TEST_DATA) + "/ldpc/ldpc_8_72.txt"; }
inline std::string File8_73() { return std::string(STATION_TEST_DATA) + "/tool-dat/public/Coder/Brellum_8_73.dat"; }

// The whitespace tokens after a keyword line, up to the next line that holds
// a capital-letter keyword.
inline std::vector<std::string> SectionTokens(const std::string& text, const std::string& keyword) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(keyword, 0) == 0) {
            inside = true;
            continue;
        }
        if (inside && line.find("FOR LDPC") != std::string::npos) break;
        if (inside) {
            std::istringstream ls(line);
            std::string tok;
            while (ls >> tok) out.push_back(tok);
        }
    }
    return out;
}

// A code as its file states it, read without the codec.
struct PlainCode {
    int m = 0, n = 0;
    std::vector<int> a, h;
    std::vector<uint8_t> b;  // m rows of m x Z / 8 bytes
};

inline PlainCode ReadPlainCode(const std::string& path) {
    const std::string text = testsupport::ReadHostFile(path);
    PlainCode c;
    const unsigned id = std::stoul(SectionTokens(text, "CODE RATE ID").at(0), nullptr, 16);
    c.m = int(id & 0x1F);
    c.n = int((id >> 5) + 68);
    for (auto& t : SectionTokens(text, "A MATRIX")) c.a.push_back(std::stoi(t));
    for (auto& t : SectionTokens(text, "H MATRIX")) c.h.push_back(std::stoi(t));
    for (auto& t : SectionTokens(text, "B FORMAT")) c.b.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
    return c;
}

// The encoder's parity, computed bit by bit as the steps describe it: A
// accumulation, then for every parity bit the XOR of B row AND accumulator,
// rotating every block of the accumulator left by one bit after each bit.
inline std::vector<uint8_t> LiteralParity(const PlainCode& c, const std::vector<uint8_t>& data) {
    const int k = c.n - c.m;
    std::vector<uint8_t> acc(size_t(c.m) * Z, 0);
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < c.m; ++j) {
            const int s = c.a[size_t(j) * k + i];
            if (s < 0) continue;
            for (int u = 0; u < Z; ++u) acc[size_t(j) * Z + u] ^= data[size_t(i) * Z + (u + s) % Z];
        }
    const size_t rowBytes = size_t(c.m) * Z / 8;
    std::vector<uint8_t> parity;
    for (int r = 0; r < c.m; ++r)
        for (int t = 0; t < Z; ++t) {
            uint8_t bit = 0;
            for (size_t x = 0; x < size_t(c.m) * Z; ++x)
                bit ^= ((c.b[r * rowBytes + x / 8] >> (7 - x % 8)) & 1) & acc[x];
            parity.push_back(bit);
            for (int blk = 0; blk < c.m; ++blk) {
                uint8_t* p = &acc[size_t(blk) * Z];
                const uint8_t first = p[0];
                for (int u = 0; u + 1 < Z; ++u) p[u] = p[u + 1];
                p[Z - 1] = first;
            }
        }
    return parity;
}

// Unsatisfied checks of a codeword (one bit per byte) through H.
inline int Syndrome(const PlainCode& c, const uint8_t* cw) {
    int count = 0;
    for (int r = 0; r < c.m; ++r)
        for (int u = 0; u < Z; ++u) {
            uint8_t x = 0;
            for (int col = 0; col < c.n; ++col) {
                const int s = c.h[size_t(r) * c.n + col];
                if (s >= 0) x ^= cw[size_t(col) * Z + (u + s) % Z];
            }
            count += x;
        }
    return count;
}

inline std::vector<uint8_t> RandomBits(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() & 1);
    return v;
}

// Flips each bit with probability rber; returns the number flipped.
inline int Bsc(std::mt19937& rng, std::vector<uint8_t>& bits, double rber) {
    std::bernoulli_distribution flip(rber);
    int n = 0;
    for (auto& b : bits)
        if (flip(rng)) {
            b ^= 1;
            ++n;
        }
    return n;
}

// Flips exactly t distinct bits at or after position from.
inline void FlipDistinct(std::mt19937& rng, std::vector<uint8_t>& bits, int t, size_t from = 0) {
    std::uniform_int_distribution<size_t> pos(from, bits.size() - 1);
    std::vector<bool> done(bits.size());
    for (int i = 0; i < t;) {
        const size_t p = pos(rng);
        if (done[p]) continue;
        done[p] = true;
        bits[p] ^= 1;
        ++i;
    }
}

// Collects the codec's messages while alive.
class MessageCatcher {
public:
    MessageCatcher() {
        Text().clear();
        LdpcSetMessageSink([](const char* t) { Text() += t; });
    }
    ~MessageCatcher() { LdpcSetMessageSink(nullptr); }
    static std::string& Text() {
        static std::string text;
        return text;
    }
};

struct StateDeleter {
    void operator()(LDPC_CODEC_STATE* s) const { LdpcFreeCodec(s); }
};
using StatePtr = std::unique_ptr<LDPC_CODEC_STATE, StateDeleter>;

// A state with the given matrix file ("" for the built-in code) and iteration counts.
inline StatePtr MakeCodec(const std::string& matrix, int lp, int hp, int* rc = nullptr) {
    LDPC_CODEC_STATE* s = nullptr;
    LDPC_CODEC_PARAMS* p = nullptr;
    EXPECT_EQ(LdpcAllocState(&s, &p), 0);
    LdpcParseOption("-LDPC_MATRIX", s, matrix.c_str());
    LdpcParseOption("-LDPC_LP_ITERATION_NUM", s, std::to_string(lp).c_str());
    LdpcParseOption("-LDPC_HP_ITERATION_NUM", s, std::to_string(hp).c_str());
    const int r = LdpcInitCodec(s);
    if (rc) *rc = r;
    else
        EXPECT_EQ(r, 0);
    return StatePtr(s);
}

inline std::vector<uint8_t> Encode(LDPC_CODEC_STATE* s, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> cw(size_t(s->params.code_bits));
    LdpcEncodeFrame(s, data.data(), cw.data());
    return cw;
}

inline std::vector<uint8_t> Decode(LDPC_CODEC_STATE* s, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size());
    LdpcDecodeFrame(s, reinterpret_cast<const int8_t*>(in.data()), out.data());
    return out;
}

}  // namespace ldpctest
