// Interposed system calls for the tests of this program. fsync, fdatasync,
// write, rename and ioctl are defined in the test program itself, so they take
// the place of the C library's for every piece of the station linked into it.
// With no Recorder alive they pass straight through. A Recorder logs the
// calls, can make the next matching one fail, keeps track of what a power
// cut would lose (file data written and not synced, folder entries renamed
// and their folder not synced), and answers the ioctls of chosen descriptors
// itself, so that a test sees which request a backend chose without a device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace seam {

enum class Call { Write, Fsync, Rename, Ioctl };

struct Event {
    Call call;
    std::string path;            // the file of the descriptor, or rename's source
    std::string to;              // rename's target
    unsigned long request = 0;   // ioctl's request
    bool unsyncedData = false;   // rename: the source held data not yet synced
};

// One per test at a time; not for use from several tests at once.
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Event> Events() const;

    // The next call of this kind whose path (or rename source) contains
    // `pathPart` fails with err, without reaching the system. A pathPart
    // ending in '$' must end the path ("/d$": the folder d, not a file in it).
    void FailNext(Call call, int err, const std::string& pathPart = std::string());

    // ioctls on fd are recorded and answered by `answer` (its result is the
    // ioctl's; it may fill the argument), never reaching the system.
    void AnswerIoctls(int fd, std::function<int(unsigned long request, void* arg)> answer);

    // What a power cut now would lose: files holding unsynced data, folders
    // holding renamed entries not yet synced (their paths).
    std::vector<std::string> Unsynced() const;
};

}  // namespace seam
