// Station paths and the host file system.
//
// The station writes paths as texts with '\' separators: "\UI_3\log\" relative
// to the tool root, or absolute ones. On this host a path is absolute when it
// holds ':' (the station's own absolute form, "D:\data") or starts with '/'
// (a host path such as the tool root itself). '/' is a separator as well as '\'.
//
// Files the station ships are spelt with varying case ("\ssd\conf\" and
// "\ssd\Conf\"); when the exact host path does not exist, each existing
// component is looked up without regard to case.
#pragma once

#include <string>

#include "platform/processwide.h"

namespace plat {

// The tool root: the executable's folder, without a trailing separator, unless
// overridden by SetToolRoot or the environment variable STATION_TOOL_ROOT.
// Process-wide: a loaded plug-in sees the root its host set.
PLAT_PROCESS_WIDE std::string ToolRoot();
// Overrides the tool root for this process (tests give every case its own);
// an empty text goes back to the executable's folder.
PLAT_PROCESS_WIDE void SetToolRoot(const std::string& hostDir);

// Full host path of the running executable ("/proc/self/exe").
std::string ExecutablePath();
// Host path of the file of the module that holds addr (a shared library or the
// executable), found through the dynamic loader.
std::string ModulePathOf(const void* addr);

// The user's home folder: $HOME when it is absolute, else the password database's.
std::string HomeDir();

bool IsSeparator(char c);
// True for the station's absolute forms: a ':' anywhere or a leading '/'.
bool IsAbsoluteStationPath(const std::string& path);

// Maps a station path to the host: separators become '/', a drive prefix
// ("D:") is dropped so that "D:\data" is "/data", a path that starts with '\'
// is taken below the tool root (the station never means the root of a drive
// there), any other relative path stays relative to the working folder, and
// components that do not exist with their exact spelling are resolved without
// regard to case.
std::string ToHostPath(const std::string& stationPath);
// The same mapping without the case-insensitive lookup: one text operation and
// no file-system access. Callers that stat the result anyway try it first and
// fall back to ToHostPath when it does not exist.
std::string ToHostPathAsSpelt(const std::string& stationPath);

}  // namespace plat
