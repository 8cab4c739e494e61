// The product update's pieces: the IDENTIFY patch from the update settings,
// the SMART sector, and taking the disk offline, reopening it and releasing
// its user area behind the disk guard (a disk image stands in for the disk).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

#include "codemanage/CodeManage.h"
#include "common/ErrcodeDescribe.h"
#include "common/ErrorCode.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingRecords.h"
#include "platform/diskguard.h"
#include "platform/driveregistry.h"
#include "platform/notify.h"
#include "production/UpdateProductFlow.h"
#include "tests/production/MultiProductionPeer.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/CountingCMD.h"

namespace {

// The product update is tested in pieces and then whole. CheckProductInput patches an IDENTIFY
// page in memory, made here with old values and a valid integrity byte. OfflineAndReopenDisk runs
// against a command object whose opens, serial and trims are scripted, while a registered disk
// image counts the offline calls. The last fixture runs UpDateProduct on a simulated drive and
// reads the outcome from the step window and the drive's sectors. The settings file and the drive
// and image registries carry the state between these parts, so they must be filled before a run
// starts.
std::vector<BYTE> ReadPage() {
    std::vector<BYTE> p(512, 0);
    SetIdentifyModelName(p.data(), "OLD MODEL");
    SetIdentifyVendorSpecific(p.data(), "OLD VENDOR");
    SetIdentifySerialNo(p.data(), "OLDSERIAL01");
    SetIdentifyChecksum(p.data());
    return p;
}

class UpdateInputTest : public prodtest::ProductionTest {
protected:
    void SetUp() override {
        ProductionTest::SetUp();
        // Messages go into boxes and are answered with IDOK, so a case can compare what would have
        // been shown and no test waits for a click.
        plat::SetNotifier([this](HWND, const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The notifier's lambda holds this fixture's pointer, so it is taken out before the
        // fixture goes away.
        plat::SetNotifier({});
        ProductionTest::TearDown();
    }
    // Writes the settings file afresh, so the serial settings of the case before do not leak into
    // the next one.
    void Serials(const std::string& snInfo) { root.WriteFile("UpDateCfg/Setting.ini", "[SN_INFO]\n" + snInfo); }
    std::vector<std::string> boxes;
};

TEST_F(UpdateInputTest, PatchesWhatTheSwitchesAskAndRefusesWhatDoesNotFit) {
    // These fill the model field of 40 bytes and the vendor field of 32 exactly. The refused cases
    // add one character to them, giving 41 and 33; the serial's limit is tried the same way with
    // 20 and 21.
    const std::string name40(40, 'N'), vendor32(32, 'V');
    const struct {
        const char* what;
        BOOL product, sn;
        std::string name, vendor, snInfo;
        short index;       // 0: patched
        const char* box;   // the message shown, if any
    } cases[] = {
        {"name and vendor", 1, 0, "NEW MODEL", "NEW VENDOR", "", 0, nullptr},
        {"serial alone", 0, 1, "", "", "SN_TYPE=1\nSTART_SN=UP0000000100\n", 0, nullptr},
        {"fields at their sizes", 1, 1, name40, vendor32, "SN_TYPE=1\nSTART_SN=" + std::string(20, 'S') + "\n", 0,
         nullptr},
        {"no name", 1, 0, "", "NEW VENDOR", "", UPD_ERR_PRODUCT_TEXT, "Please input product name\xA3\xA1"},
        {"no vendor", 1, 0, "NEW MODEL", "", "", UPD_ERR_PRODUCT_TEXT, "Please input vendor info\xA3\xA1"},
        {"name of 41", 1, 0, name40 + "X", "V", "", UPD_ERR_PRODUCT_TEXT, nullptr},
        {"vendor of 33", 1, 0, "N", vendor32 + "X", "", UPD_ERR_PRODUCT_TEXT, nullptr},
        {"serial of 21", 0, 1, "", "", "SN_TYPE=1\nSTART_SN=" + std::string(21, 'S') + "\n", UPD_ERR_PRODUCT_TEXT,
         nullptr},
        {"empty serial", 0, 1, "", "", "SN_TYPE=1\nSTART_SN=\n", UPD_ERR_PRODUCT_TEXT, nullptr},
        {"serials used up", 0, 1, "", "",
         "SN_TYPE=2\nSN_LEN=12\nSTART_SN=UP0000000200\nEND_SN=UP0000000199\nSN_MASK=UP##########\n",
         UPD_ERR_NO_SERIAL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        Serials(c.snInfo);
        _STR_UPDATE_TOOL_CFG cfg;
        cfg.IS_PRODUCT_MODIFY = c.product;
        cfg.IS_SN_MODIFY = c.sn;
        cfg.PRODUCT_NAME = c.name;
        cfg.VENDOR_INFO = c.vendor;
        std::vector<BYTE> page = ReadPage();
        // CheckProductInput patches the page in place, so the comparison needs a copy taken before
        // the call.
        const std::vector<BYTE> before = page;
        CSSDErrorCode err;
        const bool ok = CheckProductInput(page.data(), cfg, 3, &err);
        EXPECT_EQ(ok, c.index == 0);
        EXPECT_EQ(boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        if (!ok) {
            EXPECT_EQ(page, before) << "a refused update patches nothing";
            // A used-up serial range has its own number, 5177; a text that is missing or too long
            // for its field gives 5207.
            EXPECT_EQ(err.GetLastErrorCode(), c.index == UPD_ERR_NO_SERIAL ? 5177 : 5207);
            // A used-up range says so, not what the recurrence input's 48 says.
            const auto text = FindErrcodeDescribe(BuildErrcodeDescribeTable(true), err.GetLastErrorCode());
            ASSERT_TRUE(text.has_value());
            if (c.index == UPD_ERR_NO_SERIAL) {
                EXPECT_NE(text->text.find("update range is used up"), std::string::npos) << text->text;
            }
            // A refused case has no patched page, so the comparison below is for accepted input.
            continue;
        }
        // Only the asked fields and the integrity byte change.
        std::vector<BYTE> want = before;
        // The expected page starts from the old one and goes through the same setters. Comparing
        // all 512 bytes then also finds a byte changed outside the asked fields.
        if (c.product) {
            SetIdentifyModelName(want.data(), c.name.c_str());
            SetIdentifyVendorSpecific(want.data(), c.vendor.c_str());
        }
        if (c.sn) {
            std::string sn;
            // Asks the settings again with the same 3 that went into the check. The pages match
            // only if this second call gives the serial the check has already put in.
            ASSERT_TRUE(Conf()->GetNextUpdateSn(3, &sn));
            SetIdentifySerialNo(want.data(), sn.c_str());
        }
        SetIdentifyChecksum(want.data());
        EXPECT_EQ(page, want);
        // The sum wraps at 256 and must come out as 0 with the integrity byte included. If the
        // other 511 bytes add up to 0x34 in the low byte, the integrity byte has to be 0xCC.
        BYTE sum = 0;
        for (BYTE b : page) sum = BYTE(sum + b);
        EXPECT_EQ(sum, 0);
    }
}

// A drive whose opens fail a number of times, answering IDENTIFY with a
// serial and recording writes and trims.
class CUpdateDrive : public testsupport::CCountingCMD {
public:
    // Counts down with each refused open: 19 lets the twentieth attempt through, 20 refuses that
    // one too.
    int failOpens = 0;
    std::string serial = "SN0042ABCD";
    bool trimFails = false;
    // Start sector and sector count of the trims that succeeded; a trim failed by trimFails leaves
    // no entry.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> trims;
    std::vector<std::vector<BYTE>> rawWrites;

    std::function<void()> onOpen;  // runs at each open, before it is answered

    // A refused open returns before the base class is reached, so the base's open counter shows
    // the successful opens alone. The hook runs first and so also sees the refused ones.
    int OpenDevice(int disk, const std::string& path, int share) override {
        if (onOpen) onOpen();
        if (failOpens > 0) {
            --failOpens;
            return 0;
        }
        return CCountingCMD::OpenDevice(disk, path, share);
    }
    // Clears and fills 512 bytes whatever length is passed, so the caller's buffer must hold a
    // full sector. The serial is read from the member at each call, which lets a test change it
    // between two reads.
    int ReadIdentifyData(BYTE* buf, DWORD) override {
        std::memset(buf, 0, 512);
        SetIdentifySerialNo(buf, serial.c_str());
        return 1;
    }
    int TrimSectors(ULONGLONG start, ULONGLONG count) override {
        if (trimFails) return 0;
        trims.emplace_back(start, count);
        return 1;
    }
    int WriteRawCmd(BYTE* raw, BYTE* data, DWORD len) override {
        // One entry holds the 14 command bytes followed directly by the data.
        std::vector<BYTE> w(raw, raw + 14);
        w.insert(w.end(), data, data + len);
        rawWrites.push_back(std::move(w));
        return 1;
    }
};

class OfflineReopenTest : public prodtest::ProductionTest {
protected:
    static constexpr BYTE kDisk = 237;
    void SetUp() override {
        ProductionTest::SetUp();
        image = root.WriteFile("disk.img", std::string(4096, '\0'));
        plat::Drives().SetPhysical(kDisk, "/dev/sg-sim");
        plat::Drives().SetPhysicalBlock(kDisk, image);
        // The image carries the serial that Run passes as the one from before the update. The
        // guard compares against it, so the two must stay equal for a run to get as far as the
        // offline.
        plat::DiskImages().Register(image, "SN0042ABCD");
        rec.byPhyDiskNo = kDisk;
        rec.pCmd = &drive;
        // A name is set here so that a test can see the reopen clear it.
        std::strcpy(rec.szDevName, "E");
    }
    // The registries outlive the test, so the image and the disk number are taken out again before
    // the base fixture is torn down.
    void TearDown() override {
        plat::DiskImages().Unregister(image);
        plat::Drives().RemovePhysical(kDisk);
        ProductionTest::TearDown();
    }
    // Passes the capacity 0x200000, the serial from before the update and the one the update
    // wrote. After the reopen the drive may answer with either serial. The result and the error
    // are left to the caller to check.
    bool Run(CSSDErrorCode& err, const std::string& written = "NEWSERIAL") {
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        return OfflineAndReopenDisk(&mp, 0x200000, "SN0042ABCD", written, &err);
    }
    std::string image;
    CUpdateDrive drive;
};

TEST_F(OfflineReopenTest, ReopensAtTheTwentiethAttemptAndReleasesTheUserArea) {
    // Nineteen refusals use up all attempts but the last, so this is the latest reopen that still
    // succeeds.
    drive.failOpens = 19;
    CSSDErrorCode err;
    EXPECT_TRUE(Run(err));
    EXPECT_EQ(err.GetFirstErrorCode(), 0);
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image), 1);
    // The 19 refused opens do not reach the counter, so one open is the successful one.
    EXPECT_EQ(drive.Counters()->opens.load(), 1);
    EXPECT_EQ(rec.szDevName[0], 0) << "the next open goes by the disk number alone";
    EXPECT_EQ(drive.Counters()->lastOpenShare.load(), 1);
    // The release is a single trim from sector 0 over the whole capacity that Run passes.
    EXPECT_EQ(drive.trims, (std::vector<std::pair<ULONGLONG, ULONGLONG>>{{0, 0x200000}}));
}

TEST_F(OfflineReopenTest, FailuresAndRefusalsReleaseNothing) {
    const struct {
        const char* what;
        int failOpens;
        bool failOffline;
        std::string serialNow;
        bool trimFails;
        // The first error number expected. A drive that does not come back and a foreign drive
        // share 5134; a failed offline gives 5067 and a failed release 5133.
        int number;
        int offlineCalls;
    } cases[] = {
        {"no reopen within 20 attempts", 20, false, "SN0042ABCD", false, 5134, 1},
        {"another drive answers after the reopen", 0, false, "FOREIGN01", false, 5134, 1},
        {"offline fails", 0, true, "SN0042ABCD", false, 5067, 1},
        {"release fails", 0, false, "SN0042ABCD", true, 5133, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The image's call count runs on through the cases, so a case is judged by the difference.
        // The offline that fails is counted as a call too.
        const int callsBefore = plat::DiskImages().OfflineCalls(image);
        drive.failOpens = c.failOpens;
        drive.serial = c.serialNow;
        drive.trimFails = c.trimFails;
        drive.trims.clear();
        plat::DiskImages().FailOffline(image, c.failOffline);
        CSSDErrorCode err;
        EXPECT_FALSE(Run(err));
        EXPECT_EQ(err.GetFirstErrorCode(), c.number);
        EXPECT_TRUE(drive.trims.empty());
        EXPECT_EQ(plat::DiskImages().OfflineCalls(image) - callsBefore, c.offlineCalls);
        plat::DiskImages().FailOffline(image, false);
    }
}

// A drive swapped between the close and the reopen: the disk under the number
// is the new drive, so the guard lets it through; only the serial it answers
// with tells it apart. The user area is released only on the drive that was
// updated: its serial from before the update or the one the update wrote.
TEST_F(OfflineReopenTest, TheUserAreaIsReleasedOnlyOnTheDriveThatWasUpdated) {
    const struct {
        const char* serialAfter;
        bool released;
    } cases[] = {{"SN0042ABCD", true}, {"NEWSERIAL", true}, {"SWAPPED01", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serialAfter);
        // The hook of the round before left another serial on the image. Without this reset the
        // guard would refuse the disk before the offline, and the reopen would not be reached.
        plat::DiskImages().Register(image, "SN0042ABCD");
        drive.serial = "SN0042ABCD";
        drive.trims.clear();
        // The swap happens inside the reopen, after the guard has passed the old disk and the
        // offline is done. Image and IDENTIFY answer change together, as they would with a real
        // other drive.
        drive.onOpen = [&] {
            plat::DiskImages().Register(image, c.serialAfter);
            drive.serial = c.serialAfter;
        };
        CSSDErrorCode err;
        EXPECT_EQ(Run(err, "NEWSERIAL"), c.released);
        EXPECT_EQ(err.GetFirstErrorCode(), c.released ? 0 : 5134);
        EXPECT_EQ(drive.trims.size(), c.released ? 1u : 0u);
        // The hook refers to this round's locals, so it is dropped before the round ends.
        drive.onOpen = nullptr;
    }
}

TEST_F(OfflineReopenTest, TheGuardRefusesAnotherDiskUnderTheNumber) {
    plat::DiskImages().Register(image, "OTHERDISK");
    CSSDErrorCode err;
    EXPECT_FALSE(Run(err));
    // A failed offline gives the same number, 5067. The offline count of 0 below is what shows
    // that the guard refused first.
    EXPECT_EQ(err.GetFirstErrorCode(), 5067);
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image), 0) << "refused before the offline";
    EXPECT_EQ(drive.Counters()->opens.load(), 0);
}

}  // namespace

#include "deviceio/sim/TarqSimDrive.h"
#include "tests/scan/ScanFixture.h"

namespace {

// The whole update through the production object on a simulated drive
// running its normal code; a disk image stands in for its block node. The
// drive holds no production on its NAND: the update's steps are run past the
// start's check, which refuses such a drive.
class UpdateFlowTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        SetPrivate("DEBUG", "MP_TYPE", "6");
        // The code manager needs the drive's code paths.
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        // Drops the shared configuration object, so the lookup that follows works from the tree
        // built for this test and not from an instance loaded earlier.
        CExtendFlashConf::ReleaseInstance();
        ASSERT_TRUE(GetExtendFlashInfo(drive->FlashSelect(), drive->part.flashId, &ext));
        rec.pCmd = cmd.get();
        rec.byPhyDiskNo = kDisk;
        simDrive->SetRunningCode("CODE");
        image = root.WriteFile("disk.img", std::string(4096, '\0'));
        plat::Drives().SetPhysicalBlock(kDisk, image);
        // The image takes the simulated drive's own serial, so the guard's check and the drive's
        // IDENTIFY answer agree.
        plat::DiskImages().Register(image, simDrive->Config().serial);
    }
    void TearDown() override {
        plat::DiskImages().Unregister(image);
        ScanTest::TearDown();
    }
    // Writes the three sections in one file. Each argument must end with a line break or be empty,
    // because the next section's header is appended directly behind it.
    void Settings(const std::string& product, const std::string& sn, const std::string& smart) {
        root.WriteFile("UpDateCfg/Setting.ini", "[PRODUCT_INFO]\n" + product + "[SN_INFO]\n" + sn + "[SMART_INFO]\n" + smart);
    }
    std::string Run() {
        // The steps of an earlier run are cleared, so the last step read below belongs to this
        // run. Its text is either PASS ! or starts with the error number in brackets; with no step
        // at all the result is an empty string.
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&rec));
        CMultiProductionTestPeer::UpDateProduct(mp);
        const auto steps = window->Steps();
        return steps.empty() ? std::string() : steps.back().Text(2, 128);
    }
    // Sectors count from 0, so this number is also the address of the first sector behind the user
    // area. The update puts its IDENTIFY page 17 sectors and its SMART sector 555 sectors behind
    // that point.
    ULONGLONG Capacity() const { return simDrive->Config().sectors; }
    std::string image;
};

TEST_F(UpdateFlowTest, NewNameVendorAndSerialInTheSataLogThenOfflineReopenAndRelease) {
    Settings("IS_PRODUCT_MODIFY=True\nPRODUCT_NAME=NEW MODEL 1TB\nVENDOR_INFO=NEWVENDOR\n",
             "IS_SN_MODIFY=True\nSN_TYPE=1\nSTART_SN=UPD000123\n", "IS_CLEAR_SMART=True\n");
    EXPECT_EQ(Run(), "PASS !");
    const std::vector<BYTE> page = simDrive->UserSectors(Capacity() + 17, 1);
    // The fields have no terminator, so the strings below are built with explicit lengths.
    char model[40], vendor[32], serial[20];
    GetIdentifyModelName(page.data(), model);
    GetIdentifyVendorSpecific(page.data(), vendor);
    GetIdentifySerialNo(page.data(), serial);
    // The name has 13 characters and is padded with 27 spaces to the field's 40.
    EXPECT_EQ(std::string(model, 40), "NEW MODEL 1TB" + std::string(27, ' '));
    EXPECT_EQ(std::string(vendor, 9), "NEWVENDOR");
    EXPECT_EQ(std::string(serial, 9), "UPD000123");
    EXPECT_EQ(simDrive->UserSectors(Capacity() + 555, 1), std::vector<BYTE>(512, 0));
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image), 1);
    const auto trims = simDrive->Trims();
    // The release may arrive as several trims, so it is judged by its first start and by the sum
    // of the lengths.
    ULONGLONG trimmed = 0;
    for (const auto& t : trims) trimmed += t.second;
    ASSERT_FALSE(trims.empty());
    EXPECT_EQ(trims.front().first, 0u);
    EXPECT_EQ(trimmed, Capacity());
}

TEST_F(UpdateFlowTest, NoSwitchWritesNothingAndAFailedOfflineGives67) {
    Settings("IS_PRODUCT_MODIFY=False\n", "IS_SN_MODIFY=False\n", "IS_CLEAR_SMART=False\n");
    EXPECT_EQ(Run(), "PASS !");
    EXPECT_EQ(simDrive->UserSectors(Capacity() + 17, 1), std::vector<BYTE>(512, 0));
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image), 0);
    EXPECT_TRUE(simDrive->Trims().empty());

    // Clearing SMART alone is enough to make the update take the disk offline. The failure there
    // has to end the run before the user area is released.
    Settings("IS_PRODUCT_MODIFY=False\n", "IS_SN_MODIFY=False\n", "IS_CLEAR_SMART=True\n");
    plat::DiskImages().FailOffline(image, true);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(Run().rfind("[5067:", 0), 0u);
    EXPECT_TRUE(simDrive->Trims().empty());
    plat::DiskImages().FailOffline(image, false);
}

}  // namespace

namespace {

TEST_F(UpdateFlowTest, SmartSectorBehindTheUserCapacityAnd32BitLimit) {
    CCodeManage code("", 1);
    ASSERT_TRUE(code.Init(&ext, cmd.get(), 0, 0, 0));
    // A sector not written yet reads as zeros as well, so it is filled with 0xA5 first; otherwise
    // a cleared sector could not be told from an untouched one.
    std::vector<BYTE> junk(512, 0xA5);
    BYTE raw[14] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const DWORD lba = DWORD(Capacity() + 555);
    // The sector address goes into bytes 8 to 11 of the raw command.
    std::memcpy(raw + 8, &lba, 4);
    ASSERT_TRUE(cmd->WriteRawCmd(raw, junk.data(), 512));
    ASSERT_EQ(simDrive->UserSectors(Capacity() + 555, 1), junk);
    CSSDErrorCode err;
    EXPECT_TRUE(SwitchUpdateCode(&code, cmd.get(), Capacity(), &err));
    EXPECT_EQ(simDrive->UserSectors(Capacity() + 555, 1), std::vector<BYTE>(512, 0));
    // A sector the 32-bit address cannot hold is refused, nothing written.
    CSSDErrorCode err2;
    // The capacity is 0xFFFFFDD5, and 555 more makes 0x100000000, one beyond the largest 32-bit
    // address. Cut to 32 bits it would be sector 0, inside the user area.
    EXPECT_FALSE(SwitchUpdateCode(&code, cmd.get(), 0xFFFFFFFFull - 554, &err2));
    EXPECT_EQ(err2.GetFirstErrorCode(), 5129);
}

}  // namespace

namespace {

TEST_F(UpdateFlowTest, ADriveReportingNoCapacityIsRefusedBeforeAnyWrite) {
    Settings("IS_PRODUCT_MODIFY=True\nPRODUCT_NAME=NEW\nVENDOR_INFO=V\n", "IS_SN_MODIFY=False\n", "IS_CLEAR_SMART=True\n");
    TarqSim::DriveConfig c = simDrive->Config();
    c.sectors = 0;
    simDrive->SetConfig(c);
    EXPECT_EQ(Run().rfind("[5135:", 0), 0u);
    // With a capacity of 0 the two offsets would point at sectors 17 and 555 themselves, so these
    // are the places where a missed check would show.
    EXPECT_EQ(simDrive->UserSectors(17, 1), std::vector<BYTE>(512, 0));
    EXPECT_EQ(simDrive->UserSectors(555, 1), std::vector<BYTE>(512, 0));
    EXPECT_EQ(plat::DiskImages().OfflineCalls(image), 0);
    EXPECT_TRUE(simDrive->Trims().empty());
}

}  // namespace
