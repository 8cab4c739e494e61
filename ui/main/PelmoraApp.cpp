#include "ui/main/PelmoraApp.h"
#include "ui/main/StationFlows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/GivenSerials.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/TempCfgCopies.h"
#include "ui/main/MainFramDlg.h"
#include "ui/param/ParamSetFiles.h"

namespace {

constexpr WORD kEnglish = 0x0409;

void ConsoleToLogWhenNoTerminal() {
    if (::isatty(STDOUT_FILENO)) return;
    std::string const dir = plat::ToHostPath("\\UI_3\\log");
    ::mkdir(dir.c_str(), 0755);
    std::fflush(stdout);
    if (!std::freopen((dir + "/console.log").c_str(), "a+", stdout)) {
        plat::WriteLogLine("console: cannot append to " + dir + "/console.log");
    }
}

}  // namespace

CPlaceholderFrame::CPlaceholderFrame(bool cfgCheckFailed)
    : ui::CDialog(ui::DialogTemplate{"Pelmora", {0, 0, 1024, 768}, {}}), m_bCfgCheckFailed(cfgCheckFailed) {}

BOOL CPlaceholderFrame::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    plat::SetMainWindow(m_hWnd);
    return TRUE;
}

void CPlaceholderFrame::OnDestroy() {
    if (plat::GetMainWindow() == m_hWnd) plat::SetMainWindow(nullptr);
}

CPelmoraApp::CPelmoraApp() : ui::CWinApp("Pelmora") {
    m_frameFactory = [](bool failed) { return std::make_unique<CMainFramDlg>(failed); };
}

HMODULE LoadCrashReporter() {
    std::string const path = plat::LibraryHostPath(plat::ToolRoot() + "\\public\\Dll\\Release\\Abrunel.dll");
    HMODULE const module = plat::LoadLibrary(path);
    if (!module) return nullptr;
    auto const filter = reinterpret_cast<void (*)(int)>(plat::GetProcAddress(module, "SetCustomUnhandledExceptionFilter"));
    // Resolved as the reporter's interface has it; the default folder is kept.
    (void)plat::GetProcAddress(module, "SetDumpFileDir");
    if (filter) filter(2);
    return module;
}

namespace {

// Opens the lock file (read-only when it may not be written) and locks it
// without waiting: its descriptor, or -1 with taken saying whether another
// holds the lock.
int HoldLockFile(const std::string& path, mode_t mode, bool readOnlyToo, bool& taken) {
    taken = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && readOnlyToo) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        plat::WriteLogLine("single instance: cannot open " + path);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        taken = true;
        return -1;
    }
    return fd;
}

}  // namespace

bool AcquireSingleInstance() {
    // One program per station folder, whoever runs it: the lock file lies in
    // the tool root. A user who may not write it still locks it read-only.
    bool taken = false;
    const int fd = HoldLockFile(plat::ToHostPath("\\SSDForjel.exe.lock"), 0644, true, taken);
    if (fd < 0) return false;
    // The temporary tool folder is named after the station folder's name and
    // the program's, not its whole path: a program of another station folder
    // of the same name would unpack its copies over this one's and remove them
    // at its exit while this one reads them. The lock file lies beside the
    // folder, which is removed and made anew.
    std::string temp;
    if (plat::TempToolDir(temp)) {
        if (HoldLockFile(temp + ".lock", 0600, false, taken) < 0) {
            if (taken)
                plat::WriteLogLine("single instance: the temporary folder " + temp +
                                   " is in use by the program of another station folder of the same name"
                                   " (STATION_TEMP_DIR gives each its own)");
            ::close(fd);
            return false;
        }
        // No other program of this station's name runs now: the disk images
        // still there are a killed run's, sparse but as large as its drives,
        // and nothing else would ever remove them.
        if (const int left = plat::RemoveLeftDiskImages(); left > 0)
            plat::WriteLogLine("start: removed " + std::to_string(left) + " disk images that a killed run left");
    }
    // Both descriptors stay open, and their locks held, for the process's
    // life. A temporary folder that cannot be made is told by the unpack.
    return true;
}

bool StartupParamFileReadable(std::string& why) {
    std::string const named = CSettingConf::GetInstance()->GetCfgFilePath();
    if (named.empty()) return true;
    std::string const file = plat::ToHostPath(named);
    int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = file + (errno == ENOENT ? " does not exist" : " cannot be read (" + std::string(std::strerror(errno)) + ")");
        return false;
    }
    struct stat st {};
    char byte = 0;
    bool const regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool const readable = regular && ::read(fd, &byte, 1) >= 0;
    ::close(fd);
    if (!regular) why = file + " is not a file";
    else if (!readable) why = file + " cannot be read";
    return readable;
}

bool UpdateExtendToolSettings() {
    std::string const file = plat::ToolRoot() + "\\public\\Conf\\CfgForExtendTool.ini";
    if (!PublicW32::IsFileExist(file)) return true;
    PublicW32::IIniFile ini(file);
    if (ini.GetBool("PRE_MODEL", "ENSHURE_EXTEND_PRE_MODEL", false)) {
        std::string const path = ini.GetPath("PRE_MODEL", "PRE_MODEL_PATH", "");
        if (!path.empty() && PublicW32::IsFileExist(path)) {
            CSettingConf* conf = CSettingConf::GetInstance();
            _STR_PRE_MODEL rec = conf->GetPreModel();
            rec.PRE_MODEL_CFG_PATH = path;
            rec.ENABLE_PRE_MODEL = 1;
            conf->SetPreModel(rec);
        }
    }
    if (ini.GetBool("DATA_COLLECTE", "ENSHURE_EXTEND_DATA_COLLECTE_CFG", false)) {
        // Nothing in the station reads these back; they are recorded only.
        plat::WriteLogLine("extension tool data collection: DATA_COLLECT_DIR=" +
                           ini.GetPath("DATA_COLLECTE", "DATA_COLLECT_DIR", "") +
                           " SHELL_PATH=" + ini.GetPath("DATA_COLLECTE", "SHELL_PATH", "") + " EN_DATA_COLLECTE=" +
                           (ini.GetBool("DATA_COLLECTE", "EN_DATA_COLLECTE", false) ? "True" : "False"));
    }
    return true;
}

std::string GetToolModeName() {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf->GetIsRdtTest()) return "K1";
    switch (conf->GetScanType()) {
    case 1:
    case 2:
    case 5: return "K2";
    case 3: return "Save Bad Blk";
    case 4: return "Erase";
    case 6: return "Test Format";
    case 7: return "K3";
    default: return "\xCE\xB4\xD6\xAA";  // "unknown"
    }
}

BOOL CPelmoraApp::InitInstance() {
    // A refused second program leaves the station as it found it: the crash
    // reporter makes its dump folder, so it comes after the lock.
    if (!(m_singleInstance.has_value() ? *m_singleInstance : AcquireSingleInstance())) {
        ui::MessageBoxEx(nullptr, kSecondInstanceText, "Tips", MB_OK, kEnglish);
        return FALSE;
    }
    HMODULE const crashReporter = LoadCrashReporter();
    if (plat::ToolRoot().size() > kMaxFolderLength) {
        ui::MessageBoxEx(nullptr, kFolderTooLongText, "Tips", MB_OK, kEnglish);
        return FALSE;
    }
    ui::CWinApp::InitInstance();

    CSettingConf::SetToolType();
    if (CSettingConf::GetInstance()->GetIsConsoleLog()) ConsoleToLogWhenNoTerminal();
    SetRegistryKey("Local AppWizard-Generated Applications");

    if (std::string why; !StartupParamFileReadable(why)) {
        plat::WriteLogLine("start: " + why);
        ui::AfxMessageBox("The parameter set cannot be used: " + why + ".", MB_OK | MB_ICONERROR);
        if (crashReporter) plat::FreeLibrary(crashReporter);
        return FALSE;
    }
    if (!UnpackCfgFilesToTemp()) return FALSE;
    if (std::string why; !uiparam::ActivateTextOfStartupSet(why)) {
        // Settings are written into the active set as soon as the frame
        // runs: a packed set would be destroyed by the first one.
        plat::WriteLogLine("start: " + why);
        ui::AfxMessageBox("The parameter set cannot be used: " + why + ".", MB_OK | MB_ICONERROR);
        PackTempCfgFilesAtExit();
        if (crashReporter) plat::FreeLibrary(crashReporter);
        return FALSE;
    }
    UpdateExtendToolSettings();
    // Read once here, so that a Start checks its serials against it in memory.
    if (CGivenSerials& given = GivenSerials(); given.OpenStation())
        plat::WriteLogLine("start: " + std::to_string(given.Size()) + " serials given on record" +
                           (given.Skipped() ? ", " + std::to_string(given.Skipped()) + " torn entries read as absent"
                                            : std::string()));
    else
        plat::WriteLogLine("start: the station's serial record cannot be read: no batch can start");
    std::vector<std::string> failedFiles;
    bool const cfgCheckFailed = !CheckCfgFileMd5(&failedFiles);
    if (cfgCheckFailed) {
        // The files that failed, so that the field engineer knows what changed.
        std::string text = kCfgCheckFailText, line = text;
        for (const std::string& file : failedFiles) {
            text += "\n" + file;
            line += " " + file;
        }
        plat::WriteLogLine("start: " + line);
        ui::AfxMessageBox(text, MB_OK);
    }
    if (!m_flow.empty()) {
        // A flow's settings refresh their integrity entries: on a station that
        // failed its check they would vouch for files nobody checked.
        std::string why = "the station failed its integrity check";
        if (cfgCheckFailed || !SelectStationFlow(m_flow, why)) {
            plat::WriteLogLine("start: flow " + m_flow + " not chosen: " + why);
            ui::AfxMessageBox(kFlowNotChosenText + m_flow + ": " + why + ".", MB_OK | MB_ICONERROR);
            PackTempCfgFilesAtExit();
            if (crashReporter) plat::FreeLibrary(crashReporter);
            return FALSE;
        }
    }

    std::unique_ptr<ui::CDialog> frame = m_frameFactory(cfgCheckFailed);
    m_pMainWnd = frame.get();
    frame->DoModal();
    m_pMainWnd = nullptr;
    frame.reset();

    PackTempCfgFilesAtExit();
    if (crashReporter) plat::FreeLibrary(crashReporter);
    return FALSE;
}
