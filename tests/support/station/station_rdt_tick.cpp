// "RDT test" ticked or cleared on the Parameter page's active set of a
// laid-out station and saved, as the page's Save writes that box, for tests
// that run without a display:
//   station_rdt_tick <station folder> on|off|show [parameter set]
// A set named (a file of UI_3/Parameter) is made the active one first, as the
// page's "List No." makes it.
// The set's IS_RDT_TEST goes through the station's own settings, the
// integrity list kept true by the same write (CCfgCheckKeeper); nothing else
// of the set or the private configuration changes. Show writes nothing and
// prints the box and the boot-table copies of the private configuration
// ("rdt-test=0|1 boot-tables=N"), as the station reads them. The configuration copies
// are unpacked and packed back as a start and an exit do, in a temporary
// base of its own.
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
    const std::string what = argc == 3 || argc == 4 ? argv[2] : "";
    const std::string set = argc == 4 ? argv[3] : "";
    if (what != "on" && what != "off" && what != "show") {
        std::fprintf(stderr, "usage: station_rdt_tick <station folder> on|off|show [parameter set]\n");
        return 2;
    }
    plat::SetToolRoot(fs::absolute(argv[1]).string());
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/station_rdt_tick.XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) return 2;
    plat::SetTempBase(base);
    int rc = 2;
    if (UnpackCfgFilesToTemp()) {
        bool activated = true;
        if (!set.empty()) {
            CCfgCheckKeeper keepListTrue;
            CSettingConf::GetInstance()->SetCfgPath("\\UI_3\\Parameter\\" + set);
            activated = keepListTrue.Commit();
        }
        bool done = false;
        if (what == "show") {
            const CSettingConf* conf = CSettingConf::GetInstance();
            std::printf("rdt-test=%d boot-tables=%d\n", conf->GetIsRdtTest() ? 1 : 0, conf->GetCsBtBootTabNum());
            done = true;
        } else {
            CCfgCheckKeeper keepListTrue;
            done = CSettingConf::GetInstance()->SetIsRdtTest(what == "on" ? TRUE : FALSE);
            done = keepListTrue.Commit() && done;
        }
        CSettingConf::ReleaseInstance();
        rc = PackTempCfgFiles() && activated && done ? 0 : 2;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    if (rc != 0) std::fprintf(stderr, "station_rdt_tick: the configuration of %s could not be read or written\n", argv[1]);
    return rc;
}
