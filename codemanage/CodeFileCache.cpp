#include "codemanage/CodeFileCache.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "codemanage/CodePath.h"
#include "common/Md5.h"
#include "platform/path.h"

namespace codemanage {

namespace {

// A code tree of a few dozen files and some tens of megabytes; several trees
// (firmware versions, boot-test sets) fit.
constexpr std::size_t kFilesMax = 1024;
constexpr std::size_t kFileBytesMax = std::size_t{256} << 20;
constexpr std::size_t kParsesMax = 512;

plat::StampedCache<CodeFile>& Files() {
    static plat::StampedCache<CodeFile> files(kFilesMax, kFileBytesMax);
    return files;
}

std::atomic<std::size_t> g_reads{0};

int OpenPath(const std::string& host) { return ::open(host.c_str(), O_PATH | O_CLOEXEC); }

// Set once the kernel turned openat2 down: every file is then checked by name.
std::atomic<bool> g_noOpenat2{false};

// host below the root's text ("ssd/Code/x.bin"); empty when host does not
// begin with it.
std::string BelowRoot(const CodeRoot& root, const std::string& host) {
    const std::string& text = root.Text();
    if (text.empty()) return {};
    const std::size_t n = text.back() == '/' ? text.size() : text.size() + 1;
    if (host.size() <= n || host.compare(0, text.size(), text) != 0 || host[n - 1] != '/') return {};
    return host.substr(n);
}

// A handle on host; beneath says the kernel kept every step of the way
// inside the root, so the file lies under it. Where it would not (a link that
// leaves the tree or is absolute, a ".." above the root, a rename racing the
// look-up), the path is opened by name, to be checked by name.
int OpenHost(const std::string& host, const CodeRoot* root, bool& beneath) {
    beneath = false;
    if (root != nullptr && !g_noOpenat2.load(std::memory_order_relaxed)) {
        const std::string rel = BelowRoot(*root, host);
        if (!rel.empty()) {
            open_how how{};
            how.flags = O_PATH | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            const long fd = ::syscall(SYS_openat2, root->Fd(), rel.c_str(), &how, sizeof how);
            if (fd >= 0) {
                beneath = true;
                return static_cast<int>(fd);
            }
            // Nothing there on a way inside the root: by name there is nothing either.
            if (errno == ENOENT || errno == ENOTDIR) return -1;
            if (errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
        }
    }
    return OpenPath(host);
}

// True when nothing is at host. Unlike an open that fails, the look-up
// leaves the process's table of open files alone, which every port's thread
// takes a lock on at each open and close.
bool Absent(const std::string& host, const CodeRoot* root) {
    struct stat st;
    const std::string rel = root != nullptr ? BelowRoot(*root, host) : std::string();
    const int r = rel.empty() ? ::stat(host.c_str(), &st) : ::fstatat(root->Fd(), rel.c_str(), &st, 0);
    return r != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Where the letter-case look-up led each path spelt in another case than the
// tree. Every manager of every drive asks for the same few dozen files, and
// the look-up walks the whole path name by name; what it found is tried
// first the next time (and the look-up made again when it no longer opens).
// Only the way to the file is kept: the file opened is checked as always.
class FoundPaths {
  public:
    std::string Get(const std::string& spelt) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_found.find(spelt);
        return it == m_found.end() ? std::string() : it->second;
    }
    void Put(const std::string& spelt, const std::string& found) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_found.size() >= kFilesMax) m_found.clear();
        m_found[spelt] = found;
    }

  private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_found;
};

FoundPaths& Found() {
    static FoundPaths found;
    return found;
}

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the opened file lies, every link and ".." on the way resolved as the
// kernel followed them when it opened the file.
std::string ResolvedPathOf(int fd, const std::string& host) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(ProcFdPath(fd).c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[0] == '/') return std::string(buf, static_cast<std::size_t>(n));
    // Without /proc: resolved again by name.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(host, ec);
    return ec ? std::string() : p.string();
}

// The whole file into fresh room of its size; false when it could not be
// read or was not that size at the end.
bool ReadAll(int fd, std::size_t size, std::shared_ptr<BYTE>& out) {
    out = NewCodeRoom(size + 1);  // one byte more shows a file that grew meanwhile
    std::size_t got = 0;
    while (got <= size) {
        const ssize_t n = ::read(fd, out.get() + got, size + 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == size;
}

}  // namespace

CodeRoot::~CodeRoot() {
    if (m_fd >= 0) ::close(m_fd);
}

std::shared_ptr<const CodeRoot> CodeRoot::Get(const std::string& resolvedRoot) {
    if (resolvedRoot.empty() || g_noOpenat2.load(std::memory_order_relaxed)) return nullptr;
    const std::string text = plat::ToolRoot();
    // The last root held: a station has one; tests move it between cases.
    static std::mutex mutex;
    static std::shared_ptr<const CodeRoot> held;
    std::shared_ptr<const CodeRoot> root;
    {
        std::lock_guard<std::mutex> lock(mutex);
        root = held;
    }
    // The folder may have been moved or replaced since it was opened.
    if (root != nullptr && root->Text() == text && root->Resolved() == resolvedRoot &&
        ResolvedPathOf(root->Fd(), text) == resolvedRoot)
        return root;
    const int fd = ::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    root = std::make_shared<const CodeRoot>(text, resolvedRoot, fd);
    if (ResolvedPathOf(fd, text) != resolvedRoot) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    held = root;
    return root;
}

CodeFileRef::~CodeFileRef() { Close(); }

void CodeFileRef::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool CodeFileRef::Open(const std::string& stationPath, const std::string* resolvedRoot) {
    return Open(stationPath, resolvedRoot, nullptr);
}

bool CodeFileRef::Open(const std::string& stationPath, const CodeRoot& root) {
    return Open(stationPath, &root.Resolved(), &root);
}

bool CodeFileRef::Open(const std::string& stationPath, const std::string* resolvedRoot, const CodeRoot* root) {
    Close();
    m_target.clear();
    m_before = plat::StampClockNow();
    m_key = plat::ToHostPathAsSpelt(stationPath);
    bool beneath = false;
    std::string host = m_key;
    // Spelt in another letter case than the tree (record paths say
    // "\ssd\code\", the tree "ssd/Code"): the look-up keeps what it found.
    // The path as spelt still comes first while it leads somewhere.
    const std::string found = Found().Get(m_key);
    if (found.empty() || !Absent(m_key, root)) m_fd = OpenHost(m_key, root, beneath);
    if (m_fd < 0) {
        host = found;
        if (!host.empty()) m_fd = OpenHost(host, root, beneath);
        if (m_fd < 0) {
            host = plat::ToHostPath(stationPath);
            if (host != m_key) m_fd = OpenHost(host, root, beneath);
            if (m_fd >= 0) Found().Put(m_key, host);
        }
    }
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        Close();
        m_why = Refusal::Missing;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        m_why = Refusal::NotAFile;
        return false;
    }
    if (beneath) {
        m_target = root->Resolved() + "/" + BelowRoot(*root, host);
    } else {
        m_target = ResolvedPathOf(m_fd, host);
        if (m_target.empty() || !(resolvedRoot != nullptr ? ResolvedLiesUnder(*resolvedRoot, m_target)
                                                          : ResolvedLiesUnderToolRoot(m_target))) {
            Close();
            m_why = Refusal::OutsideRoot;
            return false;
        }
    }
    m_stamp = plat::FileStamp(st);
    m_why = Refusal::None;
    return true;
}

bool CodeFileRef::StillTrusted() const {
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && plat::StampTrusted(m_stamp, plat::FileStamp(st), m_before, m_fd);
}

std::shared_ptr<BYTE> NewCodeRoom(std::size_t room, bool* zeroed) {
    constexpr std::size_t kMapFrom = 256 * 1024;
    if (room >= kMapFrom) {
        void* p = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p != MAP_FAILED) {
            if (zeroed != nullptr) *zeroed = true;
            return std::shared_ptr<BYTE>(static_cast<BYTE*>(p), [room](BYTE* b) { ::munmap(b, room); });
        }
    }
    if (zeroed != nullptr) {
        // calloc leaves the pages it takes fresh from the system as they come,
        // zero: a segment's slack that nothing reads is never faulted in.
        if (void* p = std::calloc(room == 0 ? 1 : room, 1)) {
            *zeroed = true;
            return std::shared_ptr<BYTE>(static_cast<BYTE*>(p), [](BYTE* b) { std::free(b); });
        }
        *zeroed = false;
    }
    return std::shared_ptr<BYTE>(new BYTE[room == 0 ? 1 : room], std::default_delete<BYTE[]>());
}

const std::string& CodeFile::Digest() const {
    std::call_once(m_digestOnce, [this] { GetMd5String(m_size, m_digest, m_data.get()); });
    return m_digest;
}

std::shared_ptr<const CodeFile> ReadCodeFile(const CodeFileRef& ref) {
    if (ref.Fd() < 0) return nullptr;
    if (auto kept = Files().Find(ref.Key(), ref.Stamp())) return kept;
    // The file the handle stands for, not whatever the name leads to now
    // (without /proc: the resolved name, as long as it leads to that file).
    int fd = ::open(ProcFdPath(ref.Fd()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fd = ::open(ref.Target().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    std::shared_ptr<BYTE> bytes;
    const bool ok = ::fstat(fd, &st) == 0 && st.st_dev == ref.Stamp().dev && st.st_ino == ref.Stamp().ino &&
                    ReadAll(fd, static_cast<std::size_t>(st.st_size), bytes);
    ::close(fd);
    if (!ok) return nullptr;
    g_reads.fetch_add(1, std::memory_order_relaxed);
    auto file = std::make_shared<const CodeFile>(std::move(bytes), static_cast<std::size_t>(st.st_size));
    // Kept only when the file did not change since it was opened, nor while
    // it was read, and any later change must show in its stamp.
    if (plat::FileStamp(st) == ref.Stamp() && ref.StillTrusted())
        Files().Put(ref.Key(), ref.Stamp(), file, file->Size());
    return file;
}

plat::StampedCache<CodeCfgSegs>& CodeCfgParses() {
    static plat::StampedCache<CodeCfgSegs> parses(kParsesMax, kParsesMax * 64 * sizeof(ZelTableManager::_CODE_SEG_INFO));
    return parses;
}

std::size_t CodeFileReads() { return g_reads.load(std::memory_order_relaxed); }

void DropCodeFileCache() {
    Files().Clear();
    CodeCfgParses().Clear();
}

}  // namespace codemanage
