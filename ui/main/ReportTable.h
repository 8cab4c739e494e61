// The result reports of a batch: CSV files of one line per drive, one file per
// stage table (K1, K2 with K2_RDT, K3), written in code page 936 with CR LF.
//
// Threads: every call is made on the window thread, which only snapshots the
// row and queues the file work; one writer thread (CReportWriter) shared by
// the page's tables appends rows and sorts files in the order the calls were
// made, so a sort sees every row queued before it. A report line holds one
// field per column, each followed by ","; cells are quoted where they hold a
// separator, and defused where a spreadsheet would take them as a formula.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/CsvText.h"
#include "common/SettingRecords.h"
#include "platform/threadsafety.h"
#include "platform/wintypes.h"

class CCommunicateLink;
struct _STR_DISK_PARAM;

namespace uimain {

// The file a table writes, as the writer thread keeps it. Between rows the
// file stays open (every row flushed), until rows go to another file, the
// file is sorted, or the table goes.
struct CReportFile {
    CReportFile() = default;
    ~CReportFile();
    CReportFile(const CReportFile&) = delete;
    CReportFile& operator=(const CReportFile&) = delete;
    void Close() REQUIRES(mutex);

    plat::Mutex mutex;
    int runningNumber GUARDED_BY(mutex) = 1;     // the "序号" of the next row
    std::string lastFile GUARDED_BY(mutex);      // station path of the last file written
    std::string folderOf GUARDED_BY(mutex);      // the station folder whose host path is cached
    std::string hostFolder GUARDED_BY(mutex);
    std::FILE* open GUARDED_BY(mutex) = nullptr; // lastFile, open for appending
};

// One row to append: its cells, the header a new file starts with, and the
// column that takes the running number (-1: none).
struct CReportRowJob {
    std::shared_ptr<CReportFile> file;
    std::string path;
    std::shared_ptr<const std::string> header;
    std::vector<std::string> cells;
    int seqColumn = -1;
};

// Runs queued jobs one at a time, in the order they were posted. Rows queued
// one after another for the same file are appended with one open and one
// write, so a batch of ports ending together costs one file operation.
class CReportWriter {
public:
    CReportWriter();
    // Runs what is still queued, then ends the thread.
    ~CReportWriter();
    CReportWriter(const CReportWriter&) = delete;
    CReportWriter& operator=(const CReportWriter&) = delete;

    void Post(std::function<void()> job) EXCLUDES(m_mutex);
    void PostRow(CReportRowJob row) EXCLUDES(m_mutex);
    // Returns when every job posted before the call has run.
    void Drain() EXCLUDES(m_mutex);

private:
    struct CJob {
        std::function<void()> task;  // empty for a row
        CReportRowJob row;
    };
    void Enqueue(CJob job) EXCLUDES(m_mutex);
    void Run() EXCLUDES(m_mutex);

    plat::Mutex m_mutex;
    std::condition_variable m_cv;       // the writer waits here for jobs
    std::condition_variable m_doneCv;   // Drain waits here
    std::deque<CJob> m_jobs GUARDED_BY(m_mutex);
    std::uint64_t m_posted GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_done GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_drainTarget GUARDED_BY(m_mutex) = 0;  // the highest count a Drain waits for
    bool m_idle GUARDED_BY(m_mutex) = false;              // the writer waits for work
    bool m_stop GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

// A report line's cells are written as every other CSV field.
using ::CsvCell;

// The PC's host name ("" when it cannot be read).
std::string ReportHostName();

class CReportTable {
public:
    explicit CReportTable(std::shared_ptr<CReportWriter> writer, std::string hostName = ReportHostName());
    CReportTable(const CReportTable&) = delete;
    CReportTable& operator=(const CReportTable&) = delete;

    // Appends a column title unless the titles are fixed.
    void AddTitle(const std::string& title);
    // Fixes the titles and makes an empty row for every port below portCount
    // that has none (its "电脑名称" cell the host name). Returns 0.
    int Build(int portCount);
    bool IsBuilt() const { return m_fixed; }
    const std::vector<std::string>& Titles() const { return m_titles; }
    // Stores the value under the column with exactly that title; an unknown
    // title or port does nothing.
    void SetCell(int port, const std::string& title, const std::string& value);
    std::string Cell(int port, const std::string& title) const;
    // Queues the port's row for appending to the file at path (a station
    // path) and empties the row. The file gets the header line first when it
    // does not exist yet, and the "序号" numbering starts again at 1 with it.
    void WriteRow(int port, const std::string& path);
    // Queues sorting the data lines of the last file written by the column
    // with that title (the previous sort column when no column has it).
    void SortFile(const std::string& title);
    // The last file written, once the writer has caught up (Drain).
    std::string LastFile() const;

private:
    int ColumnOf(const std::string& title) const;
    void EmptyRow(std::vector<std::string>& row) const;

    std::shared_ptr<CReportWriter> m_writer;
    std::string m_hostName;
    std::vector<std::string> m_titles;
    bool m_fixed = false;
    std::map<int, std::vector<std::string>> m_rows;
    std::size_t m_sortColumn = 0;
    std::shared_ptr<const std::string> m_header;  // made when the titles are fixed
    // Touched by the writer's jobs only (LastFile aside).
    std::shared_ptr<CReportFile> m_file;
};

// ---- cells ----

// "Flash型号": the third ","-field of FLASH_SELECT up to and including its
// first ")"; empty when it has none or there are fewer than three fields.
std::string FlashModelFromSelect(const std::string& flashSelect);
// "Plane Mode" by the low byte of PLANE_NUM.
std::string PlaneModeText(BYTE planeNum);
// "容量(GB)" from the tile's capacity text ("Capacity:256GB" gives "275G");
// empty when the text holds no "G".
std::string CapacityCell(const std::string& tileCapacityText);
// "坏块" from the tile's total-bad text ("TB:47(LB:4)(DB:5)" gives "47").
std::string BadBlockCell(const std::string& tileTotalBadText);
// "备注": empty on pass; else "<code>:" and the error text after its last ":"
// without its last character, or for a run the operator stopped, "<code>:"
// and kStoppedByOperator.
std::string RemarkCell(bool passed, WORD errorCode, const std::string& errorText, bool stopped = false);
std::string ReferenceModeText(DWORD refMode, const char* otherwise);
std::string TestModeText(BOOL erase, BOOL program, BOOL read);
std::string RwSequenceText(DWORD sequence);
// The part of the program's version text after its second-to-last ".".
std::string VersionTail(const std::string& version);

// The RDT result of a port as the end-of-run handler stores it.
struct CRdtReportResult {
    _STR_RDT_PARAM head{};
    std::array<BYTE, 3160> detail{};
};

// Everything one report row needs, gathered by the page at the end of a run.
struct CReportRowInput {
    std::string stage;  // "K1", "K2", "K3" or another tag
    std::string sampleNo;
    std::string materialType, testPcNo, hubNo, rackNo, relayNo, dependMaterials;
    std::string flashSelect;  // FLASH_SELECT
    std::string flashId;      // the record's first valid flash ID
    BYTE channels = 0;
    BYTE ces = 0;
    BYTE planeNum = 0;       // PLANE_NUM
    DWORD runSeconds = 0;    // the port's run-time counter
    std::string capacityText;  // the tile's capacity line
    std::string totalBadText;  // the tile's total-bad line
    bool passed = false;
    bool stopped = false;  // the operator stopped the run
    WORD errorCode = 0;
    std::string errorText;
    _STR_RDT_PARAM rdtParam{};  // the settings' RDT parameters (K1)
    const CRdtReportResult* rdtResult = nullptr;  // K2: the port's result, if any
};

// What the report prefix is made from.
struct CReportPrefixInput {
    bool moveLogTo = false;   // MOVE_LOG_TO: without it there are no reports
    std::string moveLogPath;  // MOVE_LOG_PATH
    std::string version;      // main version "." sub version
    std::time_t now = 0;      // local time of the prefix

    // MOVE_LOG_TO, MOVE_LOG_PATH and the program's version from the settings.
    static CReportPrefixInput FromSettings(std::time_t now);
};

// A row's cells from the settings: FLASH_SELECT, PLANE_NUM and the RDT parameters.
void FillReportSettings(CReportRowInput& in);
// A row's cells from the port's record: its first valid flash ID and its
// channel and CE counts.
void FillReportRecord(const _STR_DISK_PARAM& rec, CReportRowInput& in);

// The page's four tables and the batch's report prefix.
class CReportTables {
public:
    explicit CReportTables(std::string hostName = ReportHostName());
    CReportTables(const CReportTables&) = delete;
    CReportTables& operator=(const CReportTables&) = delete;

    // Builds the stage's tables (nothing without MOVE_LOG_TO). A new batch (no port running) gets a new
    // prefix, and its folder is made; a start during a batch keeps the
    // batch's prefix, so the whole batch goes into one file per table.
    void Setup(const std::string& stage, int portCount, bool anyPortRunning, const CReportPrefixInput& prefix)
        EXCLUDES(m_reportLock);
    std::string Prefix() const EXCLUDES(m_reportLock) {
        plat::MutexLock lock(m_reportLock);
        return m_prefix;
    }

    // Fills and queues the stage's rows of one port. False (nothing written)
    // without MOVE_LOG_TO, MOVE_LOG_PATH or sample number, or for a stage
    // without reports.
    bool WriteRow(int port, const CReportRowInput& in, const CReportPrefixInput& prefix) EXCLUDES(m_reportLock);
    // Sorts the K2 and K3 files by sample number once all ports are done.
    void SortBatch();
    // Sorts the stage's files by sample number once all ports are done: K1;
    // K2 and K2_RDT; K3. Other stages have none.
    void SortStage(const std::string& stage);
    // Waits until the writer has done everything queued so far.
    void Flush() { m_writer->Drain(); }

    CReportTable& K1() { return m_k1; }
    CReportTable& K2() { return m_k2; }
    CReportTable& K2Rdt() { return m_k2Rdt; }
    CReportTable& K3() { return m_k3; }

private:
    void MakePrefix(const CReportPrefixInput& in) REQUIRES(m_reportLock);

    // The page's report lock: a batch's prefix is made under it, by its
    // setup or by the first row of a batch that had none.
    mutable plat::Mutex m_reportLock;
    std::string m_hostName;
    std::shared_ptr<CReportWriter> m_writer;
    CReportTable m_k1, m_k2, m_k2Rdt, m_k3;
    std::string m_prefix GUARDED_BY(m_reportLock);
};

// The remote result line of a finished drive.
struct CResultSummaryInput {
    int port = 255;              // the record's port, 255 when none
    std::string instanceId;      // the watcher's location key, "ERR" when missing
    BYTE disk = 0;
    std::string flashId;
    std::string flashName;       // of the drive's flash configuration
    std::string stage;
    std::string rdtTitles, rdtValues;  // K2: the RDT result columns when available
    std::string tileInfo;              // K1: the drive's tile information text
    std::string controller;
    const BYTE* udp = nullptr;         // the drive's 8296-byte parameter block
    DWORD rdtBadBlockCount = 0;
    int errorCode = 0;
    bool passed = false;
    std::time_t now = 0;
};
constexpr std::size_t UDP_BLOCK_SIZE = 8296;

// The title line and the value line, joined by CR LF.
std::string BuildResultSummary(const CResultSummaryInput& in);
// Sends the line to the link's peers as a data notice (value 0), after the
// port number (value 5) when the drive failed. Nothing without a parameter
// block. False when a send failed.
bool SendResultSummary(CCommunicateLink& link, const CResultSummaryInput& in);

}  // namespace uimain
