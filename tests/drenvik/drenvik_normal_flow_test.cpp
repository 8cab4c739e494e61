// The normal flow whole through libDrenvik.so: a fresh example drive scanned
// with kind 1, booted, its tables, UDP images and advance data built and
// written (backup then official set), SMART checked and the run passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/diskguard.h"
#include "production/TableWriteStep.h"
#include "platform/driveregistry.h"

#include "common/INI/IniFile.h"
#include "tests/drenvik/DrenvikRunFixture.h"

namespace drenviktest {
namespace {

class DrenvikNormalFlowTest : public DrenvikRunTest {
protected:
    // The smallest example drive, fresh, with its seeded factory-bad blocks
    // and bad columns, ready for a kind-1 run with the SATA log and the
    // formatting switched off (they need a block node). The drive's ECC
    // hands the tables back as written despite the bad columns.
    std::unique_ptr<Port> Prepare() {
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        return PrepareFastScan(d, true);
    }
    // One production on the port: the reports' kinds and flags and the result's text.
    std::vector<std::pair<int, int>> Produce(Port& p, bool pass, std::string& result) {
        window->Clear();
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&p.rec));
            EXPECT_EQ(mp.Production(), pass);
        }
        std::vector<std::pair<int, int>> kinds;
        const auto steps = window->Steps();
        for (const auto& st : steps) kinds.emplace_back(st.kind, st.flag);
        result = steps.empty() ? std::string() : steps.back().Text(2, 6);
        return kinds;
    }

    static std::string ErrText(const char* key, WORD index) { return "[" + std::to_string(LookupErrNo(key, index)) + ":"; }
    static std::vector<BYTE> SmartPage(WORD raw197) {
        std::vector<BYTE> page(512, 0);
        page[2] = 197;
        page[7] = static_cast<BYTE>(raw197);
        page[8] = static_cast<BYTE>(raw197 >> 8);
        return page;
    }
};

}  // namespace

TEST_F(DrenvikNormalFlowTest, FastScanOnAFreshDrivePasses) {
    auto p = Prepare();
    // The SATA log and the FAT file system too, on a drive of 40 MiB whose
    // block node is an image file.
    SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_B17A-1x1x1x2.conf")).WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
    AttachImage(*p);
    std::string result;
    const auto kinds = Produce(*p, true, result);
    // Scan, the two boot reports (boot, then advance addresses), the table
    // report and the write report, all passed, then the result.
    ASSERT_GE(kinds.size(), 6u);
    const std::vector<std::pair<int, int>> tail(kinds.end() - 6, kinds.end());
    EXPECT_EQ(tail, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 1}, {3, 1}, {5, 1}, {254, 1}}));
    EXPECT_EQ(result, "PASS !");
    ExpectPassedRunLog(0);
    // The open blocks went to the drive: list A, with the boot's blocks.
    const std::vector<BYTE> listA = p->drive->GroupData(OpenBlk::REQ_LIST_A);
    ASSERT_EQ(listA.size(), OpenBlk::LIST_LEN);
    std::size_t open = 0;
    for (std::size_t slot = 0; slot < OpenBlk::LIST_LEN / OpenBlk::SLOT_LEN; ++slot)
        open += listA[slot * OpenBlk::SLOT_LEN + OpenBlk::COUNT];
    EXPECT_GT(open, 0u);
    // The image holds an MBR with one FAT32 partition from sector 2048.
    ExpectFat32Image();
}

// Each failing step after the scan ends the run with its index (after the
// failing component's own error where it has one) and its step's report
// failed; an attribute of 0xFFFFFFFF passes the SMART check.
TEST_F(DrenvikNormalFlowTest, StepsAfterTheScanFailWithTheirIndexes) {
    const struct {
        const char* what;
        std::function<void(Port&)> setup;
        std::string first;
        std::pair<int, int> report;  // the step's report before the result
    } cases[] = {
        {"no code map for the core type",
         [this](Port&) { SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "4"); },
         ErrText("drenvik", 7), {2, 0}},
        {"advance rows beyond the maximum block",
         [this](Port&) { SetPrivate("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "0"); },
         ErrText("TarqAdvanceDataManage", 4), {2, 0}},
        {"no SATA-log template",
         [this](Port&) {
             SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "True");
             fs::remove(root.HostPath("ssd/Code/SataLog.bin"));
         },
         ErrText("drenvik", 11), {3, 1}},
        {"the block node is mounted",
         [this](Port& p) {
             PublicW32::IIniFile(root.HostPath("ssd/conf/MP_B17A-1x1x1x2.conf"))
                 .WriteString("TEST_PROCEDURE", "EN_FORMAT", "True");
             AttachImage(p, "/mnt/somewhere");
         },
         ErrText("drenvik", 164), {5, 1}},
        {"a bridge chip to program and no bridge-chip plug-in",
         [this](Port&) {
             PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_USB_CFG_DEL", "True");
         },
         ErrText("drenvik", 174), {3, 1}},
        {"a pending sector", [](Port& p) { p.drive->SetVendorData(SmartPage(1)); },
         ErrText("drenvik", 177), {5, 0}},
        {"no attribute value", [](Port& p) { p.drive->SetVendorData(SmartPage(0xFFFF)); },
         "PASS !", {5, 1}},
    };
    // Each case changes the shipped configuration: the next starts from it again.
    const std::vector<std::string> shipped = {testsupport::TextCopyHostPath(root, "ssd/conf/Setting/PrivateCfg.dat"),
                                              root.HostPath("ssd/conf/MP_B17A-1x1x1x2.conf"), root.HostPath("UI_3/UI.conf")};
    std::vector<std::string> texts;
    for (const std::string& f : shipped) texts.push_back(testsupport::ReadHostFile(f));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t i = 0; i < shipped.size(); ++i) std::ofstream(shipped[i], std::ios::binary | std::ios::trunc) << texts[i];
        auto p = Prepare();
        c.setup(*p);
        if (c.first == "PASS !") {
            // 0xFFFFFFFF: the raw value's low 32 bits all set.
            std::vector<BYTE> page = SmartPage(0xFFFF);
            page[9] = page[10] = 0xFF;
            p->drive->SetVendorData(page);
        }
        std::string result;
        const auto kinds = Produce(*p, c.first == "PASS !", result);
        ASSERT_GE(kinds.size(), 2u);
        EXPECT_EQ(result, c.first);
        EXPECT_EQ(kinds[kinds.size() - 2], c.report);
        for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log")))
            if (!e.is_directory()) fs::remove(e.path());
        if (!image.empty()) plat::DiskImages().Unregister(image);
        image.clear();
    }
}

}  // namespace drenviktest
