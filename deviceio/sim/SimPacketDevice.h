// A simulated device that takes vendor commands in 512-byte packets inside
// WRITE(10) and answers them with a status sector and data in the READ(10)
// that follows: a USB card reader (eMMC or SD form) or the tunnel of a USB
// bridge controller. Plain READ(10)/WRITE(10) and READ CAPACITY(10) reach the
// medium. The device checks every packet (signature, markers, XOR word) and
// refuses a damaged one with CHECK CONDITION.
#pragma once

#include <array>
#include <deque>
#include <functional>

#include "deviceio/sim/SimScsiDevice.h"

namespace devsim {

class SimPacketDevice : public SimScsiDevice {
  public:
    enum class Mode { EmmcReader, SdReader, Tunnel };

    // One command taken from a packet.
    struct Command {
        std::array<BYTE, 32> block{};  // the 32-byte command block
        Bytes dataOut;                 // data that followed the packet in its WRITE(10)
        Bytes cdb;                     // the CDB that carried the packet
    };
    // Computes the data that the next READ(10) returns behind the status
    // sector; false makes the device refuse the command.
    using Responder = std::function<bool(const Command&, Bytes& reply)>;

    SimPacketDevice(std::string node, Mode mode);

    SimDisk& Disk() { return disk_; }
    // Replaces the device's own command handling (OnCommand).
    void SetResponder(Responder r);
    // The next answer's trailer is not the packet's complement.
    void CorruptNextAnswer();
    // Packets taken and packets refused by the checks.
    std::vector<Command> Commands() const;
    int BadPackets() const;

  protected:
    // The family's command handling; the default answers zeros.
    virtual bool OnCommand(const Command& c, Bytes& reply);
    // Commands other than READ(10), WRITE(10) and READ CAPACITY(10) that come
    // without a packet; the default refuses them.
    virtual void HandlePlain(const plat::ScsiRequest& req, plat::ScsiResult& res);
    void Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) REQUIRES(lock_) override;

    Mode mode_;
    SimDisk disk_;

  private:
    bool IsPacket(const BYTE* sector, const BYTE* cdb, bool& damaged) const;

    struct Pending {
        bool valid = false;
        DWORD lba = 0;
        std::array<BYTE, 16> trailer{};
        Bytes reply;
    };
    Pending pending_;
    Responder responder_;
    bool corruptNext_ = false;
    std::vector<Command> commands_;
    int badPackets_ = 0;
};

// Field access to a command block (little-endian).
inline BYTE BlockByte(const SimPacketDevice::Command& c, unsigned off) { return c.block[off]; }
WORD BlockWord(const SimPacketDevice::Command& c, unsigned off);
DWORD BlockDword(const SimPacketDevice::Command& c, unsigned off);

}  // namespace devsim
