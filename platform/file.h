// Files, folder searches and folder operations over station paths.
//
// The calls keep the shape the station's file code was written against: a
// file is opened with an access, a share mode, a creation disposition and
// flags, and is then used through a HANDLE; a folder search hands out one
// entry at a time. Every path is a station path and goes through
// plat::ToHostPath. A failing call returns false (or INVALID_HANDLE_VALUE,
// INVALID_FILE_ATTRIBUTES) and leaves the reason in plat::GetLastError.
//
// Share modes are kept with advisory flock(2) locks on the open file, which
// every open of this layer takes, in this process and in others:
//   - no sharing (share 0) takes an exclusive lock: it fails with
//     ERROR_SHARING_VIOLATION while anyone else has the file open through this
//     layer, and any later open fails the same way until it is closed;
//   - every other share mode takes a shared lock, so it excludes only the
//     "no sharing" users. Partial modes (others may read only, or write only)
//     are not told apart from full sharing: flock has no notion of what the
//     holder does with the file.
// A handle opened with no access rights takes no part, as on the original.
// Programs that do not use flock are not held back; the locks are advisory.
// Locks belong to the open file, so a child process that inherited the handle
// keeps the lock until it closes it too.
#pragma once

#include <ctime>
#include <string>

#include "platform/wintypes.h"

namespace plat {

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

// Share modes: what others may do while the file is open.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;

// Creation dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes reported by searches and GetFileAttributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// The path is a symbolic link; DIRECTORY tells whether it leads to a folder.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Open flags.
// Bypasses the page cache (O_DIRECT) for transfers whose buffer, size and file
// position are aligned to 4096 bytes; other transfers, and file systems that
// refuse O_DIRECT, go through the cache.
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
// Each write returns once its data is on the device (O_DSYNC).
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
// Read-ahead hints (posix_fadvise).
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

// Seek origins.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Opens or creates a file. A handle that is not inheritable is closed in
// child programs (O_CLOEXEC). Folders cannot be opened this way
// (ERROR_ACCESS_DENIED). CREATE_ALWAYS and OPEN_ALWAYS on an existing file
// succeed with the last error ERROR_ALREADY_EXISTS; CREATE_NEW on one fails
// with ERROR_FILE_EXISTS.
HANDLE CreateFile(const std::string& path, DWORD access, DWORD share, bool inheritable, DWORD disposition,
                  DWORD flags);
// Reads up to count bytes at the file position; fewer only at the end of the file.
bool ReadFile(HANDLE h, void* buf, DWORD count, DWORD* done);
bool WriteFile(HANDLE h, const void* buf, DWORD count, DWORD* done);
// Moves the file position; a position before the start fails with ERROR_NEGATIVE_SEEK.
bool SetFilePointer(HANDLE h, LONGLONG distance, DWORD origin, ULONGLONG* newPosition);
// Ends the file at the file position, making it shorter or longer.
bool SetEndOfFile(HANDLE h);
bool GetFileSize(HANDLE h, ULONGLONG* size);
// Writes the file's data to the device.
bool FlushFileBuffers(HANDLE h);
bool CloseHandle(HANDLE h);

// One entry of a folder search.
struct FindData {
    DWORD attributes = 0;
    // Seconds and nanoseconds since 1970 (UTC). The creation time is the
    // birth time where the file system records one, else the last write.
    std::timespec creationTime{};
    std::timespec lastAccessTime{};
    std::timespec lastWriteTime{};
    ULONGLONG size = 0;
    std::string name;
};

// Starts a search. The last component of the pattern may hold '*' (any run of
// characters) and '?' (one character); "*.*" matches every name, with or
// without a dot. Names match without regard to case. "." and ".." are found
// like any other entry. Without wildcards the pattern names one entry, which
// may be a folder. Gives INVALID_HANDLE_VALUE when nothing matches
// (ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND for a missing folder).
HANDLE FindFirstFile(const std::string& pattern, FindData* data);
// The next match; false with ERROR_NO_MORE_FILES at the end.
bool FindNextFile(HANDLE h, FindData* data);
bool FindClose(HANDLE h);

// Attributes of a file or folder; INVALID_FILE_ATTRIBUTES when it is missing.
DWORD GetFileAttributes(const std::string& path);
bool CreateDirectory(const std::string& path);
bool RemoveDirectory(const std::string& path);
bool DeleteFile(const std::string& path);
// Copies a file's content, permissions and last write time. With failIfExists
// false an existing target is replaced; a target that is the source itself
// fails with ERROR_SHARING_VIOLATION.
bool CopyFile(const std::string& existing, const std::string& target, bool failIfExists);
// The creation time of a file (birth time, else last write); false when missing.
bool GetCreationTime(const std::string& path, std::timespec* time);

// The absolute host form of a station path: mapped, put under the working
// folder when relative, "." and ".." folded away. Empty when the working
// folder cannot be read.
std::string FullPath(const std::string& stationPath);

// True when name matches a search pattern as FindFirstFile matches it.
bool MatchFindPattern(const std::string& pattern, const std::string& name);

}  // namespace plat
