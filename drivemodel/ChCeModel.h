// Which channels and chip enables of a drive are populated, as the drive
// watcher found them; both travel with the port's disk record.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

constexpr BYTE CHCE_MODEL_ABSENT = 0xFF;

// A count of populated channels, then one byte per channel: 0 populated,
// 0xFF absent. Reset: count 0, every channel absent.
struct _STR_CHANNEL_MODEL {
    BYTE byChannelNum;
    BYTE abyChannel[8];
};
static_assert(sizeof(_STR_CHANNEL_MODEL) == 9);

// A CE count, then one byte per channel and CE (channel-major): 0 populated,
// 0xFF absent. Reset: count 0, every CE absent.
struct _STR_CE_MODEL {
    BYTE byCeNum;
    BYTE abyCe[8][16];
};
static_assert(sizeof(_STR_CE_MODEL) == 129);

void InitChannelModel(_STR_CHANNEL_MODEL& model);
void InitCeModel(_STR_CE_MODEL& model);
