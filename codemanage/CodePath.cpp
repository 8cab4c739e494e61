#include "codemanage/CodePath.h"

#include <ctime>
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

std::string LocalStamp(bool forFileName) {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::size_t n = forFileName ? std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &local)
                                : std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

}  // namespace codemanage
