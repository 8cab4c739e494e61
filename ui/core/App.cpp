#include "ui/core/App.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/logsink.h"
#include "platform/notify.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "ui/core/Backend.h"

namespace ui {
namespace {

CWinApp* g_app = nullptr;

// A box asked for on another thread, answered by the UI thread.
struct BoxRequest {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    WORD lang;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    int answer = IDOK;
};

constexpr UINT WM_SHOW_BOX = WM_USER + 0x3F0;

// The UI thread's window that shows boxes for other threads.
struct BoxHost {
    std::mutex m;
    HWND hwnd = nullptr;
};

BoxHost& Host() {
    static BoxHost h;
    return h;
}

HWND HostWindow() {
    std::lock_guard<std::mutex> lk(Host().m);
    return Host().hwnd;
}

int ShowOnUiThread(HWND owner, const std::string& text, const std::string& caption, UINT type, WORD lang) {
    IBackend* b = Backend();
    if (!b) {
        plat::WriteLogLine("[box without display] " + caption + ": " + text);
        return IDOK;
    }
    return b->ShowMessageBox(owner, text, caption, type, lang);
}

struct ClipState {
    bool open = false;
    std::string pending;
    bool hasText = false;
};

ClipState& Clip() {
    static ClipState c;
    return c;
}

std::string ConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : plat::HomeDir() + "/.config";
    return base + "/station";
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

}  // namespace

int MessageBoxEx(HWND owner, const std::string& text, const std::string& caption, UINT type, WORD lang) {
    if (IsUiThread()) return ShowOnUiThread(owner, text, caption, type, lang);
    HWND const host = HostWindow();
    auto req = std::make_shared<BoxRequest>();
    req->owner = owner;
    req->text = text;
    req->caption = caption;
    req->type = type;
    req->lang = lang;
    auto* carried = new std::shared_ptr<BoxRequest>(req);
    if (!host || !plat::PostMessageA(host, WM_SHOW_BOX, 0, reinterpret_cast<LPARAM>(carried))) {
        delete carried;
        plat::WriteLogLine("[box, no UI thread, taken as OK] " + caption + ": " + text);
        return IDOK;
    }
    std::unique_lock<std::mutex> lk(req->m);
    if (!plat::Clock().WaitFor(lk, req->cv, BOX_WAIT_MS, [&] { return req->answered; })) {
        plat::WriteLogLine("[box unanswered for 30 s, taken as OK] " + caption + ": " + text);
        return IDOK;
    }
    return req->answer;
}

int AfxMessageBox(const std::string& text, UINT type) {
    CWinApp* app = AfxGetApp();
    HWND const owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    return MessageBoxEx(owner, text, app ? app->AppName() : std::string(), type, 0);
}

void InstallNotifier() {
    HWND const hwnd = plat::CreateMessageWindow([](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
        if (msg != WM_SHOW_BOX) return 0;
        std::unique_ptr<std::shared_ptr<BoxRequest>> carried(reinterpret_cast<std::shared_ptr<BoxRequest>*>(lParam));
        BoxRequest& req = **carried;
        int const answer = ShowOnUiThread(req.owner, req.text, req.caption, req.type, req.lang);
        std::lock_guard<std::mutex> lk(req.m);
        req.answer = answer;
        req.answered = true;
        req.cv.notify_all();
        return 0;
    });
    HWND old;
    {
        std::lock_guard<std::mutex> lk(Host().m);
        old = Host().hwnd;
        Host().hwnd = hwnd;
    }
    if (old) plat::DestroyWindow(old);
    plat::SetNotifier([](HWND owner, const std::string& text, const std::string& caption, UINT type) {
        return MessageBoxEx(owner, text, caption, type, 0);
    });
}

void UninstallNotifier() {
    plat::SetNotifier({});
    HWND old;
    {
        std::lock_guard<std::mutex> lk(Host().m);
        old = Host().hwnd;
        Host().hwnd = nullptr;
    }
    if (!old) return;
    // Boxes whose askers gave up and that nobody showed: dropped unshown.
    MSG m;
    while (plat::PeekMessageA(&m, old, WM_SHOW_BOX, WM_SHOW_BOX, PM_REMOVE)) {
        delete reinterpret_cast<std::shared_ptr<BoxRequest>*>(m.lParam);
    }
    plat::DestroyWindow(old);
}

bool OpenClipboard(CWnd* owner) {
    IBackend* b = Backend();
    if (!b || Clip().open) return false;
    if (!b->OpenClipboard(owner ? owner->m_hWnd : nullptr)) return false;
    Clip() = ClipState{true, {}, false};
    return true;
}

bool EmptyClipboard() {
    if (!Clip().open) return false;
    Clip().pending.clear();
    Clip().hasText = false;
    return true;
}

bool SetClipboardText(const std::string& text) {
    if (!Clip().open) return false;
    Clip().pending = text;
    Clip().hasText = true;
    return true;
}

std::string GetClipboardText() {
    IBackend* b = Backend();
    return b ? b->ReadClipboardText() : std::string();
}

bool CloseClipboard() {
    if (!Clip().open) return false;
    Clip().open = false;
    if (Clip().hasText) {
        if (IBackend* b = Backend()) b->SetClipboardText(Clip().pending);
    }
    return true;
}

std::string CProfile::FilePath() const { return ConfigDir() + "/" + m_appName + ".ini"; }

bool CProfile::WriteString(const std::string& section, const std::string& entry, const std::string& value) const {
    std::string const dir = ConfigDir();
    std::string const parent = dir.substr(0, dir.rfind('/'));
    ::mkdir(parent.c_str(), 0700);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return plat::WritePrivateProfileString(section, entry, value, FilePath());
}

bool CProfile::WriteInt(const std::string& section, const std::string& entry, int value) const {
    return WriteString(section, entry, std::to_string(value));
}

bool CProfile::WriteBinary(const std::string& section, const std::string& entry,
                           const std::vector<std::uint8_t>& bytes) const {
    return WriteString(section, entry, Hex(bytes));
}

std::string CProfile::GetString(const std::string& section, const std::string& entry, const std::string& def) const {
    char buf[4096];
    plat::GetPrivateProfileString(section, entry, def, buf, sizeof buf, FilePath());
    return buf;
}

int CProfile::GetInt(const std::string& section, const std::string& entry, int def) const {
    std::string const s = GetString(section, entry, "");
    if (s.empty()) return def;
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

std::vector<std::uint8_t> CProfile::GetBinary(const std::string& section, const std::string& entry) const {
    std::string const s = GetString(section, entry, "");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

CWinApp::CWinApp(std::string appName) : m_appName(std::move(appName)) { g_app = this; }

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

CProfile AppProfile() { return CProfile(g_app ? g_app->AppName() : std::string("Pelmora")); }

}  // namespace ui
