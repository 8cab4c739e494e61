// Reads of the kernel's device tree (sysfs) under an overridable root, so that
// the drive watcher's USB walk runs on /sys at a station and on recorded
// trees in tests.
//
// Every path given to these calls is relative to the root. Symbolic links are
// followed as if the root were "/": an absolute target starts at the root and
// ".." never climbs above it, so a tree cannot lead a read to a file of the
// host outside it. Nothing is kept between calls: every call asks the tree.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/processwide.h"

namespace plat {

// The root: the override (SetSysfsRoot), else $STATION_SYSFS_ROOT, else "/sys".
PLAT_PROCESS_WIDE std::string SysfsRoot();
// Overrides the root for this process; an empty text goes back to the default.
PLAT_PROCESS_WIDE void SetSysfsRoot(const std::string& hostDir);

class CSysfs {
  public:
    // A view on the process's root as it is now.
    CSysfs();
    explicit CSysfs(std::string root);
    ~CSysfs();
    CSysfs(const CSysfs&) = delete;
    CSysfs& operator=(const CSysfs&) = delete;

    const std::string& Root() const { return root_; }

    // The path of the entry with every link followed, relative to the root,
    // without leading or trailing '/' ("" is the root itself). False when a
    // component is missing or links loop.
    bool Resolve(const std::string& rel, std::string& real) const;
    // The same, one component at a time: what Resolve does where the kernel
    // cannot resolve inside a root (no openat2) or /proc is not there.
    bool ResolveByWalk(const std::string& rel, std::string& real) const;

    // The attribute's first line without surrounding blanks.
    bool ReadAttr(const std::string& rel, std::string& value) const;
    // An attribute as a number in the given base (16 for "09", 10 for "480").
    bool ReadNumber(const std::string& rel, int base, unsigned long& value) const;
    // Up to max bytes of a binary attribute.
    bool ReadBytes(const std::string& rel, std::size_t max, std::string& bytes) const;

    bool IsDir(const std::string& rel) const;
    // The names in a folder, sorted; empty when it cannot be read.
    std::vector<std::string> List(const std::string& rel) const;

  private:
    // A descriptor for rel opened inside the root, -1 on failure.
    int OpenInRoot(const std::string& rel, int flags) const;

    std::string root_;
    std::string rootReal_;  // the root's path with links resolved, from /proc
    int rootFd_ = -1;
};

// The last component of a path ("devices/.../block/sdb" gives "sdb").
std::string SysfsBaseName(const std::string& rel);
// The path without its last component ("" for a single component).
std::string SysfsParent(const std::string& rel);

// Turns a device node that a device source opens ("tarqsim3") into the name
// of its block device ("sdc"); false when the node is not the source's.
using NodeResolver = std::function<bool(const std::string& node, std::string& blockName)>;
// Adds a resolver, tried before the host's own rules, newest first. Returns
// the number to remove it by.
PLAT_PROCESS_WIDE int AddNodeResolver(NodeResolver resolver);
PLAT_PROCESS_WIDE void RemoveNodeResolver(int id);
// The block name the added resolvers give a node (newest first); false when
// none takes it. Process-wide like the list itself, so a library that loads
// with its own copy of this layer asks the resolvers the program added.
PLAT_PROCESS_WIDE bool ResolveAddedNode(const std::string& node, std::string& blockName);

// The block entry (resolved path of class/block/<name>) of a device node:
// the added resolvers first, then /dev/sdX, /dev/nvmeXnY and partitions by
// name, /dev/sgN through its SCSI device, /dev/nvmeN through its first
// namespace. False when the node leads to no block entry.
bool ResolveBlockNode(const CSysfs& fs, const std::string& node, std::string& blockEntry);

}  // namespace plat
