/*
 * Stands in for a display by recording each box, menu and chooser request and taking its answer
 * from the front of a queue filled beforehand. An empty queue gives a fixed default instead of
 * waiting, so a run cannot hang on a prompt. Modal dialogs still pump real messages.
 */
#include "ui/core/Headless.h"

#include "ui/core/Wnd.h"

namespace ui {

CHeadlessBackend::CHeadlessBackend() { SetBackend(this); }

CHeadlessBackend::~CHeadlessBackend() {
    // A backend installed after this one stays in place.
    if (Backend() == this) SetBackend(nullptr);
}

int CHeadlessBackend::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type,
                                     WORD lang) {
    m_boxes.push_back({owner, text, caption, type, lang});
    // Runs before the answer is looked up, so the hook can still script the answer to this very
    // box.
    if (m_boxHook) m_boxHook(m_boxes.back());
    if (m_boxAnswers.empty()) return IDOK;
    int const answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
}

UINT CHeadlessBackend::TrackPopupMenu(const PopupRequest& menu, CWnd* /*owner*/) {
    m_menus.push_back(menu);
    if (m_menuAnswers.empty()) return 0;
    UINT const cmd = m_menuAnswers.front();
    m_menuAnswers.pop_front();
    return cmd;
}

bool CHeadlessBackend::TrackMouseLeave(CWnd& /*wnd*/) {
    ++m_nMouseLeaveRequests;
    return m_bMouseLeave;
}

bool CHeadlessBackend::OpenClipboard(HWND /*owner*/) { return !m_bClipboardRefused; }

namespace {

// The next scripted answer; none when the script ran dry.
template <typename T>
std::optional<T> Next(std::deque<std::optional<T>>& script) {
    // Both an empty script and a scripted std::nullopt come back without a value; the choosers
    // return false for either and leave the output untouched.
    if (script.empty()) return std::nullopt;
    std::optional<T> answer = std::move(script.front());
    script.pop_front();
    return answer;
}

}  // namespace

bool CHeadlessBackend::ChooseColor(HWND /*owner*/, COLORREF initial, COLORREF* chosen) {
    m_colorRequests.push_back(initial);
    std::optional<COLORREF> const answer = Next(m_colorAnswers);
    if (answer && chosen) *chosen = *answer;
    return answer.has_value();
}

bool CHeadlessBackend::ChooseFile(HWND /*owner*/, const FileDialogRequest& request, std::string* path) {
    m_fileRequests.push_back(request);
    std::optional<std::string> answer = Next(m_fileAnswers);
    if (answer && path) *path = *answer;
    return answer.has_value();
}

bool CHeadlessBackend::BrowseFolder(HWND /*owner*/, const FolderRequest& request, std::string* path) {
    m_folderRequests.push_back(request);
    std::optional<std::string> answer = Next(m_folderAnswers);
    if (answer && path) *path = *answer;
    return answer.has_value();
}

void CHeadlessBackend::RunModal(CWnd& dialog, const std::function<bool()>& ended) {
    // The hook comes before the pump, which would not return until the dialog ends; a hook that
    // calls EndDialog makes ended() true from the start.
    if (m_modalHook) m_modalHook(dialog);
    PumpUntil(ended, INFINITE);
}

}  // namespace ui
