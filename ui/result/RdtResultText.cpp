/*
 * Turns a drive's raw RDT records into the strings the result pages, the CSV file and the
 * one-drive report show. The raw summary bytes first become an RdtSummaryView; the page builders
 * then combine that view with the RDT settings record, the LUN gap count and, for one drive, the
 * program threshold. The one-drive report works differently: it takes the finished strings and
 * table rows rather than the records, so it depends on their wording and column order. Nothing is
 * kept between calls except constant strings and caption lists built on first use.
 */
#include "ui/result/RdtResultText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/LeBytes.h"
#include "scan/RdtEvaluate.h"
#include "ui/main/ReportTable.h"
#include "ui/main/ResultText.h"
#include "ui/main/TextFormat.h"

namespace uiresult {

using uimain::Printf;

namespace {

// Caps the search for the version's NUL in ViewRdtSummary, so a field filled to its last byte ends
// there and does not run on into the bytes behind it.
constexpr std::size_t kVersionSize = 40;

// The counts are unsigned DWORDs while the formats use %d, so they are converted before they are
// passed as variadic arguments.
int I(DWORD v) { return static_cast<int>(v); }

// A threshold of 0xFFFF is unset and shows as 0.
int Th16(WORD v) { return v == 0xFFFF ? 0 : v; }

// Zero is the value that selects the pretest mode; any other value gives the first text. The
// detail box, the CSV row and the settings table all take their wording from here.
const char* RefModeText(const _STR_RDT_PARAM& h) { return h.REF_MODE != 0 ? "No Ref Mode" : "Ref pretest bad block Mode"; }
const char* BlockModeText(const _STR_RDT_PARAM& h) {
    return h.WRITE_READ_SQ != 0 ? "All Block Write/Read" : "One Block Write/Read";
}

// A drive-wide count less the LUN gap blocks the firmware counts among the
// bad ones; a zero count stays 0 and no count goes below it.
DWORD LessGap(DWORD v, DWORD gap) { return v > gap ? v - gap : 0; }

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// A cell's text read as an unsigned decimal number, as strtoul reads it.
unsigned long CellNumber(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 10); }

// Lets the report builders index fixed columns without checking a row's length: a missing cell
// reads as empty text. The result refers into the row or to the static empty string, so it must
// not outlive the row.
const std::string& Cell(const std::vector<std::string>& row, std::size_t i) {
    static const std::string empty;
    return i < row.size() ? row[i] : empty;
}

}  // namespace

// The length is checked once, before any field is read, so a short or null buffer is never read in
// part. The zeroed view it then returns has isPass 0 and so reads as a failed drive with reason 0;
// a caller that must tell a missing summary from a failure has to check for that itself.
RdtSummaryView ViewRdtSummary(const BYTE* d, std::size_t len) {
    RdtSummaryView v;
    if (d == nullptr || len < RdtSummary::SIZE) return v;
    v.totalFail = LeLoad32(d, RdtSummary::TOTAL);
    v.disable = LeLoad32(d, RdtSummary::UNBINDABLE);
    v.isPass = LeLoad32(d, RdtSummary::PASS);
    v.programFail = LeLoad32(d, RdtSummary::PROGRAM);
    v.eraseFail = LeLoad32(d, RdtSummary::ERASE);
    v.readFail = LeLoad32(d, RdtSummary::READ);
    v.origBad = LeLoad32(d, RdtSummary::ORIGINAL);
    v.failReason = LeLoad32(d, RdtSummary::VERDICT);
    v.maxTemperature = LeLoad16(d, RdtSummary::TEMPERATURE);
    v.runTimeSec = LeLoad32(d, RdtSummary::SCAN_SECONDS);
    const char* ver = reinterpret_cast<const char*>(d + RdtSummary::HEADER_BYTES);
    // The bytes are copied into the string, so the view stays valid after the caller's buffer is
    // gone.
    v.version.assign(ver, strnlen(ver, kVersionSize));
    v.vdtCnt = d[RdtSummary::VDT_COUNT];
    // The five tables share one index, channel x 16 + CE, which for 8 channels of 16 CEs gives 128
    // entries of 4 bytes. Channel 2, CE 3 is entry 35, at byte 140 of its table.
    for (std::size_t i = 0; i < 128; ++i) {
        v.totalBad[i] = LeLoad32(d, RdtSummary::CE_TOTAL + 4 * i);
        v.origBadCe[i] = LeLoad32(d, RdtSummary::CE_ORIGINAL + 4 * i);
        v.programBad[i] = LeLoad32(d, RdtSummary::CE_PROGRAM + 4 * i);
        v.eraseBad[i] = LeLoad32(d, RdtSummary::CE_ERASE + 4 * i);
        v.readBad[i] = LeLoad32(d, RdtSummary::CE_READ + 4 * i);
    }
    v.loopCount = d[RdtSummary::LOOPS_RUN];
    return v;
}

// ---- all ports

std::string AllPortsFailText(DWORD reason) {
    // This page has never had texts for the scan-check codes 7 and 8.
    std::string text = "RDT Fail: ";
    // A reason above 9 leaves the bare prefix. The range is tested on the unsigned value, so a
    // huge code cannot turn into a negative int on its way to RdtFailReason.
    if (reason != 7 && reason != 8 && reason <= 9) text += RdtFailReason(static_cast<int>(reason));
    return text;
}

// The lines above the row of stars are what the drive measured; those below are the settings it
// was tested with. Only the total and the factory-bad count have the LUN gap taken off. Program
// and read failures appear as recorded, without the threshold rule OneDriveSummary applies, so the
// two pages can show different numbers for one drive.
std::string AllPortsDetailText(const _STR_RDT_PARAM& h, const RdtSummaryView& s, DWORD gap) {
    const DWORD total = RdtTotalFail(s, gap);
    const DWORD orig = RdtOriginalBad(s, gap);
    // The run time is split without zero padding and the hours do not wrap into days: 3725 seconds
    // gives 1:2:5 and 90000 seconds gives 25:0:0.
    std::string t = Printf(
        "RDT Version = %s\r\nTotal RunTime = %u:%u:%u\r\nMax Temperature = %d%sc\r\nnVDT Cnt = %d\r\n"
        "TotalFailCnt = %d\r\nDisableBlkCnt = %d\r\nEraseFailCnt = %d\r\nProgramFailCnt = %d\r\nReadFailCnt = %d\r\n"
        "OrgBadBlk = %d\r\n",
        s.version.c_str(), s.runTimeSec / 3600, s.runTimeSec % 3600 / 60, s.runTimeSec % 60, s.maxTemperature,
        kDegree, s.vdtCnt, I(total), I(s.disable), I(s.eraseFail), I(s.programFail), I(s.readFail), I(orig));
    t += "************************\r\n";
    t += Printf("SLC Loop = %d\r\nTLC Loop = %d\r\n", h.SLC_LOOP, h.TLC_LOOP);
    t += Printf("SLC ECC TH = %d bits\r\n", Th16(h.SLC_ECC_TH));
    t += Printf("TLC ECC TH = %d bits\r\n", Th16(h.TLC_ECC_TH));
    t += Printf("%s\r\n", RefModeText(h));
    // The second and third words bring their own leading blank, so the words that are switched on
    // can be joined without a separator step.
    t += Printf("Mode = %s%s%s\r\n", h.IS_ERASE ? "Erase" : "", h.IS_PROGRAM ? " Program" : "", h.IS_READ ? " Read" : "");
    t += Printf("%s\r\n", BlockModeText(h));
    t += h.TEMP_TH != 0 ? Printf("Temperature = %d%sc\r\n", h.TEMP_TH, kDegree) : "Temperature = Don't care\r\n";
    const struct {
        const char* name;
        BYTE value;
    } counts[] = {{"TotalFailCnt", h.TOTAL_FAIL_CNT_TH},
                  {"EraseFailCnt", h.ERASE_FAIL_CNT_TH},
                  {"programFailCntTh", h.PROGRAM_FAIL_CNT_TH},
                  {"readFailCntTh", h.READ_FAIL_CNT_TH},
                  {"badBlockCntTh/Lun", h.BAD_BLOCK_CNT_TH}};
    // A threshold of 0 means the count is not judged, so it is shown as words and not as a limit
    // of zero.
    for (const auto& c : counts) {
        t += c.value != 0 ? Printf("%s = %d counts\r\n", c.name, c.value) : Printf("%s = Don't care\r\n", c.name);
    }
    t += h.VDT_CNT_TH != 0 ? Printf("VDTCntTh = %d counts\r\n", h.VDT_CNT_TH) : "Don't care VDT\r\n";
    return t;
}

// With a gap of 12, a recorded 100 becomes 88, while a recorded 12 or 5 becomes 0.
DWORD RdtTotalFail(const RdtSummaryView& s, DWORD gap) { return LessGap(s.totalFail, gap); }

DWORD RdtOriginalBad(const RdtSummaryView& s, DWORD gap) { return LessGap(s.origBad, gap); }

// Builds 22 cells in the order of the titles in RdtCsvHeader, after the three that RdtCsvRow puts
// in front. The disabled-block count has no column and is left out. The commas are part of the
// formats, so adding or moving a cell means changing the header to match.
std::string RdtCsvFields(const RdtSummaryView& s, const _STR_RDT_PARAM& h, DWORD gap) {
    std::string f = uimain::CsvCell(s.version);
    f += Printf(", %u:%u:%u, %d%sc, %d, %d, %d, %d, %d, %d,", s.runTimeSec / 3600, s.runTimeSec % 3600 / 60,
                s.runTimeSec % 60, s.maxTemperature, kDegree, s.vdtCnt, I(RdtTotalFail(s, gap)), I(s.eraseFail),
                I(s.programFail), I(s.readFail), I(RdtOriginalBad(s, gap)));
    f += Printf("%d, %d,", h.SLC_LOOP, h.TLC_LOOP);
    f += Printf("%d bits,", Th16(h.SLC_ECC_TH));
    f += Printf("%d bits,", Th16(h.TLC_ECC_TH));
    f += Printf("%s,", RefModeText(h));
    // The operations and the block mode share one cell, because the header has the single title
    // Mode for both.
    f += Printf("%s%s%s %s,", h.IS_ERASE ? "Erase" : "", h.IS_PROGRAM ? " Program" : "", h.IS_READ ? " Read" : "",
                BlockModeText(h));
    f += h.TEMP_TH != 0 ? Printf("%d%sc,", h.TEMP_TH, kDegree) : "Don't care,";
    for (BYTE v : {h.TOTAL_FAIL_CNT_TH, h.ERASE_FAIL_CNT_TH, h.PROGRAM_FAIL_CNT_TH, h.READ_FAIL_CNT_TH,
                   h.BAD_BLOCK_CNT_TH}) {
        f += v != 0 ? Printf("%d counts,", v) : "Don't care,";
    }
    // The last cell has no comma after it; RdtCsvRow ends the line right behind it.
    f += h.VDT_CNT_TH != 0 ? Printf("%d counts", h.VDT_CNT_TH) : "Don't care";
    return f;
}

// Ports count from 0 in the program and from 1 in the file, so port 0 is written as 1. The result
// goes in unquoted, so it must hold no comma, or the cells after it move one column to the right.
std::string RdtCsvRow(int number, int port, const std::string& result, const std::string& fields) {
    return Printf("%d, %d, %s,", number, port + 1, result.c_str()) + fields + "\r\n";
}

// Its 25 titles pair by position with the 3 cells of RdtCsvRow and the 22 of RdtCsvFields.
const std::string& RdtCsvHeader() {
    // The first two titles are the row and port numbers, in code page 936.
    static const std::string header =
        "\xD0\xF2\xC1\xD0\xBA\xC5,\xB6\xCB\xBF\xDA\xBA\xC5,RDT Result,RDT Version,Total RunTime,Max Temperature,"
        "nVDT Cnt,TotalFailCnt,EraseFailCnt,ProgramFailCnt,ReadFailCnt ,OrgBadBlk,SLC Loop,TLC Loop,SLC ECC TH,"
        "TLC ECC TH,RDTRefMode,Mode,Temperature,TotalFailCnt,EraseFailCnt,programFailCntTh,readFailCntTh,"
        "badBlockCntTh/Lun,VDT\r\n";
    return header;
}

// ---- one drive

std::string OneDriveFailText(DWORD reason) {
    // Unlike the all-ports text, this one gives the reason for codes 7 and 8 too. A code above 9
    // leaves only the prefix.
    return "RDT FAIL : " + (reason <= 9 ? RdtFailReason(static_cast<int>(reason)) : std::string());
}

// Captions and values are matched by position alone: entry i here names entry i of
// RdtSettingTexts. RdtLogSetting also picks rows by number, for example 9 for the temperature and
// 16 for the flash clock, so a row inserted in the middle has to be carried through all three.
const std::vector<std::string>& RdtSettingItems() {
    static const std::vector<std::string> items = {
        "SLC Loop",       "SLC ECC TH",     "TLC Loop",         "TLC ECC TH",    "Ref Mode",
        "Erase Mode",     "Program Mode",   "Read Mode",        "Test Type",     "Temperature",
        "Total Fail Cnt", "Erase Fail Cnt", "Program Fail Cnt", "Read Fail Cnt", "Bad Block Cnt / Lun",
        "Vdt Cnt TH",     "Flash Clock",    "Enable Retry"};
    return items;
}

std::vector<std::string> RdtSettingTexts(const _STR_RDT_PARAM& h) {
    // RdtLogSetting compares these cells with the word Enable to list the test modes, so the
    // wording here is more than display text.
    auto enable = [](BOOL on) { return std::string(on ? "Enable" : "Disable"); };
    auto count = [](BYTE v) { return v != 0 ? std::to_string(v) : std::string("Don't care"); };
    return {std::to_string(h.SLC_LOOP),
            std::to_string(Th16(h.SLC_ECC_TH)),
            std::to_string(h.TLC_LOOP),
            std::to_string(Th16(h.TLC_ECC_TH)),
            RefModeText(h),
            enable(h.IS_ERASE),
            enable(h.IS_PROGRAM),
            enable(h.IS_READ),
            BlockModeText(h),
            h.TEMP_TH != 0 ? Printf("%d%sc", h.TEMP_TH, kDegree) : "Don't care",
            count(h.TOTAL_FAIL_CNT_TH),
            count(h.ERASE_FAIL_CNT_TH),
            count(h.PROGRAM_FAIL_CNT_TH),
            count(h.READ_FAIL_CNT_TH),
            count(h.BAD_BLOCK_CNT_TH),
            count(h.VDT_CNT_TH),
            Printf("%d MHZ", Th16(h.wFlashClock)),
            std::to_string(h.SCAN_RETRY_EN)};
}

RdtSummaryTexts OneDriveSummary(const RdtSummaryView& s, DWORD p, DWORD gap, const BYTE* log, std::size_t logLen) {
    RdtSummaryTexts t;
    t.passed = s.isPass != 0;
    // RdtLogSummary compares the result with this exact pass text to choose its heading; the two
    // must change together.
    t.result = t.passed ? "RDT PASS !" : OneDriveFailText(s.failReason);
    // Program failures count as such only when they exceed the threshold; up to and including it
    // they are shown as read failures. With a threshold of 10, 7 program and 5 read failures show
    // as 0 and 12, while 11 and 5 show as 11 and 5.
    const bool programOver = s.programFail > p;
    t.maxTemp = std::to_string(s.maxTemperature);
    t.vdtCnt = std::to_string(s.vdtCnt);
    t.programFail = std::to_string(static_cast<WORD>(programOver ? s.programFail : 0));
    t.eraseFail = std::to_string(I(s.eraseFail));
    t.readFail = std::to_string(static_cast<WORD>(programOver ? s.readFail : s.readFail + s.programFail));
    t.origBad = std::to_string(I(RdtOriginalBad(s, gap)));
    t.disable = std::to_string(I(s.disable));
    t.totalFail = std::to_string(I(RdtTotalFail(s, gap)));
    t.runTime = Printf("%d:%d:%d", (s.runTimeSec / 3600) % 256, (s.runTimeSec % 3600 / 60) % 256, (s.runTimeSec % 60) % 256);
    t.version = s.version;
    t.failReason = Printf("%02d", I(s.failReason));
    // These zeroes remain for a passed drive or a log that is absent or too short, and the place
    // then reads CH0-CE0:0x00.
    BYTE ch = 0, ce = 0, code = 0;
    // Eleven bytes are the 8 of the marker plus the three read here, the last at index 10.
    if (!t.passed && log != nullptr && logLen >= 11) {
        ch = log[8];
        ce = log[9];
        code = log[10];
    }
    t.failPlace = Printf("CH%d-CE%d:0x%02x", ch, ce, code);
    t.loopCount = Printf("0x%02x", s.loopCount);
    return t;
}

// Takes the list by value because it reorders it; the caller's own list keeps its order.
std::vector<std::vector<std::string>> BadBlockRows(std::vector<scan::RdtBlkEntry> list, DWORD p, DWORD planes,
                                                   const std::array<DWORD, 8>& windows) {
    // The plane count divides the block number below, so it must not be 0.
    if (planes == 0) planes = 1;
    // Entries of mode 1, the SLC ones, go behind the others. The sort is stable, so within both
    // groups the entries keep the order they came in.
    std::stable_sort(list.begin(), list.end(), [](const scan::RdtBlkEntry& a, const scan::RdtBlkEntry& b) {
        return (a.mode == 1) < (b.mode == 1);
    });
    // Counted over the whole list before gap blocks are dropped, since this one number decides the
    // label of all program entries. With a threshold of 2, three such entries are labelled Prog
    // Fail, but two are labelled Read Fail, the same rule OneDriveSummary applies to the summary's
    // count.
    const auto n2 = static_cast<WORD>(std::count_if(list.begin(), list.end(), [](const scan::RdtBlkEntry& e) {
        return e.kind == scan::RdtKind::PROGRAM;
    }));
    // The eight values are four start and end pairs, with the end outside the window: 100 and 108
    // drop blocks 100 to 107 and keep 108. The test uses the undivided block number, so the
    // windows must be in that unit too.
    auto inGap = [&windows](DWORD block) {
        for (std::size_t w = 0; w + 1 < windows.size(); w += 2) {
            // An unset pair is passed over and does not end the search, so a window behind it
            // still counts.
            if (windows[w] == 0 || windows[w + 1] == 0) continue;
            if (windows[w] <= block && block < windows[w + 1]) return true;
        }
        return false;
    };
    std::vector<std::vector<std::string>> rows;
    for (const scan::RdtBlkEntry& e : list) {
        if (inGap(e.block)) continue;
        const bool slc = e.mode == 1;
        std::string type;
        switch (e.kind) {
        case scan::RdtKind::ORIGINAL: type = "Orig Fail"; break;
        case scan::RdtKind::ERASE: type = "Erase Fail"; break;
        case scan::RdtKind::PROGRAM: type = n2 > p ? "Prog Fail" : "Read Fail"; break;
        case scan::RdtKind::READ: type = "Read Fail"; break;
        default: type = Printf("Fail %u", e.kind); break;
        }
        // A factory-bad entry of loop 0 gets no cell mode suffix; one with another loop number
        // gets it like the other kinds.
        if (e.kind != scan::RdtKind::ORIGINAL || e.loop != 0) type += slc ? "(SLC\xA3\xA9" : "(TLC)";
        std::string ecc;
        // Three values are codes and not bit counts: two become words, and 0x00FF leaves the cell
        // empty. Other values are shown in decimal, so 0x0028 gives 40.
        if (e.value == 0x00F1) {
            ecc = "fail 0";
        } else if (e.value == 0x00F2) {
            ecc = "fail 1";
        } else if (e.value != 0x00FF) {
            ecc = std::to_string(e.value);
        }
        // Numbering by the rows already made starts at 0 and leaves no holes where gap blocks were
        // skipped. The block cell is the number divided by the planes: block 1027 with 4 planes
        // shows 256. RdtLogBadBlocks reads these cells by position, so their order is fixed.
        rows.push_back({std::to_string(rows.size()), type, std::to_string(e.ch), std::to_string(e.ce),
                        std::to_string(e.lun), std::to_string(e.plane), std::to_string(e.block / planes), "XX", ecc,
                        e.loop == 0xFF ? "XX" : std::to_string(e.loop), "XX", "XX"});
    }
    return rows;
}

std::vector<std::vector<std::string>> PerCeRows(const RdtSummaryView& s, const _STR_CHANNEL_MODEL& chm,
                                                const _STR_CE_MODEL& cem, DWORD p, DWORD ceGap) {
    // The choice rests on the whole drive's program count, not the CE's own, so all rows put
    // program failures in the same column as the summary edits do.
    const bool programOver = s.programFail > p;
    std::vector<std::vector<std::string>> rows;
    for (int c = 0; c < 8; ++c) {
        if (chm.abyChannel[c] == CHCE_MODEL_ABSENT) continue;
        for (int e = 0; e < 16; ++e) {
            if (cem.abyCe[c][e] == CHCE_MODEL_ABSENT) continue;
            const std::size_t i = static_cast<std::size_t>(c) * 16 + static_cast<std::size_t>(e);
            // A CE with no bad blocks stays at 0. A nonzero count is taken to include the CE's
            // whole gap: 30 with a gap of 4 gives 26.
            auto less = [ceGap](DWORD v) { return std::to_string(I(v - (v != 0 ? ceGap : 0))); };
            rows.push_back({std::to_string(c), std::to_string(e), less(s.totalBad[i]), less(s.origBadCe[i]),
                            std::to_string(I(programOver ? s.programBad[i] : 0)), std::to_string(I(s.eraseBad[i])),
                            std::to_string(I(programOver ? s.readBad[i] : s.readBad[i] + s.programBad[i]))});
        }
    }
    return rows;
}

// ---- report

std::string RdtLogSummary(const RdtSummaryTexts& t) {
    std::string r = "RDT result ==> ";
    r += t.result == "RDT PASS !" ? "RDT PASS !\r\n\r\n" : "RDT FAIL!\r\n\r\n";
    r += "Total Run Time(H:M:S) = " + t.runTime + "\r\n";
    r += "Total fail Conunts = " + t.totalFail + "\r\n";
    r += "Disable Blk Conunts = " + t.disable + "\r\n";
    r += "Erase fail Counts = " + t.eraseFail + "\r\n";
    r += "Program fail Counts = " + t.programFail + "\r\n";
    r += "Read fail Counts = " + t.readFail + "\r\n";
    r += "Original Bad Blk = " + t.origBad + "\r\n";
    r += "Highest Recorded Temperature = " + t.maxTemp + "\r\n";
    r += "VDT Cnt =" + t.vdtCnt + "\r\n";
    r += "RDT firmware version = " + t.version + "\r\n";
    r += "RDT error code = " + t.failReason + "\r\n";
    r += "RDT loop count = " + t.loopCount + "\r\n";
    return r;
}

// Picks its lines from the settings rows by index, in the order of RdtSettingItems. Rows 8 (test
// type) and 17 (retry) are not reported, and a missing row leaves its value blank.
std::string RdtLogSetting(const std::vector<std::string>& s) {
    auto row = [&s](std::size_t i) { return Cell(s, i); };
    std::string r = "=== RDT SETTING " + std::string(41, '=') + "\r\n";
    r += "SLC => Test Loop = " + row(0) + ", ECC TH = " + row(1) + " bits\r\n";
    r += "TLC => Test Loop = " + row(2) + ", ECC TH = " + row(3) + " bits\r\n";
    r += "Test Mode => ";
    if (row(5) == "Enable") r += "Erase  +  ";
    if (row(6) == "Enable") r += "Program  +  ";
    r += row(7) == "Enable" ? "Read  \r\n" : "\r\n";
    r += "Reference Mode => " + row(4) + "\r\n";
    r += "TemperatureTH => " + row(9) + "\r\n";
    r += "TotalFailCntTH => " + row(10) + "\r\n";
    r += "EraseFailCntTH => " + row(11) + "\r\n";
    r += "ProgFailCntTH => " + row(12) + "\r\n";
    r += "ReadFailCntTH => " + row(13) + "\r\n";
    r += "BadBlockCntTH/Lun => " + row(14) + "\r\n";
    r += "Vdt Cnt TH => " + row(15) + "\r\n";
    r += "Flash Clock => " + row(16) + "\r\n";
    r += std::string(57, '=') + "\r\n\r\n";
    return r;
}

// Takes the rows as BadBlockRows makes them; cells 0, 7, 10 and 11 are not used. The block is read
// back as a number to pad it to five digits, so 256 becomes 00256, whereas loop and ECC are copied
// as text because they may hold XX, words or nothing.
std::string RdtLogBadBlocks(const std::vector<std::vector<std::string>>& rows) {
    std::string r = "<< Bad Block information >>\r\n" + std::string(97, '-') + "\r\n";
    r += Blanks(20) + "Fail Type" + Blanks(9) + "Block" + Blanks(4) + "Page" + Blanks(5) + "Loop" + Blanks(4) +
         "MaxECC" + Blanks(5) + "CE" + Blanks(4) + "Channel" + Blanks(2) + "Lun" + Blanks(3) + "Plane\r\n";
    for (const auto& row : rows) {
        // Under the heading Page goes the row's CE number: the report has
        // always been read that way.
        r += Blanks(20) + Cell(row, 1) + Blanks(11) + Printf("%05d", static_cast<int>(CellNumber(Cell(row, 6)))) +
             Blanks(4) + Printf("%03d", static_cast<int>(CellNumber(Cell(row, 3)) % 65536)) + Blanks(7) +
             Cell(row, 9) + Blanks(10) + Cell(row, 8) + Blanks(12) + Cell(row, 3) + Blanks(8) + Cell(row, 2) +
             Blanks(6) + Cell(row, 4) + Blanks(7) + Cell(row, 5) + "\r\n";
    }
    return r;
}

std::string RdtLogPerCe(const std::vector<std::vector<std::string>>& rows) {
    std::string r = "<< Per CH Bad Block information >>\r\n" + std::string(97, '-') + "\r\n";
    r += Blanks(20) + "CH" + Blanks(9) + "CE" + Blanks(4) + "Total Bad" + Blanks(5) + "Orig Bad" + Blanks(5) +
         "Program Bad" + Blanks(6) + "Erase Bad" + Blanks(5) + "Read Bad\r\n";
    // The blanks written before each of the seven cells of a PerCeRows row. The loop below runs to
    // 7, so a new column needs an entry here and a higher bound there.
    static const std::size_t kGaps[] = {20, 5, 4, 10, 10, 12, 8};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < 7; ++i) {
            r += Blanks(kGaps[i]) + Printf("%05d", static_cast<int>(CellNumber(Cell(row, i)) % 65536));
        }
        r += "\r\n";
    }
    return r;
}

}  // namespace uiresult
