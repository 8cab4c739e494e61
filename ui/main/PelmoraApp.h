// The operator program's application object and its start-up.
//
// InitInstance runs the whole life of the program on the UI thread: single
// instance, crash reporter, folder check, tool type, console, unpacking the
// packed configuration into temporary copies, the extension-tool hand-over,
// the integrity check, the frame run modally, then packing the copies back.
// It always answers false: the program ends when the frame has closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/wintypes.h"
#include "ui/core/App.h"
#include "ui/core/Dialog.h"

// The top-level frame as start-up makes it. cfgCheckFailed: the integrity
// check failed, so the frame refuses every Start of the run.
using FrameFactory = std::function<std::unique_ptr<ui::CDialog>(bool cfgCheckFailed)>;

// The frame until the real one exists: an empty dialog that ends on WM_CLOSE.
class CPlaceholderFrame : public ui::CDialog {
public:
    explicit CPlaceholderFrame(bool cfgCheckFailed);
    bool m_bCfgCheckFailed;

protected:
    BOOL OnInitDialog() override;
    void OnDestroy() override;
};

class CPelmoraApp : public ui::CWinApp {
public:
    CPelmoraApp();
    BOOL InitInstance() override;

    FrameFactory m_frameFactory;
    // The single-instance lock as the program took it before its first
    // write (AcquireSingleInstance); unset: InitInstance takes it itself.
    std::optional<bool> m_singleInstance;
    // A production flow to make the station's choice (StationFlows.h) once
    // the integrity check passed; empty: the flow as set.
    std::string m_flow;

    static constexpr const char* kSecondInstanceText = "The Application Already Exists, Please Don't Open it Twice !";
    static constexpr const char* kFolderTooLongText =
        "The directory length can not be longer than 128, please make sure the Forjel work in a right directory!";
    static constexpr const char* kCfgCheckFailText = "Check CFG File fail!";
    static constexpr const char* kFlowNotChosenText = "The flow was not chosen: ";
    static constexpr std::size_t kMaxFolderLength = 130;
};

// Loads \public\Dll\Release\Abrunel.dll of the program folder by its absolute
// path and calls its SetCustomUnhandledExceptionFilter(2). nullptr when the
// library or the export is missing; start-up goes on without it.
HMODULE LoadCrashReporter();

// Takes the single-instance lock: an flock on SSDForjel.exe.lock in the tool
// root, so one program runs per station folder whichever user starts it,
// and one on the temporary tool folder, which programs of station folders of
// the same name share; both held until the process ends (a crash frees
// them). With both held, it removes the simulated drives' disk images a
// killed run of this station left (plat::RemoveLeftDiskImages). False when
// another instance holds either or the file in the tool root cannot be
// opened.
bool AcquireSingleInstance();

// Whether the parameter file UI.conf names ([CFG] CFG_PATH) can be read.
// A start on one that is missing or unreadable would produce with every
// setting at its default, and the first save would leave a stub of them in
// its place: false with why, naming the file. True when none is named.
bool StartupParamFileReadable(std::string& why);

// Takes over \public\Conf\CfgForExtendTool.ini when it exists: a pre-model
// file it names (and that exists) becomes the enabled pre-model setting; the
// data-collection values are logged. Always true.
bool UpdateExtendToolSettings();

// The stage name of the current parameter set: "K1" for an RDT test, else by
// scan type (1, 2, 5 "K2"; 3 "Save Bad Blk"; 4 "Erase"; 6 "Test Format"; 7
// "K3"; others "未知" in code page 936).
std::string GetToolModeName();
