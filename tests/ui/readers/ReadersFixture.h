// The record store's drive readers on a simulated drive: the scan fixture's
// tool tree and command set, the drive's record in a store of the test's
// own and an entry in the process's disk lock table (given back at the end).
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "deviceio/TarqCMD.h"
#include "deviceio/TarqJumpBlock.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "scan/RdtInfoManage.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ProducedDrive.h"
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

    // What the readers need of a produced drive's settings: the index's RAM
    // address, advance data anywhere, and the build's LDPC code (it coded
    // the advance data without the alternate matrix, as a station without
    // one does).
    void ReadProducedDrives() {
        SetPrivate("RAM_ADDR", "INDEX_ADDR", "0x480000");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "65535");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO", "65535");
        std::filesystem::remove(testsupport::TextCopyHostPath(root, "public/Coder/Brellum_8_73.dat"));
    }

    // A simulated drive on a copy of the produced NAND, attached under disk
    // and started into its normal firmware by a jump (which loads the fly
    // code's UDP images and the index), through a command set of its own.
    std::shared_ptr<TarqSim::TarqSimDrive> ProducedSimDrive(const testsupport::ProducedDrive& produced, BYTE port,
                                                            int disk) {
        auto sim = produced.MakeSimDrive(port);
        sim->SetCodeImages({produced.g3Udp, produced.g0Udp, produced.index, kProducedIndexAddr, {}, 0});
        opener->AttachDisk(disk, sim);
        CTarqCMD jump;
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        EXPECT_EQ(jump.Init(&b), 1);
        EXPECT_EQ(jump.OpenDevice(disk, "", 1), 1);
        auto header = TarqJump::RamHeader(0, TarqJump::kRamSector);
        auto block = TarqJump::Build(0, TarqJump::kModeNormal);
        EXPECT_NE(jump.WriteBufferEx(header.data(), block.data(), TarqJump::kBlockSize), 0);
        jump.CloseDevice();
        EXPECT_EQ(sim->RunningCode(), "CODE");
        return sim;
    }
    static constexpr DWORD kProducedIndexAddr = 0x00480000;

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
