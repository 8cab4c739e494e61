// Simulated drives of the USB-attached controller families, each behind the
// pass-through seam as the station sees it on the bus:
//   SimLorbDrive     USB flash-disk controller (vendor CDBs, big-endian fields)
//   SimUsbDiskDrive  USB-disk controller (vendor CDBs, big-endian fields)
//   SimXarnDrive     eMMC device behind a USB card reader (packets, little-endian fields)
//   SimFennDrive     USB-bridge controller reached through the tunnel
// Each keeps a medium, controller memory, flash pages and parameter blocks,
// answers identify and firmware-information reads with texts a test can set,
// and records every request (SimScsiDevice). The own-port reads (0xF4 of the
// flash-disk controller, 0xC2 of the USB-disk one) answer the hub number in
// byte 0 and the drive's own port in byte 4; the flash-disk controller's
// identify carries its efuse word (SimControllerState::efuse).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "deviceio/sim/SimPacketDevice.h"
#include "deviceio/sim/SimScsiDevice.h"

namespace devsim {

// What the simulated controllers keep, shared by the families.
struct SimControllerState {
    SimDisk disk;
    SimMemory memory;                            // controller memory by address
    std::map<DWORD, Bytes> flash;                // flash pages by address
    std::map<std::tuple<BYTE, BYTE, DWORD>, Bytes> params;  // parameter blocks by (opcode, parameter, address)
    std::map<BYTE, Bytes> blocks;                // other stored blocks by key
    Bytes identify;                              // identify answer
    Bytes fwInfo;                                // firmware-information answer
    Bytes extStatus;                             // extended status answer
    BYTE hubNumber = 1;
    BYTE ownPort = 1;                            // the port the drive reports for itself
    // The controller's efuse word: in the identify block at byte 74, and
    // alone (at byte 4) for the efuse read with sub-code 1.
    DWORD efuse = 0;
    std::vector<std::pair<DWORD, DWORD>> jumps;  // (target, argument) of each jump command

    const Bytes& FlashPage(DWORD addr);
    void StoreFlash(DWORD addr, const BYTE* data, std::size_t len);
};

// A jump (0xC3) starts the image the last memory read (0xC1) looked at; an
// image that names itself (TarqJump::kImageNameMarker at byte 4, the name
// from byte 12) then shows its name as the firmware text at byte 40 of the
// identify block.
class SimLorbDrive : public SimScsiDevice {
  public:
    explicit SimLorbDrive(std::string node = "sim-lorb");
    SimControllerState& State() { return s_; }

  protected:
    void Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) REQUIRES(lock_) override;

  private:
    SimControllerState s_;
    DWORD lastRead_ = 0;
};

// A start (0xA4 with C = 1) runs the image the last memory write (0xA2,
// sub-code 0) put in place, by the same naming rule as above.
class SimUsbDiskDrive : public SimScsiDevice {
  public:
    explicit SimUsbDiskDrive(std::string node = "sim-usbdisk");
    SimControllerState& State() { return s_; }

  protected:
    void Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) REQUIRES(lock_) override;

  private:
    SimControllerState s_;
    DWORD lastLoad_ = 0;
};

// The boot loader takes what the 0xA1 write sends into its RAM window at
// kLoaderRam; a start (0xA4 with B = 1) runs the image there by the same
// naming rule as above, whatever start address the request names.
class SimXarnDrive : public SimPacketDevice {
  public:
    static constexpr DWORD kLoaderRam = 0x20000000;

    explicit SimXarnDrive(std::string node = "sim-xarn");
    SimControllerState& State() { return s_; }
    // The vendor identify read overwrites the medium's first sector, as the
    // reader firmware does while it switches to the controller.
    void SetIdentifyClobbersBlock0(bool on) { clobber_ = on; }

  protected:
    bool OnCommand(const Command& c, Bytes& reply) override;

  private:
    SimControllerState s_;
    bool clobber_ = false;
};

class SimFennDrive : public SimPacketDevice {
  public:
    // The identify text of the controller firmware and of the scan firmware.
    static constexpr const char* kFirmwareIdentify = "TARNWICK-HASK V2.10";
    static constexpr const char* kScanIdentify = "TARNWICK-HASK-CORVANTSCAN V1.00";

    explicit SimFennDrive(std::string node = "sim-fenn");
    SimControllerState& State() { return s_; }
    // Status bytes the next status queries return (then 0).
    void QueueStatus(std::vector<BYTE> bytes);
    // Preset answer of command 0xF3 with a sub-code (data from reply byte 512).
    void SetReply(BYTE sub, Bytes data);
    // The drive ignores commands (identify answers nothing).
    void SetSilent(bool on) { silent_ = on; }
    // The value the download-parameter read returns.
    void SetDownloadParam(DWORD p) { downloadParam_ = p; }
    bool RunsScanFirmware() const { return scan_; }
    const Bytes& Image() const { return image_; }
    std::vector<std::pair<DWORD, BYTE>> DownloadControls() const { return controls_; }

  protected:
    bool OnCommand(const Command& c, Bytes& reply) override;
    void HandlePlain(const plat::ScsiRequest& req, plat::ScsiResult& res) override;

  private:
    SimControllerState s_;
    std::deque<BYTE> status_;
    std::map<BYTE, Bytes> replies_;
    bool silent_ = false;
    bool scan_ = false;
    DWORD downloadParam_ = 0x20000000;
    Bytes image_;
    std::vector<std::pair<DWORD, BYTE>> controls_;  // (address, flag) of each download control
};

}  // namespace devsim
