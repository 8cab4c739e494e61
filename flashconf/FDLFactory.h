// The registry of flash-part descriptors: one descriptor object per supported
// flash ID, created up front; asked for a flash ID, it initialises the
// matching descriptor and makes it the current one.
//
// A registry and its descriptors belong to one production thread; no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flashconf/FDL.h"

constexpr std::size_t FDL_FLASH_ID_LEN = 17;

struct _STR_FDL_ENTRY {
    std::unique_ptr<CFDL> pFdl;            // null after ReleaseAllFDL
    char szFlashId[FDL_FLASH_ID_LEN] = {};  // 12-character flash ID and its terminator
};

class CFDLFactory {
public:
    // An empty registry, then RegisterAllFDL.
    CFDLFactory();
    ~CFDLFactory();
    CFDLFactory(const CFDLFactory&) = delete;
    CFDLFactory& operator=(const CFDLFactory&) = delete;

    // Appends one entry per supported flash ID, each with a new descriptor of
    // its part class.
    void RegisterAllFDL();
    // Deletes every entry's descriptor; the entries stay, without one. The
    // current descriptor is gone with them and becomes null.
    void ReleaseAllFDL();

    // Finds the first entry whose flash ID equals flashId regardless of case
    // and that still has its descriptor, makes that descriptor current and
    // returns its Init with flashId in upper case and the four paths. 0 when
    // no entry matches; the current descriptor is then left as it was.
    int GetFDL(std::string flashId, std::string flashTypePath, std::string flashIniPath, std::string flashCqPath,
               std::string wordLineMapPath);

    // The descriptor of the last successful GetFDL; null before the first.
    // Not owning.
    CFDL* m_pCurFdl = nullptr;
    std::vector<_STR_FDL_ENTRY> m_vecFdl;
};
