// What a kept simulated drive answers when it is powered on, asked the way
// the station asks a drive: its kept state (a station's sim/kept/<name>/:
// the NAND files, drive.bin, as the station keeps them) is put into a drive
// built as the station builds that drive, the drive is powered on, and the
// main controller's command set asks it for its IDENTIFY page through the
// device-I/O pass-through under a disk number:
//   kept_drive_identify <kept drive folder> [--drive <example drive>] [--seed <n>]
// The example drive and seed default to those of the main job's kept drives,
// from the folder's name <example drive>-port<N> (seed 0x5EED + N - 1).
// Prints, one a line, in this order:
//   model=<model name, blanks at the end removed>
//   serial=<serial number>
//   firmware=<firmware revision, blanks at the end removed>
//   sectors=<user capacity in sectors, IDENTIFY words 100-103>
//   capacity=<the same in GiB, "%.2f", as the QC test compares it>
// Exit 0; 1 when the drive cannot be built, powered on or asked; 2 for bad
// arguments. Nothing is written back: the drive lives in memory only, and
// its user area (disk.img) is not taken, the IDENTIFY page and the capacity
// being what the controller keeps itself.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/ProtocolAnalyze.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "drivewatch/KeptDrive.h"
#include "drivewatch/SimSource.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "production/QcTestFlow.h"

namespace {

// The seed the main job gives its first drive (ExampleDriveSetText).
constexpr std::uint64_t kFirstSeed = 0x5EED;
constexpr int kDisk = 1;

int Usage() {
    std::fprintf(stderr, "usage: kept_drive_identify <kept drive folder> [--drive <example drive>] [--seed <n>]\n");
    return 2;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "kept_drive_identify: %s\n", why.c_str());
    return 1;
}

std::string TrimEnd(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]).lexically_normal();
    SimDriveSpec spec;
    spec.family = SimFamily::Tarq;
    BYTE port = 0;
    bool seedGiven = false;
    std::smatch m;
    const std::string name = folder.filename().string();
    if (static const std::regex kKept("(.+)-port([0-9]+)"); std::regex_match(name, m, kKept)) {
        spec.example = m[1];
        port = static_cast<BYTE>(std::stoul(m[2]) - 1);
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        if (a == "--drive") {
            spec.example = argv[++i];
        } else if (a == "--seed") {
            char* end = nullptr;
            spec.seed = std::strtoull(argv[++i], &end, 0);
            if (end == nullptr || *end != '\0') return Usage();
            seedGiven = true;
        } else {
            return Usage();
        }
    }
    if (spec.example.empty()) return Fail("no example drive: name it with --drive");
    if (!seedGiven) spec.seed = kFirstSeed + port;
    if (!std::filesystem::is_regular_file(folder / "drive.bin")) return Fail("no kept state in " + folder.string());

    // The drive as the station builds a kept drive of a drive set.
    std::string why;
    pindrel::ModelSetup setup;
    if (!SimDriveSetup(spec, setup, why)) return Fail(why);
    std::shared_ptr<TarqSim::TarqSimDrive> drive = MakeSimDrive(setup, port, &why);
    if (!drive) return Fail("the drive's flash cannot be built: " + why);
    bool found = false;
    if (!keptdrive::LoadKeptDrive(folder.string(), *drive, found, why)) return Fail(why);
    if (!found) return Fail("no kept state in " + folder.string());
    TarqSim::DriveConfig config = drive->Config();
    config.model = "Tarq5100 SIM";
    drive->SetConfig(config);

    // Asked as the station asks it: the command set on the disk number.
    auto opener = std::make_shared<TarqSim::TarqSimOpener>();
    plat::ScopedDeviceOpener openerGuard(opener);
    opener->AttachDisk(kDisk, drive);
    std::vector<BYTE> page(IDENTIFY_PAGE_SIZE, 0);
    {
        CTarqCMD cmd;
        _STR_TARQ_INIT_BLOCK init = MakeTarqInitBlock(1, "", 0);
        if (cmd.Init(&init) != 1) return Fail("the command set does not start");
        if (cmd.OpenDevice(kDisk, "", 1) != 1) return Fail("the drive does not open");
        const int read = cmd.ReadIdentifyData(page.data(), static_cast<DWORD>(page.size()));
        cmd.CloseDevice();
        if (read != 1) return Fail("the drive does not answer IDENTIFY");
    }
    plat::Drives().Clear();

    ULONGLONG sectors = 0;
    GetIdentifyLba48(page.data(), &sectors);
    std::printf("model=%s\nserial=%s\nfirmware=%s\nsectors=%llu\ncapacity=%s\n", QcModelText(page.data()).c_str(),
                TrimEnd(QcSerialText(page.data())).c_str(), TrimEnd(QcFwVersionText(page.data())).c_str(),
                static_cast<unsigned long long>(sectors), QcCapacityText(page.data()).c_str());
    return 0;
}
