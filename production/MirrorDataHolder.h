// The normal flow's mirror-data manager: created into the flow's holder by
// the initialisation and deleted by the flow on every exit path. Kept apart
// from the other flow steps because the manager lives in the mirror-data
// library, which sits above the device model of this folder.
#pragma once

#include <string>

class C4KAlgMirrorDataMgr;
struct _STR_DISK_PARAM;

// A manager for the record's drive (first flash ID, command object, channel
// and CE models) and the SUB_VER text; nothing is read from the drive yet.
// With rewriteModels the drive's own run-time models then replace the
// record's. Any manager the holder had is deleted first.
void CreateAlgMirrorDataMgr(C4KAlgMirrorDataMgr*& holder, _STR_DISK_PARAM* disk, const std::string& subVer,
                            bool rewriteModels);

// Deletes the manager and nulls the holder; a null holder is left alone, so
// a second call does nothing.
void ReleaseAlgMirrorDataMgr(C4KAlgMirrorDataMgr*& holder);

// Owns the flow's holder for one run: whatever it holds when the run leaves
// is released.
struct AlgMirrorDataMgrGuard {
    C4KAlgMirrorDataMgr* mgr = nullptr;
    AlgMirrorDataMgrGuard() = default;
    AlgMirrorDataMgrGuard(const AlgMirrorDataMgrGuard&) = delete;
    AlgMirrorDataMgrGuard& operator=(const AlgMirrorDataMgrGuard&) = delete;
    ~AlgMirrorDataMgrGuard() { ReleaseAlgMirrorDataMgr(mgr); }
};
