// The surroundings of a whole production run through libDrenvik.so: the
// fixture tool tree with the example drives' flash sections, a simulated
// drive per port with the command set opened on it, and the checks of a
// passing run's log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqCMD.h"
#include "drivemodel/DiskParam.h"
#include "production/FlashMpLog.h"
#include "production/MultiProduction.h"
#include "production/ScanStage.h"
#include "platform/diskguard.h"
#include "platform/driveregistry.h"
#include "platform/path.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/PackedRunLog.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/ToolTree.h"

namespace drenviktest {

namespace fs = std::filesystem;

using testsupport::UnpackRecords;
using testsupport::ZipEntry;

inline const std::string* Find(const std::vector<std::pair<std::string, std::string>>& files, const std::string& name) {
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

class DrenvikRunTest : public testsupport::ProductionRunTest {
protected:
    // No bad columns: every page's DMA units usable.
    static void WholeColumns(pindrel::ModelSetup& s) {
        for (auto& die : s.defects) die.badColumns.clear();
    }
    // A fresh example drive ready for a run of the stored scan type, without
    // the SATA log and the formatting (they need a block node); its seeded
    // bad columns stay when asked, else none are bad; seeded: the drive's
    // defects, when asked; driveSeed: the seed of its defects, when not the
    // port's own.
    std::unique_ptr<Port> PrepareRun(const testsupport::ExampleDrive& d, const char* storedScanType, BYTE port = 0,
                                     pindrel::ModelSetup* seeded = nullptr, bool seededColumns = false,
                                     std::optional<std::uint64_t> driveSeed = std::nullopt) {
        d.SelectParamFile(root);
        PublicW32::IIniFile param(root.HostPath("ssd/conf/MP_" + d.name + ".conf"));
        param.WriteString("TEST_PROCEDURE", "SCAN_TYPE", storedScanType);
        param.WriteString("TEST_PROCEDURE", "EN_FORMAT", "False");
        SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "False");
        // Kind 2's page check between its erase passes has a plug-in of its own.
        testsupport::InstallScanPlugin(root, std::string(storedScanType) == "0" ? "Harnoce" : "Ulvaste");
        ReleaseFlashObjects();
        return MakePort(d, port, [&d, seeded, seededColumns, driveSeed](pindrel::ModelSetup& s) {
            if (driveSeed) s = testsupport::ExampleModelSetup(d, *driveSeed);
            if (!seededColumns) WholeColumns(s);
            if (seeded != nullptr) *seeded = s;
        });
    }
    // The same on port 0 for a fast scan.
    std::unique_ptr<Port> PrepareFastScan(const testsupport::ExampleDrive& d, bool seededColumns = false) {
        return PrepareRun(d, "1", 0, nullptr, seededColumns);
    }

    // The port's block node: an image file of the drive's 40 MiB (its user
    // area, grown to the capacity a production gives it), registered
    // under its serial, mounted somewhere when asked. Unregistered in TearDown.
    void AttachImage(Port& p, const std::string& mountPoint = "") {
        constexpr ULONGLONG kSectors = 40 * 2048;
        image = root.HostPath("disk.img");
        std::ofstream(image, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(image, kSectors * 512);
        TarqSim::DriveConfig config = p.drive->Config();
        config.sectors = kSectors;
        p.drive->SetConfig(config);
        // The drive keeps its user area in the node, as a disk does: what the
        // flow formats is what the drive serves, at the capacity it serves.
        std::string why;
        ASSERT_TRUE(p.drive->SetUserAreaFile(image, why)) << why;
        plat::Drives().SetPhysicalBlock(p.rec.byPhyDiskNo, image);
        plat::DiskImages().Register(image, config.serial);
        plat::DiskImages().SetMountPoint(image, mountPoint);
    }
    // The image holds an MBR with one FAT32 partition (from sector 2048).
    void ExpectFat32Image() const {
        std::ifstream in(image, std::ios::binary);
        std::vector<char> mbr(512);
        in.read(mbr.data(), 512);
        EXPECT_EQ(static_cast<BYTE>(mbr[510]), 0x55);
        EXPECT_EQ(static_cast<BYTE>(mbr[511]), 0xAA);
        EXPECT_EQ(static_cast<BYTE>(mbr[446 + 4]), 0x0C);
    }
    // The drive plugged in again: a fresh command set opened on the port's
    // disk and named in its record (fatal failures when it does not open).
    void Reopen(Port& p) {
        p.cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(p.cmd->Init(&b), 1);
        ASSERT_EQ(p.cmd->OpenDevice(p.rec.byPhyDiskNo, "", 1), 1);
        p.rec.pCmd = p.cmd.get();
    }
    void TearDown() override {
        if (!image.empty()) plat::DiskImages().Unregister(image);
        testsupport::ProductionRunTest::TearDown();
    }
    std::string image;

    // A port for the example drive on disk number port + 10; tweak may
    // change the drive's seeded defects first (WholeColumns: none bad).
    std::unique_ptr<Port> MakePort(const testsupport::ExampleDrive& d, BYTE port,
                                   const std::function<void(pindrel::ModelSetup&)>& tweak = {}) {
        auto p = std::make_unique<Port>();
        p->port = port;
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(d, 0x5EED + port);
        if (tweak) tweak(setup);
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

    // The drive's plane 0 with six bad columns from byte 3159: 48 bits wrong
    // in one 1 KiB frame, beyond the ECC's 40, so the read-write check of its
    // top blocks fails (5175). One run of it on port, its steps in the window.
    std::unique_ptr<Port> ProduceWithSixBadColumns(const testsupport::ExampleDrive& d, BYTE port) {
        ReleaseFlashObjects();
        auto p = MakePort(d, port, [](pindrel::ModelSetup& s) {
            for (auto& die : s.defects)
                for (auto& cols : die.badColumns) cols.clear();
            s.defects.at(0).badColumns.at(0) = {3159, 3160, 3161, 3162, 3163, 3164};
        });
        window->Clear();
        CMultiProduction mp;
        if (mp.Init(&p->rec))
            EXPECT_FALSE(mp.Production());
        else
            ADD_FAILURE() << "the run did not start";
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

    // The debug log of the port's failed runs, for a failure message.
    std::string FailedRunLog(BYTE port) {
        std::string out;
        for (const auto& f : FinalLogs(port, "_fail.bin")) {
            std::string entry;
            const auto files = UnpackRecords(ZipEntry(f, entry));
            if (const std::string* t = Find(files, "\\debuglog.txt")) out += *t;
        }
        return out;
    }

    // What the station's NAND boot needs for an RDT download of the example
    // drive: the boot layout and the boot on CE 0 of every present channel.
    void UseNandBootOnCe0(const testsupport::ExampleDrive& d) {
        const std::pair<const char*, const char*> boot[] = {
            {"CS_BT_CORE_TYPE", "2"},      {"CS_BT_BOOT_POINT_NO", "1"},   {"CS_BT_BOOT_BLK_NUM", "2"},
            {"CS_BT_BOOT_TAB_NUM", "2"},   {"CS_BT_TAB_ECC", "40"},        {"CS_BT_CODE_NUM", "2"},
            {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
        };
        for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
        for (BYTE ch = 0; ch < 4; ++ch) {
            const std::string c = "CS_BT_CH" + std::to_string(ch);
            const bool on = ch < d.channels && d.ChannelPresent(ch);
            SetPrivate("BOOT_CFG", c + "_FLAG", on ? "True" : "False");
            SetPrivate("BOOT_CFG", c + "_CE0_FLAG", on ? "True" : "False");
        }
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
    }

    // What every passing run leaves: one <run>.bin with the packed run files.
    void ExpectPassedRunLog(BYTE port) {
        const auto logs = FinalLogs(port, ".bin");
        ASSERT_EQ(logs.size(), 1u);
        std::string entry;
        const auto files = UnpackRecords(ZipEntry(logs[0], entry));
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

}  // namespace drenviktest
