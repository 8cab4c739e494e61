/*
 * Answers READ(10) and WRITE(10) like a reader or bridge that takes vendor commands inside
 * ordinary sector writes. Handle tests a WRITE(10) with IsPacket, cuts a good packet into a
 * Command, runs it through the responder or OnCommand, and parks the reply in pending_. A later
 * READ(10) at the block address named in the packet collects that reply once; other transfers
 * reach disk_. The base class calls Handle with lock_ held, and the test-side methods here take
 * the same lock for the state they share with it.
 */
#include "deviceio/sim/SimPacketDevice.h"

#include <algorithm>
#include <cstring>

#include "common/Checksum.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqProtocol.h"

namespace devsim {

using namespace CdbFields;

WORD BlockWord(const SimPacketDevice::Command& c, unsigned off) { return GetLe16(c.block.data() + off); }
DWORD BlockDword(const SimPacketDevice::Command& c, unsigned off) { return GetLe32(c.block.data() + off); }

SimPacketDevice::SimPacketDevice(std::string node, Mode mode) : SimScsiDevice(std::move(node)), mode_(mode) {}

// An empty responder hands the commands back to OnCommand, because Handle tests responder_ before
// calling it.
void SimPacketDevice::SetResponder(Responder r) {
    plat::MutexLock lk(lock_);
    responder_ = std::move(r);
}

void SimPacketDevice::CorruptNextAnswer() {
    plat::MutexLock lk(lock_);
    corruptNext_ = true;
}

std::vector<SimPacketDevice::Command> SimPacketDevice::Commands() const {
    plat::MutexLock lk(lock_);
    return commands_;
}

int SimPacketDevice::BadPackets() const {
    plat::MutexLock lk(lock_);
    return badPackets_;
}

// Returning true with an empty reply still arms the answer: the host then reads a status sector
// followed by zeros.
bool SimPacketDevice::OnCommand(const Command&, Bytes& reply) {
    reply.clear();
    return true;
}

void SimPacketDevice::HandlePlain(const plat::ScsiRequest&, plat::ScsiResult& res) {
    SetCheckCondition(res, 0x05, 0x20, 0x00);
}

// damaged separates two kinds of false: plain data that belongs on the medium (false) and a broken
// packet that Handle must refuse (true). In tunnel mode a CDB without the vendor tag at byte 9 is
// plain data, whatever the sector holds.
bool SimPacketDevice::IsPacket(const BYTE* s, const BYTE* cdb, bool& damaged) const {
    damaged = false;
    if (mode_ == Mode::Tunnel && GetBe32(cdb + 9) != TarqProtocol::kTunnelVendorTag) return false;
    for (std::size_t i = 0; i < TarqProtocol::kReaderSignature.size(); ++i) {
        if (GetLe32(s + 4 + 4 * i) != TarqProtocol::kReaderSignature[i]) {
            // A reader takes a sector without the signature as plain data; a
            // tagged tunnel transfer must carry a packet.
            damaged = mode_ == Mode::Tunnel;
            return false;
        }
    }
    // From here on the sector says it is a packet: anything wrong damages it.
    damaged = true;
    if (GetLe32(s) != 0 || GetLe32(s + 508) != TarqProtocol::kReaderMarker) return false;
    DWORD want500 = mode_ == Mode::SdReader ? TarqProtocol::kSdPacketMarker : 0;
    if (GetLe32(s + 500) != want500) return false;
    if (PublicW32::CalcXorDword(s, kSector) != 0) return false;  // the XOR word cancels the others
    damaged = false;
    return true;
}

void SimPacketDevice::Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    const BYTE* cdb = req.cdb;
    BYTE* data = static_cast<BYTE*>(req.data);
    switch (cdb[0]) {
        case 0x25: {
            BYTE cap[8];
            // The answer carries the last block address, not the count: the default 0x200000
            // sectors give 0x1FFFFF.
            PutBe32(cap, static_cast<DWORD>(disk_.Sectors() - 1));
            PutBe32(cap + 4, kSector);
            DWORD n = std::min<DWORD>(req.dataLen, 8);
            if (data) std::memcpy(data, cap, n);
            res.transferred = n;
            return;
        }
        case 0x2A: {
            bool damaged = false;
            if (data && req.dataLen >= kSector && IsPacket(data, cdb, damaged)) {
                if (mode_ == Mode::SdReader && data[32 + 2] == 1 && GetBe32(cdb + 9) != TarqProtocol::kSdReadCdbMarker) {
                    // An SD reader expects its marker on the write that precedes a read.
                    ++badPackets_;
                    SetCheckCondition(res, 0x05, 0x24, 0x00);
                    return;
                }
                Command c;
                std::memcpy(c.block.data(), data + 32, 32);
                // The first sector is the packet itself, so a WRITE(10) of 1536 bytes leaves 1024
                // bytes of command data.
                c.dataOut.assign(data + kSector, data + req.dataLen);
                c.cdb.assign(cdb, cdb + 16);
                // The command is recorded before it runs, so Commands() also lists those the
                // responder or OnCommand refuses.
                commands_.push_back(c);
                Bytes reply;
                bool ok = responder_ ? responder_(c, reply) : OnCommand(c, reply);
                if (!ok) {
                    // A refusal also drops an answer still parked from an earlier packet, so the
                    // next read cannot collect a stale reply.
                    pending_.valid = false;
                    SetCheckCondition(res, 0x05, 0x24, 0x00);
                    return;
                }
                pending_.valid = true;
                // Bytes 20 to 23 of the command block name the address at which the host will read
                // the answer.
                pending_.lba = BlockDword(c, 20);
                std::memcpy(pending_.trailer.data(), data + 496, 16);
                pending_.reply = std::move(reply);
                res.transferred = req.dataLen;
                return;
            }
            if (damaged) {
                ++badPackets_;
                SetCheckCondition(res, 0x05, 0x24, 0x00);
                return;
            }
            DWORD count = std::min<DWORD>(GetBe16(cdb + 7), req.dataLen / kSector);
            if (data) disk_.Write(GetBe32(cdb + 2), count, data);
            res.transferred = req.dataLen;
            return;
        }
        case 0x28: {
            DWORD lba = GetBe32(cdb + 2);
            bool tagged = mode_ != Mode::Tunnel || GetBe32(cdb + 9) == TarqProtocol::kTunnelVendorTag;
            // An answer needs room for at least the status sector; a read at another address
            // leaves it parked and gets medium data.
            if (pending_.valid && tagged && lba == pending_.lba && req.dataLen >= kSector) {
                std::memset(data, 0, req.dataLen);
                // The host recognises the status sector by the complement of the packet's last 16
                // bytes: a trailer byte 0x5A comes back as 0xA5.
                for (int i = 0; i < 16; ++i) data[496 + i] = static_cast<BYTE>(~pending_.trailer[i]);
                if (corruptNext_) {
                    // One byte sent back uncomplemented is enough, since no byte equals its own
                    // complement.
                    data[511] = pending_.trailer[15];
                    corruptNext_ = false;
                }
                // The reply is cut to the room behind the status sector; a shorter one stays
                // padded by the zeros set above.
                std::size_t n = std::min<std::size_t>(pending_.reply.size(), req.dataLen - kSector);
                if (n != 0) std::memcpy(data + kSector, pending_.reply.data(), n);
                pending_.valid = false;
                res.transferred = req.dataLen;
                return;
            }
            DWORD count = std::min<DWORD>(GetBe16(cdb + 7), req.dataLen / kSector);
            if (data) {
                std::memset(data, 0, req.dataLen);
                disk_.Read(lba, count, data);
            }
            res.transferred = req.dataLen;
            return;
        }
        default:
            HandlePlain(req, res);
            return;
    }
}

}  // namespace devsim
