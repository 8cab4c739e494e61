// Progress reports of a production flow to the operator program's main window.
//
// Each finished step goes to the window as WM_MP_STATUS: wParam the step
// record the flow's reporting routine filled, lParam a _STR_UI_PROGRESS with
// the part of the progress bar that the step opens. Both live on the sending
// thread's stack; SendMessageA keeps them valid until the window has handled
// the message, and the window copies what it keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/message.h"
#include "platform/wintypes.h"

// The step record. Its first field is the step kind; the reporting routines
// fill the rest, which goes to the window unchanged. The data block's layout
// depends on the kind (production/ProgressReport.h).
struct _STR_UI_PROCESS_MSG {
    std::int32_t nStepKind;
    BYTE byDisk = 0;                     // the port's physical disk number
    const BYTE* pResultRec = nullptr;    // kind 5: the 16-byte per-CE result record
    std::intptr_t nResultValue = 0;      // kind 5: 0, or the address of four u32 SMART raw values
    std::int32_t nFlag = 0;              // pass flag (1 passed, 0 failed) or a count
    const void* pData = nullptr;         // the kind's data block, or none
};

// The progress range sent with every step record.
struct _STR_UI_PROGRESS {
    std::int32_t nFlowValue;  // the flow value of the sender, unchanged
    BYTE byStart;             // percent
    BYTE byEnd;               // percent
    WORD wReserved;           // zero
};
static_assert(sizeof(_STR_UI_PROGRESS) == 8, "_STR_UI_PROGRESS is 8 bytes");
static_assert(offsetof(_STR_UI_PROGRESS, byStart) == 4 && offsetof(_STR_UI_PROGRESS, byEnd) == 5 &&
                  offsetof(_STR_UI_PROGRESS, wReserved) == 6,
              "_STR_UI_PROGRESS layout");

// One step of a flow and its share of the progress bar.
struct _STR_UI_STEP {
    std::int32_t nStepKind;
    BYTE byWeight;  // percent
};

constexpr std::size_t UI_STEP_TABLE_SIZE = 255;

// A report waits this many one-second sleeps for a hung window, then is dropped.
constexpr DWORD UI_HUNG_WAIT_MS = 1000;
constexpr int UI_HUNG_WAIT_COUNT = 6;

class CUIProcessMSG {
public:
    CUIProcessMSG() = default;
    virtual ~CUIProcessMSG();

    // Sends the step record with its progress range to the window and returns
    // when the window has handled it. While the window is hung it sleeps one
    // second at a time; after the sixth sleep the report is dropped.
    void SendUIMsg(const _STR_UI_PROCESS_MSG* msg);

    // The range of the progress bar that a report of kind opens: the start is
    // the (8-bit, wrapping) sum of the weights up to and including the first
    // entry of kind, the end the start plus the weight of the entry after it.
    // Kinds 27 and 28 count as kind 0. A kind the table lacks, or a last entry
    // with no entry after it, gives an empty range at the start.
    void CalcProgressRange(int kind, _STR_UI_PROGRESS* progress) const;

    // Filled by the flow that prepares the object, before its first report.
    std::int32_t m_nFlowValue = 0;  // the flow's expected run time, as the window paces the bar
    _STR_UI_STEP m_aStepTable[UI_STEP_TABLE_SIZE] = {};  // entries after the flow's last step are zero
    HWND m_hWnd = nullptr;  // the main window, from the run's disk record
};
