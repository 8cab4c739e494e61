/*
 * Keeps saturating attribute counts in a sector-sized record and renders them as a SMART data
 * page. Both directions share the slot order of kSmartAttributes, so reordering that table would
 * attach stored counts to other attributes.
 */
#include "deviceio/sim/fw/SmartRecord.h"

#include <algorithm>
#include <cstring>

namespace TarqSim::fw {

namespace {

constexpr std::size_t kFirstEntry = 2, kEntryBytes = 12, kCountBytes = 8;
constexpr ULONGLONG kRawMax = (ULONGLONG{1} << 48) - 1;

int SlotOf(BYTE id) {
    for (std::size_t i = 0; i < kSmartAttributes.size(); ++i)
        if (kSmartAttributes[i] == id) return static_cast<int>(i);
    return -1;
}

ULONGLONG LoadCount(const BYTE* record, std::size_t slot) {
    ULONGLONG v = 0;
    for (std::size_t b = kCountBytes; b-- > 0;) v = (v << 8) | record[slot * kCountBytes + b];
    return v;
}

}  // namespace

void AddSmartCount(BYTE* record, BYTE id, ULONGLONG n) {
    const int slot = SlotOf(id);
    if (slot < 0) return;
    const ULONGLONG now = LoadCount(record, static_cast<std::size_t>(slot));
    // Compares against the room left instead of adding first, so a huge n cannot wrap the sum. A
    // stored value already above the 48-bit limit is pulled down to it.
    const ULONGLONG sum = now > kRawMax - std::min(n, kRawMax) ? kRawMax : now + n;
    for (std::size_t b = 0; b < kCountBytes; ++b)
        record[static_cast<std::size_t>(slot) * kCountBytes + b] = static_cast<BYTE>(sum >> (8 * b));
}

void MakeSmartDataPage(const BYTE* record, BYTE* page) {
    std::memset(page, 0, 512);
    page[0] = 0x10;
    for (std::size_t i = 0; i < kSmartAttributes.size(); ++i) {
        BYTE* e = page + kFirstEntry + kEntryBytes * i;
        const BYTE id = kSmartAttributes[i];
        const ULONGLONG raw = id == kSmartTemperature ? kSmartTemperatureC : std::min(LoadCount(record, i), kRawMax);
        e[0] = id;
        e[3] = 100;
        e[4] = 100;
        for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<BYTE>(raw >> (8 * b));
    }
    BYTE sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum = static_cast<BYTE>(sum + page[i]);
    // Must come last, as it covers every byte before it. A sum of 0x30 stores 0xD0; a sum of 0
    // stores 0.
    page[511] = static_cast<BYTE>(0x100 - sum);
}

}  // namespace TarqSim::fw
