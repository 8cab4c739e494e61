// The two watchers of libTessoly.so: built when the library is loaded, gone
// when it is unloaded.
#include "drivewatch/ITessoly.h"
#include "drivewatch/Tessoly.h"
#include "drivewatch/VTessoly.h"

namespace {
CTessoly g_tessoly;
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
