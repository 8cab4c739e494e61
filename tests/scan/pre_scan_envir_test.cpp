// The pre-scan environment's block and parameters, and the simulated
// environment's records for the flash simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "deviceio/CdbFields.h"
#include "deviceio/SimCMD.h"
#include "deviceio/SimCmdRecord.h"
#include "deviceio/TarqScrambler.h"
#include "scan/PreScanEnvir.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/SimulatorLibs.h"

namespace {

using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;
using namespace scan;

// Builds scan requests field by field, hands them to an environment and checks the finished
// command block at its offsets. The CTarqPreScanEnvir tests cover the pre-scan block and count
// what the simulated drive received. The CSimScanEnvir tests read the record back through
// SimCmdRecord, and the last one runs such records on CSimCMD, where a program that succeeds or is
// refused tells whether the block was erased. Each test calls InitEnvir with the fixture's flash
// objects before it asks an environment for a block.
class PreScanEnvirTest : public scantest::ScanTest {};

TEST_F(PreScanEnvirTest, BlockAndParameters) {
    CTarqPreScanEnvir e(cmd.get(), "Port2");
    e.InitEnvir(flash.get(), &ext, normal.get(), slc.get());
    EXPECT_NE(e.LogFolder().find("\\PreScanEnvir"), std::string::npos);
    _STR_PRESCAN_REQ req;
    // Block 77, page 9 as one linear address. The request carries no separate block or page, so
    // the environment has to divide by the same realPages to get 77 and the remainder 9.
    const DWORD page = 77u * drive->part.realPages + 9;
    req.raw[ScanReq::CHANNEL] = 1;
    req.raw[ScanReq::CE] = 1;
    req.raw[ScanReq::LUN] = 1;
    PutLe16(req.raw.data() + ScanReq::SECTORS, 4);
    PutLe32(req.raw.data() + ScanReq::PAGE_ADDR, page);
    PutLe32(req.raw.data() + ScanReq::SECTOR_FLAG, 1);
    BYTE out[PRESCAN_CMD_SIZE];
    e.BuildScanCmd(&req, out);
    EXPECT_EQ(GetLe32(out + PreScanCmd::PAGE_ADDR), page);
    EXPECT_EQ(GetLe16(out + PreScanCmd::BLOCK), 77);
    EXPECT_EQ(GetLe16(out + PreScanCmd::PAGE), 9);
    EXPECT_EQ(out[PreScanCmd::LUN], 1);
    EXPECT_EQ(GetLe32(out + PreScanCmd::DATA_LEN), 4u * 512);
    EXPECT_EQ(GetLe16(out + PreScanCmd::SEED), TarqScrambler::ScanSeed(page));
    // Taken after BuildScanCmd, so the count also shows that building a block sends nothing to the
    // drive. It is the baseline for the parameter checks below.
    const std::size_t sent = simDrive->EnvirReceipts().size();
    EXPECT_EQ(sent, 12u);  // sections 1 to 11 and the extended parameters

    _STR_PRESCAN_ENVIR_PARAM p;
    PutLe32(p.raw.data() + PreScanParam::DATA_LEN, 2048);
    PutLe32(p.raw.data() + PreScanParam::OP_VALUE, 0x0300);
    ASSERT_EQ(e.SetPreScanParam(&p), 1);
    // One DATA_LEN reaches two sections: as the full 2048 here, and as 4, which is 2048 / 512, in
    // the flash parameters.
    EXPECT_EQ(GetLe32(e.Section(T_RDT_REG_CFG) + 92), 2048u);
    EXPECT_EQ(e.Section(T_RDT_FLASH_PARAM)[23], 4);
    // 0x0300 arrives as 3, the second byte of the value; its low byte is 0.
    EXPECT_EQ(e.Section(T_RDT_FLASH_OP)[3], 3);
    const std::size_t after = simDrive->EnvirReceipts().size();
    EXPECT_GT(after, sent);
    ASSERT_EQ(e.SetPreScanParam(&p), 1);  // the same parameters: nothing to do
    EXPECT_EQ(simDrive->EnvirReceipts().size(), after);
}

// The pre-scan block byte by byte, written out for N18A (REAL_PAGE_OF_BLOCK
// 4096, 4 planes): channel 1, CE 0, LUN 1, block 814, page 5, 4 sectors.
// Page address 814 x 4096 + 5 = 0x0032E005, block 0x032E, plane 814 mod 4 =
// 2 (not the page address's nor a two-plane part's), 2048 data bytes;
// every byte not listed is zero.
TEST_F(PreScanEnvirTest, BlockBytesOfABlockOnPlaneTwoOfLunOne) {
    // The literal bytes below hold for this part's geometry only, so another drive has to stop the
    // test here.
    ASSERT_EQ(drive->name, "N18A-2x2x2x4");
    CTarqPreScanEnvir e(cmd.get(), "Port2");
    e.InitEnvir(flash.get(), &ext, normal.get(), slc.get());
    _STR_PRESCAN_REQ req;
    // Literal offsets instead of the ScanReq names: a changed constant cannot shift the request
    // and the check together.
    req.raw[0] = 1;
    req.raw[1] = 0;
    req.raw[2] = 1;
    req.raw[4] = 4;
    PutLe32(req.raw.data() + 8, 814 * 4096 + 5);
    req.raw[24] = 1;
    BYTE out[PRESCAN_CMD_SIZE];
    // A non-zero fill, so a byte that BuildScanCmd leaves unwritten shows up as 0xEE where zero is
    // expected.
    std::memset(out, 0xEE, sizeof out);
    e.BuildScanCmd(&req, out);
    std::vector<BYTE> want(288, 0);
    const BYTE head[] = {0x05, 0xE0, 0x32, 0x00,  // page address
                         0x2E, 0x03, 0x05, 0x00,  // block, page
                         0x01, 0x00, 0x01, 0x02,  // channel, CE, LUN, plane
                         0x00, 0x08, 0x00, 0x00,  // data length
                         0x04, 0x00};             // sectors
    std::memcpy(want.data(), head, sizeof head);
    // The seed follows the 18 listed bytes and is taken from the whole page address, not from page
    // 5 within the block.
    PutLe16(want.data() + 18, TarqScrambler::ScanSeed(814 * 4096 + 5));
    EXPECT_EQ(std::vector<BYTE>(out, out + PRESCAN_CMD_SIZE), want);
}

TEST_F(PreScanEnvirTest, SimulatedRecords) {
    CSimScanEnvir e;
    e.InitEnvir(flash.get(), &ext, normal.get(), slc.get());
    EXPECT_EQ(e.GetMaxScanAddrNum(), 0u);
    _STR_SCAN_REQ req;
    const DWORD page = 12u * drive->part.realPages + 2;
    req.raw[ScanReq::CHANNEL] = 1;
    req.raw[ScanReq::CE] = 0;
    req.raw[ScanReq::LUN] = 1;
    PutLe32(req.raw.data() + ScanReq::PAGE_ADDR, page);
    PutLe16(req.raw.data() + ScanReq::EXTRA, 0x1234);
    req.raw[ScanReq::SIM_PRESENCE] = 1;
    BYTE out[SimCmdRecord::kSize];
    ASSERT_EQ(e.BuildScanCmd(&req, out), 1);
    const SimCmdRecord::Record r = SimCmdRecord::Load(out);
    EXPECT_EQ(r.channel, 1);
    EXPECT_EQ(r.addressByte, 1);
    EXPECT_EQ(r.block, 12u);
    EXPECT_EQ(r.page, 2u);
    EXPECT_EQ(r.pageAddress, page);
    EXPECT_EQ(r.dataArgument, 0x1234u);
    EXPECT_EQ(r.planeCount, drive->part.planes);
    EXPECT_EQ(r.pagesPerBlock, drive->part.realPages);
    EXPECT_EQ(r.raw, 1u);
    EXPECT_EQ(r.allCe, 1u);
    // Four mask entries per channel. The request names only channel 1, CE 0, yet entries 0, 1, 4
    // and 5 are set: the mask shows the CEs of the two-by-two drive, not the one addressed.
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 4; ++ce)
            EXPECT_EQ(r.ceMask[ch * 4 + ce], (ch < 2 && ce < 2) ? 1u : 0u) << int(ch) << "/" << int(ce);

    _STR_FLASH_OP_REQ op;
    op.byMultiPlane = 1;
    EXPECT_EQ(e.SetFlashOpEnvir(&op), 1);
    EXPECT_EQ(e.Section(T_RDT_FLASH_OP)[0], 1);
    // Running InitEnvir again replaces the earlier set-up; without the last two objects the
    // request accepted above is refused with 0.
    e.InitEnvir(flash.get(), &ext, nullptr, nullptr);
    EXPECT_EQ(e.SetFlashOpEnvir(&op), 0);

    _STR_PRESCAN_REQ pre;
    pre.raw[ScanReq::CHANNEL] = 2;
    pre.raw[ScanReq::CE] = 1;
    pre.raw[ScanReq::PLUGIN_MARK] = 1;
    // The pre-scan request is split by part.pages, while the scan request above was split by
    // part.realPages; mixing the two gives a wrong block wherever they differ.
    PutLe32(pre.raw.data() + ScanReq::PAGE_ADDR, 3u * drive->part.pages + 5);
    e.BuildScanCmd(&pre, out);
    // Read from the low byte up: channel 2, then 1, 0 and 1. The CE and the plug-in mark are both
    // 1.
    EXPECT_EQ(GetLe32(out + SimScanCmd::PRE_ADDRESS), 0x01000102u);
    EXPECT_EQ(GetLe32(out + SimScanCmd::PRE_BLOCK), 3u);
    EXPECT_EQ(GetLe32(out + SimScanCmd::PRE_PAGE), 5u);
}

// MP kind 6: the simulated command set runs the environment's records. An
// erase record with the multi-plane flag erases the block's whole plane group.
TEST_F(PreScanEnvirTest, TheSimulatedCommandSetRunsTheRecords) {
    testsupport::InstallSimulator(root);
    const std::string ref = root.Host() + "/public/FlashModel";
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 3);
    // Without bad columns these cannot play a part in the program results below.
    for (auto& d : setup.defects) d.badColumns.clear();
    ASSERT_TRUE(pindrel::WriteSetupFile(ref, setup));
    CSimCMD sim(root.Host());
    sim.SetRamModel(1);
    ASSERT_EQ(sim.OpenDevice(0, ref, 0), 1);

    CSimScanEnvir e;
    e.InitEnvir(flash.get(), &ext, normal.get(), slc.get());
    const DWORD r = drive->part.realPages;
    // Addresses page 0 of the block, block x realPages, on channel 1, CE 1. The same record serves
    // both lambdas below.
    auto record = [&](DWORD block, bool multiPlane) {
        _STR_SCAN_REQ req;
        req.raw[ScanReq::CHANNEL] = 1;
        req.raw[ScanReq::CE] = 1;
        PutLe32(req.raw.data() + ScanReq::PAGE_ADDR, block * r);
        req.raw[ScanReq::SIM_FLAG] = multiPlane ? 1 : 0;
        std::vector<BYTE> b(SimCmdRecord::kBlockSize, 0);
        EXPECT_EQ(e.BuildScanCmd(&req, b.data()), 1);
        return b;
    };
    auto program = [&](DWORD block) {
        // Turns the record into a write of one 4096-byte sector without spare bytes, matching the
        // length given to WriteFlash.
        SimCmdRecord::Record w = SimCmdRecord::Load(record(block, false).data());
        w.sectorCount = 1;
        w.sectorDataLength = 4096;
        w.spareLength = 0;
        std::vector<BYTE> req(SimCmdRecord::kBlockSize, 0), data(4096, 0x5A);
        SimCmdRecord::Store(w, req.data());
        return sim.WriteFlash(req.data(), data.data(), 4096);
    };
    auto erase = [&](DWORD block, bool multiPlane) {
        std::vector<BYTE> req = record(block, multiPlane), status(4, 0);
        return sim.ExecFlashCmd(req.data(), status.data(), 4);
    };
    // Leaves all five blocks programmed, so a later program can succeed only if an erase came in
    // between.
    for (DWORD block : {3u, 4u, 5u, 6u, 7u}) {
        ASSERT_EQ(erase(block, false), 1);
        ASSERT_EQ(program(block), 1) << block;
        EXPECT_EQ(program(block), 0) << block;  // once per erase
    }
    // Block 7 is the last of its group of four, so the erase has to reach down to block 4. Block 3
    // ends the group before and stays programmed.
    ASSERT_EQ(erase(7, true), 1);
    for (DWORD block : {4u, 5u, 6u, 7u}) EXPECT_EQ(program(block), 1) << block;
    EXPECT_EQ(program(3), 0);  // another plane group
    sim.CloseDevice();
}

}  // namespace
