/*
 * Turns a drive watcher's record into the drive fields of a production record. TakeDriveFields
 * copies the plain fields and leaves the channel and CE models to ApplyPresenceMap, which the
 * thread manager also calls alone when only the maps change.
 */
#include "threadmanage/PresenceMap.h"

#include <cstring>

static_assert(DISK_INFO_CHANNELS == DISK_MAX_CHANNEL && DISK_INFO_CES == DISK_MAX_CE);
static_assert(DISK_INFO_ID_LEN == DISK_FLASH_ID_LEN && DISK_INFO_LETTERS == DISK_DEV_NAME_LEN);

// The maps must not be the record's own arrays, since the reset would wipe them before they are
// read. byCeNum is not reset, so maps without a present CE keep the old count.
void ApplyPresenceMap(_STR_DISK_PARAM& rec, const BYTE (&chMap)[DISK_INFO_CHANNELS],
                      const BYTE (&ceMap)[DISK_INFO_CHANNELS][DISK_INFO_CES]) {
    rec.tChannelModel.byChannelNum = 0;
    std::memset(rec.tChannelModel.abyChannel, CHCE_MODEL_ABSENT, sizeof(rec.tChannelModel.abyChannel));
    std::memset(rec.tCeModel.abyCe, CHCE_MODEL_ABSENT, sizeof(rec.tCeModel.abyCe));
    for (std::size_t ch = 0; ch < DISK_INFO_CHANNELS; ++ch) {
        if (chMap[ch] == DISK_INFO_ABSENT) continue;
        ++rec.tChannelModel.byChannelNum;
        rec.tChannelModel.abyChannel[ch] = 0;
        BYTE ces = 0;
        for (std::size_t ce = 0; ce < DISK_INFO_CES; ++ce) {
            if (ceMap[ch][ce] == DISK_INFO_ABSENT) continue;
            rec.tCeModel.abyCe[ch][ce] = 0;
            ++ces;
        }
        // With 4 CEs on channel 0, 2 on channel 1 and none on channel 2, the count ends as 2.
        if (ces != 0) rec.tCeModel.byCeNum = ces;
    }
}

void TakeDriveFields(_STR_DISK_PARAM& rec, const _STR_DISK_INFO& info) {
    rec.byPortNo = info.diskPortNo;
    rec.byPhyDiskNo = info.diskPhyNo;
    std::memcpy(rec.szDevName, info.diskLetters, sizeof(rec.szDevName));
    rec.pCmd = info.pCmd;
    rec.nWatcherFlag = info.reserved0;
    rec.hMainWnd = info.hWnd;
    std::memcpy(rec.abyWatcherBytes, info.rdtInfo, sizeof(rec.abyWatcherBytes));
    rec.nWatcherValue = info.rdtState;
    ApplyPresenceMap(rec, info.chMap, info.ceMap);
    std::memcpy(rec.aszFlashId, info.flashId, sizeof(rec.aszFlashId));
    // Channels are searched before CEs; if none is present, szFlashId keeps its earlier value.
    for (std::size_t ch = 0; ch < DISK_INFO_CHANNELS; ++ch) {
        if (info.chMap[ch] == DISK_INFO_ABSENT) continue;
        for (std::size_t ce = 0; ce < DISK_INFO_CES; ++ce) {
            if (info.ceMap[ch][ce] == DISK_INFO_ABSENT) continue;
            std::memcpy(rec.szFlashId, info.flashId[ch][ce], sizeof(rec.szFlashId));
            return;
        }
    }
}
