// The LDPC codec and its coder glue, each against a reference in the same run:
// - encode: the codec's quasi-cyclic encoder against a plain dense GF(2)
//   encode of the same code (the 16384 x 2048 generator, 64-bit words, one row
//   XORed per set data bit); the ratio dense/codec should be at least 20;
// - the encoder's multiplication by B alone, through the portable multiplier
//   and the carry-less one (shown, no target);
// - a frame through the glue (shortening re-applied, bytes to bits and back)
//   against the bare codec call; the ratio should stay within 1.2;
// - decode at RBER 0.001 and 0.004 on a binary symmetric channel, against the
//   decode of an error-free frame, with the frame-error rate printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "OfficialAlg/ldpc/LdpcCodec.h"
#include "OfficialAlg/ldpc/LdpcTables.h"
#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "scan/LdpcCoder.h"

namespace {

struct Codec {
    Codec() {
        LdpcAllocState(&state, &params);
        LdpcParseOption("-LDPC_LP_ITERATION_NUM", state, "8");
        LdpcParseOption("-LDPC_HP_ITERATION_NUM", state, "20");
        if (LdpcInitCodec(state) != 0) std::abort();
        k = size_t(params->data_bits);
        n = size_t(params->code_bits);
    }
    ~Codec() { LdpcFreeCodec(state); }
    LDPC_CODEC_STATE* state = nullptr;
    LDPC_CODEC_PARAMS* params = nullptr;
    size_t k = 0, n = 0;
};

Codec& TheCodec() {
    static Codec c;
    return c;
}

std::vector<uint8_t> RandomBits(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() & 1);
    return v;
}

// The dense generator's parity part: row i is the parity of data bit i alone.
struct Dense {
    Dense() {
        Codec& c = TheCodec();
        words = (c.n - c.k) / 64;
        rows.assign(c.k * words, 0);
        std::vector<uint8_t> unit(c.k, 0), cw(c.n);
        for (size_t i = 0; i < c.k; ++i) {
            unit[i] = 1;
            LdpcEncodeFrame(c.state, unit.data(), cw.data());
            unit[i] = 0;
            for (size_t b = 0; b < c.n - c.k; ++b)
                if (cw[c.k + b]) rows[i * words + b / 64] |= 1ull << (b % 64);
        }
    }
    void Encode(const uint8_t* data, uint8_t* out) const {
        const size_t k = TheCodec().k;
        uint64_t acc[64] = {};
        for (size_t i = 0; i < k; ++i)
            if (data[i]) {
                const uint64_t* r = &rows[i * words];
                for (size_t w = 0; w < words; ++w) acc[w] ^= r[w];
            }
        std::memmove(out, data, k);
        for (size_t b = 0; b < words * 64; ++b) out[k + b] = (acc[b / 64] >> (b % 64)) & 1;
    }
    size_t words = 0;
    std::vector<uint64_t> rows;
};

void BM_LdpcEncode(benchmark::State& st) {
    Codec& c = TheCodec();
    std::mt19937 rng(1);
    const auto data = RandomBits(rng, c.k);
    std::vector<uint8_t> cw(c.n);
    for (auto _ : st) {
        LdpcEncodeFrame(c.state, data.data(), cw.data());
        benchmark::DoNotOptimize(cw.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(c.k / 8));
}
BENCHMARK(BM_LdpcEncode);

void BM_DenseGf2Encode(benchmark::State& st) {
    static const Dense dense;
    Codec& c = TheCodec();
    std::mt19937 rng(1);
    const auto data = RandomBits(rng, c.k);
    std::vector<uint8_t> cw(c.n), check(c.n);
    LdpcEncodeFrame(c.state, data.data(), check.data());
    dense.Encode(data.data(), cw.data());
    if (cw != check) st.SkipWithError("the dense reference disagrees with the codec");
    for (auto _ : st) {
        dense.Encode(data.data(), cw.data());
        benchmark::DoNotOptimize(cw.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(c.k / 8));
}
BENCHMARK(BM_DenseGf2Encode);

// B times a random accumulator, one frame's second stage.
void MultiplyB(benchmark::State& st, bool portable) {
    const ldpc::EncoderTables& t = *TheCodec().state->encoder.tables;
    std::mt19937_64 rng(4);
    std::vector<uint64_t> acc(size_t(t.m) * ldpc::kWords), parity(acc.size());
    for (auto& w : acc) w = rng();
    for (auto _ : st) {
        if (portable) {
            ldpc::MultiplyBPortable(t, acc.data(), parity.data());
        } else if (!ldpc::MultiplyBCarrylessIfAble(t, acc.data(), parity.data())) {
            st.SkipWithError("no carry-less multiply on this processor");
            return;
        }
        benchmark::DoNotOptimize(parity.data());
    }
}
void BM_MultiplyBPortable(benchmark::State& st) { MultiplyB(st, true); }
void BM_MultiplyBCarryless(benchmark::State& st) { MultiplyB(st, false); }
BENCHMARK(BM_MultiplyBPortable);
BENCHMARK(BM_MultiplyBCarryless);

void BM_GlueEncodeFrame(benchmark::State& st) {
    const std::string dir = bench::MakeBenchFolder();
    bench::WriteHostFile(dir + "/config.ini", "-LDPC_LP_ITERATION_NUM 8\n-LDPC_HP_ITERATION_NUM 20\n");
    T_LDPC_CODER coder{};
    if (InitLdpcCodec((dir + "/config.ini").c_str(), &coder, nullptr) != 1) {
        st.SkipWithError("coder set-up failed");
        return;
    }
    std::mt19937 rng(2);
    std::vector<uint8_t> data(coder.data_bytes), buf(coder.codeword_bytes);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (auto _ : st) {
        std::memcpy(buf.data(), data.data(), data.size());
        if (!EncodeLdpcFrame(coder.data_bytes, &coder, buf.data(), uint32_t(buf.size()))) st.SkipWithError("encode");
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * coder.data_bytes);
    FreeLdpcCodec(&coder);
}
BENCHMARK(BM_GlueEncodeFrame);

// A pool of received frames at one RBER, decoded round robin.
void Decode(benchmark::State& st, double rber) {
    Codec& c = TheCodec();
    std::mt19937 rng(3);
    std::bernoulli_distribution flip(rber);
    std::vector<std::vector<uint8_t>> sent, received;
    for (int f = 0; f < 64; ++f) {
        sent.emplace_back(c.n);
        LdpcEncodeFrame(c.state, RandomBits(rng, c.k).data(), sent.back().data());
        received.push_back(sent.back());
        for (auto& b : received.back())
            if (flip(rng)) b ^= 1;
    }
    std::vector<uint8_t> out(c.n);
    int64_t frames = 0, failed = 0, iterations = 0;
    size_t i = 0;
    for (auto _ : st) {
        LdpcDecodeFrame(c.state, reinterpret_cast<const int8_t*>(received[i].data()), out.data());
        ++frames;
        iterations += c.params->iterations;
        if (c.params->decode_ok != 1 || out != sent[i]) ++failed;
        i = (i + 1) % received.size();
    }
    st.SetBytesProcessed(frames * int64_t(c.k / 8));
    st.counters["FER"] = frames ? double(failed) / double(frames) : 0.0;  // the frame-error rate
    st.counters["iterations"] = frames ? double(iterations) / double(frames) : 0.0;  // LP + HP per frame
}

void BM_LdpcDecodeClean(benchmark::State& st) { Decode(st, 0.0); }
void BM_LdpcDecodeRber001(benchmark::State& st) { Decode(st, 0.001); }
void BM_LdpcDecodeRber004(benchmark::State& st) { Decode(st, 0.004); }
BENCHMARK(BM_LdpcDecodeClean);
BENCHMARK(BM_LdpcDecodeRber001);
BENCHMARK(BM_LdpcDecodeRber004);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("dense GF(2) encode / codec encode (want >= 20)", "BM_DenseGf2Encode", "BM_LdpcEncode");
    reporter.PrintRatio("B stage: portable / carry-less (information)", "BM_MultiplyBPortable",
                        "BM_MultiplyBCarryless");
    reporter.PrintRatio("glue frame encode / codec encode (want <= 1.2)", "BM_GlueEncodeFrame", "BM_LdpcEncode");
    reporter.PrintRatio("decode at RBER 0.001 / error-free decode", "BM_LdpcDecodeRber001", "BM_LdpcDecodeClean");
    reporter.PrintRatio("decode at RBER 0.004 / error-free decode", "BM_LdpcDecodeRber004", "BM_LdpcDecodeClean");
    benchmark::Shutdown();
    return 0;
}
