// The disk record of an example drive (kept apart from ExampleDrives.cpp so
// that only tests which fill records pull in the production library's record).
#include <cstring>

#include "drivemodel/DiskParam.h"
#include "tests/support/ExampleDrives.h"

namespace testsupport {

void ExampleDrive::FillDiskParam(_STR_DISK_PARAM& rec, BYTE port, BYTE disk, char letter) const {
    std::memset(&rec, 0, sizeof(rec));
    InitDiskParam(&rec);
    rec.byPortNo = port;
    rec.byPhyDiskNo = disk;
    SetFieldText(rec.szDevName, sizeof(rec.szDevName), std::string(1, letter) + ":");
    SetFieldText(rec.szFlashId, sizeof(rec.szFlashId), part.flashId);
    BYTE chCount = 0;
    for (BYTE ch = 0; ch < channels && ch < DISK_MAX_CHANNEL; ++ch) {
        if (!ChannelPresent(ch)) continue;
        ++chCount;
        rec.tChannelModel.abyChannel[ch] = 0;
        for (BYTE ce = 0; ce < ces && ce < DISK_MAX_CE; ++ce) {
            rec.tCeModel.abyCe[ch][ce] = 0;
            SetFieldText(rec.aszFlashId[ch][ce], DISK_FLASH_ID_LEN, part.flashId);
        }
        rec.tCeModel.byCeNum = ces;
    }
    rec.tChannelModel.byChannelNum = chCount;
}

}  // namespace testsupport
