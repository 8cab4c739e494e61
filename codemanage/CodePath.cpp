#include "codemanage/CodePath.h"

#include <filesystem>
#include <system_error>

#include "platform/path.h"

namespace codemanage {

namespace fs = std::filesystem;

bool IsOnePathComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("\\/:") == std::string::npos;
}

bool LiesUnderToolRoot(const std::string& stationPath) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::path(plat::ToolRoot()), ec);
    if (ec || root.empty()) return false;
    const fs::path target = fs::weakly_canonical(fs::path(plat::ToHostPath(stationPath)), ec);
    if (ec) return false;
    // Component-wise prefix test, so that /tool-other is not inside /tool.
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // the trailing empty component of "dir/"
        if (t == target.end() || *r != *t) return false;
    }
    return true;
}

}  // namespace codemanage
