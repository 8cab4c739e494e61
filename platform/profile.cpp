#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/appdata.h"
#include "platform/boundedcache.h"
#include "platform/filestamp.h"
#include "platform/logsink.h"
#include "platform/path.h"

namespace plat {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    auto b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

std::string_view TrimRight(std::string_view s) {
    auto e = s.find_last_not_of(kBlanks);
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

// Letter case is folded for ASCII only: names in other code pages stay bytes.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (char c : s) {
            h ^= static_cast<unsigned char>(Fold(c));
            h *= 1099511628211ull;
        }
        return h;
    }
};

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return SameName(a, b); }
};

template <typename T>
using NameMap = std::unordered_map<std::string, T, NameHash, NameEqual>;

// One line of a file as the reader sees it.
enum class Kind { Blank, Comment, Section, Key, Bare };
struct LineInfo {
    Kind kind = Kind::Blank;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // trimmed value of a Key line
};

LineInfo Classify(std::string_view raw) {
    LineInfo li;
    std::string_view t = Trim(raw);
    if (t.empty()) return li;
    if (t[0] == ';') {
        li.kind = Kind::Comment;
        return li;
    }
    if (t[0] == '[') {
        li.kind = Kind::Section;
        auto close = t.rfind(']');
        li.name = Trim(close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1));
        return li;
    }
    auto eq = t.find('=');
    if (eq == std::string_view::npos) {
        li.kind = Kind::Bare;
        li.name = t;
        return li;
    }
    li.kind = Kind::Key;
    li.name = Trim(t.substr(0, eq));
    li.value = Trim(t.substr(eq + 1));
    return li;
}

struct RawLine {
    std::string text;
    std::string eol;  // "\r\n", "\n", "\r", or "" for a last line without one
};

// Calls f(text, eol) for each line; a line ends in CR LF, LF or a lone CR.
template <typename F>
void ForEachLine(std::string_view body, F&& f) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        auto end = body.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            f(body.substr(pos), std::string_view());
            return;
        }
        std::size_t next = end + 1;
        if (body[end] == '\r' && next < body.size() && body[next] == '\n') ++next;
        f(body.substr(pos, end - pos), body.substr(end, next - end));
        pos = next;
    }
}

std::vector<RawLine> SplitLines(std::string_view body) {
    std::vector<RawLine> lines;
    ForEachLine(body, [&](std::string_view text, std::string_view eol) {
        lines.push_back({std::string(text), std::string(eol)});
    });
    return lines;
}

// A parsed file, shared read-only between readers.
struct Entry {
    std::string key;
    std::string value;
    bool hasEq = false;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
    NameMap<std::size_t> index;  // first entry of each key
};
struct Profile {
    std::vector<Section> sections;
    NameMap<std::size_t> index;
};

// A line of a settings file that is no section, key or comment is told in
// the log with its file and line; it is read as before.
void ReportLine(const std::string& file, std::size_t number, const char* why, std::string_view line) {
    std::string shown;
    for (char c : Trim(line).substr(0, 40)) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    WriteLogLineOnce("Settings file " + file + ": line " + std::to_string(number) + " " + why + ": \"" + shown +
                     "\"");
}

bool HoldsControlBytes(std::string_view line) {
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7F) return true;
    }
    return false;
}

std::shared_ptr<const Profile> Parse(std::string_view text, const std::string& file) {
    auto prof = std::make_shared<Profile>();
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    Section* cur = nullptr;
    std::size_t number = 0;
    ForEachLine(text, [&](std::string_view line, std::string_view) {
        ++number;
        LineInfo li = Classify(line);
        if (li.kind != Kind::Blank && li.kind != Kind::Comment) {
            if (HoldsControlBytes(line)) {
                ReportLine(file, number, "is not text", line);
            } else if (li.kind == Kind::Section && Trim(line).back() != ']') {
                ReportLine(file, number, "opens a section without its ']'", line);
            } else if (li.kind != Kind::Section && cur == nullptr) {
                ReportLine(file, number, "lies outside any section and is not read", line);
            }
        }
        switch (li.kind) {
            case Kind::Section: {
                auto [it, added] = prof->index.try_emplace(std::string(li.name), prof->sections.size());
                if (added) prof->sections.push_back(Section{std::string(li.name), {}, {}});
                cur = &prof->sections[it->second];
                break;
            }
            case Kind::Key:
            case Kind::Bare:
                if (cur) {
                    cur->index.try_emplace(std::string(li.name), cur->entries.size());
                    cur->entries.push_back(Entry{std::string(li.name), std::string(li.value), li.kind == Kind::Key});
                }
                break;
            default:
                break;
        }
    });
    return prof;
}

using Stamp = FileStamp;

// Every port reads its settings through here at once (platform/boundedcache.h).
StampedCache<Profile> g_cache(256);

bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::shared_ptr<const Profile> LoadChecked(const std::string& file);

// What the thread's read scopes kept: each file as asked for, with what its
// one check gave (null for a missing or unreadable file).
struct ScopeMemo {
    int depth = 0;
    std::unordered_map<std::string, std::shared_ptr<const Profile>> seen;
};
ScopeMemo& ThreadMemo() {
    thread_local ScopeMemo memo;
    return memo;
}

std::shared_ptr<const Profile> Load(const std::string& file) {
    ScopeMemo& memo = ThreadMemo();
    if (memo.depth == 0) return LoadChecked(file);
    if (auto it = memo.seen.find(file); it != memo.seen.end()) return it->second;
    auto prof = LoadChecked(file);
    memo.seen.emplace(file, prof);
    return prof;
}

std::shared_ptr<const Profile> LoadChecked(const std::string& file) {
    const std::timespec before = StampClockNow();
    std::string host = ToHostPathAsSpelt(file);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        // Spelt in another letter case than on disk: the look-up keeps what it found.
        host = ToHostPath(file);
        if (::stat(host.c_str(), &st) != 0) return nullptr;
    }
    if (!S_ISREG(st.st_mode)) return nullptr;
    if (auto kept = g_cache.Find(host, Stamp(st))) return kept;

    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st1, st2;
    std::string text;
    bool ok = ::fstat(fd, &st1) == 0 && ReadAll(fd, text) && ::fstat(fd, &st2) == 0;
    // Trusted for later reads only when the file did not change while it was
    // read and any later change must give it other times.
    const bool trusted = ok && StampTrusted(Stamp(st1), Stamp(st2), before, fd);
    ::close(fd);
    if (!ok) return nullptr;
    auto prof = Parse(text, file);

    if (trusted)
        g_cache.Put(host, Stamp(st1), prof);
    else
        g_cache.Erase(host);
    return prof;
}

const Section* FindSection(const Profile* prof, std::string_view section) {
    if (!prof) return nullptr;
    auto it = prof->index.find(Trim(section));
    return it == prof->index.end() ? nullptr : &prof->sections[it->second];
}

DWORD CopyText(std::string_view text, char* buf, DWORD size) {
    if (!buf || size == 0) return 0;
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    if (n != 0) std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<DWORD>(n);
}

// Copies a NUL-separated list closed by an empty item. With fullIsShort, a
// list that takes the buffer to its last byte counts as not fitting (the
// section-names rule of Windows): the result is size - 2 all the same.
DWORD CopyList(const std::vector<std::string>& items, char* buf, DWORD size, bool fullIsShort = false) {
    if (!buf || size == 0) return 0;
    if (size == 1) {
        buf[0] = '\0';
        return 0;
    }
    std::size_t pos = 0;
    for (const auto& item : items) {
        if (pos + item.size() + 2 > size || (fullIsShort && pos + item.size() + 2 == size)) {
            // What fits of this item before the two closing NULs; after an
            // item that ended one place before the end, nothing does.
            std::size_t room = pos + 2 < size ? size - 2 - pos : 0;
            std::memcpy(buf + pos, item.data(), std::min(room, item.size()));
            buf[size - 2] = '\0';
            buf[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buf + pos, item.data(), item.size());
        pos += item.size();
        buf[pos++] = '\0';
    }
    buf[pos] = '\0';
    if (pos == 0) buf[1] = '\0';
    return static_cast<DWORD>(pos);
}

// ---- writing ----

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The reader drops the blanks at a value's edges and one pair of quotes
// around it; a value it would give back otherwise is written in one more
// pair of double quotes, which the reader takes off again.
std::string StoredValue(std::string_view value) {
    if (UnquoteProfileValue(Trim(value)) == value) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

// The new content of a file after setting one key; the rest is kept byte for byte.
std::string Edit(const std::string& old, std::string_view section, std::string_view key, std::string_view value) {
    std::string_view body = old;
    std::string bom;
    if (body.substr(0, kBom.size()) == kBom) {
        bom = std::string(kBom);
        body.remove_prefix(kBom.size());
    }
    std::vector<RawLine> lines = SplitLines(body);
    std::string eol = "\r\n";
    for (const auto& l : lines) {
        if (!l.eol.empty()) {
            eol = l.eol;
            break;
        }
    }

    long header = -1, lastOfFirst = -1, keyLine = -1;
    bool inTarget = false, inFirst = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineInfo li = Classify(lines[i].text);
        if (li.kind == Kind::Section) {
            inTarget = SameName(li.name, section);
            inFirst = inTarget && header < 0;
            if (inFirst) header = static_cast<long>(i);
        } else if ((li.kind == Kind::Key || li.kind == Kind::Bare) && inTarget) {
            if (keyLine < 0 && SameName(li.name, key)) keyLine = static_cast<long>(i);
            if (inFirst) lastOfFirst = static_cast<long>(i);
        }
    }

    std::string newLine = std::string(key) + "=" + std::string(value);
    if (keyLine >= 0) {
        std::string& text = lines[keyLine].text;
        auto eq = text.find('=');
        if (eq == std::string::npos) {
            text = std::string(TrimRight(text)) + "=" + std::string(value);
        } else {
            // Keeps "KEY = value" spacing as the file has it.
            auto valueStart = text.find_first_not_of(" \t", eq + 1);
            if (valueStart == std::string::npos) valueStart = eq + 1;
            text = text.substr(0, valueStart) + std::string(value);
        }
    } else if (header >= 0) {
        std::size_t at = static_cast<std::size_t>((lastOfFirst >= 0 ? lastOfFirst : header) + 1);
        if (lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        lines.insert(lines.begin() + static_cast<long>(at), RawLine{newLine, eol});
    } else {
        if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
        lines.push_back({"[" + std::string(section) + "]", eol});
        lines.push_back({newLine, eol});
    }

    std::string out = bom;
    out.reserve(old.size() + newLine.size() + 16);
    for (const auto& l : lines) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

// The file, open and locked against every other writer. A writer that waited
// for the lock finds the file replaced by the one before it, and locks the new one.
struct LockedFile {
    int fd = -1;
    bool created = false;
    struct stat st {};
};

bool OpenLocked(const std::string& host, LockedFile& lf) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool created = false;
        int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            created = fd >= 0;
        }
        if (fd < 0) {
            int err = errno;
            SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin(err));
            return false;
        }
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
        }
        struct stat onPath;
        if (::fstat(fd, &lf.st) != 0) {
            int err = errno;
            ::close(fd);
            SetLastError(ErrnoToWin(err));
            return false;
        }
        if (::stat(host.c_str(), &onPath) != 0 || onPath.st_dev != lf.st.st_dev || onPath.st_ino != lf.st.st_ino) {
            ::close(fd);
            continue;
        }
        lf.fd = fd;
        lf.created = created;
        return true;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
}

// The new content of a file after removing every key line of a section (under
// each of its headers, as the reader joins them); its headers, comments and
// every other byte stay.
std::string EditClearSection(const std::string& old, std::string_view section) {
    std::string_view body = old;
    std::string out;
    if (body.substr(0, kBom.size()) == kBom) {
        out = std::string(kBom);
        body.remove_prefix(kBom.size());
    }
    bool inTarget = false;
    for (const auto& l : SplitLines(body)) {
        LineInfo li = Classify(l.text);
        if (li.kind == Kind::Section) inTarget = SameName(li.name, section);
        if (inTarget && (li.kind == Kind::Key || li.kind == Kind::Bare)) continue;
        out += l.text;
        out += l.eol;
    }
    return out;
}

// Replaces the file's content with edit(old content), under the writers' lock.
template <typename F>
bool RewriteFile(const std::string& file, F&& edit) {
    std::string host = ToHostPathAsSpelt(file);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) host = ToHostPath(file);
    // A link is followed, so that the file it leads to is the one replaced.
    if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(host.c_str(), nullptr)) {
            host = real;
            std::free(real);
        }
    }

    LockedFile lf;
    if (!OpenLocked(host, lf)) return false;
    std::string old;
    bool ok = ::lseek(lf.fd, 0, SEEK_SET) == 0 && ReadAll(lf.fd, old);
    if (!ok) {
        SetLastError(ErrnoToWin(errno));
    } else {
        std::string content = edit(old);
        if (content != old || lf.created) ok = ReplaceHostFile(host, content, true, lf.created ? nullptr : &lf.st);
    }
    if (!ok && lf.created) ::unlink(host.c_str());
    // Closing the descriptor lets the next writer in.
    ::close(lf.fd);
    return ok;
}

}  // namespace

std::shared_ptr<const void> ProfileVersion(const std::string& file) { return Load(file); }

// As Windows gives a key's value back.
std::string_view UnquoteProfileValue(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

DWORD GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def, char* buf,
                              DWORD size, const std::string& file) {
    auto prof = Load(file);
    // The default loses its trailing blanks, as Windows does.
    const auto defEnd = def.find_last_not_of(' ');
    std::string_view result = def.substr(0, defEnd == std::string_view::npos ? 0 : defEnd + 1);
    if (const Section* sec = FindSection(prof.get(), section)) {
        auto it = sec->index.find(Trim(key));
        if (it != sec->index.end()) result = UnquoteProfileValue(sec->entries[it->second].value);
    }
    return CopyText(result, buf, size);
}

DWORD GetPrivateProfileSection(std::string_view section, char* buf, DWORD size, const std::string& file) {
    auto prof = Load(file);
    std::vector<std::string> items;
    if (const Section* sec = FindSection(prof.get(), section)) {
        items.reserve(sec->entries.size());
        for (const auto& e : sec->entries) items.push_back(e.hasEq ? e.key + "=" + e.value : e.key);
    }
    return CopyList(items, buf, size);
}

DWORD GetPrivateProfileSectionNames(char* buf, DWORD size, const std::string& file) {
    auto prof = Load(file);
    std::vector<std::string> items;
    if (prof) {
        for (const auto& s : prof->sections)
            if (!s.name.empty()) items.push_back(s.name);
    }
    return CopyList(items, buf, size, true);
}

ProfileReadScope::ProfileReadScope() { ++ThreadMemo().depth; }

ProfileReadScope::~ProfileReadScope() {
    ScopeMemo& memo = ThreadMemo();
    if (--memo.depth == 0) memo.seen.clear();
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file) {
    return WritePrivateProfileStrings({{section, key, value}}, file);
}

bool WritePrivateProfileStrings(std::vector<ProfileWrite> writes, const std::string& file) {
    // Whatever file the write reaches, by whatever spelling, is read again.
    ThreadMemo().seen.clear();
    for (ProfileWrite& w : writes) {
        w.section = Trim(w.section);
        w.key = Trim(w.key);
        // A line break would make new lines of its own; a key that reads back
        // as another key, a comment or a section would be lost.
        if (HasLineBreak(w.section) || HasLineBreak(w.key) || HasLineBreak(w.value) ||
            w.key.find('=') != std::string_view::npos || (!w.key.empty() && (w.key[0] == ';' || w.key[0] == '['))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    return RewriteFile(file, [&](const std::string& old) {
        std::string content = old;
        for (const ProfileWrite& w : writes) content = Edit(content, w.section, w.key, StoredValue(w.value));
        return content;
    });
}

bool ClearPrivateProfileSection(std::string_view section, const std::string& file) {
    ThreadMemo().seen.clear();
    section = Trim(section);
    if (section.empty() || HasLineBreak(section)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return RewriteFile(file, [&](const std::string& old) { return EditClearSection(old, section); });
}

}  // namespace plat
