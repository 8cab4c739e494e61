// The test-only scan plug-ins and their control: the probes find the control
// in the test program that loads them, so a test sets what they answer and
// reads what they were given.
#pragma once

#include <mutex>
#include <vector>

#include "scan/SSMachanism.h"

struct ScanProbeControl {
    std::mutex lock;
    // Normal form: the answer, the error code set on a failure, and whether
    // Scan throws instead.
    int result = 1;
    DWORD code = 0;
    bool throwIt = false;
    int norCalls = 0;
    std::vector<const _STR_DEVICE_INFO*> norRecords;  // record A of every call
    std::vector<const char*> norDataDirs;
    // Pre-scan form: every work record received, the answer, the result
    // record filled with resultFill + pass, and after switchOffAfter calls
    // (0 = never) the LUN of the work record is switched off in offRecord.
    int preResult = 1;
    BYTE resultFill = 0;
    int switchOffAfter = 0;
    _STR_DEVICE_INFO* offRecord = nullptr;
    std::vector<_STR_PRESCAN_WORK> works;
};

// Defined by the test program and found by the probes at load; a pointer,
// since a C-linkage function returns no C++ reference.
extern "C" __attribute__((visibility("default"))) ScanProbeControl* ScanProbeControlBlock();
inline ScanProbeControl& ScanProbe() { return *ScanProbeControlBlock(); }
