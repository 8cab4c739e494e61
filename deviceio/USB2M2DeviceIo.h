// Device-I/O object for NVMe drives behind a USB-to-M.2 bridge: each NVMe
// command goes as a sequence of bridge phases (command block out, data, status
// in), each one SCSI request with the bridge's 12-byte phase CDB.
#pragma once

#include <cstddef>

#include "deviceio/DeviceIo.h"

namespace ZelPCIEDevIo {

using ZelDeviceIo::CDeviceIo;

constexpr DWORD M2_BLOCK_SIZE = 512;
// Largest data phase: the bridge area holds the data behind a 72-byte request.
constexpr DWORD M2_DATA_MAX = 0x80000;
// Opcode that sends the bridge's fixed two-phase sequence instead of a command.
constexpr BYTE M2_OPCODE_FIXED = 0xFF;

#pragma pack(push, 1)
struct _STR_M2_REQUEST {
    BYTE byReserved0;
    BYTE byOpcode;        // NVMe opcode (admin or vendor)
    BYTE abyReserved1[2];
    BYTE byBlockByte;     // copied into the bridge command block at byte 72
    BYTE abyReserved2[3];
    DWORD dwCdw1;         // namespace id
    BYTE abyReserved3[4];
    BYTE* pData;
    DWORD dwDataLen;
    BYTE abyReserved4[24];
    DWORD adwCdw10[6];    // command dwords 10 to 15
    DWORD dwTimeoutBase;  // the pass-through time-out is this plus 50 seconds
    BYTE abyReserved5[8];
};
#pragma pack(pop)
static_assert(offsetof(_STR_M2_REQUEST, dwCdw1) == 8 && offsetof(_STR_M2_REQUEST, pData) == 16 &&
                  offsetof(_STR_M2_REQUEST, dwDataLen) == 24 && offsetof(_STR_M2_REQUEST, adwCdw10) == 52 &&
                  offsetof(_STR_M2_REQUEST, dwTimeoutBase) == 76,
              "USB-to-M.2 request layout");
static_assert(sizeof(_STR_M2_REQUEST) == 88, "the USB-to-M.2 request is 88 bytes");

// The bridge command block for a request (512 bytes).
void BuildM2CommandBlock(const _STR_M2_REQUEST& req, BYTE block[M2_BLOCK_SIZE]);
// The 12-byte phase CDB: 0xA1, the phase code, 0, the 24-bit length.
void BuildM2PhaseCdb(BYTE phase, DWORD length, BYTE cdb[12]);

// Type 9.
class CUSB2M2DeviceIo : public CDeviceIo {
  public:
    CUSB2M2DeviceIo();
    ~CUSB2M2DeviceIo() override;

    // Runs the phases of one _STR_M2_REQUEST (at least 88 bytes); dword 10
    // (and for opcode 0x80 dword 1) of the record is set as the opcode asks.
    // 1 only when every phase went through and neither the host nor the
    // bridge reported an error.
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;

    bool HasArea() const { return area_ != nullptr; }
    // The host error of the last phase (0 when it went through).
    DWORD GetLastWinError() const { return lastError_; }
    // The status byte the bridge returned in the last status phase.
    DWORD GetBridgeStatus() const { return bridgeStatus_; }

  private:
    enum class Area { Block, CallerData, Zeroed };
    struct Phase {
        BYTE code;
        DWORD length;
        bool in;
        Area area;
        bool fixed;  // the fixed CDB instead of a phase CDB
    };
    bool RunPhase(const Phase& p, const _STR_M2_REQUEST& req, const BYTE block[M2_BLOCK_SIZE]);

    BYTE* area_ = nullptr;  // M2_DATA_MAX bytes
    DWORD lastError_ = 0;
    DWORD bridgeStatus_ = 0;
};

}  // namespace ZelPCIEDevIo
