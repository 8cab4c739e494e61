// The device-I/O classes of every type, opened on the scripted device, which
// answers each request with whatever the input says (short transfers, any
// logical block size, a write-protected disk among them); the input also makes the
// command records and sizes the caller's buffers (each exactly as large as
// its length says).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "deviceio/DeviceIo.h"
#include "deviceio/NVMeDeviceIo.h"
#include "deviceio/USB2M2DeviceIo.h"
#include "fuzz/FuzzReplies.h"
#include "fuzz/FuzzSupport.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "platform/passthrough_linux.h"

namespace {

using fuzzsupport::Input;
using namespace ZelDeviceIo;

const DWORD kTypes[] = {DEVIO_TYPE_SCSI, DEVIO_TYPE_SCSI_DIRECT, DEVIO_TYPE_ATA, DEVIO_TYPE_ATA_DIRECT,
                        DEVIO_TYPE_NVME, DEVIO_TYPE_U20,         DEVIO_TYPE_EMMC, DEVIO_TYPE_SD,
                        DEVIO_TYPE_USB2M2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::UseFakeClock();
    Input in(data, size);
    const DWORD type = kTypes[in.Below(std::size(kTypes))];
    const bool nvme = type == DEVIO_TYPE_NVME;
    const bool m2 = type == DEVIO_TYPE_USB2M2;

    auto opener = std::make_shared<plat::FakeDeviceOpener>();
    plat::ScopedDeviceOpener guard(opener);
    auto device = std::make_shared<plat::FakePassThrough>("fuzz-disk");
    // What the device said at open: its logical block (any size, also none
    // a disk has) and whether it is write-protected; taken from the input's
    // last bytes, so that the rest reads as before.
    const std::vector<BYTE> state = in.Tail(5);
    if (state.size() == 5) {
        const DWORD block = (DWORD(state[0]) << 24) | (DWORD(state[1]) << 16) | (DWORD(state[2]) << 8) | state[3];
        device->SetLogicalBlockSize(block % 7 == 0 ? 4096 : block % 7 == 1 ? 512 : block >> (state[4] & 31));
        device->SetReadOnly((state[4] & 0x80) != 0);
        // The same bytes as a READ CAPACITY(16) answer: a size or none, never another.
        BYTE rc[12] = {};
        std::memcpy(rc + 8, state.data(), 4);
        const DWORD answered = plat::lnx::BlockSizeFromReadCapacity16(rc, sizeof rc);
        FUZZ_CHECK(answered == 0 || (answered >= 512 && answered <= 65536 && (answered & (answered - 1)) == 0));
    }
    opener->Add("fuzz-disk", device);
    plat::Drives().Clear();
    plat::Drives().SetPhysical(2, "fuzz-disk");

    CDevIoHolder holder;
    if (!CreateDeviceIo(type, holder, 0, in.U8() & 1, 1 + in.U8() % 30)) return 0;
    std::shared_ptr<CDeviceIo> io = holder.Get();
    if (!io->OpenPhysical(2, 1, 0)) return 0;

    std::vector<fuzzsupport::Call> calls =
        fuzzsupport::ReadCalls(in, nvme ? sizeof(ZelNVMEDevIo::_STR_NVME_REQUEST) : 0, 0x2000);
    fuzzsupport::ScriptReplies(*device, in, nvme ? plat::FakePassThrough::Kind::Nvme : plat::FakePassThrough::Kind::Scsi,
                               24);

    for (fuzzsupport::Call& op : calls) {
        if (nvme) {
            // An NVMe record carries its buffer's address: give it the real one.
            ZelNVMEDevIo::_STR_NVME_REQUEST req;
            std::memcpy(&req, op.record.data(), sizeof req);
            req.pData = op.data.data();
            req.dwDataLen = op.data.size();
            std::memcpy(op.record.data(), &req, sizeof req);
        } else if (m2 && op.record.size() >= sizeof(ZelPCIEDevIo::_STR_M2_REQUEST)) {
            // So does a USB-to-M.2 record; its length stays the input's, so
            // a length that disagrees with the buffer is still tried.
            ZelPCIEDevIo::_STR_M2_REQUEST req;
            std::memcpy(&req, op.record.data(), sizeof req);
            req.pData = op.data.size() == 0 ? nullptr : op.data.data();
            if (req.dwDataLen > op.data.size()) req.dwDataLen = static_cast<DWORD>(op.data.size());
            std::memcpy(op.record.data(), &req, sizeof req);
        }
        BYTE* cmd = op.record.data();
        const DWORD cmdLen = op.record.size();
        BYTE* buf = op.data.data();
        const DWORD len = op.data.size();
        switch (op.what % 8) {
            case 0: case 1: case 2: io->SendRaw(cmd, cmdLen, buf, len); break;
            case 3: io->SmartReadCmd(cmd, cmdLen, buf, len); break;
            case 4: io->IdentifyCmd(cmd, cmdLen, buf, len); break;
            case 5: io->TrimCmd(cmd, cmdLen, buf, len); break;
            case 6: io->EnterVendorMode(); io->IsVendorMode(); break;
            default: io->SendVendorNullCmd(); io->IsNormalMode(); break;
        }
    }
    io->Close();
    plat::Drives().Clear();
    return 0;
}
