// Packed files of the debug build's utilities: an arbitrary input as a
// packed-block buffer and as a file unpacked into a text file. A header that
// declares more than the limit is refused before anything is made for it;
// any other block unpacks exactly as the common unpacker does it; anything
// else passes through as its text up to the first NUL.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/CompressBlock.h"
#include "common/LeBytes.h"
#include "fuzz/FuzzSupport.h"
#include "mirrordata/extras/PublicW32Extras.h"
#include "platform/path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    const auto len = static_cast<DWORD>(size);
    const char* chars = reinterpret_cast<const char*>(data);
    std::string text = "\x01";
    const BOOL ok = PublicW32::UncompressBlockToString(data, len, text);
    const bool block = PublicW32::CheckBlockHeader(data, len) != 0;
    if (!block) {
        FUZZ_CHECK(ok && text == std::string(chars, strnlen(chars, size)));
    } else if (LeLoad32(data, 8) > PublicW32::MAX_UNPACKED_TEXT) {
        FUZZ_CHECK(!ok && text == "\x01");
    } else {
        std::string common;
        const bool unpacked = PublicW32::UncompressBlockToText(data, len, common);
        FUZZ_CHECK((ok != 0) == unpacked);
        if (ok) FUZZ_CHECK(text == common);
    }

    // The same bytes as a file: the text file holds what the buffer gave, and
    // nothing is written when it gave nothing.
    const std::string& root = fuzzsupport::ToolRoot();
    const std::string packed = root + "/in.dat";
    const std::string out = root + "/out/text.txt";
    std::remove(out.c_str());
    FUZZ_CHECK(fuzzsupport::WriteHostFile(packed, std::string(chars, size)));
    const BOOL fileOk = PublicW32::UnpackFile(packed, out);
    FUZZ_CHECK(fileOk == ok);
    std::FILE* f = std::fopen(out.c_str(), "rb");
    FUZZ_CHECK((f != nullptr) == (ok != 0));
    if (f) {
        std::string written(text.size() + 1, '\0');
        const std::size_t n = std::fread(written.data(), 1, written.size(), f);
        std::fclose(f);
        FUZZ_CHECK(n == text.size() && written.compare(0, n, text) == 0);
    }
    return 0;
}
