/*
 * Installs three libraries into a tool root, loads two of them and fetches the manager and watcher
 * pointers from their exports. The constructor stops at the first failure with the cause in
 * m_error, and the destructor releases whatever was loaded by then.
 */
#include "tests/support/StationLibraries.h"

#include <filesystem>
#include <system_error>

#include "platform/dynlib.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The old file goes first because both the link and the plain copy fail on an existing target.
// Each call overwrites ec, so the last one alone decides the result: a folder that could not be
// created shows up as a failed link or copy.
bool Install(const std::string& from, const fs::path& to, bool link, std::string& error) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::remove(to, ec);
    if (link)
        fs::create_symlink(from, to, ec);
    else
        fs::copy_file(from, to, ec);
    if (ec) error = "cannot install " + to.string() + ": " + ec.message();
    return !ec;
}

}  // namespace

CStationLibraries::CStationLibraries(const TempToolRoot& root) {
    const fs::path base = fs::path(root.Host()) / "public" / "DLL" / "Release";
    m_sorvethPath = (base / "ThreadManage" / "libSorveth.so").string();
    m_tessolyPath = (base / "Tessoly" / "libTessoly.so").string();
    if (!Install(STATION_SORVETH_LIB, m_sorvethPath, false, m_error) ||
        !Install(STATION_TESSOLY_LIB, m_tessolyPath, false, m_error) ||
        !Install(STATION_DRENVIK_LIB, fs::path(root.Host()) / "libDrenvik.so", true, m_error))
        return;
    m_sorveth = plat::LoadLibrary(m_sorvethPath, &m_error);
    if (m_sorveth == nullptr) return;
    m_tessolyLib = plat::LoadLibrary(m_tessolyPath, &m_error);
    if (m_tessolyLib == nullptr) return;
    auto getManager = reinterpret_cast<GetThreadManageFn>(plat::GetProcAddress(m_sorveth, "GetThreadManage"));
    auto getWatcher = reinterpret_cast<GetTessolyFn>(plat::GetProcAddress(m_tessolyLib, "GetTessoly"));
    auto getVWatcher = reinterpret_cast<GetTessolyFn>(plat::GetProcAddress(m_tessolyLib, "GetVTessoly"));
    // The pointers are fetched only when all three exports were found, so a partial set is never
    // handed out.
    if (getManager == nullptr || getWatcher == nullptr || getVWatcher == nullptr) {
        m_error = "an export is missing";
        return;
    }
    m_threadManage = getManager();
    m_tessoly = getWatcher();
    m_vtessoly = getVWatcher();
}

CStationLibraries::~CStationLibraries() {
    UnloadThreadManage();
    if (m_tessolyLib != nullptr) plat::FreeLibrary(m_tessolyLib);
}

// Clearing the handle lets the destructor run after an explicit call without freeing the library
// twice.
void CStationLibraries::UnloadThreadManage() {
    m_threadManage = nullptr;
    if (m_sorveth != nullptr) plat::FreeLibrary(m_sorveth);
    m_sorveth = nullptr;
}

}  // namespace testsupport
