// Where the station's drive names lead on this host. The station addresses a
// drive by its disk number ("physical drive n", with CD-ROM number n as the
// fall-back) or by a drive letter (a volume); the drive watcher fills this
// registry from sysfs as drives come and go, tests fill it by hand.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/processwide.h"

namespace plat {

struct VolumeNodes {
    std::string volume;      // the volume's block node ("/dev/sdb1"); what a lock holds
    std::string disk;        // the node that takes pass-through for it ("/dev/sg2"); empty: the volume node
    std::string mountPoint;  // where its file system is mounted (a board volume's driver file lives there)
};

class IDriveRegistry {
  public:
    virtual ~IDriveRegistry() = default;
    // Each gives false when nothing is known under the number or letter.
    virtual bool FindPhysical(int number, std::string& node) const = 0;
    virtual bool FindCdrom(int number, std::string& node) const = 0;
    // Letters are taken without regard to case.
    virtual bool FindVolume(char letter, VolumeNodes& out) const = 0;
};

// The registry in memory; safe to fill from one thread while others look up.
class DriveRegistry : public IDriveRegistry {
  public:
    bool FindPhysical(int number, std::string& node) const override;
    bool FindCdrom(int number, std::string& node) const override;
    bool FindVolume(char letter, VolumeNodes& out) const override;

    void SetPhysical(int number, const std::string& node);
    // The block node of the same disk ("/dev/sdb", or an image file in tests):
    // what a destructive step (formatting, taking offline) works on and checks.
    // Removing the physical entry removes it too.
    void SetPhysicalBlock(int number, const std::string& blockNode);
    bool FindPhysicalBlock(int number, std::string& blockNode) const;
    void SetCdrom(int number, const std::string& node);
    void SetVolume(char letter, const VolumeNodes& nodes);
    void RemovePhysical(int number);
    void RemoveCdrom(int number);
    void RemoveVolume(char letter);
    void Clear();

  private:
    mutable std::mutex lock_;
    std::map<int, std::string> physical_;
    std::map<int, std::string> physicalBlock_;
    std::map<int, std::string> cdrom_;
    std::map<char, VolumeNodes> volumes_;
};

// The process-wide registry the device-I/O classes consult; one per process,
// shared with the libraries that format or take a disk offline by number.
PLAT_PROCESS_WIDE DriveRegistry& Drives();

}  // namespace plat
