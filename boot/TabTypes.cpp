/*
 * Copies the fixed head of a table request to and from raw bytes, and gives TAB_MAP the ordering
 * by which it refuses a second request for the same place.
 */
#include "boot/TabTypes.h"

#include <cstring>
#include <tuple>

void EncodeTabAddrHead(const _STR_TAB_ADDR_INFO& info, BYTE (&out)[TAB_ADDR_INFO_HEAD_LEN]) {
    std::memcpy(out, &info, TAB_ADDR_INFO_HEAD_LEN);
}

bool DecodeTabAddrHead(const BYTE* data, std::size_t len, _STR_TAB_ADDR_INFO& info) {
    if (data == nullptr || len < TAB_ADDR_INFO_HEAD_LEN) return false;
    _STR_TAB_ADDR_INFO decoded;
    std::memcpy(static_cast<void*>(&decoded), data, TAB_ADDR_INFO_HEAD_LEN);
    // The bytes carry no pointer, so the caller's own is kept; input that is too short leaves info
    // untouched.
    decoded.pData = info.pData;
    info = decoded;
    return true;
}

bool TAB_MAP::Less::operator()(const _STR_TAB_ADDR_INFO& a, const _STR_TAB_ADDR_INFO& b) const {
    return std::tie(a.byCh, a.byCe, a.byLun, a.dwRow, a.dwColumn) <
           std::tie(b.byCh, b.byCe, b.byLun, b.dwRow, b.dwColumn);
}

bool TAB_MAP::Insert(const _STR_TAB_ADDR_INFO& info) { return m_set.insert(info).second; }

bool TAB_MAP::Merge(const TAB_MAP& other, std::vector<_STR_TAB_ADDR_INFO>* collisions) {
    bool all = true;
    for (const _STR_TAB_ADDR_INFO& info : other) {
        if (Insert(info)) continue;
        // A collision does not stop the merge; the remaining requests are still tried.
        all = false;
        if (collisions != nullptr) collisions->push_back(info);
    }
    return all;
}
