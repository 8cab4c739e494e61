/*
 * Gives a test private folders below the system's temporary directory and registers them with the
 * platform layer. The constructor makes and registers them, and the destructor clears both
 * registrations before it deletes the trees. The file helpers turn a relative name into a host
 * path and use binary streams, so line endings pass through unchanged.
 */
#include "tests/support/TempToolRoot.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/path.h"
#include "platform/tempdir.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// Leading separators are stripped after the conversion: "\ssd\a.ini" becomes "ssd/a.ini", so
// HostPath puts exactly one '/' after the root.
std::string Normalise(std::string rel) {
    for (char& c : rel)
        if (c == '\\') c = '/';
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    return rel;
}
// A program run by a test removes its copies folder after its end from a
// process of its own, which may still be at it here: an entry that vanishes
// under the walk ends remove_all early, and the walk is made again.
void RemoveTree(const std::string& dir) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    // The comma discards the count from remove_all, so ec decides. Running out of time ends the
    // loop without reporting a failure.
    while (fs::remove_all(dir, ec), ec && fs::exists(dir, ec) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

TempToolRoot::TempToolRoot() {
    std::string tmpl = (fs::temp_directory_path() / "station-test-XXXXXX").string();
    // mkdtemp replaces the X's in place and returns a pointer into tmpl, so the path is copied to
    // m_root below.
    char* made = ::mkdtemp(tmpl.data());
    if (!made) {
        ADD_FAILURE() << "mkdtemp failed";
        // Both members stay empty here, and the destructor then skips both removals.
        return;
    }
    m_root = made;
    plat::SetToolRoot(m_root);
    std::string baseTmpl = (fs::temp_directory_path() / "station-temp-XXXXXX").string();
    if (char* base = ::mkdtemp(baseTmpl.data())) {
        m_tempBase = base;
        plat::SetTempBase(m_tempBase);
    } else {
        ADD_FAILURE() << "mkdtemp failed";
    }
}

TempToolRoot::~TempToolRoot() {
    plat::SetToolRoot(std::string());
    plat::SetTempBase(std::string());
    if (!m_root.empty()) RemoveTree(m_root);
    if (!m_tempBase.empty()) RemoveTree(m_tempBase);
}

std::string TempToolRoot::HostPath(const std::string& rel) const { return m_root + "/" + Normalise(rel); }

std::string TempToolRoot::WriteFile(const std::string& rel, const std::string& content) const {
    std::string p = HostPath(rel);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p;
}

std::string TempToolRoot::ReadFile(const std::string& rel) const { return ReadHostFile(HostPath(rel)); }

bool TempToolRoot::Exists(const std::string& rel) const { return fs::exists(HostPath(rel)); }

std::string ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream ss;
    // A file that did not open adds no characters, so the result is an empty string rather than an
    // error.
    ss << in.rdbuf();
    return ss.str();
}

void CopyFixture(const std::string& name, const TempToolRoot& root) {
    fs::copy(fs::path(STATION_TEST_DATA) / name, root.Host(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace testsupport
