#include "codemanage/CodePath.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/boundedcache.h"
#include "platform/path.h"

namespace codemanage {

namespace fs = std::filesystem;

bool IsOnePathComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("\\/:") == std::string::npos;
}

namespace {

// The tool root resolved, by the root's text: every code file of every port
// is tested against it, and resolving it costs a look-up per component.
plat::BoundedCache<fs::path>& Roots() {
    static plat::BoundedCache<fs::path> roots(64);
    return roots;
}

fs::path CanonicalToolRoot() {
    const std::string text = plat::ToolRoot();
    if (std::optional<fs::path> kept = Roots().Find(text)) return *kept;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::path(text), ec);
    if (ec || root.empty()) return fs::path();  // tried again next time
    Roots().Put(text, root);
    return root;
}

}  // namespace

bool LiesUnderToolRoot(const std::string& stationPath) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::path(plat::ToHostPath(stationPath)), ec);
    return !ec && ResolvedLiesUnderToolRoot(target.string());
}

bool ResolvedLiesUnderToolRoot(const std::string& resolvedHostPath) {
    return ResolvedLiesUnder(ResolvedToolRoot(), resolvedHostPath);
}

std::string ResolvedToolRoot() { return CanonicalToolRoot().string(); }

bool ResolvedLiesUnder(const std::string& resolvedRoot, const std::string& resolvedHostPath) {
    std::string_view root = resolvedRoot;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);  // "dir/" is "dir"
    if (root.empty()) return false;
    // Whole components only, so that /tool-other is not inside /tool.
    const std::string_view target = resolvedHostPath;
    if (target.substr(0, root.size()) != root) return false;
    return target.size() == root.size() || root.back() == '/' || target[root.size()] == '/';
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
