/*
 * Stands in for the station's main window in tests: it records the messages a production flow
 * sends and can turn a recorded step back into a message. The window lives on a thread of its own,
 * where Handle copies the data behind each message's pointers into lists guarded by one mutex.
 * Tests read those lists as snapshots from their own thread, or set hooks that run on the window's
 * thread. Replay goes the other way and rebuilds the pointers over fresh copies of the recorded
 * bytes.
 */
#include "tests/support/RecordingMainWindow.h"

#include <cstring>
#include <future>

#include "common/ErrorCode.h"
#include "common/UIProcessMSG.h"
#include "production/ProgressReport.h"

namespace testsupport {

namespace {

// What a scan report's slots point at, in bytes (the lists go by their counts).
constexpr std::size_t kScanSlotSizes[MP_SCAN_SLOTS] = {32, 0, 0, 512, 128, 16, 16, 64, 220 + 3160, 16};

}  // namespace

// The message points into the copies in Held, so it is valid only while the returned step, or
// another holder of held, lives. Bytes that were not recorded become null or 0: a payload of a
// kind DataSize does not know is replayed as no payload.
ReplayedStep Replay(const RecordedStep& step) {
    struct Held {
        std::vector<BYTE> data;
        std::vector<std::vector<BYTE>> slots;
        std::vector<BYTE> resultRec, resultValue;
    };
    auto h = std::make_shared<Held>();
    h->data = step.data;
    h->slots = step.slotBytes;
    h->resultRec = step.resultRecBytes;
    h->resultValue = step.resultValueBytes;
    ReplayedStep r;
    r.msg.nStepKind = step.kind;
    r.msg.byDisk = step.disk;
    r.msg.nFlag = step.flag;
    r.msg.pData = h->data.empty() ? nullptr : h->data.data();
    r.msg.pResultRec = h->resultRec.empty() ? nullptr : h->resultRec.data();
    r.msg.nResultValue = h->resultValue.empty() ? 0 : reinterpret_cast<std::intptr_t>(h->resultValue.data());
    // The copied block still holds the sender's addresses, so each slot is pointed at its own
    // copy. A slot recorded with no bytes, such as a bad-block list with a count of 0, becomes
    // null even if the sender's pointer was not.
    if (step.kind == MP_STEP_SCAN && !h->data.empty()) {
        auto* block = reinterpret_cast<MpScanBlock*>(h->data.data());
        for (std::size_t i = 0; i < MP_SCAN_SLOTS; ++i)
            block->apSlot[i] = i < h->slots.size() && !h->slots[i].empty() ? h->slots[i].data() : nullptr;
    }
    r.progress = {step.duration, step.start, step.end, 0};
    r.held = h;
    return r;
}

// Reads a fixed-size text field up to its first NUL, or up to the end of the field or data if
// there is none. With 20 bytes of data, offset 4 and len 32 look at 16 bytes; an offset at or past
// the end gives an empty text.
std::string RecordedStep::Text(std::size_t offset, std::size_t len) const {
    if (offset >= data.size()) return {};
    len = std::min(len, data.size() - offset);
    const char* p = reinterpret_cast<const char*>(data.data() + offset);
    return std::string(p, strnlen(p, len));
}

// The size to copy comes from the kind alone, as the message carries no length. 0 means the layout
// is unknown and the payload is not copied. Kinds with a block of their own are matched before the
// range check for plain text blocks.
std::size_t CRecordingMainWindow::DataSize(std::int32_t kind) {
    switch (kind) {
        case MP_STEP_START:
        case MP_STEP_QC_START:
        case MP_STEP_UPDATE_START:
            return sizeof(MpStartBlock);
        case MP_STEP_SCAN:
            return sizeof(MpScanBlock);
        case MP_STEP_BOOT:
            return sizeof(MpBootBlock);
        case MP_STEP_TABLE:
            return sizeof(MpTableBlock);
        case MP_STEP_WRITE_TABLE:
            return sizeof(MpWriteTableBlock);
        case MP_STEP_RESULT:
            return sizeof(MpResultBlock);
        default:
            return kind >= MP_STEP_QC_BASIS && kind <= MP_STEP_WRITE_TABLE_DONE ? sizeof(MpTextBlock) : 0;
    }
}

// The thread starts in the body, when the members Handle uses are already constructed. The
// constructor then waits for the handle, so the window exists before it is made the main window.
CRecordingMainWindow::CRecordingMainWindow() {
    std::promise<HWND> made;
    std::future<HWND> handle = made.get_future();
    m_thread = std::thread([this, &made] {
        HWND hwnd = plat::CreateMessageWindow(
            [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return Handle(h, msg, w, l); });
        made.set_value(hwnd);
        MSG msg;
        while (plat::GetMessageA(&msg, nullptr, 0, 0)) plat::DispatchMessageA(&msg);
        plat::DestroyWindow(hwnd);
    });
    m_hWnd = handle.get();
    plat::SetMainWindow(m_hWnd);
}

// The main window is cleared only if it is still this one, so another window set meanwhile stays
// in place. The join must come before the members are destroyed, because Handle uses them on the
// other thread.
CRecordingMainWindow::~CRecordingMainWindow() {
    if (plat::GetMainWindow() == m_hWnd) plat::SetMainWindow(nullptr);
    // WM_QUIT through the window's own queue ends the loop on its thread.
    plat::PostMessageA(m_hWnd, WM_QUIT, 0, 0);
    if (m_thread.joinable()) m_thread.join();
}

// Runs on the window's thread. Returns 1 for a message it recorded and 0 for any other.
LRESULT CRecordingMainWindow::Handle(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MP_STATUS) {
        const auto* step = reinterpret_cast<const _STR_UI_PROCESS_MSG*>(wParam);
        const auto* range = reinterpret_cast<const _STR_UI_PROGRESS*>(lParam);
        RecordedStep r;
        r.kind = step->nStepKind;
        r.disk = step->byDisk;
        r.flag = step->nFlag;
        // These two keep the raw values as sent; what they point at is copied further down, for
        // the write-table step only.
        r.resultRec = step->pResultRec;
        r.resultValue = step->nResultValue;
        r.duration = range->nFlowValue;
        r.start = range->byStart;
        r.end = range->byEnd;
        // Kept apart from data, which stays empty for a payload of unknown size.
        r.hasData = step->pData != nullptr;
        const std::size_t size = DataSize(r.kind);
        if (step->pData != nullptr && size != 0) {
            const auto* p = static_cast<const BYTE*>(step->pData);
            r.data.assign(p, p + size);
        }
        if (r.kind == MP_STEP_SCAN && step->pData != nullptr) {
            const auto* block = static_cast<const MpScanBlock*>(step->pData);
            // Addresses only, good for telling null from set; the contents are in slotBytes.
            r.slots.assign(block->apSlot, block->apSlot + MP_SCAN_SLOTS);
            if (block->apSlot[0] != nullptr) {
                const auto* s = static_cast<const BYTE*>(block->apSlot[0]);
                r.statistic.assign(s, s + sizeof(_STR_RDT_STATISTIC));
            }
            if (block->apSlot[6] != nullptr) {
                const auto* s = static_cast<const BYTE*>(block->apSlot[6]);
                r.result16.assign(s, s + 16);
            }
            if (block->apSlot[7] != nullptr) {
                const auto* s = static_cast<const BYTE*>(block->apSlot[7]);
                r.cacheReadBack.assign(s, s + 64);
            }
            r.slotBytes.resize(MP_SCAN_SLOTS);
            for (std::size_t i = 0; i < MP_SCAN_SLOTS; ++i) {
                const auto* s = static_cast<const BYTE*>(block->apSlot[i]);
                // The table gives the size of the fixed slots. For the two bad-block lists it is
                // replaced by count times entry size, so the sender's counts must match its lists.
                std::size_t bytes = kScanSlotSizes[i];
                if (i == MP_SCAN_SLOT_NEW_BAD) bytes = block->dwNewBadCount * MP_BAD_BLK_ENTRY_SIZE;
                if (i == MP_SCAN_SLOT_ALL_BAD) bytes = block->dwAllBadCount * MP_BAD_BLK_ENTRY_SIZE;
                if (s != nullptr) r.slotBytes[i].assign(s, s + bytes);
            }
        }
        if (r.kind == MP_STEP_WRITE_TABLE) {
            if (step->pResultRec != nullptr) r.resultRecBytes.assign(step->pResultRec, step->pResultRec + 16);
            if (step->nResultValue != 0) {
                const auto* s = reinterpret_cast<const BYTE*>(step->nResultValue);
                r.resultValueBytes.assign(s, s + 4 * sizeof(DWORD));
            }
        }
        // The hook is copied under the lock and called after it is released, so it may call Steps
        // or SetStepHook without deadlocking. The step is already in the list by then. A slow hook
        // holds up the window's later messages.
        std::function<void(const RecordedStep&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_steps.push_back(r);
            hook = m_stepHook;
        }
        if (hook) hook(r);
        return 1;
    }
    // Both parameters are stored as plain values, and the hook is called outside the lock as for
    // steps.
    if (msg == WM_PORT_DONE || msg == WM_ALL_PORTS_DONE) {
        const RecordedNotice n{msg, wParam, lParam};
        std::function<void(const RecordedNotice&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back(n);
            hook = m_noticeHook;
        }
        if (hook) hook(n);
        return 1;
    }
    if (msg == WM_OUTPUT_DMP) {
        RecordedDump d;
        d.port = static_cast<BYTE>(wParam);
        // The whole error record is copied by value, so the dump does not depend on the sender's
        // memory.
        d.text = *reinterpret_cast<const _STR_ERR_MSG*>(lParam);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dumps.push_back(std::move(d));
        return 1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only messages named through RecordTextsOf count as texts, and their lParam must be a C
    // string or null; null is stored as an empty text. A message registered twice is still
    // recorded once, because the first match returns.
    for (UINT m : m_textMsgs) {
        if (m != msg) continue;
        const char* text = reinterpret_cast<const char*>(lParam);
        m_texts.push_back(RecordedText{msg, wParam, text != nullptr ? std::string(text) : std::string()});
        return 1;
    }
    return 0;
}

// Takes effect for messages handled from now on. The message kinds Handle deals with earlier never
// reach the text list.
void CRecordingMainWindow::RecordTextsOf(UINT msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_textMsgs.push_back(msg);
}

std::vector<RecordedText> CRecordingMainWindow::Texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

// Returns a copy, so the caller can go through it while the window's thread adds more steps.
std::vector<RecordedStep> CRecordingMainWindow::Steps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_steps;
}

std::vector<RecordedStep> CRecordingMainWindow::StepsOf(BYTE disk) const {
    std::vector<RecordedStep> out;
    // Steps takes the lock itself, so it must not be held here. The elements are moved out of that
    // temporary copy, and the recorded list stays whole.
    for (RecordedStep& s : Steps()) {
        if (s.disk == disk) out.push_back(std::move(s));
    }
    return out;
}

std::vector<RecordedDump> CRecordingMainWindow::Dumps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dumps;
}

std::vector<RecordedNotice> CRecordingMainWindow::Notices() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
}

void CRecordingMainWindow::SetNoticeHook(std::function<void(const RecordedNotice&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noticeHook = std::move(hook);
}

// Replaces the previous hook, and an empty function turns it off. A call already under way
// finishes with its own copy of the old one.
void CRecordingMainWindow::SetStepHook(std::function<void(const RecordedStep&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stepHook = std::move(hook);
}

// Empties the records but keeps the hooks and the registered text messages, so recording goes on
// as before.
void CRecordingMainWindow::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.clear();
    m_steps.clear();
    m_dumps.clear();
    m_texts.clear();
}

}  // namespace testsupport
