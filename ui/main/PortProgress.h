// Progress notices of running ports and the two timers of each port: the
// progress timer that moves a tile's bar toward the end of the current step,
// and the one-second run-time timer that shows the elapsed time and stops a
// port that runs longer than the configured limit.
//
// The page owns one CPortProgress and calls it on the window thread: with
// every WM_MP_STATUS notice (OnMpStatus), and from its timer dispatch (Poll,
// or the two tick handlers directly). Timers run on the station clock
// (plat::Clock unless one is given), so a test moves them with a fake clock.
// The class changes the tile state it keeps per port; what the notice asks of
// the detail window, the remote link and the controller window comes back as
// CNoticeEffects for the page to carry out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/UIProcessMSG.h"
#include "platform/wintypes.h"
#include "ui/core/controls/ProgressEdit.h"

class CLanguage;
class CMPDetailInfoDlg;
struct CMpDetailSettings;
struct _STR_DISK_PARAM;

namespace plat {
class IClock;
}

namespace uimain {

constexpr int PAGE_MAX_PORTS = 32;
constexpr DWORD RUN_TIME_TICK_MS = 1000;

// The language texts the notices use, read by the page from its language file.
struct CProgressTexts {
    std::string status, inProduction, qcTest, capacity, serialNo, mpTime;
    static CProgressTexts Read(CLanguage& language);
};

// What a notice asks of the page besides the tile.
struct CNoticeEffects {
    enum Detail { DETAIL_NONE, DETAIL_DISK_PARAM, DETAIL_MP_RESULT, DETAIL_BOOT_VALUE, DETAIL_MP_STATUS,
                  DETAIL_FLASH_ID_INFO };
    bool handled = false;      // false: unknown port or kind, nothing changed
    bool timersStarted = false;
    Detail detail = DETAIL_NONE;
    WORD bootValue = 0;        // DETAIL_BOOT_VALUE: payload bytes 2 and 3
    int linkStep = -1;         // the remote link's step notice, -1 none
    int remoteResultW = -1;    // WM_REMOTE_RESULT to the controller window, -1 none
    int remoteResultL = 0;
};

// Carries a notice's effect on the drive's MP detail window: rec is the
// page's record of the drive (nullptr: none), capacityText the tile's,
// settings those of the run.
void FeedMpDetailWindow(CMPDetailInfoDlg& w, const _STR_UI_PROCESS_MSG& msg, const CNoticeEffects& fx,
                        const _STR_DISK_PARAM* rec, const std::string& capacityText,
                        const CMpDetailSettings& settings);

class CPortProgress {
public:
    // Called once per run that outlives the limit, on the window thread.
    using OverTimeFn = std::function<void(int port)>;
    // The tile of a port; nullptr for a port the page does not show.
    using TileFn = std::function<ui::CProgressEdit*(int port)>;

    explicit CPortProgress(TileFn tiles, plat::IClock* clock = nullptr);

    // Run-time limit in seconds (PRODUC_TIME minutes × 60); 0 has none.
    void SetRunTimeLimit(DWORD seconds) { m_limitSeconds = seconds; }
    void SetOverTimeHandler(OverTimeFn fn) { m_overTime = std::move(fn); }

    // One WM_MP_STATUS notice of a port (0 .. 31; others are ignored). Kind
    // 254 is the end of run, which the page handles itself.
    CNoticeEffects OnMpStatus(int port, const _STR_UI_PROCESS_MSG& msg, const _STR_UI_PROGRESS& progress,
                              const CProgressTexts& texts);

    // The progress timer's tick: one percent toward the step's end, shown in
    // the step line after its last ':'.
    void AdvanceTileProgress(int port);
    // The run-time timer's tick: the over-time stop (once per run), one more
    // second, the time line "MP_TIME:mm:ss" (minutes modulo 60).
    void UpdateRunTime(int port);

    // Starts both timers of the port (progress period in ms; 0 runs no progress timer).
    void StartTimers(int port, DWORD progressPeriodMs);
    // End of run: stops both timers and resets the run-time counter.
    void StopTimers(int port);
    bool TimersRunning(int port) const;
    // Runs every tick that is due on the clock, in time order per port.
    void Poll();

    DWORD RunSeconds(int port) const { return m_ports[Index(port)].runSeconds; }
    // The progress start the page keeps beside the tile's bar.
    int ProgressStart(int port) const { return m_ports[Index(port)].progressStart; }
    // The drive's capacity in sectors from the table step.
    DWORD CapacitySectors(int port) const { return m_ports[Index(port)].capacitySectors; }

private:
    struct CPort {
        int progressStart = 0;
        DWORD capacitySectors = 0;
        DWORD runSeconds = 0;
        bool stopMark = false;
        bool running = false;
        DWORD progressPeriodMs = 0;
        std::uint64_t nextProgressMs = 0;
        std::uint64_t nextRunTimeMs = 0;
        std::string mpTimeLabel;
    };
    static std::size_t Index(int port) { return static_cast<std::size_t>(port) % PAGE_MAX_PORTS; }
    std::uint64_t Now() const;

    TileFn m_tiles;
    plat::IClock* m_clock;
    DWORD m_limitSeconds = 0;
    OverTimeFn m_overTime;
    std::array<CPort, PAGE_MAX_PORTS> m_ports;
};

}  // namespace uimain
