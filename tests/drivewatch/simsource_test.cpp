#include "drivewatch/SimSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "deviceio/sim/SimNvme.h"
#include "drivewatch/ExampleDrives.h"
#include "drivewatch/UdevSource.h"
#include "platform/diskguard.h"
#include "outside/JMFWUpdateDll/BridgeChipState.h"
#include "platform/sysfs.h"
#include "tests/drivewatch/EventWindow.h"
#include "tests/drivewatch/SysfsTrees.h"
#include "tests/support/TempToolRoot.h"

using testsupport::SysfsTree;

namespace {

struct DeviceChanges {
    int count = 0;
    HWND hWnd = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg == WM_DEVICECHANGE && w == DBT_DEVNODES_CHANGED) ++count;
        return 0;
    });
    ~DeviceChanges() { plat::DestroyWindow(hWnd); }
    int Taken() {
        plat::Pump();
        return count;
    }
};

// READ(10)s of 64 sectors, `times` of them, each answered.
void ReadSectors(TarqSim::TarqSimDrive& drive, std::uint64_t times) {
    std::vector<BYTE> data(64 * 512);
    for (std::uint64_t i = 0; i < times; ++i) {
        plat::ScsiRequest req;
        req.cdb[0] = 0x28;
        req.cdb[8] = 64;
        req.cdbLen = 10;
        req.dir = plat::DataDir::FromDevice;
        req.data = data.data();
        req.dataLen = static_cast<DWORD>(data.size());
        plat::ScsiResult res;
        drive.Exec(req, res);
        ASSERT_EQ(res.status, plat::PtStatus::Ok);
    }
}

}  // namespace

TEST(SimSource, DrivesStandOnTheTreesDisksUnderNodesOfTheirOwn) {
    CSimSource source(SysfsTree("two-hubs"));
    DeviceChanges changes;
    source.SetWindow(changes.hWnd);
    const std::string tarq = source.AttachTarq("sdc", std::make_shared<TarqSim::TarqSimDrive>());
    auto nvme = std::make_shared<devsim::SimNvmeDrive>();
    const std::string other = source.AttachPassThrough("sdb", nvme);
    ASSERT_FALSE(tarq.empty());
    ASSERT_FALSE(other.empty());
    EXPECT_NE(tarq, other);
    EXPECT_EQ(source.AttachPassThrough("sdb", nvme), "");   // taken
    EXPECT_EQ(source.AttachPassThrough("sdz", nvme), "");   // not in the tree
    EXPECT_EQ(source.AttachPassThrough("sdb1", nvme), "");  // a partition
    EXPECT_EQ(changes.Taken(), 2);

    auto facts = source.Enumerate();
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].name, "sdb");
    EXPECT_EQ(facts[0].node, other);
    EXPECT_EQ(facts[1].node, tarq);
    EXPECT_NE(facts[0].diskseq, facts[1].diskseq);
    EXPECT_TRUE(facts[0].partitions.empty());

    // Port location finds the tree's disk behind the node.
    plat::CSysfs fs(source.TreeRoot());
    std::string entry;
    ASSERT_TRUE(plat::ResolveBlockNode(fs, tarq, entry));
    EXPECT_EQ(plat::SysfsBaseName(entry), "sdc");

    std::shared_ptr<plat::IPassThrough> pt;
    ASSERT_EQ(plat::DeviceOpener()->Open(other, plat::OpenOptions{}, pt), ERROR_SUCCESS);
    EXPECT_EQ(pt, nvme);

    // Pulled and put back: the node is gone, the new attachment is another disk.
    const std::uint64_t seq = facts[0].diskseq;
    ASSERT_TRUE(source.Detach("sdb"));
    EXPECT_FALSE(source.Detach("sdb"));
    EXPECT_NE(plat::DeviceOpener()->Open(other, plat::OpenOptions{}, pt), ERROR_SUCCESS);
    EXPECT_FALSE(plat::ResolveBlockNode(fs, other, entry));
    const std::string again = source.AttachPassThrough("sdb", nvme);
    facts = source.Enumerate();
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_NE(facts[0].diskseq, seq);
    EXPECT_NE(again, other);
    EXPECT_EQ(changes.Taken(), 4);
}

TEST(SimSource, TheOpenerResolverAndDrivesGoWithTheSource) {
    auto before = plat::DeviceOpener();
    std::string node;
    std::weak_ptr<TarqSim::TarqSimDrive> drive;
    std::shared_ptr<devsim::SimNvmeDrive> kept = std::make_shared<devsim::SimNvmeDrive>();
    {
        CSimSource source(SysfsTree("two-hubs"));
        auto tarq = std::make_shared<TarqSim::TarqSimDrive>();
        drive = tarq;
        node = source.AttachTarq("sdd", std::move(tarq));
        ASSERT_FALSE(source.AttachPassThrough("sdb", kept).empty());
        EXPECT_NE(plat::DeviceOpener(), before);
    }
    EXPECT_EQ(plat::DeviceOpener(), before);
    plat::CSysfs fs(SysfsTree("two-hubs"));
    std::string entry;
    EXPECT_FALSE(plat::ResolveBlockNode(fs, node, entry));
    // Its drives are let go, if not at once: freed, or left to whoever
    // holds them still.
    for (int i = 0; i < 500 && (!drive.expired() || kept.use_count() > 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(drive.expired());
    EXPECT_EQ(kept.use_count(), 1);
}

// A main-controller drive keeps its user area in a file of the temporary
// folder, registered under the serial it answers: the destructive-step check
// and the formatter work on the sectors the drive serves. The file goes with
// the drive.
TEST(SimSource, MainControllerDrivesServeTheirUserAreaFromARegisteredFile) {
    testsupport::TempToolRoot root;
    CSimSource source(SysfsTree("two-hubs"));
    auto tarq = std::make_shared<TarqSim::TarqSimDrive>();
    ASSERT_FALSE(source.AttachTarq("sdc", tarq).empty());
    ASSERT_FALSE(source.AttachPassThrough("sdb", std::make_shared<devsim::SimNvmeDrive>()).empty());
    const auto facts = source.Enumerate();
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].blockNode, "") << "only the main controller's drives have one";
    const std::string image = facts[1].blockNode;
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.rfind(root.TempBase(), 0), 0u) << image;
    EXPECT_EQ(std::filesystem::file_size(image), tarq->Config().sectors * 512);
    std::string serial, why;
    ASSERT_TRUE(plat::DiskImages().ReadSerial(image, serial, why)) << why;
    EXPECT_EQ(serial, tarq->Config().serial);
    // A drive that answers another serial later (a produced drive after its
    // power-on) is found under that one.
    TarqSim::DriveConfig other = tarq->Config();
    other.serial = "AA0000000042";
    tarq->SetConfig(other);
    ASSERT_TRUE(plat::DiskImages().ReadSerial(image, serial, why)) << why;
    EXPECT_EQ(serial, "AA0000000042");
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(2048 * 512);
        f.write("FAT32   ", 8);
    }
    const auto sector = tarq->UserSectors(2048, 1);
    EXPECT_EQ(std::string(sector.begin(), sector.begin() + 8), "FAT32   ");

    ASSERT_TRUE(source.Detach("sdc"));
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(plat::DiskImages().ReadSerial(image, serial, why));
}

// Asked to, the source writes when it goes what its main-controller drives did
// for the station: the CPU of the commands they served and their NAND time.
TEST(SimSource, WritesItsDrivesAccountWhenAsked) {
    testsupport::TempToolRoot root;
    const std::string account = root.HostPath("account.txt");
    pindrel::Params timedOff;
    auto model = std::make_shared<pindrel::CNandModel>(TarqSim::ToModelGeometry(TarqSim::NandGeometry()), timedOff);
    auto tarq = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig(),
                                                        std::make_shared<TarqSim::ModelNandStore>(model));
    ASSERT_EQ(model->Erase({0, 0, 0}, 1), pindrel::Status::Ok);
    auto unasked = std::make_shared<TarqSim::TarqSimDrive>();
    auto read200 = [](TarqSim::TarqSimDrive& drive) { ReadSectors(drive, 200); };
    {
        CSimSource source(SysfsTree("two-hubs"));
        // Attached while nobody asks for the account: its CPU is not counted.
        ASSERT_FALSE(source.AttachTarq("sdb", unasked).empty());
        ::setenv(kSimAccountEnv, account.c_str(), 1);
        ASSERT_FALSE(source.AttachTarq("sdc", tarq).empty());
        read200(*tarq);
        read200(*unasked);
        EXPECT_GT(tarq->ServedCpuNs(), 0u);
        EXPECT_EQ(unasked->ServedCpuNs(), 0u);
    }
    ::unsetenv(kSimAccountEnv);
    std::ifstream in(account);
    std::map<std::string, std::uint64_t> got;
    for (std::string key; in >> key;) in >> got[key];
    EXPECT_EQ(got["drives"], 2u);
    EXPECT_EQ(got["nand_us"], pindrel::Timing().eraseUs) << "the models' time, timed or not";
    EXPECT_GE(got["served_cpu_ns"], tarq->ServedCpuNs());
    EXPECT_EQ(got["commands"], 200u) << "the 200 reads of the drive asked for, none of the other";
    EXPECT_EQ(unasked->ServedCommands(), 0u);
}

TEST(SimSource, TheDrivesAccountMeasuresFewCommandsAndTheirTimeStandsForAll) {
    pindrel::Params timedOff;
    auto model = std::make_shared<pindrel::CNandModel>(TarqSim::ToModelGeometry(TarqSim::NandGeometry()), timedOff);
    TarqSim::TarqSimDrive drive(TarqSim::DriveConfig(), std::make_shared<TarqSim::ModelNandStore>(model));
    ASSERT_EQ(model->Erase({0, 0, 0}, 1), pindrel::Status::Ok);
    drive.KeepServedCpuAccount(true);
    auto threadCpuNs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    constexpr std::uint64_t kCommands = 4000;
    const std::uint64_t cpu0 = threadCpuNs();
    ReadSectors(drive, kCommands);
    const auto loopCpu = static_cast<double>(threadCpuNs() - cpu0);
    EXPECT_EQ(drive.ServedCommands(), kCommands);
    // The clock is read around about one command in the stride, not around
    // each: the reads' own cost would land on the station's share.
    const double expected = static_cast<double>(kCommands) / TarqSim::TarqSimDrive::kAccountStride;
    EXPECT_NEAR(static_cast<double>(drive.MeasuredCommands()), expected, expected * 0.3);
    // Most of the loop's CPU is inside the drive: the measured commands stand
    // for all of it, neither a stride's part (an eighth) nor a stride's
    // multiple (eight times). The bounds leave room for the loop's own share,
    // which a sanitizer's allocator makes larger (about half the loop there),
    // and for a sample that a loaded machine made slow (a cache or page miss
    // inside a measured command counts a stride times over).
    const auto served = static_cast<double>(drive.ServedCpuNs());
    EXPECT_GT(served, 0.3 * loopCpu);
    EXPECT_LT(served, 4.0 * loopCpu);
}

TEST(SimSource, DriveSetFileAttachesItsDrives) {
    testsupport::TempToolRoot root;
    const std::string path = root.HostPath("drives.txt");
    std::ofstream(path) << "# eight would be the station's; two do here\n"
                        << "tree " << SysfsTree("two-hubs") << "\n"
                        << "drive tarq - 7 sdb boot\n"
                        << "drive nvme - 0x10 sdc\n"
                        << "drive tarq example:B17A-1x1x1x2 5 sdd failing timed\n";
    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(path, set, why)) << why;
    ASSERT_EQ(set.drives.size(), 3u);
    EXPECT_TRUE(set.drives[0].boot);
    EXPECT_EQ(set.drives[1].family, SimFamily::Nvme);
    EXPECT_EQ(set.drives[1].seed, 16u);
    EXPECT_EQ(set.drives[2].example, "B17A-1x1x1x2");
    EXPECT_TRUE(set.drives[2].modelFolder.empty());
    EXPECT_TRUE(set.drives[2].failing);
    EXPECT_FALSE(set.drives[0].failing);
    // A timed drive's dies take their operations' time; the others' none.
    pindrel::ModelSetup setup;
    ASSERT_TRUE(SimDriveSetup(set.drives[2], setup, why)) << why;
    EXPECT_TRUE(setup.params.timing.enabled);
    ASSERT_FALSE(set.drives[0].timed);

    // The set comes in while the program goes on (the watcher's window is
    // given meanwhile): looking for drives waits for it, and its arrival is
    // no device change; a change after it is.
    drivewatch_test::EventWindow window;
    ::setenv("STATION_SIM_DRIVES", path.c_str(), 1);
    auto source = MakeDeviceSource(why);
    ::unsetenv("STATION_SIM_DRIVES");
    ASSERT_TRUE(source) << why;
    auto* sim = dynamic_cast<CSimSource*>(source.get());
    ASSERT_NE(sim, nullptr);
    sim->SetWindow(window.Handle());
    auto facts = source->Enumerate();
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(window.Changes(), 0);
    EXPECT_TRUE(sim->Detach("sdc"));
    for (int i = 0; i < 500 && window.Changes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(window.Changes(), 1);
    ASSERT_TRUE(sim->AttachPassThrough("sdc", std::make_shared<devsim::SimNvmeDrive>()) != "");
    facts = source->Enumerate();
    ASSERT_EQ(facts.size(), 3u);
    std::shared_ptr<plat::IPassThrough> pt;
    EXPECT_EQ(plat::DeviceOpener()->Open(facts[0].node, plat::OpenOptions{}, pt), ERROR_SUCCESS);
    EXPECT_EQ(plat::DeviceOpener()->Open(facts[2].node, plat::OpenOptions{}, pt), ERROR_SUCCESS);
}

TEST(SimSource, ATestProcessNeverGetsTheHostsDrives) {
    // Every test process is marked before its tests run; without a drive set
    // its watcher gets no drives at all, not the host's, unless it names them.
    ASSERT_NE(std::getenv(kTestHarnessEnv), nullptr);
    ::unsetenv("STATION_SIM_DRIVES");
    std::string why;
    auto source = MakeDeviceSource(why);
    ASSERT_TRUE(source);
    EXPECT_EQ(dynamic_cast<CUdevSource*>(source.get()), nullptr);
    EXPECT_TRUE(source->Enumerate().empty());
    EXPECT_TRUE(source->Mounts().empty());
    EXPECT_FALSE(why.empty());
    ::setenv(kHostDrivesEnv, "1", 1);
    source = MakeDeviceSource(why);
    ::unsetenv(kHostDrivesEnv);
    EXPECT_NE(dynamic_cast<CUdevSource*>(source.get()), nullptr) << "asked for by name";
}

TEST(SimSource, BadDriveSetLinesAreRefusedWithTheirLine) {
    testsupport::TempToolRoot root;
    const std::string path = root.HostPath("drives.txt");
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"drive tarq - 1 sdb\n", "no tree line"},
        {"tree t\ndrive floppy - 1 sdb\n", ":2: expected"},
        {"tree t\ndrive tarq - x1 sdb\n", "seed is not a number"},
        {"tree t\ndrive tarq - 1 sdb fast\n", "unknown flag fast"},
        {"tree t\ndrive tarq - 1 sdb bridges\n", "unknown flag bridges"},
        {"tree t\nport 3\n", "unknown line port"},
        {"tree t\ndrive tarq example:B99Z-1x1 1 sdb\n", "no example drive B99Z-1x1"},
        // One disk for two drives: the second could not come in and the
        // first's port would fail; refused at the second, naming the first.
        {"tree t\ndrive tarq - 1 sdb\ndrive nvme - 2 sdc\ndrive tarq - 3 sdb\n",
         ":4: disk sdb is named twice (line 2 names it first)"},
        // A set copied out of the station with its tree still relative: the
        // folder looked for is named, not a wait for drives that never come.
        {"tree bench-4hubs\ndrive tarq - 1 sdb\n", ":1: no tree folder "},
    };
    for (const auto& c : cases) {
        std::ofstream(path) << c.text;
        SimDriveSet set;
        std::string why;
        EXPECT_FALSE(LoadSimDriveSet(path, set, why)) << c.text;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    // A model folder without a model file fails the attach, with the folder named.
    std::ofstream(path) << "tree " << SysfsTree("two-hubs") << "\ndrive tarq nomodel 1 sdb\n";
    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(path, set, why)) << why;
    CSimSource source(set.tree);
    EXPECT_FALSE(source.AttachSet(set, why));
    EXPECT_NE(why.find("nomodel"), std::string::npos) << why;
}

// A drive with a bridge stands behind a blank simulated chip in the file of
// its node; one named with a function refuses every call of it.
TEST(SimSource, BridgedDrivesGetABlankChipEach) {
    testsupport::TempToolRoot root;
    const std::string path = root.HostPath("drives.txt");
    std::ofstream(path) << "tree " << SysfsTree("two-hubs") << "\n"
                        << "drive nvme - 1 sdb bridge\n"
                        << "drive nvme - 2 sdc bridge:JM_SetSN\n"
                        << "drive nvme - 3 sdd\n";
    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(path, set, why)) << why;
    CSimSource source(set.tree);
    ASSERT_TRUE(source.AttachSet(set, why)) << why;
    const auto facts = source.Enumerate();
    ASSERT_EQ(facts.size(), 3u);
    const struct {
        bool chip;
        const char* refuses;
    } expected[] = {{true, ""}, {true, "JM_SetSN"}, {false, ""}};
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const std::string file = bridgesim::ChipFilePath(root.Host(), facts[i].node);
        ASSERT_EQ(std::filesystem::exists(file), expected[i].chip) << facts[i].name;
        if (!expected[i].chip) continue;
        bridgesim::CBridgeChipState chip;
        ASSERT_TRUE(bridgesim::ParseChipState(testsupport::ReadHostFile(file), chip, why)) << why;
        EXPECT_EQ(chip.codeMode, 1u);
        EXPECT_EQ(bridgesim::BootTagOf(chip.chipType), "578");
        EXPECT_TRUE(chip.sn.empty());
        EXPECT_EQ(chip.faults.count("JM_SetSN"), *expected[i].refuses != '\0' ? 1u : 0u);
    }
}

// A clean drive keeps its seeded wear but has no bad columns or factory-bad
// blocks; a set without the flag reads as before, with them.
TEST(SimSource, CleanDrivesHaveNoSeededFaults) {
    testsupport::TempToolRoot root;
    const std::string path = root.HostPath("drives.txt");
    std::ofstream(path) << exampledrive::ExampleDriveSetText(SysfsTree("two-hubs"), "B17A-1x1x1x2", 3, 0x5EED, 1, true)
                        << "drive tarq example:B17A-1x1x1x2 24301 sdx\n";
    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(path, set, why)) << why;
    ASSERT_EQ(set.drives.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(set.drives[i].clean) << i;
        EXPECT_EQ(set.drives[i].failing, i == 1) << i;
    }
    EXPECT_FALSE(set.drives[3].clean);

    const auto columns = [](const pindrel::ModelSetup& s) {
        std::size_t n = 0;
        for (const auto& die : s.defects)
            for (const auto& plane : die.badColumns) n += plane.size();
        return n;
    };
    for (const SimDriveSpec& d : set.drives) {
        pindrel::ModelSetup setup;
        ASSERT_TRUE(SimDriveSetup(d, setup, why)) << why;
        const pindrel::ModelSetup seeded = exampledrive::ExampleModelSetup(*exampledrive::FindExampleDrive(d.example), d.seed);
        ASSERT_GT(columns(seeded), 0u) << "the seed gives the drive bad columns";
        EXPECT_EQ(columns(setup), d.clean ? 0u : columns(seeded)) << d.seed;
        ASSERT_EQ(setup.defects.size(), seeded.defects.size());
        for (std::size_t i = 0; i < setup.defects.size(); ++i) {
            ASSERT_FALSE(seeded.defects[i].factoryBad.empty());
            if (d.clean)
                EXPECT_TRUE(setup.defects[i].factoryBad.empty());
            else
                EXPECT_EQ(setup.defects[i].factoryBad, seeded.defects[i].factoryBad);
            EXPECT_EQ(setup.defects[i].wear, seeded.defects[i].wear);
        }
    }
}
