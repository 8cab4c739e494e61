#include "deviceio/sim/fw/EnvirSectionHandler.h"

#include "common/LeBytes.h"
#include "deviceio/TarqEnvirSections.h"

namespace TarqSim::fw {

namespace {

constexpr DWORD RoundToSectors(DWORD n) { return (n + 511) / 512 * 512; }

}  // namespace

CEnvirSectionHandler::Take CEnvirSectionHandler::Section(const BYTE* header4, const BYTE* data, DWORD len) {
    const WORD type = LeLoad16(header4, 0);
    const DWORD size = TarqEnvir::SectionSize(type);
    if (size == 0) return Take::NotMine;
    if (len != RoundToSectors(size)) return Take::Refused;
    std::vector<BYTE> bytes(data, data + size);
    latest_[type] = bytes;
    receipts_.push_back({type, std::move(bytes)});
    Trim();
    return Take::Kept;
}

CEnvirSectionHandler::Take CEnvirSectionHandler::TableEnvir(const BYTE* data, DWORD len) {
    if (len != RoundToSectors(TarqEnvir::kTableEnvirSize)) return Take::NotMine;
    std::vector<BYTE> bytes(data, data + TarqEnvir::kTableEnvirSize);
    latest_[TarqEnvir::kTableEnvirType] = bytes;
    receipts_.push_back({TarqEnvir::kTableEnvirType, std::move(bytes)});
    Trim();
    return Take::Kept;
}

std::optional<std::vector<BYTE>> CEnvirSectionHandler::Latest(WORD type) const {
    const std::vector<BYTE>* found = Find(type);
    if (found == nullptr) return std::nullopt;
    return *found;
}

const std::vector<BYTE>* CEnvirSectionHandler::Find(WORD type) const {
    auto it = latest_.find(type);
    return it == latest_.end() ? nullptr : &it->second;
}

}  // namespace TarqSim::fw
