// The field-engineer password of a laid-out station, set or checked the way
// the Password dialog does it, for tests that run without a display:
//   station_password <station folder> set|check <password>
// Set: stored hashed, the integrity list kept true by the station's own
// write (CCfgCheckKeeper). Check: exit 0 when it opens, 1 when it does not.
// The configuration copies are unpacked and packed back as a start and an
// exit do, in a temporary base of its own.
#include <cstdio>
#include <string>

#include "common/SettingConf.h"
#include "tests/support/station/StationSettings.h"
#include "ui/config/CfgCheck.h"

int main(int argc, char** argv) {
    const std::string what = argc == 4 ? argv[2] : "";
    if (what != "set" && what != "check") {
        std::fprintf(stderr, "usage: station_password <station folder> set|check <password>\n");
        return 2;
    }
    return stationtool::WithStationSettings(argv[1], "station_password", [&] {
        CCfgCheckKeeper keepListTrue;
        const bool done = what == "set" ? CSettingConf::GetInstance()->SetPassWord(argv[3])
                                        : CSettingConf::GetInstance()->CheckPassWord(argv[3]);
        return keepListTrue.Commit() && done;
    });
}
