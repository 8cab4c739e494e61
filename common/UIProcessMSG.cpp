#include "common/UIProcessMSG.h"

#include "platform/clock.h"

CUIProcessMSG::~CUIProcessMSG() = default;

void CUIProcessMSG::CalcProgressRange(int kind, _STR_UI_PROGRESS* progress) const {
    if (kind == 27 || kind == 28) kind = 0;
    BYTE sum = 0;
    std::size_t i = 0;
    for (; i < UI_STEP_TABLE_SIZE; ++i) {
        sum = static_cast<BYTE>(sum + m_aStepTable[i].byWeight);
        if (m_aStepTable[i].nStepKind == kind) break;
    }
    progress->nFlowValue = m_nFlowValue;
    progress->byStart = sum;
    // The next entry exists only when the walk stopped before the last one;
    // otherwise the range is empty instead of reading past the table.
    progress->byEnd = i + 1 < UI_STEP_TABLE_SIZE ? static_cast<BYTE>(sum + m_aStepTable[i + 1].byWeight) : sum;
    progress->wReserved = 0;
}

void CUIProcessMSG::SendUIMsg(const _STR_UI_PROCESS_MSG* msg) {
    _STR_UI_PROGRESS progress;
    CalcProgressRange(msg->nStepKind, &progress);

    int sleeps = 0;
    while (plat::IsHungAppWindow(m_hWnd)) {
        plat::Sleep(UI_HUNG_WAIT_MS);
        // Still hung after the last sleep or not: production goes on without this report.
        if (++sleeps == UI_HUNG_WAIT_COUNT) return;
    }
    plat::SendMessageA(m_hWnd, WM_MP_STATUS, reinterpret_cast<WPARAM>(msg), reinterpret_cast<LPARAM>(&progress));
}
