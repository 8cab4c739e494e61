// The station's names for the host's drives: disk numbers 0-31, shared by
// disks and CD-ROMs, and volume letters C-Z for partitions (and a whole disk
// that is mounted as it is).
//
// A number belongs to one attachment of a disk (the kernel's diskseq), so a
// disk pulled and put back comes under a new number while a record of the
// old one may still exist. The lowest free number is taken; a number comes
// free only when its disk has gone and no drive record holds it. A letter
// stays with its partition while the disk is attached.
//
// Not thread-safe: the drive watcher updates it under its list lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "drivewatch/DeviceFacts.h"
#include "platform/driveregistry.h"

class CDriveNumbers {
public:
    static constexpr int COUNT = 32;
    static constexpr char FIRST_LETTER = 'C';
    static constexpr char LAST_LETTER = 'Z';

    struct Entry {
        DriveFact fact;
        bool present = true;
    };

    // Takes a fresh enumeration. held(number) tells whether a drive record
    // still holds the number; mounts are mount points by "major:minor".
    // Disks that find no free number get none and a line through log.
    void Update(const std::vector<DriveFact>& present, const std::vector<std::pair<std::string, std::string>>& mounts,
                const std::function<bool(int)>& held, const std::function<void(const std::string&)>& log);

    // The number of a disk by its Key(); -1 when it has none.
    int Number(const std::string& key) const;
    // The letter of a partition (or mounted whole disk) by name; 0 when none.
    char Letter(const std::string& blockName) const;
    // The entry under a number, nullptr when the number is free.
    const Entry* Find(int number) const;
    const std::map<int, Entry>& Entries() const { return m_entries; }

    // Makes the registry name what is present: numbers of present disks and
    // CD-ROMs, letters of present partitions; the rest removed.
    void Fill(plat::DriveRegistry& registry) const;

private:
    struct Volume {
        std::string diskKey;
        std::string name;  // the partition, or the disk itself
        plat::VolumeNodes nodes;
    };

    std::map<int, Entry> m_entries;
    std::map<char, Volume> m_letters;
};
