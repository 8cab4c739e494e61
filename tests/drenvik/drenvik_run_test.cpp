// Whole production runs through libDrenvik.so, as the thread manager makes
// them: one CMultiProduction per run, Init with the port's disk record,
// Production on the port's thread. The program links the deliverable and
// none of the framework's static libraries above the device model, so every
// step runs in the library's own code; the platform's process-wide entry
// points (tool root, clock, windows) bind to this program's.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deviceio/CdbFields.h"
#include "production/DiskParam.h"
#include "production/FlashMpLog.h"
#include "production/MultiProduction.h"
#include "production/ScanStage.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ScanPlugins.h"

namespace {

namespace fs = std::filesystem;

// The one entry of a zip file, unpacked, and its name.
std::string ZipEntry(const std::string& zipPath, std::string& name) {
    unzFile z = unzOpen64(zipPath.c_str());
    if (z == nullptr) return std::string();
    std::string out;
    char entry[512] = {};
    unz_file_info64 info{};
    if (unzGoToFirstFile(z) == UNZ_OK &&
        unzGetCurrentFileInfo64(z, &info, entry, sizeof entry, nullptr, 0, nullptr, 0) == UNZ_OK &&
        unzOpenCurrentFile(z) == UNZ_OK) {
        name = entry;
        out.resize(static_cast<std::size_t>(info.uncompressed_size));
        if (!out.empty()) unzReadCurrentFile(z, out.data(), static_cast<unsigned>(out.size()));
        unzCloseCurrentFile(z);
    }
    unzClose(z);
    return out;
}

// The packed file's records: relative path -> content.
std::vector<std::pair<std::string, std::string>> PackedFiles(const std::string& packed) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos + packrec::DATA <= packed.size()) {
        const auto* p = reinterpret_cast<const BYTE*>(packed.data() + pos);
        const ULONGLONG len = CdbFields::GetLe32(p) | (ULONGLONG{CdbFields::GetLe32(p + 4)} << 32);
        const char* path = packed.data() + pos + packrec::PATH;
        if (pos + packrec::DATA + len > packed.size()) break;
        out.emplace_back(std::string(path, strnlen(path, packrec::PATH_LEN)),
                         packed.substr(pos + packrec::DATA, static_cast<std::size_t>(len)));
        pos += packrec::DATA + static_cast<std::size_t>(len);
    }
    return out;
}

const std::string* Find(const std::vector<std::pair<std::string, std::string>>& files, const std::string& name) {
    for (const auto& f : files)
        if (f.first == name) return &f.second;
    return nullptr;
}

// One port: its simulated drive on the example drive's NAND model, the
// command set opened on it and the disk record the watcher would fill.
struct Port {
    BYTE port = 0;
    std::shared_ptr<TarqSim::TarqSimDrive> drive;
    std::unique_ptr<CTarqCMD> cmd;
    _STR_DISK_PARAM rec{};
};

class DrenvikRunTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        testsupport::OverlayFlashSections(root, "example-production");
        ReleaseFlashObjects();
        SetPrivate("DEBUG", "MP_TYPE", "0");
        const fs::path guid = fs::path(root.Host()) / "public" / "DLL" / "Release" / "VaqGUID";
        fs::create_directories(guid);
        fs::create_symlink(std::string(STATION_VAQGUID_DIR) + "/libVaqGUID.so", guid / "libVaqGUID.so");
        testsupport::InstallScanPlugin(root, "Grimpell");
    }

    // A port for the example drive on disk number port + 10.
    std::unique_ptr<Port> MakePort(const testsupport::ExampleDrive& d, BYTE port) {
        auto p = std::make_unique<Port>();
        p->port = port;
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(d, 0x5EED + port);
        p->drive = testsupport::MakeSimDrive(setup, port);
        p->drive->SetRunningCode("CODE");
        const int disk = 10 + port;
        opener->AttachDisk(disk, p->drive);
        p->cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        EXPECT_EQ(p->cmd->Init(&b), 1);
        EXPECT_EQ(p->cmd->OpenDevice(disk, "", 1), 1);
        d.FillDiskParam(p->rec, port, static_cast<BYTE>(disk), static_cast<char>('E' + port));
        p->rec.pCmd = p->cmd.get();
        p->rec.hMainWnd = window->Handle();
        return p;
    }

    // The final logs of the port's runs beside UI_3/log (suffix ".bin" or
    // "_fail.bin"); no run folder of the port may be left.
    std::vector<std::string> FinalLogs(BYTE port, const std::string& suffix) {
        std::vector<std::string> out;
        const std::string tag = "_Po" + std::to_string(port) + "_";
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log"))) {
            const std::string name = e.path().filename().string();
            if (name.find("_MP_") == std::string::npos || name.find(tag) == std::string::npos) continue;
            EXPECT_FALSE(e.is_directory()) << "run folder left: " << name;
            const bool fail = name.size() > 9 && name.compare(name.size() - 9, 9, "_fail.bin") == 0;
            if (e.is_regular_file() && (suffix == "_fail.bin" ? fail : !fail && e.path().extension() == ".bin"))
                out.push_back(e.path().string());
        }
        return out;
    }

    // What every passing run leaves: one <run>.bin with the packed run files.
    void ExpectPassedRunLog(BYTE port) {
        const auto logs = FinalLogs(port, ".bin");
        ASSERT_EQ(logs.size(), 1u);
        std::string entry;
        const auto files = PackedFiles(ZipEntry(logs[0], entry));
        EXPECT_EQ(entry, "CompressSrcFile.bin");
        const std::string* disk = Find(files, "\\DiskInfo.bin");
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(disk->size(), diskimg::LEN);
        // The command-object and window slots hold no pointer.
        EXPECT_EQ(CdbFields::GetLe32(reinterpret_cast<const BYTE*>(disk->data()) + diskimg::CMD), 0u);
        EXPECT_EQ(CdbFields::GetLe32(reinterpret_cast<const BYTE*>(disk->data()) + diskimg::MAIN_WND), 0u);
        EXPECT_NE(Find(files, "\\ParamLog.bin"), nullptr);
        EXPECT_NE(Find(files, "\\debuglog.txt"), nullptr);
        const std::string* keys = Find(files, "\\key_word_info_tab.bin");
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys->size(), 3072u);
    }
};

TEST_F(DrenvikRunTest, EachExampleDriveErasesEveryBlockAndPasses) {
    BYTE port = 0;
    for (const auto& d : testsupport::SupportedExampleDrives()) {
        SCOPED_TRACE(d.name);
        d.SelectParamFile(root);
        auto p = MakePort(d, port);
        p->drive->PokeMemory(scanstage::BUFFER_CLEAR_ADDR, std::vector<BYTE>(16, 0xA5));
        window->Clear();
        {
            CMultiProduction mp;
            ASSERT_TRUE(mp.Init(&p->rec));
            EXPECT_TRUE(mp.Production());
        }
        const auto steps = window->Steps();
        ASSERT_GE(steps.size(), 3u);
        std::set<std::int32_t> kinds;
        for (const auto& s : steps) kinds.insert(s.kind);
        EXPECT_EQ(kinds, (std::set<std::int32_t>{0, 10, 254}));
        EXPECT_EQ(steps.back().kind, 254);
        EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
        DWORD unerased = 0;
        for (const auto& [ch, ce] : d.PopulatedCes())
            for (BYTE lun = 0; lun < d.Luns(); ++lun)
                for (DWORD block = 0; block < d.part.blocks; ++block)
                    if (p->drive->EraseCount(ch, ce, lun, block) == 0) ++unerased;
        EXPECT_EQ(unerased, 0u) << "blocks the erase never reached";
        EXPECT_EQ(p->drive->PeekMemory(scanstage::BUFFER_CLEAR_ADDR, 16), std::vector<BYTE>(16, 0));
        EXPECT_FALSE(p->drive->VendorRequests().passByte.has_value()) << "a passing run sends no result";
        ExpectPassedRunLog(port);
        ++port;
    }
}

// A station with eight ports of the same drive kind (each its own defects,
// serial and thread), all started at once as the thread manager starts them:
// every run passes with its own GUID, its own GUID log under its serial and
// its own run log, and none waits on another for good.
TEST_F(DrenvikRunTest, EightDrivesOnEightThreadsPassApart) {
    constexpr BYTE kPorts = 8;
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    std::vector<std::unique_ptr<Port>> ports;
    for (BYTE port = 0; port < kPorts; ++port) {
        ports.push_back(MakePort(d, port));
        SetFieldText(ports.back()->rec.assignedSerialNo, DISK_PATH_LEN, testsupport::SimulatedSerial(port));
    }
    std::vector<int> passed(kPorts, -1);
    std::vector<std::thread> threads;
    for (BYTE port = 0; port < kPorts; ++port)
        threads.emplace_back([&, port] {
            CMultiProduction mp;
            passed[port] = mp.Init(&ports[port]->rec) && mp.Production() ? 1 : 0;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(passed.begin(), passed.end(), 1), kPorts);

    std::set<std::string> guids, runLogs;
    for (BYTE port = 0; port < kPorts; ++port) {
        SCOPED_TRACE(int(port));
        const auto logs = FinalLogs(port, ".bin");
        ASSERT_EQ(logs.size(), 1u);
        runLogs.insert(logs[0]);
        std::string entry;
        const auto files = PackedFiles(ZipEntry(logs[0], entry));
        const std::string* keys = Find(files, "\\key_word_info_tab.bin");
        ASSERT_NE(keys, nullptr);
        guids.insert(*keys);
        const fs::path guidLog = root.HostPath("UI_3/log/GuidLog/" + testsupport::SimulatedSerial(port));
        ASSERT_TRUE(fs::is_directory(guidLog)) << guidLog;
        EXPECT_EQ(std::distance(fs::directory_iterator(guidLog), fs::directory_iterator()), 1);
        EXPECT_FALSE(ports[port]->drive->VendorRequests().passByte.has_value());
    }
    EXPECT_EQ(guids.size(), kPorts);
    EXPECT_EQ(runLogs.size(), kPorts);
    std::size_t passes = 0;
    for (const auto& s : window->Steps())
        if (s.kind == 254 && s.Text(2, 6) == "PASS !") ++passes;
    EXPECT_EQ(passes, kPorts);
}

}  // namespace
