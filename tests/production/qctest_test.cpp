// The QC test: page comparisons item by item, the SMART slots, the CID bits,
// and the flow on a drive that answers from prepared pages.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <functional>

#include "common/ProtocolAnalyze.h"
#include "common/SettingRecords.h"
#include "deviceio/CdbFields.h"
#include "production/QcTestFlow.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/CountingCMD.h"

namespace {

using Page = std::vector<BYTE>;

// Stores v as the little-endian word w of an IDENTIFY page and overwrites both bytes. PutWord(p,
// 76, 1 << 9) leaves byte 152 at 0 and sets byte 153 to 0x02.
void PutWord(Page& p, int w, WORD v) {
    p[2 * w] = BYTE(v);
    p[2 * w + 1] = BYTE(v >> 8);
}

// A page as a finished drive gives it, and the configuration it matches.
Page GoodPage() {
    // The tests compare against fixed texts, so each value set here has a partner in GoodCfg.
    // Changing one side alone makes the matching cases fail.
    Page p(512, 0);
    SetIdentifyModelName(p.data(), "SSD_1TB");
    SetIdentifyVendorSpecific(p.data(), "VNDR");
    SetIdentifySerialNo(p.data(), "UP0000000100");
    SetIdentifyFirmwareVer(p.data(), "SN12046A");
    const ULONGLONG sectors = 1953525168;  // the IDEMA count of 1000 GB
    // Words 100 to 103 hold the 64-bit sector count, low word first: 1953525168 is 0x74706DB0, so
    // the words become 0x6DB0, 0x7470, 0 and 0.
    for (int i = 0; i < 4; ++i) PutWord(p, 100 + i, WORD(sectors >> (16 * i)));
    // The date is packed two decimal digits to a byte, so 20 26 12 14 in hex reads as 2026/12/14.
    p[304] = 0x20, p[305] = 0x26, p[306] = 0x12, p[307] = 0x14;
    const BYTE id[6] = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04};
    std::memcpy(&p[295], id, 6);
    p[303] = 0x24;
    // Bit 9 of word 76 reports host-initiated link power management, which GoodCfg expects as HIPM
    // = 1.
    PutWord(p, 76, 1 << 9);
    // Bit 0 of word 169 reports TRIM support.
    PutWord(p, 169, 1);
    // With 1 here the drive matches DISABLE_SSC = 1; the CID cases clear the byte to get the
    // opposite state.
    p[294] = 1;
    return p;
}

_STR_QC_COMMON_CFG GoodCfg() {
    _STR_QC_COMMON_CFG c;
    c.IS_PRODUCT_NAME = c.IS_VENDOR_NAME = c.IS_SN_PREFIX = c.IS_DISK_CAPACITY = c.IS_MAKE_TIME = 1;
    c.IS_FW_VERSION = c.IS_FLASH_ID = c.IS_FLASH_CE = 1;
    c.PRODUCT_NAME = "SSD_1TB";
    c.VENDOR_NAME = "VNDR";
    c.SN_PREFIX = "UP00";
    // The capacity is a text in units of 2^30 bytes: 1953525168 * 512 / 2^30 is 931.51 when
    // rounded to two decimals.
    c.DISK_CAPACITY = "931.51";
    c.MAKE_TIME = "2026/12/14";
    c.FW_VERSION = "SN12046A";
    c.FLASH_ID = "2CA46432AA04";
    c.FLASH_CE = "8";
    c.IS_HIPM = c.IS_DIPM = c.IS_DISABLE_SSC = c.IS_SUPPORT_DEV_SLP = c.IS_SUPPORT_TRIM = c.IS_SUPPORT_SECURITY = 1;
    // Three of the expected values are 1 and three are 0, so the CID cases can provoke a
    // difference both by clearing a drive bit and by setting one.
    c.HIPM = 1, c.DIPM = 0, c.DISABLE_SSC = 1, c.SUPPORT_DEV_SLP = 0, c.SUPPORT_TRIM = 1, c.SUPPORT_SECURITY = 0;
    return c;
}

TEST(QcPage, BasisItemsNameTheirIndex) {
    // Each case changes the matching pair in one way and names the index expected for it, where 0
    // means no difference. The texts are compared exactly, including case and length, apart from
    // blanks at the end of the name. The serial prefix may stand anywhere in the serial: "0001" is
    // found inside "UP0000000100".
    const struct {
        const char* what;
        std::function<void(_STR_QC_COMMON_CFG&, Page&)> change;
        short index;
    } cases[] = {
        {"matching drive", [](auto&, auto&) {}, 0},
        {"name case differs", [](auto& c, auto&) { c.PRODUCT_NAME = "ssd_1tb"; }, 108},
        {"name with blanks at the end", [](auto&, auto& p) { SetIdentifyModelName(p.data(), "SSD_1TB   "); }, 0},
        {"vendor", [](auto& c, auto&) { c.VENDOR_NAME = "VNDR2"; }, 109},
        {"empty prefix, drive with serial", [](auto& c, auto&) { c.SN_PREFIX.clear(); }, 112},
        {"empty prefix, drive without serial",
         [](auto& c, auto& p) {
             // An empty prefix matches only a drive whose serial is empty too. The case before
             // keeps the serial and gets 112, so an empty prefix is not a wildcard.
             c.SN_PREFIX.clear();
             SetIdentifySerialNo(p.data(), "");
         },
         0},
        {"prefix inside the serial", [](auto& c, auto&) { c.SN_PREFIX = "0001"; }, 0},
        {"capacity", [](auto& c, auto&) { c.DISK_CAPACITY = "931.5"; }, 110},
        {"make time", [](auto& c, auto&) { c.MAKE_TIME = "2026/12/15"; }, 113},
        {"firmware", [](auto& c, auto&) { c.FW_VERSION = "SN12046"; }, 111},
        {"MP version", [](auto& c, auto&) { c.IS_MP_VERSION = 1, c.MP_VERSION = "X"; }, 114},
        {"flash ID", [](auto& c, auto&) { c.FLASH_ID = "2ca46432aa04"; }, 115},
        {"flash CE", [](auto& c, auto&) { c.FLASH_CE = "6"; }, 117},
        {"first difference wins", [](auto& c, auto&) { c.FLASH_CE = "6", c.VENDOR_NAME = "x"; }, 109},
        {"disabled items are not compared",
         [](auto& c, auto&) {
             // The wrong name stays in the configuration on purpose: with its flag at 0 it must
             // not lead to 108.
             c.IS_PRODUCT_NAME = 0;
             c.PRODUCT_NAME = "other";
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Page and configuration are built anew for each case, so a change cannot leak into the
        // next one.
        Page p = GoodPage();
        _STR_QC_COMMON_CFG cfg = GoodCfg();
        c.change(cfg, p);
        EXPECT_EQ(QcBasisMismatch(p.data(), cfg), c.index);
    }
}

TEST(QcPage, CapacityTextIgnoresTheProcessLocale) {
    const Page p = GoodPage();
    EXPECT_EQ(QcCapacityText(p.data()), "931.51");
    // The name is copied into a string because a later setlocale call may overwrite the buffer the
    // returned pointer refers to.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale returns null and leaves the locale as it was. On a machine with neither
    // locale installed the inner check is skipped and the test still passes.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr) {
        EXPECT_EQ(QcCapacityText(p.data()), "931.51");
        // The locale belongs to the whole process, so it is put back for the tests that run
        // afterwards.
        std::setlocale(LC_NUMERIC, old.c_str());
    }
    // Words 102-103 count: a drive above 2^32 sectors.
    Page big = GoodPage();
    // Word 102 carries bits 32 to 47 of the count. A 1 there adds 2^32 sectors, which is 2048
    // units of 2^30 bytes, and 2048 + 931.51 gives 2979.51.
    PutWord(big, 102, 1);
    EXPECT_EQ(QcCapacityText(big.data()), "2979.51");
}

TEST(QcPage, EverySmartSlotHasItsIndexAndOthersAreFree) {
    const int slots[] = {1, 2, 7, 8, 9, 10, 14, 15, 21, 22, 23, 24, 25, 27, 28, 29};
    // Runs parallel to slots, entry by entry. The indexes are not continuous: 147 is left out
    // between slots 15 and 21, so an index cannot be computed from the position.
    const short indexes[] = {139, 140, 141, 142, 143, 144, 145, 146, 148, 149, 150, 151, 152, 153, 154, 155};
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        Page s(512, 0);
        // The attribute entries start at byte 2, take 12 bytes each and hold their raw value in
        // bytes 5 to 10. Slot 21 has i = 8, so the byte set is 2 + 252 + 5 + 2 = 261. Moving
        // through the six raw bytes shows that a check of the low byte alone would not do.
        s[2 + 12 * slots[i] + 5 + i % 6] = 1;  // one raw byte, a different one each time
        EXPECT_EQ(QcSmartMismatch(s.data()), indexes[i]) << "slot " << slots[i];
    }
    Page s(512, 0xFF);
    // Only the raw bytes of the listed slots become zero; everything else stays 0xFF and must not
    // be taken for a difference.
    for (int slot : slots) std::memset(&s[2 + 12 * slot + 5], 0, 6);
    EXPECT_EQ(QcSmartMismatch(s.data()), 0) << "identifiers, values and other slots are not compared";
}

// A feature fails in both directions: TRIM missing where 1 is expected gives 126, and security
// present where 0 is expected gives 127. PutWord replaces the whole word, so no other bit of it
// survives a change.
TEST(QcPage, CidBitsNameTheirIndex) {
    const struct {
        const char* what;
        std::function<void(_STR_QC_COMMON_CFG&, Page&)> change;
        short index;
    } cases[] = {
        {"matching drive", [](auto&, auto&) {}, 0},
        {"HIPM", [](auto&, auto& p) { PutWord(p, 76, 0); }, 122},
        {"DIPM", [](auto&, auto& p) { PutWord(p, 78, 1 << 3); }, 123},
        {"SSC enabled on the drive", [](auto&, auto& p) { p[294] = 0; }, 124},
        {"SSC expected enabled", [](auto& c, auto& p) { c.DISABLE_SSC = 0, p[294] = 0; }, 0},
        {"device sleep", [](auto&, auto& p) { PutWord(p, 78, 1 << 8); }, 125},
        {"no TRIM", [](auto&, auto& p) { PutWord(p, 169, 0); }, 126},
        {"security", [](auto&, auto& p) { PutWord(p, 82, 1 << 1); }, 127},
        {"disabled items", [](auto& c, auto& p) { PutWord(p, 169, 0), c.IS_SUPPORT_TRIM = 0; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page p = GoodPage();
        _STR_QC_COMMON_CFG cfg = GoodCfg();
        c.change(cfg, p);
        EXPECT_EQ(QcCidMismatch(p.data(), cfg), c.index);
    }
}

// A drive answering IDENTIFY and SMART from prepared pages.
class CQcDrive : public testsupport::CCountingCMD {
public:
    // The fixture owns the drive and the tests may change both pages between runs. The SMART page
    // starts all zero, which passes the check of every slot.
    Page identify = GoodPage();
    Page smart = Page(512, 0);
    bool openFails = false, identifyFails = false, smartFails = false;
    int identifyReads = 0, forceCloses = 0;

    int OpenDevice(int disk, const std::string& path, int share) override {
        // A refused open returns before the base class is reached, so the base's counters do not
        // see it.
        return openFails ? 0 : CCountingCMD::OpenDevice(disk, path, share);
    }
    void ForceCloseDevice() override {
        ++forceCloses;
        // The forced close resets the open count to 0 whatever it was, so a count of 1 after a run
        // means the drive was opened again since the last forced close.
        Counters()->openCount = 0;
    }
    int ReadIdentifyData(BYTE* buf, DWORD len) override {
        // Counted before the failure switch, so failed reads are included.
        ++identifyReads;
        if (identifyFails) return 0;
        // The page is 512 bytes long, so a larger buffer gets 512 bytes and keeps the rest of its
        // content.
        std::memcpy(buf, identify.data(), std::min<std::size_t>(len, 512));
        return 1;
    }
    // The drive runs its normal code: the QC test takes it at its start.
    int IdentifyDevice(BYTE* buf, DWORD len) override {
        std::memset(buf, 0, len);
        // Bytes 40 to 43 name the running code. The test of len against 40 comes first because the
        // subtraction is unsigned and would wrap for a shorter buffer; with len = 42 two letters
        // are copied.
        std::memcpy(buf + 40, "CODE", std::min<DWORD>(len > 40 ? len - 40 : 0, 4));
        return 1;
    }
    int VendorDataIn(BYTE* buf, DWORD len) override {
        if (smartFails) return 0;
        std::memcpy(buf, smart.data(), std::min<std::size_t>(len, 512));
        return 1;
    }
};

class QcFlowTest : public prodtest::ProductionTest {
protected:
    void SetUp() override {
        ProductionTest::SetUp();
        SetPrivate("DEBUG", "MP_TYPE", "5");
        // The record only borrows the drive, which lives as long as the fixture and keeps its
        // counters and pages over several runs of one test.
        rec.pCmd = &drive;
    }
    // Writes the configuration with its three sections, each argument being the lines of one
    // section. The file is truncated, so nothing of an earlier case remains, and the temporary
    // stream closes with the statement, so the file is complete before Run starts.
    void Qc(const std::string& basis, const std::string& smart = "", const std::string& cid = "") {
        // The tree carries the packed form, read through its text copy.
        std::ofstream(testsupport::TextCopyHostPath(root, "UI_3/QCConfig/CommonConfig.dat"), std::ios::trunc)
            << "[BASIS_PARAM]\n" + basis + "[SMART_CHECK]\n" + smart + "[CID_SETTING_CHECK]\n" + cid;
    }
    // The result message and the step messages before it.
    std::string Run(bool& passed, std::vector<std::int32_t>& kinds) {
        // Drops the messages of an earlier run, so that the kinds and the result returned belong
        // to this run alone.
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        passed = mp.Production();
        const auto steps = window->Steps();
        kinds.clear();
        for (const auto& s : steps) kinds.push_back(s.kind);
        // The last message is the result. Without any message an empty text comes back, which
        // fails the caller's comparison instead of reading from an empty list.
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
    CQcDrive drive;
};

TEST_F(QcFlowTest, AMatchingDrivePassesWithEveryStepReported) {
    Qc("IS_PRODUCT_NAME=True\nPRODUCT_NAME=SSD_1TB\nIS_DISK_CAPACITY=True\nDISK_CAPACITY=931.51\n", "IS_SMART=True\n",
       "IS_SUPPORT_TRIM=True\nSUPPORT_TRIM=1\n");
    bool passed = false;
    std::vector<std::int32_t> kinds;
    EXPECT_EQ(Run(passed, kinds), "PASS !");
    EXPECT_TRUE(passed);
    EXPECT_EQ(kinds.size(), 5u) << "frame, three checks, result";
    EXPECT_EQ(kinds.back(), 254);
    EXPECT_EQ(drive.Counters()->openCount.load(), 1) << "the CID check leaves the drive open";
}

TEST_F(QcFlowTest, NothingEnabledStillReadsTheDriveTwiceAndPasses) {
    Qc("");
    bool passed = false;
    std::vector<std::int32_t> kinds;
    EXPECT_EQ(Run(passed, kinds), "PASS !");
    EXPECT_TRUE(passed);
    // The second IDENTIFY read goes with a second open, and one forced close is counted. Both
    // happen without any enabled item, so the enable flags do not shorten the sequence.
    EXPECT_EQ(drive.identifyReads, 2);
    EXPECT_EQ(drive.Counters()->opens.load(), 2);
    EXPECT_EQ(drive.forceCloses, 1);
}

TEST_F(QcFlowTest, FailuresEndTheTestWithTheirIndex) {
    const struct {
        const char* what;
        std::function<void(CQcDrive&)> change;
        const char* basis;
        const char* smart;
        int number;  // the drenvik index in the error table
        // A failing check sends no message of its own, only the result. A SMART failure therefore
        // gives 3: frame, basis check, result. With SMART off its message is missing as well,
        // while the basis and CID checks report even without items, which makes 4.
        std::size_t messages;  // frame, passed checks, result
    } cases[] = {
        {"no open", [](CQcDrive& d) { d.openFails = true; }, "", "", 68, 2},
        {"IDENTIFY read", [](CQcDrive& d) { d.identifyFails = true; }, "", "", 138, 2},
        {"SMART read", [](CQcDrive& d) { d.smartFails = true; }, "", "IS_SMART=True\n", 128, 3},
        {"SMART slot 21", [](CQcDrive& d) { d.smart[2 + 12 * 21 + 5] = 1; }, "", "IS_SMART=True\n", 148, 3},
        {"SMART off leaves slots alone", [](CQcDrive& d) { d.smart[2 + 12 * 21 + 5] = 1; }, "", "", 0, 4},
        {"name", [](CQcDrive&) {}, "IS_PRODUCT_NAME=True\nPRODUCT_NAME=abc\n", "", 108, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one drive, so the switches and the SMART page are reset before the
        // change is applied. Otherwise the slot set by one case would also fail the cases after
        // it.
        drive.openFails = drive.identifyFails = drive.smartFails = false;
        drive.smart.assign(512, 0);
        c.change(drive);
        Qc(c.basis, c.smart);
        bool passed = true;
        std::vector<std::int32_t> kinds;
        const std::string text = Run(passed, kinds);
        EXPECT_EQ(passed, c.number == 0);
        EXPECT_EQ(kinds.size(), c.messages);
        if (c.number == 0) {
            EXPECT_EQ(text, "PASS !");
        } else {
            // rfind with position 0 finds the text only at the start. The number shown is 5000
            // plus the index, so index 148 must begin with "[5148:".
            EXPECT_EQ(text.rfind("[" + std::to_string(5000 + c.number) + ":", 0), 0u) << text;
        }
    }
}

}  // namespace

#include "deviceio/sim/TarqSimDrive.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ProducedDrive.h"

namespace {

// The test through the main controller's command set on a simulated drive.
class QcSimDriveTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        SetPrivate("DEBUG", "MP_TYPE", "5");
        // The fixture keeps ownership of the command object. Whoever replaces cmd has to set this
        // pointer again.
        rec.pCmd = cmd.get();
        rec.byPhyDiskNo = kDisk;
        // A drive the QC test takes is a produced one, running its normal code.
        simDrive->SetRunningCode("CODE");
    }
    std::string Run(const std::string& cfg) {
        std::ofstream(testsupport::TextCopyHostPath(root, "UI_3/QCConfig/CommonConfig.dat"), std::ios::trunc) << cfg;
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        mp.Production();
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
};

TEST_F(QcSimDriveTest, TheSimulatedDrivePassesItsOwnValuesAndFailsASmartSlot) {
    const std::string cfg =
        "[BASIS_PARAM]\nIS_PRODUCT_NAME=True\nPRODUCT_NAME=TARQ5100 SIM\nIS_SN_PREFIX=True\nSN_PREFIX=TQSIM\n"
        "IS_DISK_CAPACITY=True\nDISK_CAPACITY=1.00\nIS_FW_VERSION=True\nFW_VERSION=TQ1.00.0\n"
        "[SMART_CHECK]\nIS_SMART=True\n[CID_SETTING_CHECK]\nIS_SUPPORT_TRIM=True\nSUPPORT_TRIM=1\n";
    EXPECT_EQ(Run(cfg), "PASS !");
    std::vector<BYTE> smart(512, 0);
    // The first raw byte of slot 21, at 259. The configuration stays the same for the second run,
    // so the failure can only come from this page.
    smart[2 + 12 * 21 + 5] = 1;
    simDrive->SetVendorData(smart);
    EXPECT_EQ(Run(cfg).rfind("[5148:", 0), 0u);
}

// The SMART check on a produced drive, whose firmware keeps its counts in
// the SATA-log area: fresh from production the drive passes; once the host
// has written to it, the host-writes slot (27) fails the check, until the
// station clears the record as the product update does.
class QcProducedDriveTest : public QcSimDriveTest {
protected:
    // Asks for the produced drive before the first test of the suite; the test looks it up again
    // under the same name.
    static void SetUpTestSuite() { testsupport::GetProducedDrive(Name()); }
    static std::string Name() { return testsupport::ProducibleDriveNames().front(); }

    // The flow leaves the drive closed when a check fails.
    void Reopen() {
        // A passed run leaves the drive open and a failed one leaves it closed. Closing by force
        // first gives the same starting state after both.
        cmd->ForceCloseDevice();
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    }
    std::vector<BYTE> Smart() {
        // Reopening first lets the page be read after any run, whatever its result.
        Reopen();
        std::vector<BYTE> page(512, 0);
        EXPECT_EQ(cmd->VendorDataIn(page.data(), 512), 1);
        return page;
    }
    // count sectors from lba through the plain WRITE DMA command, as the host writes.
    void HostWrite(DWORD lba, BYTE count) {
        auto dev = simDrive->Open("tarqsim" + std::to_string(kDisk));
        ASSERT_NE(dev, nullptr);
        // A sector count of 0 means 256 sectors to WRITE DMA but would give an empty buffer here,
        // so callers pass 1 to 255.
        std::vector<BYTE> data(count * 512u, 0x5A);
        plat::AtaRequest r;
        r.protocol = plat::sat::kDma;
        r.dir = plat::DataDir::ToDevice;
        r.data = data.data();
        r.dataLen = static_cast<DWORD>(data.size());
        r.current.count = count;
        r.current.lbaLow = static_cast<BYTE>(lba);
        r.current.lbaMid = static_cast<BYTE>(lba >> 8);
        r.current.lbaHigh = static_cast<BYTE>(lba >> 16);
        // 0x40 selects LBA addressing and the low four bits take LBA bits 24 to 27. Higher bits
        // are dropped, so lba must stay below 2^28.
        r.current.device = static_cast<BYTE>(0x40 | ((lba >> 24) & 0x0F));
        r.current.command = 0xCA;
        plat::AtaResult res;
        dev->ExecAta(r, res);
        // The status covers the transport and commandFailed the command itself; the write counts
        // as done only when both are good.
        ASSERT_EQ(res.scsi.status, plat::PtStatus::Ok);
        ASSERT_FALSE(res.commandFailed);
    }
};

TEST_F(QcProducedDriveTest, HostWritesCountUntilTheRecordIsCleared) {
    const testsupport::ProducedDrive* d = testsupport::GetProducedDrive(Name());
    ASSERT_NE(d, nullptr);
    // The command object goes before the drive it was opened on is replaced. From here until it is
    // set again below, rec.pCmd points to a destroyed object and must not be used.
    cmd.reset();
    simDrive = d->MakeSimDrive(2);
    std::string why;
    // Each power cycle raises the drive's count by one, which is why attribute 12 reads 2 further
    // down.
    ASSERT_TRUE(simDrive->PowerCycle(&why)) << why;
    ASSERT_TRUE(simDrive->PowerCycle(&why)) << why;
    OpenCmd();
    rec.pCmd = cmd.get();
    const std::string cfg = "[BASIS_PARAM]\n[SMART_CHECK]\nIS_SMART=True\n[CID_SETTING_CHECK]\n";
    // The run passes although power cycles and temperature are not zero, because those attributes
    // lie outside the slots the check covers.
    EXPECT_EQ(Run(cfg), "PASS !");
    std::vector<BYTE> page = Smart();
    EXPECT_EQ(GetSmartAttrRawValue(12, page.data()), 2u) << "power cycles";
    EXPECT_EQ(GetSmartAttrRawValue(194, page.data()), 40u) << "temperature";
    EXPECT_EQ(page[2 + 12 * 27], 241) << "host writes in slot 27";
    BYTE sum = 0;
    // The sum is kept in a byte and wraps at 256; a valid SMART page adds up to 0 including its
    // checksum byte.
    for (BYTE b : page) sum = static_cast<BYTE>(sum + b);
    EXPECT_EQ(sum, 0) << "the page's checksum";

    ASSERT_NO_FATAL_FAILURE(HostWrite(0x100, 8));
    // Writes the last user sector, so the end of the range is counted too. Together with the 8
    // sectors before, attribute 241 must read 8 + 1 = 9.
    ASSERT_NO_FATAL_FAILURE(HostWrite(static_cast<DWORD>(simDrive->UserCapacity() - 1), 1));
    EXPECT_EQ(GetSmartAttrRawValue(241, Smart().data()), 9u);
    // Slot 27 has index 153 in the slot table, hence 5153.
    EXPECT_EQ(Run(cfg).rfind("[5153:", 0), 0u);
    // The normal flow's check reads 195 to 198, which host writes leave alone.
    page = Smart();
    for (const BYTE id : std::initializer_list<BYTE>{195, 196, 197, 198}) EXPECT_EQ(GetSmartAttrRawValue(id, page.data()), 0u) << int(id);

    // The product update's clearing: zeros in the record's sector.
    std::vector<BYTE> zeros(512, 0);
    BYTE raw[14] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    // The record lies behind the user capacity, where an ordinary host write does not reach, so it
    // is addressed through the raw command.
    const DWORD lba = static_cast<DWORD>(simDrive->UserCapacity() + 555);
    // The sector address goes into bytes 8 to 11 of the command, low byte first.
    std::memcpy(raw + 8, &lba, 4);
    Reopen();
    ASSERT_EQ(cmd->WriteRawCmd(raw, zeros.data(), 512), 1);
    EXPECT_EQ(Run(cfg), "PASS !");
    // The power cycle count is back at 0 as well: the clearing wipes the whole record, not just
    // the host writes.
    EXPECT_EQ(GetSmartAttrRawValue(12, Smart().data()), 0u);
}

}  // namespace
