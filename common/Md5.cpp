/*
 * Computes an MD5 digest and returns it as hexadecimal text. GetMd5String feeds the data to a
 * local Md5 object with Update, closes it with Final and spells out the 16 bytes. Update cuts the
 * input into 64-byte blocks for Blocks, which mixes them into m_state, and keeps a shorter rest in
 * m_buf. Final sends its padding through Update as well, so an object is used up after it.
 */
#include "common/Md5.h"

#include <cstdint>
#include <cstring>

#include "common/LeBytes.h"

namespace {

// Between calls m_used is below 64 and equals m_bytes modulo 64; the first m_used bytes of m_buf
// are input not yet mixed into m_state.
class Md5 {
public:
    Md5();
    void Update(const void* data, std::size_t len);
    void Final(std::uint8_t digest[16]);

private:
    void Blocks(const std::uint8_t* p, std::size_t count);

    std::uint32_t m_state[4];
    std::uint64_t m_bytes = 0;
    std::uint8_t m_buf[64];
    std::size_t m_used = 0;
};

// s must be 1 to 31, as a shift by 32 is undefined; the steps below use 4 to 23.
inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// MD5's words are little-endian.
inline std::uint32_t Load32(const std::uint8_t* p) { return LeLoad32(p, 0); }

// The four round functions; F and G in the forms that need one operation fewer.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Takes the bits of x where z is set and those of y where it is clear.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it needs braces under an if or a loop. The a argument is the
// variable that changes; the other three are read.
#define MD5_STEP(f, a, b, c, d, w, k, s) \
    (a) += f((b), (c), (d)) + (w) + (k);  \
    (a) = Rotl((a), (s)) + (b)

Md5::Md5() : m_state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, m_buf{} {}

// Runs on local copies of the state and stores them back once after the last block; a count of 0
// leaves the state as it was.
void Md5::Blocks(const std::uint8_t* p, std::size_t count) {
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (; count; --count, p += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = Load32(p + 4 * i);
        // The state before this block, added back after the 64 steps.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // The variables shift by one place a step, so four steps change a, d, c and b once each.
        // This round takes the words in order.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

        // Second round: the word index grows by 5 modulo 16 from 1, giving 1, 6, 11, 0.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

        // Third round: the index grows by 3 modulo 16 from 5, giving 5, 8, 11, 14.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

        // Fourth round: the index grows by 7 modulo 16 from 0, giving 0, 7, 14, 5.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// Input may come in pieces of any size. With 100 bytes and then 30, the first call mixes 64 and
// keeps 36; the second adds 28 to fill the block, mixes it and keeps 2.
void Md5::Update(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes += len;
    if (m_used) {
        std::size_t take = 64 - m_used;
        if (take > len) take = len;
        std::memcpy(m_buf + m_used, p, take);
        m_used += take;
        p += take;
        len -= take;
        // The input is used up and the block still short; going on is for a buffer that has just
        // been emptied.
        if (m_used < 64) return;
        Blocks(m_buf, 1);
        m_used = 0;
    }
    if (len >= 64) {
        Blocks(p, len / 64);
        // Skips the whole blocks just mixed: of 130 bytes, 128 are skipped and 2 stay.
        p += len & ~static_cast<std::size_t>(63);
        len &= 63;
    }
    if (len) {
        std::memcpy(m_buf, p, len);
        m_used = len;
    }
}

void Md5::Final(std::uint8_t digest[16]) {
    // Taken before the padding, because Update counts the padding bytes in m_bytes too.
    const std::uint64_t bits = m_bytes * 8;
    static const std::uint8_t kPad[64] = {0x80};
    // Brings m_used to 56, so that the 8 length bytes complete the block. 3 bytes held need 53 of
    // padding; 56 held need 64, the most there can be and the size of kPad. The least is 1, so the
    // 0x80 byte is always written.
    const std::size_t padLen = m_used < 56 ? 56 - m_used : 120 - m_used;
    Update(kPad, padLen);
    std::uint8_t lenLe[8];
    std::memcpy(lenLe, &bits, 8);  // little-endian host
    Update(lenLe, 8);
    // On a little-endian host the state words already lie in digest byte order.
    std::memcpy(digest, m_state, 16);
}

}  // namespace

void GetMd5String(std::size_t len, std::string& out, const void* data) {
    Md5 md5;
    // With a length of 0 the data pointer is not used, so it may be null.
    if (len) md5.Update(data, len);
    std::uint8_t digest[16];
    md5.Final(digest);
    static const char kHex[] = "0123456789abcdef";
    out.resize(32);
    for (int i = 0; i < 16; ++i) {
        // High half first: the byte 0xd4 becomes "d4".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
}
