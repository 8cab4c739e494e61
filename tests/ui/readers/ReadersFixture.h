// The record store's drive readers on a simulated drive: the scan fixture's
// tool tree and command set, the drive's record in a store of the test's
// own and an entry in the process's disk lock table (given back at the end).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "deviceio/sim/TarqSimDrive.h"
#include "scan/RdtInfoManage.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/RdtScannedDrive.h"
#include "tests/support/ToolTree.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskInfoReaders.h"
#include "ui/main/DiskLockMgr.h"

namespace readerstest {

class ReadersTest : public scantest::ScanTest {
  protected:
    void TearDown() override {
        CDiskLockMgr::GetInstance()->RemoveDisk(kDisk);
        ScanTest::TearDown();
    }

    // The command set on simDrive, closed again (the readers open it
    // themselves), in the store's slot and the lock table. False when the
    // part's fixture names no code set, so that no reader can run.
    bool Attach() {
        bool codes = false;
        {
            CSataRdtInfoManage probe(flash.get(), cmd.get(), "");
            codes = probe.m_pCodeManage != nullptr;
        }
        cmd->CloseDevice();
        rec.pCmd = cmd.get();
        EXPECT_TRUE(store.WriteSlot(rec));
        CDiskLockMgr::GetInstance()->AddDisk(kDisk);
        return codes;
    }

    // The scanned example drive running the normal firmware.
    bool StartScanned(const std::string& name) {
        Load(name);
        GiveCodes();
        {
            // A part without a code set is not scanned for nothing.
            CSataRdtInfoManage probe(flash.get(), cmd.get(), "");
            if (probe.m_pCodeManage == nullptr) return false;
        }
        scanned = &testsupport::GetRdtScannedDrive(name);
        cmd.reset();
        simDrive = testsupport::MakeRdtScannedSimDrive(*scanned, 2);
        OpenCmd();
        simDrive->SetRunningCode("CODE");
        return Attach();
    }

    // The drive's extended flash record points at the fixture's code set,
    // so that the readers can switch its firmware.
    void GiveCodes() {
        // The cluster fields a page read divides by, as production has them.
        testsupport::OverlayFlashSections(root, "example-production");
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId)) << drive->part.flashId;
        CExtendFlashConf::ReleaseInstance();
    }

    // Whether the drive is closed as the readers found it: no open handle.
    bool Closed() const { return simDrive->OpenHandles() == 0; }

    CDiskInfoMgr store;
    const testsupport::RdtScannedDrive* scanned = nullptr;
};

}  // namespace readerstest
