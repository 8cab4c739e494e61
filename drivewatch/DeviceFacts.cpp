/*
 * Turns sysfs attributes and the texts of mountinfo and swaps into the list of drives the watcher
 * may offer. EnumerateSysfsDrives builds a DriveFact for each name ReadDriveFact accepts;
 * SystemDisks separately goes from mount points and swap areas to block names and from there down
 * to whole disks; OfferableDrives then takes the second result out of the first by disk name. No
 * state is kept between calls, and an attribute that cannot be read leaves its field at the
 * default instead of failing the drive.
 */
#include "drivewatch/DeviceFacts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <sstream>

#include "platform/diskguard.h"

namespace {

// Devices of the kernel's own making that no station drive can be.
bool IsVirtualEntry(const std::string& entry) {
    // 16 is the length of the prefix; a shorter entry simply compares unequal.
    return entry.compare(0, 16, "devices/virtual/") == 0;
}


// The name of the block device a "major:minor" stands for in the tree.
std::string NameOfDev(const plat::CSysfs& fs, const std::string& dev) {
    std::string entry;
    if (!fs.Resolve("dev/block/" + dev, entry)) return std::string();
    return plat::SysfsBaseName(entry);
}

// The whole disks beneath a block device: itself, its parent for a
// partition, the slaves of a device-mapper or RAID device.
void CollectDisks(const plat::CSysfs& fs, const std::string& name, std::set<std::string>& out, int depth) {
    std::string entry;
    // The depth limit ends the recursion should slaves ever lead back to themselves; an empty or
    // unknown name adds nothing.
    if (depth > 16 || name.empty() || !fs.Resolve("class/block/" + name, entry)) return;
    auto slaves = fs.List(entry + "/slaves");
    // A stacked device is replaced by what lies under it and not inserted itself: dm-0 over sda2
    // leads to sda2, and that to sda.
    if (!slaves.empty()) {
        for (const auto& s : slaves) CollectDisks(fs, s, out, depth + 1);
        return;
    }
    std::string part;
    // Only the presence of the attribute counts. A partition's entry lies inside its disk's
    // directory, so the parent of ".../sda/sda2" names sda.
    out.insert(fs.ReadAttr(entry + "/partition", part) ? plat::SysfsBaseName(plat::SysfsParent(entry)) : name);
}

// A swap area's or mount source's block device: "/dev/<name>" when the tree
// holds the name, a device-mapper name through its dm/name, else the device
// number the host gives for the path.
std::string BlockNameOfPath(const plat::CSysfs& fs, const std::string& path, bool isFile) {
    const std::string dev = "/dev/";
    // A swap file skips the name lookup even when its path starts with /dev/, since what matters
    // is the disk that holds it.
    if (!isFile && path.compare(0, dev.size(), dev) == 0) {
        std::string name = path.substr(dev.size());
        std::string entry;
        if (name.find('/') == std::string::npos && fs.Resolve("class/block/" + name, entry)) return name;
        const std::string mapper = "mapper/";
        if (name.compare(0, mapper.size(), mapper) == 0) {
            const std::string dmName = name.substr(mapper.size());
            for (const auto& b : fs.List("class/block")) {
                std::string v;
                if (b.compare(0, 3, "dm-") == 0 && fs.ReadAttr("class/block/" + b + "/dm/name", v) && v == dmName)
                    return b;
            }
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string();
    // For a block node st_rdev is the device it stands for; for anything else st_dev is the device
    // of the file system holding the path.
    const dev_t d = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    return NameOfDev(fs, std::to_string(major(d)) + ":" + std::to_string(minor(d)));
}

}  // namespace

std::string DriveFact::Key() const {
    // The sequence number tells apart two disks that took the same name in turn. The prefixes keep
    // the two kinds of key from colliding.
    return diskseq != 0 ? "seq:" + std::to_string(diskseq) : "entry:" + entry;
}

bool ReadDriveFact(const plat::CSysfs& fs, const std::string& name, DriveFact& out) {
    std::string entry;
    // A name with a slash is refused, as it would reach beyond one entry of class/block. On this
    // and the next refusal out is left untouched.
    if (name.empty() || name.find('/') != std::string::npos || !fs.Resolve("class/block/" + name, entry)) return false;
    std::string part;
    if (fs.ReadAttr(entry + "/partition", part) || IsVirtualEntry(entry)) return false;
    // Clears what a reused object still holds, the partition list above all, as partitions are
    // appended below.
    out = DriveFact{};
    out.name = name;
    out.node = "/dev/" + name;
    out.entry = entry;
    fs.ReadAttr(entry + "/dev", out.dev);
    unsigned long v = 0;
    std::string seq;
    // Text without digits converts to 0, the same value as for a kernel that has no number.
    if (fs.ReadAttr(entry + "/diskseq", seq)) out.diskseq = std::strtoull(seq.c_str(), nullptr, 10);
    if (fs.ReadNumber(entry + "/removable", 10, v)) out.removable = v != 0;
    std::string size;
    if (fs.ReadAttr(entry + "/size", size)) out.sectors = std::strtoull(size.c_str(), nullptr, 10);
    // The SCSI device holds the disk under block/<name>; its type 5 is an
    // optical drive.
    const std::string scsi = plat::SysfsParent(plat::SysfsParent(entry));
    out.cdrom = fs.ReadNumber(scsi + "/type", 10, v) && v == 5;
    for (const auto& child : fs.List(entry)) {
        // Partitions carry the disk's name plus a suffix (sdb, sdb1), which rules out directories
        // such as queue; the partition attribute then decides.
        if (child.compare(0, name.size(), name) != 0 || child.size() == name.size()) continue;
        if (!fs.ReadAttr(entry + "/" + child + "/partition", part)) continue;
        DrivePartition p{child, "/dev/" + child, std::string()};
        fs.ReadAttr(entry + "/" + child + "/dev", p.dev);
        out.partitions.push_back(std::move(p));
    }
    return true;
}

std::vector<DriveFact> EnumerateSysfsDrives(const plat::CSysfs& fs) {
    std::vector<DriveFact> out;
    for (const auto& name : fs.List("class/block")) {
        DriveFact f;
        if (ReadDriveFact(fs, name, f)) out.push_back(std::move(f));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> MountsByDevice(const std::string& mountinfo) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point;
        // Spaces inside a path are written as octal escapes, so splitting at blanks is sound only
        // before the field is unescaped.
        if (!(f >> id >> parent >> dev >> root >> point)) continue;
        if (dev.compare(0, 2, "0:") == 0) continue;  // no block device behind it
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == dev; });
        if (!seen) out.emplace_back(dev, plat::UnescapeMountField(point));
    }
    return out;
}

std::set<std::string> SystemDisks(const plat::CSysfs& fs, const std::string& mountinfo, const std::string& swaps) {
    std::set<std::string> out;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point, rest, source;
        if (!(f >> id >> parent >> dev >> root >> point)) continue;
        point = plat::UnescapeMountField(point);
        if (point != "/" && point != "/boot" && point != "/boot/efi") continue;
        std::string name = NameOfDev(fs, dev);
        if (name.empty()) {
            // Trees without dev/block: the mount source after the separator.
            while (f >> rest && rest != "-") {
            }
            // The field after "-" is the file system type, read into rest and dropped; the source
            // follows it. File systems with an anonymous number such as 0:35 come this way too.
            if (f >> rest >> source) name = BlockNameOfPath(fs, plat::UnescapeMountField(source), false);
        }
        CollectDisks(fs, name, out, 0);
    }
    std::istringstream sw(swaps);
    std::getline(sw, line);  // the heading
    while (std::getline(sw, line)) {
        std::istringstream f(line);
        std::string path, type;
        if (!(f >> path >> type)) continue;
        CollectDisks(fs, BlockNameOfPath(fs, plat::UnescapeMountField(path), type == "file"), out, 0);
    }
    return out;
}

std::vector<DriveFact> OfferableDrives(std::vector<DriveFact> all, const std::set<std::string>& systemDisks,
                                       const std::function<bool(const std::string& node)>& canOpen) {
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const DriveFact& f) {
                                 // A system disk is dropped before canOpen is asked, so its node
                                 // is not opened here. Without a canOpen function the other disks
                                 // stay.
                                 return systemDisks.count(f.name) != 0 || (canOpen && !canOpen(f.node));
                             }),
              all.end());
    return all;
}
