// The recorded device trees of tests/data/sysfs (scripts/gen_sysfs_fixtures.py)
// and the disk numbers that lead to their disks.
#pragma once

#include <string>
#include <vector>

#include "platform/driveregistry.h"
#include "platform/sysfs.h"

namespace testsupport {

inline std::string SysfsTree(const std::string& name) { return std::string(STATION_TEST_DATA) + "/sysfs/" + name; }

// Puts the given block devices under disk numbers 0, 1, ... of the drive
// registry ("/dev/<name>"), and makes the tree the process's root, for the
// life of the object.
class TreeDisks {
  public:
    TreeDisks(const std::string& tree, const std::vector<std::string>& disks) : names_(disks) {
        plat::SetSysfsRoot(SysfsTree(tree));
        for (std::size_t i = 0; i < disks.size(); ++i) plat::Drives().SetPhysical(static_cast<int>(i), "/dev/" + disks[i]);
    }
    ~TreeDisks() {
        for (std::size_t i = 0; i < names_.size(); ++i) plat::Drives().RemovePhysical(static_cast<int>(i));
        plat::SetSysfsRoot(std::string());
    }
    TreeDisks(const TreeDisks&) = delete;
    TreeDisks& operator=(const TreeDisks&) = delete;

    int Number(const std::string& disk) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == disk) return static_cast<int>(i);
        return -1;
    }

  private:
    std::vector<std::string> names_;
};

}  // namespace testsupport
