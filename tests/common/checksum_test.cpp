#include "common/Checksum.h"

#include <gtest/gtest.h>

#include <vector>

using namespace PublicW32;

TEST(Checksum, XorByteAndDword) {
    const BYTE b[] = {0x01, 0x02, 0x04, 0x08, 0xF0, 0x00, 0x00};
    EXPECT_EQ(CalcXorByte(b, 0), 0);
    EXPECT_EQ(CalcXorByte(b, 5), 0xFF);
    // Only whole words count: 7 bytes use the first 4.
    EXPECT_EQ(CalcXorDword(b, 7), 0x08040201u);
    EXPECT_EQ(CalcXorDword(b, 3), 0u);
    const BYTE w[] = {1, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(CalcXorDword(w, 8), 2u);
}

TEST(Checksum, SwapDword) { EXPECT_EQ(SwapDword(0x11223344u), 0x44332211u); }

TEST(Checksum, Hash33) {
    EXPECT_EQ(CalcHash33("abc", 3, 5381), 193485963u);
    EXPECT_EQ(CalcHash33("abc", 0, 77), 77u);
    // Bytes are taken unsigned.
    const BYTE hi[] = {0xFF};
    EXPECT_EQ(CalcHash33(hi, 1, 0), 255u);
    // The 16-bit count stops at 65535 bytes.
    std::vector<BYTE> big(70000, 1);
    EXPECT_EQ(CalcHash33(big.data(), static_cast<WORD>(65535), 5381),
              CalcHash33(big.data(), 65535, 5381));
    // Byte by byte, h = h * 33 + byte, at every length around the steps the
    // sum takes several bytes at a time (16, and 64 where the processor has
    // wide lanes, then 16 again); all-0xFF bytes give the largest partial
    // sums inside a step.
    std::vector<BYTE> mixed(220), ones(220, 0xFF);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<BYTE>(i * 97 + 0xC1);
    for (const std::vector<BYTE>* bytes : {&mixed, &ones})
        for (WORD len = 0; len <= bytes->size(); ++len) {
            DWORD h = 0xDEADBEEF;
            for (WORD i = 0; i < len; ++i) h = h * 33u + (*bytes)[i];
            EXPECT_EQ(CalcHash33(bytes->data(), len, 0xDEADBEEF), h) << len << (bytes == &ones ? " 0xFF" : "");
        }
}
