// The normal flow through libDrenvik.so with the other scan kinds, and what
// it leaves on the drive: the smallest example drive passes an erase-status
// scan; once produced by a fast scan, a fresh facade finds it as built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"
#include "common/INI/IniFile.h"
#include "common/ProtocolAnalyze.h"
#include "flashconf/PindrelTag.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/FmlTransfer.h"
#include "production/SataLog.h"
#include "production/TableWriteStep.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "platform/diskguard.h"
#include "platform/driveregistry.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/drenvik/FreshFacade.h"
#include "tests/support/FmlReader.h"
#include "tests/support/ToolTree.h"

namespace drenviktest {
namespace {

// The image from offset on into a new file, copying only the extents that
// hold data: the drive's user area is a sparse file of its whole capacity
// (tens of GB), of which a formatter writes a few MB.
bool CopySparseTail(const std::string& from, off_t offset, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    const off_t end = ::lseek(in, 0, SEEK_END);
    std::vector<char> buf(1 << 20);
    for (off_t pos = offset; ok && pos < end;) {
        const off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) break;  // no data past pos
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for (off_t at = data; ok && at < hole;) {
            const ssize_t n = ::pread(in, buf.data(), std::min<off_t>(hole - at, static_cast<off_t>(buf.size())), at);
            ok = n > 0 && ::pwrite(out, buf.data(), static_cast<std::size_t>(n), at - offset) == n;
            at += n > 0 ? n : 0;
        }
        pos = hole;
    }
    ok = ok && ::ftruncate(out, end > offset ? end - offset : 0) == 0;
    if (out >= 0) ::close(out);
    ::close(in);
    return ok;
}

using Reports = std::vector<std::pair<int, int>>;

// A passing run's reports: start, scan, the two boot reports (boot, then
// advance addresses), tables, write, result.
const Reports kPassed = {{0, 1}, {1, 1}, {2, 1}, {2, 1}, {3, 1}, {5, 1}, {254, 1}};

// The drive's flash with a log of what was programmed and erased, each
// operation with the number of open-block results (request 0x21, the end of
// a table write) asked for before it.
class CRecordingNand : public TarqSim::INandStore {
public:
    explicit CRecordingNand(std::shared_ptr<TarqSim::INandStore> inner) : m_inner(std::move(inner)) {}
    struct Op {
        bool program;  // else an erase of at's block
        TarqSim::NandAddress at;
        int tableWrites;
    };
    TarqSim::NandGeometry Geometry() const override { return m_inner->Geometry(); }
    bool ReadId(BYTE channel, BYTE ce, BYTE id[6]) override { return m_inner->ReadId(channel, ce, id); }
    TarqSim::NandResult Program(const TarqSim::NandAddress& at, const BYTE* data, const BYTE* spare) override {
        const TarqSim::NandResult r = m_inner->Program(at, data, spare);
        if (r == TarqSim::NandResult::Ok) Log({true, at, tableWrites.load()});
        return r;
    }
    TarqSim::NandResult Read(const TarqSim::NandAddress& at, BYTE* data, BYTE* spare) override {
        return m_inner->Read(at, data, spare);
    }
    TarqSim::NandResult Erase(BYTE channel, BYTE ce, DWORD block, BYTE lun) override {
        const TarqSim::NandResult r = m_inner->Erase(channel, ce, block, lun);
        TarqSim::NandAddress at;
        at.channel = channel;
        at.ce = ce;
        at.block = block;
        at.lun = lun;
        if (r == TarqSim::NandResult::Ok) Log({false, at, tableWrites.load()});
        return r;
    }
    bool IsReady(BYTE channel, BYTE ce) override { return m_inner->IsReady(channel, ce); }
    bool IsBadBlock(BYTE channel, BYTE ce, DWORD block, BYTE lun) override {
        return m_inner->IsBadBlock(channel, ce, block, lun);
    }
    std::vector<Op> Ops() const {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_ops;
    }
    std::atomic<int> tableWrites{0};

private:
    void Log(const Op& op) {
        std::lock_guard<std::mutex> lk(m_lock);
        m_ops.push_back(op);
    }
    std::shared_ptr<TarqSim::INandStore> m_inner;
    mutable std::mutex m_lock;
    std::vector<Op> m_ops;
};

class DrenvikNormalKindsTest : public DrenvikRunTest {
protected:
    // The port's drive again, fresh, with its flash recorded.
    std::shared_ptr<CRecordingNand> RecordFlash(Port& p, const pindrel::ModelSetup& setup) {
        std::string why;
        std::shared_ptr<pindrel::CNandModel> model = pindrel::BuildModel(setup, &why);
        EXPECT_TRUE(model) << why;
        if (!model) return nullptr;
        auto nand = std::make_shared<CRecordingNand>(std::make_shared<TarqSim::ModelNandStore>(model));
        p.drive = std::make_shared<TarqSim::TarqSimDrive>(p.drive->Config(), nand);
        p.drive->SetRunningCode("CODE");
        p.drive->SetRequestObserver([n = nand.get()](const TarqSim::ReceivedHeader& h) {
            if (h.group == OpenBlk::REQ_RESULT) ++n->tableWrites;
        });
        opener->AttachDisk(p.rec.byPhyDiskNo, p.drive);
        Reopen(p);
        return nand;
    }
    // The last run's scan report statistic.
    std::vector<BYTE> ScanStatistic() const {
        for (const auto& st : window->Steps())
            if (st.kind == 1) return st.statistic;
        return {};
    }

    // One production on the port: the reports' kinds and flags and the result's text.
    Reports Produce(Port& p, std::string& result) {
        window->Clear();
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&p.rec));
            (void)mp.Production();
        }
        Reports kinds;
        const auto steps = window->Steps();
        for (const auto& st : steps) kinds.emplace_back(st.kind, st.flag);
        result = steps.empty() ? std::string() : steps.back().Text(2, 6);
        return kinds;
    }
};

}  // namespace

// The smallest drive: an erase-status scan passes whole.
TEST_F(DrenvikNormalKindsTest, EraseStatusScanPassesOnTheSmallestDrive) {
    auto p = PrepareRun(testsupport::ExampleDriveByName("B17A-1x1x1x2"), "0");
    std::string result;
    EXPECT_EQ(Produce(*p, result), kPassed);
    EXPECT_EQ(result, "PASS !");
    // A failed run's debug log says where it stopped.
    for (const auto& f : FinalLogs(p->port, "_fail.bin")) {
        std::string entry;
        const auto files = UnpackRecords(ZipEntry(f, entry));
        if (const std::string* t = Find(files, "\\debuglog.txt")) ADD_FAILURE() << "debug log of the failed run:\n" << *t;
    }
}

// A drive a fast scan produced (SATA log and file system too), plugged in
// again: its flash holds no page of the backup table set, and a fresh facade
// over the command set finds it as built.
TEST_F(DrenvikNormalKindsTest, AProducedDriveIsFoundByAFreshFacade) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    pindrel::ModelSetup seeded;
    auto p = PrepareRun(d, "1", 0, &seeded);
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
    const std::shared_ptr<CRecordingNand> nand = RecordFlash(*p, seeded);
    ASSERT_TRUE(nand);
    AttachImage(*p);
    std::string result;
    EXPECT_EQ(Produce(*p, result), kPassed);
    ASSERT_EQ(result, "PASS !");
    p->drive->SetRequestObserver({});

    // Two table writes, the backup set then the official one. The backup
    // set is what the first wrote after erasing its blocks (the top blocks
    // the read/write check left holding its pattern before are no table):
    // none of it stays, unless the official set wrote that page anew.
    ASSERT_EQ(nand->tableWrites.load(), 2);
    const auto ops = nand->Ops();
    std::size_t firstEnd = 0;
    while (firstEnd < ops.size() && ops[firstEnd].tableWrites == 0) ++firstEnd;
    std::size_t backupFrom = firstEnd;
    while (backupFrom > 0 && ops[backupFrom - 1].program) --backupFrom;
    ASSERT_LT(backupFrom, firstEnd) << "no backup set written";
    ASSERT_GT(backupFrom, 0u);
    ASSERT_FALSE(ops[backupFrom - 1].program);
    const auto samePage = [](const TarqSim::NandAddress& a, const TarqSim::NandAddress& b) {
        return a.channel == b.channel && a.ce == b.ce && a.lun == b.lun && a.block == b.block && a.page == b.page;
    };
    const TarqSim::NandGeometry g = nand->Geometry();
    std::vector<BYTE> data(g.pageBytes), spare(g.spareBytes);
    std::size_t checked = 0, leftOver = 0;
    for (std::size_t i = backupFrom; i < firstEnd; ++i) {
        const TarqSim::NandAddress& at = ops[i].at;
        if (std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(firstEnd), ops.end(),
                        [&](const CRecordingNand::Op& o) { return o.program && samePage(o.at, at); }))
            continue;
        ++checked;
        ASSERT_EQ(nand->Read(at, data.data(), spare.data()), TarqSim::NandResult::Ok);
        if (std::all_of(data.begin(), data.end(), [](BYTE b) { return b == 0xFF; })) continue;
        if (++leftOver <= 5)
            ADD_FAILURE() << "backup page left: CH" << int(at.channel) << " CE" << int(at.ce) << " LUN"
                          << int(at.lun) << " block " << at.block << " page " << at.page;
    }
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(leftOver, 0u);
    // The serial the write step reported, as the UDP build gave it, and the
    // user capacity the table step reported.
    std::string reportedSerial;
    DWORD reportedCapacity = 0;
    for (const auto& st : window->Steps()) {
        if (st.kind == 5) reportedSerial = std::string(st.data.begin(), st.data.end());
        if (st.kind == 3 && st.data.size() >= sizeof(DWORD)) reportedCapacity = CdbFields::GetLe32(st.data.data());
    }
    EXPECT_GT(reportedCapacity, 0u);
    Reopen(*p);
    if (HasFatalFailure()) return;

    std::string flashId = d.part.flashId, subVer;
    C4KAlgMirrorDataMgr facade(flashId, p->cmd.get(), p->rec.tChannelModel, p->rec.tCeModel, subVer);
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    ExpectFoundAsBuilt(facade, reportedSerial, g3, g0);
    if (HasFatalFailure()) return;
    // Both carry the user capacity the build reported.
    EXPECT_EQ(CdbFields::GetLe32(g3.bytes.data() + UdpG3::Hdr::USER_CAP), reportedCapacity);
    EXPECT_EQ(CdbFields::GetLe32(g0.bytes.data() + UdpG0::USER_CAP), reportedCapacity);
    // Every factory-bad block the scan found is a bad block of the tables.
    std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(std::size_t{d.part.blocks} * 4);
    ASSERT_TRUE(facade.GetBadBlk(bad)) << facade.GetPartNameOfFirstErr() << " " << facade.GetFirstErrorCode();
    std::set<std::tuple<int, int, int, DWORD>> found;
    for (const auto& a : bad) found.emplace(a.byChannel, a.byCe, a.byLun, a.wBlock);
    std::size_t seededBad = 0;
    for (const auto& die : seeded.defects)
        for (DWORD b : die.factoryBad) {
            ++seededBad;
            EXPECT_EQ(found.count({die.die.channel, die.die.ce, die.die.lun, b}), 1u) << "block " << b;
        }
    EXPECT_GT(seededBad, 0u);

    // The SATA-log area behind the user capacity the build gave the drive:
    // the template merged with the build's IDENTIFY page, then the version
    // record.
    std::array<BYTE, 512> identify{};
    std::copy_n(g0.bytes.begin() + UdpG0::IDENTIFY, identify.size(), identify.begin());
    const ULONGLONG capacity = SataLogCapacity(identify.data());
    EXPECT_EQ(capacity, p->drive->UserCapacity());
    std::vector<BYTE> logImage;
    ASSERT_TRUE(BuildSataLogImage(root.HostPath("ssd/Code/SataLog.bin"), identify.data(), logImage));
    const std::vector<BYTE> area = p->drive->UserSectors(capacity, SATA_LOG_AREA_SECTORS);
    ASSERT_GE(area.size(), logImage.size());
    EXPECT_TRUE(std::equal(logImage.begin(), logImage.end(), area.begin()));
    const std::string version = BuildSataLogVersion(CSettingConf::GetInstance()->GetMcuType(), GetMpVerStr());
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(std::string(area.begin() + SATA_LOG_VERSION_SECTOR * 512,
                          area.begin() + SATA_LOG_VERSION_SECTOR * 512 + static_cast<std::ptrdiff_t>(version.size())),
              version);

    // The block node: an MBR whose one FAT32 partition the checker accepts.
    std::ifstream in(image, std::ios::binary);
    std::vector<char> mbr(512);
    ASSERT_TRUE(in.read(mbr.data(), 512));
    EXPECT_EQ(static_cast<BYTE>(mbr[510]), 0x55);
    EXPECT_EQ(static_cast<BYTE>(mbr[511]), 0xAA);
    EXPECT_EQ(static_cast<BYTE>(mbr[446 + 4]), 0x0C);
    const std::string part = root.HostPath("part.img");
    ASSERT_TRUE(CopySparseTail(image, 2048 * 512, part));
    const int rc = std::system(("/usr/sbin/fsck.fat -n '" + part + "' >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
}

// Scan kind 7 on a drive a fast scan produced, plugged in again: the run
// inherits the drive's bad blocks from its advance data and passes; a fast
// scan over the same drive then passes too.
TEST_F(DrenvikNormalKindsTest, InheritingRunOnAProducedDrivePasses) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    auto p = PrepareRun(d, "1");
    std::string result;
    EXPECT_EQ(Produce(*p, result), kPassed);
    ASSERT_EQ(result, "PASS !");
    const std::vector<BYTE> scanned = ScanStatistic();
    Reopen(*p);
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "SCAN_TYPE", "2");
    EXPECT_EQ(Produce(*p, result), kPassed);
    EXPECT_EQ(result, "PASS !");
    // The bad-block count the fast scan reported, taken over.
    const std::vector<BYTE> inherited = ScanStatistic();
    ASSERT_EQ(scanned.size(), 32u);
    ASSERT_EQ(inherited.size(), 32u);
    EXPECT_GT(CdbFields::GetLe32(scanned.data()), 0u);
    EXPECT_EQ(CdbFields::GetLe32(inherited.data()), CdbFields::GetLe32(scanned.data()));

    // A fast scan again over the produced drive: the searches for the earlier
    // run's advance data pass over unwritten rows, whose failed reads are no
    // error of the run.
    Reopen(*p);
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "SCAN_TYPE", "1");
    EXPECT_EQ(Produce(*p, result), kPassed);
    EXPECT_EQ(result, "PASS !");
}

// A run failing past the tables (no SATA-log template: 11) carries its
// packed log into the top blocks of the drive's flash, where a reader finds
// the zip the station kept; with the switch off nothing is written there.
TEST_F(DrenvikNormalKindsTest, FailedRunLeavesItsLogInTheTopBlocks) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "flash log on" : "flash log off");
        auto p = PrepareRun(d, "1", on ? 0 : 1);
        SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
        SetPrivate("DEBUG", "IS_WRITE_FLASH_LOG", on ? "True" : "False");
        fs::remove(root.HostPath("ssd/Code/SataLog.bin"));
        std::string result;
        const Reports kinds = Produce(*p, result);
        EXPECT_EQ(result, "[" + std::to_string(LookupErrNo("drenvik", 11)) + ":");
        ASSERT_GE(kinds.size(), 2u);
        EXPECT_EQ(kinds[kinds.size() - 2], (std::pair<int, int>{3, 1})) << "the tables were written";

        const auto logs = FinalLogs(p->port, "_fail.bin");
        ASSERT_EQ(logs.size(), 1u);
        const std::string kept = testsupport::ReadHostFile(logs[0]);
        CFlashMpLog flashLog(d.part.flashId, nullptr, p->rec.tChannelModel, p->rec.tCeModel);
        ASSERT_NE(flashLog.FlashConf(), nullptr);
        const FmlFlash fml = FmlFlashOf(*flashLog.FlashConf());
        testsupport::FmlReadResult got;
        std::string why;
        const bool read = testsupport::ReadFmlStream(p->drive->Nand(), fml, p->rec.tChannelModel,
                                                     p->rec.tCeModel, got, why);
        if (on) {
            ASSERT_TRUE(read) << why;
            EXPECT_EQ(std::string(got.zip.begin(), got.zip.end()), kept);
            ASSERT_FALSE(got.blocks.empty());
            EXPECT_EQ(got.blocks.front().block, fml.blocksPerLun - 1);
        } else {
            EXPECT_FALSE(read) << "no stream header in the top blocks";
        }
        fs::remove(logs[0]);
    }
}

}  // namespace drenviktest
