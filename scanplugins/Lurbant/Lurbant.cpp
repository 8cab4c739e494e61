// The device-information loader plug-in: loads the SLC record, then the
// normal one, from the data directory.
#include "scanplugins/Lurbant/DeviceInfoLoader.h"
#include "scan/SSMachanism.h"

extern "C" __attribute__((visibility("default"))) int Scan(_STR_DEVICE_INFO* pNormal, _STR_DEVICE_INFO* pSlc,
                                                           CBaseFlashConf*, CNorScanBaseDev*, CNorScanEnvir*,
                                                           const char* dataDir, DWORD*) {
    try {
        const std::string dir = dataDir ? dataDir : "";
        if (!CDeviceInfoLoader(pSlc, dir).LoadDeviceInfo()) return 0;
        return CDeviceInfoLoader(pNormal, dir).LoadDeviceInfo() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) int ScanForm() { return SCAN_FORM_NORSCAN; }
