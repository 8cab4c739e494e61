// Code files as the firmware-code manager reads them, kept process-wide.
//
// Every port builds a fresh manager for every drive, and each one loads the
// same few dozen code files: reading, digesting and parsing them again gives
// what it gave before as long as the files stay as they are. What is read
// from a file is kept with the file's stamp (platform/filestamp.h) and used
// again only while the file shows that same stamp; a file that changed while
// it was read, or whose times are too recent to tell two writes apart, is
// never kept. The tool-root rule is applied to the file actually opened at
// every use, not kept: a folder on the way may be swapped for a link without
// the file's own stamp changing.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codemanage/CodeTypes.h"
#include "platform/boundedcache.h"
#include "platform/filestamp.h"
#include "platform/wintypes.h"

namespace codemanage {

// The tool root held open (O_PATH), shared by every port's managers: a file
// is opened beneath it with the kernel keeping each step of the way, links
// and ".." included, inside it, so where the file ended up need not be
// looked up afterwards. Paths the kernel will not resolve that way (a link
// that leaves the tree or is absolute, a ".." above the root) are opened and
// checked by name as before, and accepted or refused as before.
class CodeRoot {
  public:
    // The handle on the tool root as it is now, when it lies at resolvedRoot
    // (what ResolvedToolRoot gave); nullptr when it cannot be held or the
    // kernel cannot open beneath it. One check of where the handle lies per
    // call: a manager asks once per Init.
    static std::shared_ptr<const CodeRoot> Get(const std::string& resolvedRoot);

    CodeRoot(std::string text, std::string resolved, int fd)
        : m_text(std::move(text)), m_resolved(std::move(resolved)), m_fd(fd) {}
    ~CodeRoot();
    CodeRoot(const CodeRoot&) = delete;
    CodeRoot& operator=(const CodeRoot&) = delete;

    // The tool root as the host path of a station path begins (plat::ToolRoot).
    const std::string& Text() const { return m_text; }
    const std::string& Resolved() const { return m_resolved; }
    int Fd() const { return m_fd; }

  private:
    std::string m_text;
    std::string m_resolved;
    int m_fd;
};

// A handle (O_PATH) on the regular file a station path leads to, accepted
// under the tool root, with the stamp it had when it was opened.
class CodeFileRef {
  public:
    enum class Refusal { None, Missing, NotAFile, OutsideRoot };

    CodeFileRef() = default;
    ~CodeFileRef();
    CodeFileRef(const CodeFileRef&) = delete;
    CodeFileRef& operator=(const CodeFileRef&) = delete;

    // False with the reason (and, outside the root, where the path led in
    // Target()) when the path leads to no regular file under the tool root.
    // resolvedRoot: the tool root as ResolvedToolRoot gave it, when the
    // caller resolved it already; else it is resolved here.
    bool Open(const std::string& stationPath, const std::string* resolvedRoot = nullptr);
    // The same, opening beneath the held root where the kernel can.
    bool Open(const std::string& stationPath, const CodeRoot& root);
    Refusal Why() const { return m_why; }
    const std::string& Target() const { return m_target; }

    // The cache key: the host path as the station spelt it.
    const std::string& Key() const { return m_key; }
    const plat::FileStamp& Stamp() const { return m_stamp; }
    // The coarse clock read before the stamp was taken.
    const std::timespec& Before() const { return m_before; }
    int Fd() const { return m_fd; }
    // True when the file still shows the stamp it was opened with and that
    // stamp tells any later change (what was derived from it may be kept).
    bool StillTrusted() const;

  private:
    bool Open(const std::string& stationPath, const std::string* resolvedRoot, const CodeRoot* root);
    void Close();

    int m_fd = -1;
    Refusal m_why = Refusal::None;
    std::string m_key;
    std::string m_target;
    plat::FileStamp m_stamp;
    std::timespec m_before{};
};

// Room for code bytes: large rooms are anonymous mappings faulted in at once
// (a code tree of many megabytes is loaded for every drive, and faulting it
// in page by page costs more than reading it); a fresh mapping reads as zero.
// A caller that asks (zeroed given) gets smaller rooms zeroed as well, when
// they can be had; *zeroed says whether they were.
std::shared_ptr<BYTE> NewCodeRoom(std::size_t room, bool* zeroed = nullptr);

// A code file's bytes, as read once.
class CodeFile {
  public:
    CodeFile(std::shared_ptr<BYTE> data, std::size_t size) : m_data(std::move(data)), m_size(size) {}
    const BYTE* Data() const { return m_data.get(); }
    std::size_t Size() const { return m_size; }
    // The MD5 of the bytes in lower-case hexadecimal, computed at the first
    // call of any thread.
    const std::string& Digest() const;

  private:
    std::shared_ptr<BYTE> m_data;
    std::size_t m_size;
    mutable std::once_flag m_digestOnce;
    mutable std::string m_digest;
};

// The bytes of the opened file, from the cache while its stamp stays, else
// read; nullptr when it cannot be read whole.
std::shared_ptr<const CodeFile> ReadCodeFile(const CodeFileRef& ref);

// Files read from disk (not from the cache) since the process began.
std::size_t CodeFileReads();
// Forgets every kept file and parse (tests and benchmarks measure a cold load).
void DropCodeFileCache();

// The segments of a code-configuration file by core.
using CodeCfgSegs = std::map<ZelTableManager::CORE_TYPE, std::vector<ZelTableManager::_CODE_SEG_INFO>>;
// Parsed code-configuration files.
plat::StampedCache<CodeCfgSegs>& CodeCfgParses();

}  // namespace codemanage
