/*
 * Keeps lists of lines by key in one map under one mutex; both functions copy the lines while
 * holding it, so callers share no storage with the map.
 */
#include "platform/processnotes.h"

#include <map>
#include <mutex>

namespace plat {

namespace {

std::mutex& NotesLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::vector<std::string>>& Notes() {
    static std::map<std::string, std::vector<std::string>> notes;
    return notes;
}

}  // namespace

void SetProcessNote(const std::string& key, const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lk(NotesLock());
    Notes()[key] = lines;
}

bool ProcessNote(const std::string& key, std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lk(NotesLock());
    const auto it = Notes().find(key);
    // The caller's lines stay untouched here; a key set with an empty list still counts as found.
    if (it == Notes().end()) return false;
    lines = it->second;
    return true;
}

}  // namespace plat
