#include "ui/core/CommonDialogs.h"

#include "platform/path.h"
#include "ui/core/Backend.h"

namespace ui {
namespace {

HWND OwnerOf(CWnd* wnd) { return wnd ? wnd->m_hWnd : nullptr; }

}  // namespace

INT_PTR CColorDialog::DoModal() {
    IBackend* backend = Backend();
    COLORREF chosen = m_color;
    if (!backend || !backend->ChooseColor(OwnerOf(m_pParent), m_color, &chosen)) return IDCANCEL;
    m_color = chosen;
    return IDOK;
}

CFileDialog::CFileDialog(bool open, std::string defaultExt, std::string fileName, DWORD flags, std::string filter,
                         CWnd* parent)
    : m_request{open, std::move(defaultExt), std::move(fileName), std::move(filter), flags}, m_pParent(parent) {
    // The program names files in the station's form ("<tool>\UI_3\x.conf");
    // the dialog opens in the folder of the file it is given, so it gets
    // the host's.
    if (!m_request.fileName.empty()) m_request.fileName = plat::ToHostPath(m_request.fileName);
}

INT_PTR CFileDialog::DoModal() {
    IBackend* backend = Backend();
    std::string path;
    if (!backend || !backend->ChooseFile(OwnerOf(m_pParent), m_request, &path) || path.empty()) return IDCANCEL;
    m_path = path;
    return IDOK;
}

std::string CFileDialog::GetFileName() const {
    std::size_t const slash = m_path.find_last_of("/\\");
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

std::string BrowseForFolder(CWnd* owner, const std::string& title, const std::string& startFolder) {
    IBackend* backend = Backend();
    std::string path;
    if (!backend || !backend->BrowseFolder(OwnerOf(owner), {title, startFolder}, &path)) return {};
    return path;
}

}  // namespace ui
