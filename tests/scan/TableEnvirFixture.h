// Table environments on the simulated main-controller drive: the fixture
// settings of the table-writing boot configuration, the flash-part
// descriptor, and (TableOnDriveTest) an example drive with the environment
// sent, table blocks built and pages read straight from its NAND model.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "flashconf/FDLFactory.h"
#include "flashconf/McuConf.h"
#include "platform/path.h"
#include "scan/TableEnvir.h"
#include "tests/scan/ScanFixture.h"

namespace tabletest {

using Bytes = std::vector<BYTE>;
using scan::CEnvirSetTarq;
namespace tb = TarqTableBlock;

class TableEnvirTest : public scantest::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        SetPrivate("BOOT_CFG", "CS_BT_TAB_ECC", "40");
        SetPrivate("BOOT_CFG", "CS_BT_TAB_DMA_LEN", "1024");
        SetPrivate("BOOT_CFG", "CS_BT_TABLE_ECC_THR", "6");
        // The descriptor takes the data cluster's matrix number as its
        // correction level, 5 to 8 with the fixture's correction kind: the
        // MCU's mode 120 has matrix 5.
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        LoadFdl();
    }
    void LoadFdl() {
        ASSERT_EQ(factory.GetFDL(drive->part.flashId, "", "", "", ""), 1);
        fdl = factory.m_pCurFdl;
    }
    int InitEnvir(CEnvirSetTarq& e) { return e.Init(cmd.get(), normal.get(), slc.get(), flash.get(), &ext); }

    std::size_t TabEnvirSends() const {
        std::size_t n = 0;
        for (const auto& r : simDrive->EnvirReceipts()) n += r.type == TarqEnvir::kTableEnvirType;
        return n;
    }
    static Bytes FileBytes(const std::string& stationPath) {
        std::ifstream in(plat::ToHostPath(stationPath), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static Bytes Envir(const CEnvirSetTarq& e) { return Bytes(e.TabEnvir().begin(), e.TabEnvir().end()); }
    Bytes Record() const {
        _STR_FDL_PARAM p;
        fdl->GetFdlData(&p);
        const BYTE* b = reinterpret_cast<const BYTE*>(&p);
        return Bytes(b, b + sizeof p);
    }

    // A request on physical (ch, ce, lun) of the given type.
    static _STR_TAB_REQ Request(DWORD type, BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, DWORD len,
                                WORD unit, DWORD realPages) {
        _STR_TAB_REQ r;
        r.dwTabKind = type;
        r.dwLen = len;
        r.wDmaLen = unit;
        r.byCh = ch;
        r.byCe = ce;
        r.byLun = lun;
        r.dwBlock = block;
        r.dwPage = page;
        r.dwRowAgain = block * realPages + page;
        return r;
    }
    _STR_TAB_REQ Request(DWORD type, BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, DWORD len = 3000,
                         WORD unit = 1024) const {
        _STR_TAB_REQ r = Request(type, ch, ce, lun, block, page, len, unit, drive->part.realPages);
        r.byPlane = static_cast<BYTE>(block % drive->part.planes);
        return r;
    }

    CFDLFactory factory;
    CFDL* fdl = nullptr;
};

// The table firmware of the simulated drive: table pages of every form land
// on the die the logical address names, erases answer their status.
class TableOnDriveTest : public TableEnvirTest {
  protected:
    void SetUp() override {
        TableEnvirTest::SetUp();
        AttachAndInit();
    }
    void AttachAndInit() {
        AttachExampleDrive(5, 0);
        env = std::make_unique<CEnvirSetTarq>(&fdl, "Port2", 0);
        ASSERT_EQ(InitEnvir(*env), 1);
        geometry = simDrive->Nand().Geometry();
    }
    TarqSim::ModelNandStore& Nand() { return static_cast<TarqSim::ModelNandStore&>(simDrive->Nand()); }
    Bytes Block(_STR_TAB_REQ req) {
        Bytes b(tb::kSize);
        EXPECT_EQ(env->BuildTabCmdParam(&req, b.data()), 1);
        return b;
    }
    Bytes PageOnNand(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page) {
        Bytes data(geometry.pageBytes + geometry.spareBytes);
        Nand().Read(TarqSim::NandAddress{ch, ce, block, page, lun}, data.data(), data.data() + geometry.pageBytes);
        return data;
    }
    static Bytes Pattern(std::size_t n, BYTE seed) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 7);
        return b;
    }

    std::unique_ptr<CEnvirSetTarq> env;
    TarqSim::NandGeometry geometry;
};

}  // namespace tabletest
