// Marks every test process, before its first test, as one: the drive
// watcher's device source then never offers the host's own drives, in this
// process or in any program it starts (drivewatch/SimSource.h). Linked as an
// object file into everything that links the test-support library, so that
// no test program can leave it out.
#include <cstdlib>

#include "drivewatch/SimSource.h"

namespace {

[[maybe_unused]] const bool g_marked = [] { return ::setenv(kTestHarnessEnv, "1", 0) == 0; }();

}  // namespace
