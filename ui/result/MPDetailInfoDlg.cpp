/*
 * Collects the results of one port's production run and turns them into a status line, an
 * information text and a log file, shown in a resizable window. The setters store the drive
 * record, scan buffers and counters; SetErrorCode or SetStoppedRun then ends the run by building
 * the texts from that stored state, saving the log and refreshing the window. ResetMpInfo belongs
 * before a run, SetDiskParam before SetMpResultData, which judges the shallow erase bytes against
 * the drive's CE map, and all the setters before the final code. The window may be absent
 * throughout: the texts live in members and are put into the controls when it opens.
 */
#include "ui/result/MPDetailInfoDlg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/ErrcodeDescribe.h"
#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "drivemodel/BlkStatus.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "ui/core/EditStyles.h"
#include "ui/main/Language.h"
#include "ui/main/ResultText.h"

namespace {

// Has the same comma-separated shape as a formatted ID, so an empty cell takes the width of a
// filled one in the ID table.
constexpr const char* kNoFlashId = "FF,FF,FF,FF,FF,FF";
// The tab before CH0 leaves room for the "CE0" row label that Grid writes, so the header and the
// cells share their columns.
constexpr const char* kGridHeader = "\r\n\tCH0\tCH1\tCH2\tCH3\t\r\n";
// The ideographic enumeration comma of the suggestion marks (code page 936).
constexpr const char* kItemMark = "\xA1\xA2";
// Offsets in the RDT result body.
constexpr std::size_t kBodyTotal = 0, kBodyPass = 8, kBodyProgram = 12, kBodyErase = 16, kBodyRead = 20,
                      kBodyOriginal = 24, kBodyTemperature = 32, kBodySeconds = 36, kBodyVersion = 40,
                      kBodyVersionLen = 40, kBodyCeTotal = 84, kBodyCeProgram = 1108, kBodyCeRead = 2132;

// The format attribute lets the compiler check the arguments against the format string; a mismatch
// would otherwise show only at run time.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    // Output beyond 511 characters is cut, with the terminator kept. Texts of open length, such as
    // paths and table explanations, are therefore joined as strings and not passed through here.
    std::vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return buf;
}

// Reads a little-endian value byte by byte, so p needs no alignment: 10 27 00 00 gives 10000. The
// top byte is widened to DWORD first, since a value of 0x80 or more would otherwise shift into the
// sign bit of an int.
DWORD U32(const BYTE* p) { return static_cast<DWORD>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24)); }

// Stops at the first NUL or after max bytes, so a fixed field filled to its last byte, with no
// terminator, is not read past its end.
std::string BoundedText(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

bool OneOf(DWORD code, std::initializer_list<DWORD> codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

// Both labels share the id -1 because nothing looks them up. The rectangles of the two edits also
// serve as the layout rule for FitEdits: their distance to the frame, 466 - 459 = 7 and 248 - 241
// = 7, is the margin kept on resizing.
ui::DialogTemplate MpDetailTemplate() {
    ui::DialogTemplate t;
    t.caption = "Dialog";
    t.rect = {0, 0, 466, 248};
    const DWORD edit = WS_CHILD | WS_VISIBLE | WS_BORDER | ui::ES_READONLY;
    t.controls = {
        {static_cast<UINT>(-1), "Static", {7, 7, 140, 15}, "Mp Status (ErrCode):"},
        {CMPDetailInfoDlg::IDC_STATUS, "Edit", {7, 18, 459, 32}, "", edit},
        {static_cast<UINT>(-1), "Static", {7, 38, 100, 46}, "Information:"},
        {CMPDetailInfoDlg::IDC_INFO, "Edit", {7, 51, 459, 241}, "", edit | ui::ES_MULTILINE},
    };
    return t;
}

}  // namespace

// Resolves the configuration files from the drive's flash ID and the selected flash, then derives
// the geometry from them. The channel and CE counts come from the record passed in, so a record
// narrowed by SetDiskParam yields an address range for the narrowed drive.
CMpFlashFacts LoadMpFlashFacts(const _STR_DISK_PARAM& disk) {
    CMpFlashFacts f;
    f.flashSelect = CSettingConf::GetInstance()->GetFlashSelect();
    const std::string flashId = BoundedText(disk.szFlashId, sizeof(disk.szFlashId));
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(flashId, f.flashSelect), cq, wl, type, ini);
    CBaseFlashConf conf(flashId, type, ini, cq, wl);
    f.planes = conf.GetPlaneNum(0);
    f.lunsPerCe = conf.m_tFlashParam.byLunOfChip;
    f.blocksPerCe = conf.m_tFlashParam.wTotalBlock;
    _STR_LUN_ADDR_RANGE range{};
    CalcLunAddrRange(disk.tChannelModel.byChannelNum, disk.tCeModel.byCeNum, &conf.m_tFlashParam, range);
    // This gap is taken off both the block total and the bad block count in BlockCountLines.
    f.excludedBlocks = range.dwDriveGap;
    // The boundaries lie in one flat array as start and end pairs: gap 1 takes elements 2 and 3.
    // BlockTables reads each pair as a range without its end and ignores a pair with a zero in it.
    for (std::size_t i = 0; i < f.gaps.size(); ++i) f.gaps[i] = {range.adwBoundary[2 * i], range.adwBoundary[2 * i + 1]};
    f.defaultFlashId = CExtendFlashConf::GetFlashIdOfName(f.flashSelect);
    return f;
}

// Looks the code up in the table text and returns the status line and the suggestion list. An
// unknown code leaves both empty and found false; an entry without numbered suggestions has found
// true and only a status.
CMpErrorTexts MpErrorTexts(const std::string& tableText, std::uint32_t code) {
    CMpErrorTexts out;
    // The code is matched against the whole first field: 207 is not 15207.
    const std::optional<CErrcodeDescribe> line = FindErrcodeDescribe(tableText, static_cast<int>(code));
    if (!line) return out;
    out.found = true;
    const std::string key = std::to_string(code);
    // The explanation is preferred and the plain text stands in when it is empty. The result reads
    // like "(5007):explanation"; the closing line breaks separate it in the log and are stripped
    // for the one-line status box.
    out.status = "(" + key + "):" + (line->explanation.empty() ? line->text : line->explanation) + "\r\n\r\n";
    const std::string& s = line->suggestion;
    // The numbered mark for item 1 is what identifies a list; without it there is nothing to
    // split.
    if (s.find(std::string("1") + kItemMark) == std::string::npos) return out;
    out.suggest = "\r\nSuggest:\r\n";
    std::size_t d = 0;
    // Each round looks for the mark of the next number and cuts the text just before it, so every
    // piece keeps its own number. With items 1, 2 and 3 the marks 2 and 3 end the first two
    // pieces; mark 4 is not found and the rest becomes the last piece.
    for (int n = 2;; ++n) {
        const std::size_t mark = s.find(std::to_string(n) + kItemMark, d);
        if (mark == std::string::npos) {
            out.suggest += s.substr(d) + "\r\n";
            break;
        }
        out.suggest += s.substr(d, mark - d) + "\r\n";
        d = mark;
    }
    return out;
}

// The parts are not padded with zeros: 3725 seconds gives "1:2:5". Hours wrap at 256, so 921600
// seconds reads as "0:0:0".
std::string MpRunTimeText(DWORD seconds) {
    return Fmt("%d:%d:%d", static_cast<int>((seconds / 3600) % 256), static_cast<int>(seconds % 3600 / 60),
               static_cast<int>(seconds % 60));
}

// The record and two result buffers get defaults here, because ResetMpInfo does not touch them. A
// ceShort byte of 3 is the value that the table for code 5161 shows as True for ordinary flash
// IDs.
CMPDetailInfoDlg::CMPDetailInfoDlg() : ui::CDialog(MpDetailTemplate()) {
    InitDiskParam(&m_diskParam);
    m_ceShort.fill(0x03);
    m_rdtResult.fill(0xFF);
}

std::string CMPDetailInfoDlg::Caption() const { return Fmt("MP Info[Port-%d]", m_portNo + 1); }

// Puts the per-run fields back to values that mean "no result yet". The text builders test for
// these values, so a changed default here needs the matching change there.
void CMPDetailInfoDlg::ResetMpInfo() {
    m_errCode = 0;
    m_bStopped = false;
    m_strStatus.clear();
    m_strPassStatus.clear();
    m_strDetail.clear();
    m_strSuggest.clear();
    m_scanHead.fill(0);
    m_newBadBlks.clear();
    m_allBadBlks.clear();
    // 0xFE in every byte means that no shallow erase scan was delivered: JudgeShallowEraseState
    // then returns without a verdict, and state 4 keeps the grid out of the pass summary.
    m_shallowErase.fill(0xFE);
    m_shallowState = 4;
    m_adjValues.fill(0xFFFF);
    m_pretestMinBlks = 0;
    // A channel of 0xFF means that no table zone failed, which lets BuildBadBlkSummary go on to
    // the block counts.
    m_tabZoneCh = m_tabZoneCe = m_thirdStatus = 0xFF;
    m_wrTabFailLoc.fill(0);
}

// Gathers the two settings the setters depend on, so that the overloads taking a settings argument
// work without asking the configuration themselves.
CMpDetailSettings CMpDetailSettings::Read() {
    CMpDetailSettings s;
    CSettingConf* conf = CSettingConf::GetInstance();
    conf->GetChCeMap(&s.chCeMap);
    s.pretest = conf->GetFaeSet().PRETEST != 0;
    return s;
}

void CMPDetailInfoDlg::SetDiskParam(const _STR_DISK_PARAM& disk) { SetDiskParam(disk, CMpDetailSettings::Read()); }

// Copies the record and, when a channel/CE map is configured, narrows it to the positions that
// both the drive and the map have. In the record and in the map, 0 stands for present and 0xFF for
// absent.
void CMPDetailInfoDlg::SetDiskParam(const _STR_DISK_PARAM& disk, const CMpDetailSettings& settings) {
    m_diskParam = disk;
    const _STR_CH_CE_MAP& map = settings.chCeMap;
    // Without a map the record's own channel and CE counts stay valid and must not be recounted.
    if (!map.IS_CH_CE_MAP) return;
    _STR_CHANNEL_MODEL& chm = m_diskParam.tChannelModel;
    _STR_CE_MODEL& cem = m_diskParam.tCeModel;
    for (std::size_t ch = 0; ch < DISK_MAX_CHANNEL && ch < CH_CE_MAP_CH_COUNT; ++ch) {
        if (map.IS_CH[ch] == 0xFF) chm.abyChannel[ch] = 0xFF;
    }
    // The counts from the drive no longer fit once positions are masked out, so both are rebuilt
    // from the CE table below.
    chm.byChannelNum = 0;
    cem.byCeNum = 0;
    for (std::size_t ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
        int present = 0;
        for (std::size_t ce = 0; ce < DISK_MAX_CE; ++ce) {
            BYTE& b = cem.abyCe[ch][ce];
            const bool chOn = ch < CH_CE_MAP_CH_COUNT && map.IS_CH[ch] == 0;
            const bool ceOn = ce < CH_CE_MAP_CE_COUNT && map.IS_CE[ce] == 0;
            // Masking can only remove a CE: one the drive did not report stays 0xFF even if the
            // map asks for it. Channels and CEs beyond the map's size count as switched off.
            b = (b == 0 && chOn && ceOn) ? 0 : 0xFF;
            if (b == 0) ++present;
        }
        if (present == 0) continue;
        // The CE count comes from the first channel that has any CE left; later channels only
        // raise the channel count. With CH0 and CH1 on and only CE0 mapped, the result is 2
        // channels of 1 CE. The test must come before the increment below.
        if (chm.byChannelNum == 0) cem.byCeNum = static_cast<BYTE>(present);
        ++chm.byChannelNum;
    }
}

// A null pointer leaves the matching data as it was, so a caller can pass just the parts it has.
// Each buffer given must hold at least as many bytes as its member, since the member's size
// decides how much is copied.
void CMPDetailInfoDlg::SetMpResultData(const BYTE* scanHead, const MpBadBlkEntry* newList, std::size_t newCount,
                                       const MpBadBlkEntry* allList, std::size_t allCount, const BYTE* shallowErase,
                                       const BYTE* adj, const BYTE* scan2848, const BYTE* rdtScan,
                                       const BYTE* ceShort, const BYTE* cacheRb, const BYTE* rdtResultRecord) {
    if (scanHead) std::memcpy(m_scanHead.data(), scanHead, m_scanHead.size());
    if (newList) m_newBadBlks.assign(newList, newList + newCount);
    if (allList) m_allBadBlks.assign(allList, allList + allCount);
    if (shallowErase) std::memcpy(m_shallowErase.data(), shallowErase, m_shallowErase.size());
    if (adj) std::memcpy(m_adjValues.data(), adj, sizeof(m_adjValues));
    if (scan2848) std::memcpy(m_scan2848.data(), scan2848, m_scan2848.size());
    if (rdtScan) std::memcpy(m_rdtScan.data(), rdtScan, m_rdtScan.size());
    if (ceShort) std::memcpy(m_ceShort.data(), ceShort, m_ceShort.size());
    if (cacheRb) std::memcpy(m_cacheRb.data(), cacheRb, sizeof(m_cacheRb));
    // The record's head is skipped, so the kBody offsets count from the start of the stored body.
    if (rdtResultRecord) std::memcpy(m_rdtResult.data(), rdtResultRecord + RDT_RESULT_HEAD, m_rdtResult.size());
    // Reads the channel and CE presence of m_diskParam, so SetDiskParam must have run for this
    // drive before.
    JudgeShallowEraseState();
}

void CMPDetailInfoDlg::SetMpStatus(BYTE zoneCh, BYTE zoneCe, BYTE third, int v0, int v1, int disabledGood, int v3,
                                   int pretestMinBlks, const std::string& capacityText) {
    SetMpStatus(zoneCh, zoneCe, third, v0, v1, disabledGood, v3, pretestMinBlks, capacityText,
                CMpDetailSettings::Read());
}

// Stores the counts and the capacity text that the summaries use. These must be in place before
// SetErrorCode, which copies the capacity into the pass status at once.
void CMPDetailInfoDlg::SetMpStatus(BYTE zoneCh, BYTE zoneCe, BYTE third, int v0, int v1, int disabledGood, int v3,
                                   int pretestMinBlks, const std::string& capacityText,
                                   const CMpDetailSettings& settings) {
    m_tabZoneCh = zoneCh;
    m_tabZoneCe = zoneCe;
    m_thirdStatus = third;
    m_tableInt0 = v0;
    m_tableInt1 = v1;
    m_disabledGoodBlks = disabledGood;
    m_tableInt3 = v3;
    // Zero stands for "no pretest" and drops both the minimum and the remaining spare line from
    // the block counts.
    m_pretestMinBlks = settings.pretest ? pretestMinBlks : 0;
    m_capacityText = capacityText;
}

// The first two bytes name the channel and CE that the write table grid marks as Fail; the two
// buffers are optional, and a null one keeps the earlier content.
void CMPDetailInfoDlg::SetFlashIdInfo(BYTE ch, BYTE ce, BYTE third, const BYTE* resolveOpenBlk16,
                                      const BYTE* counters128) {
    m_wrTabFailLoc = {ch, ce, third};
    if (resolveOpenBlk16) std::memcpy(m_resolveOpenBlk.data(), resolveOpenBlk16, m_resolveOpenBlk.size());
    if (counters128) std::memcpy(m_counters.data(), counters128, m_counters.size());
}

// Reduces the scan to one state: 0 when every present CE has a nonzero value, 1 when all are zero,
// 2 when they differ, 3 when a read failed. State 4, set by ResetMpInfo, remains if nothing was
// scanned. The values 0, 0, 1 set state 1 at the first CE and turn it to 2 at the third.
void CMPDetailInfoDlg::JudgeShallowEraseState() {
    if (std::all_of(m_shallowErase.begin(), m_shallowErase.end(), [](BYTE b) { return b == 0xFE; })) return;
    bool first = true;
    for (int ch = 0; ch < 4; ++ch) {
        if (m_diskParam.tChannelModel.abyChannel[ch] != 0) continue;
        for (int ce = 0; ce < 4; ++ce) {
            if (!CePresent(ch, ce)) continue;
            // Each CE owns four bytes and only the first is judged: CH1 CE2 is at (4 + 2) * 4 =
            // 24.
            const BYTE v = m_shallowErase[static_cast<std::size_t>(ch * 4 + ce) * 4];
            if (v == 0xFF) {
                m_shallowState = 3;
                return;
            }
            if (first) {
                m_shallowState = v == 0 ? 1 : 0;
                first = false;
            } else if ((v == 0 && m_shallowState == 0) || (v != 0 && m_shallowState == 1)) {
                m_shallowState = 2;
                return;
            }
        }
    }
}

// Picks the table by the language that is really in effect, which CLanguage resolves from the
// setting and the system language; every language other than English uses the second table.
// Returns false when the file cannot be loaded.
bool CMPDetailInfoDlg::ErrorTable(std::string& text) const {
    const int type = CSettingConf::GetInstance()->GetLaguageType();
    const bool english = CLanguage::FileName(type, CLanguage::SystemDefaultLangID()) == "language_en.ini";
    return PublicW32::LoadFileToString(ErrcodeDescribePath(english), text);
}

// An operator's stop is reported with a fixed text and needs no table, so it works without the
// description file. The code in brackets is put in front only when there is one.
void CMPDetailInfoDlg::LoadErrCodeDescribe() {
    if (m_bStopped) {
        m_strStatus = (m_errCode != 0 ? "(" + std::to_string(m_errCode) + "):" : std::string()) +
                      uimain::kStoppedByOperator + "\r\n\r\n";
        ShowTexts();
        return;
    }
    std::string table;
    if (!ErrorTable(table)) {
        m_strStatus = "The error code describe file not exist!\r\n";
    } else {
        m_strStatus = MpErrorTexts(table, m_errCode).status;
    }
    ShowTexts();
}

void CMPDetailInfoDlg::LoadErrCodeSuggestion() {
    std::string table;
    m_strSuggest = ErrorTable(table) ? MpErrorTexts(table, m_errCode).suggest : std::string();
}

// The stopped flag must be set before LoadErrCodeDescribe, which chooses its text by it. Details
// and suggestions are cleared so that the log of a stopped run carries no failure analysis. The
// window is refreshed inside LoadErrCodeDescribe.
void CMPDetailInfoDlg::SetStoppedRun(WORD code) {
    m_errCode = code;
    m_bStopped = true;
    m_strPassStatus.clear();
    m_strDetail.clear();
    m_strSuggest.clear();
    LoadErrCodeDescribe();
    SaveMpDetailLog();
}

// Ends a run: zero builds the pass summary, any other code the status, the table for that code and
// the suggestions. The log is written after all of these because it is put together from the
// finished texts.
void CMPDetailInfoDlg::SetErrorCode(WORD code) {
    m_errCode = code;
    m_bStopped = false;
    m_strPassStatus.clear();
    if (code == 0) m_strPassStatus = CSettingConf::GetInstance()->GetIsRdtTest() ? "PASS" : "PASS " + m_capacityText;
    if (code != 0) {
        LoadErrCodeDescribe();
        BuildResultTables();
        LoadErrCodeSuggestion();
    } else {
        BuildPassSummary();
    }
    SaveMpDetailLog();
    ShowTexts();
}

// Answers false outside CH0-3 and CE0-3, the part of the record that the tables show.
bool CMPDetailInfoDlg::CePresent(int ch, int ce) const {
    return ch >= 0 && ch < 4 && ce >= 0 && ce < 4 && m_diskParam.tCeModel.abyCe[ch][ce] == 0;
}

// Rows are CEs and columns are channels, while the result arrays are ordered by channel first;
// cells therefore index with c * 4 + r. Both the cell function and the absent text must bring
// their own closing tab, or the columns shift.
std::string CMPDetailInfoDlg::Grid(const std::function<std::string(int ch, int ce)>& cell, const char* absent) const {
    std::string text;
    for (int r = 0; r < 4; ++r) {
        text += Fmt("CE%d\t", r);
        for (int c = 0; c < 4; ++c) text += CePresent(c, r) ? cell(c, r) : std::string(absent);
        text += "\r\n";
    }
    return text;
}

std::string CMPDetailInfoDlg::ShallowEraseGrid(const CMpFlashFacts& f) const {
    std::string text = "\r\n<< shallow erase for each channel and ce >>\r\n";
    text += kGridHeader;
    // With more than one LUN a CE the values are not shown and a note takes the place of the grid;
    // the legend follows in either case.
    if (f.lunsPerCe != 1) {
        text += "Shallow Erase Scan only support one lun of chip!\r\n";
    } else {
        text += Grid(
            [this](int c, int r) {
                const BYTE v = m_shallowErase[static_cast<std::size_t>(c * 4 + r) * 4];
                return std::string(v == 0xFF ? " N \t" : v == 0 ? " O \t" : " X \t");
            },
            "---\t");
    }
    return text + "N:Read Fail\r\nO:Fixed\r\nX:Not Fixed\r\n";
}

std::string CMPDetailInfoDlg::AdjGrids(const CMpFlashFacts& f) const {
    std::string text = "\r\n<< ADJ mp for each channel and ce >>\r\n";
    // Four planes a CE are kept.
    for (int p = 0; p < std::min(f.planes, 4); ++p) {
        text += Fmt("\r\n\tCH0\tCH1\tCH2\tCH3\t(Plane-%d)\r\n", p);
        // Each CE holds four values, one a plane: CH1 CE2 plane 3 is element (4 + 2) * 4 + 3 = 27.
        text += Grid([this, p](int c, int r) { return Fmt("%04d\t", m_adjValues[static_cast<std::size_t>((c * 4 + r) * 4 + p)]); },
                     "----\t");
    }
    return text;
}

// Shows 1 as 28 and 2 as 48; any other value, including the 0xFF that BuildPassSummary takes for
// "not scanned", becomes N.
std::string CMPDetailInfoDlg::Scan2848Grid() const {
    std::string text = "\r\n<< 28/48 scan result for each channel and ce >>\r\n";
    text += kGridHeader;
    text += Grid(
        [this](int c, int r) {
            const BYTE v = m_scan2848[static_cast<std::size_t>(c * 4 + r)];
            return std::string(v == 1 ? " 28  \t" : v == 2 ? " 48 \t" : " N \t");
        },
        "----\t");
    return text + "\r\nN : Read Scan Fail or Invalid Ce\r\n";
}

// Lists the ID of every position next to the configured default and collects the positions that do
// not match. Two tabs follow each cell because a six-byte ID is wider than one tab stop.
std::string CMPDetailInfoDlg::FlashIdTable(const CMpFlashFacts& f) const {
    std::string text = "\r\nDefault PartNumber : " + f.flashSelect + "\r\nDefault Flash ID : " + f.defaultFlashId +
                       "\r\n" + "\r\nID Table :" + "\r\n\tCH0\t\t\tCH1\t\t\tCH2\t\t\tCH3\r\n";
    _STR_CH_CE_MAP map;
    CSettingConf::GetInstance()->GetChCeMap(&map);
    std::vector<std::pair<int, int>> errors;
    for (int r = 0; r < 4; ++r) {
        text += Fmt("CE%d\t", r);
        for (int c = 0; c < 4; ++c) {
            const char* id = m_diskParam.aszFlashId[c][r];
            const std::string whole = BoundedText(id, DISK_FLASH_ID_LEN);
            // Comparing 13 bytes takes in the terminator, so only an entry of exactly these 12
            // digits counts as empty and not a longer one that starts the same way.
            const bool empty = std::memcmp(id, "FFFFFFFFFFFF", 13) == 0 || std::memcmp(id, "000000000000", 13) == 0 ||
                               whole == "474F43414348";
            if (empty) {
                text += std::string(kNoFlashId) + "\t\t";
                // An empty position is an error only when a map is configured and expects a CE
                // there; without a map it may simply be unpopulated.
                if (map.IS_CH_CE_MAP && map.IS_CH[c] == 0 && map.IS_CE[r] == 0) errors.emplace_back(c, r);
                continue;
            }
            std::string cell;
            // Splits the digits into pairs: "89D31C32C600" becomes "89,D3,1C,32,C6,00". A shorter
            // ID leaves the missing pairs blank but keeps the commas.
            for (int i = 0; i < 6; ++i) {
                if (i) cell += ',';
                cell += (static_cast<std::size_t>(2 * i) < whole.size()) ? whole.substr(static_cast<std::size_t>(2 * i), 2) : "";
            }
            text += cell + "\t\t";
            if (whole != f.defaultFlashId) errors.emplace_back(c, r);
        }
        text += "\r\n";
    }
    text += "ErrorID:\r\n";
    // The heading above is written for every code that shows this table, but the mismatches are
    // listed only for these two.
    if (m_errCode == 5070 || m_errCode == 5072) {
        for (const auto& [c, r] : errors) {
            text += Fmt("ch%d ce%d ID Error : %s\r\n", c, r,
                        BoundedText(m_diskParam.aszFlashId[c][r], DISK_FLASH_ID_LEN).c_str());
        }
    }
    return text;
}

// Chooses the table that belongs to the error code. The code lists do not overlap, so at most one
// branch fills m_strDetail; a code in none of them leaves it as it was, which is empty after
// ResetMpInfo. A code added to two lists would let the later branch overwrite the earlier one.
void CMPDetailInfoDlg::BuildResultTables() {
    const DWORD code = m_errCode;
    const auto cellOf = [this](const std::function<std::string(int, int)>& cell, const char* title) {
        m_strDetail = std::string(title) + kGridHeader + Grid(cell, "----\t");
    };
    const auto trueFail = [](bool fail) { return std::string(fail ? "Fail\t" : "True\t"); };
    if (OneOf(code, {5007, 5008, 5041, 5042, 7002, 7003, 7038, 7040, 7049, 7051, 8504, 8704})) BuildBadBlkSummary();
    if ((code >= 8801 && code <= 8817) || code == 5010) {
        cellOf([&](int c, int r) { return trueFail(c == m_wrTabFailLoc[0] && r == m_wrTabFailLoc[1]); },
               "\r\n<< Write Table Fail Result >>\r\n");
    }
    if (code == 5062) {
        const CMpFlashFacts f = m_flashFacts(m_diskParam);
        // A grid helps only when the CEs disagree or a read failed; a uniform result shows no
        // table.
        m_strDetail = (m_shallowState == 2 || m_shallowState == 3) ? ShallowEraseGrid(f) : std::string();
    }
    if (OneOf(code, {5066, 5165, 5166})) m_strDetail = AdjGrids(m_flashFacts(m_diskParam));
    if (code == 5077) m_strDetail = Scan2848Grid();
    if (OneOf(code, {5001, 5070, 5072, 5073, 5074, 5075})) m_strDetail = FlashIdTable(m_flashFacts(m_diskParam));
    if (OneOf(code, {5175, 5208, 5209, 5210})) {
        cellOf([&](int c, int r) { return trueFail(m_rdtScan[static_cast<std::size_t>(c * 4 + r)] != 0); },
               "\r\n<< RDT scan result >>\r\n");
    }
    if (code == 5101) {
        std::string text;
        // The three counter tables in the body lie 1024 bytes apart, each with 16 four-byte
        // counters a channel.
        const std::pair<const char*, std::size_t> grids[] = {{"\r\n<< Total Bad Blk >>\r\n", kBodyCeTotal},
                                                             {"\r\n<< Program Bad Blk >>\r\n", kBodyCeProgram},
                                                             {"\r\n<< Read Bad Blk >>\r\n", kBodyCeRead}};
        for (const auto& [title, at] : grids) {
            text += std::string(title) + kGridHeader + Grid([&, at = at](int c, int r) {
                        // The step between channels is 16 counters although only four CEs are
                        // shown: CH1 CE2 is (16 + 2) * 4 = 72 bytes into its table.
                        return Fmt("%d\t", static_cast<int>(U32(&m_rdtResult[at + static_cast<std::size_t>(c * 16 + r) * 4])));
                    }, "----\t");
        }
        m_strDetail = text;
    }
    if (code == 5156) {
        cellOf([&](int c, int r) { return trueFail(m_rdtScan[static_cast<std::size_t>(c * 4 + r)] != 0); },
               "\r\n<< ce short scan result >>\r\n");
    }
    if (code == 5172) {
        cellOf([&](int c, int r) { return Fmt("%04d\t", static_cast<int>(m_cacheRb[static_cast<std::size_t>(c * 4 + r)])); },
               "\r\n<< Cache RB scan result >>\r\n");
    }
    if (code == 5161) {
        const bool special = BoundedText(m_diskParam.szFlashId, sizeof(m_diskParam.szFlashId)) == "89D31C32C600";
        cellOf(
            [&](int c, int r) {
                const BYTE v = m_ceShort[static_cast<std::size_t>(c * 4 + r)];
                // The value that means a good CE depends on the flash: 1 for the ID tested above,
                // 3 for all others.
                return std::string(v == (special ? 1 : 3) ? "True\t" : "False\t");
            },
            "\r\n<< ce short scan result >>\r\n");
    }
    if (OneOf(code, {8606, 8608, 8610, 8611, 8614, 8617, 8619, 8621})) {
        // The location packs the channel in the low byte and the CE above it: 0x0201 marks CH1
        // CE2.
        cellOf([&](int c, int r) { return trueFail(c == (m_bootFailLoc & 0xFF) && r == (m_bootFailLoc >> 8)); },
               "\r\n<< Write Table Fail Result >>\r\n");
    }
    if (code == 5045) {
        cellOf([&](int c, int r) {
            return std::string(m_resolveOpenBlk[static_cast<std::size_t>(c * 4 + r)] == 1 ? "False\t" : "True\t");
        }, "\r\n<< resolve open blk result >>\r\n");
    }
    if (code == 5173) {
        m_strDetail = Fmt("C3:%d\r\nC4:%d\r\nC5:%d\r\nC6:%d\r\n", static_cast<int>(U32(&m_counters[0])),
                          static_cast<int>(U32(&m_counters[4])), static_cast<int>(U32(&m_counters[8])),
                          static_cast<int>(U32(&m_counters[12])));
    }
}

// Example: 2 channels, 2 CEs and 1000 blocks a CE with 40 excluded give a total of 3960. A list of
// 100 entries leaves 60 bad; 10 new ones make 50 initial. With 5 disabled good blocks, 65 count as
// bad and 3895 as available; a pretest minimum of 3500 leaves 395 spare.
std::string CMPDetailInfoDlg::BlockCountLines(const CMpFlashFacts& f, bool failing) const {
    const long total = static_cast<long>(m_diskParam.tChannelModel.byChannelNum) * static_cast<long>(f.blocksPerCe) *
                           static_cast<long>(m_diskParam.tCeModel.byCeNum) -
                       static_cast<long>(f.excludedBlocks);
    // The list is taken to contain the excluded blocks too, so they come off here just as they
    // come off the total.
    const long bad = static_cast<long>(m_allBadBlks.size()) - static_cast<long>(f.excludedBlocks);
    const long fresh = static_cast<long>(m_newBadBlks.size());
    const long disabled = m_disabledGoodBlks;
    std::string text = Fmt("Total block count = %ld\r\n", total);
    if (m_pretestMinBlks != 0) text += Fmt("pretest calculated minimum required block count = %d\r\n", m_pretestMinBlks);
    text += Fmt("all bad block count = %ld\r\n", bad + disabled);
    text += Fmt("available good block count = %ld\r\n", total - bad - disabled);
    text += Fmt(failing ? "new Add bad block count = %ld\r\n" : "new bad block count = %ld\r\n", fresh);
    text += Fmt("initial bad block count = %ld\r\n", bad - fresh);
    text += Fmt("disabled good block count = %ld\r\n", disabled);
    if (m_pretestMinBlks != 0) {
        text += Fmt("remaining spare block count = %ld\r\n", total - m_pretestMinBlks - bad - disabled);
    }
    return text;
}

// Counts the list entries by channel, CE and plane, then prints one grid of sums and one for each
// plane, up to four. gapTest leaves out the blocks inside the address gaps and is set for the full
// list, whose count in BlockCountLines also goes without them.
std::string CMPDetailInfoDlg::BlockTables(const std::vector<MpBadBlkEntry>& list, const CMpFlashFacts& f,
                                          bool gapTest) const {
    WORD counters[4][4][4] = {};
    const int planes = std::min(f.planes, 4);
    for (const MpBadBlkEntry& e : list) {
        // Entries outside the shown CH0..3 x CE0..3 have no counter; without
        // a plane count nothing can be placed.
        if (e.byCh >= 4 || e.byCe >= 4 || f.planes <= 0) continue;
        // A gap includes its first block and excludes its second: with 1000 and 1024, block 1023
        // is skipped and 1024 is counted. A zero at either end turns the gap off.
        if (gapTest && std::any_of(f.gaps.begin(), f.gaps.end(), [&](const auto& g) {
                return g.first != 0 && g.second != 0 && e.wBlk >= g.first && e.wBlk < g.second;
            })) {
            continue;
        }
        // Neighbouring blocks lie in successive planes, so the remainder gives the plane: block
        // 1026 on a four-plane flash is in plane 2. The zero plane count was ruled out above, as
        // it would divide by zero here.
        const int plane = e.wBlk % f.planes;
        if (plane < 4) ++counters[e.byCh][e.byCe][plane];
    }
    std::string text = "\r\n\tCH0\tCH1\tCH2\tCH3\t(All-Plane)\r\n";
    text += Grid([&](int c, int r) {
        return Fmt("%03d\t", counters[c][r][0] + counters[c][r][1] + counters[c][r][2] + counters[c][r][3]);
    }, "---\t");
    for (int p = 0; p < planes; ++p) {
        text += Fmt("\r\n\tCH0\tCH1\tCH2\tCH3\t(Plane-%d)\r\n", p);
        text += Grid([&](int c, int r) { return Fmt("%03d\t", counters[c][r][p]); }, "---\t");
    }
    return text;
}

void CMPDetailInfoDlg::BuildBadBlkSummary() {
    // A failed table zone is the whole explanation, so its line replaces the counts and tables.
    if (m_tabZoneCh != 0xFF) {
        m_strDetail = Fmt("\tch%d,ce%d table zone have too much bad block!\r\n", m_tabZoneCh, m_tabZoneCe);
        return;
    }
    const CMpFlashFacts f = m_flashFacts(m_diskParam);
    if (m_diskParam.tChannelModel.byChannelNum == 0) return;
    std::string text = BlockCountLines(f, true);
    if (!m_allBadBlks.empty()) {
        text += "\r\n<< Total Bad Block number for each channel and ce >>\r\n" + BlockTables(m_allBadBlks, f, true);
    }
    if (!m_newBadBlks.empty()) {
        text += "\r\n<< new Bad Block numbers for each channel and ce >>\r\n" + BlockTables(m_newBadBlks, f, false);
    }
    m_strDetail = text;
}

// Unlike the failure summary, this prints the new bad block tables even for an empty list, so that
// a pass shows explicit zeros. The scan grids follow only where there is something to show.
void CMPDetailInfoDlg::BuildPassSummary() {
    const CMpFlashFacts f = m_flashFacts(m_diskParam);
    if (m_diskParam.tChannelModel.byChannelNum == 0) return;
    std::string text = BlockCountLines(f, false);
    if (!m_allBadBlks.empty()) {
        text += "\r\n<< Total Bad Block number for each channel and ce >>\r\n" + BlockTables(m_allBadBlks, f, true);
    }
    text += "\r\n<< new Bad Block number for each channel and ce >>\r\n" + BlockTables(m_newBadBlks, f, false);
    if (m_shallowState != 4) text += ShallowEraseGrid(f);
    CSettingConf* conf = CSettingConf::GetInstance();
    _STR_TRAN_ADJ adj;
    conf->GetTranAdj(&adj);
    if (adj.IS_TRAN_ADJ && conf->GetScanType() != 4) text += AdjGrids(f);
    // One byte other than 0xFF is enough to show that scan data arrived.
    if (!std::all_of(m_scan2848.begin(), m_scan2848.end(), [](BYTE b) { return b == 0xFF; })) text += Scan2848Grid();
    m_strDetail = text;
}

// Decodes the stored result body with the offsets at the top; every number is little-endian, and
// any nonzero pass word counts as a pass.
std::string CMPDetailInfoDlg::FormatRdtResultDetail() const {
    const BYTE* b = m_rdtResult.data();
    std::string text = "\r\n<< RDT Result Detail Information >>\r\n";
    text += U32(b + kBodyPass) != 0 ? "\r\nRDT result ==> PASS!\r\n" : "\r\nRDT result ==> FAIL!\r\n";
    text += "RDT firmware version = " + BoundedText(reinterpret_cast<const char*>(b + kBodyVersion), kBodyVersionLen) + "\r\n";
    text += "Total Run Time(H:M:S) = " + MpRunTimeText(U32(b + kBodySeconds)) + "\r\n";
    text += Fmt("Total fail Counts = %d\r\n", static_cast<int>(U32(b + kBodyTotal)));
    text += Fmt("Org fail Counts = %d\r\n", static_cast<int>(U32(b + kBodyOriginal)));
    text += Fmt("Erase fail Counts = %d\r\n", static_cast<int>(U32(b + kBodyErase)));
    text += Fmt("Program fail Counts = %d\r\n", static_cast<int>(U32(b + kBodyProgram)));
    text += Fmt("Read fail Counts = %d\r\n", static_cast<int>(U32(b + kBodyRead)));
    // The temperature is a 16-bit value; the two bytes after it are the degree Celsius sign in
    // code page 936, so the text must be shown and saved in that encoding.
    text += Fmt("Max Flash Temperature = %d\xA1\xE6\r\n", b[kBodyTemperature] | (b[kBodyTemperature + 1] << 8));
    return text;
}

// An empty path means that saving is switched off, and SaveMpDetailLog relies on that.
std::string CMPDetailInfoDlg::MpDetailLogPath() const {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!conf->GetSaveMpdetailLog()) return {};
    // The RDT test decides first; only outside it does scan type 7 choose k3, and everything else
    // goes to k2.
    const char* stage = conf->GetIsRdtTest() ? "k1" : conf->GetScanType() == 7 ? "k3" : "k2";
    std::string prefix = conf->GetSaveMpdetailLogPath();
    if (prefix.empty()) prefix = PublicW32::GetModulePath() + "\\UI_3\\log\\";
    // A configured folder without its closing separator still names a folder.
    if (prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
    // The port is counted from one, as in the caption: port 0 writes Port1.txt.
    return prefix + Fmt("%s\\Port%d.txt", stage, m_portNo + 1);
}

// Puts the log together from the members as they stand, so the status, detail and suggestion texts
// must be finished before the call.
void CMPDetailInfoDlg::SaveMpDetailLog() {
    const std::string path = MpDetailLogPath();
    if (path.empty()) return;
    CSettingConf* conf = CSettingConf::GetInstance();
    const bool rdtTest = conf->GetIsRdtTest();
    std::string text;
    if (m_bStopped) {
        text = "Status: " + std::string(uimain::kStoppedByOperator) + "\r\nErrorCode: " + std::to_string(m_errCode) +
               "\r\n\r\nInformation:\r\n\r\n";
    } else if (m_errCode == 0) {
        text = "Status: " + m_strPassStatus + "\r\n\r\nInformation:\r\n\r\n";
    } else {
        // The status text already begins with the code in brackets, so the number is not added
        // again.
        text = "Status: FAIL\r\nErrorCode: " + m_strStatus + "\r\n\r\nInformation:\r\n\r\n";
    }
    text += m_strDetail;
    // The stored RDT result is added only to logs of runs that are not the RDT test itself.
    if (!rdtTest) text += FormatRdtResultDetail();
    if (m_errCode != 0 && !m_bStopped) text += m_strSuggest;
    (void)PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), true);
}

std::string CMPDetailInfoDlg::StatusBoxText() const {
    // The status edit has one line: the line breaks that end the status are
    // for the log.
    std::string status = m_strStatus;
    while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
    // A failure or stop text wins over the pass text, so "PASS" appears only while m_strStatus is
    // empty, as ResetMpInfo leaves it.
    return status.empty() ? m_strPassStatus : status;
}

void CMPDetailInfoDlg::ShowTexts() {
    // Results can arrive while no window exists; they stay in the members, and OnInitDialog or the
    // next WM_SHOWWINDOW brings them in.
    if (!m_hWnd) return;
    SetWindowText(Caption());
    if (CWnd* edit = GetDlgItem(IDC_STATUS)) edit->SetWindowText(StatusBoxText());
    if (CWnd* info = GetDlgItem(IDC_INFO)) info->SetWindowText(InfoText());
}

// Works from the template rectangles and not from the current ones, so repeated resizing adds up
// no error. In a client area of 600 x 400 both edits end at 600 - 7 = 593 and the information box
// at 400 - 7 = 393; the status box keeps its height.
void CMPDetailInfoDlg::FitEdits(int width, int height) {
    // The template's margins stay; the information box takes what grows.
    const ui::CRect& frame = Template().rect;
    for (const ui::ControlTemplate& c : Template().controls) {
        if (c.id != static_cast<UINT>(IDC_STATUS) && c.id != static_cast<UINT>(IDC_INFO)) continue;
        CWnd* edit = GetDlgItem(static_cast<int>(c.id));
        // A size message can come before the controls have been created.
        if (!edit) continue;
        ui::CRect r = c.rect;
        // A window narrower than the margins would give a negative width; at least one unit is
        // kept.
        r.right = std::max(r.left + 1, width - (frame.right - c.rect.right));
        if (c.id == static_cast<UINT>(IDC_INFO)) r.bottom = std::max(r.top + 1, height - (frame.bottom - c.rect.bottom));
        edit->MoveWindow(r, true);
    }
}

BOOL CMPDetailInfoDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    ShowTexts();
    return TRUE;
}

// The base class handles the message first, so the texts and the layout are applied on top of its
// result, which is returned unchanged.
LRESULT CMPDetailInfoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT r = ui::CDialog::WindowProc(message, wParam, lParam);
    if (message == WM_SHOWWINDOW && wParam) ShowTexts();
    // Minimizing reports a size of zero, which would squeeze the edits for nothing.
    if (message == WM_SIZE && wParam != SIZE_MINIMIZED) {
        // The low word of lParam is the client width and the high word the height: 0x01900258 is
        // 600 x 400.
        FitEdits(static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF));
    }
    return r;
}
