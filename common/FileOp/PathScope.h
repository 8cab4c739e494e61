// Whether a path stays inside a folder, for paths that come from settings or
// other runs and decide what is read, run or deleted.
#pragma once

#include <string>

namespace PublicW32 {

// True when path, resolved (".." and links followed), lies strictly below
// the resolved folder; the folder itself is not below itself. Station paths.
bool IsStrictlyInside(const std::string& path, const std::string& folder);

// The part of path that lies strictly below folder, its components joined by
// '\\'; empty when path is not below folder. Both are compared by their
// components, not their text: either separator stands for one, "." and empty
// components are dropped, ".." takes the component before it back (a ".."
// that climbs above the path's start leaves it nowhere), and letters compare
// without regard to case, as station paths do. No file-system access: where
// the file is opened, IsStrictlyInside also rules out a link leading out.
std::string PathBelow(const std::string& path, const std::string& folder);

}  // namespace PublicW32
