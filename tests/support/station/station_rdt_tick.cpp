// "RDT test" ticked or cleared on the Parameter page's active set of a
// laid-out station and saved, as the page's Save writes that box, for tests
// that run without a display:
//   station_rdt_tick <station folder> on|off|show [parameter set]
// A set named (a file of UI_3/Parameter) is made the active one first, as the
// page's "List No." makes it. The set's IS_RDT_TEST goes through the
// station's own settings, the integrity list kept true by the same write
// (CCfgCheckKeeper); nothing else of the set or the private configuration
// changes. Show writes nothing and prints the box and the boot-table copies
// of the private configuration ("rdt-test=0|1 boot-tables=N"), as the
// station reads them. Exit 0 when done, else 1 or 2.
#include <cstdio>
#include <string>

#include "common/SettingConf.h"
#include "tests/support/station/StationSettings.h"
#include "ui/config/CfgCheck.h"

int main(int argc, char** argv) {
    const std::string what = argc == 3 || argc == 4 ? argv[2] : "";
    const std::string set = argc == 4 ? argv[3] : "";
    if (what != "on" && what != "off" && what != "show") {
        std::fprintf(stderr, "usage: station_rdt_tick <station folder> on|off|show [parameter set]\n");
        return 2;
    }
    return stationtool::WithStationSettings(argv[1], "station_rdt_tick", [&] {
        CSettingConf* conf = CSettingConf::GetInstance();
        CCfgCheckKeeper keepListTrue;
        if (!set.empty()) conf->SetCfgPath("\\UI_3\\Parameter\\" + set);
        bool done = true;
        if (what == "show") {
            std::printf("rdt-test=%d boot-tables=%d\n", conf->GetIsRdtTest() ? 1 : 0, conf->GetCsBtBootTabNum());
        } else {
            done = conf->SetIsRdtTest(what == "on" ? TRUE : FALSE);
        }
        return keepListTrue.Commit() && done;
    });
}
