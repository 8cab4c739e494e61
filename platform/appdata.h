// The user's local application-data folder, where other tools of the same
// user leave configuration files for the station to take over.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace plat {

// $XDG_DATA_HOME when it holds an absolute path, else ~/.local/share; host
// form without a trailing '/'. Empty when no home folder is known.
std::string LocalAppDataDir();

// Reads a file that another program left for the station. The file is taken
// only when it is a regular file (a link is not followed), owned by the user
// this process runs as, and not writable by group or others: anyone else able
// to put a file there could otherwise set what the station applies to drives.
// False, with the reason in *refusal and plat::GetLastError, when the file is
// refused or cannot be read; content is then left as it was.
bool ReadOwnedFile(const std::string& path, std::string& content, std::string* refusal);

// Makes content the whole file at path in one step (a sibling file renamed
// over it), so that a reader sees the old file or the new one and a failed
// write leaves the old one; once it returns, file and rename are on the disk.
// The folder must exist. An existing file keeps its
// permissions; a new one gets 0644. False with plat::GetLastError on failure.
bool ReplaceFileContent(const std::string& path, const std::string& content);

// The one writer behind ReplaceFileContent and the settings files, on a host
// path: the content goes to a new file beside it, which is synced (with
// sync), renamed over the file, and then the folder is synced, so that the
// rename too survives a power cut (a folder that cannot be synced fails the
// call, the new content in place). keep: the mode and owner the file keeps
// (the owner where this process may set it); null: an existing file's mode,
// else 0644. False with plat::GetLastError; a failure before the rename
// leaves the old file and no scratch file.
bool ReplaceHostFile(const std::string& host, const std::string& content, bool sync, const struct stat* keep);

// ReplaceFileContent without waiting for the disk: a power cut may leave the
// file empty until SyncFiles has made it durable, so nothing may rely on it
// (record it, pack it back) before then. Many files written this way and
// synced together wait for the disk once rather than once each.
bool ReplaceFileContentUnsynced(const std::string& path, const std::string& content);

// Makes the data of every file durable, several files at a time so that their
// waits for the disk overlap. (*synced)[i] tells whether paths[i] is; false
// when any is not.
bool SyncFiles(const std::vector<std::string>& paths, std::vector<bool>* synced = nullptr);

}  // namespace plat
