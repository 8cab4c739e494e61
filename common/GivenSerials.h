// The station's record of every serial it has given to a drive or a bridge
// chip, whatever set, part or kind gave it. One line per serial, appended and
// synced before the serial can reach a drive:
//
//   <serial> TAB <kind> TAB <set> TAB <port> TAB <time> LF
//
// kind is one of "sequential", "bar code", "random", "update", "bridge";
// set is the parameter set's file name (the update settings' for "update");
// port counts from 0; time is the station's local time, "YYYY-MM-DD HH:MM:SS".
// The file lies below \UI_3\log\ with the production records, which no
// lay-out removes. Nothing is ever rewritten: a program killed in the middle
// of an append leaves at most one torn last line (no LF), which the next read
// takes as absent and reports in the log; the next append starts on a line of
// its own.
//
// The whole record is held in memory as a hash table of its serials (bridge
// serials apart from the drives'), read once when the program starts, so a
// check costs a lookup per serial.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processwide.h"
#include "platform/threadsafety.h"

struct GivenSerial {
    std::string serial;
    std::string kind;
    std::string set;
    int port = -1;
    std::string time;  // set by Append
};

class CGivenSerials {
public:
    static constexpr const char* kStationPath = "\\UI_3\\log\\GivenSerials.txt";
    static constexpr const char* kBridge = "bridge";

    // Reads the record at hostPath (none there is an empty record). Reading
    // again the path already read does nothing. False when the file exists
    // and cannot be read: the record then holds nothing and every Append fails.
    bool Open(const std::string& hostPath);
    // Open on the station's own record (the tool root as it is now), read
    // again only when the file is not as this record last left it.
    bool OpenStation();

    // Whether the serial was given (a bridge chip's when bridge).
    bool Contains(const std::string& serial, bool bridge = false);
    // The entry that gave the serial, read back from the file; false when
    // none did.
    bool Find(const std::string& serial, bool bridge, GivenSerial& out);
    // Appends the entries in one write, synced. False, nothing taken, when
    // the record cannot be written.
    bool Append(std::vector<GivenSerial> entries);

    std::size_t Size();
    // Lines of the last read that were not whole entries (a torn last one).
    std::size_t Skipped();
    std::string HostPath();

    // Tests: every Append fails while set.
    void FailWritesForTest(bool fail);

private:
    bool OpenLocked(const std::string& hostPath) REQUIRES(m_mutex);
    static std::string Key(const std::string& serial, bool bridge);

    plat::Mutex m_mutex;
    std::string m_path GUARDED_BY(m_mutex);
    bool m_usable GUARDED_BY(m_mutex) = false;
    bool m_endsMidLine GUARDED_BY(m_mutex) = false;
    std::uint64_t m_size GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_ino GUARDED_BY(m_mutex) = 0;  // 0: no file read
    std::size_t m_skipped GUARDED_BY(m_mutex) = 0;
    bool m_failWrites GUARDED_BY(m_mutex) = false;
    // An open-addressed table of the serials' hashes (bridge ones behind a
    // marker) with the offset of each one's first line: a lookup that finds
    // its hash reads that line to make sure. No allocation per entry, so a
    // million entries load in a fraction of a second.
    struct Slot {
        std::uint64_t hash = 0;  // 0: empty
        std::uint64_t offset = 0;
    };
    std::vector<Slot> m_slots GUARDED_BY(m_mutex);
    std::size_t m_count GUARDED_BY(m_mutex) = 0;
    void InsertLocked(std::uint64_t hash, std::uint64_t offset) REQUIRES(m_mutex);
    // The offset of the key's line; false when it is not on the record.
    bool LookupLocked(const std::string& key, std::uint64_t& offset) REQUIRES(m_mutex);
    // The entry at offset, read back from the file; false when unreadable.
    bool ReadEntryLocked(std::uint64_t offset, GivenSerial& out) REQUIRES(m_mutex);
};

// One record for the process: the operator program checks against it and the
// framework's runs append to it.
PLAT_PROCESS_WIDE CGivenSerials& GivenSerials();

// The current local time as the record writes it.
std::string GivenSerialTime();
