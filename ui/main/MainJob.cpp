/*
 * Reads the command line, prepares a station's simulated drives and runs the main job by pressing
 * the page's buttons as an operator would. PrepareSimulatedStation writes or picks a drive set,
 * names it in STATION_SIM_DRIVES and stores the matching page size in the settings, so it has to
 * run before the page is made. CMainJobDriver is a state machine moved on by Tick: find the page,
 * wait for drives, refresh, start, watch the run, quit. It judges progress by button states and
 * tile texts. Every outcome passes through Finish, which keeps the exit code and closes the frame.
 */
#include "ui/main/MainJob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/INI/IniFile.h"
#include "drivewatch/ExampleDrives.h"
#include "drivewatch/SimSource.h"
#include "platform/message.h"
#include "platform/path.h"
#include "ui/core/UiTypes.h"
#include "ui/core/Wnd.h"
#include "ui/core/controls/ProgressEdit.h"
#include "ui/main/ResultText.h"
#include "ui/main/StationFlows.h"
#include "ui/main/TileLines.h"

namespace {

constexpr const char* kDefaultDrive = "B17A-1x1x1x2";
// Upper bound for the scans over tile ids, not the page's tile count; an id without a tile gives
// null and is skipped.
constexpr unsigned kMaxTiles = 32;
// The control id of the button pressed when a run exceeds its time.
constexpr int kStop = 1668;

// Accepts a whole decimal number from 1 to max. "12x" fails because text is left over, "0" fails
// the lower bound, and "-1" wraps to a huge value and fails the upper one, as does an overflow. v
// is written even on failure, so use it only after true.
bool ParseCount(const char* text, unsigned long max, unsigned long& v) {
    char* end = nullptr;
    v = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0' && v >= 1 && v <= max;
}

// Searches depth first and returns the window that directly holds the control, not the control
// itself.
ui::CWnd* FindWithChild(ui::CWnd& w, int id) {
    if (w.GetDlgItem(id) != nullptr) return &w;
    for (ui::CWnd* child : w.Children()) {
        if (ui::CWnd* found = FindWithChild(*child, id)) return found;
    }
    return nullptr;
}

// "B17A-1x1x1x2, N18A-2x2x2x4, ...": the names --drive takes.
std::string SupportedDriveNames() {
    std::string names;
    for (const exampledrive::ExampleDrive& d : exampledrive::ExampleDrives()) {
        if (!d.supported) continue;
        if (!names.empty()) names += ", ";
        names += d.name;
    }
    return names;
}

}  // namespace

// The drive list and the default are taken from the table and constant that the code itself uses,
// so the help follows a change there.
std::string ProgramUsage() {
    return "usage: Pelmora [--headless] [--flow NAME] [--run-all [--ports N] [--drive NAME] [--failing P] [--bridge] [--kept] [--capture FILE]]\n"
           "  --headless      run without a display (message boxes are printed and taken as OK)\n"
           "  --flow NAME     make NAME the station's production flow from this start on (written into its\n"
           "                  settings, the integrity lists kept true; it stays until another is chosen):\n" +
           StationFlowHelp() +
           "  --run-all       the main job: every port of the page on simulated drives, then the outcome\n"
           "  --ports N       page size and simulated drives (1 to 24); with a drive-set file named in\n"
           "                  STATION_SIM_DRIVES only the page size\n"
           "  --drive NAME    the example drive of the simulated drives (default " +
           std::string(kDefaultDrive) +
           "):\n"
           "                  " +
           SupportedDriveNames() +
           "\n"
           "  --failing P     the drive on port P fails its erase\n"
           "  --bridge        the simulated drives stand behind USB bridge chips\n"
           "  --kept          the simulated drives are kept between jobs (under sim/kept/<drive>-port<N>/ of\n"
           "                  the station): a drive comes back as the last job left it, so a job of the\n"
           "                  normal flow produces the drives a later --flow upgrade, qc, update,\n"
           "                  replace-fly-code or scan-runtime-bad job takes (scan-rdt-bad: after --flow rdt)\n"
           "  --capture FILE  the job on a display saves the frame as PNG at its end\n"
           "  --help          this text\n"
           "Exit status of --run-all: 0 every drive passed; 1 a drive failed or was not produced; 2 nothing\n"
           "started, the time ran out, or a bad option or drive set.\n";
}

bool ParseProgramOptions(int argc, char** argv, ProgramOptions& out, std::string& why) {
    // Starts from the defaults, so nothing of an earlier call remains. On failure out holds
    // whatever was read before the bad option.
    out = ProgramOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") {
            out.headless = true;
        } else if (a == "--run-all") {
            out.runAll = true;
        } else if (a == "--bridge") {
            out.bridge = true;
        } else if (a == "--kept") {
            out.kept = true;
        } else if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--display" && i + 1 < argc) {
            // The value is stepped over, or the next round would refuse it as an unknown option.
            ++i;  // the display backend's own
        } else if (a.rfind("--display=", 0) == 0) {
        } else if (a == "--flow") {
            if (i + 1 >= argc || FindStationFlow(argv[i + 1]) == nullptr) {
                why = "--flow takes one of " + StationFlowNames() +
                      (i + 1 < argc ? std::string(", not ") + argv[i + 1] : std::string());
                return false;
            }
            out.flow = argv[++i];
        } else if (a == "--capture") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                why = a + " needs a file";
                return false;
            }
            out.capture = argv[++i];
        } else if (a == "--ports" || a == "--drive" || a == "--failing") {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            // The next word is taken as the value whatever it looks like: "--ports --kept" fails
            // as a bad count and does not turn on --kept.
            const char* value = argv[++i];
            if (a == "--failing") {
                unsigned long n = 0;
                if (!ParseCount(value, 24, n)) {
                    why = std::string("--failing takes a port from 1 to 24, not ") + value;
                    return false;
                }
                out.failing = static_cast<unsigned>(n);
            } else if (a == "--ports") {
                unsigned long n = 0;
                if (!ParseCount(value, 24, n)) {
                    why = std::string("--ports takes 1 to 24, not ") + value;
                    return false;
                }
                out.ports = static_cast<unsigned>(n);
                out.portsGiven = true;
            } else {
                const exampledrive::ExampleDrive* d = exampledrive::FindExampleDrive(value);
                if (d == nullptr || !d->supported) {
                    why = std::string("--drive names no supported example drive: ") + value + " (they are " +
                          SupportedDriveNames() + ")";
                    return false;
                }
                out.drive = value;
            }
        } else {
            why = "unknown option " + a + " (Pelmora --help lists them)";
            return false;
        }
    }
    // Help skips the checks on combinations, but the loop has already read every word, so an
    // unknown option next to --help is still an error.
    if (out.help) return true;
    // Tested after the loop, so the order of the options does not matter.
    if ((out.portsGiven || !out.drive.empty() || out.failing != 0 || !out.capture.empty() || out.bridge ||
         out.kept) &&
        !out.runAll) {
        why = "--ports, --drive, --failing, --bridge, --kept and --capture belong to --run-all";
        return false;
    }
    if (!out.capture.empty() && out.headless) {
        why = "--capture needs a display (the job without --headless)";
        return false;
    }
    // Without --ports this compares with the default count. A failing of 0 means no such drive and
    // passes; "--ports 4 --failing 5" is refused.
    if (out.failing > out.ports) {
        why = "--failing names a port past --ports";
        return false;
    }
    return true;
}

namespace {

// Rounds up to a page size the frame can show: 9 ports need 16 tiles, 17 need 24.
unsigned PageTiles(unsigned ports) { return ports <= 8 ? 8 : ports <= 16 ? 16 : 24; }

std::filesystem::path StationSimFolder() { return std::filesystem::path(plat::ToolRoot()) / "sim"; }

std::string NamedDriveSet() {
    const char* env = std::getenv("STATION_SIM_DRIVES");
    return env != nullptr ? env : "";
}

}  // namespace

// A set named in the environment wins over the station's own drives.set. A failed existence check
// counts as no file, and an empty result means there is no simulated set.
std::string StationDriveSet() {
    const std::string named = NamedDriveSet();
    if (!named.empty()) return named;
    const std::filesystem::path set = StationSimFolder() / "drives.set";
    std::error_code ec;
    return std::filesystem::exists(set, ec) ? set.string() : std::string();
}

void NameStationDriveSet() {
    const std::string set = StationDriveSet();
    if (!set.empty()) ::setenv("STATION_SIM_DRIVES", set.c_str(), 1);
}

bool PrepareSimulatedStation(ProgramOptions& options, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path sim = StationSimFolder();
    const fs::path set = sim / "drives.set";
    const std::string named = NamedDriveSet();
    // Options that describe drives force a new set, even when the environment names one. --ports
    // alone does so only without a named set; otherwise it just sets the page size.
    const bool makeSet = !options.drive.empty() || options.failing != 0 || options.bridge || options.kept ||
                         (options.portsGiven && named.empty());
    const PublicW32::IIniFile ui(plat::ToHostPath("\\UI_3\\UI.conf"));
    std::string setPath = StationDriveSet();
    if (makeSet) {
        const std::string drive = options.drive.empty() ? kDefaultDrive : options.drive;
        const exampledrive::ExampleDrive* d = exampledrive::FindExampleDrive(drive);
        if (d == nullptr) {
            why = "no example drive " + drive;
            return false;
        }
        // 16 ports still use the smaller tree; 17 need the larger one.
        const std::string tree = options.ports <= 16 ? "bench-4hubs" : "bench-16hubs";
        if (!fs::is_directory(sim / tree)) {
            why = "the station has no recorded tree " + (sim / tree).string();
            return false;
        }
        // Replaces the set of an earlier job. Ports count from 1 on the command line and from 0 in
        // the set, so --failing 3 is passed as 2; ~0u stands for no failing drive.
        std::ofstream out(set, std::ios::trunc);
        // The drives as they come: factory-bad blocks, bad columns and wear.
        out << exampledrive::ExampleDriveSetText(tree, drive, options.ports, 0x5EED,
                                                  options.failing == 0 ? ~0u : options.failing - 1, false,
                                                  options.bridge, options.kept);
        // Closed before the test, because buffered text may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            why = "cannot write " + set.string();
            return false;
        }
        // The parameter file has to suit the drive just written, and the USB setting has to follow
        // --bridge in both directions, or a value from an earlier job would stay in force.
        if (!ui.WriteString("CFG", "CFG_PATH", d->StationParamFile()) ||
            !ui.WriteBool("UI", "IS_USB_CFG_DEL", options.bridge ? TRUE : FALSE)) {
            why = "cannot write " + plat::ToHostPath("\\UI_3\\UI.conf") + " [CFG] CFG_PATH or [UI] IS_USB_CFG_DEL";
            return false;
        }
        setPath = set.string();
        // Tells JobLeftOutDrives later that a drive's position in the set is also its port.
        options.setWritten = true;
        // The station's simulated drive (MP kind 6) is the job's example drive too.
        if (!exampledrive::WriteVirtualDriveFiles(*d, 0x5EED, why)) return false;
    } else if (setPath.empty()) {
        // No set at all: neither the environment nor the page size is changed.
        return true;  // the host's drives
    }
    SimDriveSet drives;
    // A set just written is read back as well, so both cases get the same check and the count
    // comes from the file itself.
    if (!LoadSimDriveSet(setPath, drives, why)) return false;
    if (drives.drives.empty()) {
        why = setPath + ": the drive set has no drive";
        return false;
    }
    ::setenv("STATION_SIM_DRIVES", setPath.c_str(), 1);
    options.drives = static_cast<unsigned>(drives.drives.size());
    // Without --ports the page follows the set, up to the largest page: 30 drives give 24 ports.
    if (!options.portsGiven) options.ports = std::min(options.drives, 24u);
    // These values are the reverse of PortCountOfSetting: "0" is 8 ports, "1" is 16, "2" is 24.
    const std::string portNum = options.ports <= 8 ? "0" : options.ports <= 16 ? "1" : "2";
    if (!ui.WriteString("UI", "PORT_NUM", portNum)) {
        why = "cannot write " + plat::ToHostPath("\\UI_3\\UI.conf") + " [UI] PORT_NUM";
        return false;
    }
    return true;
}

// The returned function gives false, leaving out untouched, for as long as the list of left-out
// drives is not available, so the caller can ask again later. Indexes count from 0 and are shown
// from 1.
std::function<bool(std::vector<std::pair<std::string, std::string>>&)> JobLeftOutDrives(bool setWritten) {
    return [setWritten](std::vector<std::pair<std::string, std::string>>& out) {
        std::vector<SimDriveLeftOut> left;
        if (!SimDrivesLeftOut(left)) return false;
        out.clear();
        for (const SimDriveLeftOut& d : left) {
            const std::string n = std::to_string(d.index + 1);
            out.emplace_back(setWritten ? "port " + n : "drive " + n + " of the set (" + d.treeDisk + ")", d.why);
        }
        return true;
    };
}

// How many drives to wait for, limited by the tiles they can appear on. With --ports 10 the page
// has 16 tiles, so 12 drives give 12 and 30 drives give 16. A drive count of 0 means unknown, and
// the port count is used.
unsigned JobWaitPorts(const ProgramOptions& options) {
    const unsigned tiles = PageTiles(options.ports);
    return options.drives == 0 ? options.ports : std::min(options.drives, tiles);
}

// ports is how many drives to wait for, drives how many to account for at the end; they differ
// when a set has more drives than the page has tiles. drives 0 means the same as ports.
CMainJobDriver::CMainJobDriver(unsigned ports, std::function<void(const std::string&)> print,
                               std::function<std::uint64_t()> nowMs, unsigned drives)
    : m_ports(ports), m_drives(drives == 0 ? ports : drives), m_print(std::move(print)), m_now(std::move(nowMs)) {
    m_phaseStart = m_now();
}

void CMainJobDriver::SimulatedDrive() {
    m_simulated = true;
    m_ports = m_drives = 1;
}

// Restarts the clock that Elapsed measures, even when the phase stays the same; Finish relies on
// this. The cached tiles are dropped only on a real change of phase.
void CMainJobDriver::Enter(Phase p) {
    if (p != m_phase) m_tiles.clear();
    m_phase = p;
    m_phaseStart = m_now();
}

// The page is recognised as the window that holds the Start button.
ui::CWnd* CMainJobDriver::Page(ui::CWnd& frame) const { return FindWithChild(frame, mainjob::kStart); }

bool CMainJobDriver::Click(int id) {
    ui::CWnd* button = m_page ? m_page->GetDlgItem(id) : nullptr;
    // An operator cannot press a button that is greyed out.
    if (button == nullptr || !button->IsWindowEnabled()) return false;
    // Sent, not posted: the page has dealt with the click by the time this returns, which the
    // Refreshing phase depends on.
    m_page->SendMessage(WM_COMMAND, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(button->m_hWnd));
    return true;
}

// port counts from 0 and the tile ids are consecutive from kFirstTile. Gives null when there is no
// such control or it is of another type.
const ui::CProgressEdit* CMainJobDriver::TileAt(unsigned port) const {
    return m_page ? dynamic_cast<const ui::CProgressEdit*>(m_page->GetDlgItem(mainjob::kFirstTile + static_cast<int>(port)))
                  : nullptr;
}

// One of the three texts is enough. A tile that has only a step or result text does not count as
// having a drive.
bool CMainJobDriver::ShowsDrive(const ui::CProgressEdit* tile) {
    return tile && (!tile->m_strFlashId.empty() || !tile->m_strSerialNo.empty() || !tile->m_strStatus.empty());
}

unsigned CMainJobDriver::TilesWithDrives() const {
    unsigned n = 0;
    for (unsigned p = 0; p < kMaxTiles && m_page; ++p) {
        const ui::CProgressEdit* tile = TileAt(p);
        if (ShowsDrive(tile)) ++n;
    }
    return n;
}

void CMainJobDriver::PrintTiles() {
    // The tiles are looked up once a run: the page's controls stay while it
    // runs, and each look went through all of its children for every tile.
    if (m_tiles.empty()) {
        // Each entry keeps a pointer into m_lines, so that container must not move its elements
        // when later tiles add theirs.
        for (unsigned p = 0; p < kMaxTiles && m_page; ++p)
            if (const ui::CProgressEdit* tile = TileAt(p))
                m_tiles.push_back({p, tile, &m_lines[mainjob::kFirstTile + static_cast<int>(p)]});
    }
    for (const TileLines& t : m_tiles) {
        auto& [step, result] = *t.printed;
        // Compared with the text last printed, so a line appears once per change and not at every
        // tick. An empty text is remembered but not printed, so the same step coming back after it
        // is printed again.
        if (t.tile->m_strStep != step) {
            step = t.tile->m_strStep;
            if (!step.empty()) m_print("port " + std::to_string(t.port + 1) + " step: " + step);
        }
        if (t.tile->m_strResult != result) {
            result = t.tile->m_strResult;
            if (!result.empty()) m_print("port " + std::to_string(t.port + 1) + " result: " + result);
        }
    }
}

bool CMainJobDriver::AllRefused() const {
    unsigned refused = 0;
    unsigned drives = 0;
    for (unsigned p = 0; p < kMaxTiles && m_page; ++p) {
        const ui::CProgressEdit* tile = TileAt(p);
        if (!ShowsDrive(tile)) continue;
        ++drives;
        if (tile->m_strStep.rfind(uimain::kNotStarted, 0) == 0) ++refused;
    }
    // A page without drives is not a refusal; without the first test it would pass with 0 equal to
    // 0.
    return drives > 0 && refused == drives;
}

// Prints one verdict per drive and returns how many were not produced; drives stopped by the
// operator are counted apart in m_stopped. The order of the tests matters: the step text decides
// first, and a result counts as a pass only when the step reports no refusal, stop or failure.
unsigned CMainJobDriver::Account() {
    m_stopped = 0;
    unsigned onTiles = 0;
    unsigned notProduced = 0;
    const std::size_t prefix = std::strlen(uimain::kNotStarted);
    for (unsigned p = 0; p < kMaxTiles && m_page; ++p) {
        const ui::CProgressEdit* tile = TileAt(p);
        if (!ShowsDrive(tile)) continue;
        ++onTiles;
        const std::string where = "port " + std::to_string(p + 1) + ": ";
        if (tile->m_strStep.rfind(uimain::kNotStarted, 0) == 0) {
            ++notProduced;
            m_print(where + "not produced, " + tile->m_strStep.substr(prefix));
        } else if (tile->m_strStep == uimain::kStoppedByOperator) {
            ++m_stopped;
            m_print(where + "STOPPED by the operator, " + tile->m_strStatus);
        } else if (tile->m_strStep.rfind("FAIL", 0) == 0 || tile->m_strStep.rfind("Fail", 0) == 0) {
            m_print(where + "FAIL " + tile->m_strStatus + " " + tile->m_strStep);
        } else if (!tile->m_strResult.empty()) {
            // The result line says PASS itself, with its warning bits or
            // class ("PASS[0003]", "QC PASS"); a BIN result does not.
            const std::string& r = tile->m_strResult;
            m_print(where + (r.find("PASS") != std::string::npos ? r : "PASS " + r));
        } else {
            ++notProduced;
            m_print(where + "not produced, no run ended: " + tile->m_strStatus + " " + tile->m_strStep);
        }
    }
    for (const auto& [place, why] : m_leftOut) m_print(place + ": not produced, " + why);
    // Left-out drives and drives without a tile are added to those seen on tiles. With 30 drives,
    // 2 left out and 24 tiles, 28 came and 4 have no tile, so this part adds 6. The min keeps the
    // unsigned subtraction from wrapping.
    notProduced += static_cast<unsigned>(m_leftOut.size());
    const unsigned came = m_drives - std::min<unsigned>(m_drives, static_cast<unsigned>(m_leftOut.size()));
    if (came > onTiles) {
        const unsigned missing = came - onTiles;
        notProduced += missing;
        m_print("main job: " + std::to_string(missing) + " of the " + std::to_string(came) +
                " drives have no tile on the page (beyond its ports, or not found); not produced");
    }
    return notProduced;
}

// Tiles with an empty status are skipped, and empty texts are left out of the line, so the fields
// have no fixed position.
void CMainJobDriver::PrintOutcomes() {
    for (unsigned p = 0; p < kMaxTiles && m_page; ++p) {
        const ui::CProgressEdit* tile = TileAt(p);
        if (!tile || tile->m_strStatus.empty()) continue;
        std::string line = "port " + std::to_string(p + 1) + " end: " + tile->m_strStatus;
        for (const std::string* text : {&tile->m_strStep, &tile->m_strCapacity, &tile->m_strSerialNo,
                                        &tile->m_strBadBlock, &tile->m_strTotalBad})
            if (!text->empty()) line += " | " + *text;
        m_print(line);
    }
    for (const auto& [place, why] : m_leftOut) m_print(place + " end: " + uimain::kNotStarted + why);
}

void CMainJobDriver::NoteLeftOut() {
    // Asked again at each waiting tick until the list is available; after that the list is fixed
    // and its lines are printed only once.
    if (m_leftOutKnown || !leftOut || !leftOut(m_leftOut)) return;
    m_leftOutKnown = true;
    for (const auto& [place, why] : m_leftOut) m_print("main job: " + place + " not started, " + why);
}

void CMainJobDriver::Finish(int code, const std::string& why) {
    // Stored before the steps below, which can let other messages in, so the exit code is already
    // right if the frame closes early.
    m_exit = code;
    m_print(why);
    Enter(Phase::Done);  // a tick that comes while beforeQuit pumps finds the job over
    if (beforeQuit) {
        beforeQuit();
        Enter(Phase::Done);  // the wait for the frame to close starts with the Quit
    }
    // A greyed-out Quit button also ends up on this path, since Click refuses it.
    if (!Click(mainjob::kQuit)) {
        // No page to quit from: close the frame as the operator's window manager would.
        if (HWND main = plat::GetMainWindow()) plat::PostMessageA(main, WM_CLOSE, 0, 0);
    }
}

// Does one short step and returns; waiting means staying in the same phase until the next call.
// Time limits run from the last Enter. The phases after FindPage use m_page without a test, since
// only a page that was found leads to them.
void CMainJobDriver::Tick(ui::CWnd& frame) {
    // Widened before the multiplication, so a long wait in seconds cannot overflow in
    // milliseconds.
    const std::uint64_t drivesWait = std::uint64_t{drivesWaitS} * 1000;
    switch (m_phase) {
        case Phase::FindPage:
            m_page = Page(frame);
            if (m_page) {
                Enter(Phase::WaitDrives);
            } else if (Elapsed() > drivesWait) {
                Finish(2, "main job: the frame shows no page with a Start button");
            }
            return;
        case Phase::WaitDrives: {
            NoteLeftOut();
            // The drives left out are not waited for.
            const unsigned expected = m_ports - std::min<unsigned>(m_ports, static_cast<unsigned>(m_leftOut.size()));
            // With 4 ports and 4 drives left out nothing can arrive, so the job ends now and does
            // not wait out the time limit.
            if (m_leftOutKnown && expected == 0) {
                PrintOutcomes();
                const unsigned refused = Account();
                return Finish(2, "main job: no drive to start, " + std::to_string(refused) + " not produced");
            }
            const unsigned found = TilesWithDrives();
            // Any change in the number, up or down, restarts the settling time.
            if (found != m_lastFound) {
                m_lastFound = found;
                m_foundAt = m_now();
            }
            // Drives of the set beyond the page's tiles never show: once the
            // watcher's first scan is over (Refresh usable) and no drive came
            // for a while, the job goes on with those it has.
            const ui::CWnd* refreshButton = m_page->GetDlgItem(mainjob::kRefresh);
            // The station's own simulated drive is asked for with a Refresh. Click stands last in
            // the condition, so a greyed-out button leaves m_simRefreshed false and the next tick
            // tries again.
            if (m_simulated && found == 0 && !m_simRefreshed && Click(mainjob::kRefresh)) {
                m_simRefreshed = true;
                m_print("main job: the station simulates its drive, Refresh");
                return;
            }
            // If 8 drives are expected and 5 show, the job goes on once Refresh is usable and the
            // count has stood at 5 for more than settleS seconds.
            const bool settled = found > 0 && refreshButton && refreshButton->IsWindowEnabled() &&
                                 m_now() - m_foundAt > std::uint64_t{settleS} * 1000;
            // Three ways on: all expected drives are here, the number has settled, or the time is
            // up with at least one drive. With none, only the time limit below ends the wait.
            if (found >= expected || settled || (found > 0 && Elapsed() > drivesWait)) {
                // Refresh stays greyed out until the watcher's first scan has
                // ended, which may be a tick after the last drive showed.
                if (Click(mainjob::kRefresh)) {
                    m_print("main job: " + std::to_string(found) + " drives on the page, Refresh");
                    Enter(Phase::Refreshing);
                }
            } else if (Elapsed() > drivesWait) {
                Finish(2, "main job: no drive arrived");
            }
            return;
        }
        case Phase::Refreshing: {
            ui::CWnd* start = m_page->GetDlgItem(mainjob::kStart);
            ui::CWnd* refresh = m_page->GetDlgItem(mainjob::kRefresh);
            // Both buttons being usable is taken as the end of the refresh; Start is pressed only
            // then.
            if (start && start->IsWindowEnabled() && refresh && refresh->IsWindowEnabled()) {
                m_print("main job: Start");
                Click(mainjob::kStart);
                // The click is handled before it returns: a port that started has
                // greyed Start out already. Looked at here, not at the next tick,
                // because a short run can end (and Start come back) in between.
                if (!start->IsWindowEnabled()) {
                    m_sawRunning = true;
                    Enter(Phase::Running);
                } else {
                    // Start is still usable, so no port is known to run yet. The Starting phase
                    // finds out whether one starts late or all were refused.
                    Enter(Phase::Starting);
                }
            } else if (Elapsed() > drivesWait) {
                Finish(2, "main job: the refresh did not end");
            }
            return;
        }
        case Phase::Starting: {
            // A start disables Start until the last port has ended.
            ui::CWnd* start = m_page->GetDlgItem(mainjob::kStart);
            if (start && !start->IsWindowEnabled()) {
                m_sawRunning = true;
                Enter(Phase::Running);
            } else if (AllRefused() || Elapsed() > std::uint64_t{startWaitS} * 1000) {
                // If each drive shown was refused, the job ends here without waiting for
                // startWaitS to pass.
                const unsigned refused = Account();
                Finish(2, "main job: no port started, " + std::to_string(refused) + " not produced");
            }
            return;
        }
        case Phase::Running: {
            // Done before looking at Start, so texts set just before the last port ended are still
            // printed.
            PrintTiles();
            ui::CWnd* start = m_page->GetDlgItem(mainjob::kStart);
            // Start usable again means the last port has ended, so the counters on the page are
            // final. A missing counter is read as 0.
            if (start && start->IsWindowEnabled()) {
                const ui::CWnd* passed = m_page->GetDlgItem(mainjob::kPassed);
                const ui::CWnd* failed = m_page->GetDlgItem(mainjob::kFailed);
                const long pass = passed ? std::strtol(passed->GetWindowText().c_str(), nullptr, 10) : 0;
                const long fail = failed ? std::strtol(failed->GetWindowText().c_str(), nullptr, 10) : 0;
                PrintOutcomes();
                const unsigned refused = Account();
                const std::string stopped =
                    m_stopped > 0 ? std::to_string(m_stopped) + " stopped by the operator, " : std::string();
                const std::string counts = std::to_string(pass) + " passed, " + std::to_string(fail) + " failed, " +
                                           stopped + std::to_string(refused) + " not produced";
                // 8 passed with 1 not produced gives 1, 8 passed and nothing else gives 0, and no
                // pass, failure or stop gives 2. A single failed or stopped drive gives 1 whatever
                // the rest did.
                if (fail > 0 || m_stopped > 0 || (pass > 0 && refused > 0)) return Finish(1, "main job: " + counts);
                if (pass > 0) return Finish(0, "main job: " + counts);
                return Finish(2, "main job: no port finished, " + counts);
            }
            if (Elapsed() > std::uint64_t{runWaitS} * 1000) {
                // The job does not wait for the ports to stop; its exit code is 2 even if some
                // drives had already passed.
                Click(kStop);
                Finish(2, "main job: the time ran out");
            }
            return;
        }
        case Phase::Done:
            // Quit may not have closed the frame, which refuses to close while a port runs. After
            // quitWaitS seconds a close is posted, and the flag keeps it to one.
            if (!m_closePosted && Elapsed() > std::uint64_t{quitWaitS} * 1000) {
                m_closePosted = true;
                frame.PostMessage(WM_CLOSE);
            }
            return;
    }
}
