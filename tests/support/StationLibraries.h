// The operator program's two libraries in a test's tool root, as a station
// has them: libSorveth.so in public/DLL/Release/ThreadManage/ and
// libTessoly.so in public/DLL/Release/Tessoly/ (copies of the built files),
// with the framework libDrenvik.so in the root beside the program, where the
// thread manager's run path finds it. Both are loaded by absolute path with
// plat::LoadLibrary and their exports bound, as the program binds them.
// The test program must export the platform's process-wide entry points
// (ENABLE_EXPORTS), so the libraries share its tool root, clock and windows.
#pragma once

#include <string>

#include "drivewatch/ITessoly.h"
#include "platform/wintypes.h"
#include "threadmanage/IThreadManage.h"
#include "tests/support/TempToolRoot.h"

namespace testsupport {

class CStationLibraries {
public:
    // Installs and loads both; Error() says what failed (the pointers are
    // then null).
    explicit CStationLibraries(const TempToolRoot& root);
    // Unloads what is still loaded.
    ~CStationLibraries();
    CStationLibraries(const CStationLibraries&) = delete;
    CStationLibraries& operator=(const CStationLibraries&) = delete;

    IThreadManage* ThreadManage() const { return m_threadManage; }
    ITessoly* Tessoly() const { return m_tessoly; }
    ITessoly* VTessoly() const { return m_vtessoly; }
    const std::string& Error() const { return m_error; }
    // Host paths the libraries were loaded from.
    const std::string& ThreadManagePath() const { return m_sorvethPath; }
    const std::string& TessolyPath() const { return m_tessolyPath; }

    // Gives libSorveth.so back. The library stays loaded for the life of the
    // process (its manager goes at process exit, stopping and waiting for
    // every running port), so this only drops the test's hold.
    void UnloadThreadManage();

private:
    std::string m_error;
    std::string m_sorvethPath;
    std::string m_tessolyPath;
    HMODULE m_sorveth = nullptr;
    HMODULE m_tessolyLib = nullptr;
    IThreadManage* m_threadManage = nullptr;
    ITessoly* m_tessoly = nullptr;
    ITessoly* m_vtessoly = nullptr;
};

}  // namespace testsupport
