// Physical and logical channel, CE and LUN numbers. The physical number is a
// position in the controller's grid (8 channels x 16 CEs x 16 LUNs); the
// logical one counts only the populated positions, in order. The routines
// read the device model of a device-information record, or the channel and
// CE models of the port's disk record. All numbers are 8-bit; 255 means none.
//
// The numbering assumes a uniform population: the counts of the first
// populated channel and CE stand for every channel and CE.
//
// The device-information record is required; a null record is a programming
// error.
#pragma once

#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"
#include "drivemodel/DeviceInfo.h"

class CBaseFlashConf;

constexpr BYTE CHCELUN_NONE = 255;

// The model's valid channel count, the valid CE count of the first populated
// channel and the valid LUN count of that channel's first populated CE. An
// output whose step is never reached keeps its value.
void GetValidChCeLunNum(const _STR_DEVICE_INFO* pDevInfo, BYTE& validCh, BYTE& validCe, BYTE& validLun);

// The logical LUN number within the channel: (populated CEs before the CE) x
// valid LUN count + (populated LUNs before the LUN); 0 when the position is
// not populated.
BYTE PhyToLogLunNo(const _STR_DEVICE_INFO* pDevInfo, BYTE phyCh, BYTE phyCe, BYTE phyLun);
// The inverse within a logical channel. A number of (valid CEs x valid LUNs)
// or more gives 255 and 255; a number that no position matches leaves the
// outputs unchanged.
void LogToPhyLunNo(const _STR_DEVICE_INFO* pDevInfo, BYTE logCh, BYTE logLunNo, BYTE& phyCe, BYTE& phyLun);

// The channel model's count, the CE model's count (when a channel is
// present) and the flash's LUN_OF_CHIP (when that channel has a present CE).
// Outputs whose step is never reached keep their values.
void GetValidChCeLunNumOfMap(const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel,
                             const CBaseFlashConf* pFlashConf, BYTE& validCh, BYTE& validCe, BYTE& validLun);
// The (CE, LUN) of a logical LUN number of a logical channel over the models,
// every LUN of a present CE counting as present. A number above
// (CE count x LUN_OF_CHIP), a logical channel without a present channel or a
// number that nothing matches leaves the outputs unchanged.
void LogLunNoToCeLun(const _STR_CHANNEL_MODEL& chModel, BYTE logCh, const _STR_CE_MODEL& ceModel,
                     const CBaseFlashConf* pFlashConf, BYTE logLunNo, BYTE& ce, BYTE& lun);

// The physical channel of a logical channel over the channel model: the
// logCh-th present channel; 255 when there are not that many.
BYTE GetPhyChNoOfMap(const _STR_CHANNEL_MODEL& chModel, BYTE logCh);

BYTE GetLogChNo(const _STR_DEVICE_INFO* pDevInfo, BYTE phyCh);
BYTE GetPhyChNo(const _STR_DEVICE_INFO* pDevInfo, BYTE logCh);
BYTE GetLogCeNo(BYTE phyCh, const _STR_DEVICE_INFO* pDevInfo, BYTE phyCe);
BYTE GetLogCeNoOfMap(BYTE phyCh, const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel, BYTE phyCe);
BYTE GetPhyCeNo(const _STR_DEVICE_INFO* pDevInfo, BYTE logCh, BYTE logCe);

// The smallest power of two not below value (0 and 1 give 1); 0x80000000 for
// a value above it, which no 32-bit power of two reaches.
DWORD GetPowerOf2Ceil(DWORD value);
