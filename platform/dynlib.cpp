#include "platform/dynlib.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/path.h"

namespace plat {

namespace {
// The loader locks its own tables, but with a lock of its own that no race
// checker sees; a load on one port beside an unload on another is then
// reported as a race on memory the loader handed from one to the other. One
// lock of ours around both makes the order visible and costs nothing: loads
// and unloads are rare and short. Recursive, as the loader's is: a library
// may load another from its constructors.
std::recursive_mutex& LoaderLock() {
    static std::recursive_mutex lock;
    return lock;
}
}  // namespace

std::string LibraryHostPath(const std::string& stationPath) {
    // The file's name is the library's before a folder is looked up: the
    // station's name (Kelpway.dll) exists nowhere, and a look-up for it would
    // settle on any folder of the spelling, where the library may not be.
    const std::string host = ToHostPathAsSpelt(stationPath);
    const std::size_t slash = host.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return ToHostPath(folder + "lib" + name + ".so");
}

HMODULE LoadLibrary(const std::string& hostPath, std::string* error) {
    if (hostPath.empty() || hostPath[0] != '/') {
        if (error) *error = "not an absolute path: \"" + hostPath + "\"";
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> hold(LoaderLock());
    void* handle = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error) {
        const char* why = dlerror();
        *error = why ? why : "cannot load " + hostPath;
    }
    return handle;
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

bool FreeLibrary(HMODULE module) {
    if (module == nullptr) return false;
    std::lock_guard<std::recursive_mutex> hold(LoaderLock());
    return dlclose(module) == 0;
}

}  // namespace plat
