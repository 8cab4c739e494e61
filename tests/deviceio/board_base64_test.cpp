/*
 * Checks the Base64 encoder and decoder against known texts, edge-case lengths, bad characters and
 * short destinations, and then against each other on a large buffer. The encoder writes a
 * terminated text into a buffer that the caller sizes with Base64EncodedLen plus one. The decoder
 * returns the number of bytes stored. Buffers are filled beforehand with a marker such as 0xEE, so
 * that a stray write shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "deviceio/Base64.h"

using namespace ZelDeviceIo;

namespace {

std::string Enc(const std::string& s) {
    // The extra character is for the terminator. The '#' filling would show up in the result if
    // the encoder wrote too little.
    std::string out(Base64EncodedLen(s.size()) + 1, '#');
    Base64Encode(reinterpret_cast<const BYTE*>(s.data()), static_cast<int>(s.size()), out.data());
    return std::string(out.c_str());
}

}  // namespace

TEST(BoardBase64, EncodesAndDecodesTheStandardVectors) {
    // The lengths cover two, one and no padding characters. The 0xff 0xfe 0x00 entry needs its
    // explicit length, or the string would end before the zero byte. The last two entries reach
    // values 62 and 63, '+' and '/'.
    const std::pair<std::string, const char*> vectors[] = {
        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},  {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [p, text] : vectors) {
        EXPECT_EQ(text, Enc(p)) << text;
        std::vector<BYTE> out(16, 0xEE);
        ASSERT_EQ(static_cast<int>(p.size()), Base64Decode(text, out.data(), out.size())) << text;
        EXPECT_EQ(0, std::memcmp(out.data(), p.data(), p.size())) << text;
        EXPECT_EQ(0xEE, out[p.size()]) << "nothing stored past the decoded bytes";
    }
}

TEST(BoardBase64, EncodeOfZeroBytesIsAnEmptyTextAndOfNoSourceNothing) {
    char dst[8] = "xxxxxxx";
    const BYTE src[1] = {1};
    // A null source with a positive length, or a negative length, leaves the destination
    // untouched. A length of zero still writes the terminator, even with a null source.
    Base64Encode(nullptr, 1, dst);
    Base64Encode(src, -1, dst);
    EXPECT_STREQ("xxxxxxx", dst);
    Base64Encode(src, 0, dst);
    EXPECT_STREQ("", dst);
    std::memcpy(dst, "xxxxxxx", 8);
    Base64Encode(nullptr, 0, dst);
    EXPECT_STREQ("", dst);
    EXPECT_EQ(Enc(""), "");
}

TEST(BoardBase64, DecodeRefusesLengthsThatAreNotWholeGroups) {
    BYTE out[8] = {};
    EXPECT_EQ(0, Base64Decode("Zm9", out, sizeof out));
    EXPECT_EQ(0, Base64Decode("", out, sizeof out));
    EXPECT_EQ(0, Base64Decode("Zm9vY", out, sizeof out));
    EXPECT_EQ(0, out[0]);
}

TEST(BoardBase64, DecodeRejectsCharactersOutsideTheAlphabet) {
    // Bytes of 0x80 and above would index past a 128-entry table.
    const char* bad[] = {"Zm9\x80", "\xffZm9", "Zm-v", "Zm9v\r\n==", "Z=9v", "=Zm9", "Zm9v====", "Zm 9"};
    // Every text here is a multiple of four long, so it is the characters or the place of the '='
    // that cause the refusal, not the length.
    for (const char* text : bad) {
        BYTE out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(kBase64Rejected, Base64Decode(text, out, sizeof out)) << text;
        // "Zm9v\r\n==" starts with a valid group, so the whole text must be checked before
        // anything is stored.
        EXPECT_EQ(0xEE, out[0]) << "a rejected text stores nothing";
    }
}

TEST(BoardBase64, DecodeStoresNoMoreThanTheDestinationHolds) {
    BYTE out[4];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(2, Base64Decode("Zm9vYmFy", out, 2));
    EXPECT_EQ('f', out[0]);
    EXPECT_EQ('o', out[1]);
    EXPECT_EQ(0xEE, out[2]);
}

TEST(BoardBase64, LargeBuffersRoundTrip) {
    // 16391 bytes are 5463 whole groups and 2 bytes over, so 5464 groups of 4 characters give
    // 21856.
    std::vector<BYTE> data(16384 + 7);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 131 + 7);
    std::string text(Base64EncodedLen(data.size()) + 1, '\0');
    Base64Encode(data.data(), static_cast<int>(data.size()), text.data());
    EXPECT_EQ(Base64EncodedLen(data.size()), std::strlen(text.c_str()));
    EXPECT_EQ(21856u, Base64EncodedLen(data.size()));
    std::vector<BYTE> back(data.size());
    ASSERT_EQ(static_cast<int>(data.size()), Base64Decode(text.c_str(), back.data(), back.size()));
    EXPECT_EQ(data, back);
}
