// The description of a simulated drive that the watcher of simulated drives
// reads from its flash-structure file: the flash ID of the first CE found and
// which channels and CEs hold a part the flash parameter file knows.
#pragma once

#include <cstddef>

#include "drivemodel/ChCeModel.h"
#include "platform/wintypes.h"

constexpr std::size_t VDISK_FLASH_ID_LEN = 17;  // 16 characters and a zero
constexpr BYTE VDISK_MAX_CHANNEL = 8;
constexpr BYTE VDISK_MAX_CE = 16;

// The caller prepares it (flash ID and both counts 0, every presence byte
// 0xFF); a successful load writes the flash ID, the counts and the present
// marks, a failed one leaves it as the caller prepared it.
struct _STR_VDISK_INFO {
    char szFlashId[VDISK_FLASH_ID_LEN];
    _STR_CHANNEL_MODEL tChannelModel;
    _STR_CE_MODEL tCeModel;
};
static_assert(sizeof(_STR_VDISK_INFO) == 155);
static_assert(offsetof(_STR_VDISK_INFO, tChannelModel) == 17);
static_assert(offsetof(_STR_VDISK_INFO, tCeModel) == 26);
