// The RDT statistics of one normal production run: bad blocks by kind, the
// drive's temperature, the scan time and the largest loop counts. The flow
// zeroes it at its start; the scan stage fills it; the scan report carries it
// to the main window and the statistics file takes one line of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

struct _STR_RDT_STATISTIC {
    std::int32_t originalBad;  // factory bad blocks found before the scan
    std::int32_t eraseBad;
    std::int32_t programBad;
    std::int32_t readBad;
    std::int32_t otherBad;     // scan kind 7 only; not in the total
    std::int32_t temperature;
    DWORD scanSeconds;
    BYTE maxLoop;
    BYTE maxSlcLoop;
    BYTE maxTlcLoop;
};
static_assert(sizeof(_STR_RDT_STATISTIC) == 32);
static_assert(offsetof(_STR_RDT_STATISTIC, maxLoop) == 28);
