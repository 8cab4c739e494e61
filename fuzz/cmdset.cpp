// The drive command sets (main controller, USB-bridge tunnel, USB flash-disk,
// USB-disk, eMMC reader) driven through their operations with request records
// and buffer lengths from the input, against either the scripted device
// answering with arbitrary replies or the family's simulated drive answering
// the arbitrary requests as the firmware would.
#include <cstdint>
#include <memory>
#include <vector>

#include "deviceio/FennCMD.h"
#include "deviceio/LorbCMD.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/USBCMD.h"
#include "deviceio/XarnCMD.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "fuzz/FuzzReplies.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/KnownFaults.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"

namespace {

using fuzzsupport::Input;

// The input's choice is taken below kSetCount, so a new set belongs before it and needs its own
// case in MakeSet, whose default builds the kXarn set.
enum Set { kTarq, kFenn, kLorb, kUsb, kXarn, kSetCount };
constexpr int kDisk = 4;

// Builds the chosen set and initialises it, giving null when Init refuses the block. The kTarq
// case takes two input bytes, kUsb one and the others none, so the calls read afterwards start at
// a different place for each set.
std::unique_ptr<CBasicCMD> MakeSet(int set, Input& in) {
    switch (set) {
        case kTarq: {
            auto c = std::make_unique<CTarqCMD>();
            // The first argument runs from 1 to 4 and the retry count below from 1 to 3: a byte of
            // 5 gives 2 here, and 3 there.
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(static_cast<BYTE>(1 + in.U8() % 4), "", 0);
            b.byRetryCount = static_cast<BYTE>(1 + in.U8() % 3);
            b.byVendorRetry = 1;
            if (c->Init(&b) != 1) return nullptr;
            return c;
        }
        case kFenn: {
            auto c = std::make_unique<CFennCMD>();
            _STR_USB_CMD_INIT b = CFennCMD::InitBlock("H:");
            if (c->Init(&b) != 1) return nullptr;
            return c;
        }
        case kLorb: {
            auto c = std::make_unique<CLorbCMD>();
            _STR_USB_CMD_INIT b = CLorbCMD::InitBlock(0, "E:");
            if (c->Init(&b) != 1) return nullptr;
            return c;
        }
        case kUsb: {
            auto c = std::make_unique<CUSBCMD>();
            _STR_USBCMD_INIT b = CUSBCMD::InitBlock(0, "F:");
            b.dwScramble = in.U8() & 1;
            if (c->Init(&b) != 1) return nullptr;
            return c;
        }
        default: {
            auto c = std::make_unique<CXarnCMD>();
            _STR_USB_CMD_INIT b = CXarnCMD::InitBlock(0, "G:");
            if (c->Init(&b) != 1) return nullptr;
            return c;
        }
    }
}

// Has no case for kTarq, whose drive is attached through its own opener. Passed here, kTarq would
// fall to the default and get the wrong drive.
std::shared_ptr<plat::IPassThrough> MakeSim(int set) {
    switch (set) {
        case kFenn: return std::make_shared<devsim::SimFennDrive>("fuzz-disk");
        case kLorb: return std::make_shared<devsim::SimLorbDrive>("fuzz-disk");
        case kUsb: return std::make_shared<devsim::SimUsbDiskDrive>("fuzz-disk");
        default: return std::make_shared<devsim::SimXarnDrive>("fuzz-disk");
    }
}

// Reads a little-endian value: 01 02 00 80 gives 0x80000201. The top byte is widened before its
// shift, because as a promoted int it would be shifted into the sign bit.
DWORD Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

// Operations the known faults being mended elsewhere would stop at: a short
// buffer for the eMMC reader's memory write, and a read of no bytes, which
// copies out of an empty vector.
bool Avoided(int set, int op, const BYTE* r, DWORD len) {
    // The op numbers here are RunOp's case numbers, 4 being WriteBuffer, and must change along
    // with them.
    if (fuzzsupport::kAvoidShortXarnWrite && set == kXarn && op == 4 && len < 512) return true;
    if (fuzzsupport::kAvoidEmptyCopy) {
        // ReadBuffer counts as empty when the 32-bit value at offset 0 and both bytes at 8 and 9
        // are zero.
        if (set == kLorb && op == 5 && Le32(r) == 0 && (r[8] | r[9]) == 0) return true;
        // ReadInfoBlockEx is skipped when the value at offset 8 is zero, unless the one at offset
        // 36 is 2. The record must therefore hold at least 40 bytes.
        if (set == kUsb && op == 14 && Le32(r + 36) != 2 && Le32(r + 8) == 0) return true;
    }
    return false;
}

// Results are ignored, since a refusal is a proper answer to an arbitrary request. Most cases pass
// the record, the buffer and its true length; the first four have no use for the record.
void RunOp(CBasicCMD& cmd, int op, BYTE* r, BYTE* b, DWORD len) {
    switch (op) {
        case 0: cmd.VendorDataIn(b, len); break;
        case 1: cmd.ReadIdentifyData(b, len); break;
        case 2: cmd.IdentifyDevice(b, len); break;
        case 3: cmd.ReadExtStatus(b, len); break;
        case 4: cmd.WriteBuffer(r, b, len); break;
        case 5: cmd.ReadBuffer(r, b, len); break;
        case 6: cmd.WriteBufferEx(r, b, len); break;
        case 7: cmd.WriteParam(r, b, len); break;
        case 8: cmd.ReadParam(r, b, len); break;
        case 9: cmd.WriteFlash(r, b, len); break;
        case 10: cmd.ReadFlash(r, b, len); break;
        case 11: cmd.ExecFlashCmd(r, b, len); break;
        case 12: cmd.ReadFwInfo(r, b, len); break;
        case 13: cmd.ReadInfoBlock(r, b, len); break;
        case 14: cmd.ReadInfoBlockEx(r, b, len); break;
        case 15: cmd.WriteEx(r, b, len); break;
        case 16: cmd.ReadEx(r, b, len); break;
        case 17: cmd.WriteRawCmd(r, b, len); break;
        case 18: cmd.ReadRawCmd(r, b, len); break;
        case 19: cmd.ExecVendorCmd(r, b, len); break;
        case 20: {
            // Capacity goes to a local, so this operation leaves the call's buffer alone.
            DWORD cap = 0;
            cmd.GetCapacity(&cap);
            break;
        }
        // Reached by op 21 only, as the caller keeps op below 22. Its arguments are the record's
        // first two bytes.
        default: cmd.TrimSectors(r[0], r[1]); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::UseFakeClock();
    Input in(data, size);
    const int set = static_cast<int>(in.Below(kSetCount));
    bool simulated = in.Bool();
    // The simulated packet drives copy an empty reply out through memcpy.
    if (fuzzsupport::kAvoidEmptyCopy && (set == kXarn || set == kFenn)) simulated = false;
    // The registry outlives one input, and the early return after a refused Init skips the Clear
    // at the end, so each run starts by clearing it.
    plat::Drives().Clear();

    std::shared_ptr<plat::IDeviceOpener> opener;
    std::shared_ptr<plat::FakePassThrough> fake;
    std::shared_ptr<TarqSim::TarqSimDrive> tarqSim;
    // This opener finds its drive by disk number. The other branch finds it by name, which is why
    // only that one registers a path for kDisk.
    if (simulated && set == kTarq) {
        auto o = std::make_shared<TarqSim::TarqSimOpener>();
        tarqSim = std::make_shared<TarqSim::TarqSimDrive>();
        o->AttachDisk(kDisk, tarqSim);
        opener = o;
    } else {
        auto o = std::make_shared<plat::FakeDeviceOpener>();
        if (simulated) {
            o->Add("fuzz-disk", MakeSim(set));
        } else {
            // Set only for scripted runs; a null fake later means there are no replies to script.
            fake = std::make_shared<plat::FakePassThrough>("fuzz-disk");
            o->Add("fuzz-disk", fake);
        }
        plat::Drives().SetPhysical(kDisk, "fuzz-disk");
        opener = o;
    }
    plat::ScopedDeviceOpener guard(opener);

    {
        // The inner block destroys the command set before the registry is cleared and before the
        // guard is released.
        std::unique_ptr<CBasicCMD> cmd = MakeSet(set, in);
        if (!cmd) return 0;
        // Calls are read before the replies, so the replies are made from whatever input the calls
        // leave.
        std::vector<fuzzsupport::Call> calls = fuzzsupport::ReadCalls(in, 512, 0x3000);
        // Scripted before OpenDevice, so that replies are already in place for any command sent
        // while opening.
        if (fake) fuzzsupport::ScriptReplies(*fake, in, plat::FakePassThrough::Kind::Scsi, 32);

        if (cmd->OpenDevice(kDisk, "", 1) == 1) {
            for (fuzzsupport::Call& c : calls) {
                // 22 is the number of cases in RunOp, default included, and must grow with them. A
                // value of 47 gives op 3, ReadExtStatus.
                const int op = c.what % 22;
                // An avoided operation is passed over and the calls after it still run, on the
                // same open device.
                if (!Avoided(set, op, c.record.data(), c.data.size()))
                    RunOp(*cmd, op, c.record.data(), c.data.data(), c.data.size());
            }
            cmd->CloseDevice();
        }
    }
    plat::Drives().Clear();
    return 0;
}
