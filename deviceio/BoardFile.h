// The board file: "driver.txt" on the USB volume that a test board presents.
// The station talks to a board only by writing a command text into the
// file's first sector(s) and reading the first sector back until the board
// has put its reply there, so every transfer starts at byte 0.
//
// This is a seam. The host backend finds the volume's mount point in the
// drive registry (platform/driveregistry.h), opens the file with O_DIRECT so
// that every poll reaches the board instead of a cached copy, and holds it
// with an exclusive flock so that one board is driven by one object (of this
// or another station process) at a time. Tests and simulated runs install
// their own opener (deviceio/sim/BoardSim.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/wintypes.h"

namespace ZelDeviceIo {

// A zero-filled buffer whose address suits O_DIRECT transfers.
class AlignedBuffer {
  public:
    static constexpr std::size_t kAlign = 4096;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size);
    ~AlignedBuffer();
    AlignedBuffer(AlignedBuffer&& other) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Grows to at least size (the content is not kept) and zero-fills size bytes.
    void Reset(std::size_t size);
    BYTE* data() { return m_data; }
    const BYTE* data() const { return m_data; }
    std::size_t size() const { return m_size; }

  private:
    BYTE* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

class IBoardFile {
  public:
    virtual ~IBoardFile() = default;
    // Writes len bytes at byte 0. False with plat::GetLastError set on failure.
    virtual bool WriteAt0(const void* buf, DWORD len) = 0;
    // Reads up to len bytes from byte 0; fewer only at the end of the file.
    // False with plat::GetLastError set on failure.
    virtual bool ReadAt0(void* buf, DWORD len, DWORD* done) = 0;
};

class IBoardFileOpener {
  public:
    virtual ~IBoardFileOpener() = default;
    // Opens the board file of the volume with this drive letter. Gives
    // ERROR_SUCCESS and the file, or a Windows error number.
    virtual DWORD Open(char letter, std::unique_ptr<IBoardFile>& out) = 0;
};

// The name of the board file in the root of the board's volume.
constexpr const char* kBoardFileName = "driver.txt";

// The process-wide opener the board command set uses.
std::shared_ptr<IBoardFileOpener> BoardFileOpener();
// Installs another opener; null restores the host opener.
void SetBoardFileOpener(std::shared_ptr<IBoardFileOpener> opener);
// The opener of real board volumes: the drive registry gives the letter's mount point.
std::shared_ptr<IBoardFileOpener> HostBoardFileOpener();

// Opens a board file by its host path: read and write, O_DIRECT where the
// file system takes it, an exclusive flock (ERROR_SHARING_VIOLATION while
// another open holds it).
DWORD OpenHostBoardFile(const std::string& hostPath, std::unique_ptr<IBoardFile>& out);

// Installs an opener for the lifetime of the object and restores the one before.
class ScopedBoardFileOpener {
  public:
    explicit ScopedBoardFileOpener(std::shared_ptr<IBoardFileOpener> opener);
    ~ScopedBoardFileOpener();
    ScopedBoardFileOpener(const ScopedBoardFileOpener&) = delete;
    ScopedBoardFileOpener& operator=(const ScopedBoardFileOpener&) = delete;

  private:
    std::shared_ptr<IBoardFileOpener> m_previous;
};

}  // namespace ZelDeviceIo
