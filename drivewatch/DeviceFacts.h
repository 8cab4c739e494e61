// What the drive watcher knows of the host's block devices before it opens
// one: the disks (and CD-ROMs) of the kernel's device tree with their
// partitions, read from sysfs attributes alone so that no udev daemon is
// needed and recorded trees stand in for a host in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/sysfs.h"

struct DrivePartition {
    std::string name;  // "sdb1"
    std::string node;  // "/dev/sdb1"
    std::string dev;   // "major:minor"
};

struct DriveFact {
    std::string name;    // the block device ("sdb", "sr0", "nvme0n1")
    std::string node;    // what the device I/O opens ("/dev/sdb")
    // What a destructive step (formatting, taking offline) works on: the
    // node itself when empty; a simulated drive's user-area file.
    std::string blockNode;
    std::string entry;   // its resolved block entry under the sysfs root
    std::string dev;     // "major:minor"
    // The kernel's sequence number of the disk (never repeated while the
    // host runs); 0 where the kernel has none, then the entry stands for it.
    std::uint64_t diskseq = 0;
    bool cdrom = false;  // a SCSI device of type 5
    bool removable = false;
    std::uint64_t sectors = 0;  // 512-byte sectors
    std::vector<DrivePartition> partitions;

    // What tells this attachment of the disk from any other.
    std::string Key() const;
};

// The facts of one block device by name; false for a partition, a virtual
// device (loop, ram, dm, md, zram) or a name the tree does not hold.
bool ReadDriveFact(const plat::CSysfs& fs, const std::string& name, DriveFact& out);

// Every disk and CD-ROM under class/block, sorted by name.
std::vector<DriveFact> EnumerateSysfsDrives(const plat::CSysfs& fs);

// The disks the host itself runs from: those holding "/", "/boot",
// "/boot/efi" (from the text of /proc/self/mountinfo) or an active swap
// area (the text of /proc/swaps), followed down through device-mapper and
// RAID slaves to the whole disks beneath. Names of whole disks.
std::set<std::string> SystemDisks(const plat::CSysfs& fs, const std::string& mountinfo, const std::string& swaps);

// The mount point of each block device with a mounted file system, by
// "major:minor" (from mountinfo text; the first mount wins).
std::vector<std::pair<std::string, std::string>> MountsByDevice(const std::string& mountinfo);

// Where the facts come from: the host's udev enumeration, or simulated
// drives.
class IDeviceSource {
public:
    virtual ~IDeviceSource() = default;
    // The disks and CD-ROMs present now that the watcher may offer: system
    // disks and nodes that cannot be opened for reading and writing left out.
    virtual std::vector<DriveFact> Enumerate() = 0;
    // Mount points by "major:minor" for volume letters.
    virtual std::vector<std::pair<std::string, std::string>> Mounts() = 0;
};

// Drops system disks and disks whose node cannot be opened read-write
// (canOpen answers for a node).
std::vector<DriveFact> OfferableDrives(std::vector<DriveFact> all, const std::set<std::string>& systemDisks,
                                       const std::function<bool(const std::string& node)>& canOpen);
