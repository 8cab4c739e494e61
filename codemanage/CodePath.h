// Guards for the names and paths that decide which firmware code the station
// loads and later runs on a drive.
#pragma once

#include <string>

namespace codemanage {

// True for a name that stands for exactly one path component: not empty, no
// '\' or '/', no ':' (the station's absolute form), not "." or "..".
bool IsOnePathComponent(const std::string& name);

// True when the station path, resolved on the host (symbolic links and ".."
// followed), lies inside the tool root.
bool LiesUnderToolRoot(const std::string& stationPath);
// The same test for a host path already resolved (absolute, no link, no "."
// or ".." in it). The resolved root is kept per tool-root text.
bool ResolvedLiesUnderToolRoot(const std::string& resolvedHostPath);
// The tool root resolved on the host; empty when it cannot be resolved.
std::string ResolvedToolRoot();
// The same test against a root resolved already (by ResolvedToolRoot): a
// loader testing many files resolves the root once. An empty root holds
// nothing.
bool ResolvedLiesUnder(const std::string& resolvedRoot, const std::string& resolvedHostPath);

// The local time as the manager's log lines begin ("%Y-%m-%d %H:%M:%S"), or
// as its failed-switch dumps are named ("%Y-%m-%d-%H-%M-%S") when forFileName.
std::string LocalStamp(bool forFileName);

}  // namespace codemanage
