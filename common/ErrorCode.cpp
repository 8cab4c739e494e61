/*
 * Expands a compact list of index runs into the error table at compile time, and keeps the first
 * and last errors that components and production runs record. A keyed error given to CSSDErrorCode
 * goes through LookupErrNo, is stored as a number and, if it is the first, leads to a message to
 * the main window. Whether that message is sent depends on a process-wide query, shared by all
 * stores behind one mutex, which has to be installed before the first error for the notice to go
 * out.
 */
#include "common/ErrorCode.h"

#include <array>
#include <mutex>

#include "platform/message.h"

namespace {

// The table as runs of consecutive indexes with consecutive numbers, in table
// order.
struct ErrRun {
    std::string_view key;
    WORD firstIndex;
    // Inclusive: a run holds lastIndex - firstIndex + 1 entries.
    WORD lastIndex;
    WORD firstErrNo;
};

constexpr ErrRun kErrRuns[] = {
    {"4KAlgMirrorDataMgr", 1, 13, 8001},
    {"AdvanceDataManage", 1, 5, 8501},
    {"TarqAdvanceDataManage", 1, 11, 8510},
    {"Boot", 1, 27, 8601},
    {"BootFlow", 1, 5, 8701},
    {"CodeManage", 1, 18, 8101},
    {"Envir", 1, 12, 8201},
    // The production flows. Indexes 33, 34, 78, 79, 82-91, 106 and 182-199 are
    // not used; 5082-5091 belong to TarqCMD, so 165-168 moved above 5206 and
    // 169-181 sit four below 5000 + index.
    {"drenvik", 1, 32, 5001},
    {"drenvik", 35, 77, 5035},
    {"drenvik", 80, 81, 5080},
    {"drenvik", 92, 105, 5092},
    {"drenvik", 107, 164, 5107},
    {"drenvik", 165, 168, 5208},
    {"drenvik", 169, 181, 5165},
    {"drenvik", 200, 207, 5200},
    {"OfficialAlg", 1, 53, 7001},
    {"RDT", 1, 15, 8301},
    {"TarqCMD", 1, 10, 5082},
    {"WrTab", 1, 17, 8801},
    // Boot codes added after the table was laid out take the numbers after
    // its last entry.
    {"Boot", 28, 31, 8818},
};

constexpr std::size_t CountEntries() {
    std::size_t n = 0;
    for (auto const& r : kErrRuns) n += static_cast<std::size_t>(r.lastIndex - r.firstIndex + 1);
    return n;
}
// A run added or lengthened without adjusting ERR_CODE_TABLE_SIZE stops the build here; too few
// entries would otherwise leave blank ones with number 0 at the end of the table.
static_assert(CountEntries() == ERR_CODE_TABLE_SIZE, "the error table has 364 entries");

constexpr std::array<_STR_ERR_CODE_ITEM, ERR_CODE_TABLE_SIZE> BuildTable() {
    std::array<_STR_ERR_CODE_ITEM, ERR_CODE_TABLE_SIZE> table{};
    std::size_t n = 0;
    for (auto const& r : kErrRuns) {
        for (WORD i = r.firstIndex; i <= r.lastIndex; ++i) {
            // For example, drenvik index 170 falls in the run 169-181 and gets 5165 + (170 - 169)
            // = 5166.
            table[n++] = _STR_ERR_CODE_ITEM{r.key, i, static_cast<WORD>(r.firstErrNo + (i - r.firstIndex))};
        }
    }
    return table;
}

constexpr std::array<_STR_ERR_CODE_ITEM, ERR_CODE_TABLE_SIZE> kErrTable = BuildTable();

// A function-local static is built on first use, so a query can be installed even while other
// static objects are being initialised.
std::mutex& QueryMutex() {
    static std::mutex m;
    return m;
}

OutputDmpQuery& Query() {
    static OutputDmpQuery q;
    return q;
}

}  // namespace

std::span<const _STR_ERR_CODE_ITEM> GetErrCodeTable() {
    return kErrTable;
}

WORD LookupErrNo(std::string_view key, WORD index) {
    for (auto const& e : kErrTable) {
        if (e.wIndex == index && e.strModuleKey == key) return e.wErrNo;
    }
    return ERR_NO_NOT_IN_TABLE;
}

void SetOutputDmpQuery(OutputDmpQuery query) {
    std::lock_guard<std::mutex> lk(QueryMutex());
    Query() = std::move(query);
}

bool IsOutputDmpEnabled() {
    OutputDmpQuery q;
    {
        std::lock_guard<std::mutex> lk(QueryMutex());
        // The query is copied under the lock but called after its release, so a slow query holds
        // up no other thread and may itself call SetOutputDmpQuery without deadlock.
        q = Query();
    }
    return q ? q() : false;
}

// ---- CErrorCode -------------------------------------------------------------

CErrorCode::~CErrorCode() = default;

void CErrorCode::SetErrorCode(short code) {
    m_sLastErrCode = code;
    // Codes 0, 5, 7 in turn leave 5 as the first and 7 as the last; the keys are untouched by this
    // form.
    if (m_sFirstErrCode == 0) m_sFirstErrCode = code;
}

void CErrorCode::SetErrorCode(std::string key, short code) {
    m_sLastErrCode = code;
    m_strLastErrKey = key;
    if (m_sFirstErrCode == 0) {
        m_sFirstErrCode = code;
        m_strFirstErrKey = std::move(key);
    }
}

short CErrorCode::GetFirstErrorCode() const {
    return m_sFirstErrCode;
}

short CErrorCode::GetLastErrorCode() const {
    return m_sLastErrCode;
}

std::string CErrorCode::GetFirstErrorKey() const {
    return m_strFirstErrKey;
}

// ---- CSSDErrorCode ----------------------------------------------------------

CSSDErrorCode::CSSDErrorCode(BYTE port, std::string text) : m_byPort(port), m_strErrMsg(std::move(text)) {}

CSSDErrorCode::~CSSDErrorCode() = default;

void CSSDErrorCode::SetErrorCode(std::string key, short index) {
    // The pairs of the table are unique, so at most one entry matches.
    auto const number = static_cast<short>(LookupErrNo(key, static_cast<WORD>(index)));
    m_sLastErrNo = number;
    if (m_sFirstErrNo == 0) {
        // Set before the notice goes out, so an error recorded while the message is being handled
        // does not send a second one.
        m_sFirstErrNo = number;
        NotifyFirstError();
    }
}

short CSSDErrorCode::GetFirstErrorCode() const {
    return m_sFirstErrNo;
}

short CSSDErrorCode::GetLastErrorCode() const {
    return m_sLastErrNo;
}

std::string CSSDErrorCode::GetText() const {
    return m_strErrMsg;
}

void CSSDErrorCode::SetUnnamedError(std::string words) {
    if (m_strUnnamedError.empty()) m_strUnnamedError = std::move(words);
}

void CSSDErrorCode::NotifyFirstError() {
    // The port is tested first, so a store without a port never runs the query.
    if (m_byPort == 255 || !IsOutputDmpEnabled()) return;
    HWND const mainWnd = plat::GetMainWindow();
    if (!mainWnd) return;  // no main window: the notice is lost
    // Blocks until the main window has handled it; the text stays put meanwhile.
    plat::SendMessageA(mainWnd, WM_OUTPUT_DMP, static_cast<WPARAM>(m_byPort), reinterpret_cast<LPARAM>(&m_strErrMsg));
}
