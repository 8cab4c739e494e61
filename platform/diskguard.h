// The check before a step that can destroy a disk's contents (formatting,
// taking it offline, releasing every sector), and taking a disk offline.
//
// A disk is named by its number, and a number can denote another disk after a
// close and reopen. So a destructive step runs only when the disk registered
// under the number (its block node, driveregistry.h) answers now with the
// serial the port's command object reads now, and when nothing on it is
// mounted or used by another device (a volume manager, a mapping that may hold
// the root file system). Anything else refuses the step and logs why.
//
// Block nodes that are regular files are disk images: their serial and mount
// table come from the image table below, so tests run the same path without a
// device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processwide.h"

namespace plat {

enum class GuardVerdict {
    Allowed,
    NoBlockNode,    // nothing registered under the number
    NoSerial,       // the disk did not answer with a serial, or none was given
    ForeignSerial,  // the disk is another one than the port's
    InUse,          // mounted, or held by another device
};
const char* GuardVerdictName(GuardVerdict v);

// One line of the mount table (/proc/self/mountinfo layout).
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint;
    std::string source;
};
// A path field of the mount table or /proc/swaps, which write blanks, tabs,
// newlines and backslashes as \ooo.
std::string UnescapeMountField(std::string_view s);
// The entries of a mountinfo text; lines that do not parse are skipped.
// Escaped blanks (\040 and the like) in the paths are decoded.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// An ATA IDENTIFY page's serial (words 10-19, byte pairs swapped) without
// surrounding blanks.
std::string IdentifySerial(const unsigned char page[512]);

// What a destructive step needs of the host for one block node.
class IDiskHost {
  public:
    virtual ~IDiskHost() = default;
    virtual bool ReadSerial(const std::string& node, std::string& serial, std::string& why) = 0;
    // Empty when nothing on the disk is in use; otherwise what is.
    virtual std::string InUse(const std::string& node) = 0;
    // The part of that no unmount can free: the root file system on the
    // disk, or another device holding it. Empty when there is none.
    virtual std::string HeldBeyondMounts(const std::string& node) = 0;
    // Unmounts what is mounted from the disk, flushes it and drops its
    // partition nodes, within timeoutMs.
    virtual bool TakeOffline(const std::string& node, unsigned timeoutMs, std::string& why) = 0;
};

// Disk images standing in for disks: a serial registered per image path, a
// mount table that tests set, offline calls recorded and failing on demand.
class ImageDiskHost : public IDiskHost {
  public:
    void Register(const std::string& image, const std::string& serial);
    // The image answers with what serialNow gives when asked, as a disk
    // answers IDENTIFY with the serial it holds at that moment (a drive that
    // was produced, or given another serial, no longer answers its first
    // one). serialNow is called without the table's lock held.
    void Register(const std::string& image, std::function<std::string()> serialNow);
    void Unregister(const std::string& image);
    // A mount point of the image ("/" for the root file system); empty: none.
    void SetMountPoint(const std::string& image, const std::string& mountPoint);
    void FailOffline(const std::string& image, bool fail);
    // How often the image was taken offline (successfully or not).
    int OfflineCalls(const std::string& image) const;

    bool ReadSerial(const std::string& node, std::string& serial, std::string& why) override;
    std::string InUse(const std::string& node) override;
    std::string HeldBeyondMounts(const std::string& node) override;
    bool TakeOffline(const std::string& node, unsigned timeoutMs, std::string& why) override;

  private:
    struct Image {
        std::string serial;
        std::function<std::string()> serialNow;
        std::string mountPoint;
        bool failOffline = false;
        int offlineCalls = 0;
    };
    mutable std::mutex lock_;
    std::map<std::string, Image> images_;
};

// Real block devices: the serial by ATA IDENTIFY through SG_IO, the mount
// table of /proc/self/mountinfo, partitions and holders from sysfs.
class LinuxDiskHost : public IDiskHost {
  public:
    bool ReadSerial(const std::string& node, std::string& serial, std::string& why) override;
    std::string InUse(const std::string& node) override;
    std::string HeldBeyondMounts(const std::string& node) override;
    bool TakeOffline(const std::string& node, unsigned timeoutMs, std::string& why) override;
};

PLAT_PROCESS_WIDE ImageDiskHost& DiskImages();
// The image table for a regular file, the Linux host otherwise.
IDiskHost& DiskHostFor(const std::string& node);

// The check itself. step names the step in the log line of a refusal.
GuardVerdict GuardDestructive(int diskNumber, const std::string& identifySerial,
                              std::string_view step);

enum class OfflineResult { Done, Refused, Failed };
// Takes the disk offline, after the check; a refusal or a failure is logged.
// Mounted partitions do not refuse it, as unmounting them is its job; the
// root file system and a holding device do.
OfflineResult OfflineDisk(int diskNumber, const std::string& identifySerial, unsigned timeoutMs);

}  // namespace plat
