// A log file that a run appends to line after line, opened once and kept
// open, rather than opened, locked, sought and closed for every line.
//
// Each line goes to the disk's cache in one write(2) at the file's end, so a
// line written is in the file even when the process is killed the moment
// after. The file is looked up by its name before every line: when the
// name leads to another file than the one held (the file or its folder was
// removed, or replaced), the held file is let go and the name opened again,
// so lines never go on into a file that nobody can find any more.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>

namespace plat {

class HeldAppendFile {
  public:
    explicit HeldAppendFile(std::string stationPath);
    ~HeldAppendFile();
    HeldAppendFile(const HeldAppendFile&) = delete;
    HeldAppendFile& operator=(const HeldAppendFile&) = delete;

    // Appends the bytes at the file's end. With create, a missing file is
    // created (never its folder); without it, a missing file takes nothing.
    // False when nothing or only a part was written.
    bool Append(std::string_view bytes, bool create);

    // Opens of the file since the process began (tests and benchmarks).
    static unsigned long Opens();

  private:
    bool StillNamed() const;
    void Close();

    std::mutex m_mutex;
    const std::string m_path;
    std::string m_host;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

}  // namespace plat
