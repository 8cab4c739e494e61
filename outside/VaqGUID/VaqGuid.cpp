// Our own GUID maker: the two codes first, so a GUID tells which vendor and
// controller it was made for, then 24 bytes from the kernel's random source,
// which keeps the GUIDs of one drive (and of drives made on other threads or
// stations) distinct without any state shared between calls.
#include "outside/VaqGUID/VaqGuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t kCodeLen = 4;
constexpr std::size_t kGuidLen = 32;

bool FillRandom(std::uint8_t* out, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        const ssize_t got = getrandom(out + done, len - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CreateVaqGuid(const std::uint8_t* vendorCode,
                                                                    const std::uint8_t* controllerCode,
                                                                    std::uint8_t* out) {
    if (vendorCode == nullptr || controllerCode == nullptr || out == nullptr) return -1;
    std::memcpy(out, vendorCode, kCodeLen);
    std::memcpy(out + kCodeLen, controllerCode, kCodeLen);
    if (!FillRandom(out + 2 * kCodeLen, kGuidLen - 2 * kCodeLen)) {
        // Never hand back a half-made GUID that could repeat.
        std::memset(out, 0, kGuidLen);
        return -1;
    }
    return 0;
}
