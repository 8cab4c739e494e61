/*
 * Builds two produced drives for a test process, one holding RDT records read back from a scanned
 * drive and one holding none, and keeps both in function-local statics. The read-back runs in a
 * temporary station of its own: tool folder, fake clock, device opener and configuration
 * singletons are set up, used once and taken down again. The record table filled there goes to
 * ProduceDriveWithRdtRecords, while the drive without records gets a table that is only shaped.
 */
#include "tests/support/RdtProducedDrive.h"

#include <gtest/gtest.h>

#include "common/SettingConf.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "scan/RdtInfoManage.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/MadeOnce.h"
#include "tests/support/ToolTree.h"

namespace testsupport {

namespace {

constexpr int kDisk = 3;
constexpr BYTE kPort = 2;

// Reads the scanned drive's RDT pool the way the station does: the drive
// runs its normal code, the manager switches it to the RDT-scan code through
// the part's code set and reads every present CE's record.
bool ReadScannedRecords(const RdtScannedDrive& scanned, scan::RdtRecordTable& records, std::string& why) {
    // Declared outside the inner block so that the temporary root and the clock and opener guards
    // are gone before the result is returned.
    bool ok = false;
    {
        TempToolRoot root;
        plat::FakeClock clock{1000000, true};
        plat::ScopedClock clockGuard{clock};
        auto opener = std::make_shared<TarqSim::TarqSimOpener>();
        plat::ScopedDeviceOpener openerGuard{opener};
        // Settings loaded under an earlier root must not carry over, so the singletons are dropped
        // before the new tree is installed.
        CSettingConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        InstallToolTree(root);
        scanned.drive.WriteSettings(root);
        OverlayFlashSections(root, "example-production");
        if (!GiveTheCodeTree(root, scanned.drive.part.flashId)) {
            why = "no code set for " + scanned.drive.part.flashId;
        } else {
            // The flash sections and code files were written after the first release, so a flash
            // configuration loaded in between would be out of date.
            CExtendFlashConf::ReleaseInstance();
            auto sim = MakeRdtScannedSimDrive(scanned, kPort);
            sim->SetRunningCode("CODE");
            opener->AttachDisk(kDisk, sim);
            CTarqCMD cmd;
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            b.byRetryCount = 1;
            _STR_DISK_PARAM rec{};
            scanned.drive.FillDiskParam(rec, kPort, kDisk);
            if (cmd.Init(&b) != 1 || cmd.OpenDevice(kDisk, "", 1) != 1) {
                why = "command set";
            } else {
                auto flash = devgen::FixtureFlash(scanned.drive.part.flashId);
                CSataRdtInfoManage mgr(flash.get(), &cmd, "");
                // Without a code manager the pool read is skipped; both failures give the same why
                // text, and the device is closed either way.
                ok = mgr.m_pCodeManage != nullptr && mgr.ReadRdtPoolInfo(rec.tChannelModel, rec.tCeModel, records);
                if (!ok) why = "reading the scanned drive's RDT pool";
                cmd.CloseDevice();
            }
        }
        // Reached after success and after each failure above, because the branches fall through
        // instead of returning early.
        plat::Drives().Clear();
        CSettingConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        RemoveTempToolFolder();
    }
    return ok;
}

}  // namespace

const RdtProducedDrive* GetRdtProducedDrive() {
    static CMadeOnce<RdtProducedDrive> once;
    return once.Get(std::string(kRdtProducedDriveName) + " with its scan's RDT records",
                    [](std::string& why) -> std::unique_ptr<RdtProducedDrive> {
                        auto out = std::make_unique<RdtProducedDrive>();
                        // Not owned: the static cache behind GetRdtScannedDrive keeps the scanned
                        // drive.
                        out->scanned = &GetRdtScannedDrive(kRdtProducedDriveName);
                        // A failed read leaves produced null with the read's own why text, so the
                        // check below covers both steps.
                        if (ReadScannedRecords(*out->scanned, out->records, why))
                            out->produced = ProduceDriveWithRdtRecords(kRdtProducedDriveName, out->records, why);
                        if (!out->produced) return nullptr;
                        return out;
                    });
}

const ProducedDrive* GetProducedDriveWithoutRdt() {
    static CMadeOnce<ProducedDrive> once;
    return once.Get(std::string(kRdtProducedDriveName) + " without RDT records", [](std::string& why) {
        scan::RdtRecordTable none;
        scan::ShapeRdtTable(none);
        return ProduceDriveWithRdtRecords(kRdtProducedDriveName, none, why);
    });
}

}  // namespace testsupport
