// A pre-scan-form probe plug-in recording the work records it gets.
#include <cstring>

#include "drivemodel/DeviceInfo.h"
#include "tests/scan/probe/ScanProbe.h"

// Copies each work record into the shared control under its lock, fills the result with a byte
// that differs from pass to pass, and returns the answer a test has set.
extern "C" __attribute__((visibility("default"))) int Scan(CPreScanBaseDev*, CPreScanEnvir*, CBaseFlashConf*,
                                                           _STR_PRESCAN_WORK* work, _STR_PRESCAN_RESULT* result) {
    try {
        ScanProbeControl& c = ScanProbe();
        std::lock_guard<std::mutex> lock(c.lock);
        c.works.push_back(*work);
        std::memset(result, c.resultFill + work->byPass, sizeof(*result));
        // The current call is already in works: with switchOffAfter 3 the LUN goes off during the
        // third recorded call.
        if (c.switchOffAfter != 0 && static_cast<int>(c.works.size()) == c.switchOffAfter && c.offRecord)
            c.offRecord->model.Lun(work->byChannel, work->byCe).abyLunOff[work->byLun] = DEV_POSITION_OFF;
        return c.preResult;
    } catch (...) {
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) int ScanForm() { return SCAN_FORM_PRESCAN; }
