/*
 * Models four drives on top of a shared kind of controller state: identify texts, memory, flash
 * pages, parameter blocks and a record of jumps. SimLorbDrive and SimUsbDiskDrive decode vendor
 * opcodes straight from the CDB in Handle. SimXarnDrive and SimFennDrive get theirs from
 * SimPacketDevice as a 32-byte command block in OnCommand, and their reply goes out with a later
 * READ(10). On three of them a jump can put the name of a downloaded image into the identify
 * block, while SimFennDrive changes to a second identify text instead. These handlers run with the
 * device lock held by ExecScsi.
 */
#include "deviceio/sim/SimUsbDrives.h"

#include <algorithm>
#include <cstring>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqJumpBlock.h"

namespace devsim {

using namespace CdbFields;

namespace {

// The text is cut at size and the rest of the block is zero, so a text that fills the block has no
// terminator.
Bytes Text(const char* s, std::size_t size = kSector) {
    Bytes b(size, 0);
    std::memcpy(b.data(), s, std::min(size, std::strlen(s)));
    return b;
}

// Bytes 0, 1 and 16 are 0xF0, 0xF1 and 0xE0. The pattern repeats after 256 bytes, and within such
// a run each value occurs once, so shifted data shows up in a comparison.
Bytes FwInfo() {
    Bytes b(kSector, 0);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(0xF0 ^ i);
    return b;
}

void Capacity(const SimDisk& disk, BYTE* data, DWORD len, plat::ScsiResult& res) {
    BYTE cap[8];
    PutBe32(cap, static_cast<DWORD>(disk.Sectors() - 1));
    PutBe32(cap + 4, kSector);
    Bytes b(cap, cap + 8);
    FillFrom(b, data, len);
    // The whole requested length counts as transferred, even when it exceeds the 8 bytes of
    // capacity data; FillFrom has zeroed the remainder.
    res.transferred = len;
}

// The answer of an own-port read.
Bytes OwnPort(const SimControllerState& s) {
    Bytes b(kSector, 0);
    b[0] = s.hubNumber;
    b[4] = s.ownPort;
    return b;
}

// The identify block with the efuse word at byte 74 (sub-code 0), or the
// efuse word alone at byte 4 (sub-code 1).
Bytes IdentifyWithEfuse(const SimControllerState& s, BYTE sub) {
    Bytes b = sub == 1 ? Bytes(kSector, 0) : s.identify;
    if (b.size() < kSector) b.resize(kSector, 0);
    // The block is a copy, so the efuse word is patched into the answer and s.identify stays
    // unchanged. The resize above guarantees room for bytes 74 to 77.
    PutLe32(b.data() + (sub == 1 ? 4 : 74), s.efuse);
    return b;
}

// An image at base that names itself becomes the running firmware: its name
// goes to the identify block's firmware text at byte 40.
void RunNamedImage(SimControllerState& s, DWORD base) {
    const auto& marker = TarqJump::kImageNameMarker;
    // Memory that was not written reads as zeros, so base may point anywhere. Without the marker
    // the identify block keeps its present name.
    const Bytes head = s.memory.Read(base, TarqJump::kOffImageName + TarqJump::kImageNameMax);
    if (!std::equal(marker.begin(), marker.end(), head.begin() + TarqJump::kOffImageMarker)) return;
    if (s.identify.size() < kSector) s.identify.resize(kSector, 0);
    // The old name is cleared first, or a shorter new name would keep the tail of the longer one.
    std::fill(s.identify.begin() + 40, s.identify.begin() + 80, 0);
    for (DWORD i = 0; i < TarqJump::kImageNameMax && head[TarqJump::kOffImageName + i] != 0; ++i)
        s.identify[40 + i] = head[TarqJump::kOffImageName + i];
}

// A request without a buffer yields an empty block, which later reads back as zeros through
// FillFrom.
Bytes Take(const plat::ScsiRequest& req) {
    const BYTE* d = static_cast<const BYTE*>(req.data);
    return d ? Bytes(d, d + req.dataLen) : Bytes();
}

bool In(const plat::ScsiRequest& req) { return req.dir == plat::DataDir::FromDevice; }

void DiskRead(const SimDisk& disk, DWORD lba, DWORD count, const plat::ScsiRequest& req, plat::ScsiResult& res) {
    BYTE* d = static_cast<BYTE*>(req.data);
    if (!d) return;
    std::memset(d, 0, req.dataLen);
    // The smaller of the CDB's count and the buffer's whole sectors is read: a count of 4 with
    // 1024 bytes reads 2 sectors. The memset before it covers whatever the medium does not fill.
    disk.Read(lba, std::min<DWORD>(count, req.dataLen / kSector), d);
    res.transferred = req.dataLen;
}

void DiskWrite(SimDisk& disk, DWORD lba, DWORD count, const plat::ScsiRequest& req, plat::ScsiResult& res) {
    const BYTE* d = static_cast<const BYTE*>(req.data);
    if (d) disk.Write(lba, std::min<DWORD>(count, req.dataLen / kSector), d);
    res.transferred = req.dataLen;
}

}  // namespace

// Pages are found by the exact address they were stored under; an address inside a stored page
// counts as erased. The erased page is one shared constant, so reading adds nothing to the map.
const Bytes& SimControllerState::FlashPage(DWORD addr) {
    static const Bytes erased(kSector, 0xFF);
    auto it = flash.find(addr);
    return it == flash.end() ? erased : it->second;
}

void SimControllerState::StoreFlash(DWORD addr, const BYTE* data, std::size_t len) {
    // Missing data stores a page of zeros, which differs from an erased page of 0xFF. A page keeps
    // its stored length, so 256 bytes read back as 512 end in zeros, not in 0xFF.
    flash[addr] = data ? Bytes(data, data + len) : Bytes(len, 0);
}

// ---- USB flash-disk controller ------------------------------------------------

SimLorbDrive::SimLorbDrive(std::string node) : SimScsiDevice(std::move(node)) {
    s_.identify = Text("LORB-UFD FW 1.00");
    s_.fwInfo = FwInfo();
    // The extended status starts as zeros and is returned by opcode 0xD2 with sub-code 0x55.
    s_.extStatus = Bytes(kSector, 0);
}

void SimLorbDrive::Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    VendorCdb v = UnpackCdbBe(req.cdb);
    BYTE* d = static_cast<BYTE*>(req.data);
    DWORD n = req.dataLen;
    // Every answer made through reply fills the host's buffer exactly: longer blocks are cut,
    // shorter ones padded with zeros.
    auto reply = [&](const Bytes& b) {
        FillFrom(b, d, n);
        res.transferred = n;
    };
    switch (v.op) {
        case 0x25: Capacity(s_.disk, d, n, res); return;
        case 0x28: DiskRead(s_.disk, v.a, v.c, req, res); return;
        case 0x2A:
        case 0xCE: DiskWrite(s_.disk, v.a, v.c, req, res); return;
        case 0xC5: reply(IdentifyWithEfuse(s_, v.sub)); return;
        case 0xC6: reply(s_.fwInfo); return;
        case 0xC0: s_.memory.Write(v.a, d, n); res.transferred = n; return;
        case 0xC1:
            // The address is kept for the jump, opcode 0xC3, which looks for an image name there.
            // A host that wants the new name to show must therefore read the image back at its
            // base last before it jumps.
            lastRead_ = v.a;
            reply(s_.memory.Read(v.a, n));
            return;
        case 0xC3:
            // The jump's own operands are only recorded; the image is looked up at lastRead_.
            s_.jumps.emplace_back(v.a, v.d);
            RunNamedImage(s_, lastRead_);
            return;
        case 0xED:
        case 0xEC:
            // The key mixes opcode and b, so both opcodes can reach one block: 0xED with b 1 and
            // 0xEC with b 0 both give 0xEC. Sub-code 1 stores and other sub-codes read; a block
            // not stored before reads as zeros.
            if (v.sub == 1)
                s_.blocks[static_cast<BYTE>(v.op ^ v.b)] = Take(req);
            else
                reply(s_.blocks[static_cast<BYTE>(v.op ^ v.b)]);
            return;
        case 0xD1:
        case 0xD7: {
            // The opcode is part of the key, so 0xD1 and 0xD7 keep separate values for the same b
            // and a.
            auto key = std::make_tuple(v.op, v.b, v.a);
            if (In(req))
                reply(s_.params[key]);
            else
                s_.params[key] = Take(req);
            return;
        }
        case 0xD2:
            // The status sub-code counts only on a read; a write with sub-code 0x55 still stores a
            // flash page.
            if (In(req) && v.sub == 0x55)
                reply(s_.extStatus);
            else if (In(req))
                reply(s_.FlashPage(v.a));
            else
                s_.StoreFlash(v.a, d, n);
            return;
        case 0xD3:
        case 0xD4:
        case 0xD5:
        case 0xD6: reply(s_.FlashPage(v.a)); return;
        case 0xF4: reply(OwnPort(s_)); return;
        default:
            // An unknown opcode succeeds, with zeros for a read. A test that needs a refusal has
            // to ask for it with RejectOpcode.
            if (In(req)) reply(Bytes());
            return;
    }
}

// ---- USB-disk controller -----------------------------------------------------

SimUsbDiskDrive::SimUsbDiskDrive(std::string node) : SimScsiDevice(std::move(node)) {
    s_.identify = Text("USBDISK FW 2.00");
    s_.fwInfo = FwInfo();
}

// Works like the handler of SimLorbDrive with other opcodes, but takes the image base from the
// last memory write, not from the last read.
void SimUsbDiskDrive::Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    VendorCdb v = UnpackCdbBe(req.cdb);
    BYTE* d = static_cast<BYTE*>(req.data);
    DWORD n = req.dataLen;
    auto reply = [&](const Bytes& b) {
        FillFrom(b, d, n);
        res.transferred = n;
    };
    switch (v.op) {
        case 0x25: Capacity(s_.disk, d, n, res); return;
        case 0x28: DiskRead(s_.disk, v.a, v.c, req, res); return;
        case 0x2A:
        case 0xBE: DiskWrite(s_.disk, v.a, v.c, req, res); return;
        case 0xA1:
        case 0xE1:
            if (In(req)) reply(s_.identify);
            return;
        case 0xC1:
            if (In(req))
                reply(s_.identify);
            else
                s_.blocks[0xC1] = Take(req);
            return;
        case 0xA5:
        case 0xCB: reply(s_.fwInfo); return;
        case 0xA2:
            if (v.sub == 0) {
                s_.memory.Write(v.a, d, n);
                // Each write with sub-code 0 moves this address, so the jump looks for the name
                // marker relative to the start of the latest one.
                lastLoad_ = v.a;
            } else
                s_.blocks[v.sub] = Take(req);
            return;
        case 0xA3:
        case 0xCA:
            if (v.sub == 0)
                reply(s_.memory.Read(v.a, n));
            else
                reply(s_.blocks[v.sub]);
            return;
        case 0xA4:
            s_.jumps.emplace_back(v.c, v.e);
            // Only a jump with c equal to 1 starts the loaded image; others are just recorded.
            if (v.c == 1) RunNamedImage(s_, lastLoad_);
            return;
        case 0xB5:
        case 0xB6: {
            // Both opcodes use 0xB5 in the key, so a value written with one is read back with the
            // other.
            auto key = std::make_tuple(BYTE{0xB5}, v.b, v.a);
            if (In(req))
                reply(s_.params[key]);
            else
                s_.params[key] = Take(req);
            return;
        }
        case 0xC7: s_.StoreFlash(v.a, d, n); return;
        case 0xC8: reply(s_.FlashPage(v.a)); return;
        // These opcodes share the flash pages of 0xC7 and 0xC8, but here the transfer direction
        // chooses between storing and reading.
        case 0xB1:
        case 0xB2:
        case 0xE5:
        case 0xE6:
        case 0xE7:
            if (In(req))
                reply(s_.FlashPage(v.a));
            else
                s_.StoreFlash(v.a, d, n);
            return;
        case 0xB9:
        case 0xEC:
            if (v.sub == 1)
                s_.blocks[v.op] = Take(req);
            else
                reply(s_.blocks[v.op]);
            return;
        case 0xC2: reply(OwnPort(s_)); return;
        default:
            if (In(req)) reply(Bytes());
            return;
    }
}

// ---- eMMC device behind a card reader ------------------------------------------

SimXarnDrive::SimXarnDrive(std::string node) : SimPacketDevice(std::move(node), Mode::EmmcReader) {
    // This identify block is two sectors long, so a host must read 1024 bytes behind the status
    // sector to get all of it.
    s_.identify = Text("XARN-EMMC FW 1.00", 2 * kSector);
    s_.fwInfo = FwInfo();
}

// No command is refused here: an unknown opcode returns true with an empty reply, which the host
// reads as zeros. Byte 2 of the block is 1 for a command that returns data.
bool SimXarnDrive::OnCommand(const Command& c, Bytes& reply) {
    // The reader hands the CDB over byte for byte; this controller reads its
    // fields little-endian.
    BYTE op = c.block[3];
    BYTE sub = c.block[4];
    BYTE b = c.block[5];
    WORD count = BlockWord(c, 6);
    DWORD a = BlockDword(c, 8);
    bool in = c.block[2] == 1;
    reply.clear();
    switch (op) {
        case 0xA1:
            if (in) {
                reply = s_.identify;
                // With clobber_ set, an identify also overwrites sector 0 of the medium with 0xE5,
                // which lets a test see whether its caller restores that sector.
                if (clobber_) {
                    Bytes junk(kSector, 0xE5);
                    disk_.Write(0, 1, junk.data());
                }
            } else {
                s_.blocks[0xA1] = c.dataOut;
                // The loader goes to the fixed address kLoaderRam, where a later 0xA4 with b equal
                // to 1 looks for its name.
                s_.memory.Write(kLoaderRam, c.dataOut.data(), c.dataOut.size());
            }
            return true;
        case 0xA5: reply = s_.fwInfo; return true;
        // The count is in sectors, so 2 returns 1024 bytes.
        case 0xA3: reply = s_.memory.Read(a, static_cast<std::size_t>(count) * kSector); return true;
        case 0xA4:
            s_.jumps.emplace_back(a, b);
            if (b == 1) RunNamedImage(s_, kLoaderRam);
            return true;
        case 0xD3: s_.StoreFlash(a, c.dataOut.data(), c.dataOut.size()); return true;
        case 0xD4: reply = s_.FlashPage(a); return true;
        case 0xBE:
            // The count is limited to the whole sectors that came with the packet, so the write
            // cannot run past dataOut.
            disk_.Write(a, std::min<DWORD>(count, static_cast<DWORD>(c.dataOut.size() / kSector)), c.dataOut.data());
            return true;
        case 0xBD:
            reply.assign(static_cast<std::size_t>(count) * kSector, 0);
            disk_.Read(a, count, reply.data());
            return true;
        default: (void)sub; return true;
    }
}

// ---- USB-bridge controller behind the tunnel ------------------------------------

SimFennDrive::SimFennDrive(std::string node) : SimPacketDevice(std::move(node), Mode::Tunnel) {
    s_.identify = Text(kFirmwareIdentify);
    s_.fwInfo = FwInfo();
}

// The bytes are appended, and each status poll, sub-code 0x06, takes one from the front. Queuing
// 1, 1, 0 makes a caller see two polls of 1 before the 0.
void SimFennDrive::QueueStatus(std::vector<BYTE> bytes) {
    plat::MutexLock lk(lock_);
    status_.insert(status_.end(), bytes.begin(), bytes.end());
}

void SimFennDrive::SetReply(BYTE sub, Bytes data) {
    plat::MutexLock lk(lock_);
    replies_[sub] = std::move(data);
}

void SimFennDrive::HandlePlain(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    // Opcode 0xCE writes to the medium without a packet; everything else falls through to the base
    // class and is refused.
    if (req.cdb[0] == 0xCE) {
        DiskWrite(disk_, GetBe32(req.cdb + 2), GetBe16(req.cdb + 7), req, res);
        return;
    }
    SimPacketDevice::HandlePlain(req, res);
}

bool SimFennDrive::OnCommand(const Command& c, Bytes& reply) {
    // False makes Handle answer CHECK CONDITION and drop any parked reply, though the command
    // still appears in Commands().
    if (silent_) return false;
    BYTE op = c.block[3];
    BYTE sub = c.block[4];
    bool in = c.block[2] == 1;
    DWORD p1 = BlockDword(c, 8);
    reply.clear();
    // Some answers carry four zero bytes ahead of their data, so a 512-byte block becomes 516
    // bytes and its first byte lands at offset 4.
    auto prefixed = [](const Bytes& b) {
        Bytes out(4, 0);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    switch (op) {
        case 0xA1: reply = scan_ ? Text(kScanIdentify) : s_.identify; return true;
        case 0xA3: reply.assign(128, 0); PutLe32(reply.data(), downloadParam_); return true;
        case 0xA4:
            controls_.emplace_back(p1, c.block[2]);
            // The identify text changes only if an image came first with 0xA2; the same control
            // without one is merely recorded.
            if (c.block[2] == 0 && !image_.empty()) scan_ = true;
            return true;
        case 0xA2: image_ = c.dataOut; return true;
        // Opcode 0xF3 is the one that goes on to the sub-code switch below.
        case 0xF3: break;
        default: return true;
    }
    switch (sub) {
        case 0x06: {
            BYTE st = 0;
            if (!status_.empty()) {
                // An empty queue reports 0, so a test need only queue the polls that should
                // differ.
                st = status_.front();
                status_.pop_front();
            }
            reply.assign(kSector, 0);
            reply[0] = st;
            return true;
        }
        case 0x09: s_.memory.Write(p1, c.dataOut.data(), c.dataOut.size()); return true;
        case 0x08: reply = s_.FlashPage(p1); return true;
        case 0x07:
            if (in)
                reply = s_.FlashPage(p1);
            else
                s_.StoreFlash(p1, c.dataOut.data(), c.dataOut.size());
            return true;
        case 0x12:
        case 0x16: reply = prefixed(s_.fwInfo); return true;
        case 0x13:
        case 0x18:
        case 0x19:
        // The count test keeps the lookup from adding empty entries; a sub-code without a preset
        // reply gets a sector of zeros behind the prefix.
        case 0x1A: reply = prefixed(replies_.count(sub) ? replies_[sub] : Bytes(kSector, 0)); return true;
        default:
            if (in)
                reply = replies_.count(sub) ? replies_[sub] : Bytes(kSector, 0);
            else
                s_.blocks[sub] = c.dataOut;
            return true;
    }
}

}  // namespace devsim
