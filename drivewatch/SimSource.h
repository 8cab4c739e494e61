// Simulated drives as the drive watcher's device source: each drive of a
// controller family stands on a block device of a recorded sysfs tree (so
// port location walks the tree to it), under a node of its own that the
// process's device opener serves. Attaching and detaching post
// WM_DEVICECHANGE to the monitored window as a host's monitor would.
//
// A drive-set file (named by STATION_SIM_DRIVES) lets the station itself run
// on simulated drives:
//   tree <sysfs tree folder>
//   drive <family> <folder of the drive's FlashModel.ini, example:<name>, or -> <seed> <tree disk> [boot] [failing] [clean] [timed] [bridge[:<function>]] [kept:<name>]
// example:<name> builds the flash of that example drive (drivewatch/ExampleDrives.h)
// with its defects drawn from the seed. A failing main-controller drive
// reports failure for every erase command (a drive that fails its scan). A
// clean one has no seeded faults in its flash, neither bad columns nor
// factory-bad blocks (its wear stays): every erase passes and what it
// programs reads back as written, as the whole production flow asks. A
// timed one's dies take their operations' NAND time on the station clock
// (outside/RamPindrel/NandModel.h Timing), as a real drive's would. A
// drive with a bridge stands behind a simulated USB bridge chip, blank and
// waiting for its boot image, in the file of its node under the tool root
// (outside/JMFWUpdateDll/BridgeChipState.h); bridge:<function> gives it a
// chip that refuses every call of that library function.
// A kept:<name> main-controller drive comes back as it went: its state is
// kept under the station (drivewatch/KeptDrive.h, sim/kept/<name>/), saved
// when it leaves (the program's end, a detach) and taken when it arrives,
// so a drive produced in one job is a produced drive in the next; one that
// has no state yet starts fresh. A name is kept by one drive of a set.
// Relative folders are taken from the file's folder (a set copied out of the
// station names its tree by an absolute path); '#' starts a comment.
// Families: tarq, lorb, usbdisk, xarn, fenn, nvme.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deviceio/sim/TarqSimDrive.h"
#include "drivewatch/DeviceFacts.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "platform/message.h"
#include "platform/passthrough.h"

enum class SimFamily { Tarq, Lorb, UsbDisk, Xarn, Fenn, Nvme };

// The family by its drive-set name; false for an unknown name.
bool ParseSimFamily(const std::string& name, SimFamily& out);

struct SimDriveSpec {
    SimFamily family = SimFamily::Tarq;
    std::string modelFolder;  // host path; empty: the simulator's default flash
    std::string example;      // example drive whose flash it has (then no folder)
    std::uint64_t seed = 0;
    std::string treeDisk;     // block device of the tree it stands on ("sdb")
    bool boot = false;        // starts in its boot loader
    bool failing = false;     // its erase commands fail
    bool clean = false;       // no bad columns or factory-bad blocks in its flash
    bool timed = false;       // its NAND operations take their time
    bool bridge = false;      // stands behind a simulated USB bridge chip
    std::string bridgeRefuses;  // a library function its bridge refuses
    std::string kept;           // the name its state is kept under; empty: none
};

struct SimDriveSet {
    std::string tree;  // host path of the sysfs tree
    std::vector<SimDriveSpec> drives;
};

// Reads a drive-set file. False with the reason and line for a bad one: a
// line it does not know, a disk named twice, a tree folder that is not there.
bool LoadSimDriveSet(const std::string& path, SimDriveSet& out, std::string& why);

// The flash model of a main-controller drive of a set that names an example
// drive or a model folder: the example's seeded defects or the folder's
// model with the set's seed, without bad columns and factory-bad blocks when
// clean. False with the
// reason when there is no such example or the folder holds no model.
bool SimDriveSetup(const SimDriveSpec& spec, pindrel::ModelSetup& out, std::string& why);

// The serial number a simulated drive on a port carries.
std::string SimulatedSerial(BYTE port);
// A simulated main-controller drive with its flash in the model; null and
// the reason when the model cannot be built.
std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(const pindrel::ModelSetup& setup, BYTE port,
                                                    std::string* why = nullptr);

// A drive of a set that is not put there, and why: a kept drive whose kept
// state cannot be taken (cut short, damaged, of another part) is refused at
// once, the rest of the set coming all the same. Its state stays as it is.
struct SimDriveLeftOut {
    std::size_t index = 0;  // its place among the set's drives, from 0
    std::string treeDisk;
    std::string why;
};
// The drives that the set attached last in this process left out; false
// until a set is in.
bool SimDrivesLeftOut(std::vector<SimDriveLeftOut>& out);

class CSimSource final : public IDeviceSource {
public:
    // Opens a drive's pass-through object for a node.
    using Opener = std::function<std::shared_ptr<plat::IPassThrough>(const std::string& node)>;

    // Serves the nodes of its drives through the process's device opener
    // (others go on to the opener installed before) and resolves them to the
    // tree's block devices, until destroyed.
    explicit CSimSource(std::string treeRoot);
    ~CSimSource() override;
    CSimSource(const CSimSource&) = delete;
    CSimSource& operator=(const CSimSource&) = delete;

    std::vector<DriveFact> Enumerate() override;
    // The mount points of the attached drives that have one.
    std::vector<std::pair<std::string, std::string>> Mounts() override;

    // Puts a drive on a block device of the tree; its node, or "" when the
    // tree has no such disk or one stands there already.
    std::string Attach(const std::string& treeDisk, Opener open);
    // keptFolder: the drive's state is kept there (its user area is taken
    // from there now, and all of it saved there when the drive leaves).
    std::string AttachTarq(const std::string& treeDisk, std::shared_ptr<TarqSim::TarqSimDrive> drive,
                           const std::string& keptFolder = std::string());
    std::string AttachPassThrough(const std::string& treeDisk, std::shared_ptr<plat::IPassThrough> device);
    // Builds and attaches the drives of a set; false with the reason at the
    // first that fails (those before stay attached). A kept drive whose
    // state cannot be taken is left out (SimDrivesLeftOut), not a failure.
    bool AttachSet(const SimDriveSet& set, std::string& why);
    // The same on a thread of its own: the drives are built while the
    // program goes on starting (the watcher's first scan settles for a while
    // before it looks), as real drives stand plugged in before the program
    // starts. Looking for drives (Enumerate, Mounts, a node's opening,
    // Detach, Mount) waits until the set is in; attaching it posts nothing,
    // the window set meanwhile takes effect once it is in. A set that fails
    // is logged, with the drives before the failing one attached.
    void AttachSetInBackground(SimDriveSet set);
    // Takes the drive off the block device; false when none stands there.
    bool Detach(const std::string& treeDisk);
    // Mounts the whole disk of an attached drive (a volume the watcher gives
    // a letter); false when no drive stands there. Detaching unmounts it.
    bool Mount(const std::string& treeDisk, const std::string& mountPoint);

    // Where attach and detach post WM_DEVICECHANGE (nullptr: nowhere).
    void SetWindow(HWND hWnd);
    const std::string& TreeRoot() const { return m_root; }

private:
    class NodeOpener;
    struct Placed {
        std::string node;
        std::uint64_t diskseq = 0;
        Opener open;
        std::string dev;         // "major:minor" of the tree's disk, or one of ours
        std::string mountPoint;  // empty: not mounted
        std::string blockNode;   // the drive's user-area file; empty: none
        std::shared_ptr<TarqSim::TarqSimDrive> tarq;  // a main-controller drive
        std::string kept;        // the folder its state is kept in; empty: none
    };
    // Saves the kept state of a placed drive (a line in the log when it
    // cannot be saved: the state before stays).
    static void SaveKept(const std::string& treeDisk, const Placed& p);
    // AttachSet, with the drives it leaves out.
    bool AttachSetLeavingOut(const SimDriveSet& set, std::vector<SimDriveLeftOut>& leftOut, std::string& why);
    // Writes what the drives did for the station (see kSimAccountEnv).
    void WriteAccount(const std::string& path) const;
    // Gives a main-controller drive its user area in a file of the station's
    // disk-image folder (plat::DiskImageDir: the next start clears what a
    // killed run left there), registered as a disk image under the drive's
    // serial, so that formatting reaches the sectors the drive serves; empty
    // when there is no folder for it.
    // A kept drive's image starts as its kept user area (keptFolder).
    std::string UserAreaFile(const std::string& treeDisk, TarqSim::TarqSimDrive& drive,
                             const std::string& keptFolder = std::string());

    std::shared_ptr<plat::IPassThrough> OpenNode(const std::string& node);
    // Returns once a set attached in the background is in.
    void WaitForSet();

    std::string m_root;
    int m_resolver = -1;
    std::shared_ptr<plat::IDeviceOpener> m_previous;
    std::shared_ptr<NodeOpener> m_opener;

    mutable std::mutex m_lock;
    std::map<std::string, Placed> m_placed;  // by tree disk; guarded by m_lock
    std::uint64_t m_nextSeq = 1000;          // guarded by m_lock
    int m_nextNode = 0;                      // guarded by m_lock
    HWND m_hWnd = nullptr;                   // guarded by m_lock
    bool m_setPending = false;               // guarded by m_lock
    HWND m_windowAfterSet = nullptr;         // guarded by m_lock
    std::condition_variable m_setIn;
    std::thread m_setBuilder;
};

// A source without drives.
class CEmptySource final : public IDeviceSource {
public:
    std::vector<DriveFact> Enumerate() override { return {}; }
    std::vector<std::pair<std::string, std::string>> Mounts() override { return {}; }
};

// Set (to any text) in every test process and what it starts: the host's
// drives are then never offered unless kHostDrivesEnv is "1" as well, which
// only a test that means the host's drives sets.
constexpr char kTestHarnessEnv[] = "STATION_TEST_HARNESS";
// When set, names a file a simulated source writes when it goes, for a
// benchmark that takes the drives' own work off the station's CPU:
//   drives <main-controller drives>
//   served_cpu_ns <CPU of the station's threads inside those drives' commands>
//   nand_us <the NAND time their flash models counted>
constexpr char kSimAccountEnv[] = "STATION_SIM_ACCOUNT";
constexpr char kHostDrivesEnv[] = "STATION_HOST_DRIVES";

// The host's source, or the simulated one of the drive-set file that
// STATION_SIM_DRIVES names (null with the reason when that file is bad); the
// simulated drives come in on a thread of their own (AttachSetInBackground).
// Under the test harness the host's source is refused: an empty source
// comes instead, with the reason.
std::unique_ptr<IDeviceSource> MakeDeviceSource(std::string& why);
