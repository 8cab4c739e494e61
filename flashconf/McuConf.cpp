/*
 * Loads the controller's settings from an INI text into one shared object. The first GetInstance
 * call constructs it under a lock; the constructor asks GetMcuCfgPath for the file and hands the
 * open INI to one loader per section. Four of the sections are plain value pairs read through a
 * shared helper, while the ECC section has groups whose size is worked out from its keys. Later
 * callers read the public fields without locking, so the object must not change once it is
 * published.
 */
#include "flashconf/McuConf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "flashconf/ConfText.h"

namespace {

// The release store in GetInstance pairs with the acquire load there: a thread that sees the
// pointer also sees the filled lists behind it, without taking the lock.
std::atomic<CMcuConf*> g_pMcuConf{nullptr};
// Defined before the holder so that it outlives it at unload.
std::mutex g_mcuConfLock;

// Deletes the instance when the library is unloaded.
struct CPMcuConf {
    virtual ~CPMcuConf() { CMcuConf::ReleaseInstance(); }
} g_mcuConfHolder;

// The lines of a section in file order.
void ReadLines(const PublicW32::IIniFile& ini, const char* section, std::vector<std::string>& keys,
               std::vector<std::string>& values) {
    keys.clear();
    values.clear();
    ini.GetSection(section, keys, values);
}

// Calls f(first, second) for the values of a section taken two at a time, in
// file order; an odd value at the end is dropped.
template <typename F>
void ForEachValuePair(const PublicW32::IIniFile& ini, const char* section, F&& f) {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    ReadLines(ini, section, keys, values);
    // Keys play no part here, so the meaning of a value rests on its position alone: a line
    // inserted mid-section shifts the pairs after it. Writing the test as i + 1 < size also keeps
    // an empty section from wrapping below zero.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) f(values[i], values[i + 1]);
}

// The cast keeps the low 8 bits, so a parsed 0x1A5 becomes 0xA5.
BYTE HexByte(const std::string& text) { return static_cast<BYTE>(ConfText::ParseULong(text, 16)); }

// Case does not matter: "2k" gives 2048. Unknown text falls back to 512 and its pair still enters
// the list.
WORD DmaLenOf(const std::string& text) {
    const std::string up = ConfText::Upper(text);
    if (up == "512") return 512;
    if (up == "1K") return 1024;
    if (up == "2K") return 2048;
    if (up == "4K") return 4096;
    return 512;
}

DWORD InterEccOf(const std::string& text) {
    const std::string up = ConfText::Upper(text);
    if (up == "NORMAL") return 0;
    if (up == "BIT") return 1;
    if (up == "BYTE") return 2;
    return 0;
}

}  // namespace

std::mutex& CMcuConf::CreationLock() { return g_mcuConfLock; }

CMcuConf* CMcuConf::GetInstance() {
    CMcuConf* p = g_pMcuConf.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    std::lock_guard<std::mutex> guard(CreationLock());
    // Another thread may have created the instance while this one waited for the lock, so the
    // pointer is read again. Relaxed order is enough because the mutex already orders the two
    // threads.
    p = g_pMcuConf.load(std::memory_order_relaxed);
    if (p == nullptr) {
        // The loaders run inside this call with the lock held. They must not call GetInstance: the
        // pointer is still null and the mutex is not recursive.
        p = new CMcuConf();
        g_pMcuConf.store(p, std::memory_order_release);
    }
    return p;
}

void CMcuConf::ReleaseInstance() {
    std::lock_guard<std::mutex> guard(CreationLock());
    // The pointer is cleared and the object deleted under the same lock, so a creation cannot
    // overlap it. Without an instance this deletes null, which does nothing.
    delete g_pMcuConf.exchange(nullptr, std::memory_order_acq_rel);
}

CMcuConf::CMcuConf() {
    std::string path;
    // Without a path the object keeps its defaults, zero counts and empty lists. GetInstance
    // publishes it all the same, so the file is not looked for again until ReleaseInstance.
    if (!GetMcuCfgPath(path) || path.empty()) return;
    PublicW32::IIniFile ini(path);
    LoadDeviceStruct(ini);
    LoadEccMode(ini);
    LoadDmaLen(ini);
    LoadInterEcc(ini);
    LoadWriteCycle(ini);
    LoadReadCycle(ini);
}

CMcuConf::~CMcuConf() = default;

e_Bool CMcuConf::GetMcuCfgPath(std::string& path) {
    PublicW32::IIniFile pathCfg(PublicW32::GetModulePath() + "\\ssd\\Conf\\PathCfg.ini");
    path = pathCfg.GetPath("MCU", "MCU_CFG", "");
    if (path.empty()) return false;
    MapDatToTempTxt(PublicW32::RemoveExtension(path) + ".dat", path);
    return true;
}

const McuConf::_STR_ECC_MODE* CMcuConf::FindEccMode(std::int16_t eccMode) const {
    // The cast makes a negative request large: -1 becomes 65535. With modes 40, 60 and 72 loaded,
    // a request for 50 stops at 60 and one for 80 returns null. Stopping at the first match relies
    // on the sort in LoadEccMode.
    const WORD wanted = static_cast<WORD>(eccMode);
    for (const auto& entry : m_vecEccMode) {
        if (entry.wEccMode >= wanted) return &entry;
    }
    return nullptr;
}

void CMcuConf::LoadDeviceStruct(const PublicW32::IIniFile& ini) {
    m_byChannelNum = static_cast<BYTE>(ini.GetInt64("DEVICE_STRUCT_SUPORT", "CHANNEL_NUM", 0));
    m_byCeNum = static_cast<BYTE>(ini.GetInt64("DEVICE_STRUCT_SUPORT", "CE_NUM", 0));
}

void CMcuConf::LoadEccMode(const PublicW32::IIniFile& ini) {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    ReadLines(ini, "ECC_MODE", keys, values);

    // The group runs from the first key naming ECC_MODE up to the next one;
    // its size is counted in 8 bits.
    BYTE groupSize = 0;
    bool inGroup = false;
    for (const auto& key : keys) {
        const bool starts = key.find("ECC_MODE") != std::string::npos;
        if (inGroup && starts) break;
        if (starts) inGroup = true;
        if (inGroup) ++groupSize;
    }
    // No group, or groups too short to hold an entry's four values: no list,
    // rather than values borrowed from the next group or past the section.
    if (groupSize < 4 || keys.size() % groupSize != 0) return;

    // Only the first four values of a group are used. With six keys per group, entries start at 0,
    // 6, 12 and the last two values of each are skipped.
    for (std::size_t g = 0; g + groupSize <= keys.size(); g += groupSize) {
        McuConf::_STR_ECC_MODE entry{};
        entry.wEccMode = static_cast<WORD>(ConfText::ParseULong(values[g], 10));
        entry.wCode = static_cast<WORD>(ConfText::ParseULong(values[g + 1], 16));
        entry.wValue3 = static_cast<WORD>(ConfText::ParseULong(values[g + 2], 10));
        entry.wValue4 = static_cast<WORD>(ConfText::ParseULong(values[g + 3], 10));
        m_vecEccMode.push_back(entry);
    }
    // The sort is stable, so of two entries with the same mode FindEccMode returns the one listed
    // first in the file.
    std::stable_sort(m_vecEccMode.begin(), m_vecEccMode.end(),
                     [](const McuConf::_STR_ECC_MODE& a, const McuConf::_STR_ECC_MODE& b) {
                         return a.wEccMode < b.wEccMode;
                     });
}

void CMcuConf::LoadDmaLen(const PublicW32::IIniFile& ini) {
    ForEachValuePair(ini, "DMA_LEN", [&](const std::string& len, const std::string& code) {
        m_vecDmaLen.push_back({DmaLenOf(len), HexByte(code)});
    });
}

void CMcuConf::LoadInterEcc(const PublicW32::IIniFile& ini) {
    ForEachValuePair(ini, "INTER_ECC", [&](const std::string& mode, const std::string& code) {
        m_vecInterEcc.push_back({InterEccOf(mode), HexByte(code)});
    });
}

void CMcuConf::LoadWriteCycle(const PublicW32::IIniFile& ini) {
    ForEachValuePair(ini, "WRITE_CYCLE", [&](const std::string& cycle, const std::string& code) {
        m_vecWriteCycle.push_back({static_cast<WORD>(ConfText::ParseULong(cycle, 10)), HexByte(code)});
    });
}

void CMcuConf::LoadReadCycle(const PublicW32::IIniFile& ini) {
    ForEachValuePair(ini, "READ_CYCLE", [&](const std::string& cycle, const std::string& code) {
        m_vecReadCycle.push_back({static_cast<WORD>(ConfText::ParseULong(cycle, 10)), HexByte(code)});
    });
}
