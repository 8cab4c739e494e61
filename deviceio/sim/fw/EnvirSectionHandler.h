// The simulated firmware's environment store: the parameter sections that
// arrive with group 0x53 (header {type (16 bits), 0, 0}) and the table
// environment that arrives with group 0x60.
//
// Rules this firmware model follows (shapes in deviceio/TarqEnvirSections.h):
//   - A section of a known type must come as its size rounded up to whole
//     sectors; any other length is refused and changes nothing. The drive
//     keeps the latest copy of each section (its stated size).
//   - A group 0x60 transfer of the table environment's rounded size is the
//     table environment; the drive keeps its 6072 bytes.
//   - Every accepted receipt is logged, oldest first.
//   - Types that are not sections are not this handler's: the caller stores
//     them as before.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "platform/wintypes.h"

namespace TarqSim::fw {

struct EnvirReceipt {
    WORD type;  // the table environment shows as TarqEnvir::kTableEnvirType
    std::vector<BYTE> bytes;
};

class CEnvirSectionHandler {
  public:
    enum class Take { NotMine, Kept, Refused };

    Take Section(const BYTE* header4, const BYTE* data, DWORD len);
    Take TableEnvir(const BYTE* data, DWORD len);

    std::optional<std::vector<BYTE>> Latest(WORD type) const;
    // The same without a copy; null when none arrived. Valid until the next
    // receipt.
    const std::vector<BYTE>* Find(WORD type) const;
    const std::vector<EnvirReceipt>& Receipts() const { return receipts_; }
    void ClearLog() { receipts_.clear(); }
    // Keeps at least the latest n receipts and at most twice as many (0:
    // every one); the latest section of each type stays whatever n is.
    void LimitReceipts(std::size_t n) {
        receiptLimit_ = n;
        Trim();
    }

  private:
    void Trim() {
        if (receiptLimit_ != 0 && receipts_.size() >= 2 * receiptLimit_)
            receipts_.erase(receipts_.begin(), receipts_.end() - static_cast<std::ptrdiff_t>(receiptLimit_));
    }

    std::map<WORD, std::vector<BYTE>> latest_;
    std::vector<EnvirReceipt> receipts_;
    std::size_t receiptLimit_ = 0;
};

}  // namespace TarqSim::fw
