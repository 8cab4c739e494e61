// The temporary tool folder: where the operator program unpacks the packed
// configuration files as text and where every deliverable reads them.
//
// The folder must not be one that another local user can create or replace
// first (a predictable name in a shared /tmp would let them plant settings or
// redirect the unpacked files through a link). Its base is therefore a folder
// private to the user, checked before every use:
//   - the override (SetTempBase, or the environment variable STATION_TEMP_DIR),
//   - else $XDG_RUNTIME_DIR,
//   - else $XDG_CACHE_HOME/station, or ~/.cache/station.
// Below the base, the tool folder is named after the tool root's folder name
// written backwards and the executable's name cut before the character that
// precedes its first '.', also written backwards.
#pragma once

#include <string>

#include "platform/processwide.h"

namespace plat {

// Overrides the base folder for this process (tests); an empty text goes back
// to the environment and the defaults. Process-wide, as the tool root is:
// the scan plug-ins read the unpacked files where the program put them.
PLAT_PROCESS_WIDE void SetTempBase(const std::string& hostDir);

// Checks a folder with lstat: it must exist as a folder (not a link), be owned
// by this user and not be writable by group or others. False with the reason
// in *error otherwise.
bool CheckPrivateDir(const std::string& hostDir, std::string* error);

// The base folder, host form without a trailing '/'. The override and the
// per-user cache folder are created (mode 0700) when missing;
// $XDG_RUNTIME_DIR must exist. False, with the reason, when the folder cannot
// be made or fails CheckPrivateDir.
PLAT_PROCESS_WIDE bool TempBase(std::string& dir, std::string* error = nullptr);

// The name rule: for a tool folder ".../Station1" and an executable "Tool.exe"
// the name is "1noitatS" + "ooT". A name without '.' is taken whole.
std::string TempToolDirName(const std::string& toolRoot, const std::string& exeFileName);

// The temporary tool folder: TempBase + '/' + TempToolDirName(ToolRoot(),
// name of ExecutablePath()). Created with mode 0700 when missing and checked
// like the base. False, with the reason, when it is not safe to use.
bool TempToolDir(std::string& dir, std::string* error = nullptr);

// The folder of the simulated drives' disk images (drivewatch/SimSource.h):
// beside the temporary tool folder, under its name with ".disks" added, so
// that it belongs to one station folder name as the tool folder does and the
// lock that guards that one guards it too. Created with mode 0700 when
// missing and checked like the base. False, with the reason, when it is not
// safe to use.
bool DiskImageDir(std::string& dir, std::string* error = nullptr);

// Removes the files of DiskImageDir (what a run that was killed left
// there: an image of each of its drives) and gives their count. Only for
// the program that holds the lock of the temporary tool folder: another
// program of this station folder name may be serving its drives from them.
int RemoveLeftDiskImages();

// The per-station state folder, for files that outlive a run of the program
// and that nobody else may plant or replace (learned port assignments, the
// log monitor's socket): $XDG_STATE_HOME/station (~/.local/state/station when
// that is not an absolute path) + '/' + the temporary tool folder's name.
// Both levels are created with mode 0700 when missing and checked like the
// temporary base. False, with the reason, when it is not safe to use.
bool StateToolDir(std::string& dir, std::string* error = nullptr);

}  // namespace plat
