/*
 * Keeps four in-memory tables that lead from disk numbers, CD-ROM numbers and drive letters to
 * host nodes, all guarded by one mutex. Setters insert or overwrite an entry, and lookups copy it
 * out while the lock is held. A caller's copy therefore survives a later removal, but may be out
 * of date by then.
 */
#include "platform/driveregistry.h"

#include <cctype>

namespace plat {

namespace {

// The cast keeps a negative char from reaching toupper, which is undefined for it. Setting 'e' and
// looking up 'E' meet at the same key.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

// On a miss node keeps its former value, so only the return value tells whether it was filled.
bool DriveRegistry::FindPhysical(int number, std::string& node) const {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = physical_.find(number);
    if (it == physical_.end()) return false;
    node = it->second;
    return true;
}

bool DriveRegistry::FindCdrom(int number, std::string& node) const {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = cdrom_.find(number);
    if (it == cdrom_.end()) return false;
    node = it->second;
    return true;
}

bool DriveRegistry::FindVolume(char letter, VolumeNodes& out) const {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = volumes_.find(Upper(letter));
    if (it == volumes_.end()) return false;
    out = it->second;
    return true;
}

void DriveRegistry::SetPhysical(int number, const std::string& node) {
    std::lock_guard<std::mutex> lk(lock_);
    physical_[number] = node;
}

// Needs no entry from SetPhysical; a lookup between the two calls can find one node without the
// other.
void DriveRegistry::SetPhysicalBlock(int number, const std::string& blockNode) {
    std::lock_guard<std::mutex> lk(lock_);
    physicalBlock_[number] = blockNode;
}

bool DriveRegistry::FindPhysicalBlock(int number, std::string& blockNode) const {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = physicalBlock_.find(number);
    if (it == physicalBlock_.end()) return false;
    blockNode = it->second;
    return true;
}

void DriveRegistry::SetCdrom(int number, const std::string& node) {
    std::lock_guard<std::mutex> lk(lock_);
    cdrom_[number] = node;
}

void DriveRegistry::SetVolume(char letter, const VolumeNodes& nodes) {
    std::lock_guard<std::mutex> lk(lock_);
    volumes_[Upper(letter)] = nodes;
}

// Both erasures share one lock hold, so no lookup sees the pair half removed. An unknown number is
// a no-op.
void DriveRegistry::RemovePhysical(int number) {
    std::lock_guard<std::mutex> lk(lock_);
    physical_.erase(number);
    physicalBlock_.erase(number);
}

void DriveRegistry::RemoveCdrom(int number) {
    std::lock_guard<std::mutex> lk(lock_);
    cdrom_.erase(number);
}

void DriveRegistry::RemoveVolume(char letter) {
    std::lock_guard<std::mutex> lk(lock_);
    volumes_.erase(Upper(letter));
}

void DriveRegistry::Clear() {
    std::lock_guard<std::mutex> lk(lock_);
    physical_.clear();
    physicalBlock_.clear();
    cdrom_.clear();
    volumes_.clear();
}

// Built on the first call, which C++ makes thread-safe for a local static.
DriveRegistry& Drives() {
    static DriveRegistry registry;
    return registry;
}

}  // namespace plat
