#include "deviceio/sim/fw/VendorRequestHandler.h"

#include <algorithm>
#include <cstring>

namespace TarqSim::fw {

namespace {

constexpr BYTE kScanCeStatus = 0x5F;
constexpr BYTE kTabCeState = 0x24;
constexpr BYTE kDontOffline = 0x58;
constexpr BYTE kLayerQuery = 0x81;
constexpr BYTE kResult = 0x80;
constexpr DWORD kTabMarks = 256;

void Put(BYTE* data, DWORD len, DWORD at, const std::array<BYTE, 16>& bytes) {
    if (at >= len) return;
    std::memcpy(data + at, bytes.data(), std::min<DWORD>(len - at, 16));
}

}  // namespace

bool CVendorRequestHandler::IsMine(BYTE group) {
    return group == kScanCeStatus || group == kTabCeState || group == kDontOffline || group == kLayerQuery ||
           group == kResult;
}

bool CVendorRequestHandler::Write(BYTE group, const BYTE* data, DWORD len) {
    if (group != kResult) return false;
    state_.passByte = len != 0 ? std::optional<BYTE>(data[0]) : std::nullopt;
    ++state_.resultCount;
    return true;
}

void CVendorRequestHandler::Read(BYTE group, BYTE* data, DWORD len) {
    switch (group) {
        case kScanCeStatus: Put(data, len, 0, state_.scanCeStatus); break;
        case kTabCeState:
            Put(data, len, 0, state_.tabCeState);
            Put(data, len, kTabMarks, state_.tabCeMark);
            break;
        case kLayerQuery: Put(data, len, 0, state_.layers); break;
        case kDontOffline: ++state_.dontOfflineCount; break;
        default: break;
    }
}

bool CVendorRequestHandler::Refuses(BYTE group) const { return group == kDontOffline && state_.refuseDontOffline; }

bool CVendorRequestHandler::RefusesWrite(BYTE group) const { return group == kResult && state_.refuseResult; }

}  // namespace TarqSim::fw
