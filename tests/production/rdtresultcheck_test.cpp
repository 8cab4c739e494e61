// The checks of what an earlier RDT run left: advance RDT result checks,
// the loop-consistency verdicts, BIN grading, the HT_RDT version check and
// the threshold refresh of stored RDT1 records.
#include "production/RdtResultCheck.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/AdvanceRdtStep.h"
#include "production/TransChipStep.h"
#include "scan/RdtRecord.h"
#include "tests/support/ToolTree.h"

namespace {

namespace F = TarqRdtForm;
using scan::RdtBlkEntry;
using scan::RdtRecordEntry;
using scan::RdtRecordTable;

// An RDT1 record with no map or status pages: header, parameter block with
// the loop counts, an optional summary page carrying a version text, and a
// valid XOR word.
RdtRecordEntry Rdt1(WORD slcLoop, WORD tlcLoop, const std::string* version = nullptr) {
    // A version text brings a whole summary page with it, so the record grows by that page and
    // SUMMARY_LEN below holds the same number. Without one both are zero.
    const DWORD u = version != nullptr ? F::Summary::SIZE : 0;
    RdtRecordEntry e;
    e.dwLen = F::Rdt1::kFixed + u;
    e.data.assign(e.dwLen, 0);
    BYTE* r = e.data.data();
    LeStore32(r, F::Rdt1::TAG_AT, F::Rdt1::TAG);
    LeStore32(r, F::Rdt1::HEADER_LEN, F::Rdt1::kHeaderLen);
    LeStore32(r, F::Rdt1::PARAM_LEN, F::Rdt1::kParamLen);
    LeStore32(r, F::Rdt1::SUMMARY_LEN, u);
    const std::size_t param = F::Rdt1::HEADER + F::Rdt1::kHeaderLen;
    LeStore16(r, param + F::Param::SLC_LOOP, slcLoop);
    LeStore16(r, param + F::Param::TLC_LOOP, tlcLoop);
    r[param + F::Param::CACHE_PROGRAM] = 7;
    // The text is copied without a terminator; the bytes after it are zero from the fill above.
    if (version != nullptr) std::memcpy(r + F::Rdt1::DATA + transchip::VERSION_TEXT_AT, version->data(), version->size());
    // The XOR word is the record's last four bytes and is computed after the other fields are in.
    // A test that changes the record later leaves this word stale unless the code under test
    // renews it.
    LeStore32(r, e.dwLen - 4, scan::RdtRecordXor(r, e.dwLen));
    return e;
}

// A disk record with channels and CEs 0..chs-1 x 0..ces-1 present.
_STR_DISK_PARAM Disk(int chs, int ces, int firstCh = 0) {
    // The counts stay chs and ces even when firstCh shifts the channels, so Disk(1, 1, 5) has a
    // channel count of 1 with channel 5 as the present one. Code that loops up to the count
    // instead of going by the channel array would miss it.
    _STR_DISK_PARAM d{};
    InitDiskParam(&d);
    d.tChannelModel.byChannelNum = static_cast<BYTE>(chs);
    d.tCeModel.byCeNum = static_cast<BYTE>(ces);
    for (int ch = firstCh; ch < firstCh + chs; ++ch) {
        d.tChannelModel.abyChannel[ch] = 0;
        for (int ce = 0; ce < ces; ++ce) d.tCeModel.abyCe[ch][ce] = 0;
    }
    return d;
}

RdtRecordTable Table(const RdtRecordEntry& e, int chs, int ces, int firstCh = 0) {
    RdtRecordTable t;
    // The table has to be shaped before it is indexed. Each slot then gets its own copy of the
    // record, so a test can alter one slot and leave the others as they were.
    scan::ShapeRdtTable(t);
    for (int ch = firstCh; ch < firstCh + chs; ++ch)
        for (int ce = 0; ce < ces; ++ce) t[ch][ce] = e;
    return t;
}

// In the cases below mode 1 is SLC and 2 is TLC; kind 1 is an erase, 2 a program and 3 a read
// failure, and 4 an original bad block. Loops count from 0, so loop 2 is the last of three. The
// LUN is not a parameter; a test that needs another one sets it afterwards.
RdtBlkEntry Blk(BYTE ch, BYTE ce, BYTE mode, DWORD kind, BYTE loop, WORD value = 0, DWORD block = 10) {
    RdtBlkEntry b;
    b.ch = ch;
    b.ce = ce;
    b.mode = mode;
    b.kind = kind;
    b.loop = loop;
    b.value = value;
    b.block = block;
    return b;
}

class RdtResultCheckTest : public testsupport::ToolTreeTest {
protected:
    void SetRdt(const std::string& key, const std::string& value) { Param().WriteString("RDT", key, value); }
};

TEST_F(RdtResultCheckTest, AdvanceResultCheckKindsAndLoops) {
    // The limit itself still passes: under kind 0 a TLC read value of 50 is accepted and 51 fails.
    // Kind 2 lets even 200 through, as it does not judge TLC reads.
    SetRdt("ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH", "50");
    struct Case {
        const char* what;
        int kind;
        WORD slcLoop, tlcLoop;
        bool prog;
        RdtBlkEntry entry;
        bool pass;
    };
    // Kind 0 judges the last two loops: with four SLC loops those are 2 and 3, so a failure in
    // loop 1 passes. Kind 1 judges erase failures from loop 1 on. A loop count of 1 takes the SLC
    // entries out of both.
    const Case cases[] = {
        {"kind 2: SLC read failure fails", 2, 3, 3, false, Blk(0, 0, 1, 3, 0), false},
        {"kind 2: TLC read failure never fails", 2, 3, 3, false, Blk(0, 0, 2, 3, 2, 200), true},
        {"kind 2: SLC erase failure passes", 2, 3, 3, false, Blk(0, 0, 1, 1, 2), true},
        {"kind 0: SLC erase failure in the last loop", 0, 3, 3, false, Blk(0, 0, 1, 1, 2), false},
        {"kind 0: SLC failure before the last two loops", 0, 4, 3, false, Blk(0, 0, 1, 1, 1), true},
        {"kind 0: a loop count of 1 is ignored", 0, 1, 1, false, Blk(0, 0, 1, 4, 0), true},
        {"kind 0: SLC program failure without PROG", 0, 3, 3, false, Blk(0, 0, 1, 2, 2), true},
        {"kind 0: SLC program failure with PROG", 0, 3, 3, true, Blk(0, 0, 1, 2, 2), false},
        {"kind 0: TLC read at the ECC limit", 0, 3, 3, false, Blk(0, 0, 2, 3, 2, 50), true},
        {"kind 0: TLC read above the ECC limit", 0, 3, 3, false, Blk(0, 0, 2, 3, 2, 51), false},
        {"kind 0: TLC original bad in the last loop", 0, 3, 2, false, Blk(0, 0, 2, 4, 1), false},
        {"kind 1: erase failure after the first loop", 1, 2, 2, false, Blk(0, 0, 2, 1, 1), false},
        {"kind 1: erase failure in the first loop", 1, 2, 2, false, Blk(0, 0, 2, 1, 0), true},
        {"kind 1: read failure after the first loop", 1, 2, 2, false, Blk(0, 0, 1, 3, 1), true},
        {"kind 1: SLC loop count 1", 1, 1, 2, false, Blk(0, 0, 1, 4, 1), true},
        {"an absent CE's entries are not looked at", 0, 3, 3, false, Blk(1, 3, 1, 1, 2), true},
    };
    const _STR_DISK_PARAM disk = Disk(2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRdt("ADVANCE_RDT_RESULT_CHECK_PROG", c.prog ? "True" : "False");
        // The loop counts are read from the records, not from the settings, so each case needs a
        // table of its own.
        const RdtRecordTable t = Table(Rdt1(c.slcLoop, c.tlcLoop), 2, 2);
        // No case uses channel or CE 0xEE, so a check that fails without naming the place is
        // noticed.
        BYTE ch = 0xEE, ce = 0xEE;
        EXPECT_EQ(CheckAdvanceRdtResult({c.entry}, c.kind, ch, ce, t, &disk), c.pass);
        if (!c.pass) {
            EXPECT_EQ(ch, c.entry.ch);
            EXPECT_EQ(ce, c.entry.ce);
        }
    }
}

TEST_F(RdtResultCheckTest, FailureNamesItsChCeAndEmptyTablePasses) {
    const _STR_DISK_PARAM disk = Disk(2, 2);
    const RdtRecordTable t = Table(Rdt1(2, 2), 2, 2);
    BYTE ch = 0, ce = 0;
    // The entry sits on the last slot of the 2 x 2 disk, and the outputs start at 0, so a result
    // that names the first slot instead would show.
    EXPECT_FALSE(CheckAdvanceRdtResult({Blk(1, 1, 1, 3, 0)}, rdtcheck::KIND_SLC_READ, ch, ce, t, &disk));
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(ce, 1);
    // The same entry that failed above passes here, because there is no record to judge it by.
    EXPECT_TRUE(CheckAdvanceRdtResult({Blk(1, 1, 1, 3, 0)}, rdtcheck::KIND_SLC_READ, ch, ce, {}, &disk));
    RdtRecordTable empty;
    EXPECT_TRUE(CheckAdvanceRdtAllLoop(&disk, nullptr, empty, nullptr));
}

TEST_F(RdtResultCheckTest, RecordWithoutItsParameterBlockFailsTheChecksAndIsNotRefreshed) {
    RdtRecordEntry shortRec;
    shortRec.dwLen = 150;  // an older-layout record ending inside its parameter block
    shortRec.data.assign(shortRec.dwLen, 0x11);
    const _STR_DISK_PARAM disk = Disk(1, 1);
    RdtRecordTable t = Table(shortRec, 1, 1);
    BYTE ch = 0, ce = 0;
    // The entry list is empty, so the failure can come from nothing but the unreadable record.
    for (int kind : {0, 1, 2}) EXPECT_FALSE(CheckAdvanceRdtResult({}, kind, ch, ce, t, &disk)) << kind;
    EXPECT_FALSE(CheckAdvanceRdtAllLoop(&disk, nullptr, t, nullptr));
    std::array<BYTE, rdtcheck::PARAM_LEN> p{};
    EXPECT_FALSE(GetFirstRdtParamBlock(&disk, t, p.data()));
    RefreshRdtThresholds(&disk, t);
    // A refresh that wrote thresholds or an XOR word without finding the parameter block would
    // have changed some of the 0x11 bytes.
    EXPECT_EQ(t[0][0].data, shortRec.data);

    // The older layout's block at 96 counts when it ends before the XOR word.
    shortRec.dwLen = 96 + 84 + 4;
    shortRec.data.assign(shortRec.dwLen, 0);
    EXPECT_EQ(RdtParamBlockAt(shortRec), std::optional<std::size_t>(96));
    // At 184 bytes the block fills 96 to 179 and the XOR word 180 to 183. At 183 the word would
    // begin at 179, on the block's last byte, so no block is found. The data vector keeps its 184
    // bytes, which shows that dwLen is what counts.
    shortRec.dwLen -= 1;
    EXPECT_FALSE(RdtParamBlockAt(shortRec));
}

TEST_F(RdtResultCheckTest, AllLoopFallsBackToStoredVerdicts) {
    const _STR_DISK_PARAM disk = Disk(2, 2);
    RdtRecordTable t = Table(Rdt1(2, 2), 2, 2);
    // No drive to ask: nothing stored 0xFF passes, one stored 0xFF fails.
    EXPECT_TRUE(CheckAdvanceRdtAllLoop(&disk, nullptr, t, nullptr));
    // One stored 0xFF among four present records is enough to fail the whole drive.
    t[1][0].data[rdtcheck::VERDICT_AT] = 0xFF;
    EXPECT_FALSE(CheckAdvanceRdtAllLoop(&disk, nullptr, t, nullptr));
    // Rows but no present record: passes.
    const _STR_DISK_PARAM other = Disk(1, 1, 5);
    // The 0xFF stored at channel 1 is still in the table, but this disk has just channel 5
    // present, so that record is not consulted.
    EXPECT_TRUE(CheckAdvanceRdtAllLoop(&other, nullptr, t, nullptr));
}

TEST_F(RdtResultCheckTest, RefreshWritesCurrentThresholdsAndRenewsTheXorWord) {
    SetRdt("SLC_ECC_TH", "33");
    SetRdt("TLC_ECC_TH", "300");
    SetRdt("VDT_CNT_TH", "9");
    // TEMP_TH and BAD_BLOCK_CNT_TH are not set by this test, so their expected values are taken
    // from the settings in force.
    _STR_RDT_PARAM cur{};
    Conf()->GetRdtParam(&cur);
    const _STR_DISK_PARAM disk = Disk(1, 2);
    RdtRecordTable t = Table(Rdt1(2, 2), 1, 2);
    // The slot keeps its data bytes; the zero length alone marks it absent.
    t[0][1].dwLen = 0;  // an absent entry stays absent
    RefreshRdtThresholds(&disk, t);
    const BYTE* p = t[0][0].data.data() + F::Rdt1::HEADER + F::Rdt1::kHeaderLen;
    EXPECT_EQ(LeLoad32(p, F::Param::SLC_ECC_TH), 33u);
    EXPECT_EQ(LeLoad32(p, F::Param::TLC_ECC_TH), 300u);
    EXPECT_EQ(LeLoad32(p, F::Param::TEMP_TH), cur.TEMP_TH);
    EXPECT_EQ(LeLoad32(p, F::Param::BAD_BLOCK_CNT_TH), cur.BAD_BLOCK_CNT_TH);
    // This threshold is compared as a single byte, unlike the 32-bit ones above.
    EXPECT_EQ(p[F::Param::VDT_CNT_TH], 9);
    EXPECT_EQ(p[F::Param::CACHE_PROGRAM], 7);  // the record's own switch stays
    // Rdt1 stamped the word before the thresholds changed, so it matches here just because the
    // refresh computed it again.
    EXPECT_TRUE(scan::RdtRecordXorOk(t[0][0]));
    EXPECT_EQ(t[0][1].dwLen, 0u);
}

// The result is false when a version text contains HT_RDT and true when none does. The match is
// case-sensitive, so "ht_rdt" gives true.
TEST_F(RdtResultCheckTest, HtRdtVersionIsFoundAnywhereInTheSummaryText) {
    struct Case {
        const char* version;
        bool result;
    } const cases[] = {{"RDT_V1.0", true}, {"V2_HT_RDT_01", false}, {"HT_RDT", false}, {"ht_rdt", true}};
    const _STR_DISK_PARAM disk = Disk(2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string v = c.version;
        RdtRecordTable t = Table(Rdt1(2, 2), 2, 2);
        // The other three records have no summary page, so the text is found just by going on to
        // the last slot.
        t[1][1] = Rdt1(2, 2, &v);
        EXPECT_EQ(IsHtRdtVer(&disk, t), c.result);
    }
    const std::string ht = "xHT_RDT";
    // Channels 4-7 only: no record is looked at.
    const _STR_DISK_PARAM high = Disk(2, 2, 4);
    // On a low channel this text would give false; here the records and the present channels are 4
    // and 5, and the result stays true.
    EXPECT_TRUE(IsHtRdtVer(&high, Table(Rdt1(2, 2, &ht), 2, 2, 4)));
    // A record without a summary page carries no version, whatever its bytes.
    RdtRecordEntry bare = Rdt1(2, 2);
    EXPECT_EQ(RdtVersionText(bare), "");
}

// The grading over a small flash: 2 channels x 2 CEs, 1 LUN of 100 blocks.
class BinGradeTest : public RdtResultCheckTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since the settings written next go into the tool tree it
        // prepares.
        RdtResultCheckTest::SetUp();
        PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
        fp.byLunOfChip = 1;
        fp.wBlockOfLun = 100;
        fp.wRealPageOfBlock = 10;
        ext.dwAlgMaxVirtualPlaneBindBlkNum = 100;
        ext.dwMaxRowAddrVal = 2000;  // 200 rows of blocks: 100 spare
        disk = Disk(2, 2);
        // The flash ID is also the section name under which SetPlaneNum writes PLANE_NUM, so the
        // two texts must stay the same.
        std::strcpy(disk.szFlashId, "TESTFLASH01");
    }
    void SetBin(int bin, int bad, int prog, int read, int mode) {
        PublicW32::IIniFile ini(root.HostPath("UI_3/Conf/FAE/BinBadBlkThreshCfg.ini"));
        const std::string b = "BIN" + std::to_string(bin);
        ini.WriteString("BIN", b + "_BADBLK_THRESH", std::to_string(bad));
        ini.WriteString("BIN", b + "_PROG_BADBLK_THRESH", std::to_string(prog));
        ini.WriteString("BIN", b + "_READ_BADBLK_THRESH", std::to_string(read));
        ini.WriteString("BIN", b + "_PLAN_MODE", std::to_string(mode));
    }
    void ClearBins() {
        // A bin with all four values at zero counts as not set, which lets the grading pass over
        // it.
        for (int b = 1; b <= 9; ++b) SetBin(b, 0, 0, 0, 0);
    }
    void SetPlaneNum(int n) {
        PublicW32::IIniFile(root.HostPath("public/Conf/flash.ini")).WriteString("TESTFLASH01", "PLANE_NUM", std::to_string(n));
    }
    _STR_FLASH_PARAM fp{};
    _STR_EXTEND_FLASH_INFO ext{};
    _STR_DISK_PARAM disk{};
};

TEST_F(BinGradeTest, LostBlocksPerPlaneMode) {
    // Blocks 3 and 5 on slot 0: two bad pairs (4 lost), one bad quad (4 lost).
    const std::vector<RdtBlkEntry> list = {Blk(0, 0, 2, 2, 0, 0, 3), Blk(0, 0, 2, 3, 0, 0, 5),
                                           Blk(1, 1, 2, 1, 0, 0, 99), Blk(5, 0, 2, 3, 0, 0, 1)};
    // Without binding, V is the size of all groups hit. The pairs are 2-3, 4-5 and 98-99, giving 6
    // blocks; the quads are 0-3, 4-7 and 96-99, giving 12. The entry on channel 5 adds to n and r
    // but hits no group.
    const BinCounts off = CountBinLosses(fp, &disk, ext, list, false);
    EXPECT_EQ(off.n, 4u);
    EXPECT_EQ(off.p, 1u);
    EXPECT_EQ(off.r, 2u);  // the entry beyond channel 3 counts, unmapped
    EXPECT_EQ(off.v[0], 6u);
    EXPECT_EQ(off.v[1], 12u);
    EXPECT_EQ(off.v[0], off.v[2]);
    EXPECT_EQ(off.v[1], off.v[3]);
    // With virtual binding whole groups of extra blocks bind (limit 2560 /
    // 4 / g, 100, 100 / g): free modes keep s mod g, aligned ones all but
    // the smallest column.
    const BinCounts on = CountBinLosses(fp, &disk, ext, list, true);
    // Slot 0 has 2 extra blocks in pairs (2 and 4) and 6 in quads. Free modes leave 2 mod 2 = 0
    // and 6 mod 4 = 2. Aligned pairs have columns of 2 and 0, so nothing binds and 2 stay; aligned
    // quads have 2, 1, 2 and 1, so one full row of 4 binds and 2 stay. The other slot's 1 and 3
    // extras never fill a group.
    EXPECT_EQ(on.v, (std::array<DWORD, 4>{4 + 0 + 1, 4 + 2 + 3, 4 + 2 + 1, 4 + 2 + 3}));
    // A zero limit binds nothing: V = n + the extra blocks.
    ext.dwAlgMaxVirtualPlaneBindBlkNum = 0;
    // The result is 7 for pairs, one more than the 6 counted without binding, because n includes
    // the entry on channel 5.
    const BinCounts none = CountBinLosses(fp, &disk, ext, list, true);
    EXPECT_EQ(none.v[0], 4u + (4 - 2) + (2 - 1));  // pairs: slot 0 lost 4, listed 2; slot 5 lost 2, listed 1
    EXPECT_EQ(none.v[1], 4u + (8 - 2) + (4 - 1));
    // A listed block twice never makes a negative extra.
    const BinCounts twice = CountBinLosses(fp, &disk, ext, {Blk(0, 0, 2, 1, 0, 0, 4), Blk(0, 0, 2, 1, 0, 0, 4),
                                                             Blk(0, 0, 2, 1, 0, 0, 4)}, true);
    // The extras are taken per plane column. Over the whole pair, 2 lost minus 3 listed would be
    // negative and hide the lost block 5.
    EXPECT_EQ(twice.v[2], 3u + 1u);  // pair lost 2: p0 extra max(1-3,0)=0, p1 extra 1
}

// Two LUNs of 102 blocks: LUN 0's last pair (its quad cut short) and
// LUN 1's first pair are neighbours in block numbers but never one quad.
TEST_F(BinGradeTest, GroupsNeverSpanTwoLuns) {
    fp.byLunOfChip = 2;
    fp.wBlockOfLun = 102;
    RdtBlkEntry last = Blk(0, 0, 2, 3, 0, 0, 101), first = Blk(0, 0, 2, 3, 0, 0, 0);
    first.lun = 1;
    // Numbered straight through, LUN 1's block 0 would be 102 and share the quad 100-103 with
    // block 101, giving one quad and V = 4. The short quad at the end of LUN 0 still counts as 4
    // blocks.
    const BinCounts c = CountBinLosses(fp, &disk, ext, {last, first}, false);
    EXPECT_EQ(c.v[0], 4u);  // two pairs
    EXPECT_EQ(c.v[1], 8u);  // two quads
}

TEST_F(BinGradeTest, FirstFittingBinAndItsBindingLoss) {
    ClearBins();
    // This list gives n = 2, p = 1 and r = 1. V is 4 in pairs and 8 in quads, and the binding loss
    // is V - n, so 2 or 6.
    const std::vector<RdtBlkEntry> list = {Blk(0, 0, 2, 2, 0, 0, 3), Blk(0, 0, 2, 3, 0, 0, 5)};
    struct Case {
        const char* what;
        std::function<void()> setup;
        BYTE bin;
        WORD loss;
    };
    // Counts must stay below their limits: p = 1 fails a program limit of 1 and fits 2, while a
    // limit of 0 is not applied. In the last case V = 8 misses BIN1's 5 and fits BIN2's 9.
    const Case cases[] = {
        {"no bin set: nothing chosen", [] {}, 0xFF, 0xBEEF},
        {"bad-block limit only: no program or read limit", [&] { SetBin(2, 5, 0, 0, 0); }, 2, 2},
        {"V must stay below the limit; below 4 planes mode 1 counts pairs",
         [&] { SetBin(1, 4, 0, 0, 0); SetBin(3, 100, 0, 0, 1); }, 3, 2},
        {"program limit", [&] { SetBin(1, 100, 1, 0, 0); SetBin(2, 100, 2, 0, 0); }, 2, 2},
        {"read limit", [&] { SetBin(1, 100, 0, 1, 0); SetBin(4, 100, 0, 2, 2); }, 4, 2},
        {"PLANE_NUM 2 grades mode 3 with pairs", [&] { SetPlaneNum(2); SetBin(1, 5, 0, 0, 3); }, 1, 2},
        {"PLANE_NUM 4 keeps quads", [&] { SetPlaneNum(4); SetBin(1, 5, 0, 0, 3); SetBin(2, 9, 0, 0, 3); }, 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The INI files outlive a case, so bins and plane number are reset before its own set-up
        // runs.
        ClearBins();
        SetPlaneNum(0);
        c.setup();
        std::array<BYTE, 16> result;
        result.fill(0xFF);
        // When no bin fits, both outputs must keep what the caller put in them, hence the marker
        // values here and in the result bytes.
        WORD loss = 0xBEEF;
        GradeDriveBin(fp, result.data(), &disk, Conf(), ext, list, loss);
        EXPECT_EQ(result[0], c.bin);
        EXPECT_EQ(loss, c.loss);
        EXPECT_EQ(result[1], 0xFF);
    }
}

TEST_F(BinGradeTest, TopGoodGroupSearchesDownward) {
    CLunDevInfo lun;
    lun.blocks.resize(10);
    for (auto& b : lun.blocks) b.byFlag = 0;
    lun.blocks[9].byFlag = 200;
    lun.blocks[6].byFlag = 200;
    // With groups of two, 8-9 falls to block 9 and 6-7 to block 6, so 4-5 is the highest good one
    // and its first block is returned.
    EXPECT_EQ(FindTopGoodGroup(&lun, 10, 2, 100), std::optional<DWORD>(4));
    // A group past the LUN's block array counts as bad.
    EXPECT_EQ(FindTopGoodGroup(&lun, 12, 2, 100), std::optional<DWORD>(4));
    // Flags of 150 are above the limit of 100 throughout, so the search runs out and returns no
    // value.
    for (auto& b : lun.blocks) b.byFlag = 150;
    EXPECT_FALSE(FindTopGoodGroup(&lun, 10, 2, 100));
    // The two word arguments have different high and low bytes, so a swapped byte order would
    // show: 0x1234 is expected as 34 12 and 0x0506 as 06 05.
    const auto req = BuildCacheReadBackRequest(2, 3, 0x1234, 0x0506);
    const BYTE want[32] = {0x85, 0, 0, 0, 2, 3, 1, 1, 0, 1, 0, 0, 3, 0, 0x34, 0x12,
                           1,    0, 1, 0, 0, 0, 6, 5, 1, 0, 0, 0, 0, 0, 0,    0};
    EXPECT_EQ(std::memcmp(req.data(), want, 32), 0);
}

}  // namespace
