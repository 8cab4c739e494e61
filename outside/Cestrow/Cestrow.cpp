// Stand-in for the outside settings-dialog library: the station calls only
// SetBootCfg, from the Main page's menu; here it records that it was asked.
#include "platform/logsink.h"

extern "C" __attribute__((visibility("default"))) void SetBootCfg() {
    plat::WriteLogLine("Cestrow: SetBootCfg asked for the boot serial-port settings");
}
