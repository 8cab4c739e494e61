/*
 * Keeps an append-only text file of serials together with an in-memory hash table that maps each
 * serial's hash to the byte offset of its line. OpenLocked parses the file into the table; Append
 * writes and syncs new lines first and enters them in the table after that. Contains and Find
 * probe the table, then read the line back to confirm the match. The public methods take m_mutex,
 * and those ending in Locked expect it held. Append is refused until an open has succeeded.
 */
#include "common/GivenSerials.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/logsink.h"
#include "platform/path.h"

namespace {

constexpr char kBridgeMark = '\x01';  // no serial holds it: Clean replaces control characters

// A field as a line can hold it: no separator or line end inside.
std::string Clean(const std::string& s) {
    // One byte replaces one byte, so the length stays. The unsigned cast lets bytes from 0x80 up,
    // such as UTF-8 text, pass unchanged.
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::uint64_t HashOf(std::string_view key) {
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    // Zero marks an empty slot, so a real hash of 0 moves to 1. Hashes are never stored in the
    // file, so they need only agree within one run.
    return h == 0 ? 1 : h;
}

// write may take only part of the text, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, or the loop might never end.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::size_t kTimeLen = 19;  // "YYYY-MM-DD HH:MM:SS"

// Four tabs, the five fields of an entry, and the time whole: a torn line
// that the next append closed is no entry.
bool WholeEntry(const char* line, std::size_t len) {
    int tabs = 0;
    std::size_t lastTab = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (line[i] != '\t') continue;
        ++tabs;
        lastTab = i;
    }
    // In A1 TAB random TAB p TAB 0 TAB time, the last tab is byte 13 and the length 33, so 33 - 13
    // - 1 = 19 bytes of time remain. Only the length of the time is checked, not its digits.
    // Testing the tab count first also keeps line[0] from being read on an empty line.
    return tabs == 4 && line[0] != '\t' && len - lastTab - 1 == kTimeLen;
}

}  // namespace

std::string CGivenSerials::Key(const std::string& serial, bool bridge) {
    // Cleaned in the same way as the written line, so a lookup and the line read back compare
    // equal. The marker lets a drive and a bridge chip hold the same serial text without meeting.
    std::string key = Clean(serial);
    if (bridge) key.insert(key.begin(), kBridgeMark);
    return key;
}

bool CGivenSerials::Open(const std::string& hostPath) {
    plat::MutexLock lock(m_mutex);
    return OpenLocked(hostPath);
}

bool CGivenSerials::OpenStation() {
    const std::string path = plat::ToHostPath(kStationPath);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    plat::MutexLock lock(m_mutex);
    // The file as this record last left it: nothing to read again.
    const bool same = exists ? st.st_ino == m_ino && static_cast<std::uint64_t>(st.st_size) == m_size : m_ino == 0;
    // m_usable is part of the test so that a failed open is tried again.
    if (path == m_path && m_usable && same) return true;
    return OpenLocked(path);
}

bool CGivenSerials::OpenLocked(const std::string& hostPath) {
    m_path = hostPath;
    // Everything is reset before the file is touched, so each failing return below leaves an empty
    // record that Append refuses.
    m_slots.assign(1024, Slot{});
    m_count = 0;
    m_size = 0;
    m_skipped = 0;
    m_endsMidLine = false;
    m_usable = false;
    m_ino = 0;
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file yet is a valid empty record; m_ino stays 0 and Append creates the file.
        if (errno == ENOENT) {
            m_usable = true;
            return true;
        }
        plat::WriteLogLine("serial record " + hostPath + " cannot be read: " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        plat::WriteLogLine("serial record " + hostPath + " cannot be read: " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_ino = st.st_ino;
    // Mapped, not copied: the bytes are read once, by the parse.
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file keeps a null map and the loop below does not
    // run. The mapping outlives the descriptor closed next.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (size && map == MAP_FAILED) {
        plat::WriteLogLine("serial record " + hostPath + " cannot be read: " + std::strerror(errno));
        return false;
    }
    if (map) ::madvise(map, size, MADV_SEQUENTIAL);
    const std::string_view text(static_cast<const char*>(map), size);
    // Doubling from 1024 keeps the size a power of two, which the index masks rely on. A file of
    // 1,000,000 bytes asks for 50,000 and gets 65,536 slots; at 40 bytes a line that is 25,000
    // entries.
    std::size_t want = 1024;
    while (want < text.size() / 20) want *= 2;  // lines of 40 bytes and more, the table half full at most
    m_slots.assign(want, Slot{});
    const char* const data = text.data();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* nl = std::memchr(data + pos, '\n', text.size() - pos);
        if (nl == nullptr) {
            // The append that wrote it did not finish: the serial never
            // reached a drive through this entry.
            ++m_skipped;
            // Makes the next Append begin with a line end, so its first entry does not join the
            // torn text.
            m_endsMidLine = true;
            plat::WriteLogLine("serial record " + hostPath + ": its last entry is torn (\"" +
                               std::string(text.substr(pos)) + "\"), read as absent");
            break;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
        const std::size_t len = end - pos;
        if (len > 0) {
            if (WholeEntry(data + pos, len)) {
                // WholeEntry has counted four tabs, so these searches succeed within the line.
                const std::size_t tab = text.find('\t', pos);
                const std::size_t kindAt = tab + 1;
                const std::size_t kindEnd = text.find('\t', kindAt);
                const bool bridge = text.compare(kindAt, kindEnd - kindAt, kBridge) == 0;
                // A serial written by Append is already clean, so its bytes in the map hash as
                // Key's result would and need no copy. Only a bridge serial is built as a string,
                // for its marker.
                const std::string_view serial(data + pos, tab - pos);
                // The first entry is the one that gave it.
                InsertLocked(bridge ? HashOf(Key(std::string(serial), true)) : HashOf(serial), pos);
            } else {
                ++m_skipped;
                plat::WriteLogLine("serial record " + hostPath + ": line at byte " + std::to_string(pos) +
                                   " is no entry, read as absent");
            }
        }
        pos = end + 1;
    }
    // Includes a torn tail, since the offsets of later entries are counted from the real end of
    // the file.
    m_size = text.size();
    if (map) ::munmap(map, size);
    m_usable = true;
    return true;
}

void CGivenSerials::InsertLocked(std::uint64_t hash, std::uint64_t offset) {
    // Growing before the table passes half full guarantees an empty slot, without which the probe
    // loops here and in LookupLocked might not end. With 1024 slots, the 513th entry doubles the
    // table, as 513 * 2 = 1026.
    if ((m_count + 1) * 2 > m_slots.size()) {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        // The insertions below count the entries again. Each one needs a new place because the
        // mask has changed, and the doubled table has room enough that they do not grow it
        // further.
        m_count = 0;
        for (const Slot& slot : old)
            if (slot.hash != 0) InsertLocked(slot.hash, slot.offset);
    }
    const std::size_t mask = m_slots.size() - 1;
    // Linear probing: hash 0x12345 in 1024 slots starts at 0x345 = 837, then tries 838 and so on,
    // wrapping from 1023 to 0.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        // Two serials of one 64-bit hash (one pair in some 10^13 among a
        // million): the first keeps the slot.
        if (slot.hash == hash) return;
        if (slot.hash == 0) {
            slot = Slot{hash, offset};
            ++m_count;
            return;
        }
    }
}

bool CGivenSerials::LookupLocked(const std::string& key, std::uint64_t& offset) {
    // Before the first open there are no slots, and size() - 1 would wrap to a huge mask.
    if (m_slots.empty()) return false;
    const std::uint64_t hash = HashOf(key);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        // Entries are never removed one by one, so an empty slot on the probe path proves the hash
        // absent.
        if (slot.hash == 0) return false;
        if (slot.hash != hash) continue;
        GivenSerial entry;
        offset = slot.offset;
        if (!ReadEntryLocked(slot.offset, entry)) return true;  // on the record, its line unreadable now
        // Equal hashes do not prove equal serials, so the line's own text decides.
        return Key(entry.serial, entry.kind == kBridge) == key;
    }
}

bool CGivenSerials::ReadEntryLocked(std::uint64_t offset, GivenSerial& out) {
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset));
    ::close(fd);
    if (n <= 0) return false;
    std::string line(buf, static_cast<std::size_t>(n));
    // The read takes up to 1024 bytes and usually runs into later entries; the first line end
    // closes this one.
    line = line.substr(0, line.find('\n'));
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
    // The loop stores what stands before each tab; the last field has no tab after it.
    fields.push_back(line.substr(from));
    if (fields.size() != 5) return false;
    out.serial = fields[0];
    out.kind = fields[1];
    out.set = fields[2];
    out.port = std::atoi(fields[3].c_str());
    out.time = fields[4];
    return true;
}

bool CGivenSerials::Contains(const std::string& serial, bool bridge) {
    plat::MutexLock lock(m_mutex);
    std::uint64_t offset = 0;
    return LookupLocked(Key(serial, bridge), offset);
}

bool CGivenSerials::Find(const std::string& serial, bool bridge, GivenSerial& out) {
    plat::MutexLock lock(m_mutex);
    std::uint64_t offset = 0;
    if (!LookupLocked(Key(serial, bridge), offset)) return false;
    // Filled before the line is read: if that read fails, ReadEntryLocked leaves out untouched and
    // the caller still gets true, with the serial, port -1 and the other fields empty.
    out = GivenSerial{};
    out.serial = serial;
    ReadEntryLocked(offset, out);
    return true;
}

bool CGivenSerials::Append(std::vector<GivenSerial> entries) {
    if (entries.empty()) return true;
    plat::MutexLock lock(m_mutex);
    if (!m_usable || m_failWrites) {
        plat::WriteLogLine("serial record " + m_path + " not written");
        return false;
    }
    const std::string now = GivenSerialTime();
    // This leading line end ends torn text left in the file and counts in the offsets below.
    std::string text = m_endsMidLine ? "\n" : "";
    std::vector<std::pair<std::string, std::uint64_t>> keys;
    for (GivenSerial& e : entries) {
        e.time = now;
        // Taken before the line is added. With m_size 100 and a torn tail, the first entry is at
        // 101; if its line is 40 bytes long, the next is at 141. This needs m_size to be the
        // file's true length.
        const std::uint64_t at = m_size + text.size();
        // Held aside until the file is synced, so that a failed write leaves no serial marked as
        // given.
        keys.emplace_back(Key(e.serial, e.kind == kBridge), at);
        text += Clean(e.serial) + '\t' + Clean(e.kind) + '\t' + Clean(e.set) + '\t' + std::to_string(e.port) + '\t' +
                Clean(e.time) + '\n';
    }
    std::error_code ec;
    const std::filesystem::path path(m_path);
    // Asked before the open, because O_CREAT would make the answer true every time.
    const bool existed = std::filesystem::exists(path, ec);
    if (!existed) std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        plat::WriteLogLine("serial record " + m_path + " not written: " + std::strerror(errno));
        return false;
    }
    // A failed sync counts as not written, since the bytes may not survive a power cut.
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!written) {
        plat::WriteLogLine("serial record " + m_path + " not written: " + std::strerror(errno));
        // Part of the text may stand in the file: the next entry starts anew.
        if (sized) {
            m_size = static_cast<std::uint64_t>(st.st_size);
            m_ino = st.st_ino;
        }
        // Set even if no byte got through: the extra line end then makes an empty line, which the
        // parse skips.
        m_endsMidLine = true;
        return false;
    }
    if (!existed) {
        // The file's name must last as its bytes do.
        const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    m_size = sized ? static_cast<std::uint64_t>(st.st_size) : m_size + text.size();
    m_ino = sized ? st.st_ino : m_ino;
    m_endsMidLine = false;
    // A serial already in the table keeps its first offset.
    for (const auto& [key, at] : keys) InsertLocked(HashOf(key), at);
    return true;
}

std::size_t CGivenSerials::Size() {
    plat::MutexLock lock(m_mutex);
    // Counts distinct hashes, so a serial on several lines counts once.
    return m_count;
}

std::size_t CGivenSerials::Skipped() {
    plat::MutexLock lock(m_mutex);
    return m_skipped;
}

std::string CGivenSerials::HostPath() {
    plat::MutexLock lock(m_mutex);
    return m_path;
}

void CGivenSerials::FailWritesForTest(bool fail) {
    plat::MutexLock lock(m_mutex);
    m_failWrites = fail;
}

CGivenSerials& GivenSerials() {
    // Built on the first call, which the language makes safe between threads; it holds no record
    // until Open or OpenStation is called.
    static CGivenSerials record;
    return record;
}

std::string GivenSerialTime() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    // The text must stay kTimeLen (19) characters long, or WholeEntry would reject the lines
    // Append writes.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}
