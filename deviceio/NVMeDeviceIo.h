// Device-I/O object for NVMe drives: one NVMe admin or I/O command per record,
// sent through the host's NVMe pass-through (the controller node for admin
// commands, a namespace node for I/O commands).
#pragma once

#include <cstddef>
#include <memory>

#include "deviceio/DeviceIo.h"

namespace ZelNVMEDevIo {

using ZelDeviceIo::CDeviceIo;

// Data directions of an NVMe request.
constexpr BYTE NVME_DIR_NONE = 0;
constexpr BYTE NVME_DIR_TO_DEVICE = 1;
constexpr BYTE NVME_DIR_FROM_DEVICE = 2;

#pragma pack(push, 1)
struct _STR_NVME_REQUEST {
    BYTE byQueueId;        // 0 admin, else an I/O queue
    BYTE byOpcode;
    BYTE byDirection;      // NVME_DIR_*
    BYTE abyReserved0[13];
    BYTE* pData;           // data buffer
    DWORD dwDataLen;       // bytes
    BYTE abyReserved1[16];
    DWORD dwCdw2;
    DWORD dwCdw3;
    DWORD dwCdw10;         // command dword 10 of a standard command
    DWORD adwCdw11[5];     // command dwords 11 to 15
    DWORD dwTimeout;       // seconds
    BYTE abyReserved3[4];
    DWORD adwCompletion[4];  // out: the completion queue entry
};
#pragma pack(pop)
static_assert(sizeof(void*) == 8, "the NVMe request holds a 64-bit pointer");
static_assert(offsetof(_STR_NVME_REQUEST, pData) == 16 && offsetof(_STR_NVME_REQUEST, dwDataLen) == 24 &&
                  offsetof(_STR_NVME_REQUEST, dwCdw2) == 44 && offsetof(_STR_NVME_REQUEST, adwCdw11) == 56 &&
                  offsetof(_STR_NVME_REQUEST, dwTimeout) == 76 && offsetof(_STR_NVME_REQUEST, adwCompletion) == 84,
              "NVMe request layout");
static_assert(sizeof(_STR_NVME_REQUEST) == 100, "the NVMe request is 100 bytes");

// The pass-through command of a request (without its data buffer). Vendor
// opcodes (admin 0xC0 and up, I/O 0x80 and up) take the data length / 4 as
// dword 10, as the controllers' own tools send them; standard commands take
// it from the request. IDENTIFY of the namespace page (CNS 0) names
// namespaceId, the device's namespace; every other command namespace 0.
plat::NvmeCommand MakeNvmeCommand(const _STR_NVME_REQUEST& req, DWORD namespaceId = 0);
// The completion entry of an answer: dword 0 the command's result, dword 3
// its status field above the phase bit; a request that did not reach the
// device gives an all-zero entry.
void MakeNvmeCompletion(const plat::NvmeResult& res, DWORD out[4]);

// Type 4.
class NVMeDeviceIo : public CDeviceIo {
  public:
    ~NVMeDeviceIo() override;
    // Closes without touching a volume lock.
    int Close() override;
    // Sends one _STR_NVME_REQUEST (cmdLen at least its size); the completion
    // entry is written back into the record whether or not the request went
    // through. The data and dataLen arguments are not used: the record names
    // its buffer.
    //
    // A request with a time-out goes to the kernel with it as its own
    // time-out, and its caller is answered at that time at the latest: a
    // command queued behind a slow one, or one the kernel aborts with a
    // controller reset, comes back long after it. The command then goes on
    // on its own (with a buffer of its own, the caller's left alone) and
    // every request of this object is refused as a time-out until it has
    // come back.
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    // Opens NVMe controller number port (low 8 bits) for admin commands.
    int OpenScsiPort(DWORD port);

  private:
    struct InFlight;
    std::shared_ptr<InFlight> m_late;  // a command given up on, until it returns
};

}  // namespace ZelNVMEDevIo
