// The three identify paths of the operator program against arbitrary
// answers of the device: any status, sense, ATA registers, data length and
// short transfer. A path either reports success with the 512 bytes the drive
// sent or fails and leaves the caller's page as it was.
#include <algorithm>
#include <array>
#include <cstdint>

#include "fuzz/FuzzReplies.h"
#include "fuzz/FuzzSupport.h"
#include "platform/passthrough_fake.h"
#include "ui/main/Identify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const BYTE which = in.U8() % 3;
    plat::FakePassThrough device;
    fuzzsupport::ScriptReplies(device, in,
                               which == 0 ? plat::FakePassThrough::Kind::DriveCmd : plat::FakePassThrough::Kind::Scsi,
                               2);
    // Guard bytes on both sides: nothing beyond the 512-byte page is written.
    std::array<BYTE, 512 + 64> buffer;
    buffer.fill(0xA5);
    BYTE* page = buffer.data() + 32;
    const bool ok = which == 0   ? IdentifyViaAta(&device, page)
                    : which == 1 ? IdentifyViaScsi(&device, page)
                                 : IdentifyViaScsiDirect(&device, page);
    FUZZ_CHECK(std::all_of(buffer.begin(), buffer.begin() + 32, [](BYTE b) { return b == 0xA5; }));
    FUZZ_CHECK(std::all_of(buffer.end() - 32, buffer.end(), [](BYTE b) { return b == 0xA5; }));
    if (!ok) FUZZ_CHECK(std::all_of(page, page + 512, [](BYTE b) { return b == 0xA5; }));
    return 0;
}
