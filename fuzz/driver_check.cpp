// An entry function for checking the regression driver itself: it fails (as a sanitizer report does) on
// the input "abort", so a run over a folder holding that file must fail.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 5 && std::memcmp(data, "abort", 5) == 0) std::exit(1);
    return 0;
}
