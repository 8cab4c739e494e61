// The application object, message boxes, clipboard and the program's profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/core/Wnd.h"

namespace ui {

// Message boxes. On the UI thread the backend shows the box. Asked on another
// thread, the box is handed to the UI thread and the asker waits at most
// BOX_WAIT_MS of the station's clock, then takes IDOK (logged): no production
// thread hangs on an absent operator. lang 0x0409 asks for English buttons.
constexpr DWORD BOX_WAIT_MS = 30000;
int MessageBoxEx(HWND owner, const std::string& text, const std::string& caption, UINT type, WORD lang);
// A box captioned with the application's name.
int AfxMessageBox(const std::string& text, UINT type = MB_OK);
// Sends the boxes libraries raise (plat::MessageBoxA) to MessageBoxEx; call
// on the UI thread after SetBackend. UninstallNotifier undoes it.
void InstallNotifier();
void UninstallNotifier();

// The clipboard, for one owner window at a time: open (false when another
// program holds it), empty, hand over text (CF_TEXT bytes), close.
bool OpenClipboard(CWnd* owner);
bool EmptyClipboard();
bool SetClipboardText(const std::string& text);
bool CloseClipboard();
// The clipboard's text (code page 936 bytes) for a paste; empty when none.
std::string GetClipboardText();

// The program's profile, the registry of the system the program was written
// for: a file "<application name>.ini" in $XDG_CONFIG_HOME/station (or
// ~/.config/station), the folder made 0700. Sections and names as given;
// binary values are stored as hexadecimal digits.
class CProfile {
public:
    explicit CProfile(std::string appName) : m_appName(std::move(appName)) {}
    std::string FilePath() const;
    bool WriteInt(const std::string& section, const std::string& entry, int value) const;
    bool WriteString(const std::string& section, const std::string& entry, const std::string& value) const;
    bool WriteBinary(const std::string& section, const std::string& entry, const std::vector<std::uint8_t>& bytes) const;
    int GetInt(const std::string& section, const std::string& entry, int def) const;
    std::string GetString(const std::string& section, const std::string& entry, const std::string& def) const;
    std::vector<std::uint8_t> GetBinary(const std::string& section, const std::string& entry) const;

private:
    std::string m_appName;
};

class CWinApp {
public:
    explicit CWinApp(std::string appName);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    // The registry key the profile sits under; kept for the record, the
    // profile file is named after the application alone.
    void SetRegistryKey(const std::string& key) { m_registryKey = key; }
    const std::string& RegistryKey() const { return m_registryKey; }
    const std::string& AppName() const { return m_appName; }
    CProfile Profile() const { return CProfile(m_appName); }

    CWnd* m_pMainWnd = nullptr;

private:
    std::string m_appName;
    std::string m_registryKey;
};

// The application object of the process, or nullptr.
CWinApp* AfxGetApp();
// The profile of the application (or of "Pelmora" when none is made yet).
CProfile AppProfile();

}  // namespace ui
