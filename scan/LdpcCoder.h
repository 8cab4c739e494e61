// The LDPC coder of a production flow: set-up and release of the codec, frame
// and buffer encode and decode with per-frame shortening, and the 16-bit
// scrambler that whitens the advance data.
//
// Threads: each flow owns its coder; nothing here is shared between coders.
// Every operation reports failure by its result only and leaves the caller's
// buffer untouched when it fails.
#pragma once

#include <cstdint>

#include "OfficialAlg/ldpc/LdpcCodec.h"

// One per flow, zero-initialised by the flow. The first five words are the
// LDPC geometry that the advance data stores.
struct T_LDPC_CODER {
    uint32_t data_bytes;      // D: information bytes per frame
    uint32_t codeword_bytes;  // C
    uint32_t parity_bytes;    // P = C - D
    uint32_t shortening;      // bytes left out of the last frame handled
    uint32_t fifth_word;      // not set here
    LDPC_CODEC_STATE* codec_state;
    LDPC_CODEC_PARAMS* codec_config;
};

// Station paths. 1, or 0 for a null configuration path or a failed set-up (an
// option file that cannot be read, a codec that does not initialise); after a
// failure D stays 0 and the state stays until FreeLdpcCodec.
int InitLdpcCodec(const char* configPath, T_LDPC_CODER* coder, const char* secondPath);
void FreeLdpcCodec(T_LDPC_CODER* coder);

// A run's coder, freed on every exit path (whether its set-up passed or not).
struct LdpcHolder {
    T_LDPC_CODER coder{};
    LdpcHolder() = default;
    LdpcHolder(const LdpcHolder&) = delete;
    LdpcHolder& operator=(const LdpcHolder&) = delete;
    ~LdpcHolder() { FreeLdpcCodec(&coder); }
};

// In place: n <= D data bytes become n data bytes and P parity bytes; the
// buffer holds at least C bytes. 1 or 0.
int EncodeLdpcFrame(uint32_t n, T_LDPC_CODER* coder, uint8_t* buffer, uint32_t bufLen);
// In place: n codeword bytes (P < n <= C) are corrected; 1 only when the
// decoder reports success.
int DecodeLdpcFrame(uint32_t n, T_LDPC_CODER* coder, uint8_t* buffer, uint32_t bufLen);

// Frame j of D data bytes (the last the rest) encoded at j x C of output.
int EncodeLdpcBuffer(uint8_t* output, T_LDPC_CODER* coder, const uint8_t* data, uint32_t dataLen, uint32_t outLen);
// Frames of C bytes decoded; frame j's corrected bytes go to j x D. *length
// becomes the data length. 0 when a frame fails or the last piece holds no data.
int DecodeLdpcBuffer(uint8_t* buffer, uint32_t* length, T_LDPC_CODER* coder);
// Encoded length of n data bytes; 0 without a set-up coder or beyond 32 bits.
uint32_t GetEncodedLength(uint32_t n, const T_LDPC_CODER* coder);

// One bit per byte, most significant bit of each byte first, and back.
void BytesToBits(uint8_t* bits, const uint8_t* data, uint32_t n);
void BitsToBytes(const uint8_t* bits, uint8_t* out, uint32_t nbits);

// XORs the 16-bit little-endian words of data with the scrambler sequence of
// the seed; applying it twice restores the data. 0 for null data or an odd length.
int ScrambleWords(uint8_t seedIndex, uint32_t byteLength, void* words);
// Chunks of D bytes (the last the rest) scrambled with seed, seed + 1, ...;
// *seedCounter starts at seed and ends one past the last chunk's index.
int ScrambleChunks(const T_LDPC_CODER* coder, uint16_t* seedCounter, uint16_t seed, uint8_t* data, uint32_t length);
int DescrambleChunks(uint8_t* data, const T_LDPC_CODER* coder, uint16_t seed, uint32_t length);
