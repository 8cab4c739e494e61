// A normal-form probe plug-in; built with and without its ScanForm export.
#include <stdexcept>

#include "tests/scan/probe/ScanProbe.h"

// Notes the call's device record and data directory in the shared control under its lock, then
// gives the answer a test has set there, with the error code written only for a result of 0.
extern "C" __attribute__((visibility("default"))) int Scan(_STR_DEVICE_INFO* a, _STR_DEVICE_INFO*, CBaseFlashConf*,
                                                           CNorScanBaseDev*, CNorScanEnvir*, const char* dataDir,
                                                           DWORD* code) {
    try {
        ScanProbeControl& c = ScanProbe();
        std::lock_guard<std::mutex> lock(c.lock);
        ++c.norCalls;
        c.norRecords.push_back(a);
        c.norDataDirs.push_back(dataDir);
        // Thrown after the call is recorded; the handler turns it into 0 and leaves *code
        // untouched.
        if (c.throwIt) throw std::runtime_error("probe thrown");
        if (c.result == 0) *code = c.code;
        return c.result;
    } catch (...) {
        return 0;
    }
}

#ifndef PROBE_NO_FORM
extern "C" __attribute__((visibility("default"))) int ScanForm() { return SCAN_FORM_NORSCAN; }
#endif
