// The field-engineer password of a laid-out station, set or checked the way
// the Password dialog does it, for tests that run without a display:
//   station_password <station folder> set|check <password>
// Set: stored hashed, the integrity list kept true by the station's own
// write (CCfgCheckKeeper). Check: exit 0 when it opens, 1 when it does not.
// The configuration copies are unpacked and packed back as a start and an
// exit do, in a temporary base of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/SettingConf.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/TempCfgCopies.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::string what = argc == 4 ? argv[2] : "";
    if (what != "set" && what != "check") {
        std::fprintf(stderr, "usage: station_password <station folder> set|check <password>\n");
        return 2;
    }
    plat::SetToolRoot(fs::absolute(argv[1]).string());
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/station_password.XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) return 2;
    plat::SetTempBase(base);
    int rc = 2;
    if (UnpackCfgFilesToTemp()) {
        bool done = false;
        {
            CCfgCheckKeeper keepListTrue;
            done = what == "set" ? CSettingConf::GetInstance()->SetPassWord(argv[3])
                                 : CSettingConf::GetInstance()->CheckPassWord(argv[3]);
            done = keepListTrue.Commit() && done;
        }
        CSettingConf::ReleaseInstance();
        rc = PackTempCfgFiles() ? (done ? 0 : 1) : 2;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    if (rc == 2) std::fprintf(stderr, "station_password: the configuration of %s could not be read or written\n", argv[1]);
    return rc;
}
