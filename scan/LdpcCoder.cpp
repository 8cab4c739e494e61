/*
 * Wraps the LDPC codec for byte buffers and adds an XOR scrambler. InitLdpcCodec fills in the
 * geometry last, and the encode and decode calls refuse a coder until that is done. A short frame
 * is treated as a full one whose leading bytes are known zeros, and the number of those zeros is
 * set in the codec before each frame. The buffer calls cut their input into frames, run the frame
 * calls on private copies and write the caller's memory only after the last frame has passed. The
 * scrambler takes nothing but its chunk size from the coder.
 */
#include "scan/LdpcCoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "OfficialAlg/ldpc/LdpcBits.h"
#include "platform/path.h"
#include "scan/AdvanceScrambleSeeds.h"

namespace {

// data_bytes becomes nonzero only at the end of a successful InitLdpcCodec, so it tells a finished
// set-up from a half-done one that already owns a state. The pointers are tested as well because
// FreeLdpcCodec clears them but leaves data_bytes as it was.
bool Ready(const T_LDPC_CODER* c) {
    return c && c->data_bytes != 0 && c->codec_state && c->codec_config;
}

// Frame-sized work arrays per thread, so that a frame allocates nothing.
std::vector<uint8_t>& Scratch(size_t n, size_t which) {
    // Two slots, because a frame call holds two arrays at once. They grow but do not shrink and
    // keep the bytes of earlier frames, so the caller must write every input byte it hands to the
    // codec.
    thread_local std::vector<uint8_t> scratch[2];
    auto& v = scratch[which];
    if (v.size() < n) v.resize(n);
    return v;
}

// The shortening of the next frame, applied by re-initialising the codec.
bool ApplyShortening(T_LDPC_CODER* c, uint32_t s) {
    c->shortening = s;
    c->codec_config->shorten_bytes = static_cast<int32_t>(s);
    c->codec_config->reinit = 1;
    return LdpcInitCodec(c->codec_state) == 0;
}

// With D = 100, C = 120 and P = 20, 250 bytes give 2 x 120 + 50 + 20 = 310: the short last frame
// still carries full parity. The sum is 64 bits wide so that a large n cannot wrap past the
// callers' limit checks.
uint64_t EncodedLength64(uint64_t n, const T_LDPC_CODER* c) {
    const uint64_t d = c->data_bytes;
    return n / d * c->codeword_bytes + n % d + (n % d ? c->parity_bytes : 0);
}

}  // namespace

int InitLdpcCodec(const char* configPath, T_LDPC_CODER* coder, const char* secondPath) {
    if (!configPath || !coder) return 0;
    // Releases the codec of an earlier set-up before the coder is overwritten. The coder must
    // therefore be zero-initialised or already set up, as a stray codec_state would be freed here.
    FreeLdpcCodec(coder);
    *coder = T_LDPC_CODER{};
    if (LdpcAllocState(&coder->codec_state, &coder->codec_config) != 0) return 0;
    const std::string config = plat::ToHostPath(configPath);
    if (LdpcReadCfgFile(coder->codec_state, config.c_str()) != 0) return 0;
    if (LdpcInitCodec(coder->codec_state) != 0) return 0;
    if (secondPath) {
        const std::string second = plat::ToHostPath(secondPath);
        const size_t n = std::min(second.size(), sizeof coder->codec_config->alt_matrix_path - 1);
        std::memcpy(coder->codec_config->alt_matrix_path, second.data(), n);
        coder->codec_config->alt_matrix_path[n] = 0;
        coder->codec_config->reinit = 1;
        if (LdpcInitCodec(coder->codec_state) != 0) return 0;
    }
    const auto k = static_cast<uint32_t>(coder->codec_config->data_bits);
    const auto nBits = static_cast<uint32_t>(coder->codec_config->code_bits);
    coder->data_bytes = k / 8;
    coder->codeword_bytes = nBits / 8;
    coder->parity_bytes = coder->codeword_bytes - coder->data_bytes;
    return 1;
}

void FreeLdpcCodec(T_LDPC_CODER* coder) {
    if (!coder || !coder->codec_state) return;
    // The encoder and decoder lie inside the state, so they are released before it. Clearing the
    // pointers afterwards makes a second call return at once.
    LdpcFreeEncoder(&coder->codec_state->encoder);
    LdpcFreeDecoder(&coder->codec_state->decoder);
    LdpcFreeCodec(coder->codec_state);
    coder->codec_state = nullptr;
    coder->codec_config = nullptr;
}

int EncodeLdpcFrame(uint32_t n, T_LDPC_CODER* coder, uint8_t* buffer, uint32_t bufLen) {
    if (!Ready(coder) || !buffer || n > coder->data_bytes || bufLen < coder->codeword_bytes) return 0;
    // With D = 100 and n = 60, s is 40: the codec sees 40 zero bytes and then the data, and the
    // zeros are not stored.
    const uint32_t s = coder->data_bytes - n;
    if (!ApplyShortening(coder, s)) return 0;
    // The frame as the codec sees it: s known zero bytes, then the n data bytes.
    auto& frame = Scratch(coder->data_bytes, 0);
    auto& parity = Scratch(coder->parity_bytes, 1);
    std::memset(frame.data(), 0, s);
    std::memcpy(frame.data() + s, buffer, n);
    if (!LdpcEncodeParityBytes(coder->codec_state, frame.data(), parity.data())) return 0;
    // The first write to the caller's buffer, made only once the parity exists. Clearing all of
    // bufLen leaves zeros behind the n + P bytes of the frame.
    std::memset(buffer, 0, bufLen);
    std::memcpy(buffer, frame.data() + s, n);
    std::memcpy(buffer + n, parity.data(), coder->parity_bytes);
    return 1;
}

int DecodeLdpcFrame(uint32_t n, T_LDPC_CODER* coder, uint8_t* buffer, uint32_t bufLen) {
    if (!Ready(coder) || !buffer || n > coder->codeword_bytes || n <= coder->parity_bytes ||
        bufLen < coder->codeword_bytes)
        return 0;
    // This matches the encoder's value for the same frame: 60 data bytes with P = 20 arrive as n =
    // 80, and C = 120 gives s = 40 again.
    const uint32_t s = coder->codeword_bytes - n;
    coder->codec_config->input_mode = 0;  // hard bits
    // Cleared so that the success of an earlier frame cannot pass for this one.
    coder->codec_config->decode_ok = 0;
    if (!ApplyShortening(coder, s)) return 0;
    const size_t nBits = size_t(coder->codeword_bytes) * 8;
    auto& in = Scratch(nBits, 0);
    auto& out = Scratch(nBits, 1);
    // The scratch array still holds an earlier frame, so the bits of the left-out bytes must be
    // set to 0 explicitly.
    std::fill(in.begin(), in.begin() + 8 * size_t(s), 0);
    BytesToBits(in.data() + 8 * size_t(s), buffer, n);
    LdpcDecodeFrame(coder->codec_state, reinterpret_cast<const int8_t*>(in.data()), out.data());
    if (coder->codec_config->decode_ok != 1) return 0;
    std::memset(buffer, 0, bufLen);
    BitsToBytes(out.data() + 8 * size_t(s), buffer, n * 8);
    return 1;
}

int EncodeLdpcBuffer(uint8_t* output, T_LDPC_CODER* coder, const uint8_t* data, uint32_t dataLen, uint32_t outLen) {
    if (!Ready(coder) || !output || (!data && dataLen) || EncodedLength64(dataLen, coder) > outLen) return 0;
    const uint32_t d = coder->data_bytes, c = coder->codeword_bytes;
    std::vector<uint8_t> result(EncodedLength64(dataLen, coder));
    std::vector<uint8_t> frame(c);
    for (uint64_t j = 0; j * d < dataLen; ++j) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(d, dataLen - j * d));
        std::memcpy(frame.data(), data + j * d, n);
        if (!EncodeLdpcFrame(n, coder, frame.data(), c)) return 0;
        // Only the short last frame has n below D. Its parity follows its data directly, without
        // padding.
        std::memcpy(result.data() + j * c, frame.data(), n + coder->parity_bytes);
    }
    if (!result.empty()) std::memcpy(output, result.data(), result.size());
    return 1;
}

int DecodeLdpcBuffer(uint8_t* buffer, uint32_t* length, T_LDPC_CODER* coder) {
    if (!Ready(coder) || !buffer || !length) return 0;
    const uint32_t len = *length, c = coder->codeword_bytes, d = coder->data_bytes, p = coder->parity_bytes;
    if (len % c != 0 && len % c <= p) return 0;  // a last piece without data
    // Starts as a copy of the input because all len bytes are copied back at the end, and the
    // decoded data fills only the front.
    std::vector<uint8_t> result(buffer, buffer + len);
    std::vector<uint8_t> frame(c);
    for (uint64_t j = 0; j * c < len; ++j) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(c, len - j * c));
        std::fill(frame.begin(), frame.end(), 0);
        std::memcpy(frame.data(), buffer + j * c, n);
        if (!DecodeLdpcFrame(n, coder, frame.data(), c)) return 0;
        // n still includes the parity, which the next frame overwrites as it starts at (j + 1) x
        // D. For 310 bytes with C = 120 and D = 100 the frames land at 0, 100 and 200, and the
        // length becomes 250; the bytes behind it are leftovers.
        std::memcpy(result.data() + j * d, frame.data(), n);
    }
    if (len != 0) std::memcpy(buffer, result.data(), len);
    *length = len / c * d + (len % c ? len % c - p : 0);
    return 1;
}

uint32_t GetEncodedLength(uint32_t n, const T_LDPC_CODER* coder) {
    if (!Ready(coder)) return 0;
    const uint64_t e = EncodedLength64(n, coder);
    return e > UINT32_MAX ? 0 : static_cast<uint32_t>(e);
}

void BytesToBits(uint8_t* bits, const uint8_t* data, uint32_t n) { ldpc::SpreadBytes(data, n, bits); }

void BitsToBytes(const uint8_t* bits, uint8_t* out, uint32_t nbits) { ldpc::GatherBits(bits, nbits, out); }

int ScrambleWords(uint8_t seedIndex, uint32_t byteLength, void* words) {
    if (!words || byteLength % 2) return 0;
    auto* p = static_cast<uint8_t*>(words);
    uint32_t r = scan::kAdvanceScrambleSeeds[seedIndex];
    for (uint32_t i = 0; i < byteLength; i += 2) {
        // The state moves on before each word, so the table's seed itself is not the first mask.
        // From r = 0x0002, b is 0x8001 and the new r is 0x8001 ^ 0x4000 = 0xC001, which XORs 0x01
        // into the first byte and 0xC0 into the second.
        const uint32_t b = (r >> 1) | ((r & 0x2) << 14);
        r = (b ^ (b >> 1) ^ ((r & 0x4) << 12) ^ ((r & 0x8) << 12)) & 0xFFFF;
        p[i] = static_cast<uint8_t>(p[i] ^ r);
        p[i + 1] = static_cast<uint8_t>(p[i + 1] ^ (r >> 8));
    }
    return 1;
}

namespace {
// Every chunk must scramble, or none is touched.
bool ChunksEven(uint32_t d, uint32_t length) { return d % 2 == 0 && length % 2 == 0; }
}  // namespace

int ScrambleChunks(const T_LDPC_CODER* coder, uint16_t* seedCounter, uint16_t seed, uint8_t* data, uint32_t length) {
    if (!coder || coder->data_bytes == 0 || !seedCounter || (!data && length) ||
        !ChunksEven(coder->data_bytes, length))
        return 0;
    *seedCounter = seed;
    for (uint64_t off = 0; off < length; off += coder->data_bytes) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(coder->data_bytes, length - off));
        // The counter has 16 bits but the seed index takes its low 8: after 255 the next chunk
        // uses index 0 while the counter goes on to 256.
        ScrambleWords(static_cast<uint8_t>(*seedCounter), n, data + off);
        *seedCounter = static_cast<uint16_t>(*seedCounter + 1);
    }
    return 1;
}

int DescrambleChunks(uint8_t* data, const T_LDPC_CODER* coder, uint16_t seed, uint32_t length) {
    uint16_t counter = 0;
    // XOR with the same sequence undoes itself, so the same pass serves; the final counter is
    // dropped.
    return ScrambleChunks(coder, &counter, seed, data, length);
}
