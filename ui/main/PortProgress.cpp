/*
 * Turns the step notices of a run into tile texts and a bar range, and drives two polled timers
 * per port that move the bar and count the run time. A start notice (kind 0 or 29) arms the timers
 * in OnMpStatus; later notices set where the bar stands and how far it may creep. Poll compares
 * the deadlines with the clock and calls AdvanceTileProgress and UpdateRunTime, so nothing moves
 * unless the owner keeps calling it. Work outside the tile, such as detail windows and link steps,
 * is not done here but returned to the caller in CNoticeEffects.
 */
#include "ui/main/PortProgress.h"

#include <cstring>

#include "platform/clock.h"
#include "production/ProgressReport.h"
#include "ui/main/Language.h"
#include "ui/main/TextFormat.h"

namespace uimain {

namespace {

// A text field of a payload block, bounded by the field's size.
std::string FieldText(const void* data, std::size_t offset, std::size_t size) {
    // A notice without payload gives an empty text, so the callers need no null test of their own.
    if (data == nullptr) return std::string();
    const char* p = static_cast<const char*>(data) + offset;
    return std::string(p, strnlen(p, size));
}

// Payload texts by kind, with the size of the reporter's field.
constexpr std::size_t START_TEXT_LEN = sizeof(MpStartBlock::szText);
constexpr std::size_t SERIAL_TEXT_LEN = sizeof(MpWriteTableBlock::szSerial);
constexpr std::size_t RECORD_TEXT_OFFSET = offsetof(MpTextBlock, szText);
constexpr std::size_t RECORD_TEXT_LEN = sizeof(MpTextBlock::szText);
constexpr std::size_t FREE_TEXT_LEN = 260;  // kind 253: a text of the flow's own

// A null result means the kind has no success text, and the step line is then left to the switch
// in OnMpStatus.
const char* SuccessText(std::int32_t kind) {
    switch (kind) {
    case 1: return "Scan Success";
    case 2: return "Build boot Success";
    case 3: return "Build tables Success";
    case 4: return "Download code Success";
    case 5: return "Write Tables Success";
    case 8: return "Format Success";
    case 37: return "Find boot point Success";
    case 38: return "Build boot tables Success";
    case 39: return "Build table Success";
    case 40: return "Write Tables Success";
    case 41: return "Update USB FW Success";
    default: return nullptr;
    }
}

}  // namespace

CProgressTexts CProgressTexts::Read(CLanguage& language) {
    CProgressTexts t;
    t.status = language.GetText("STATUS");
    t.inProduction = language.GetText("IN_PRODUCTION");
    t.qcTest = language.GetText("QC_TEST");
    t.capacity = language.GetText("CAPACITY");
    t.serialNo = language.GetText("SERIAL_NO");
    t.mpTime = language.GetText("MP_TIME");
    return t;
}

CPortProgress::CPortProgress(TileFn tiles, plat::IClock* clock) : m_tiles(std::move(tiles)), m_clock(clock) {}

// A clock passed to the constructor replaces the platform clock, so the timers can run on a time
// the owner controls.
std::uint64_t CPortProgress::Now() const { return m_clock ? m_clock->NowMs() : plat::NowMs(); }

CNoticeEffects CPortProgress::OnMpStatus(int port, const _STR_UI_PROCESS_MSG& msg, const _STR_UI_PROGRESS& progress,
                                         const CProgressTexts& texts) {
    CNoticeEffects fx;
    // Result notices, ports out of range and ports without a tile return with the effects
    // untouched, so handled is not set for them.
    if (port < 0 || port >= PAGE_MAX_PORTS || msg.nStepKind == MP_STEP_RESULT) return fx;
    ui::CProgressEdit* tile = m_tiles ? m_tiles(port) : nullptr;
    if (tile == nullptr) return fx;
    ui::CProgressEdit& t = *tile;
    CPort& p = m_ports[Index(port)];
    const std::int32_t kind = msg.nStepKind;
    const bool ok = msg.nFlag != 0;
    // Read before the bar is moved at the end, so the step line first shows the old position; the
    // next bar tick rewrites the number.
    const int v = static_cast<int>(t.m_nProgress);
    fx.handled = true;

    if (const char* success = SuccessText(kind); ok && success) t.m_strStep = Printf("%s:%d%%", success, v);
    switch (kind) {
    case 0:
    case 29:
        t.m_strStatus = texts.status + ":" + (kind == 0 ? texts.inProduction : texts.qcTest);
        t.m_strStep = Printf("%s:%d%%", FieldText(msg.pData, 0, START_TEXT_LEN).c_str(), v);
        t.m_strCapacity.clear();
        t.m_strFlash.clear();
        t.m_strFlashId.clear();
        t.m_strSerialNo.clear();
        t.m_strBadBlock.clear();
        t.m_strTotalBad.clear();
        // This text is cleared by a kind 0 start only; a kind 29 start keeps what the tile already
        // shows.
        if (kind == 0) t.m_strTCount.clear();
        p.mpTimeLabel = texts.mpTime;
        // The tick base is in units of 10 ms: 100 ticks take that many seconds.
        StartTimers(port, static_cast<DWORD>(progress.nFlowValue) * 10u);
        fx.timersStarted = true;
        fx.detail = CNoticeEffects::DETAIL_DISK_PARAM;
        break;
    case 1:
        fx.detail = CNoticeEffects::DETAIL_MP_RESULT;
        fx.linkStep = 1;
        fx.remoteResultW = 0;
        fx.remoteResultL = ok ? 1 : 0;
        break;
    case 2:
        // Only a failed step carries the value to show: a WORD at byte 2 of the payload, copied
        // out bytewise so that alignment does not matter.
        if (!ok && msg.pData != nullptr) {
            fx.detail = CNoticeEffects::DETAIL_BOOT_VALUE;
            std::memcpy(&fx.bootValue, static_cast<const BYTE*>(msg.pData) + 2, sizeof(WORD));
        }
        fx.linkStep = 2;
        break;
    case 3: {
        DWORD sectors = 0;
        if (msg.pData != nullptr) std::memcpy(&sectors, msg.pData, sizeof(sectors));
        // 2097152 sectors of 512 bytes make one GB, and the division rounds down: 500118192
        // sectors show as 238GB. Without a payload the count stays 0 and the tile shows 0GB.
        t.m_strCapacity = Printf("%s:%dGB", texts.capacity.c_str(), static_cast<int>(sectors / 2097152u));
        p.capacitySectors = sectors;
        fx.detail = CNoticeEffects::DETAIL_MP_STATUS;
        // Link steps are numbered apart from the notice kinds: kind 3 reports step 4, and kind 8
        // reports step 7.
        fx.linkStep = 4;
        break;
    }
    case 5:
        t.m_strSerialNo = texts.serialNo + ":" + FieldText(msg.pData, 0, SERIAL_TEXT_LEN);
        t.m_strFlashId.clear();
        fx.detail = CNoticeEffects::DETAIL_FLASH_ID_INFO;
        fx.linkStep = 5;
        fx.remoteResultW = 2;
        fx.remoteResultL = ok ? 1 : 0;
        break;
    case 8:
        fx.linkStep = 7;
        break;
    case 30:
    case 31:
    case 32:
        // These texts are shown whether or not the step succeeded, since the kinds have no entry
        // in SuccessText.
        t.m_strStep = Printf("%s:%d%%", FieldText(msg.pData, RECORD_TEXT_OFFSET, RECORD_TEXT_LEN).c_str(), v);
        break;
    case 253:
        t.m_strStep = Printf("%s:%d%%", FieldText(msg.pData, 0, FREE_TEXT_LEN).c_str(), v);
        break;
    default:
        break;
    }

    // The step's share of the bar; a range that runs backwards changes nothing.
    if (progress.byStart <= progress.byEnd) {
        // The bar jumps to the start of the range and the ticks carry it to the end: for 10 to 30
        // it stands at 10 and reaches 30 after 20 ticks, then waits for the next notice.
        t.m_nProgressTarget = progress.byEnd;
        if (progress.byStart == 0) {
            p.progressStart = 0;
            t.m_nProgressMax = 100;
        }
        t.m_nProgress = progress.byStart;
    }
    return fx;
}

void CPortProgress::AdvanceTileProgress(int port) {
    ui::CProgressEdit* tile = m_tiles ? m_tiles(port) : nullptr;
    if (tile == nullptr) return;
    ui::CProgressEdit& t = *tile;
    if (t.m_nProgress < t.m_nProgressTarget) ++t.m_nProgress;
    // The last colon is used because the step text itself may contain colons. "Scan Success:12%"
    // becomes "Scan Success:13%"; a text without a colon is left as it is.
    const std::size_t colon = t.m_strStep.rfind(':');
    if (colon != std::string::npos)
        t.m_strStep = t.m_strStep.substr(0, colon) + Printf(":%d%%", static_cast<int>(t.m_nProgress));
}

void CPortProgress::UpdateRunTime(int port) {
    if (port < 0 || port >= PAGE_MAX_PORTS) return;
    CPort& p = m_ports[Index(port)];
    // The test comes before the increment, so with a limit of 60 the callback fires on the 62nd
    // tick, when the count is 61. stopMark keeps it to one call until StartTimers clears it, and a
    // limit of 0 turns the check off.
    if (m_limitSeconds != 0 && p.runSeconds > m_limitSeconds && !p.stopMark) {
        p.stopMark = true;
        if (m_overTime) m_overTime(port);
    }
    ++p.runSeconds;
    ui::CProgressEdit* tile = m_tiles ? m_tiles(port) : nullptr;
    if (tile == nullptr) return;
    // Minutes wrap at 60, so 3725 seconds show as 02:05; the full count stays in runSeconds.
    tile->m_strMpTime = Printf("%s:%02d:%02d", p.mpTimeLabel.c_str(), static_cast<int>(p.runSeconds / 60 % 60),
                               static_cast<int>(p.runSeconds % 60));
    tile->m_bRepaint = 1;
    tile->Invalidate();
}

// Both first ticks fall one full period after the start. The run time is not reset here but in
// StopTimers.
void CPortProgress::StartTimers(int port, DWORD progressPeriodMs) {
    CPort& p = m_ports[Index(port)];
    const std::uint64_t now = Now();
    p.running = true;
    p.stopMark = false;
    p.progressPeriodMs = progressPeriodMs;
    p.nextProgressMs = now + progressPeriodMs;
    p.nextRunTimeMs = now + RUN_TIME_TICK_MS;
}

void CPortProgress::StopTimers(int port) {
    CPort& p = m_ports[Index(port)];
    p.running = false;
    // The count is lost at this point, so whoever needs the run time must take it before stopping
    // the timers.
    p.runSeconds = 0;
}

bool CPortProgress::TimersRunning(int port) const { return m_ports[Index(port)].running; }

void CPortProgress::Poll() {
    // The time is taken once for all ports, so ticks that fall due during the catch-up wait for
    // the next call.
    const std::uint64_t now = Now();
    for (int port = 0; port < PAGE_MAX_PORTS; ++port) {
        CPort& p = m_ports[Index(port)];
        // Each timer catches up on the ticks it missed, the earlier one first,
        // as a window's timers would have fired them.
        while (p.running) {
            // A period of 0 means no bar timer; without this test its deadline would never pass
            // now and the loop would not end.
            const bool progressDue = p.progressPeriodMs != 0 && p.nextProgressMs <= now;
            const bool runTimeDue = p.nextRunTimeMs <= now;
            if (!progressDue && !runTimeDue) break;
            if (progressDue && (!runTimeDue || p.nextProgressMs <= p.nextRunTimeMs)) {
                // The deadline moves by one period from its old value, not from now, so late
                // polling causes no drift: with 300 ms, a poll 1000 ms after the start gives ticks
                // for 300, 600 and 900, and the next is due at 1200.
                p.nextProgressMs += p.progressPeriodMs;
                AdvanceTileProgress(port);
            } else {
                // Moved before the call, because the over-time callback may stop or restart the
                // port's timers; the loop then sees the new state on its next pass.
                p.nextRunTimeMs += RUN_TIME_TICK_MS;
                UpdateRunTime(port);
            }
        }
    }
}

}  // namespace uimain
