// The station's main job: the operator program itself runs every port of its
// page on simulated drives and ends with the outcome,
//   Pelmora --headless --run-all [--ports N] [--drive NAME] [--failing P]
// The job only clicks the page's controls as an operator would (Refresh,
// Start, Quit) and prints each tile's step and result lines as they change.
// Exit 0: every drive passed; 1: a drive failed or was not produced (refused
// at the start, or beyond the page's tiles); 2: nothing started or the time
// ran out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace ui {
class CWnd;
class CProgressEdit;
}

struct ProgramOptions {
    bool headless = false;
    bool runAll = false;
    unsigned ports = 8;         // simulated drives of the job
    bool portsGiven = false;
    std::string drive;          // example drive of the job's drives; empty: the station's set
    unsigned failing = 0;       // 1-based place of a drive whose erase fails; 0: none
    bool bridge = false;        // the drives stand behind USB bridge chips
    bool kept = false;          // the drives are kept between jobs (exampledrive::ExampleKeptName)
    unsigned timeLimitS = 600;  // the whole job, start to end
    std::string capture;        // PNG the wx job saves of the frame at its end; empty: none
    bool help = false;          // --help: print the options and end
    std::string flow;           // --flow: the production flow made the station's choice (StationFlows.h); empty: as set
    unsigned drives = 0;        // drives of the job's drive set (PrepareSimulatedStation); 0: not known
    bool setWritten = false;    // the job wrote the set: its drive i stands on port i + 1
};

// The main job's look at the drives of the set the simulated source left out
// (CMainJobDriver::leftOut), each placed on its port where the job wrote the
// set, else named by its place in the set and its disk.
std::function<bool(std::vector<std::pair<std::string, std::string>>&)> JobLeftOutDrives(bool setWritten);

// What --help prints.
std::string ProgramUsage();

// Reads the program's arguments. An option it does not know is an error
// (the display backend's --display passes); --help asks for ProgramUsage;
// --ports and --drive need --run-all, --ports takes 1
// to 24, --drive a supported example drive, --failing a place among the
// ports (the drive there fails its erase: the job's check of a failure),
// --capture a PNG file (the job on the wx backend saves the frame there at
// its end), --bridge puts every drive behind a USB bridge chip that the
// station prepares and programs (the failing drive's bridge then refuses
// the serial number instead of its erase failing), --flow a flow of
// StationFlows.h (with or without --run-all: an engineer's choice that stays).
// False with the reason.
bool ParseProgramOptions(int argc, char** argv, ProgramOptions& out, std::string& why);

// For --drive, --failing, --bridge or --kept: writes sim/drives.set below the tool root with
// --ports drives of the example drive with its seeded defects (the station's default B17A-1x1x1x2), on a
// recorded USB tree of sim/ big enough for them, names it in
// STATION_SIM_DRIVES, makes the drive's parameter file the active one and
// sets the bridge-chip switch ([UI] IS_USB_CFG_DEL of UI.conf) as --bridge says.
// Without them the drive-set file STATION_SIM_DRIVES names is the job's
// (sim/drives.set when it names none; --ports without a named set writes
// sim/drives.set afresh as above). The set is read here, so a bad one ends the
// job at once with its line; options.drives becomes its drive count. The
// page size is set to hold --ports (or the set's drives).
bool PrepareSimulatedStation(ProgramOptions& options, std::string& why);
// The drive-set file a start takes its simulated drives from: the one
// STATION_SIM_DRIVES names, else sim/drives.set below the tool root when the
// station holds one (the laid-out station does); empty: the host's drives.
std::string StationDriveSet();
// A start without --run-all: the station's drive set (StationDriveSet), when
// it has one, named in STATION_SIM_DRIVES for the drive watcher, which reads
// it (and logs why when it is bad). The page size stays the operator's.
void NameStationDriveSet();
// The drives the job waits for on the page: those of the set the page's
// tiles hold.
unsigned JobWaitPorts(const ProgramOptions& options);

// Control ids of the page the job uses.
namespace mainjob {
constexpr int kStart = 1662;
constexpr int kRefresh = 1670;
constexpr int kQuit = 1671;
constexpr int kPassed = 1476;
constexpr int kFailed = 1477;
constexpr int kFirstTile = 1547;
}  // namespace mainjob

// Drives the page: call Tick on the user-interface thread (a timer) once the
// frame is up. Lines go to print.
class CMainJobDriver {
public:
    enum class Phase { FindPage, WaitDrives, Refreshing, Starting, Running, Done };

    // ports: the drives the job waits for on the page; drives: those of the
    // set (0: as many as ports), the ones beyond the page counting as not produced.
    CMainJobDriver(unsigned ports, std::function<void(const std::string&)> print,
                   std::function<std::uint64_t()> nowMs, unsigned drives = 0);

    // One step; the frame is the program's main window.
    void Tick(ui::CWnd& frame);

    Phase State() const { return m_phase; }
    // The exit code once done (2 until then).
    int ExitCode() const { return m_exit; }

    // The station runs its one simulated drive (MP kind 6): no watcher finds
    // it, Refresh brings it onto the first tile, and it is the job's only drive.
    void SimulatedDrive();

    // Seconds the job waits for each phase.
    unsigned drivesWaitS = 60;
    unsigned startWaitS = 10;
    unsigned runWaitS = 540;
    // After Quit: the frame is closed as a window manager would when it is
    // still up this long later (the page refused or asked in vain).
    unsigned quitWaitS = 10;
    // Drives that stopped arriving this long after the watcher's first scan
    // are all the page gets.
    unsigned settleS = 3;
    // Called once the outcome is known, before Quit is clicked (the wx job's
    // screenshot); the page shows every port's end by then.
    std::function<void()> beforeQuit;
    // The drives of the set that never came, each with its place ("port 2")
    // and why (a kept state that cannot be taken); false until that is
    // known. They are not waited for, and end as not produced.
    std::function<bool(std::vector<std::pair<std::string, std::string>>&)> leftOut;

private:
    ui::CWnd* Page(ui::CWnd& frame) const;
    // Port p's tile on the page (0-based); nullptr when there is none.
    const ui::CProgressEdit* TileAt(unsigned port) const;
    // Whether a tile shows a drive: its flash, serial or status is filled in.
    static bool ShowsDrive(const ui::CProgressEdit* tile);
    bool Click(int id);
    void PrintTiles();
    // Each port's end as its tile shows it: the status with the error code,
    // the step, the capacity and the serial the run wrote.
    void PrintOutcomes();
    void Finish(int code, const std::string& why);
    // Prints every drive's end (passed, failed with its code and reason,
    // stopped by the operator, or not produced with why); the number of
    // drives not produced (those stopped in m_stopped).
    unsigned Account();
    // Whether the page refused every drive it shows (each tile says why).
    bool AllRefused() const;
    unsigned TilesWithDrives() const;
    // Asks leftOut once it can tell, and says at once which drives will not come.
    void NoteLeftOut();
    std::uint64_t Elapsed() const { return m_now() - m_phaseStart; }
    void Enter(Phase p);

    unsigned m_ports;
    unsigned m_drives;
    std::function<void(const std::string&)> m_print;
    std::function<std::uint64_t()> m_now;
    Phase m_phase = Phase::FindPage;
    std::uint64_t m_phaseStart = 0;
    ui::CWnd* m_page = nullptr;
    bool m_sawRunning = false;
    bool m_simulated = false;      // SimulatedDrive
    bool m_simRefreshed = false;   // Refresh clicked for the simulated drive
    unsigned m_lastFound = 0;
    std::uint64_t m_foundAt = 0;
    bool m_closePosted = false;
    int m_exit = 2;
    unsigned m_stopped = 0;  // runs the operator stopped, as Account found them
    bool m_leftOutKnown = false;
    std::vector<std::pair<std::string, std::string>> m_leftOut;  // place, why
    std::map<int, std::pair<std::string, std::string>> m_lines;  // tile: step, result
    struct TileLines {
        unsigned port;
        const ui::CProgressEdit* tile;
        std::pair<std::string, std::string>* printed;  // in m_lines
    };
    std::vector<TileLines> m_tiles;  // the page's tiles while the job runs (PrintTiles)
};
