// Where the main controller's firmware keeps, in its RAM, the blocks the
// station reads back: the station's readers and the simulated firmware take
// the addresses from here.
#pragma once

#include "platform/wintypes.h"

namespace TarqRam {
constexpr DWORD G3_UDP = 0x0045A800;    // the normal firmware's UDP image
constexpr DWORD G0_UDP = 0x0045D200;    // its G0 UDP image
constexpr DWORD RDT_INFO = 0x00453A80;  // the RDT information blocks, while the RDT scan runs
}  // namespace TarqRam
