/*
 * Collects the test results of each port into CSV reports and builds the two-line summary for the
 * remote link. CReportTables picks the tables by stage, a CReportTable holds one row of cells per
 * port, and a finished row goes as a job to the one CReportWriter that the tables share. Its
 * thread does the file work in the order of posting, so a folder exists before its rows and a sort
 * sees the rows posted before it. The open file, its name and its running number live in a
 * CReportFile, shared by the table and its jobs and guarded by its own mutex. Setup has to come
 * before a port's first row, because a table ignores ports it has no row for.
 */
#include "ui/main/ReportTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "ui/main/ResultText.h"
#include "drivemodel/DiskParam.h"
#include "platform/path.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/ReportTitles.h"
#include "ui/main/TextFormat.h"

namespace uimain {

// ---- writer ----

namespace {

// The host path of a report file: its folder mapped once (and kept), the
// file name, which the tables make themselves, appended as it is, so that a
// new file costs no search of a folder that fills up with reports.
std::string HostPathOf(CReportFile& file, const std::string& path) REQUIRES(file.mutex) {
    // For "D:\log\A.csv" the folder is "D:\log" and "A.csv" is appended after a slash. A path with
    // no folder part, or with its only separator at the very start, is mapped whole each time.
    const std::size_t sep = path.find_last_of("\\/");
    const std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep);
    if (folder.empty()) return plat::ToHostPath(path);
    if (file.folderOf != folder) {
        file.hostFolder = plat::ToHostPath(folder);
        file.folderOf = folder;
    }
    return file.hostFolder + "/" + path.substr(sep + 1);
}

// Appends rows [first, last) of one file with one open and one write. A file
// that is new (or empty) starts with the header, and its numbering with 1.
void AppendRows(const CReportRowJob* first, const CReportRowJob* last);

}  // namespace

// The table and its queued jobs share ownership, so the handle closes only when the last of them
// lets go.
CReportFile::~CReportFile() { Close(); }

void CReportFile::Close() {
    if (open != nullptr) std::fclose(open);
    open = nullptr;
}

// The thread may enter Run before this constructor returns, so every member Run uses must be
// declared ahead of m_thread.
CReportWriter::CReportWriter() : m_thread([this] { Run(); }) {}

// Jobs still queued are carried out before the join returns, because Run leaves only when it is
// stopping and the queue is empty.
CReportWriter::~CReportWriter() {
    {
        plat::MutexLock lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void CReportWriter::Enqueue(CJob job) {
    bool wake = false;
    {
        plat::MutexLock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ++m_posted;
        // Run sets m_idle when it finds the queue empty. The first post clears it, so a burst of
        // posts to a sleeping writer costs one notification.
        wake = m_idle;
        m_idle = false;
    }
    // A busy writer finds the job when it looks again; only an idle one needs waking.
    if (wake) m_cv.notify_one();
}

void CReportWriter::Post(std::function<void()> job) { Enqueue(CJob{std::move(job), {}}); }

// The empty task marks the job as a row; Run tells the two kinds apart by it.
void CReportWriter::PostRow(CReportRowJob row) { Enqueue(CJob{{}, std::move(row)}); }

// Must not be called from a posted job: the writer thread would then wait for its own progress and
// never get there.
void CReportWriter::Drain() {
    plat::MutexLock lock(m_mutex);
    // The target is fixed on entry, so jobs posted during the wait do not prolong it.
    const std::uint64_t target = m_posted;
    if (m_done >= target) return;
    // With several callers waiting, the writer signals once the highest target is reached.
    m_drainTarget = std::max(m_drainTarget, target);
    // Waits on the writer's own progress, not on time: no clock involved.
    m_doneCv.wait(lock.Native(), [&]() REQUIRES(m_mutex) { return m_done >= target; });
}

void CReportWriter::Run() {
    plat::MutexLock lock(m_mutex);
    for (;;) {
        m_idle = m_jobs.empty();
        m_cv.wait(lock.Native(), [&]() REQUIRES(m_mutex) { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) return;  // stopping, and nothing left
        std::deque<CJob> jobs;
        // Taking the whole queue at once lets the lock go during the disk work, so posting a row
        // does not wait for a slow drive.
        jobs.swap(m_jobs);
        lock.Unlock();
        for (std::size_t i = 0; i < jobs.size();) {
            if (jobs[i].task) {
                jobs[i++].task();
                continue;
            }
            // The run of rows that go to the same file, one after another.
            std::vector<CReportRowJob> rows;
            const CReportRowJob& head = jobs[i].row;
            for (; i < jobs.size() && !jobs[i].task && jobs[i].row.file == head.file &&
                   jobs[i].row.path == head.path;
                 ++i)
                rows.push_back(std::move(jobs[i].row));
            AppendRows(rows.data(), rows.data() + rows.size());
        }
        lock.Lock();
        // Jobs are counted only after the whole batch has run, so a caller that returns from Drain
        // finds its earlier jobs finished.
        m_done += jobs.size();
        if (m_done >= m_drainTarget) m_doneCv.notify_all();
    }
}

// ---- cells ----

namespace {

std::string Upper(std::string s) {
    // toupper is undefined for negative values, which a plain char above 0x7F can have; hence the
    // cast.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits a report file into its lines: a line ends at CR LF (or LF) outside
// double quotes, so a quoted cell keeps its line breaks.
std::vector<std::string> SplitRecords(const std::string& text) {
    std::vector<std::string> records;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote inside a quoted cell flips the state twice and so leaves it as it was.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '\n') {
            if (!current.empty() && current.back() == '\r') current.pop_back();
            records.push_back(std::move(current));
            // The string has just been moved from and its content is unspecified, so it is cleared
            // before it is used again.
            current.clear();
            continue;
        }
        current += c;
    }
    // A quote never closed runs to the end of the file; its last line break
    // still ends the record, or every sort would add one more.
    if (quoted && !current.empty() && current.back() == '\n') {
        current.pop_back();
        if (!current.empty() && current.back() == '\r') current.pop_back();
    }
    // A last line without a line end still counts as a record, while a file that ends in a line
    // end gains no empty one.
    if (!current.empty()) records.push_back(std::move(current));
    return records;
}

// The n-th field of a report line, unquoted; "" when the line has fewer.
std::string FieldOf(const std::string& line, std::size_t n) {
    // Fields count from 0, and a comma inside quotes does not end one. In the line a,"b,""c""",d
    // field 1 is b,"c" and field 2 is d.
    std::size_t index = 0;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // A doubled quote within a quoted field stands for one quote character; the second is
            // skipped so that it does not close the field.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                if (index == n) field += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (c == ',' && !quoted) {
            if (index == n) return field;
            ++index;
            continue;
        }
        if (index == n) field += c;
    }
    return index == n ? field : std::string();
}

std::string HeaderLine(const std::vector<std::string>& titles) {
    std::string line;
    // Each title is followed by a comma, the last one too, just as AppendRows ends each cell, so
    // header and rows have the same number of fields.
    for (const std::string& t : titles) line += CsvCell(t) + ",";
    return line;
}

DWORD LoadU32(const BYTE* p) {
    // Low byte first, read byte by byte so that p needs no alignment: 01 02 00 00 gives 1 + 2 *
    // 256 = 513.
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

std::tm LocalTm(std::time_t t) {
    std::tm tm{};
    // The reentrant form fills the caller's own struct, so threads that format times do not share
    // a buffer.
    localtime_r(&t, &tm);
    return tm;
}

std::string StampText(std::time_t t) {
    const std::tm tm = LocalTm(t);
    char buf[32] = {};
    // Runs from year down to second with fixed widths, so file names that differ only in the stamp
    // sort by time.
    std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
    return buf;
}

std::string DateText(std::time_t t) {
    const std::tm tm = LocalTm(t);
    char buf[32] = {};
    std::strftime(buf, sizeof(buf), "%Y-%m-%d", &tm);
    return buf;
}

// The first row supplies the file, path and header for the whole range, so all rows passed
// together must belong to the same file.
void AppendRows(const CReportRowJob* first, const CReportRowJob* last) {
    if (first == last || first->path.empty()) return;
    CReportFile& file = *first->file;
    plat::MutexLock lock(file.mutex);
    std::string text;
    // A file removed since the last row is started afresh, as it would be
    // by a writer that opens it per row.
    struct stat st{};
    // A link count of 0 means the name was deleted while the handle stayed open; rows written
    // there would be lost with the handle.
    if (file.open != nullptr && (::fstat(::fileno(file.open), &st) != 0 || st.st_nlink == 0)) file.Close();
    // SortFile closes the handle but keeps lastFile, so the next row reopens the file here. As the
    // file is not empty then, it gets no second header and the numbering goes on.
    if (file.open == nullptr || file.lastFile != first->path) {
        file.Close();
        // Append mode puts each write at the end of the file, and binary mode keeps the CR LF
        // pairs as they are built here.
        file.open = std::fopen(HostPathOf(file, first->path).c_str(), "a+b");
        // The rows of a file that cannot be opened are dropped, and lastFile keeps the name of the
        // last file that did open.
        if (file.open == nullptr) return;
        file.lastFile = first->path;
        if (std::fseek(file.open, 0, SEEK_END) == 0 && std::ftell(file.open) == 0) {
            text = *first->header + "\r\n";
            file.runningNumber = 1;
        }
    }
    for (const CReportRowJob* row = first; row != last; ++row) {
        for (std::size_t i = 0; i < row->cells.size(); ++i) {
            // The number replaces whatever the row holds in that column. It is given out here and
            // not by the table, so it follows the order of writing; a seqColumn of -1 matches no
            // cell, and nothing is numbered.
            text += static_cast<int>(i) == row->seqColumn ? std::to_string(file.runningNumber++)
                                                          : CsvCell(row->cells[i]);
            text += ",";
        }
        text += "\r\n";
    }
    std::fwrite(text.data(), 1, text.size(), file.open);
    // The handle stays open between calls, so the buffer is flushed for the rows to reach readers
    // and the separate handle that SortFile opens.
    std::fflush(file.open);
}

}  // namespace

std::string ReportHostName() {
    char name[260] = {};
    // A name cut to fit may come back without its closing zero; the byte held back from the zeroed
    // buffer supplies it.
    if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
    return name;
}

// Skips two commas and keeps the third field up to and including its first ')'. "1,2,ABC(x) y,3"
// gives "ABC(x)"; fewer fields, or no ')', give an empty string.
std::string FlashModelFromSelect(const std::string& flashSelect) {
    std::size_t start = 0;
    for (int field = 0; field < 2; ++field) {
        const std::size_t comma = flashSelect.find(',', start);
        if (comma == std::string::npos) return std::string();
        start = comma + 1;
    }
    const std::string third = flashSelect.substr(start, flashSelect.find(',', start) - start);
    const std::size_t close = third.find(')');
    return close == std::string::npos ? std::string() : third.substr(0, close + 1);
}

std::string PlaneModeText(BYTE planeNum) {
    switch (planeNum) {
    case 1: return "Single Plane";
    case 2: return "Two Plane";
    case 4: return "Multi Plane";
    default: return std::string();
    }
}

// Reads the number before the last 'G', after a colon if there is one. A text without a 'G' gives
// an empty cell.
std::string CapacityCell(const std::string& tileCapacityText) {
    const std::size_t g = tileCapacityText.rfind('G');
    if (g == std::string::npos) return std::string();
    const std::string before = tileCapacityText.substr(0, g);
    const std::size_t colon = before.rfind(':');
    const long long n = std::atoll(before.c_str() + (colon == std::string::npos ? 0 : colon + 1));
    // The IDEMA size of the drive's sectors, truncated toward zero, plus one.
    return Printf("%lldG", (n * 2097152LL - 21168LL) / 1953504LL + 1);
}

// Takes what stands between the first ':' and the '(' after it, so "Bad:12(3)" gives "12". With no
// colon, a '(' ahead of the colon or nothing in between, the cell is "0".
std::string BadBlockCell(const std::string& tileTotalBadText) {
    const std::size_t colon = tileTotalBadText.find(':');
    const std::size_t paren = tileTotalBadText.find('(');
    std::string count;
    if (colon != std::string::npos && (paren == std::string::npos || paren > colon))
        count = tileTotalBadText.substr(colon + 1, paren == std::string::npos ? std::string::npos : paren - colon - 1);
    return count.empty() ? "0" : count;
}

// A passed drive has no remark, and an operator's stop takes precedence over the error text.
std::string RemarkCell(bool passed, WORD errorCode, const std::string& errorText, bool stopped) {
    if (passed) return std::string();
    std::string remark = Printf("%d:", errorCode);
    if (stopped) return remark + kStoppedByOperator;
    const std::size_t colon = errorText.rfind(':');
    std::string tail = errorText.substr(colon == std::string::npos ? 0 : colon + 1);
    // Drops the last character whatever it is, so the text is expected to end in a closing one:
    // code 5 with "Error(5:Timeout)" becomes "5:Timeout".
    if (!tail.empty()) tail.pop_back();
    return remark + tail;
}

// The caller chooses the text for any other value: the K1 row leaves the cell empty, a drive's own
// result shows "-".
std::string ReferenceModeText(DWORD refMode, const char* otherwise) {
    if (refMode == 1) return "1:No Reference Mode";
    if (refMode == 0) return "0:Ref Bad Blk Mode";
    return otherwise;
}

std::string TestModeText(BOOL erase, BOOL program, BOOL read) {
    std::string mode;
    if (erase) mode += "Erase ";
    if (program) mode += "Program ";
    if (read) mode += "Read";
    return mode;
}

std::string RwSequenceText(DWORD sequence) {
    if (sequence == 1) return "Write All Block Then Read";
    if (sequence == 0) return "Write One Block Then Read";
    return std::string();
}

std::string VersionTail(const std::string& version) {
    const std::size_t last = version.rfind('.');
    // A dot at position 0 has to leave here, because last - 1 would wrap around and the second
    // search would cover the whole string.
    if (last == std::string::npos || last == 0) return version;
    const std::size_t before = version.rfind('.', last - 1);
    return before == std::string::npos ? version : version.substr(before + 1);
}

// ---- table ----

CReportTable::CReportTable(std::shared_ptr<CReportWriter> writer, std::string hostName)
    : m_writer(std::move(writer)), m_hostName(std::move(hostName)), m_file(std::make_shared<CReportFile>()) {}

void CReportTable::AddTitle(const std::string& title) {
    // Once Build has run the columns are fixed, because the rows and the cached header already
    // have their width.
    if (!m_fixed) m_titles.push_back(title);
}

int CReportTable::Build(int portCount) {
    m_fixed = true;
    // Rows are added for a page that grew since the titles were fixed, so
    // that its new ports are reported too.
    for (int port = 0; port < portCount; ++port) {
        // A port that already has a row keeps the cells set so far.
        if (m_rows.count(port)) continue;
        std::vector<std::string> row(m_titles.size());
        EmptyRow(row);
        m_rows.emplace(port, std::move(row));
    }
    return 0;
}

// The answer -1 for an unknown title is what lets SetCell, Cell and SortFile go on without a
// separate check of the title.
int CReportTable::ColumnOf(const std::string& title) const {
    const auto it = std::find(m_titles.begin(), m_titles.end(), title);
    return it == m_titles.end() ? -1 : static_cast<int>(it - m_titles.begin());
}

// Expects a row as wide as the titles. The host name is put back at once because nothing else
// fills that column.
void CReportTable::EmptyRow(std::vector<std::string>& row) const {
    std::fill(row.begin(), row.end(), std::string());
    const int pc = ColumnOf(rpt::PC_NAME);
    if (pc >= 0) row[static_cast<std::size_t>(pc)] = m_hostName;
}

void CReportTable::SetCell(int port, const std::string& title, const std::string& value) {
    const auto row = m_rows.find(port);
    const int column = ColumnOf(title);
    // Values for columns a table lacks are skipped here, so the same set of cells can be given to
    // tables with different titles.
    if (row == m_rows.end() || column < 0) return;
    row->second[static_cast<std::size_t>(column)] = value;
}

std::string CReportTable::Cell(int port, const std::string& title) const {
    const auto row = m_rows.find(port);
    const int column = ColumnOf(title);
    if (row == m_rows.end() || column < 0) return std::string();
    return row->second[static_cast<std::size_t>(column)];
}

// Hands the port's row to the writer and leaves an empty one for the next run. Nothing reaches the
// file before this returns, unless the writer thread happens to be that quick.
void CReportTable::WriteRow(int port, const std::string& path) {
    const auto row = m_rows.find(port);
    if (row == m_rows.end() || path.empty()) return;
    // Built once and shared by the jobs. This relies on the titles not changing after Build.
    if (!m_header) m_header = std::make_shared<const std::string>(HeaderLine(m_titles));
    // The job takes its own copy of the cells, and must do so before EmptyRow clears them.
    CReportRowJob job{m_file, path, m_header, row->second, ColumnOf(rpt::SEQ)};
    EmptyRow(row->second);
    m_writer->PostRow(std::move(job));
}

// An unknown title sorts by the column of the last known one. The sort is queued like a row, so
// rows posted earlier are in the file by the time it runs.
void CReportTable::SortFile(const std::string& title) {
    const int column = ColumnOf(title);
    if (column >= 0) m_sortColumn = static_cast<std::size_t>(column);
    // The file and column are captured by value, so the job does not depend on the table still
    // existing or on a later change of the sort column.
    m_writer->Post([file = m_file, n = m_sortColumn] {
        plat::MutexLock lock(file->mutex);
        if (file->lastFile.empty()) return;
        // The append handle is given up before the file is rewritten through another one; the next
        // row opens it again.
        file->Close();
        std::FILE* f = std::fopen(HostPathOf(*file, file->lastFile).c_str(), "r+b");
        if (f == nullptr) return;
        std::string text;
        char buf[65536];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof(buf), f)) > 0;) text.append(buf, got);
        std::vector<std::string> lines = SplitRecords(text);
        // Lines include the header, so a file with a single row has nothing to sort.
        if (lines.size() > 2) {
            std::vector<std::pair<std::string, std::string>> keyed;
            keyed.reserve(lines.size() - 1);
            // A record whose quote never closes (only the last can) stays last:
            // moved up, it would swallow every row after it.
            std::size_t sorted = lines.size();
            if (std::count(lines.back().begin(), lines.back().end(), '"') % 2 != 0) --sorted;
            // The key is the upper-case text, so case does not matter and "10" comes before "9".
            // The running number is a cell of its row and moves with it.
            for (std::size_t i = 1; i < sorted; ++i) keyed.emplace_back(Upper(FieldOf(lines[i], n)), lines[i]);
            // A stable sort keeps rows with equal keys in the order they were written.
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::string out = lines[0] + "\r\n";
            for (const auto& k : keyed) out += k.second + "\r\n";
            for (std::size_t i = sorted; i < lines.size(); ++i) out += lines[i] + "\r\n";
            // Rewrites in place without cutting the file. That holds because the new text is never
            // shorter than the old: each record gets a CR LF back where it had a CR LF, a bare LF
            // or nothing. A change that drops records would leave old bytes at the end.
            std::rewind(f);
            std::fwrite(out.data(), 1, out.size(), f);
        }
        std::fclose(f);
    });
}

// This is the file the writer last opened; rows still in the queue do not show until they are
// written, so call Drain first when the newest name matters.
std::string CReportTable::LastFile() const {
    plat::MutexLock lock(m_file->mutex);
    return m_file->lastFile;
}

CReportPrefixInput CReportPrefixInput::FromSettings(std::time_t now) {
    CSettingConf* conf = CSettingConf::GetInstance();
    return {conf->GetMoveLogTo(), conf->GetMoveLogPath(), conf->GetMainVer() + "." + conf->GetSubVer(), now};
}

void FillReportSettings(CReportRowInput& in) {
    CSettingConf* conf = CSettingConf::GetInstance();
    in.flashSelect = conf->GetFlashSelect();
    in.planeNum = conf->GetPlaneNum();
    conf->GetRdtParam(&in.rdtParam);
}

void FillReportRecord(const _STR_DISK_PARAM& rec, CReportRowInput& in) {
    // The field may be filled to its last byte with no closing zero, so the length is bounded by
    // the field's size.
    in.flashId.assign(rec.szFlashId, strnlen(rec.szFlashId, sizeof(rec.szFlashId)));
    in.channels = rec.tChannelModel.byChannelNum;
    in.ces = rec.tCeModel.byCeNum;
}

// ---- the page's tables ----

namespace {

// The order here is the order of the columns in the file.
const char* const K1_TITLES[] = {
    rpt::SEQ,         rpt::PC_NAME,     rpt::STAGE,          rpt::SAMPLE_NO,  rpt::MATERIAL_TYPE, rpt::TEST_PC_NO,
    rpt::HUB_NO,      rpt::RACK_NO,     rpt::RELAY_NO,       rpt::DEPEND,     rpt::FLASH_MODEL,   rpt::FLASH_ID,
    rpt::REFERENCE_MODE, rpt::SLC_LOOP, rpt::SLC_ECC_TH,     rpt::TLC_LOOP,   rpt::TLC_ECC_TH,    rpt::TEST_MODE,
    rpt::RW_SEQUENCE, rpt::PLANE_MODE,  rpt::FLASH_CONF,     rpt::SECONDS,    rpt::CAPACITY,      rpt::BAD_BLOCKS,
    rpt::RESULT,      rpt::REMARK};
// A title dropped or added by accident stops the build; a wanted change has to adjust the number
// as well.
static_assert(std::size(K1_TITLES) == 26);

const char* const K2_RDT_TITLES[] = {
    rpt::SEQ,          rpt::PC_NAME,      rpt::STAGE,           rpt::SAMPLE_NO,     rpt::MATERIAL_TYPE,
    rpt::TEST_PC_NO,   rpt::HUB_NO,       rpt::RACK_NO,         rpt::RELAY_NO,      rpt::DEPEND,
    rpt::FLASH_MODEL,  rpt::FLASH_ID,     rpt::REFERENCE_MODE,  rpt::SLC_LOOP,      rpt::SLC_ECC_TH,
    rpt::TLC_LOOP,     rpt::TLC_ECC_TH,   rpt::TEST_MODE,       rpt::RW_SEQUENCE,   rpt::PLANE_MODE,
    rpt::ENABLE_RETRY, rpt::PROGRAM_FAIL_TH, rpt::READ_FAIL_TH, rpt::CAPACITY,      rpt::FLASH_CONF,
    rpt::ERASE_FAIL,   rpt::PROGRAM_FAIL, rpt::READ_FAIL,       rpt::ORIGINAL_BAD,  rpt::TOTAL_FAIL,
    rpt::SCAN_MINUTES, rpt::END_LED,      rpt::RDT_RESULT,      rpt::RESULT,        rpt::REMARK};
static_assert(std::size(K2_RDT_TITLES) == 35);

// Serves two tables: the plain K2 report and the K3 report.
const char* const K2_TITLES[] = {rpt::SEQ,        rpt::PC_NAME,     rpt::STAGE,      rpt::SAMPLE_NO,
                                 rpt::MATERIAL_TYPE, rpt::TEST_PC_NO, rpt::HUB_NO,   rpt::RACK_NO,
                                 rpt::RELAY_NO,   rpt::DEPEND,      rpt::FLASH_MODEL, rpt::FLASH_ID,
                                 rpt::PLANE_MODE, rpt::FLASH_CONF,  rpt::SECONDS,    rpt::CAPACITY,
                                 rpt::BAD_BLOCKS, rpt::RESULT,      rpt::REMARK};
static_assert(std::size(K2_TITLES) == 19);

// Can be run again for each set-up: on a table that is already built the titles are ignored and
// only rows for new ports are added.
template <std::size_t N>
void BuildTable(CReportTable& table, const char* const (&titles)[N], int portCount) {
    for (const char* t : titles) table.AddTitle(t);
    table.Build(portCount);
}

using CCells = std::vector<std::pair<const char*, std::string>>;

void SetCells(CReportTable& table, int port, const CCells& cells) {
    for (const auto& [title, value] : cells) table.SetCell(port, title, value);
}

// One set of cells for all the stages. The K2 RDT table has no SECONDS or BAD_BLOCKS column, so
// SetCell drops those two there.
CCells CommonCells(const CReportRowInput& in) {
    const std::string model = FlashModelFromSelect(in.flashSelect);
    return {
        {rpt::STAGE, in.stage},
        {rpt::SAMPLE_NO, in.sampleNo},
        {rpt::MATERIAL_TYPE, in.materialType},
        {rpt::TEST_PC_NO, in.testPcNo},
        {rpt::HUB_NO, in.hubNo},
        {rpt::RACK_NO, in.rackNo},
        {rpt::RELAY_NO, in.relayNo},
        {rpt::DEPEND, in.dependMaterials},
        {rpt::FLASH_MODEL, model},
        {rpt::FLASH_ID, in.flashId},
        {rpt::PLANE_MODE, PlaneModeText(in.planeNum)},
        {rpt::FLASH_CONF, Printf("%s-%d*%d", model.c_str(), in.channels, in.ces)},
        // From the run-time counter: the tile's time line wraps every hour.
        {rpt::SECONDS, Printf("%u", static_cast<unsigned>(in.runSeconds))},
        {rpt::CAPACITY, CapacityCell(in.capacityText)},
        {rpt::BAD_BLOCKS, BadBlockCell(in.totalBadText)},
        {rpt::RESULT, in.passed ? "PASS" : "FAIL"},
        {rpt::REMARK, RemarkCell(in.passed, in.errorCode, in.errorText, in.stopped)},
    };
}

// Serves both sources of these parameters: the run's settings for K1 and the head of the drive's
// own result for K2.
CCells RdtParamCells(const _STR_RDT_PARAM& p, const char* otherRefMode) {
    return {
        {rpt::REFERENCE_MODE, ReferenceModeText(p.REF_MODE, otherRefMode)},
        {rpt::SLC_LOOP, Printf("%d", p.SLC_LOOP)},
        {rpt::TLC_LOOP, Printf("%d", p.TLC_LOOP)},
        {rpt::SLC_ECC_TH, Printf("%d bit", p.SLC_ECC_TH)},
        {rpt::TLC_ECC_TH, Printf("%d bit", p.TLC_ECC_TH)},
        {rpt::TEST_MODE, TestModeText(p.IS_ERASE, p.IS_PROGRAM, p.IS_READ)},
        {rpt::RW_SEQUENCE, RwSequenceText(p.WRITE_READ_SQ)},
    };
}

CCells RdtResultCells(const CRdtReportResult* r) {
    const char* const rdtTitles[] = {rpt::REFERENCE_MODE, rpt::ENABLE_RETRY, rpt::PROGRAM_FAIL_TH, rpt::READ_FAIL_TH,
                                     rpt::SLC_LOOP,       rpt::TLC_LOOP,     rpt::SLC_ECC_TH,      rpt::TLC_ECC_TH,
                                     rpt::TEST_MODE,      rpt::RW_SEQUENCE,  rpt::ERASE_FAIL,      rpt::PROGRAM_FAIL,
                                     rpt::READ_FAIL,      rpt::ORIGINAL_BAD, rpt::TOTAL_FAIL,      rpt::SCAN_MINUTES,
                                     rpt::END_LED};
    CCells cells;
    // A drive without a result still gets a complete row: a dash in each test column and FAIL as
    // the verdict.
    if (r == nullptr) {
        for (const char* t : rdtTitles) cells.emplace_back(t, "-");
        cells.emplace_back(rpt::RDT_RESULT, "FAIL");
        return cells;
    }
    const _STR_RDT_PARAM& h = r->head;
    cells = RdtParamCells(h, "-");
    // A threshold of 0 means no limit and is shown in words; 5 gives "5 Counts".
    const auto threshold = [](BYTE v) { return v == 0 ? std::string("Don't care") : Printf("%d Counts", v); };
    // Reads a 32-bit counter at a byte offset of the detail block. The highest offset used below
    // is 36, so the block must hold at least 40 bytes.
    const auto count = [&](std::size_t offset) {
        return Printf("%u", static_cast<unsigned>(LoadU32(r->detail.data() + offset)));
    };
    const char* led = h.LED_MODE == 0 ? "High Active" : h.LED_MODE == 1 ? "Low Active" : "";
    CCells more = {
        {rpt::ENABLE_RETRY, h.SCAN_RETRY_EN == 1 ? "Y" : "N"},
        {rpt::PROGRAM_FAIL_TH, threshold(h.PROGRAM_FAIL_CNT_TH)},
        {rpt::READ_FAIL_TH, threshold(h.READ_FAIL_CNT_TH_LUN)},
        {rpt::ERASE_FAIL, count(16)},
        {rpt::PROGRAM_FAIL, count(12)},
        {rpt::READ_FAIL, count(20)},
        {rpt::ORIGINAL_BAD, count(24)},
        {rpt::TOTAL_FAIL, count(0)},
        {rpt::SCAN_MINUTES, Printf("%u", static_cast<unsigned>(LoadU32(r->detail.data() + 36) / 60))},
        {rpt::END_LED, led},
        {rpt::RDT_RESULT, LoadU32(r->detail.data() + 8) != 0 ? "PASS" : "FAIL"},
    };
    cells.insert(cells.end(), more.begin(), more.end());
    return cells;
}

}  // namespace

// Members are initialized in the order of their declaration, not of this list, so m_hostName and
// m_writer must be declared before the tables that are built from them.
CReportTables::CReportTables(std::string hostName)
    : m_hostName(std::move(hostName)),
      m_writer(std::make_shared<CReportWriter>()),
      m_k1(m_writer, m_hostName),
      m_k2(m_writer, m_hostName),
      m_k2Rdt(m_writer, m_hostName),
      m_k3(m_writer, m_hostName) {}

void CReportTables::MakePrefix(const CReportPrefixInput& in) {
    std::string folder = in.moveLogPath;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += "\\";
    folder += "log\\" + VersionTail(in.version) + "\\";
    // Posted ahead of any row that uses the new prefix, so the writer makes the folder before it
    // opens a file in it.
    m_writer->Post([folder] {
        if (!PublicW32::IsDirExist(folder)) PublicW32::CreateMultiDir(folder);
    });
    m_prefix = folder + m_hostName + "_" + StampText(in.now) + "_";
}

void CReportTables::Setup(const std::string& stage, int portCount, bool anyPortRunning,
                          const CReportPrefixInput& prefix) {
    plat::MutexLock lock(m_reportLock);
    if (!prefix.moveLogTo) return;
    if (stage == "K1") {
        BuildTable(m_k1, K1_TITLES, portCount);
    } else if (stage == "K2") {
        BuildTable(m_k2Rdt, K2_RDT_TITLES, portCount);
        BuildTable(m_k2, K2_TITLES, portCount);
    } else if (stage == "K3") {
        BuildTable(m_k3, K2_TITLES, portCount);
    } else {
        return;
    }
    // While ports are running the prefix stays, so their rows go on into the same files; a set-up
    // with no port running starts new ones.
    if (!anyPortRunning || m_prefix.empty()) MakePrefix(prefix);
}

// Returns false when reports are off or the path, sample number or stage is missing or unknown.
// True means the row was passed on to the stage's tables; the writing itself comes later on the
// writer thread.
bool CReportTables::WriteRow(int port, const CReportRowInput& in, const CReportPrefixInput& prefix) {
    if (!prefix.moveLogTo || prefix.moveLogPath.empty() || in.sampleNo.empty()) return false;
    if (in.stage != "K1" && in.stage != "K2" && in.stage != "K3") return false;
    plat::MutexLock lock(m_reportLock);
    if (m_prefix.empty()) MakePrefix(prefix);  // a row without a set-up batch
    const CCells common = CommonCells(in);
    if (in.stage == "K1") {
        SetCells(m_k1, port, common);
        SetCells(m_k1, port, RdtParamCells(in.rdtParam, ""));
        m_k1.WriteRow(port, m_prefix + "K1.csv");
    } else if (in.stage == "K2") {
        // A K2 run leaves a row in two files: the plain report and the one with the drive's own
        // test results.
        SetCells(m_k2, port, common);
        SetCells(m_k2Rdt, port, common);
        SetCells(m_k2Rdt, port, RdtResultCells(in.rdtResult));
        m_k2.WriteRow(port, m_prefix + "K2.csv");
        m_k2Rdt.WriteRow(port, m_prefix + "K2_RDT.csv");
    } else {
        SetCells(m_k3, port, common);
        m_k3.WriteRow(port, m_prefix + "K3.csv");
    }
    return true;
}

// Covers only the plain K2 and K3 files; the K1 and RDT files are sorted through SortStage. A
// table whose file was never opened is left alone by the sort itself.
void CReportTables::SortBatch() {
    m_k2.SortFile(rpt::SAMPLE_NO);
    m_k3.SortFile(rpt::SAMPLE_NO);
}

void CReportTables::SortStage(const std::string& stage) {
    if (stage == "K1") {
        m_k1.SortFile(rpt::SAMPLE_NO);
    } else if (stage == "K2") {
        m_k2.SortFile(rpt::SAMPLE_NO);
        m_k2Rdt.SortFile(rpt::SAMPLE_NO);
    } else if (stage == "K3") {
        m_k3.SortFile(rpt::SAMPLE_NO);
    }
}

// ---- remote result line ----

namespace {

std::string LinkCell(const std::string& value) { return CsvCell(value, CsvLineEnds::Space); }

}  // namespace

// Builds a line of titles and a line of values that must stay in step field by field. Titles carry
// their own comma, values are joined by commas: "PortNo,INSTANCEID," stands over "3,abc". An empty
// value is sent as one space.
std::string BuildResultSummary(const CResultSummaryInput& in) {
    std::vector<std::pair<std::string, std::string>> columns;
    columns.emplace_back("PortNo,", Printf("%d", in.port));
    columns.emplace_back("INSTANCEID,", LinkCell(in.instanceId));
    columns.emplace_back(std::string(summary::DISK_LETTER) + ",", Printf("%d", in.disk));
    columns.emplace_back("FlashID,", LinkCell(in.flashId));
    columns.emplace_back(std::string(summary::FLASH_NAME) + ",", LinkCell(in.flashName));
    const std::string& tag = in.stage;
    std::string titles;
    std::string values;
    for (const auto& [t, v] : columns) {
        titles += t;
        values += (values.empty() ? "" : ",") + (v.empty() ? std::string(" ") : v);
    }
    // These two texts go in as they come, so the titles must end in a comma and have as many
    // fields as the values, or later values would stand under the wrong titles.
    if (tag == "K2" && !in.rdtTitles.empty()) {
        titles += in.rdtTitles;
        values += "," + in.rdtValues;
    }
    // Every value goes through the CSV writer: the drive's texts (firmware,
    // tool version, controller) must not add a field or a line for the peers,
    // who read the link line by line, so their line ends become spaces.
    const auto add = [&](const std::string& title, const std::string& value) {
        titles += title;
        values += "," + (value.empty() ? std::string(" ") : LinkCell(value));
    };
    if (tag == "K1") {
        // Takes the tile text from its first 'F' and drops its last character: "(FW12)" gives
        // "FW12".
        const std::size_t f = in.tileInfo.find('F');
        std::string fw = f == std::string::npos ? std::string() : in.tileInfo.substr(f);
        if (!fw.empty()) fw.pop_back();
        add("(K1)FW,", fw);
    }
    const auto tagged = [&](const char* name) { return "(" + tag + ")" + name + ","; };
    std::string toolVersion;
    DWORD sectors = 0, udpBad = 0;
    // Without the block the tool version is sent as a space and both numbers count as 0. With it,
    // the pointer must cover UDP_BLOCK_SIZE bytes; the version text is bounded by the block's end
    // in case it has no closing zero.
    if (in.udp != nullptr) {
        const char* text = reinterpret_cast<const char*>(in.udp + 12);
        toolVersion.assign(text, strnlen(text, UDP_BLOCK_SIZE - 12));
        sectors = LoadU32(in.udp + 368);
        udpBad = LoadU32(in.udp + 44);
    }
    add(tagged(summary::CONTROLLER), in.controller);
    add(tagged(summary::MP_MODE), tag);
    add(tagged(summary::TOOL_VERSION), toolVersion);
    add(tagged(summary::ERROR_CODE), Printf("%d", in.errorCode));
    add(tagged(summary::TEST_DATE), DateText(in.now));
    // Widened to 64 bits before the multiplication, which would overflow 32 bits from 8388608
    // sectors on. 2097152 sectors give "1024MB".
    add(tagged(summary::CAPACITY), Printf("%lluMB", static_cast<unsigned long long>(sectors) * 512ULL / 1048576ULL));
    add(tagged(summary::BAD_COUNT), Printf("%u", static_cast<unsigned>(in.rdtBadBlockCount + udpBad)));
    add(tagged(summary::RESULT), in.passed ? "PASS" : "FAIL");
    return titles + "\r\n" + values;
}

// Sends nothing without the drive's block. For a failed drive the port number goes out first as a
// notice of its own, then the summary line.
bool SendResultSummary(CCommunicateLink& link, const CResultSummaryInput& in) {
    if (in.udp == nullptr) return false;
    bool ok = true;
    if (!in.passed) {
        const std::string port = Printf("%d", in.port);
        // The length includes the closing zero: port 12 is sent as three bytes. The call stands
        // before "&& ok" here and below, so a failed first notice does not hold back the summary
        // but still makes the result false.
        ok = link.SendDataNotice(5, port.c_str(), static_cast<std::uint16_t>(port.size() + 1)) && ok;
    }
    const std::string line = BuildResultSummary(in);
    // A data notice carries at most 1008 bytes.
    const std::size_t len = std::min<std::size_t>(line.size(), 1008);
    return link.SendDataNotice(0, line.data(), static_cast<std::uint16_t>(len)) && ok;
}

}  // namespace uimain
