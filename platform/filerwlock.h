// A lock that spans one read-modify-write of a settings file, across threads
// and processes: the settings writer (profile.h) keeps a single key write
// whole, but a counter that is read, advanced and written back needs the
// read and the write under one lock, or two stations' processes hand out the
// same number.
//
// The lock is an flock(2) on a companion file beside the settings file, named
// after it with ".lock" appended: the settings file itself is replaced by
// rename at every write, so a lock held on it would be lost at the first one.
// Each holder opens the companion anew, so two holders in the same process
// exclude each other as two processes do. The kernel drops the lock when its
// holder dies.
#pragma once

#include <string>

namespace plat {

class CFileRmwLock {
public:
    // Waits until the lock of the file (station path) is held. The companion
    // is created (0600) when missing; the file's folder must exist.
    explicit CFileRmwLock(const std::string& settingsFile);
    ~CFileRmwLock();
    CFileRmwLock(const CFileRmwLock&) = delete;
    CFileRmwLock& operator=(const CFileRmwLock&) = delete;

    // False when the companion could not be opened or locked; Error() says why.
    bool Held() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }

    // The companion's station path for a settings file.
    static std::string CompanionOf(const std::string& settingsFile);

private:
    int m_fd = -1;
    std::string m_error;
};

}  // namespace plat
