// The two exports of a normal-scan plug-in: Scan, which the script runner
// calls with the normal record, the flash configuration and the NorScan
// device and environment, and ScanForm, which tells the runner that form.
// Scan answers 1 when the plug-in's Run ran to the end, else 0; the error
// code stays 0, so the runner records its own code for a failure. Nothing
// thrown crosses the library boundary.
#pragma once

#include "platform/wintypes.h"
#include "scan/SSMachanism.h"

class CBaseFlashConf;
struct _STR_DEVICE_INFO;
namespace scan {
class CNorScanBaseDev;
class CNorScanEnvir;
}  // namespace scan

namespace scanplugins {

template <class Plugin>
int RunNormalScan(_STR_DEVICE_INFO* pDevInfo, CBaseFlashConf* pFlashConf, scan::CNorScanBaseDev* pNorDev,
                  scan::CNorScanEnvir* pNorEnvir) {
    try {
        return Plugin(pDevInfo, pFlashConf, pNorDev, pNorEnvir).Run() != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace scanplugins

// Defines both exports for the plug-in class (a CScanHelpers with Run()).
#define SCANPLUGIN_NORMAL_SCAN_EXPORTS(Plugin)                                                                  \
    extern "C" __attribute__((visibility("default"))) int Scan(                                                 \
        _STR_DEVICE_INFO* pDevInfo, _STR_DEVICE_INFO*, CBaseFlashConf* pFlashConf,                              \
        scan::CNorScanBaseDev* pNorDev, scan::CNorScanEnvir* pNorEnvir, const char*, DWORD*) {                  \
        return scanplugins::RunNormalScan<Plugin>(pDevInfo, pFlashConf, pNorDev, pNorEnvir);                    \
    }                                                                                                           \
    extern "C" __attribute__((visibility("default"))) int ScanForm() { return SCAN_FORM_NORSCAN; }
