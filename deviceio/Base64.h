// Base64 with the standard alphabet and "=" padding, without line breaks: the
// encoding of every data payload that travels through a test board's file.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

namespace ZelDeviceIo {

// Characters (without the terminating zero) that len bytes encode to.
constexpr std::size_t Base64EncodedLen(std::size_t len) { return (len + 2) / 3 * 4; }

// Encodes len bytes into dst as a zero-terminated text; dst must hold
// Base64EncodedLen(len) + 1 characters. Zero bytes give an empty text.
// Nothing is written when dst is missing, len is negative, or src is missing
// for a positive len.
void Base64Encode(const BYTE* src, int len, char* dst);

// Result of Base64Decode for a text that is not Base64.
constexpr int kBase64Rejected = -1;

// Decodes a zero-terminated text into dst, storing at most dstSize bytes, and
// gives the number of bytes stored. A text whose length is not a positive
// multiple of four gives 0. A text with a character outside the alphabet, or
// with "=" anywhere but in the last two places of the text, comes from a
// faulty or foreign peer: nothing is stored and kBase64Rejected is returned.
int Base64Decode(const char* text, BYTE* dst, std::size_t dstSize);

}  // namespace ZelDeviceIo
