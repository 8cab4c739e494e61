/*
 * Redirects XDG_DATA_HOME to a temporary folder on construction and undoes that on destruction.
 * The variable is process-wide, so overlapping objects must be destroyed in reverse order of
 * creation.
 */
#include "tests/support/DropFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace testsupport {

DropFolder::DropFolder() {
    std::string tmpl = (fs::temp_directory_path() / "station-appdata-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) m_home = tmpl;
    // Saved before the overwrite; an unset variable leaves m_saved empty, which tells the
    // destructor to unset it again.
    if (const char* v = std::getenv("XDG_DATA_HOME")) m_saved = v;
    ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
}

DropFolder::~DropFolder() {
    if (m_saved) ::setenv("XDG_DATA_HOME", m_saved->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    if (!m_home.empty()) fs::remove_all(m_home, ec);
}

std::string DropFolder::Drop(const std::string& name, const std::string& content, mode_t mode) const {
    fs::create_directories(TempDir());
    const std::string p = TempDir() + "/" + name;
    // The temporary stream closes at the end of this statement, so even a read-only mode can be
    // applied afterwards.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    ::chmod(p.c_str(), mode);
    return p;
}

}  // namespace testsupport
