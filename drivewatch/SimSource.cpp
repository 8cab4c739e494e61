#include "drivewatch/SimSource.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <system_error>
#include <thread>
#include <fstream>
#include <map>
#include <sstream>

#include "deviceio/sim/SimNvme.h"
#include "platform/diskguard.h"
#include "outside/JMFWUpdateDll/BridgeChipState.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "platform/sidebyside.h"
#include "platform/sysfs.h"
#include "platform/tempdir.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "drivewatch/ProjectTable.h"
#include "drivewatch/ExampleDrives.h"
#include "drivewatch/KeptDrive.h"
#include "platform/processnotes.h"
#include "drivewatch/UdevSource.h"

namespace {

const std::string kNodePrefix = "simdisk";
// The command group of the main controller's block erase.
constexpr int kEraseGroup = 0x52;

std::string FolderOf(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? std::string(".") : path.substr(0, pos);
}

std::string FromFolder(const std::string& folder, const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : folder + "/" + path;
}

// Keeps the code of this source's drives loaded for the rest of the process,
// so that a thread the process does not wait for may still run it; false when
// that cannot be made sure.
bool KeepCodeLoaded() {
    static const bool kept = [] {
        Dl_info info{};
        link_map* map = nullptr;
        if (dladdr1(reinterpret_cast<void*>(&KeepCodeLoaded), &info, reinterpret_cast<void**>(&map),
                    RTLD_DL_LINKMAP) == 0 ||
            map == nullptr)
            return false;
        // The program itself is never unloaded.
        if (map->l_name == nullptr || map->l_name[0] == '\0') return true;
        return dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    return kept;
}

// A drive's user-area file goes with the drive (its open file lives on with
// the drive until the drive is freed).
void DropUserAreaFile(const std::string& image) {
    if (image.empty()) return;
    plat::DiskImages().Unregister(image);
    std::remove(image.c_str());
}

}  // namespace

namespace {

bool PutBridgeChip(const std::string& node, const std::string& refuses, std::string& why) {
    // A new bridge, blank: it waits in its loader for a boot image.
    bridgesim::CBridgeChipState chip = bridgesim::NewChip("BR577/8 SIM");
    chip.codeMode = 1;
    chip.fwVersion = "internal";
    if (!refuses.empty()) chip.faults[refuses] = {-1, 0};
    const std::string path = bridgesim::ChipFilePath(plat::ToolRoot(), node);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bridgesim::FormatChipState(chip);
    out.flush();
    if (!out) {
        why = "cannot write the bridge chip " + path;
        return false;
    }
    return true;
}

}  // namespace

bool ParseSimFamily(const std::string& name, SimFamily& out) {
    static const std::pair<const char*, SimFamily> kNames[] = {
        {"tarq", SimFamily::Tarq}, {"lorb", SimFamily::Lorb}, {"usbdisk", SimFamily::UsbDisk},
        {"xarn", SimFamily::Xarn}, {"fenn", SimFamily::Fenn}, {"nvme", SimFamily::Nvme},
    };
    for (const auto& [n, f] : kNames) {
        if (name == n) {
            out = f;
            return true;
        }
    }
    return false;
}

bool LoadSimDriveSet(const std::string& path, SimDriveSet& out, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    out = SimDriveSet{};
    const std::string folder = FolderOf(path);
    std::string line;
    std::string treeWhere;                   // the tree line, as a refusal names it
    bool treeRelative = false;
    std::map<std::string, int> diskLines;  // tree disk: the line that names it
    std::map<std::string, int> keptLines;  // kept name: the line that names it
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream f(line);
        std::string word;
        if (!(f >> word)) continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (word == "tree") {
            std::string tree;
            if (!(f >> tree)) {
                why = where + "tree without a folder";
                return false;
            }
            out.tree = FromFolder(folder, tree);
            treeWhere = where;
            treeRelative = tree[0] != '/';
        } else if (word == "drive") {
            std::string family, model, seed, disk, flag;
            SimDriveSpec d;
            if (!(f >> family >> model >> seed >> disk) || !ParseSimFamily(family, d.family)) {
                why = where + "expected: drive <tarq|lorb|usbdisk|xarn|fenn|nvme> <model folder|example:<name>|-> <seed> <tree disk> [boot] [failing] [clean] [bridge[:<function>]] [kept:<name>]";
                return false;
            }
            char* end = nullptr;
            d.seed = std::strtoull(seed.c_str(), &end, 0);
            if (end == seed.c_str() || *end != '\0') {
                why = where + "seed is not a number: " + seed;
                return false;
            }
            if (model.rfind("example:", 0) == 0) {
                d.example = model.substr(8);
                if (exampledrive::FindExampleDrive(d.example) == nullptr) {
                    why = where + "no example drive " + d.example;
                    return false;
                }
            } else if (model != "-") {
                d.modelFolder = FromFolder(folder, model);
            }
            // A disk of the tree holds one drive: a second one named there
            // could not come in, and the port of the first would fail.
            if (const auto [first, added] = diskLines.emplace(disk, number); !added) {
                why = where + "disk " + disk + " is named twice (line " + std::to_string(first->second) +
                      " names it first)";
                return false;
            }
            d.treeDisk = disk;
            while (f >> flag) {
                if (flag == "boot") {
                    d.boot = true;
                } else if (flag == "failing") {
                    d.failing = true;
                } else if (flag == "clean") {
                    d.clean = true;
                } else if (flag == "timed") {
                    d.timed = true;
                } else if (flag == "bridge" || flag.rfind("bridge:", 0) == 0) {
                    d.bridge = true;
                    d.bridgeRefuses = flag.size() > 7 ? flag.substr(7) : std::string();
                } else if (flag.rfind("kept:", 0) == 0) {
                    d.kept = flag.substr(5);
                    if (!keptdrive::ValidKeptName(d.kept)) {
                        why = where + "a kept drive's name is letters, digits, '.', '_' and '-' (not first '.'): " +
                              d.kept;
                        return false;
                    }
                    if (d.family != SimFamily::Tarq || model == "-") {
                        why = where + "only a tarq drive with its flash (example:<name> or a model folder) can be kept: " + flag;
                        return false;
                    }
                    // Two drives cannot come back as one.
                    if (const auto [first, added] = keptLines.emplace(d.kept, number); !added) {
                        why = where + "kept drive " + d.kept + " is named twice (line " +
                              std::to_string(first->second) + " names it first)";
                        return false;
                    }
                } else {
                    why = where + "unknown flag " + flag;
                    return false;
                }
            }
            out.drives.push_back(std::move(d));
        } else {
            why = where + "unknown line " + word;
            return false;
        }
    }
    if (out.tree.empty()) {
        why = path + ": no tree line";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(out.tree, ec)) {
        why = treeWhere + "no tree folder " + out.tree +
              (treeRelative ? " (a relative folder is taken from the drive set's own folder)" : "");
        return false;
    }
    return true;
}

std::string SimulatedSerial(BYTE port) {
    char serial[17];
    std::snprintf(serial, sizeof serial, "TQSIMPORT%07u", static_cast<unsigned>(port));
    return serial;
}

bool SimDriveSetup(const SimDriveSpec& d, pindrel::ModelSetup& out, std::string& why) {
    if (!d.example.empty()) {
        const exampledrive::ExampleDrive* example = exampledrive::FindExampleDrive(d.example);
        if (example == nullptr) {
            why = "no example drive " + d.example;
            return false;
        }
        out = exampledrive::ExampleModelSetup(*example, d.seed);
    } else {
        out = pindrel::ModelSetup{};
        if (!pindrel::ReadSetupFile(d.modelFolder, out, why)) {
            why = d.modelFolder + ": " + why;
            return false;
        }
        out.params.seed = d.seed;
    }
    if (d.clean)
        for (auto& die : out.defects) {
            die.badColumns.clear();
            die.factoryBad.clear();
        }
    out.params.timing.enabled = d.timed;
    return true;
}

// A station's drive serves run after run for as long as the program runs:
// only its latest requests are kept for a look at what it was last sent.
constexpr std::size_t kSimDriveLogKept = 4096;

std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(const pindrel::ModelSetup& setup, BYTE port, std::string* why) {
    std::shared_ptr<pindrel::CNandModel> model = pindrel::BuildModel(setup, why);
    if (!model) return nullptr;
    TarqSim::DriveConfig config;
    config.serial = SimulatedSerial(port);
    auto drive = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(model));
    drive->LimitLog(kSimDriveLogKept);
    return drive;
}

// Serves the source's nodes; the rest goes to the opener installed before.
class CSimSource::NodeOpener : public plat::IDeviceOpener {
public:
    NodeOpener(CSimSource* owner, std::shared_ptr<plat::IDeviceOpener> previous)
        : m_owner(owner), m_previous(std::move(previous)) {}
    DWORD Open(const std::string& node, const plat::OpenOptions& opt,
               std::shared_ptr<plat::IPassThrough>& out) override {
        if (node.compare(0, kNodePrefix.size(), kNodePrefix) == 0) {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_owner == nullptr) return ERROR_FILE_NOT_FOUND;
            out = m_owner->OpenNode(node);
            return out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        }
        return m_previous ? m_previous->Open(node, opt, out) : ERROR_FILE_NOT_FOUND;
    }
    // The source is going: its nodes are found no more (the opener itself
    // may outlive it in the hands of an open in flight).
    void Forget() {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    CSimSource* m_owner;
    std::shared_ptr<plat::IDeviceOpener> m_previous;
};

CSimSource::CSimSource(std::string treeRoot) : m_root(std::move(treeRoot)) {
    // Asked here, while the library is surely loaded, not while it may be
    // going.
    KeepCodeLoaded();
    m_previous = plat::DeviceOpener();
    m_opener = std::make_shared<NodeOpener>(this, m_previous);
    plat::SetDeviceOpener(m_opener);
    m_resolver = plat::AddNodeResolver([this](const std::string& node, std::string& name) {
        std::lock_guard<std::mutex> lk(m_lock);
        for (const auto& [disk, p] : m_placed) {
            if (p.node == node) {
                name = disk;
                return true;
            }
        }
        return false;
    });
}

CSimSource::~CSimSource() {
    if (m_setBuilder.joinable()) m_setBuilder.join();
    plat::RemoveNodeResolver(m_resolver);
    m_opener->Forget();
    if (plat::DeviceOpener() == m_opener) plat::SetDeviceOpener(m_previous);
    if (const char* account = std::getenv(kSimAccountEnv); account != nullptr && *account != '\0')
        WriteAccount(account);
    // A drive's flash is memory alone, tens of megabytes of small pages, and
    // freeing it page by page held up the program's end by some milliseconds
    // a drive. It is freed on a thread of its own, which the process does not
    // wait for when it ends: the memory goes with the process then. Only a
    // kept drive's state is written when it goes, the drives side by side.
    {
        std::vector<std::pair<std::string, const Placed*>> kept;
        for (const auto& [disk, p] : m_placed)
            if (p.tarq && !p.kept.empty()) kept.emplace_back(disk, &p);
        plat::ForEachSideBySide(kept.size(), std::max(1u, std::thread::hardware_concurrency()),
                                [&](std::size_t i) { SaveKept(kept[i].first, *kept[i].second); });
    }
    for (const auto& [disk, p] : m_placed) DropUserAreaFile(p.blockNode);
    auto placed = std::make_unique<std::map<std::string, Placed>>();
    placed->swap(m_placed);
    if (placed->empty() || !KeepCodeLoaded()) return;
    try {
        std::thread([gone = std::move(placed)]() mutable { gone.reset(); }).detach();
    } catch (const std::system_error&) {
        // No thread: they go here.
    }
}

void CSimSource::SaveKept(const std::string& treeDisk, const Placed& p) {
    std::string why;
    if (keptdrive::SaveKeptDrive(p.kept, *p.tarq, p.blockNode, why))
        plat::WriteLogLine("simulated drives: " + treeDisk + " kept in " + p.kept);
    else
        plat::WriteLogLine("simulated drives: " + treeDisk + " could not be kept, " + p.kept +
                           " holds the state before: " + why);
}

void CSimSource::WriteAccount(const std::string& path) const {
    std::uint64_t drives = 0, cpuNs = 0, nandUs = 0, commands = 0;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        for (const auto& [disk, p] : m_placed) {
            if (!p.tarq) continue;
            ++drives;
            cpuNs += p.tarq->ServedCpuNs();
            commands += p.tarq->ServedCommands();
            if (auto* model = dynamic_cast<TarqSim::ModelNandStore*>(&p.tarq->Nand()))
                nandUs += model->Model().TotalTimeUs();
        }
    }
    std::ofstream out(path, std::ios::trunc);
    out << "drives " << drives << "\nserved_cpu_ns " << cpuNs << "\nnand_us " << nandUs << "\ncommands " << commands << "\n";
    if (!out) plat::WriteLogLine("simulated drives: cannot write " + path);
}

void CSimSource::AttachSetInBackground(SimDriveSet set) {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_setPending = true;
        m_windowAfterSet = m_hWnd;
        m_hWnd = nullptr;
    }
    auto attach = [this, set = std::move(set)] {
        std::string why;
        if (!AttachSet(set, why)) plat::WriteLogLine("simulated drives: the set is not all in: " + why);
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_hWnd = m_windowAfterSet;
            m_setPending = false;
        }
        m_setIn.notify_all();
    };
    try {
        m_setBuilder = std::thread(attach);
    } catch (const std::system_error&) {
        attach();
    }
}

void CSimSource::WaitForSet() {
    std::unique_lock<std::mutex> lk(m_lock);
    m_setIn.wait(lk, [this] { return !m_setPending; });
}

std::shared_ptr<plat::IPassThrough> CSimSource::OpenNode(const std::string& node) {
    WaitForSet();
    Opener open;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        for (const auto& [disk, p] : m_placed)
            if (p.node == node) open = p.open;
    }
    return open ? open(node) : nullptr;
}

std::vector<DriveFact> CSimSource::Enumerate() {
    WaitForSet();
    plat::CSysfs fs(m_root);
    std::map<std::string, Placed> placed;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        placed = m_placed;
    }
    std::vector<DriveFact> out;
    for (const auto& [disk, p] : placed) {
        DriveFact f;
        if (!ReadDriveFact(fs, disk, f)) continue;
        f.node = p.node;
        f.blockNode = p.blockNode;
        f.diskseq = p.diskseq;
        f.dev = p.dev;
        // Partitions are the tree's; the simulated disk offers none.
        f.partitions.clear();
        out.push_back(std::move(f));
    }
    return out;
}

std::string CSimSource::Attach(const std::string& treeDisk, Opener open) {
    plat::CSysfs fs(m_root);
    DriveFact f;
    if (!open || !ReadDriveFact(fs, treeDisk, f)) return std::string();
    std::string node;
    HWND hWnd = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_placed.count(treeDisk) != 0) return std::string();
        node = kNodePrefix + std::to_string(m_nextNode++);
        const std::uint64_t seq = m_nextSeq++;
        // A recorded tree may lack the disk's "dev": one of our own then
        // stands for it, so that a mount can name the disk.
        const std::string dev = f.dev.empty() ? "sim:" + std::to_string(seq) : f.dev;
        m_placed.emplace(treeDisk, Placed{node, seq, std::move(open), dev, std::string(), std::string(), nullptr, std::string()});
        hWnd = m_hWnd;
    }
    if (hWnd != nullptr) plat::PostMessageA(hWnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    return node;
}

std::string CSimSource::AttachTarq(const std::string& treeDisk, std::shared_ptr<TarqSim::TarqSimDrive> drive,
                                   const std::string& keptFolder) {
    if (!drive) return std::string();
    // The drives' account is written only when asked for (WriteAccount);
    // without it their CPU is not counted at all.
    const char* account = std::getenv(kSimAccountEnv);
    drive->KeepServedCpuAccount(account != nullptr && *account != '\0');
    const std::string image = UserAreaFile(treeDisk, *drive, keptFolder);
    const std::string node = Attach(treeDisk, [drive](const std::string& n) { return drive->Open(n); });
    if (node.empty()) {
        DropUserAreaFile(image);
        return node;
    }
    std::lock_guard<std::mutex> lk(m_lock);
    m_placed[treeDisk].blockNode = image;
    m_placed[treeDisk].tarq = drive;
    m_placed[treeDisk].kept = keptFolder;
    return node;
}

std::string CSimSource::UserAreaFile(const std::string& treeDisk, TarqSim::TarqSimDrive& drive,
                                     const std::string& keptFolder) {
    std::string dir;
    if (!plat::DiskImageDir(dir)) return std::string();
    // The source's own address keeps two sources of one process apart.
    char name[64];
    std::snprintf(name, sizeof name, "/simdisk-%p-", static_cast<void*>(this));
    const std::string image = dir + name + treeDisk + ".img";
    std::string why;
    if (!keptFolder.empty() && !keptdrive::TakeKeptDisk(keptFolder, image, why)) {
        // Its NAND and controller came back: a blank user area beside them
        // would be a drive that never was.
        plat::WriteLogLine("simulated drives: " + treeDisk + " keeps its user area in memory: " + why);
        std::remove(image.c_str());
        return std::string();
    }
    if (!drive.SetUserAreaFile(image, why)) {
        plat::WriteLogLine("simulated drives: " + treeDisk + " keeps its user area in memory: " + why);
        return std::string();
    }
    // The image answers with the serial the drive answers now: a kept drive
    // that was produced comes back with its own, not the one it was made with.
    std::weak_ptr<TarqSim::TarqSimDrive> answering = drive.weak_from_this();
    plat::DiskImages().Register(image, [answering] {
        const auto d = answering.lock();
        return d ? d->AnsweredSerial() : std::string();
    });
    return image;
}

std::string CSimSource::AttachPassThrough(const std::string& treeDisk, std::shared_ptr<plat::IPassThrough> device) {
    if (!device) return std::string();
    return Attach(treeDisk, [device](const std::string&) { return device; });
}

namespace {

// A USB-family drive of a drive-set file as the validity test takes it: a
// firmware project of its family at byte 40 of its identify block, the efuse
// word of a full controller, and one flash ID (a part the shipped flash list
// names) on every CE, with nothing behind it.
void AsStationDrive(devsim::SimControllerState& s, const char* project) {
    if (s.identify.size() < 512) s.identify.resize(512, 0);
    std::memset(s.identify.data() + 40, 0, 40);
    std::memcpy(s.identify.data() + 40, project, std::min<std::size_t>(std::strlen(project), 39));
    s.efuse = drivewatch::kEfuseFullMark;
    s.fwInfo.assign(512, 0);
    const BYTE id[6] = {0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00};
    std::memcpy(s.fwInfo.data(), id, sizeof id);
}

}  // namespace

namespace {

// The note the drives left out are published under, a line each:
// "<index>\t<tree disk>\t<why>".
const char kLeftOutNote[] = "simulated drives left out";

void PublishLeftOut(const std::vector<SimDriveLeftOut>& leftOut) {
    std::vector<std::string> lines;
    for (const SimDriveLeftOut& d : leftOut)
        lines.push_back(std::to_string(d.index) + "\t" + d.treeDisk + "\t" + d.why);
    plat::SetProcessNote(kLeftOutNote, lines);
}

}  // namespace

bool SimDrivesLeftOut(std::vector<SimDriveLeftOut>& out) {
    std::vector<std::string> lines;
    if (!plat::ProcessNote(kLeftOutNote, lines)) return false;
    out.clear();
    for (const std::string& line : lines) {
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        out.push_back({std::stoul(line.substr(0, a)), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return true;
}

bool CSimSource::AttachSet(const SimDriveSet& set, std::string& why) {
    std::vector<SimDriveLeftOut> leftOut;
    const bool in = AttachSetLeavingOut(set, leftOut, why);
    PublishLeftOut(leftOut);
    return in;
}

bool CSimSource::AttachSetLeavingOut(const SimDriveSet& set, std::vector<SimDriveLeftOut>& leftOut,
                                     std::string& why) {
    // The NAND models are built side by side, each drive from its own seed,
    // before any is attached: a set of many drives would otherwise keep the
    // program's start waiting for one build after another.
    std::vector<std::shared_ptr<TarqSim::TarqSimDrive>> built(set.drives.size());
    std::vector<std::string> whys(set.drives.size());
    std::vector<char> refused(set.drives.size(), 0);
    plat::ForEachSideBySide(set.drives.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
        const SimDriveSpec& d = set.drives[i];
        if (d.family != SimFamily::Tarq || (d.example.empty() && d.modelFolder.empty())) return;
        pindrel::ModelSetup setup;
        if (SimDriveSetup(d, setup, whys[i])) built[i] = MakeSimDrive(setup, static_cast<BYTE>(i), &whys[i]);
        if (!built[i] || d.kept.empty()) return;
        bool found = false;
        if (!keptdrive::LoadKeptDrive(keptdrive::KeptRoot() + "/" + d.kept, *built[i], found, whys[i])) {
            whys[i] = "kept drive " + d.kept + ": " + whys[i];
            built[i].reset();
            refused[i] = 1;
            plat::WriteLogLine("simulated drives: " + d.treeDisk + " left out, " + whys[i]);
        } else {
            plat::WriteLogLine("simulated drives: " + d.treeDisk + (found ? " comes back as kept drive " : " starts as new kept drive ") + d.kept);
        }
    });

    BYTE port = 0;
    for (std::size_t i = 0; i < set.drives.size(); ++i) {
        const SimDriveSpec& d = set.drives[i];
        if (refused[i] != 0) {
            // Never attached, so never saved over: the state stays for a look.
            leftOut.push_back({i, d.treeDisk, whys[i]});
            ++port;
            continue;
        }
        std::string node;
        switch (d.family) {
            case SimFamily::Tarq: {
                std::shared_ptr<TarqSim::TarqSimDrive> drive = built[i];
                if (!d.example.empty() || !d.modelFolder.empty()) {
                    if (!drive) {
                        why = whys[i];
                        return false;
                    }
                } else {
                    TarqSim::DriveConfig config;
                    config.serial = SimulatedSerial(port);
                    drive = std::make_shared<TarqSim::TarqSimDrive>(config);
                    drive->LimitLog(kSimDriveLogKept);
                }
                // The drive names a controller model the station supports, so
                // the validity test's model check takes it.
                TarqSim::DriveConfig config = drive->Config();
                config.model = "Tarq5100 SIM";
                drive->SetConfig(config);
                if (d.boot) drive->SetRunningCode("BOOT");
                if (d.failing) drive->InjectFault(TarqSim::Fault::StatusFailed, -1, kEraseGroup);
                node = AttachTarq(d.treeDisk, drive, d.kept.empty() ? std::string() : keptdrive::KeptRoot() + "/" + d.kept);
                break;
            }
            case SimFamily::Lorb: {
                auto drive = std::make_shared<devsim::SimLorbDrive>();
                AsStationDrive(drive->State(), "U3A9 CODE 1.00");
                node = AttachPassThrough(d.treeDisk, drive);
                break;
            }
            case SimFamily::UsbDisk: {
                auto drive = std::make_shared<devsim::SimUsbDiskDrive>();
                AsStationDrive(drive->State(), "U2D3 CODE 1.00");
                node = AttachPassThrough(d.treeDisk, drive);
                break;
            }
            case SimFamily::Xarn: {
                auto drive = std::make_shared<devsim::SimXarnDrive>();
                AsStationDrive(drive->State(), "EM47 CODE 1.00");
                node = AttachPassThrough(d.treeDisk, drive);
                break;
            }
            case SimFamily::Fenn: {
                auto drive = std::make_shared<devsim::SimFennDrive>();
                AsStationDrive(drive->State(), "BR52 CODE 1.00");
                node = AttachPassThrough(d.treeDisk, drive);
                break;
            }
            case SimFamily::Nvme: node = AttachPassThrough(d.treeDisk, std::make_shared<devsim::SimNvmeDrive>()); break;
        }
        if (node.empty()) {
            why = "no free disk " + d.treeDisk + " in the tree " + m_root;
            return false;
        }
        if (d.bridge && !PutBridgeChip(node, d.bridgeRefuses, why)) return false;
        ++port;
    }
    return true;
}

bool CSimSource::Detach(const std::string& treeDisk) {
    WaitForSet();
    HWND hWnd = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        auto it = m_placed.find(treeDisk);
        if (it == m_placed.end()) return false;
        if (it->second.tarq && !it->second.kept.empty()) SaveKept(treeDisk, it->second);
        DropUserAreaFile(it->second.blockNode);
        m_placed.erase(it);
        hWnd = m_hWnd;
    }
    if (hWnd != nullptr) plat::PostMessageA(hWnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    return true;
}

bool CSimSource::Mount(const std::string& treeDisk, const std::string& mountPoint) {
    WaitForSet();
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_placed.find(treeDisk);
    if (it == m_placed.end()) return false;
    it->second.mountPoint = mountPoint;
    return true;
}

std::vector<std::pair<std::string, std::string>> CSimSource::Mounts() {
    WaitForSet();
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard<std::mutex> lk(m_lock);
    for (const auto& [disk, p] : m_placed)
        if (!p.mountPoint.empty()) out.emplace_back(p.dev, p.mountPoint);
    return out;
}

void CSimSource::SetWindow(HWND hWnd) {
    std::lock_guard<std::mutex> lk(m_lock);
    (m_setPending ? m_windowAfterSet : m_hWnd) = hWnd;
}

std::unique_ptr<IDeviceSource> MakeDeviceSource(std::string& why) {
    const char* path = std::getenv("STATION_SIM_DRIVES");
    if (path == nullptr || *path == '\0') {
        const char* harness = std::getenv(kTestHarnessEnv);
        const char* host = std::getenv(kHostDrivesEnv);
        if (harness != nullptr && (host == nullptr || std::string(host) != "1")) {
            why = "the host's drives are not offered to a test";
            return std::make_unique<CEmptySource>();
        }
        return std::make_unique<CUdevSource>();
    }
    SimDriveSet set;
    if (!LoadSimDriveSet(path, set, why)) return nullptr;
    // The drives stand in the set's recorded tree: port location walks it
    // unless the process already walks a tree of its own choosing.
    if (plat::SysfsRoot() == "/sys") plat::SetSysfsRoot(set.tree);
    auto source = std::make_unique<CSimSource>(set.tree);
    source->AttachSetInBackground(std::move(set));
    return source;
}
