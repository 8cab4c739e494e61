// Drive capacities named in GB as 512-byte sectors, by the IDEMA rule.
#pragma once

#include <string>

#include "platform/wintypes.h"

// (GB - 50) x 1953504 + 97696368.
ULONGLONG IdemaSectors(ULONGLONG gb);

// A sector count as the 2^30-byte units a drive's capacity is checked in,
// "%.2f" with a '.' whatever the process locale.
std::string SectorsGibText(ULONGLONG sectors);
