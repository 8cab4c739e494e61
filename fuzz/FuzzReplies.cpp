/*
 * Turns input bytes into queued device steps: the low four bits of a selector byte pick the
 * reply's form, its upper bits add extras, and the bytes after it supply the values.
 */
#include "fuzz/FuzzReplies.h"

namespace fuzzsupport {

void ScriptReplies(plat::FakePassThrough& device, Input& in, plat::FakePassThrough::Kind kind, int steps) {
    using plat::PtStatus;
    for (int i = 0; i < steps && !in.Empty(); ++i) {
        plat::FakePassThrough::Step& s = device.Expect(kind);
        const BYTE how = in.U8();
        switch (how % 16) {
            case 0: {
                // Selector 0x20 has low digit 0 and (0x20 >> 4) % 4 is 2, so it gives NoDevice.
                static const PtStatus kFailures[] = {PtStatus::IoError, PtStatus::Timeout, PtStatus::NoDevice,
                                                     PtStatus::BadRequest};
                s.Fail(kFailures[(how >> 4) % 4], 5);
                // Goes on with the for loop, so a failed step takes no data bytes.
                continue;
            }
            case 1: s.Check(in.Bytes(in.U8() % 40)); break;
            case 2: s.AtaRegisters(in.U8(), in.U8()); break;
            default: break;
        }
        if (kind == plat::FakePassThrough::Kind::DriveCmd && (how & 0x80)) s.Registers(in.U8(), in.U8());
        if (kind == plat::FakePassThrough::Kind::Nvme) {
            s.nvmeResult = in.U32();
            s.nvmeStatus = (how & 0x20) ? in.U16() : 0;
        }
        s.Data(in.Bytes(in.U16() % 8192));
        if (how & 0x40) s.Short(in.U32() % 8192);
    }
    plat::FakePassThrough::Step fallback;
    fallback.kind = kind;
    device.SetFallback(fallback);
}

}  // namespace fuzzsupport
