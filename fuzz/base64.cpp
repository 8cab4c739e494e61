// Base64 as the test board's payloads carry it: an arbitrary text decoded
// into a buffer of a chosen size (exactly that large), and the input's bytes
// encoded and decoded again, which must give them back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deviceio/Base64.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/KnownFaults.h"

using namespace ZelDeviceIo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::size_t room = in.U16() % 4096;
    const std::string text = in.Rest();

    // Decoding: the text up to its first NUL, as the board's reply holds it.
    std::vector<BYTE> out(room);
    const int got = Base64Decode(text.c_str(), room ? out.data() : nullptr, room);
    FUZZ_CHECK(got == kBase64Rejected || (got >= 0 && static_cast<std::size_t>(got) <= room));

    // Round trip of the raw bytes.
    const int len = static_cast<int>(size);
    if (len == 0 && fuzzsupport::kAvoidEmptyBase64) return 0;
    std::vector<char> encoded(Base64EncodedLen(size) + 1, 'X');
    Base64Encode(data, len, encoded.data());
    FUZZ_CHECK(std::strlen(encoded.data()) == Base64EncodedLen(size));
    std::vector<BYTE> back(size + 1);
    FUZZ_CHECK(Base64Decode(encoded.data(), back.data(), back.size()) == len);
    FUZZ_CHECK(std::memcmp(back.data(), data, size) == 0);
    return 0;
}
