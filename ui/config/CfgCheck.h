// The integrity lists: MD5 digests of the station's configuration files (in
// the form of their temporary text copies) and of its firmware-code files,
// written on a field engineer's request and checked at start.
//
// Both are INI texts kept, like every configuration file, as temporary
// copies of packed files (\public\Conf\CfgCheck.dat and CodeCheck.dat) while
// the program runs. [CFG_CHECK] and [CODE_CHECK] hold FILE<i> and MD5<i>
// pairs from i = 0: FILE the copy's path below the temporary bin folder
// (CfgCheck) or the code file's path below the tool folder with its leading
// backslash (CodeCheck), MD5 32 lower-case hexadecimal digits.
//
// The check binds each digest to its file: a copy passes only on an entry
// whose FILE is its own path (without regard to case) and whose MD5 is its
// digest, and each entry vouches for one copy only, so neither a swapped nor
// an added file passes on another's entry.
#pragma once

#include <string>

// \public\Conf\CfgCheck.dat and \public\Conf\CodeCheck.dat below the tool folder.
std::string CfgCheckListPath();
std::string CodeCheckListPath();

// Rewrites the configuration list from the copies of the configuration file
// list (ui/config/TempCfgCopies.h), the two lists themselves left out. False
// when a listed file has no copy, a copy cannot be read or a value does not
// read back as written; the entries written until then stay.
bool SetCfgFileMd5();

// Rewrites the code list from every file below \ssd\Code. False as above.
bool SetCodeFileMd5();

// True when the configuration list holds exactly one entry per copy and each
// copy matches its own entry. Copies of 4 GiB or more fail.
bool CheckCfgFileMd5();

// The path without prefix and the one character after it when the path starts
// with prefix; the path itself for an empty prefix; empty when the path is
// empty or does not start with prefix.
std::string StripPathPrefix(const std::string& path, const std::string& prefix);
