#include "deviceio/sim/TarqSimNand.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace TarqSim {

RamNandStore::RamNandStore(const NandGeometry& geometry) : geometry_(geometry) {}

bool RamNandStore::Valid(BYTE channel, BYTE ce) const {
    return channel < geometry_.channels && ce < geometry_.cesPerChannel;
}

bool RamNandStore::Valid(const NandAddress& at) const {
    return Valid(at.channel, at.ce) && at.block < geometry_.blocksPerCe && at.page < geometry_.pagesPerBlock;
}

bool RamNandStore::ReadyLocked(BYTE channel, BYTE ce) const {
    auto it = busyUntil_.find({channel, ce});
    return it == busyUntil_.end() || plat::NowMs() >= it->second;
}

void RamNandStore::Hold(BYTE channel, BYTE ce, DWORD ms) {
    if (ms != 0) busyUntil_[{channel, ce}] = plat::NowMs() + ms;
}

bool RamNandStore::ReadId(BYTE channel, BYTE ce, BYTE id[6]) {
    if (!Valid(channel, ce)) return false;
    std::memcpy(id, geometry_.id.data(), 6);
    return true;
}

NandResult RamNandStore::Program(const NandAddress& at, const BYTE* data, const BYTE* spare) {
    std::lock_guard<std::mutex> lk(lock_);
    if (!Valid(at)) return NandResult::BadAddress;
    if (!ReadyLocked(at.channel, at.ce)) return NandResult::Busy;
    Hold(at.channel, at.ce, programMs_);
    if (bad_.count({at.channel, at.ce, at.block})) return NandResult::Failed;
    Key key{at.channel, at.ce, at.block, at.page};
    if (pages_.count(key)) return NandResult::Failed;  // a page is programmed once per erase
    std::vector<BYTE> page(geometry_.pageBytes + geometry_.spareBytes, 0xFF);
    if (data) std::memcpy(page.data(), data, geometry_.pageBytes);
    if (spare) std::memcpy(page.data() + geometry_.pageBytes, spare, geometry_.spareBytes);
    pages_.emplace(key, std::move(page));
    return NandResult::Ok;
}

NandResult RamNandStore::Read(const NandAddress& at, BYTE* data, BYTE* spare) {
    std::lock_guard<std::mutex> lk(lock_);
    if (!Valid(at)) return NandResult::BadAddress;
    if (!ReadyLocked(at.channel, at.ce)) return NandResult::Busy;
    Hold(at.channel, at.ce, readMs_);
    auto it = pages_.find(Key{at.channel, at.ce, at.block, at.page});
    if (it == pages_.end()) {
        if (data) std::memset(data, 0xFF, geometry_.pageBytes);
        if (spare) std::memset(spare, 0xFF, geometry_.spareBytes);
    } else {
        if (data) std::memcpy(data, it->second.data(), geometry_.pageBytes);
        if (spare) std::memcpy(spare, it->second.data() + geometry_.pageBytes, geometry_.spareBytes);
    }
    return bad_.count({at.channel, at.ce, at.block}) ? NandResult::Failed : NandResult::Ok;
}

NandResult RamNandStore::Erase(BYTE channel, BYTE ce, DWORD block) {
    std::lock_guard<std::mutex> lk(lock_);
    if (!Valid(channel, ce) || block >= geometry_.blocksPerCe) return NandResult::BadAddress;
    if (!ReadyLocked(channel, ce)) return NandResult::Busy;
    Hold(channel, ce, eraseMs_);
    if (bad_.count({channel, ce, block})) return NandResult::Failed;
    auto first = pages_.lower_bound(Key{channel, ce, block, 0});
    auto last = pages_.lower_bound(Key{channel, ce, block + 1, 0});
    pages_.erase(first, last);
    return NandResult::Ok;
}

bool RamNandStore::IsReady(BYTE channel, BYTE ce) {
    std::lock_guard<std::mutex> lk(lock_);
    return ReadyLocked(channel, ce);
}

bool RamNandStore::IsBadBlock(BYTE channel, BYTE ce, DWORD block) {
    std::lock_guard<std::mutex> lk(lock_);
    return bad_.count({channel, ce, block}) != 0;
}

void RamNandStore::SetFactoryBad(BYTE channel, BYTE ce, DWORD block) {
    std::lock_guard<std::mutex> lk(lock_);
    bad_.insert({channel, ce, block});
}

void RamNandStore::SetTimings(DWORD readMs, DWORD programMs, DWORD eraseMs) {
    std::lock_guard<std::mutex> lk(lock_);
    readMs_ = readMs;
    programMs_ = programMs;
    eraseMs_ = eraseMs;
}

std::size_t RamNandStore::ProgrammedPages() const {
    std::lock_guard<std::mutex> lk(lock_);
    return pages_.size();
}

}  // namespace TarqSim
