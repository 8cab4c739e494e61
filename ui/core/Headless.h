// The backend without a display: tests and the program's --headless run.
//
// Nothing is shown. Message boxes and popup menus are answered from scripts
// (IDOK and no command when a script runs dry) and recorded; the clipboard
// can be made to refuse opening; a modal loop runs until its dialog ends,
// calling an optional hook once it is up so that a test can act inside it.
// Used on the UI thread only.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/Backend.h"

namespace ui {

struct BoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    WORD lang;
};

class CHeadlessBackend : public IBackend {
public:
    // Installs itself as the process's backend on the calling thread.
    CHeadlessBackend();
    ~CHeadlessBackend() override;

    void ScriptBoxAnswer(int answer) { m_boxAnswers.push_back(answer); }
    const std::vector<BoxRecord>& Boxes() const { return m_boxes; }
    // Called with each box as it is shown (after it is recorded).
    void SetBoxHook(std::function<void(const BoxRecord&)> hook) { m_boxHook = std::move(hook); }

    void ScriptMenuAnswer(UINT command) { m_menuAnswers.push_back(command); }
    const std::vector<PopupRequest>& Menus() const { return m_menus; }

    void SetClipboardRefused(bool refused) { m_bClipboardRefused = refused; }
    const std::string& ClipboardText() const { return m_clipboard; }

    void SetMouseLeaveAvailable(bool available) { m_bMouseLeave = available; }
    int MouseLeaveRequests() const { return m_nMouseLeaveRequests; }

    // Answers of the colour, file and folder dialogs, in order; std::nullopt
    // (and a script that runs dry) cancels. Each request is recorded.
    void ScriptColor(std::optional<COLORREF> answer) { m_colorAnswers.push_back(answer); }
    void ScriptFile(std::optional<std::string> answer) { m_fileAnswers.push_back(std::move(answer)); }
    void ScriptFolder(std::optional<std::string> answer) { m_folderAnswers.push_back(std::move(answer)); }
    const std::vector<COLORREF>& ColorRequests() const { return m_colorRequests; }
    const std::vector<FileDialogRequest>& FileRequests() const { return m_fileRequests; }
    const std::vector<FolderRequest>& FolderRequests() const { return m_folderRequests; }

    // Runs once in each modal loop after the dialog is up.
    void SetModalHook(std::function<void(CWnd&)> hook) { m_modalHook = std::move(hook); }

    int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type,
                       WORD lang) override;
    UINT TrackPopupMenu(const PopupRequest& menu, CWnd* owner) override;
    bool TrackMouseLeave(CWnd& wnd) override;
    bool OpenClipboard(HWND owner) override;
    void SetClipboardText(const std::string& text) override { m_clipboard = text; }
    std::string ReadClipboardText() override { return m_bClipboardRefused ? std::string() : m_clipboard; }
    void RunModal(CWnd& dialog, const std::function<bool()>& ended) override;
    bool ChooseColor(HWND owner, COLORREF initial, COLORREF* chosen) override;
    bool ChooseFile(HWND owner, const FileDialogRequest& request, std::string* path) override;
    bool BrowseFolder(HWND owner, const FolderRequest& request, std::string* path) override;

private:
    std::deque<std::optional<COLORREF>> m_colorAnswers;
    std::deque<std::optional<std::string>> m_fileAnswers;
    std::deque<std::optional<std::string>> m_folderAnswers;
    std::vector<COLORREF> m_colorRequests;
    std::vector<FileDialogRequest> m_fileRequests;
    std::vector<FolderRequest> m_folderRequests;
    std::deque<int> m_boxAnswers;
    std::vector<BoxRecord> m_boxes;
    std::function<void(const BoxRecord&)> m_boxHook;
    std::deque<UINT> m_menuAnswers;
    std::vector<PopupRequest> m_menus;
    bool m_bClipboardRefused = false;
    std::string m_clipboard;
    bool m_bMouseLeave = true;
    int m_nMouseLeaveRequests = 0;
    std::function<void(CWnd&)> m_modalHook;
};

}  // namespace ui
