#include "deviceio/sim/fw/RamJumpHandler.h"

#include <algorithm>
#include <cstring>

#include "deviceio/TarqHeader.h"
#include "deviceio/TarqJumpBlock.h"

namespace TarqSim::fw {

namespace {

constexpr DWORD kSector = 512;

// The power-on boot image: byte 0 an opcode marker, bytes 1 to 3 half the entry.
constexpr std::array<BYTE, 16> kBootImage = {
    0x02, static_cast<BYTE>((CRamJumpHandler::kBootEntry / 2) >> 16),
    static_cast<BYTE>((CRamJumpHandler::kBootEntry / 2) >> 8), static_cast<BYTE>(CRamJumpHandler::kBootEntry / 2),
    'B', 'O', 'O', 'T', 0x5A, 0xA5, 0x3C, 0xC3, 0x00, 0x00, 0x00, 0x00};

}  // namespace

CRamJumpHandler::CRamJumpHandler() { Poke(0, kBootImage.data(), static_cast<DWORD>(kBootImage.size())); }

BYTE CRamJumpHandler::At(DWORD address) const {
    auto it = memory_.find(address & ~(kSector - 1));
    return it == memory_.end() ? 0 : it->second[address % kSector];
}

// A sector's worth at a time: a download is 32 KB pieces, and a lookup of
// the sector per byte cost more than the copy.
void CRamJumpHandler::Poke(DWORD address, const BYTE* data, DWORD n) {
    DWORD i = 0;
    while (i < n) {
        const DWORD at = address + i;  // wraps past the top of the address space, as byte by byte
        const DWORD offset = at % kSector;
        const DWORD take = std::min(n - i, kSector - offset);
        std::memcpy(memory_[at - offset].data() + offset, data + i, take);
        i += take;
    }
}

void CRamJumpHandler::Download(DWORD address, const BYTE* data, DWORD n) {
    Poke(address, data, n);
    if (n == 0) return;
    ULONGLONG end64 = ULONGLONG{address} + n;
    DWORD end = end64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(end64);
    // An image's first piece announces its own load address as its entry: it
    // begins a new image even inside an older region (RAM-test patterns laid
    // there first, another image). A piece that continues a region (or lands
    // inside one) extends it; any other write begins a new image.
    if (n >= 4 && TarqJump::EntryOf(data) == address) {
        regions_[address] = end;
        return;
    }
    // The innermost region first: the one loaded last at or below the piece.
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        if (address >= it->first && address <= it->second) {
            if (end > it->second) it->second = end;
            return;
        }
    }
    regions_[address] = end;
}

void CRamJumpHandler::Read(DWORD address, BYTE* out, DWORD n, bool changeOneByte, bool changeLastByte) const {
    DWORD i = 0;
    while (i < n) {
        const DWORD at = address + i;
        const DWORD offset = at % kSector;
        const DWORD take = std::min(n - i, kSector - offset);
        const auto it = memory_.find(at - offset);
        if (it == memory_.end()) std::memset(out + i, 0, take);
        else std::memcpy(out + i, it->second.data() + offset, take);
        i += take;
    }
    if (changeOneByte && n > 0) {
        const DWORD at = changeLastByte ? n - 1 : 0;
        out[at] = static_cast<BYTE>(~out[at]);
    }
}

std::string CRamJumpHandler::OwnName(DWORD start) const {
    for (DWORD i = 0; i < TarqJump::kImageNameMarker.size(); ++i)
        if (At(start + TarqJump::kOffImageMarker + i) != static_cast<BYTE>(TarqJump::kImageNameMarker[i])) return {};
    std::string name;
    for (DWORD i = 0; i < TarqJump::kImageNameMax; ++i) {
        const BYTE c = At(start + TarqJump::kOffImageName + i);
        if (c == 0) break;
        name += static_cast<char>(c);
    }
    return name;
}

bool CRamJumpHandler::IsValidJump(const BYTE* block, DWORD len) { return TarqJump::IsValid(block, len); }

void CRamJumpHandler::Jump(const BYTE* block, DWORD len) {
    if (!IsValidJump(block, len)) return;
    DWORD entry = TarqHeader::Get32(block, TarqJump::kOffEntry);
    DWORD mode = TarqHeader::Get32(block, TarqJump::kOffMode);
    if (mode == TarqJump::kModeNormal || mode == TarqJump::kModeNormalEx) {
        running_ = TarqJump::kNameCode;
        return;
    }
    if (mode != TarqJump::kModeRun) return;
    BYTE boot[4] = {At(0), At(1), At(2), At(3)};
    if (entry == TarqJump::EntryOf(boot)) {
        running_ = TarqJump::kNameBoot;
        return;
    }
    // The innermost image holding the entry: the one loaded last at or
    // below it.
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        const DWORD start = it->first, end = it->second;
        if (entry < start || entry >= end) continue;
        std::string name = OwnName(entry);
        if (!name.empty()) running_ = std::move(name);
        else if (start == TarqJump::kWriteTabLoadAddr) running_ = TarqJump::kNameWriteTab;
        else if (start == TarqJump::kScanLoadAddr) running_ = TarqJump::kNameScan;
        return;
    }
}

bool CRamJumpHandler::RdtScanRunning() const { return running_ == TarqJump::kNameScan; }

}  // namespace TarqSim::fw
