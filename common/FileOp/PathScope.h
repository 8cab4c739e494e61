// Whether a path stays inside a folder, for paths that come from settings or
// other runs and decide what is read, run or deleted.
#pragma once

#include <string>

namespace PublicW32 {

// True when path, resolved (".." and links followed), lies strictly below
// the resolved folder; the folder itself is not below itself. Station paths.
bool IsStrictlyInside(const std::string& path, const std::string& folder);

}  // namespace PublicW32
