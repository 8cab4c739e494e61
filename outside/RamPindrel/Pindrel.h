// The NAND flash simulator's one public header: the records its nine C
// exports take and the exports themselves, as the simulated command set
// calls them. Two builds, libRamPindrel.so (memory only) and libPindrel_d.so
// (pages kept in files below the reference path), export the same nine.
//
// One simulator serves the process. Its flash is built at the first
// FlashInit from the geometry file at the reference path (SetRefPath before
// it) and lives until the FreeFlash that balances the last FlashInit; a
// SetRefPath in between is ignored, so one port's close never frees the
// flash another port still uses.
//
// SendCmd's block names the LUN in its address byte and the page address of
// the CE at offset 4; the page address must lie in that LUN's span (address
// step x blocks per LUN rounded up to a power of two). The flags give the
// operation: program (the data of the preceding SendData with the block's
// spare bytes), read (into the CE's register, for GetData and ReadInfo,
// through the drive's ECC, pindrel::Ecc: a bad column or a few flipped bits
// of a programmed page do not reach the caller) or erase (the block of the
// page address); bit 0 asks for SLC timing. The
// data argument of SendData and GetData is the column in the raw page (main
// bytes, then spare bytes). Every call gives 0 when the model refuses it
// (no flash, bad address, busy die, failed program). An erase that the die
// carried out but whose status reports failure (a factory-bad or worn-out
// block, an injected failure) is no refusal: SendCmd gives
// kCmdStatusFailed, as a NAND erase completes with its fail bit set.
#pragma once

#include <cstddef>
#include <cstdint>

// The CE a call addresses; the third byte is always 0. Passed by value.
#pragma pack(push, 1)
struct _STR_SIM_ADDR {
    std::uint8_t channel;
    std::uint8_t ce;
    std::uint8_t zero;
};

// The 284-byte command block of SendCmd and ReadInfo (little-endian).
struct _STR_SIM_CMD {
    std::uint16_t length;       // 284
    std::uint8_t addressByte;   // the LUN
    std::uint8_t reserved3;
    std::uint32_t pageAddress;  // page address within the CE
    std::uint8_t one;           // 1
    std::uint8_t reserved9[3];
    std::uint32_t dataLength;   // bytes per transfer
    std::uint32_t reserved16;
    std::uint8_t spare[256];    // spare bytes of each sector, one sector after the other
    std::uint16_t totalSpare;   // spare bytes in use
    std::uint8_t reserved278[6];
};
#pragma pack(pop)

static_assert(sizeof(_STR_SIM_ADDR) == 3);
static_assert(sizeof(_STR_SIM_CMD) == 284);
static_assert(offsetof(_STR_SIM_CMD, pageAddress) == 4 && offsetof(_STR_SIM_CMD, one) == 8 &&
              offsetof(_STR_SIM_CMD, dataLength) == 12 && offsetof(_STR_SIM_CMD, spare) == 20 &&
              offsetof(_STR_SIM_CMD, totalSpare) == 276);

namespace pindrel {

constexpr std::uint16_t kSimCmdLength = 284;
constexpr std::uint32_t kFlagCommand = 0x1000000;  // erase
// SendCmd's answer for an erase that ran and failed.
constexpr int kCmdStatusFailed = 2;
constexpr std::uint32_t kFlagWrite = 0x2000000;
constexpr std::uint32_t kFlagRead = 0x4000000;
constexpr std::uint32_t kFlagSlc = 0x1;

// The nine exports, as function pointer types for the loader.
using FnSendData = int (*)(_STR_SIM_ADDR addr, const std::uint8_t* data, std::uint32_t column, std::uint32_t count);
using FnGetData = int (*)(_STR_SIM_ADDR addr, std::uint8_t* buffer, std::uint32_t column, std::uint32_t count);
using FnSendCmd = int (*)(_STR_SIM_ADDR addr, std::uint32_t flags, _STR_SIM_CMD* block);
using FnCheckRBReady = int (*)(_STR_SIM_ADDR addr);
using FnReadInfo = int (*)(_STR_SIM_ADDR addr, _STR_SIM_CMD* block);
using FnSetRefPath = void (*)(const char* path);
using FnFlashInit = void (*)();
using FnFreeFlash = void (*)();
using FnCleanUp = void (*)();

}  // namespace pindrel

#ifdef PINDREL_BUILD
#define PINDREL_EXPORT extern "C" __attribute__((visibility("default")))
PINDREL_EXPORT int SendData(_STR_SIM_ADDR addr, const std::uint8_t* data, std::uint32_t column, std::uint32_t count);
PINDREL_EXPORT int GetData(_STR_SIM_ADDR addr, std::uint8_t* buffer, std::uint32_t column, std::uint32_t count);
PINDREL_EXPORT int SendCmd(_STR_SIM_ADDR addr, std::uint32_t flags, _STR_SIM_CMD* block);
PINDREL_EXPORT int CheckRBReady(_STR_SIM_ADDR addr);
PINDREL_EXPORT int ReadInfo(_STR_SIM_ADDR addr, _STR_SIM_CMD* block);
PINDREL_EXPORT void SetRefPath(const char* path);
PINDREL_EXPORT void FlashInit();
PINDREL_EXPORT void FreeFlash();
PINDREL_EXPORT void CleanUp();
#endif
