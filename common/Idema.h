// Drive capacities named in GB as 512-byte sectors, by the IDEMA rule.
#pragma once

#include "platform/wintypes.h"

// (GB - 50) x 1953504 + 97696368.
ULONGLONG IdemaSectors(ULONGLONG gb);
