/*
 * Models a SPI NOR flash as a byte image in memory: programs can only clear bits, and a sector
 * erase sets them back to 1. Write and Read carry the host commands, while the other methods let a
 * caller inspect or preset the image and inject faults. Program and erase both finish by
 * reapplying the stuck bits, so a worn bit shows through whatever was stored.
 */
#include "deviceio/sim/fw/SpiNorHandler.h"

#include <algorithm>
#include <cstring>

#include "common/LeBytes.h"

namespace TarqSim::fw {

namespace {

constexpr BYTE kProgram = 0;
constexpr BYTE kRead = 1;
constexpr BYTE kErase = 2;

}  // namespace

bool CSpiNorHandler::Write(BYTE subCode, const BYTE* params, const BYTE* data, DWORD len) {
    if (subCode != kProgram) return false;
    const DWORD offset = LeLoad32(params, 0);
    const DWORD n = LeLoad16(params, 4);
    // All checks come before the image is touched, so a refused program changes nothing. The
    // injected failure matches only a program starting at exactly that offset.
    if (n == 0 || n > len || !InRange(offset, n) || failWrite_.count(offset) != 0) return false;
    std::vector<BYTE>& image = Laid();
    // Programming 0x0F over 0xF0 leaves 0x00; without an erase first, old zeros stay.
    for (DWORD i = 0; i < n; ++i) image[offset + i] &= data[i];
    ApplyStuck(offset, n);
    ++writes_;
    return true;
}

bool CSpiNorHandler::Read(BYTE subCode, const BYTE* params, BYTE* data, DWORD len) {
    const DWORD offset = LeLoad32(params, 0);
    // Erase arrives on the read path and leaves data unfilled. Any offset within a sector selects
    // the whole sector, and failErase_ is looked up by the sector's start.
    if (subCode == kErase) {
        const DWORD sector = offset / kSectorSize * kSectorSize;
        if (!InRange(sector, kSectorSize) || failErase_.count(sector) != 0) return false;
        std::fill_n(Laid().begin() + sector, kSectorSize, BYTE{0xFF});
        ApplyStuck(sector, kSectorSize);
        lastEraseWord_ = LeLoad32(params, 4);
        ++erases_;
        return true;
    }
    if (subCode != kRead) return false;
    const DWORD n = LeLoad16(params, 4);
    if (!InRange(offset, n)) return false;
    std::memcpy(data, Laid().data() + offset, std::min(n, len));
    return true;
}

void CSpiNorHandler::Resize(DWORD bytes) {
    size_ = bytes;
    // Swapping with an empty vector also gives up the old contents' storage, which clear() would
    // keep.
    std::vector<BYTE>().swap(image_);
}

std::vector<BYTE> CSpiNorHandler::Bytes(DWORD offset, DWORD len) const {
    if (!InRange(offset, len)) return {};
    const std::vector<BYTE>& image = Laid();
    return std::vector<BYTE>(image.begin() + offset, image.begin() + offset + len);
}

void CSpiNorHandler::Poke(DWORD offset, const std::vector<BYTE>& bytes) {
    if (!InRange(offset, static_cast<DWORD>(bytes.size()))) return;
    // Overwrites instead of ANDing, so it can turn 0 bits into 1, and it adds nothing to writes_.
    std::copy(bytes.begin(), bytes.end(), Laid().begin() + offset);
}

void CSpiNorHandler::StickBits(DWORD offset, BYTE stuckAtOne, BYTE stuckAtZero) {
    stuck_[offset] = {stuckAtOne, stuckAtZero};
    ApplyStuck(offset, 1);
}

// Bytes already altered by stuck bits keep their values; only later operations are free of the
// faults.
void CSpiNorHandler::ClearFaults() {
    failErase_.clear();
    failWrite_.clear();
    stuck_.clear();
}

void CSpiNorHandler::ApplyStuck(DWORD from, DWORD len) {
    std::vector<BYTE>& image = Laid();
    // The map is ordered by offset, so the walk starts at the first fault in the range.
    // Subtracting from avoids the overflow that from + len could have.
    for (auto it = stuck_.lower_bound(from); it != stuck_.end() && it->first - from < len; ++it) {
        if (it->first >= image.size()) break;
        BYTE& b = image[it->first];
        // Zero wins where a bit is in both masks, because it is applied last.
        b = static_cast<BYTE>((b | it->second.first) & ~it->second.second);
    }
}

}  // namespace TarqSim::fw
