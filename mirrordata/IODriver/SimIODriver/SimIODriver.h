// The I/O driver of the station's simulated-drive mode (CSimCMD, MP kind 6):
// flash requests travel as simulator records (CSimEnvir) through the
// command object's parameter read and write; drive-RAM requests are answered
// from the snapshot files the simulator keeps under its base path, in
// "\data\LastData\Pindrel\":
//   0x45A800 (G3 UDP)     OriginalUDP.ram (exactly the 8296-byte G3 image)
//   0x45D200 (G0 UDP)     G0OriginalUDP.ram
//   0x470040 (super index) SuperIndex.bin, else OriginalSuperIndex.bin
//   0x470090 (index)      Index.bin, else OriginalIndex.bin
// A snapshot shorter than the read fails it; a type-0 write replaces
// OriginalUDP.ram, and only at the G3 UDP address.
#pragma once

#include <memory>

#include "mirrordata/IODriver/DriverBase.h"
#include "deviceio/TarqRamMap.h"

namespace osmerel {

// Drive RAM addresses the snapshots stand for.
constexpr DWORD RAM_G3_UDP = TarqRam::G3_UDP;
constexpr DWORD RAM_G0_UDP = TarqRam::G0_UDP;
constexpr DWORD RAM_SUPER_INDEX = 0x470040;
constexpr DWORD RAM_INDEX = 0x470090;

class CSimIODriver : public CDriverBase<CSimEnvir> {
  public:
    using CDriverBase::CDriverBase;

    e_Bool MultiPageWrite(std::vector<MirrorDataMgrDef::_RWE_REQUEST>&) override { return false; }
    e_Bool Write(MirrorDataMgrDef::_RWE_REQUEST& req) override;
    e_Bool MultiPageRead(std::vector<MirrorDataMgrDef::_RWE_REQUEST>&) override { return false; }
    e_Bool Read(MirrorDataMgrDef::_RWE_REQUEST& req) override;
    e_Bool SendAnalyzeEnvir() override { return true; }
    e_Bool IsRealDriver() override { return false; }
    // The snapshot folder: the command object's base path + "\data\LastData\Pindrel".
    std::string SnapshotFolder();

  private:
    e_Bool ReadRam(MirrorDataMgrDef::_RWE_REQUEST& req);
    e_Bool SplitRead(MirrorDataMgrDef::_RWE_REQUEST& req);
};

}  // namespace osmerel
