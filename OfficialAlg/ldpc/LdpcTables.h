// Internals of the codec: Z-bit blocks, the tables built from a matrix file,
// and the loader. Blocks are four 64-bit words holding bit 0 of the block (the
// most significant bit of its first byte) in the top bit of word 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/ldpc/LdpcBuiltinCode.h"
#include "OfficialAlg/ldpc/LdpcCodec.h"

namespace ldpc {

constexpr int kZ = kLdpcCirculant;
constexpr int kWords = kZ / 64;
using Block = std::array<uint64_t, kWords>;

// Element t of the result is element (t + s) mod Z of x.
inline void RotateInto(uint64_t* out, const uint64_t* x, unsigned s) {
    s &= kZ - 1;
    const unsigned w = s >> 6, b = s & 63;
    for (unsigned i = 0; i < kWords; ++i) {
        const uint64_t hi = x[(i + w) & (kWords - 1)];
        const uint64_t lo = x[(i + w + 1) & (kWords - 1)];
        out[i] = b ? (hi << b) | (lo >> (64 - b)) : hi;
    }
}
inline void XorRotated(uint64_t* acc, const uint64_t* x, unsigned s) {
    s &= kZ - 1;
    const unsigned w = s >> 6, b = s & 63;
    if (b == 0) {
        for (unsigned i = 0; i < kWords; ++i) acc[i] ^= x[(i + w) & (kWords - 1)];
    } else {
        for (unsigned i = 0; i < kWords; ++i)
            acc[i] ^= (x[(i + w) & (kWords - 1)] << b) | (x[(i + w + 1) & (kWords - 1)] >> (64 - b));
    }
}
inline bool BlockBit(const uint64_t* blk, unsigned t) { return (blk[t >> 6] >> (63 - (t & 63))) & 1; }

// Bits one per byte (bit 0 of each byte) to blocks and back, most significant first.
void PackBits(const uint8_t* bits, size_t blocks, uint64_t* out);
void UnpackBits(const uint64_t* blocks, size_t count, uint8_t* bits);
// One block of Z values to a block of their signs (1 for a negative value).
void PackSigns(const int8_t* values, uint64_t* block);

// P2 record fields.
namespace p2 {
constexpr int kEndMark = 37, kLayerEnd = 36, kUnit0 = 35, kUnit3 = 34, kSkip = 33;
inline bool Bit(uint64_t v, int b) { return (v >> b) & 1; }
inline int ReadRow(uint64_t v) { return int((v >> 28) & 0x1F); }
inline int Unit3Row(uint64_t v) { return int((v >> 23) & 0x1F); }
inline int Column(uint64_t v) { return int((v >> 16) & 0x7F); }
inline int Shift(uint64_t v) { return int((v >> 8) & 0xFF); }
}  // namespace p2

struct EncoderTables {
    int m = 0, n = 0;
    std::vector<int16_t> a;  // m x (n - m) shifts, -1 = zero block
    // B as bytes (m rows of m x Z / 8, MSB first) and, per (row r, block c),
    // the set bit positions of its first row: the parity of row r is the XOR
    // of block c of the accumulator rotated by each of them.
    std::vector<uint8_t> b;
    std::vector<std::vector<uint16_t>> b_bits;  // index r * m + c
    // The same first rows as polynomials: bit u set in word u / 64, bit
    // u % 64, for every position u of b_bits; index r * m + c.
    std::vector<std::array<uint64_t, kWords>> b_poly;
};

// The parity blocks (m) of the accumulator blocks (m): the carry-less
// multiplier where the processor has one, else the portable one. Both give
// the bits of XORing one rotated accumulator block per set bit of B.
void MultiplyB(const EncoderTables& t, const uint64_t* acc, uint64_t* parity);
void MultiplyBPortable(const EncoderTables& t, const uint64_t* acc, uint64_t* parity);
// False, leaving parity alone, where the processor cannot multiply carry-less.
bool MultiplyBCarrylessIfAble(const EncoderTables& t, const uint64_t* acc, uint64_t* parity);

// One scheduled circulant of the min-sum stage.
struct ScheduleStep {
    uint16_t row;     // own row = read row = unit-3 row
    uint16_t column;
    uint16_t shift;
    uint8_t unit0;    // check bits of the record
    uint8_t unit3;
    uint8_t layer_end;
};

struct DecoderTables {
    int m = 0, n = 0;
    std::vector<int16_t> h;          // m x n shifts
    std::vector<uint64_t> records;   // the P2 records (given or derived from H)
    std::vector<ScheduleStep> steps; // records that are not skipped, in order
    std::vector<uint32_t> layer_begin;  // per row: first step; m + 1 entries
    // P1: per block column up to five (row, shift) pairs, from H column-wise.
    std::vector<std::array<uint16_t, 5>> p1_row, p1_shift;
    std::vector<uint8_t> p1_count;
    std::vector<std::vector<uint16_t>> rows_of_column;  // rows with a block in the column
};

// Loads the tables of a matrix file's text (file names only for messages).
// 0, 1 (encoder) or 2 (decoder); the error is reported through the sink.
int LoadEncoderTables(const std::string& text, const std::string& name, std::shared_ptr<const EncoderTables>& out);
int LoadDecoderTables(const std::string& text, const std::string& name, std::shared_ptr<const DecoderTables>& out);
// The steps of the min-sum stage from P2 records; 0 or 2 (reported).
int LdpcBuildSchedule(DecoderTables& tables, const std::string& name);

// printf-style text to the message sink.
void Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ldpc
