#include "ui/core/Headless.h"

#include "ui/core/Wnd.h"

namespace ui {

CHeadlessBackend::CHeadlessBackend() { SetBackend(this); }

CHeadlessBackend::~CHeadlessBackend() {
    if (Backend() == this) SetBackend(nullptr);
}

int CHeadlessBackend::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type,
                                     WORD lang) {
    m_boxes.push_back({owner, text, caption, type, lang});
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

void CHeadlessBackend::RunModal(CWnd& dialog, const std::function<bool()>& ended) {
    if (m_modalHook) m_modalHook(dialog);
    PumpUntil(ended, INFINITE);
}

}  // namespace ui
