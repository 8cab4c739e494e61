// The settings of a laid-out station, opened for a tool that runs without a
// display as a start and an exit open them: the configuration copies are
// unpacked into a temporary base of the tool's own, the work runs on them,
// and they are packed back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/SettingConf.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "ui/config/TempCfgCopies.h"

namespace stationtool {

// 0 when the work said done, 1 when it did not, 2 when the configuration
// could not be read or written (said on stderr under the tool's name).
inline int WithStationSettings(const char* station, const char* tool, const std::function<bool()>& work) {
    namespace fs = std::filesystem;
    plat::SetToolRoot(fs::absolute(station).string());
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tool + ".XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) return 2;
    plat::SetTempBase(base);
    int rc = 2;
    if (UnpackCfgFilesToTemp()) {
        const bool done = work();
        CSettingConf::ReleaseInstance();
        rc = PackTempCfgFiles() ? (done ? 0 : 1) : 2;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    if (rc == 2) std::fprintf(stderr, "%s: the configuration of %s could not be read or written\n", tool, station);
    return rc;
}

}  // namespace stationtool
