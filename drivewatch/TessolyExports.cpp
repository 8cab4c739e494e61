// The two watchers of libTessoly.so: built when the library is loaded, gone
// when it is unloaded.
#include "drivewatch/ITessoly.h"
#include "drivewatch/Locate.h"
#include "drivewatch/Tessoly.h"
#include "drivewatch/VTessoly.h"

namespace {
CTessoly g_tessoly{std::make_unique<drivewatch::CLocate>()};
CVTessoly g_vtessoly;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) ITessoly* GetTessoly() {
    return &g_tessoly;
}
__attribute__((visibility("default"))) ITessoly* GetVTessoly() {
    return &g_vtessoly;
}
}
