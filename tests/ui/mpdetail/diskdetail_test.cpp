// The disk detail window: the snapshot it copies, the device summary it reads
// from the drive and the configuration, and its window life with the page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/result/DiskDetailDlg.h"

namespace {

// A drive whose reads are what the test sets.
class FakeSource : public IDeviceSummarySource {
public:
    // Both blocks start as zeros, so a test sets just the bytes it cares about. The read methods
    // copy the whole vector, so the caller's buffer needs at least 8296 bytes for the first block
    // and 1024 for the second.
    FakeSource() : udp(8296, 0), g0(1024, 0) {}
    // The bytes are copied even when readable is false. A summary of a failed read must therefore
    // go by the return value, not by what landed in the buffer.
    bool ReadDiskUdp(BYTE* out, BYTE) override {
        ++reads;
        std::memcpy(out, udp.data(), udp.size());
        return readable;
    }
    bool ReadG0Udp(BYTE* out, BYTE) override {
        ++reads;
        std::memcpy(out, g0.data(), g0.size());
        return readable;
    }
    // This count succeeds whatever readable says and is not added to reads, which is how a pulled
    // drive can still report a factory count.
    bool GetOrigBadBlkCount(DWORD* out, BYTE) override {
        *out = orig;
        return true;
    }
    bool GetRdtBadBlkCount(DWORD* out, BYTE) override {
        *out = rdt;
        return true;
    }
    // Writes four bytes in host order at a byte offset. There is no range check, so at + 4 must
    // stay within 8296.
    void U32(std::size_t at, DWORD v) { std::memcpy(&udp[at], &v, 4); }
    // Identify words lie in the second half of the block: word 76 lands at byte 512 + 152 = 664.
    // With 1024 bytes in all, w can be at most 255.
    void IdentifyWord(int w, WORD v) { std::memcpy(&g0[512 + 2 * static_cast<std::size_t>(w)], &v, 2); }

    std::vector<BYTE> udp, g0;
    bool readable = true;
    DWORD orig = 0, rdt = 0;
    int reads = 0;
};

class DiskDetailTest : public testsupport::ToolTreeTest {
protected:
    // The drive's files are written before the settings instance is released, so that an instance
    // made afterwards finds them in place. The record then carries the same flash ID as the
    // configuration, which the cell states depend on.
    void SetUp() override {
        testsupport::ToolTreeTest::SetUp();
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        d.SelectParamFile(root);
        d.WriteSettings(root);
        CSettingConf::ReleaseInstance();
        flashId = d.part.flashId;
        InitDiskParam(&rec);
        rec.byPortNo = 3;
        rec.byPhyDiskNo = 7;
        std::strcpy(rec.szDevName, "/dev/sdq");
        std::strncpy(rec.szFlashId, flashId.c_str(), sizeof(rec.szFlashId) - 1);
        rec.tChannelModel.byChannelNum = 2;
        rec.tCeModel.byCeNum = 4;
        // Zero marks a channel or CE as present. Two channels of four CEs give the eight present
        // CEs that the spare block sum multiplies by.
        for (int ch = 0; ch < 2; ++ch) {
            rec.tChannelModel.abyChannel[ch] = 0;
            for (int ce = 0; ce < 4; ++ce) {
                rec.tCeModel.abyCe[ch][ce] = 0;
                std::strncpy(rec.aszFlashId[ch][ce], flashId.c_str(), 16);
            }
        }
    }
    std::string flashId;
    _STR_DISK_PARAM rec;
    FakeSource source;
};

// Port 3 and disk 7 differ so that a mix-up would show; each comes back under its own name. Cell
// [1][3] is the last one SetUp fills, so it stands for the whole grid.
TEST_F(DiskDetailTest, SnapshotSwapsPortAndDiskAndKeepsTheDeviceName) {
    CDiskDetailInfo info(rec, &source);
    EXPECT_EQ(info.m_detail.byPhyDiskNo, 7);
    EXPECT_EQ(info.m_detail.byPortNo, 3);
    EXPECT_STREQ(info.m_detail.szDevName, "/dev/sdq");
    EXPECT_STREQ(info.m_detail.aszFlashId[1][3], flashId.c_str());
    EXPECT_EQ(info.m_detail.tCeModel.abyCe[1][3], 0);
    EXPECT_EQ(source.reads, 0) << "nothing is read before the window opens";
}

TEST_F(DiskDetailTest, SummaryOfAReadableDrive) {
    source.IdentifyWord(76, 0x020E);  // Gen3 supported, HIPM
    source.IdentifyWord(77, 0x0004);  // Gen2 now
    source.IdentifyWord(78, 0x0100);  // DevSleep, no DIPM
    source.IdentifyWord(169, 1);
    source.U32(368, 123456);
    source.U32(7836, 0x284);
    // The four counts are 3, 2, 1 and 4, the last from GetRdtBadBlkCount. They add up to the total
    // of 10; the caption shows 3 + 2, and 10 less those 5 leaves the later count of 5.
    source.U32(44, 3);
    source.U32(148, 2);
    source.U32(152, 1);
    source.rdt = 4;
    source.U32(7764, 0x0D);
    source.udp[7672] = 1;
    source.udp[7889] = 6;
    // Byte 13 decides whether byte 14 is shown as the temperature: with 1 the text reads 200, and
    // with 0 in the second build below it is blank.
    source.g0[13] = 1;
    source.g0[14] = 200;
    CDiskDetailInfo info(rec, &source);
    const CDeviceSummary s = BuildDeviceSummary(info.m_detail, source);
    EXPECT_FALSE(s.readFailed);
    EXPECT_EQ(s.totalLba, "123456");
    EXPECT_EQ(s.cidSata, "6.0GB/s, Gen3");
    EXPECT_EQ(s.currentSata, "3.0GB/s, Gen2");
    EXPECT_EQ(s.functionList, "SSC : Able\r\nWrite Cache : Not Support\r\nTrim : Able\r\nSecurity : Not Support\r\n"
                              "HIPM : Support\r\nDIPM : Not Support\r\nDevSlp : Support\r\n");
    EXPECT_EQ(s.firstBadCaption, "Rdt Bad");
    EXPECT_EQ(s.firstBad, "3 + 2");
    EXPECT_EQ(s.totalBad, "10");
    EXPECT_EQ(s.laterBad, "5");
    EXPECT_EQ(s.firmwareTag, "-");
    EXPECT_EQ(s.cidText, "Adjust Temperature: 200\r\nCPU Clock : \r\nFlash Clock : 200 MHz\r\n"
                         "Flash Control Driving : 5\r\nFlash Data Driving(DQS) : 5\r\n"
                         "Flash Output Driving Strength : 6\r\n");
    // Eight present CEs: the blocks of a LUN times eight, less A, B and C.
    const std::string block = s.cardMode.substr(0, s.cardMode.find(" Block\r\n"));
    // The block count per LUN comes from the configuration, so it is read back from the card text:
    // the number between the last line break and the first " Block". The spare count must then be
    // that number times 8, less 10.
    const long perLun = std::stol(block.substr(block.rfind('\n') + 1));
    EXPECT_GT(perLun, 0);
    EXPECT_EQ(s.spareBlocks, std::to_string(perLun * 8 - 10));
    EXPECT_EQ(s.cardMode.rfind("Total 2 Channel\r\nTotal 4 CE\r\nTotal ", 0), 0u) << s.cardMode;
    EXPECT_NE(s.cardMode.find("DRAM:0Mbit\r\n"), std::string::npos);

    // Just the lowest bit differs from 0x284, and setting it turns SSC from Able to Disable. The
    // same snapshot serves both builds, since the drive is read anew each time.
    source.U32(7836, 0x285);
    source.g0[13] = 0;
    const CDeviceSummary t = BuildDeviceSummary(info.m_detail, source);
    EXPECT_EQ(t.functionList.rfind("SSC : Disable\r\n", 0), 0u);
    EXPECT_EQ(t.cidText.rfind("Adjust Temperature: \r\n", 0), 0u);
}

// With the reads failed, the factory count of 9 stands alone: the other count of 4 is not added,
// so the total is 9 and not 13, and nothing is left for the later count.
TEST_F(DiskDetailTest, PulledDriveGivesTheFactoryCountAndNoIdentity) {
    source.readable = false;
    source.orig = 9;
    source.rdt = 4;
    CDiskDetailInfo info(rec, &source);
    const CDeviceSummary s = BuildDeviceSummary(info.m_detail, source);
    EXPECT_TRUE(s.readFailed);
    EXPECT_EQ(s.firstBadCaption, "Orig Bad");
    EXPECT_EQ(s.firstBad, "9");
    EXPECT_EQ(s.totalBad, "9");
    EXPECT_EQ(s.laterBad, "0");
    EXPECT_EQ(s.modelName, "");
    EXPECT_EQ(s.functionList, "");
    EXPECT_EQ(s.cidText, "") << "both reads failed";
}

TEST_F(DiskDetailTest, FlashIdCellsAndTheirStates) {
    // The record is changed before the snapshot is made, because the snapshot holds a copy and
    // later changes to rec would not reach it.
    std::strcpy(rec.aszFlashId[0][1], "474F43414348");
    std::strcpy(rec.aszFlashId[1][2], "98DE84937276");  // not in the configuration
    std::strcpy(rec.aszFlashId[3][3], "474F43414348");
    CDiskDetailInfo info(rec, &source);
    const CDeviceSummary s = BuildDeviceSummary(info.m_detail, source);
    // Joins the six byte cells of one chip, each followed by a comma, so a single comparison
    // covers the whole ID.
    const auto cells = [&](int ch, int ce) {
        std::string text;
        for (int k = 0; k < 6; ++k) text += s.cellText[CDeviceSummary::Cell(ch, ce, k)] + ",";
        return text;
    };
    EXPECT_EQ(cells(0, 0), flashId.substr(0, 2) + "," + flashId.substr(2, 2) + "," + flashId.substr(4, 2) + "," +
                               flashId.substr(6, 2) + "," + flashId.substr(8, 2) + "," + flashId.substr(10, 2) + ",");
    EXPECT_EQ(s.cellState[CDeviceSummary::Cell(0, 0, 0)], 0) << "the selected flash";
    EXPECT_EQ(cells(0, 1), "FF,FF,FF,FF,FF,FF,");
    EXPECT_EQ(s.cellState[CDeviceSummary::Cell(0, 1, 3)], 2);
    EXPECT_EQ(cells(2, 0), "FF,FF,FF,FF,FF,FF,") << "the default of an absent chip";
    EXPECT_EQ(s.cellState[CDeviceSummary::Cell(2, 0, 0)], 2);
    // State 1 is an ID that is present but not the configured one; 0 is a match and 2 an empty
    // cell.
    EXPECT_EQ(s.cellState[CDeviceSummary::Cell(1, 2, 5)], 1);
    EXPECT_NE(s.cardMode.find("DRAM:64Mbit\r\n"), std::string::npos);
    // Raw 0xFF bytes, not the letter F, count as empty just as twelve zero digits do.
    EXPECT_EQ(CheckFlashIdState(std::string(17, '\xFF').c_str()), 2);
    EXPECT_EQ(CheckFlashIdState("000000000000"), 2);
}

TEST_F(DiskDetailTest, WindowShowsThePageAndEndsBeforeItsSnapshotIsReplaced) {
    ui::CHeadlessBackend backend;
    auto held = std::make_unique<CDiskDetailInfo>(rec, &source);
    // The raw pointer stays usable after held is given a new snapshot: the old one has to outlive
    // the DoModal call still running on its window.
    CDiskDetailInfo* first = held.get();
    std::string caption, spare, cell;
    COLORREF bad = 0;
    backend.SetModalHook([&](ui::CWnd& wnd) {
        caption = wnd.GetWindowText();
        DeviceDetailInfoDlg* page = first->m_pDetailWnd->Page();
        spare = page->GetDlgItem(DeviceDetailInfoDlg::IDC_FIRST_BAD)->GetWindowText();
        cell = page->m_cells[CDeviceSummary::Cell(0, 0, 0)].GetWindowText();
        bad = page->m_cells[CDeviceSummary::Cell(1, 2, 0)].m_crBack;
        // The drive is accepted again while its window is open.
        ReplaceDiskDetail(held, std::make_unique<CDiskDetailInfo>(rec, &source));
    });
    // Changed in the snapshot itself, before the window opens, so the page built by DoModal shows
    // this cell in the bad colour.
    std::strcpy(first->m_detail.aszFlashId[1][2], "98DE84937276");
    EXPECT_EQ(first->m_pDetailWnd->DoModal(), IDCANCEL) << "the replacement ends the open window";
    EXPECT_EQ(caption, "Disk Detail Info[Port - 4]");
    EXPECT_EQ(spare, "0 + 0");
    EXPECT_EQ(cell, flashId.substr(0, 2));
    EXPECT_EQ(bad, FLASH_ID_BAD_COLOR);
    // The old snapshot still exists here, so the new one cannot have been given its address and
    // the comparison is meaningful.
    EXPECT_NE(held.get(), first);
    ReplaceDiskDetail(held, nullptr);  // the closed old snapshot goes now
}

}  // namespace
