/*
 * Matches a new enumeration against the tables left by the last one, so that a disk already
 * numbered and a partition already lettered keep what they have. Update settles the disks first
 * and then derives the volumes from the settled table. Fill copies both tables into the registry,
 * so it must run after Update for a change to show there. The lookups read the same two maps and
 * change nothing.
 */
#include "drivewatch/DriveNumbers.h"

#include <algorithm>
#include <set>

void CDriveNumbers::Update(const std::vector<DriveFact>& present,
                           const std::vector<std::pair<std::string, std::string>>& mounts,
                           const std::function<bool(int)>& held, const std::function<void(const std::string&)>& log) {
    std::map<std::string, const DriveFact*> byKey;
    for (const auto& f : present) byKey.emplace(f.Key(), &f);

    // Gone disks first, so that their numbers can serve the new ones.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto found = byKey.find(it->second.fact.Key());
        if (found != byKey.end()) {
            it->second.fact = *found->second;
            it->second.present = true;
            // What is left in byKey after this loop is new; the next loop tells by it which disks
            // still need a number.
            byKey.erase(found);
            ++it;
        } else if (held && held(it->first)) {
            // The entry keeps its old fact and blocks its number: with disk 0 gone but held and
            // disk 1 present, a new disk gets 2; were 0 not held, it would get 0.
            it->second.present = false;
            ++it;
        } else {
            it = m_entries.erase(it);
        }
    }
    // New disks in the order of the enumeration.
    for (const auto& f : present) {
        if (byKey.find(f.Key()) == byKey.end()) continue;
        int number = 0;
        while (number < COUNT && m_entries.count(number) != 0) ++number;
        if (number == COUNT) {
            if (log) log("no free disk number for " + f.name + " (all " + std::to_string(COUNT) + " taken)");
            continue;
        }
        m_entries.emplace(number, Entry{f, true});
    }

    // Volumes: partitions, and a whole disk mounted without a partition table.
    auto mountOf = [&](const std::string& dev) {
        for (const auto& m : mounts)
            if (!dev.empty() && m.first == dev) return m.second;
        return std::string();
    };
    struct Wanted {
        std::string diskKey, name;
        plat::VolumeNodes nodes;
    };
    std::vector<Wanted> wanted;
    for (const auto& [number, e] : m_entries) {
        if (!e.present || e.fact.cdrom) continue;
        const DriveFact& f = e.fact;
        for (const auto& p : f.partitions) {
            wanted.push_back(Wanted{f.Key(), p.name, plat::VolumeNodes{p.node, f.node, mountOf(p.dev)}});
        }
        // A partition is wanted even with an empty mount point, but a bare disk needs one, or a
        // blank drive would use up a letter.
        if (f.partitions.empty()) {
            const std::string point = mountOf(f.dev);
            if (!point.empty()) wanted.push_back(Wanted{f.Key(), f.name, plat::VolumeNodes{f.node, f.node, point}});
        }
    }
    for (auto it = m_letters.begin(); it != m_letters.end();) {
        // The key is compared as well as the name, since a disk plugged in again can bring the
        // same partition name under a new key.
        auto w = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& x) {
            return x.diskKey == it->second.diskKey && x.name == it->second.name;
        });
        if (w == wanted.end()) {
            it = m_letters.erase(it);
            continue;
        }
        // The letter stays, but the mount point may have changed since the last update.
        it->second.nodes = w->nodes;
        wanted.erase(w);
        ++it;
    }
    for (const auto& w : wanted) {
        char letter = FIRST_LETTER;
        while (letter <= LAST_LETTER && m_letters.count(letter) != 0) ++letter;
        if (letter > LAST_LETTER) {
            if (log) log("no free volume letter for " + w.name);
            continue;
        }
        m_letters.emplace(letter, Volume{w.diskKey, w.name, w.nodes});
    }
}

// Also finds a disk that has gone while its number is still held.
int CDriveNumbers::Number(const std::string& key) const {
    for (const auto& [number, e] : m_entries)
        if (e.fact.Key() == key) return number;
    return -1;
}

char CDriveNumbers::Letter(const std::string& blockName) const {
    for (const auto& [letter, v] : m_letters)
        if (v.name == blockName) return letter;
    return 0;
}

const CDriveNumbers::Entry* CDriveNumbers::Find(int number) const {
    auto it = m_entries.find(number);
    return it == m_entries.end() ? nullptr : &it->second;
}

void CDriveNumbers::Fill(plat::DriveRegistry& registry) const {
    // Walks the whole range, not the entries, so that a number that came free is removed from the
    // registry too, and one that passed from a disk to a CD-ROM loses its physical name.
    for (int n = 0; n < COUNT; ++n) {
        const Entry* e = Find(n);
        const bool disk = e != nullptr && e->present && !e->fact.cdrom;
        const bool cdrom = e != nullptr && e->present && e->fact.cdrom;
        if (disk) {
            registry.SetPhysical(n, e->fact.node);
            // Without it every formatting of the disk is refused.
            registry.SetPhysicalBlock(n, e->fact.blockNode.empty() ? e->fact.node : e->fact.blockNode);
        } else {
            registry.RemovePhysical(n);
        }
        if (cdrom) registry.SetCdrom(n, e->fact.node);
        else registry.RemoveCdrom(n);
    }
    for (char letter = FIRST_LETTER; letter <= LAST_LETTER; ++letter) {
        auto it = m_letters.find(letter);
        if (it != m_letters.end()) registry.SetVolume(letter, it->second.nodes);
        else registry.RemoveVolume(letter);
    }
}
