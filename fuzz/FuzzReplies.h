// Arbitrary replies for the scripted pass-through device: each request the
// device-I/O classes send is answered by the next step made from the input
// (data of any length, short transfers, CHECK CONDITION with any sense, ATA
// registers, drive-command registers, NVMe status and result, transport
// failures); once the steps are used up every request succeeds with no data.
#pragma once

#include "fuzz/FuzzSupport.h"
#include "platform/passthrough_fake.h"

namespace fuzzsupport {

void ScriptReplies(plat::FakePassThrough& device, Input& in, plat::FakePassThrough::Kind kind, int steps);

}  // namespace fuzzsupport
