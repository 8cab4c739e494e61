/*
 * Creates and deletes the mirror-data manager behind a pointer the caller holds; creation releases
 * the old manager first, so a holder can be filled again without a leak.
 */
#include "production/MirrorDataHolder.h"

#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "drivemodel/DiskParam.h"

void CreateAlgMirrorDataMgr(C4KAlgMirrorDataMgr*& holder, _STR_DISK_PARAM* disk, const std::string& subVer,
                            bool rewriteModels) {
    ReleaseAlgMirrorDataMgr(holder);
    std::string flashId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    std::string version = subVer;
    holder = new C4KAlgMirrorDataMgr(flashId, disk->pCmd, disk->tChannelModel, disk->tCeModel, version);
    if (rewriteModels) holder->GetRuntimeChCeMap(disk->tChannelModel, disk->tCeModel);
}

void ReleaseAlgMirrorDataMgr(C4KAlgMirrorDataMgr*& holder) {
    delete holder;
    // Without this the guard's destructor would delete the manager again after an explicit
    // release.
    holder = nullptr;
}
