// The host's LDPC codec: the controller's quasi-cyclic code (circulant size
// 256) encoded and decoded on the host, configured by an option file and a
// matrix file. Plain functions over one state record; no station dependency.
//
// Threads: a state belongs to one thread at a time; different states are
// independent. The message sink is process-wide.
// Bits travel one per byte (0 or 1) unless a function says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ldpc {
struct EncoderTables;
struct DecoderTables;
}  // namespace ldpc

// What a caller reads and writes between calls; kept in memory only.
struct LDPC_CODEC_PARAMS {
    int32_t reinit;          // next LdpcInitCodec reloads from the saved values below
    int32_t reserved;
    double rber;
    int32_t shorten_bytes;
    int32_t data_bits;       // K
    int32_t code_bits;       // N
    int32_t lp_iterations;
    int32_t hp_iterations;
    int32_t decode_ok;       // 1: the last decode ended with every check satisfied
    int32_t first_syndrome;  // unsatisfied checks after the first iteration of the last decode
    int32_t iterations;      // LP plus HP iterations of the last decode
    int32_t input_mode;      // 0-2 hard bits, 3 or more signed 8-bit LLRs
    int32_t dump_flags[4];   // raw, encoded, channel, decoded
    int32_t soft_tables[3][64];
    int32_t soft_list_counts[3];
    char soft_lists[3][5][500];
    char input_paths[2][500];
    char alt_matrix_path[500];
};

constexpr int kLdpcCirculant = 256;      // Z
constexpr int kLdpcMaxBlockRows = 20;    // m
constexpr int kLdpcMaxBlockColumns = 200;  // n
constexpr int kLdpcTextMax = 500;        // text fields, with their terminating zero

struct LDPC_ENCODER {
    int32_t m = 0, n = 0, z = 0;
    std::shared_ptr<const ldpc::EncoderTables> tables;
    std::vector<uint64_t> accumulator;  // m blocks of Z bits
    std::vector<uint64_t> parity;       // m blocks of Z bits
    std::vector<uint64_t> data;         // n - m blocks of Z bits
    int32_t data_bits = 0, parity_bits = 0, code_bits = 0;
};

struct LDPC_DECODER {
    int32_t m = 0, n = 0, z = 0;
    int32_t shortened_bits = 0;  // S
    int32_t lp_iterations = 0, hp_iterations = 0;
    std::shared_ptr<const ldpc::DecoderTables> tables;
    // Working arrays of one decode.
    std::vector<int8_t> channel;      // N channel values
    std::vector<int8_t> llr;          // L, N values
    std::vector<int8_t> messages;     // R, Z per scheduled record
    std::vector<uint8_t> decisions;   // N bits, one per byte
    std::vector<int8_t> flip_counters;
    std::vector<int8_t> check_sign, check_min, check_min2;  // per check (m x Z)
    std::vector<int16_t> check_pos;  // the step (within its row) of the minimum's edge
    std::vector<uint64_t> packed;     // the decisions as n blocks
    std::vector<uint64_t> syndrome;   // m blocks
    std::vector<uint64_t> unit_acc;   // syndrome units 0, 1 and 3: 3 x m blocks
    // Results: -1 until counted.
    int32_t unsatisfied = -1;
    int32_t first_unsatisfied = -1;
    int32_t lp_used = 0, hp_used = 0;
};

struct LDPC_CODEC_STATE {
    std::string matrix_path;
    int32_t shorten_bytes = 0;
    int32_t shortened_bits = 0;
    std::string enc_matrix_path;
    std::string dec_matrix_path;
    int32_t simulate_frames = 0;
    int32_t random_mode = 0;
    uint32_t random_words[3] = {};
    double snr = 0;
    double rber = 0;
    LDPC_ENCODER encoder;
    LDPC_DECODER decoder;
    int32_t soft_tables[3][64] = {};
    int32_t soft_list_counts[3] = {};
    std::vector<std::string> soft_lists[3];
    int32_t input_mode = 0;
    std::string input_raw;
    std::string input_chn_cw;
    int32_t dump_raw = 0, dump_enc_cw = 0, dump_dec_cw = 0, dump_chn_cw = 0;
    int32_t matrix_format = 0;
    // The tables last loaded and what identified their file, so that a re-init
    // whose matrix file is unchanged reads nothing.
    struct LoadedMatrix {
        std::string path;  // empty with the built-in code
        bool builtin = false;
        int64_t size = 0;
        int64_t mtime_ns = 0;
        std::shared_ptr<const ldpc::EncoderTables> encoder;
        std::shared_ptr<const ldpc::DecoderTables> decoder;
    } loaded;
    LDPC_CODEC_PARAMS params{};
};

// Where the codec's error texts go; nullptr (the default) is the standard output.
using LdpcMessageSink = void (*)(const char* text);
void LdpcSetMessageSink(LdpcMessageSink sink);

// 0, or 3 when memory runs out. *params points into the state.
int LdpcAllocState(LDPC_CODEC_STATE** state, LDPC_CODEC_PARAMS** params);
// 0, or 1 when the file cannot be opened (the state is left as it was).
int LdpcReadCfgFile(LDPC_CODEC_STATE* state, const char* path);
// The reader's core over the option file's text (lines up to 3000 characters).
void LdpcParseCfgText(LDPC_CODEC_STATE* state, const std::string& text);
// One option; unknown options are ignored. value may be a whole list text.
void LdpcParseOption(const char* option, LDPC_CODEC_STATE* state, const char* value);
// 0, 1 (encoder matrix problem) or 2 (decoder matrix problem).
int LdpcInitCodec(LDPC_CODEC_STATE* state);
// data: K bits; out: N bits (the data bits, then the parity).
void LdpcEncodeFrame(LDPC_CODEC_STATE* state, const uint8_t* data, uint8_t* out);
// The same encoder over packed bytes (most significant bit first): K / 8 data
// bytes give (N - K) / 8 parity bytes. 1, or 0 without loaded tables.
int LdpcEncodeParityBytes(LDPC_CODEC_STATE* state, const uint8_t* data, uint8_t* parity);
// in: N values (bits or LLRs, as input_mode says); out: N bits.
void LdpcDecodeFrame(LDPC_CODEC_STATE* state, const int8_t* in, uint8_t* out);
void LdpcFreeEncoder(LDPC_ENCODER* encoder);
void LdpcFreeDecoder(LDPC_DECODER* decoder);
void LdpcFreeCodec(LDPC_CODEC_STATE* state);

// The two decoder stages over the channel values already in the decoder.
void LdpcDecodeBitFlip(LDPC_DECODER* decoder);
void LdpcDecodeMinSum(LDPC_DECODER* decoder);
