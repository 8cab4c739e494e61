// Run-time loading of the station's shared libraries (dlopen/dlsym).
//
// A library the station names in its own form ("\public\Pindrel\RamPindrel.dll")
// is the file lib<name>.so in the same folder of the host
// ("<tool root>/public/Pindrel/libRamPindrel.so"); every loader goes through
// LibraryHostPath so that the rule is the same everywhere. Libraries are
// loaded by absolute path only, never through a search path.
#pragma once

#include <string>

#include "platform/processwide.h"
#include "platform/wintypes.h"

namespace plat {

// Host path of the library a station path names: the file name's extension
// dropped and "lib" and ".so" put around it, then the path as ToHostPath maps
// it (the folder that holds that file where several differ only in case).
std::string LibraryHostPath(const std::string& stationPath);

// Loads a library by absolute host path with its symbols resolved at once.
// nullptr for a relative path or when the loader fails; error (when given)
// then says why. Loading the same file again gives the same handle and
// needs one more FreeLibrary.
// Process-wide, so that loads and unloads of every deliverable take one lock.
PLAT_PROCESS_WIDE HMODULE LoadLibrary(const std::string& hostPath, std::string* error = nullptr);
// The address of an exported symbol; nullptr when there is none.
void* GetProcAddress(HMODULE module, const char* name);
// Undoes one LoadLibrary.
PLAT_PROCESS_WIDE bool FreeLibrary(HMODULE module);

}  // namespace plat
