// The platform's colour, file and folder dialogs, shown by the backend
// (ui/core/Backend.h): scripted in tests, the toolkit's own for operators.
// Used on the UI thread.
#pragma once

#include <string>

#include "ui/core/Backend.h"
#include "ui/core/Wnd.h"

namespace ui {

// File dialog flags the program passes.
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CColorDialog {
public:
    explicit CColorDialog(COLORREF initial = RGB(0, 0, 0), DWORD flags = 0, CWnd* parent = nullptr)
        : m_color(initial), m_pParent(parent) {
        (void)flags;
    }
    // IDOK with the colour chosen, IDCANCEL (colour unchanged) otherwise.
    INT_PTR DoModal();
    COLORREF GetColor() const { return m_color; }

private:
    COLORREF m_color;
    CWnd* m_pParent;
};

class CFileDialog {
public:
    // fileName: a station path (host form is taken as it is); the request
    // holds its host path, in whose folder the dialog opens.
    CFileDialog(bool open, std::string defaultExt = {}, std::string fileName = {}, DWORD flags = 0,
                std::string filter = {}, CWnd* parent = nullptr);
    // IDOK with the path chosen, IDCANCEL otherwise.
    INT_PTR DoModal();
    const FileDialogRequest& Request() const { return m_request; }
    std::string GetPathName() const { return m_path; }
    // The path's last component.
    std::string GetFileName() const;

private:
    FileDialogRequest m_request;
    CWnd* m_pParent;
    std::string m_path;
};

// The folder chosen in the folder browser, empty when the operator cancels.
std::string BrowseForFolder(CWnd* owner, const std::string& title, const std::string& startFolder);

}  // namespace ui
