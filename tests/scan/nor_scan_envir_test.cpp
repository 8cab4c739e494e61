// The normal-scan environment of the main controller on the simulated drive:
// the blocks it builds, the sections it resends, and the requests it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqScrambler.h"
#include "scan/NorScanEnvir.h"
#include "tests/scan/ScanFixture.h"

namespace {

using Bytes = std::vector<BYTE>;
using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;
using scan::CTarqNorScanEnvir;

class NorScanEnvirTest : public scantest::ScanTest {
  protected:
    std::unique_ptr<CTarqNorScanEnvir> Envir() {
        auto e = std::make_unique<CTarqNorScanEnvir>(cmd.get(), "Port2");
        e->InitEnvir(flash.get(), &ext, normal.get(), slc.get());
        return e;
    }
    static _STR_SCAN_REQ Request(BYTE ch, BYTE ce, BYTE lun, DWORD page, WORD sectors, DWORD mode) {
        _STR_SCAN_REQ r;
        BYTE* q = r.raw.data();
        q[ScanReq::CHANNEL] = ch;
        q[ScanReq::CE] = ce;
        q[ScanReq::LUN] = lun;
        PutLe16(q + ScanReq::SECTORS, sectors);
        PutLe32(q + ScanReq::PAGE_ADDR, page);
        PutLe32(q + ScanReq::SECTOR_FLAG, sectors != 0 ? 1 : 0);
        PutLe32(q + ScanReq::MODE, mode);
        return r;
    }
    std::size_t Receipts() const { return simDrive->EnvirReceipts().size(); }
};

TEST_F(NorScanEnvirTest, SingleAddressBlocks) {
    auto e = Envir();
    const WORD r = drive->part.realPages;
    const DWORD q = scan::LunRowSpan(drive->part.blocks);
    struct Case {
        BYTE ch, ce, lun;
        DWORD block, page;
        WORD sectors;
        DWORD mode;
    };
    const Case cases[] = {{0, 0, 0, 0, 0, 8, 1}, {1, 1, 1, 813, 5, 0, 0}, {1, 0, 1, 7, DWORD{r} - 1, 16, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const DWORD page = c.block * r + c.page;
        _STR_SCAN_REQ req = Request(c.ch, c.ce, c.lun, page, c.sectors, c.mode);
        BYTE out[SCAN_CMD_SIZE];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(e->BuildScanCmd(&req, out), 1);
        const DWORD sectors = c.sectors != 0 ? c.sectors : 1;
        EXPECT_EQ(out[ScanCmd::KIND], 1);
        EXPECT_EQ(GetLe32(out + ScanCmd::ROW), page + r * c.lun * q);
        EXPECT_EQ(GetLe16(out + ScanCmd::BLOCK), c.block);
        EXPECT_EQ(GetLe16(out + ScanCmd::PAGE), c.page);
        EXPECT_EQ(out[ScanCmd::CHANNEL], c.ch);
        EXPECT_EQ(out[ScanCmd::CE], c.ce);
        EXPECT_EQ(out[ScanCmd::LUN], c.lun);
        EXPECT_EQ(out[ScanCmd::PLANE], c.block % drive->part.planes);
        EXPECT_EQ(GetLe32(out + ScanCmd::DATA_LEN), sectors * 512);
        EXPECT_EQ(GetLe16(out + ScanCmd::SECTORS), sectors);
        EXPECT_EQ(GetLe16(out + ScanCmd::SEED), TarqScrambler::ScanSeed(page));
        EXPECT_EQ(out[ScanCmd::MODE], c.mode == 1 ? 1 : 0);
        EXPECT_EQ(Bytes(out + 23, out + SCAN_CMD_SIZE), Bytes(SCAN_CMD_SIZE - 23, 0));
    }
}

// The address of a scan block as the drive's firmware checks it: row,
// block, page, LUN and plane name one page. Written out for N18A
// (REAL_PAGE_OF_BLOCK 4096, 2016 blocks a LUN, so a LUN's rows span 2048
// blocks, 4 planes): LUN 1, block 813, page 5 is row 813 x 4096 + 5 +
// 2048 x 4096 = 0x00B2D005, plane 813 mod 4 = 1. A block whose fields
// disagree is refused and programs nothing; the block field of the RDT page
// read, taken from the row's low 16 bits, names the same page.
TEST_F(NorScanEnvirTest, ScanBlockAddressFieldsNameOnePageOrTheDriveRefusesIt) {
    ASSERT_EQ(drive->name, "N18A-2x2x2x4");
    AttachExampleDrive(3, 0);
    auto e = Envir();
    _STR_SCAN_REQ req = Request(1, 1, 1, 813 * 4096 + 5, 1, 0);
    BYTE built[SCAN_CMD_SIZE];
    ASSERT_EQ(e->BuildScanCmd(&req, built), 1);
    EXPECT_EQ(GetLe32(built + ScanCmd::ROW), 0x00B2D005u);
    EXPECT_EQ(GetLe16(built + ScanCmd::BLOCK), 813);
    EXPECT_EQ(GetLe16(built + ScanCmd::PAGE), 5);
    EXPECT_EQ(built[ScanCmd::LUN], 1);
    EXPECT_EQ(built[ScanCmd::PLANE], 1);

    auto& nand = static_cast<TarqSim::ModelNandStore&>(simDrive->Nand());
    const TarqSim::NandGeometry g = nand.Geometry();
    auto firstByteOnNand = [&] {
        Bytes page(g.pageBytes), spare(g.spareBytes);
        nand.Read(TarqSim::NandAddress{1, 1, 813, 5, 1}, page.data(), spare.data());
        return page[0];
    };
    Bytes data(512, 0x5A);
    struct Case {
        const char* what;
        std::function<void(BYTE*)> spoil;
        bool taken;
    };
    const Case cases[] = {
        {"row without the LUN's rows", [](BYTE* b) { PutLe32(b + ScanCmd::ROW, 813 * 4096 + 5); }, false},
        {"row a page further", [](BYTE* b) { PutLe32(b + ScanCmd::ROW, 0x00B2D006); }, false},
        {"plane of the group's first block", [](BYTE* b) { b[ScanCmd::PLANE] = 0; }, false},
        {"block field of another block",
         [](BYTE* b) {
             PutLe16(b + ScanCmd::BLOCK, 812);
             b[ScanCmd::PLANE] = 0;
         },
         false},
        {"as built", [](BYTE*) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BYTE blk[SCAN_CMD_SIZE];
        std::memcpy(blk, built, sizeof blk);
        c.spoil(blk);
        EXPECT_EQ(cmd->WriteFlash(blk, data.data(), 512), c.taken ? 1 : 0);
        EXPECT_EQ(firstByteOnNand(), c.taken ? 0x5A : 0xFF);
    }

    // An RDT page read fills the block field from the row's low 16 bits
    // (0xD005 / 4096 = 13): the row still names block 813 of LUN 1.
    const auto readWithBlockField = [&](WORD block, Bytes& out) {
        BYTE blk[SCAN_CMD_SIZE];
        std::memcpy(blk, built, sizeof blk);
        PutLe16(blk + ScanCmd::BLOCK, block);
        blk[ScanCmd::PLANE] = static_cast<BYTE>(block % 4);
        out.assign(512, 0);
        return cmd->ReadFlash(blk, out.data(), 512);
    };
    Bytes asBuilt, lowBits, other;
    ASSERT_EQ(readWithBlockField(813, asBuilt), 1);
    EXPECT_EQ(asBuilt[0], 0x5A);
    EXPECT_EQ(readWithBlockField(13, lowBits), 1);
    EXPECT_EQ(lowBits, asBuilt);
    EXPECT_EQ(readWithBlockField(812, other), 0);
}

TEST_F(NorScanEnvirTest, SectionsGoOutAtFirstUseOnlyAndAfterAFailureAgain) {
    auto e = Envir();
    _STR_SCAN_REQ req = Request(0, 0, 0, 100, 8, 1);
    BYTE first[SCAN_CMD_SIZE], second[SCAN_CMD_SIZE];
    ASSERT_EQ(e->BuildScanCmd(&req, first), 1);
    const std::size_t sent = Receipts();
    EXPECT_EQ(sent, 12u);  // every section but the flash model and RDT options
    ASSERT_EQ(e->BuildScanCmd(&req, second), 1);
    EXPECT_EQ(Receipts(), sent);
    EXPECT_EQ(std::memcmp(first, second, SCAN_CMD_SIZE), 0);
    EXPECT_EQ(simDrive->EnvirSection(0x102), Bytes(e->Section(scan::T_RDT_FLASH_PARAM),
                                                    e->Section(scan::T_RDT_FLASH_PARAM) + 40));

    // The flash-operation flags change: only that section goes out, and a
    // failed send makes the operation fail and is tried again next time.
    _STR_FLASH_OP_REQ op;
    op.byMultiPlane = 1;
    simDrive->InjectFault(TarqSim::Fault::LeaveVendorMode, 1, 0x53);
    EXPECT_EQ(e->SetFlashOpEnvir(&op), 0);
    // The failed one was the never-sent flash model, which has no error index.
    EXPECT_EQ(e->GetFirstErrorCode(), 0);
    const std::size_t before = Receipts();
    ASSERT_EQ(e->SetFlashOpEnvir(&op), 1);
    EXPECT_GT(Receipts(), before);
    EXPECT_EQ((*simDrive->EnvirSection(0x101))[0], 1);
    const std::size_t settled = Receipts();
    ASSERT_EQ(e->SetFlashOpEnvir(&op), 1);
    EXPECT_EQ(Receipts(), settled);
    ASSERT_EQ(e->ResetFlashOp(), 1);
    EXPECT_EQ((*simDrive->EnvirSection(0x101))[0], 0);
}

// The simulated drive answers a multi-address read with every address's
// ranges, in order, from the page of the LUN each address names.
TEST_F(NorScanEnvirTest, MultiAddressReadReturnsEachAddressesRanges) {
    AttachExampleDrive(4, 0);
    auto e = Envir();
    auto& nand = static_cast<TarqSim::ModelNandStore&>(simDrive->Nand());
    const TarqSim::NandGeometry g = nand.Geometry();
    const DWORD r = drive->part.realPages;
    auto program = [&](BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, BYTE seed) {
        Bytes data(g.pageBytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(seed + i / 512 * 16 + i % 7);
        EXPECT_EQ(nand.Program(TarqSim::NandAddress{ch, ce, block, page, lun}, data.data(), nullptr),
                  TarqSim::NandResult::Ok);
        return data;
    };
    const Bytes p0 = program(1, 1, 1, 3, 2, 0x10);
    const Bytes p1 = program(0, 1, 0, 4, 0, 0x80);
    _STR_SCAN_ADDR addrs[2];
    std::memset(addrs, 0xFF, sizeof addrs);
    addrs[0] = {1, 1, 1, 0, 3 * r + 2, {0, 4, 0xFFFFFFFF, 0xFFFFFFFF}, {2, 1, 0xFFFFFFFF, 0xFFFFFFFF}};
    addrs[1] = {0, 1, 0, 0, 4 * r, {1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    _STR_MULTI_SCAN_REQ req;
    req.dwAddrCnt = 2;
    req.pAddr = addrs;
    req.wDataLen = 512;
    BYTE out[SCAN_CMD_SIZE];
    ASSERT_EQ(e->BuildMultiScanCmd(&req, out), 1);
    Bytes buf(6 * 512, 0);
    ASSERT_EQ(cmd->ReadFlash(out, buf.data(), static_cast<DWORD>(buf.size())), 1);
    Bytes expect(p0.begin(), p0.begin() + 1024);
    expect.insert(expect.end(), p0.begin() + 2048, p0.begin() + 2560);
    expect.insert(expect.end(), p1.begin() + 512, p1.begin() + 2048);
    EXPECT_EQ(buf, expect);

    // An address whose plane bits are not its block's plane is refused.
    const std::size_t word = ScanCmd::MULTI_ENTRIES + ScanCmd::MULTI_ENTRY_SIZE;
    EXPECT_EQ((GetLe32(out + word) >> 6) & 3, 4u % drive->part.planes);
    out[word] ^= 0x40;
    EXPECT_EQ(cmd->ReadFlash(out, buf.data(), static_cast<DWORD>(buf.size())), 0);
}

// One erase block reaches every CE and LUN of the channel (interleave), every
// channel with that CE (multi-channel) and every plane of the block's group,
// and answers one status byte for each, CE outermost, plane innermost.
TEST_F(NorScanEnvirTest, EraseFansOutOverCesLunsChannelsAndPlanes) {
    AttachExampleDrive(7, 0);
    auto e = Envir();
    auto& nand = static_cast<TarqSim::ModelNandStore&>(simDrive->Nand());
    const DWORD r = drive->part.realPages;
    const DWORD planes = drive->part.planes;
    auto erase = [&](BYTE multiPlane, BYTE interleave, BYTE multiChannel, DWORD block, int done = 1) {
        _STR_FLASH_OP_REQ op;
        op.byMultiPlane = multiPlane;
        op.byInterleave = interleave;
        op.byMultiChannel = multiChannel;
        EXPECT_EQ(e->SetFlashOpEnvir(&op), 1);
        _STR_SCAN_REQ req = Request(0, 0, 0, block * r, 0, 0);
        BYTE out[SCAN_CMD_SIZE];
        EXPECT_EQ(e->BuildScanCmd(&req, out), 1);
        Bytes status(256, 0);
        EXPECT_EQ(cmd->ExecFlashCmd(out, status.data(), 256), done);
        return status;
    };
    // A multi-plane erase names its plane group's first block; the drive
    // refuses one that does not and erases nothing.
    erase(1, 0, 0, planes + 1, 0);
    EXPECT_EQ(simDrive->EraseCount(0, 0, 0, planes), 0u);
    EXPECT_EQ(simDrive->EraseCount(0, 0, 0, planes + 1), 0u);
    nand.Model().FailNextErase(pindrel::DieAddr{1, 1, 0}, planes + 2);
    const Bytes all = erase(1, 1, 1, planes);
    const DWORD n = 2 * 2 * 2 * planes;  // CEs x LUNs x channels x planes
    for (DWORD i = 0; i < n; ++i) {
        // CE 1, LUN 0, channel 1, plane 2 failed.
        const DWORD failed = ((1 * 2 + 0) * 2 + 1) * planes + 2;
        EXPECT_EQ(all[i], i == failed ? 0xE1 : 0xE0) << i;
    }
    EXPECT_EQ(all[n], 0);
    for (BYTE ch = 0; ch < 2; ++ch)
        for (BYTE ce = 0; ce < 2; ++ce)
            for (BYTE lun = 0; lun < 2; ++lun)
                for (DWORD b = planes; b < 2 * planes; ++b) EXPECT_EQ(simDrive->EraseCount(ch, ce, lun, b), 1u);

    // Multi-channel alone: the addressed channel and the other in channel order.
    const Bytes two = erase(0, 0, 1, planes + 1);
    EXPECT_EQ(two[0], 0xE0);
    EXPECT_EQ(two[1], 0xE0);
    EXPECT_EQ(two[2], 0);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 0, planes + 1), 2u);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 0, planes), 1u);
    // No flag: the one block.
    const Bytes one = erase(0, 0, 0, planes + 1);
    EXPECT_EQ(one[0], 0xE0);
    EXPECT_EQ(one[1], 0);
    EXPECT_EQ(simDrive->EraseCount(0, 0, 0, planes + 1), 3u);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 0, planes + 1), 2u);
}

// A channel the drive's settings switch off is left out of the presence map
// the station sends; a spread erase then leaves that channel untouched.
TEST_F(NorScanEnvirTest, ASpreadEraseKeepsToThePresenceMap) {
    AttachExampleDrive(7, 0);
    normal->model.abyChannelOff[1] = 1;
    slc->model.abyChannelOff[1] = 1;
    auto e = Envir();
    ASSERT_EQ(e->SetPindrelEnvir(1), 1);
    const DWORD r = drive->part.realPages;
    const DWORD planes = drive->part.planes;
    _STR_FLASH_OP_REQ op;
    op.byMultiPlane = 0;
    op.byInterleave = 1;
    op.byMultiChannel = 1;
    ASSERT_EQ(e->SetFlashOpEnvir(&op), 1);
    _STR_SCAN_REQ req = Request(0, 0, 0, (planes + 1) * r, 0, 0);
    BYTE out[SCAN_CMD_SIZE];
    ASSERT_EQ(e->BuildScanCmd(&req, out), 1);
    Bytes status(64, 0);
    ASSERT_EQ(cmd->ExecFlashCmd(out, status.data(), 64), 1);
    // CEs x LUNs of channel 0 only.
    for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(status[i], 0xE0) << i;
    EXPECT_EQ(status[4], 0);
    for (BYTE ce = 0; ce < 2; ++ce)
        for (BYTE lun = 0; lun < 2; ++lun) {
            EXPECT_EQ(simDrive->EraseCount(0, ce, lun, planes + 1), 1u);
            EXPECT_EQ(simDrive->EraseCount(1, ce, lun, planes + 1), 0u);
        }
}

TEST_F(NorScanEnvirTest, MultiAddressRefusalsSendNothing) {
    auto e = Envir();
    std::vector<_STR_SCAN_ADDR> addrs(37);
    for (auto& a : addrs) {
        std::memset(&a, 0xFF, sizeof a);
        a.byChannel = 1;
        a.byCe = 1;
        a.byLun = 0;
        a.byZero = 0;
        a.dwPageAddr = 3 * drive->part.realPages;
    }
    struct Case {
        const char* name;
        DWORD count;
        WORD length;
        DWORD offset;
        bool ok;
        BYTE ce = 1, lun = 0;  // of the second address
    };
    // A CE or LUN beyond the entry's 2 and 1 bits would alias another die.
    const Case cases[] = {{"37 addresses", 37, 1024, 0, false},
                          {"length 4096", 2, 4096, 0, false},
                          {"offset 3 at 1024", 2, 1024, 3, false},
                          {"LUN 2", 2, 1024, 2, false, 1, 2},
                          {"CE 4", 2, 1024, 2, false, 4, 0},
                          {"offset 2 at 1024", 2, 1024, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addrs[1].byCe = c.ce;
        addrs[1].byLun = c.lun;
        addrs[1].adwDataOffset[0] = c.offset;
        addrs[1].adwSectorCount[0] = 2;
        _STR_MULTI_SCAN_REQ req;
        req.dwAddrCnt = c.count;
        req.pAddr = addrs.data();
        req.wDataLen = c.length;
        req.byEccMode = 0;
        BYTE out[SCAN_CMD_SIZE] = {};
        const std::size_t before = Receipts();
        EXPECT_EQ(e->BuildMultiScanCmd(&req, out), c.ok ? 1 : 0);
        if (!c.ok) {
            EXPECT_EQ(Receipts(), before);
            continue;
        }
        EXPECT_EQ(out[0], 6);
        EXPECT_EQ(out[1], 2);
        const DWORD word = GetLe32(out + 5 + 12);
        EXPECT_EQ(word & 7, 1u);
        EXPECT_EQ((word >> 3) & 3, 1u);
        EXPECT_EQ(word >> 8, addrs[1].dwPageAddr);
        EXPECT_EQ(out[5 + 12 + 4], 2);
        EXPECT_EQ(out[5 + 12 + 5], 0xFF);
        EXPECT_EQ(GetLe32(e->Section(scan::T_RDT_REG_CFG) + 92) & 0xFFF, 1024u);
        EXPECT_EQ(GetLe32(e->Section(scan::T_RDT_REG_CFG) + 84), 0u);  // no ECC
        EXPECT_EQ(Receipts(), before + 14);
    }
}

TEST_F(NorScanEnvirTest, EccModeWordsFromTheControllerTable) {
    auto e = Envir();
    _STR_SCAN_ADDR a;
    std::memset(&a, 0xFF, sizeof a);
    a.byChannel = a.byCe = a.byLun = a.byZero = 0;
    a.dwPageAddr = 0;
    _STR_MULTI_SCAN_REQ req;
    req.dwAddrCnt = 1;
    req.pAddr = &a;
    req.wDataLen = 2048;
    req.byEccMode = 72;  // matrix 3, LDPC on
    req.byNoEccCtrl = 0;
    BYTE out[SCAN_CMD_SIZE];
    const DWORD before84 = GetLe32(e->Section(scan::T_RDT_REG_CFG) + 84);
    ASSERT_EQ(e->BuildMultiScanCmd(&req, out), 1);
    EXPECT_EQ(GetLe32(e->Section(scan::T_RDT_REG_CFG) + 84), (before84 & ~0xF00u) | (3u << 8) | 3u);
    EXPECT_EQ(GetLe32(e->Section(scan::T_RDT_REG_CFG) + 96) & 0x10, 0x10u);
    req.byEccMode = 61;  // the next mode up, 72
    ASSERT_EQ(e->BuildMultiScanCmd(&req, out), 1);
    req.byEccMode = 121;  // above every mode the controller offers
    EXPECT_EQ(e->BuildMultiScanCmd(&req, out), 0);
}

TEST_F(NorScanEnvirTest, SwitchLunNeedsTheLunInTheChosenRecord) {
    auto e = Envir();
    const Bytes before(e->Section(scan::T_RDT_FLASH_OP), e->Section(scan::T_RDT_FLASH_OP) + 7);
    const std::size_t sent = Receipts();
    EXPECT_EQ(e->SwitchLunEnvir(3, 0, 0, 0, 0, 0), 0);  // channel 3 is not on this drive
    EXPECT_EQ(Bytes(e->Section(scan::T_RDT_FLASH_OP), e->Section(scan::T_RDT_FLASH_OP) + 7), before);
    EXPECT_EQ(Receipts(), sent);
    EXPECT_EQ(e->SwitchLunEnvir(1, 1, 1, 1, 0, 0), 1);
    EXPECT_EQ((*simDrive->EnvirSection(0x104))[4], 1);  // the SLC record
    EXPECT_EQ(e->SwitchLunEnvir(1, 1, 1, 1, 1, 0), 1);
    EXPECT_EQ((*simDrive->EnvirSection(0x104))[4], 0);
    EXPECT_EQ(e->GetMaxScanAddrNum(), 36u);
}

TEST_F(NorScanEnvirTest, ReloadRebuildsTheRegisterSectionAndStopsAtAFailure) {
    auto e = Envir();
    _STR_READ_ENVIR_REQ rd;
    rd.raw[ReadEnvirReq::MULTI_PLANE] = 1;
    ASSERT_EQ(e->SetReadEnvir(&rd), 1);
    EXPECT_EQ(GetLe32(e->Section(scan::T_RDT_REG_CFG) + 96), 17u);
    simDrive->InjectFault(TarqSim::Fault::LeaveVendorMode, 1, 0x53);
    EXPECT_EQ(e->ReloadEnvir(0), 0);
    ASSERT_EQ(e->ReloadEnvir(0), 1);
    EXPECT_EQ(GetLe32(e->Section(scan::T_RDT_REG_CFG) + 96), 1u);
    EXPECT_EQ(simDrive->EnvirSection(0x100),
              Bytes(e->Section(scan::T_RDT_REG_CFG), e->Section(scan::T_RDT_REG_CFG) + 144));
}

}  // namespace
