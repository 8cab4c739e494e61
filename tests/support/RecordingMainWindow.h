// A main window for tests of the production flows: it runs on a thread of its
// own (as the operator program's window does), is made the process's main
// window, and records every WM_MP_STATUS (the step record decoded, its
// progress range and a copy of its data block) and WM_OUTPUT_DMP it gets,
// and the thread manager's WM_PORT_DONE and WM_ALL_PORTS_DONE in the order
// they came.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/UIProcessMSG.h"
#include "platform/message.h"
#include "platform/wintypes.h"

namespace testsupport {

struct RecordedStep {
    std::int32_t kind = 0;
    BYTE disk = 0;
    std::int32_t flag = 0;
    const BYTE* resultRec = nullptr;
    std::intptr_t resultValue = 0;
    std::int32_t duration = 0;  // of the progress range
    BYTE start = 0;
    BYTE end = 0;
    bool hasData = false;
    std::vector<BYTE> data;  // the kind's data block, copied while the sender waited
    // Kind 1: the ten slots, and the 32-byte statistic slot 0 pointed at.
    std::vector<const void*> slots;
    std::vector<BYTE> statistic;
    // Kind 1: the 16-byte result record of slot 6 and the 64-byte cache
    // read-back result of slot 7, when given.
    std::vector<BYTE> result16;
    std::vector<BYTE> cacheReadBack;
    // Kind 1: the bytes behind every slot (the lists by their counts), empty
    // for a slot without data. Kind 5: the 16-byte result record and the
    // four counters the result value points at.
    std::vector<std::vector<BYTE>> slotBytes;
    std::vector<BYTE> resultRecBytes;
    std::vector<BYTE> resultValueBytes;

    // The NUL-terminated text at an offset of the data block.
    std::string Text(std::size_t offset, std::size_t len) const;
};

// The recorded step as a notice again, its data blocks pointing into its own
// copies, for replaying a recorded run into the operator program's page.
struct ReplayedStep {
    _STR_UI_PROCESS_MSG msg{};
    _STR_UI_PROGRESS progress{};
    std::shared_ptr<void> held;
};
ReplayedStep Replay(const RecordedStep& step);

// A message whose lParam is a NUL-terminated text.
struct RecordedText {
    UINT msg = 0;
    WPARAM wParam = 0;
    std::string text;
};

struct RecordedDump {
    BYTE port = 0;
    std::string text;
};

// WM_PORT_DONE or WM_ALL_PORTS_DONE.
struct RecordedNotice {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class CRecordingMainWindow {
public:
    // Starts the window's thread and makes the window the main window.
    CRecordingMainWindow();
    // Stops the thread; the main window is reset when it still is this one.
    ~CRecordingMainWindow();
    CRecordingMainWindow(const CRecordingMainWindow&) = delete;
    CRecordingMainWindow& operator=(const CRecordingMainWindow&) = delete;

    HWND Handle() const { return m_hWnd; }
    std::vector<RecordedStep> Steps() const;
    // The steps whose disk byte is disk.
    std::vector<RecordedStep> StepsOf(BYTE disk) const;
    std::vector<RecordedDump> Dumps() const;
    // Messages of id msg are recorded from now on as texts (lParam).
    void RecordTextsOf(UINT msg);
    std::vector<RecordedText> Texts() const;
    std::vector<RecordedNotice> Notices() const;
    // Runs inside the handler of each WM_PORT_DONE/WM_ALL_PORTS_DONE, after
    // it was recorded, on the window's thread (set it before the notices come).
    void SetNoticeHook(std::function<void(const RecordedNotice&)> hook);
    // Runs inside the handler of each WM_MP_STATUS, after it was recorded, on
    // the window's thread while the flow waits for the answer: the moment
    // between two steps.
    void SetStepHook(std::function<void(const RecordedStep&)> hook);
    void Clear();

    // The byte size of the data block a step kind carries (0: none).
    static std::size_t DataSize(std::int32_t kind);

private:
    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    mutable std::mutex m_mutex;
    std::vector<RecordedStep> m_steps;
    std::vector<RecordedDump> m_dumps;
    std::vector<UINT> m_textMsgs;
    std::vector<RecordedText> m_texts;
    std::vector<RecordedNotice> m_notices;
    std::function<void(const RecordedNotice&)> m_noticeHook;
    std::function<void(const RecordedStep&)> m_stepHook;
    HWND m_hWnd = nullptr;
    std::thread m_thread;
};

}  // namespace testsupport
