/*
 * Decides whether a destructive step may touch a disk, and detaches a disk from the host's file
 * systems and partition table. Guard turns a disk number into a node through Drives(), lets
 * DiskHostFor pick the table of images or the Linux host, and then checks the serial before it
 * checks use. The Linux host takes its facts from sysfs, the mount table and an IDENTIFY command,
 * while the image host answers from entries set up beforehand. OfflineDisk passes the same checks
 * first, with ordinary mounts tolerated, and only then calls TakeOffline. A reason for refusal
 * travels as text, where an empty string from InUse or HeldBeyondMounts means free.
 */
#include "platform/diskguard.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/driveregistry.h"
#include "platform/logsink.h"
#include "platform/passthrough.h"
#include "platform/sysfs.h"

namespace plat {

namespace {

// Cuts blanks at both ends and keeps those inside. Text that is empty or all blanks gives an empty
// string, which Guard and the serial readers treat as "no serial".
std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}


void Log(const std::string& line) { WriteLogLine(line); }

struct DiskDevs {
    std::set<std::pair<unsigned, unsigned>> devs;  // the disk and its partitions
    // The kernel's numbers for the partitions, which TakeOffline hands back to it when it drops
    // them.
    std::vector<unsigned> partitionNumbers;
    // Text for the refusal message: a bare holder name for the whole disk, "partition -> holder"
    // for one of its partitions.
    std::vector<std::string> holders;
};

// Both numbers must be there: "8:1" gives 8 and 1, while "8" alone fills major and still fails.
bool ParseDev(const std::string& text, unsigned& major, unsigned& minor) {
    return std::sscanf(text.c_str(), "%u:%u", &major, &minor) == 2;
}

// The block device behind node with its partitions and holders, from sysfs.
bool DescribeDisk(const std::string& node, DiskDevs& out, std::string& why) {
    struct stat st {};
    // stat follows symbolic links, so an alias of the device node is described by the device it
    // leads to.
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        why = node + " is not a block device";
        return false;
    }
    const unsigned maj = ::major(st.st_rdev), min = ::minor(st.st_rdev);
    out.devs.insert({maj, min});
    CSysfs sys;
    std::string disk;
    // The lookup goes by device number, not by node name, so it works for whatever path the node
    // was reached through.
    if (!sys.Resolve("dev/block/" + std::to_string(maj) + ":" + std::to_string(min), disk)) {
        why = "no sysfs entry for " + node;
        return false;
    }
    std::string attr;
    // Only a partition has this attribute in sysfs. A partition is refused because a check of it
    // alone would overlook mounts and holders on its siblings.
    if (sys.ReadAttr(disk + "/partition", attr)) {
        why = node + " is a partition, not a disk";
        return false;
    }
    for (const auto& h : sys.List(disk + "/holders")) out.holders.push_back(h);
    for (const auto& name : sys.List(disk)) {
        const std::string part = disk + "/" + name;
        unsigned long pno = 0;
        std::string dev;
        unsigned pm = 0, pn = 0;
        // The disk's directory also lists entries that are no partitions, such as "holders"; they
        // lack these attributes and are passed over.
        if (!sys.ReadNumber(part + "/partition", 10, pno) || !sys.ReadAttr(part + "/dev", dev) ||
            !ParseDev(dev, pm, pn))
            continue;
        out.devs.insert({pm, pn});
        out.partitionNumbers.push_back(static_cast<unsigned>(pno));
        for (const auto& h : sys.List(part + "/holders")) out.holders.push_back(name + " -> " + h);
    }
    return true;
}

std::vector<MountEntry> HostMounts() {
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseMountInfo(ss.str());
}

// Matches on major:minor, so the source name a file system was mounted under plays no part, and a
// mount of any partition counts as a mount of the disk.
std::vector<MountEntry> MountsOf(const DiskDevs& d) {
    std::vector<MountEntry> out;
    for (auto& m : HostMounts())
        if (d.devs.count({m.major, m.minor})) out.push_back(std::move(m));
    return out;
}

// Runs work on its own thread and waits at most timeoutMs for it. A step
// that hangs in the kernel keeps its thread, but not the port.
bool RunBounded(unsigned timeoutMs, std::function<bool(std::string&)> work, std::string& why) {
    // Shared by the caller and the worker through a shared_ptr, because after a time-out the
    // caller returns while the worker may still write its result here.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
        std::string why;
    };
    auto state = std::make_shared<State>();
    // The work is moved into the thread and must own all it uses: it can outlive the call, so a
    // reference to the caller's locals would dangle. After a time-out it may also still finish, so
    // "timed out" does not mean that nothing was changed.
    std::thread([state, work = std::move(work)] {
        std::string w;
        const bool ok = work(w);
        std::lock_guard<std::mutex> lk(state->m);
        state->ok = ok;
        state->why = std::move(w);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(state->m);
    // The predicate covers a worker that finishes before the wait begins: done is already set, and
    // the wait returns at once.
    if (!state->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return state->done; })) {
        why = "timed out after " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    why = state->why;
    return state->ok;
}

// False for a path that does not exist as well, so DiskHostFor sends such a node to the Linux
// host, where it fails with a reason.
bool IsRegularFile(const std::string& node) {
    struct stat st {};
    return ::stat(node.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Undoes the octal escapes the kernel writes for blanks in mount fields. A backslash without three
// octal digits after it is copied as it stands.
std::string UnescapeMountField(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. The index then skips the three
            // digits, and the loop's own step skips the backslash.
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

const char* GuardVerdictName(GuardVerdict v) {
    switch (v) {
        case GuardVerdict::Allowed: return "allowed";
        case GuardVerdict::NoBlockNode: return "no block node registered";
        case GuardVerdict::NoSerial: return "no serial";
        case GuardVerdict::ForeignSerial: return "another disk's serial";
        case GuardVerdict::InUse: return "in use";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that checks enum switches can point out a verdict without a name.
    return "?";
}

// Lines that do not fit the format are skipped, not reported. Fields are split at blanks first and
// unescaped afterwards; the other way round, a mount point with a space in it would fall into two
// fields.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        // id parent major:minor root mountpoint options [optional...] - fstype source super
        if (f.size() < 9) continue;
        // The number of optional fields varies, so what follows them is found from the separator.
        // In "36 35 98:0 / /mnt rw - ext4 /dev/sda1 rw" the "-" is field 6 and the source is field
        // 8. Without a separator the distance is 0 and the line is dropped.
        const auto sep = std::find(f.begin() + 6, f.end(), "-");
        if (std::distance(sep, f.end()) < 3) continue;
        MountEntry e;
        if (!ParseDev(f[2], e.major, e.minor)) continue;
        e.mountPoint = UnescapeMountField(f[4]);
        e.source = UnescapeMountField(*(sep + 2));
        out.push_back(std::move(e));
    }
    return out;
}

// The serial fills bytes 20 to 39, ten words with the two characters of each swapped: bytes "BA"
// at 20 and 21 read as "AB". The text ends at the first NUL, and the padding blanks go last.
std::string IdentifySerial(const unsigned char page[512]) {
    std::string s;
    for (int i = 20; i < 40; i += 2) {
        s += static_cast<char>(page[i + 1]);
        s += static_cast<char>(page[i]);
    }
    s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
    return Trim(s);
}

// ---- images ----

void ImageDiskHost::Register(const std::string& image, const std::string& serial) {
    // A fixed serial and a callback exclude each other, so each Register clears what the other one
    // set. Mount point, failure switch and call count of an existing entry stay.
    std::lock_guard<std::mutex> lk(lock_);
    images_[image].serial = serial;
    images_[image].serialNow = nullptr;
}

void ImageDiskHost::Register(const std::string& image, std::function<std::string()> serialNow) {
    std::lock_guard<std::mutex> lk(lock_);
    images_[image].serial.clear();
    images_[image].serialNow = std::move(serialNow);
}

void ImageDiskHost::Unregister(const std::string& image) {
    std::lock_guard<std::mutex> lk(lock_);
    images_.erase(image);
}

void ImageDiskHost::SetMountPoint(const std::string& image, const std::string& mountPoint) {
    // Creates the entry if there is none. An image known only through this call has no serial, so
    // ReadSerial still fails for it.
    std::lock_guard<std::mutex> lk(lock_);
    images_[image].mountPoint = mountPoint;
}

void ImageDiskHost::FailOffline(const std::string& image, bool fail) {
    std::lock_guard<std::mutex> lk(lock_);
    images_[image].failOffline = fail;
}

int ImageDiskHost::OfflineCalls(const std::string& image) const {
    std::lock_guard<std::mutex> lk(lock_);
    // Looks up without operator[], so asking about an unknown image answers 0 and adds no entry.
    auto it = images_.find(image);
    return it == images_.end() ? 0 : it->second.offlineCalls;
}

bool ImageDiskHost::ReadSerial(const std::string& node, std::string& serial, std::string& why) {
    std::string answer;
    std::function<std::string()> serialNow;
    {
        std::lock_guard<std::mutex> lk(lock_);
        auto it = images_.find(node);
        if (it != images_.end()) {
            answer = it->second.serial;
            serialNow = it->second.serialNow;
        }
    }
    // The drive behind the image is asked outside the table's lock: it may
    // take its own, and a slow drive must not hold up the other ports.
    if (serialNow) answer = serialNow();
    if (answer.empty()) {
        why = "image " + node + (serialNow ? " answered an empty serial" : " has no registered serial");
        return false;
    }
    serial = std::move(answer);
    return true;
}

std::string ImageDiskHost::InUse(const std::string& node) {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = images_.find(node);
    if (it == images_.end() || it->second.mountPoint.empty()) return {};
    return it->second.mountPoint == "/" ? "holds the root file system"
                                        : "mounted at " + it->second.mountPoint;
}

// An ordinary mount does not count here, since TakeOffline can remove it; the root file system
// does.
std::string ImageDiskHost::HeldBeyondMounts(const std::string& node) {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = images_.find(node);
    return it != images_.end() && it->second.mountPoint == "/" ? "holds the root file system" : std::string();
}

bool ImageDiskHost::TakeOffline(const std::string& node, unsigned, std::string& why) {
    std::lock_guard<std::mutex> lk(lock_);
    auto& img = images_[node];
    // Counted before the failure switch is looked at, so refused attempts are included.
    ++img.offlineCalls;
    if (img.failOffline) {
        why = "offline of " + node + " refused";
        return false;
    }
    // From here on InUse reports the image as free; its serial stays registered.
    img.mountPoint.clear();
    return true;
}

ImageDiskHost& DiskImages() {
    // Never destroyed: the loaded libraries (the drive watcher's among them)
    // unregister their drives' images from their own exit-time destructors,
    // which run after the program's statics are gone. One table a process,
    // so nothing is lost by keeping it to the end.
    static ImageDiskHost* const host = new ImageDiskHost;
    return *host;
}

// ---- Linux ----

bool LinuxDiskHost::ReadSerial(const std::string& node, std::string& serial, std::string& why) {
    std::shared_ptr<IPassThrough> pt;
    OpenOptions opt;
    if (HostDeviceOpener()->Open(node, opt, pt) != 0 || !pt) {
        why = "cannot open " + node;
        return false;
    }
    // One sector, matching the count of 1 in the request.
    unsigned char page[512] = {};
    AtaRequest req;
    req.current.command = 0xEC;  // IDENTIFY DEVICE
    req.current.count = 1;
    req.protocol = sat::kPioIn;
    req.dir = DataDir::FromDevice;
    req.data = page;
    req.dataLen = sizeof page;
    req.timeoutMs = 10000;
    AtaResult res;
    pt->ExecAta(req, res);
    // Both must be good: the transport can deliver the command while the drive itself reports it
    // as failed.
    if (res.scsi.status != PtStatus::Ok || res.commandFailed) {
        why = std::string("IDENTIFY through ") + node + " failed (" + PtStatusName(res.scsi.status) + ")";
        return false;
    }
    serial = IdentifySerial(page);
    if (serial.empty()) {
        why = node + " answered an empty serial";
        return false;
    }
    return true;
}

std::string LinuxDiskHost::InUse(const std::string& node) {
    DiskDevs d;
    std::string why;
    // A disk that cannot be described counts as in use, with the reason as the text, so Guard
    // refuses it.
    if (!DescribeDisk(node, d, why)) return why;
    const auto mounts = MountsOf(d);
    // All mounts are searched for the root before any other is reported, so the message names the
    // gravest use and not just the first one listed.
    for (const auto& m : mounts)
        if (m.mountPoint == "/") return "holds the root file system (" + m.source + ")";
    if (!mounts.empty()) return mounts.front().source + " mounted at " + mounts.front().mountPoint;
    if (!d.holders.empty()) return "held by " + d.holders.front();
    return {};
}

std::string LinuxDiskHost::HeldBeyondMounts(const std::string& node) {
    DiskDevs d;
    std::string why;
    if (!DescribeDisk(node, d, why)) return why;
    for (const auto& m : MountsOf(d))
        if (m.mountPoint == "/") return "holds the root file system (" + m.source + ")";
    if (!d.holders.empty()) return "held by " + d.holders.front();
    return {};
}

bool LinuxDiskHost::TakeOffline(const std::string& node, unsigned timeoutMs, std::string& why) {
    // node is captured by value because this work may go on after the caller has returned. The
    // steps run from the top down: unmount, flush, then drop the partitions, and the first failure
    // ends the sequence without undoing the earlier ones.
    return RunBounded(timeoutMs, [node](std::string& w) {
        DiskDevs d;
        if (!DescribeDisk(node, d, w)) return false;
        auto mounts = MountsOf(d);
        // Nested mounts first.
        std::sort(mounts.begin(), mounts.end(),
                  [](const MountEntry& a, const MountEntry& b) { return a.mountPoint.size() > b.mountPoint.size(); });
        for (const auto& m : mounts) {
            // Flag 0 asks for a plain unmount, neither forced nor lazy, so a file system with open
            // files fails here as busy.
            if (::umount2(m.mountPoint.c_str(), 0) != 0) {
                w = "unmount of " + m.mountPoint + ": " + std::strerror(errno);
                return false;
            }
        }
        const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            w = "open " + node + ": " + std::strerror(errno);
            return false;
        }
        bool ok = true;
        if (::fsync(fd) != 0 || ::ioctl(fd, BLKFLSBUF, 0) != 0) {
            w = "flush of " + node + ": " + std::strerror(errno);
            ok = false;
        }
        // Removes the partitions from the kernel's view only; the table on the disk is not
        // written. ENXIO means the kernel no longer has that partition, which is the result
        // wanted.
        for (unsigned pno : d.partitionNumbers) {
            if (!ok) break;
            blkpg_partition part{};
            part.pno = static_cast<int>(pno);
            blkpg_ioctl_arg arg{};
            arg.op = BLKPG_DEL_PARTITION;
            arg.datalen = sizeof part;
            arg.data = &part;
            if (::ioctl(fd, BLKPG, &arg) != 0 && errno != ENXIO) {
                w = "drop of partition " + std::to_string(pno) + " of " + node + ": " + std::strerror(errno);
                ok = false;
            }
        }
        ::close(fd);
        return ok;
    }, why);
}

IDiskHost& DiskHostFor(const std::string& node) {
    // Built on the first call and kept for the process, so the returned reference stays valid
    // between calls.
    static LinuxDiskHost linuxHost;
    if (IsRegularFile(node)) return DiskImages();
    return linuxHost;
}

namespace {

GuardVerdict Guard(int diskNumber, const std::string& identifySerial, std::string_view step, bool mountsAllowed) {
    // Every refusal passes through here, so each one is logged with step, disk and reason; Allowed
    // logs nothing.
    auto refuse = [&](GuardVerdict v, const std::string& detail) {
        Log("destructive step \"" + std::string(step) + "\" on disk " + std::to_string(diskNumber) +
            " refused: " + GuardVerdictName(v) + (detail.empty() ? "" : " (" + detail + ")"));
        return v;
    };
    std::string node;
    if (!Drives().FindPhysicalBlock(diskNumber, node) || node.empty())
        return refuse(GuardVerdict::NoBlockNode, {});
    // Both sides are trimmed before the comparison, so padding around a serial makes no mismatch.
    // An empty expected serial is refused before the drive is asked, as it would identify nothing.
    const std::string expected = Trim(identifySerial);
    if (expected.empty()) return refuse(GuardVerdict::NoSerial, "the port read no serial");
    IDiskHost& host = DiskHostFor(node);
    std::string serial, why;
    if (!host.ReadSerial(node, serial, why)) return refuse(GuardVerdict::NoSerial, why);
    if (Trim(serial) != expected)
        return refuse(GuardVerdict::ForeignSerial, node + " answers \"" + Trim(serial) +
                                                       "\", the port's drive is \"" + expected + "\"");
    // For the offline step mounts are what is about to be removed, so only the root file system
    // and holders stand in its way.
    const std::string use = mountsAllowed ? host.HeldBeyondMounts(node) : host.InUse(node);
    if (!use.empty()) return refuse(GuardVerdict::InUse, node + ": " + use);
    return GuardVerdict::Allowed;
}

}  // namespace

GuardVerdict GuardDestructive(int diskNumber, const std::string& identifySerial, std::string_view step) {
    return Guard(diskNumber, identifySerial, step, false);
}

OfflineResult OfflineDisk(int diskNumber, const std::string& identifySerial, unsigned timeoutMs) {
    // Refused means TakeOffline was never called, while Failed may leave some mounts or partitions
    // already removed. timeoutMs limits only TakeOffline, not the serial read in this check.
    if (Guard(diskNumber, identifySerial, "offline", true) != GuardVerdict::Allowed) return OfflineResult::Refused;
    std::string node, why;
    Drives().FindPhysicalBlock(diskNumber, node);
    if (!DiskHostFor(node).TakeOffline(node, timeoutMs, why)) {
        Log("offline of disk " + std::to_string(diskNumber) + " (" + node + ") failed: " + why);
        return OfflineResult::Failed;
    }
    return OfflineResult::Done;
}

}  // namespace plat
