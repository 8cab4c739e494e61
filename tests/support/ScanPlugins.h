// Scan plug-ins in a test's own tool root, where the script runner loads them
// from ("<root>/public/dll/release/scan/"). They are copied, not linked: the
// runner refuses a plug-in whose file lies outside that folder.
#pragma once

#include <string>

#include "tests/support/TempToolRoot.h"

namespace testsupport {

// Host folder of the built scan plug-ins (lib<Name>.so).
std::string BuiltScanPluginFolder();
// Host path of the plug-in folder below a tool root.
std::string ScanPluginFolder(const std::string& toolRootHost);
// Copies a built library file into the plug-in folder of toolRootHost as lib<name>.so.
void InstallScanPluginAs(const std::string& toolRootHost, const std::string& builtFile, const std::string& name);
// Copies the built plug-in lib<name>.so into the root's plug-in folder.
void InstallScanPlugin(const TempToolRoot& root, const std::string& name);

}  // namespace testsupport
