/*
 * Answers vendor requests from a settable state and records in that state what the drive was sent.
 * Write and Read do not look at the refusal flags, so the caller has to ask RefusesWrite or
 * Refuses first; otherwise a refused request would still be counted. Replies are cut to the
 * caller's length, and several cases fill only part of the buffer and rely on it being zeroed
 * beforehand.
 */
#include "deviceio/sim/fw/VendorRequestHandler.h"

#include <algorithm>
#include <cstring>

#include "common/LeBytes.h"

namespace TarqSim::fw {

namespace {

constexpr BYTE kScanCeStatus = 0x5F;
constexpr BYTE kTabCeState = 0x24;
constexpr BYTE kDontOffline = 0x58;
constexpr BYTE kLayerQuery = 0x81;
constexpr BYTE kResult = 0x80;
constexpr DWORD kTabMarks = 256;
constexpr BYTE kCacheScanStart = 0x5C;
constexpr BYTE kCacheScanResult = 0x5D;
constexpr BYTE kShallowErase = 0x5E;
constexpr BYTE kTransferAdjust = 0x65;
constexpr BYTE kCacheReadBack = 0x85;
constexpr DWORD kCacheReadBackLen = 1536;
constexpr DWORD kCacheReadBackSpeedAt = 1024;
constexpr DWORD kReplyLen = 512;
constexpr DWORD kCheckAt = 508;

void Put(BYTE* data, DWORD len, DWORD at, const std::array<BYTE, 16>& bytes) {
    // Without this check len - at would wrap for a short buffer and the copy would run past its
    // end.
    if (at >= len) return;
    std::memcpy(data + at, bytes.data(), std::min<DWORD>(len - at, 16));
}

}  // namespace

// Covers reply and write groups alike, so Write can still return false for a group accepted here.
bool CVendorRequestHandler::IsMine(BYTE group) {
    return group == kScanCeStatus || group == kTabCeState || group == kDontOffline || group == kLayerQuery ||
           group == kResult || group == kCacheScanStart || group == kCacheScanResult || group == kShallowErase ||
           group == kTransferAdjust || group == kCacheReadBack;
}

bool CVendorRequestHandler::Write(BYTE group, const BYTE* data, DWORD len) {
    if (group == kCacheScanStart) {
        ++state_.cacheScanStarts;
        return true;
    }
    if (group != kResult) return false;
    // An empty result still counts but clears the pass byte kept from an earlier one.
    state_.passByte = len != 0 ? std::optional<BYTE>(data[0]) : std::nullopt;
    ++state_.resultCount;
    return true;
}

void CVendorRequestHandler::Read(BYTE group, const BYTE* params, BYTE* data, DWORD len) {
    std::array<BYTE, kReplyLen> reply{};
    const auto out = [&] { std::memcpy(data, reply.data(), std::min<DWORD>(len, kReplyLen)); };
    switch (group) {
        case kCacheScanResult: {
            LeStore32(reply.data(), 0, state_.cacheScanResult);
            DWORD x = 0;
            // The sum stops before the check word itself. A result word of 5 with the rest 0 gives
            // check word 5, or 4 when spoiled.
            for (DWORD at = 0; at < kCheckAt; at += 4) x ^= LeLoad32(reply.data(), at);
            LeStore32(reply.data(), kCheckAt, state_.spoilCacheCheck ? x ^ 1u : x);
            out();
            break;
        }
        case kShallowErase:
            for (const auto& [ch, die] : state_.shallowFailedDies) {
                // Channel 1, die 2 lands at byte 24. Dies whose entry would lie past the reply are
                // skipped.
                const DWORD at = 4u * (4u * ch + die);
                if (at < kReplyLen) reply[at] = 0xFF;
            }
            out();
            break;
        case kTransferAdjust: {
            // Taken before the request is stored, so the first request gets adjReplies[0].
            // Requests beyond the prepared replies are still kept and get zeros.
            const std::size_t pass = state_.adjRequests.size();
            std::array<BYTE, 264> list{};
            // A request without parameters is stored as an all-zero list, which keeps the pass
            // numbering in step with the requests.
            if (params != nullptr) std::memcpy(list.data(), params, list.size());
            state_.adjRequests.push_back(list);
            if (pass < state_.adjReplies.size())
                for (std::size_t i = 0; i < 64; ++i) LeStore16(reply.data(), 2 * i, state_.adjReplies[pass][i]);
            std::memcpy(data, reply.data(), std::min<DWORD>(len, 128));
            break;
        }
        case kCacheReadBack: {
            std::array<BYTE, 28> request{};
            if (params != nullptr) std::memcpy(request.data(), params, request.size());
            state_.cacheReadBackRequests.push_back(request);
            // The lookup key is the channel and CE from the request's first two bytes; a pair
            // without an entry gets the default speed.
            const auto it = state_.cacheReadBackSpeeds.find({request[0], request[1]});
            std::array<BYTE, kCacheReadBackLen> rb{};
            LeStore32(rb.data(), kCacheReadBackSpeedAt,
                      it != state_.cacheReadBackSpeeds.end() ? it->second : state_.cacheReadBackSpeed);
            std::memcpy(data, rb.data(), std::min<DWORD>(len, kCacheReadBackLen));
            break;
        }
        case kScanCeStatus: Put(data, len, 0, state_.scanCeStatus); break;
        case kTabCeState:
            Put(data, len, 0, state_.tabCeState);
            Put(data, len, kTabMarks, state_.tabCeMark);
            break;
        case kLayerQuery: Put(data, len, 0, state_.layers); break;
        // Only the count changes; the caller's buffer is not written.
        case kDontOffline: ++state_.dontOfflineCount; break;
        default: break;
    }
}

bool CVendorRequestHandler::Refuses(BYTE group) const { return group == kDontOffline && state_.refuseDontOffline; }

bool CVendorRequestHandler::RefusesWrite(BYTE group) const { return group == kResult && state_.refuseResult; }

}  // namespace TarqSim::fw
