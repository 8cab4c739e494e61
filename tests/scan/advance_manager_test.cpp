// The advance-data managers on the simulated main controller: main and
// backup managers allocate rows, build the SLC and TLC units, and the table
// writer puts them on the NAND model; a fresh manager and fresh records then
// read everything back through the table reader, by the range search and at
// the rows a UDP names, and copies damaged on the NAND fall back as they
// should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "OfficialAlg/udp/UdpImage.h"
#include "boot/AddrManagerBasic.h"
#include "WrAlgTabManage/BasicWrTab.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "codemanage/CodeManage.h"
#include "deviceio/TarqJumpBlock.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DiskParam.h"
#include "scan/AdvanceDataManager.h"
#include "scan/LdpcCoder.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/scan/TableEnvirFixture.h"
#include "tests/support/AdvanceData.h"
#include "tests/support/ToolTree.h"

namespace {

using namespace adv;
using Bytes = std::vector<BYTE>;

constexpr DWORD kNone = 0xFFFF;

class AdvanceManagerTest : public tabletest::TableOnDriveTest {
  protected:
    void SetUp() override {
        TableOnDriveTest::SetUp();
        const std::string config = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
        ASSERT_EQ(InitLdpcCodec(config.c_str(), &coder, nullptr), 1);
        logFolder = PublicW32::GetModulePath() + "\\log\\adv";
        ASSERT_TRUE(testsupport::ReadyForTableRows(*slc, *normal, flash.get()));
        ASSERT_TRUE(addr.Init(slc.get(), flash.get(), 200, "TabBlk"));
        ASSERT_TRUE(writer.Init(cmd.get(), env.get(), slc.get(), flash.get(), &coder, "Port2", logFolder));
        reader = std::make_unique<CBasicWrTab>(&readErr, "Port2", logFolder, cmd.get(), env.get());
        ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(codetest::kSelB27A, &codeRecord, codetest::kB27A));
        codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(codes->Init(&codeRecord, cmd.get(), 0));
    }
    void TearDown() override {
        codes.reset();
        FreeLdpcCodec(&coder);
        TableOnDriveTest::TearDown();
    }

    TabRead Reader() {
        return [this](const _STR_TAB_ADDR_INFO& p, BYTE* out) { return reader->ReadTabEx(p, out); };
    }
    std::unique_ptr<CTarqAdvanceDataManager> NewManager(int mode, _STR_DEVICE_INFO* info) {
        auto m = std::make_unique<CTarqAdvanceDataManager>(mode, &flowErr);
        EXPECT_EQ(m->Init(Reader(), info, flash.get(), &coder, kNone, kNone), 1);
        return m;
    }
    std::unique_ptr<_STR_DEVICE_INFO> FreshRecord(int mode) {
        auto r = std::make_unique<_STR_DEVICE_INFO>();
        std::string reason;
        EXPECT_TRUE(InitDeviceInfo(r.get(), &rec, mode, 1, flash.get(), &ext, &reason)) << reason;
        testsupport::ClearAdvanceFields(*r);
        return r;
    }

    // The flow's advance steps, main manager then backup manager, and the
    // writer putting every request on the drive.
    void Produce(const std::function<void(testsupport::AdvanceInputs&)>& tweak = {}) {
        testsupport::FillAdvanceFields(*slc, 21, false);
        testsupport::FillAdvanceFields(*normal, 22, false);
        in = testsupport::MakeAdvanceInputs(*slc, rec, 23);
        if (tweak) tweak(in);
        testsupport::WriteAdvanceFiles(in, root.HostPath(""), diskPath, paramPath);
        for (std::size_t i = 0; i < slcMax.size(); ++i)
            slcMax[i] = {DWORD(100 + i), DWORD(200 + i), DWORD(300 + i), DWORD(400 + i)};
        for (int mode : {0, 1}) {
            auto& m = mgr[mode];
            m = NewManager(mode, slc.get());
            m->SetEntryList(&in.entries);
            m->SetBlock48(in.block48);
            m->SetLgWrCont(in.lgWrLow, in.lgWrHigh);
            ASSERT_EQ(m->GetAdvanceAddr(&addr, paramPath, slc.get(), &in.rdt, &in.tables, diskPath, slcAlloc[mode]), 1);
            ASSERT_EQ(m->GetAdvanceAddr(&addr, paramPath, normal.get(), &in.rdt, &in.tables, diskPath, tlcAlloc[mode]),
                      1);
            ASSERT_EQ(m->SetNewSlcMaxBlkNo(slcMax), 1);
            firstMap[mode] = maps.size();
            ASSERT_EQ(m->SaveAdvanceData(maps, slc.get(), slcAlloc[mode]), 1);
            ASSERT_EQ(m->SaveAdvanceData(maps, normal.get(), tlcAlloc[mode]), 1);
        }
        ASSERT_EQ(maps.size(), 4u * EnabledCount() * 1);
        ASSERT_TRUE(writer.WriteAlgTabEntry(maps)) << wrErr.GetFirstErrorCode();
    }
    std::size_t EnabledCount() const { return GetValidChCeLunList(slc.get()).size() / drive->Luns(); }

    // The row of the (SLC or TLC) index of a manager's unit for (ch, ce).
    const _STR_TAB_ADDR_INFO* IndexRequest(int mode, bool tlc, BYTE ch, BYTE ce) const {
        for (std::size_t m = firstMap[mode]; m < maps.size(); ++m)
            for (const _STR_TAB_ADDR_INFO& r : maps[m])
                if (r.dwTabKind == KIND_INDEX && r.byCh == ch && r.byCe == ce) {
                    const bool isTlc = (m - firstMap[mode]) >= EnabledCount();
                    if (isTlc == tlc) return &r;
                }
        return nullptr;
    }
    // Every entry page of one manager's SLC unit of (ch, ce).
    std::vector<const _STR_TAB_ADDR_INFO*> EntryPages(int mode, BYTE ch, BYTE ce) const {
        std::vector<const _STR_TAB_ADDR_INFO*> out;
        for (std::size_t m = firstMap[mode]; m < firstMap[mode] + EnabledCount(); ++m)
            for (const _STR_TAB_ADDR_INFO& r : maps[m])
                if (r.byCh == ch && r.byCe == ce && r.dwTabKind >= 140 && r.dwTabKind <= 166 && r.dwTabKind != 159)
                    out.push_back(&r);
        return out;
    }
    void Overwrite(const _STR_TAB_ADDR_INFO& r, BYTE pattern) {
        Bytes raw(geometry.pageBytes + geometry.spareBytes, pattern);
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<BYTE>(pattern + i * 13);
        ASSERT_TRUE(Nand().Model().RestorePage({r.byCh, r.byCe, r.byLun, r.dwBlock, r.dwPage}, raw.data()));
    }
    void Erase(const _STR_TAB_ADDR_INFO& r) {
        Bytes raw(geometry.pageBytes + geometry.spareBytes, 0xFF);
        ASSERT_TRUE(Nand().Model().RestorePage({r.byCh, r.byCe, r.byLun, r.dwBlock, r.dwPage}, raw.data()));
    }

    T_LDPC_CODER coder{};
    std::string logFolder;
    CAddrManagerBasic addr;
    CErrorCode wrErr, readErr, flowErr;
    CWrAlgTabManage writer{&wrErr};
    std::unique_ptr<CBasicWrTab> reader;
    _STR_EXTEND_FLASH_INFO codeRecord{};
    std::unique_ptr<CCodeManage> codes;

    testsupport::AdvanceInputs in;
    std::string diskPath, paramPath;
    SlcMaxTable slcMax{};
    std::unique_ptr<CTarqAdvanceDataManager> mgr[2];
    AllocMap slcAlloc[2], tlcAlloc[2];
    std::size_t firstMap[2] = {};
    std::vector<TAB_MAP> maps;
};

TEST_F(AdvanceManagerTest, WrittenAdvanceDataReadsBackInEveryPart) {
    ASSERT_NO_FATAL_FAILURE(Produce());

    // The device information, SLC and TLC, by the range search.
    auto freshSlc = FreshRecord(0), freshTlc = FreshRecord(1);
    auto f = NewManager(0, freshSlc.get());
    ASSERT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), freshSlc.get(), nullptr, codes.get()), 1);
    ASSERT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), freshTlc.get(), nullptr, codes.get()), 1);
    testsupport::ExpectAdvanceFieldsEqual(*slc, *freshSlc);
    testsupport::ExpectAdvanceFieldsEqual(*normal, *freshTlc);
    std::vector<FoundRow> found;
    EXPECT_EQ(f->GetBlockLists(found), 1);
    EXPECT_EQ(found.size(), 2 * EnabledCount());

    // The advance record's parts.
    RdtInfoList rdt;
    ASSERT_EQ(f->GetAdvanceRdtInfo(nullptr, codes.get(), env.get(), rdt), 1);
    for (const auto& [ch, ce] : std::vector<std::pair<BYTE, BYTE>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
        EXPECT_EQ(rdt[ch][ce].data, in.rdt[ch][ce].data) << int(ch) << int(ce);
        EXPECT_EQ(rdt[ch][ce].dwLen, in.rdt[ch][ce].dwLen);
        // The new SLC maximum blocks came back in their own fields, the XOR right.
        const Bytes& r = f->DecodedRecordOf(ch, ce);
        ASSERT_TRUE(RecordXorHolds(r));
        const auto decoded = DecodeRecord(r.data(), r.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->slcMax, slcMax[ch * 16 + ce]);
        EXPECT_EQ(decoded->entries.size(), in.entries.size() * 6);
    }
    DWORD lgWr[2] = {};
    ASSERT_EQ(f->GetLgWrContFromAdvanceData(lgWr), 1);
    EXPECT_EQ(lgWr[0], in.lgWrLow);
    EXPECT_EQ(lgWr[1], in.lgWrHigh);
    std::vector<Entry6> entries;
    ASSERT_EQ(f->CollectAdvanceEntries(freshSlc.get(), entries), 1);
    EXPECT_EQ(entries, in.entries);
    EXPECT_EQ(f->Block48(), in.block48);

    // The upgrade's read: tables, RDT blocks, ParamLog.bin and DiskInfo.bin
    // over a disk record whose identity is this run's.
    _STR_DISK_PARAM disk = rec;
    disk.byPortNo = 6;
    disk.byPhyDiskNo = 9;
    SetFieldText(disk.szDevName, DISK_DEV_NAME_LEN, "live");
    SetFieldText(disk.assignedSerialNo, DISK_PATH_LEN, "before");
    BlockTableList tables;
    RdtInfoList rdt2;
    Bytes paramLog;
    ASSERT_EQ(f->ReadAdvanceData(codes.get(), env.get(), tables, rdt2, &disk, paramLog), 1);
    EXPECT_EQ(paramLog, in.paramLog);
    EXPECT_EQ(tables[1][1].data, in.tables[1][1].data);
    EXPECT_EQ(rdt2[0][1].data, in.rdt[0][1].data);
    EXPECT_EQ(disk.byPortNo, 6);
    EXPECT_EQ(disk.byPhyDiskNo, 9);
    EXPECT_EQ(FieldText(disk.szDevName, DISK_DEV_NAME_LEN), "live");
    EXPECT_EQ(FieldText(disk.assignedSerialNo, DISK_PATH_LEN), FieldText(rec.assignedSerialNo, DISK_PATH_LEN));

    // Every CE has a TLC and an SLC index; each row one the units were given.
    std::vector<FoundRow> rows;
    ASSERT_EQ(f->CheckLunBlk(freshSlc.get(), rows), 1);
    ASSERT_EQ(rows.size(), 2 * EnabledCount());
    for (const FoundRow& r : rows) {
        bool known = false;
        for (int mode : {0, 1})
            for (bool tlc : {false, true})
                if (const auto* q = IndexRequest(mode, tlc, r.ch, r.ce))
                    known |= q->dwBlock == r.block && q->dwPage == r.page;
        EXPECT_TRUE(known) << int(r.ch) << " " << int(r.ce) << " block " << r.block;
    }
}

TEST_F(AdvanceManagerTest, UdpNamedRowsAreReadDirectly) {
    ASSERT_NO_FATAL_FAILURE(Produce());
    // The backup's SLC index rows, packed as the UDP builder packs blocks.
    UNIVERSAL_DISK_PARAM_T udp;
    udp.Fill(0, UdpG3::SIZE, 0xFF);
    const DWORD B = GetPowerOf2Ceil(flash->m_tFlashParam.wTotalBlock);
    std::vector<FoundRow> expect;
    for (BYTE ch = 0; ch < 2; ++ch)
        for (BYTE ce = 0; ce < 2; ++ce) {
            const _STR_TAB_ADDR_INFO* r = IndexRequest(1, false, ch, ce);
            ASSERT_NE(r, nullptr);
            udp.SetWord(UdpG3::Hdr::TAB_BLK_ADDR + 2 * (ch * 4 + ce), static_cast<WORD>(r->byLun * B + r->dwBlock));
            udp.SetWord(UdpG3::Hdr::TAB_BLK_PAGE + 2 * (ch * 4 + ce), static_cast<WORD>(r->dwPage));
            expect.push_back({ch, ce, 0, static_cast<BYTE>(r->dwBlock % drive->part.planes), r->dwBlock, r->dwPage});
        }
    auto fresh = FreshRecord(0);
    auto f = NewManager(0, fresh.get());
    ASSERT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), fresh.get(), &udp, codes.get()), 1);
    testsupport::ExpectAdvanceFieldsEqual(*slc, *fresh);
    std::vector<FoundRow> found;
    ASSERT_EQ(f->GetBlockLists(found), 1);
    EXPECT_EQ(found, expect);

    // A UDP entry of 0xFFFF sends the record read to the range search.
    RdtInfoList rdt;
    udp.SetWord(UdpG3::Hdr::TAB_BLK_ADDR, 0xFFFF);
    ASSERT_EQ(f->GetAdvanceRdtInfo(&udp, codes.get(), env.get(), rdt), 1);
    EXPECT_EQ(rdt[0][0].data, in.rdt[0][0].data);
}

TEST_F(AdvanceManagerTest, DamagedCopies) {
    ASSERT_NO_FATAL_FAILURE(Produce());
    // The main SLC unit of CH0 CE0 loses an entry page beyond repair, and
    // one page-list copy of every unit is erased: the backup restores.
    Overwrite(*EntryPages(0, 0, 0).front(), 0x31);
    for (const TAB_MAP& m : maps)
        for (const _STR_TAB_ADDR_INFO& r : m)
            if (r.dwTabKind == KIND_PAGE_LIST && r.wPieceNo == 0) {
                Erase(r);
                break;
            }
    auto fresh = FreshRecord(0);
    auto f = NewManager(0, fresh.get());
    ASSERT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), fresh.get(), nullptr, codes.get()), 1);
    testsupport::ExpectAdvanceFieldsEqual(*slc, *fresh);
    std::vector<FoundRow> found;
    f->GetBlockLists(found);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().block, IndexRequest(1, false, 0, 0)->dwBlock);

    // Both units of CH1 CE0 damaged: that CE fails, the others restore.
    Overwrite(*EntryPages(0, 1, 0).front(), 0x52);
    Overwrite(*EntryPages(1, 1, 0).front(), 0x63);
    auto again = FreshRecord(0);
    EXPECT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), again.get(), nullptr, codes.get()), 0);
    EXPECT_EQ(GetLunDevInfo(again.get(), 1, 0, 0)->lunBuffer, Bytes());
    EXPECT_EQ(GetLunDevInfo(again.get(), 0, 0, 0)->lunBuffer, GetLunDevInfo(slc.get(), 0, 0, 0)->lunBuffer);
    EXPECT_EQ(GetLunDevInfo(again.get(), 1, 1, 1)->lunBuffer, GetLunDevInfo(slc.get(), 1, 1, 1)->lunBuffer);
}

// Bit flips the NAND model adds on every read, within what the code
// corrects: writing verifies and everything reads back.
TEST_F(AdvanceManagerTest, FlipsWithinTheCodesStrength) {
    AttachExampleDrive(5, 3.0);
    env = std::make_unique<tabletest::CEnvirSetTarq>(&fdl, "Port2", 0);
    ASSERT_EQ(InitEnvir(*env), 1);
    ASSERT_TRUE(writer.Init(cmd.get(), env.get(), slc.get(), flash.get(), &coder, "Port2", logFolder));
    reader = std::make_unique<CBasicWrTab>(&readErr, "Port2", logFolder, cmd.get(), env.get());
    ASSERT_TRUE(codes->Init(&codeRecord, cmd.get(), 0));
    ASSERT_NO_FATAL_FAILURE(Produce());
    auto fresh = FreshRecord(1);
    auto f = NewManager(0, fresh.get());
    ASSERT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), fresh.get(), nullptr, codes.get()), 1);
    testsupport::ExpectAdvanceFieldsEqual(*normal, *fresh);
}

std::vector<testsupport::WrittenRequest> RequestsOf(const std::vector<TAB_MAP>& maps) {
    std::vector<testsupport::WrittenRequest> out;
    for (const TAB_MAP& m : maps) testsupport::AppendWritten(m, out);
    return out;
}

// The main manager's save writes what a save building every unit afresh
// writes, though the advance records (new SLC maximum blocks) and both
// device-information records (a block's flag, the threshold) changed after
// the row step. The row step's units serve one save; the second save of the
// same rows builds afresh.
TEST_F(AdvanceManagerTest, SaveTakesWhatChangedAfterTheRowStep) {
    testsupport::FillAdvanceFields(*slc, 24, false);
    testsupport::FillAdvanceFields(*normal, 25, false);
    ASSERT_NE(slc->option[0], 0);  // the block flags are stored
    in = testsupport::MakeAdvanceInputs(*slc, rec, 26);
    testsupport::WriteAdvanceFiles(in, root.HostPath(""), diskPath, paramPath);
    auto m = NewManager(0, slc.get());
    m->SetEntryList(&in.entries);
    m->SetBlock48(in.block48);
    m->SetLgWrCont(in.lgWrLow, in.lgWrHigh);
    AllocMap s, t;
    ASSERT_EQ(m->GetAdvanceAddr(&addr, paramPath, slc.get(), &in.rdt, &in.tables, diskPath, s), 1);
    ASSERT_EQ(m->GetAdvanceAddr(&addr, paramPath, normal.get(), &in.rdt, &in.tables, diskPath, t), 1);
    const Bytes before = m->RecordOf(1, 1);
    SlcMaxTable values{};
    for (auto& v : values) v = {5, 6, 7, 8};
    ASSERT_EQ(m->SetNewSlcMaxBlkNo(values), 1);
    ASSERT_NE(m->RecordOf(1, 1), before);
    GetLunDevInfo(slc.get(), 1, 0, 1)->blocks[40].byFlag ^= 0x11;
    normal->threshold[11] = static_cast<BYTE>(normal->threshold[11] + 2);

    const AllocMap s2 = s, t2 = t;
    std::vector<TAB_MAP> renewed, fresh;
    ASSERT_EQ(m->SaveAdvanceData(renewed, slc.get(), s), 1);
    ASSERT_EQ(m->SaveAdvanceData(renewed, normal.get(), t), 1);
    AllocMap s3 = s2, t3 = t2;
    ASSERT_EQ(m->SaveAdvanceData(fresh, slc.get(), s3), 1);
    ASSERT_EQ(m->SaveAdvanceData(fresh, normal.get(), t3), 1);
    ASSERT_EQ(renewed.size(), 2 * EnabledCount());
    EXPECT_EQ(RequestsOf(renewed), RequestsOf(fresh));
}

// Allocation limits and the new SLC maximum blocks.
TEST_F(AdvanceManagerTest, LimitsAndSlcMaximumBlocks) {
    testsupport::FillAdvanceFields(*slc, 3, false);
    in = testsupport::MakeAdvanceInputs(*slc, rec, 4);
    testsupport::WriteAdvanceFiles(in, root.HostPath(""), diskPath, paramPath);

    // The first index block beyond the maximum block fails the allocation (4),
    // though later blocks are not looked at.
    CLunDevInfo* lun0 = GetLunDevInfo(slc.get(), 0, 0, 0);
    for (DWORD b = 0; b < 16; ++b) lun0->blocks[b].byFlag = 0xFF;
    CTarqAdvanceDataManager low(0, &flowErr);
    ASSERT_EQ(low.Init(Reader(), slc.get(), flash.get(), &coder, 8, kNone), 1);
    AllocMap a;
    EXPECT_EQ(low.GetAdvanceAddr(&addr, paramPath, slc.get(), &in.rdt, &in.tables, diskPath, a), 0);
    EXPECT_EQ(low.FirstError(), ERR_ALLOC);

    // A coder without geometry: the page needs cannot be computed (3).
    T_LDPC_CODER none{};
    CTarqAdvanceDataManager noCoder(0, &flowErr);
    ASSERT_EQ(noCoder.Init(Reader(), slc.get(), flash.get(), &none, kNone, kNone), 1);
    EXPECT_EQ(noCoder.GetAdvanceAddr(&addr, paramPath, slc.get(), &in.rdt, &in.tables, diskPath, a), 0);
    EXPECT_EQ(noCoder.FirstError(), ERR_PAGE_NEEDS);

    auto m = NewManager(0, slc.get());
    m->SetEntryList(&in.entries);
    ASSERT_EQ(m->GetAdvanceAddr(&addr, paramPath, slc.get(), &in.rdt, &in.tables, diskPath, a), 1);
    const Bytes before = m->RecordOf(0, 0);
    SlcMaxTable values{};
    values[0] = {1, 2, 3, flash->m_tFlashParam.wTotalBlock};  // the last one is one too many
    EXPECT_EQ(m->SetNewSlcMaxBlkNo(values), 0);
    EXPECT_EQ(m->RecordOf(0, 0), before);
    values[0][3] = 4;
    ASSERT_EQ(m->SetNewSlcMaxBlkNo(values), 1);
    const Bytes& after = m->RecordOf(0, 0);
    EXPECT_TRUE(RecordXorHolds(after));
    EXPECT_EQ(LeLoad32(after.data(), Record::SLC_MAX_3), 4u);
    // The entry-list length and the trailing-block length stay where readers take them.
    EXPECT_EQ(LeLoad32(after.data(), Record::ENTRY_BYTES), in.entries.size() * 6);
    EXPECT_EQ(LeLoad32(after.data(), Record::TRAIL_LEN), 48u);

    // A normal record keeps the advance records and only allocates rows.
    AllocMap t;
    ASSERT_EQ(m->GetAdvanceAddr(&addr, paramPath, normal.get(), nullptr, nullptr, "", t), 1);
    EXPECT_EQ(m->RecordOf(0, 0), after);
    EXPECT_EQ(t.size(), 2u);
}

// No readable record: the calls give 0, and the read codes reach the flow
// only with the report switch set.
TEST_F(AdvanceManagerTest, NothingOnTheDrive) {
    auto fresh = FreshRecord(0);
    auto f = NewManager(0, fresh.get());
    DWORD lgWr[2] = {};
    EXPECT_EQ(f->GetLgWrContFromAdvanceData(lgWr), 0);
    RdtInfoList rdt;
    EXPECT_EQ(f->GetAdvanceRdtInfo(nullptr, codes.get(), env.get(), rdt), 0);
    EXPECT_EQ(flowErr.GetFirstErrorCode(), 0);
    f->SetReportSwitch(1);
    EXPECT_EQ(f->GetAdvanceRdtInfo(nullptr, codes.get(), env.get(), rdt), 0);
    EXPECT_EQ(flowErr.GetFirstErrorKey(), ADVANCE_ERROR_KEY);
    EXPECT_EQ(flowErr.GetFirstErrorCode(), ERR_UNREADABLE);
    std::vector<FoundRow> rows;
    EXPECT_EQ(f->CheckLunBlk(fresh.get(), rows), 0);
    // An enabled CE whose LUN 0 is off fails at once.
    fresh->model.Lun(0, 0).abyLunOff[0] = 0xFF;
    EXPECT_EQ(f->CheckLunBlk(fresh.get(), rows), 0);
    EXPECT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), fresh.get(), nullptr, codes.get()), 0);
}

// The searches walk every reserved row an index can be written on, a
// block's SLC pages, and none past them: not the TLC pages (B17A: 792 of
// 2304) nor the rows of the address span that name no page (up to 4096).
TEST_F(AdvanceManagerTest, SearchesReadOnlyRowsAnIndexCanLieOn) {
    const _STR_FLASH_PARAM& p = flash->m_tFlashParam;
    ASSERT_LT(p.wSlcPageOfBlock, p.wPageOfBlock);
    ASSERT_LT(p.wPageOfBlock, p.wRealPageOfBlock);
    std::set<DWORD> existing, tlc, beyond;
    for (const RESERVED_POS& pos : KnownReservedBlkList(0, p.wRealPageOfBlock)) {
        if (pos.dwPage / p.wRealPageOfBlock >= p.wTotalBlock) break;
        const DWORD page = pos.dwPage % p.wRealPageOfBlock;
        (page < p.wSlcPageOfBlock ? existing : page < p.wPageOfBlock ? tlc : beyond).insert(pos.dwPage);
    }
    ASSERT_FALSE(tlc.empty());
    ASSERT_FALSE(beyond.empty());
    std::set<DWORD> read;
    auto fresh = FreshRecord(0);
    CTarqAdvanceDataManager m(0, &flowErr);
    ASSERT_EQ(m.Init(
                  [&](const _STR_TAB_ADDR_INFO& r, BYTE* out) {
                      read.insert(r.dwRowAgain);
                      return reader->ReadTabEx(r, out);
                  },
                  fresh.get(), flash.get(), &coder, kNone, kNone),
              1);
    RdtInfoList rdt;
    EXPECT_EQ(m.GetAdvanceRdtInfo(nullptr, codes.get(), env.get(), rdt), 0);
    EXPECT_EQ(read, existing);
    read.clear();
    std::vector<FoundRow> rows;
    EXPECT_EQ(m.CheckLunBlk(fresh.get(), rows), 0);
    EXPECT_EQ(read, existing);
}

// Reading needs the table-writing code: a drive running the main code or
// the table-writing code is left as it is; another is switched, and the
// table environment goes to it again.
TEST_F(AdvanceManagerTest, CodeSwitchBeforeReading) {
    ASSERT_NO_FATAL_FAILURE(Produce());
    for (std::string_view running : {TarqJump::kNameCode, TarqJump::kNameWriteTab}) {
        simDrive->SetRunningCode(std::string(running));
        const std::size_t sends = TabEnvirSends();
        auto fresh = FreshRecord(0);
        auto f = NewManager(0, fresh.get());
        EXPECT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), fresh.get(), nullptr, codes.get()), 1) << running;
        EXPECT_EQ(simDrive->RunningCode(), running);
        EXPECT_EQ(TabEnvirSends(), sends) << running;
    }
    simDrive->SetRunningCode(std::string(TarqJump::kNameBoot));
    const std::size_t sends = TabEnvirSends();
    auto fresh = FreshRecord(0);
    auto f = NewManager(0, fresh.get());
    ASSERT_EQ(f->RestoreAdvanceDeviceInfo(env.get(), fresh.get(), nullptr, codes.get()), 1);
    EXPECT_EQ(simDrive->RunningCode(), TarqJump::kNameWriteTab);
    EXPECT_EQ(TabEnvirSends(), sends + 1);
    testsupport::ExpectAdvanceFieldsEqual(*slc, *fresh);
    EXPECT_EQ(f->FirstError(), 0);
}

// A record whose DiskInfo.bin is not a disk record, and a logical-write
// count never set: the upgrade's read and the count refuse them.
TEST_F(AdvanceManagerTest, RecordPartsThatDoNotFit) {
    ASSERT_NO_FATAL_FAILURE(Produce([](testsupport::AdvanceInputs& i) {
        i.diskInfo.resize(100);
        i.lgWrLow = i.lgWrHigh = 0xFFFFFFFF;
    }));
    auto fresh = FreshRecord(0);
    auto f = NewManager(0, fresh.get());
    DWORD lgWr[2] = {1, 2};
    EXPECT_EQ(f->GetLgWrContFromAdvanceData(lgWr), 0);
    _STR_DISK_PARAM disk = rec;
    const DiskParamImage before = EncodeDiskParam(disk);
    BlockTableList tables;
    RdtInfoList rdt;
    Bytes paramLog;
    EXPECT_EQ(f->ReadAdvanceData(codes.get(), env.get(), tables, rdt, &disk, paramLog), 0);
    EXPECT_EQ(EncodeDiskParam(disk), before);
    EXPECT_TRUE(paramLog.empty());
}

}  // namespace
