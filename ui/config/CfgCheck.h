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

#include <map>
#include <string>
#include <utility>
#include <vector>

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
// copy matches its own entry. Copies of 4 GiB or more fail. When it fails,
// failed (if given) receives the configuration files whose copy has no entry
// of its own (path below the tool folder), and where the list holds more
// entries than there are copies the entries left over ("FILE<i>=<value>");
// a list without entries is named itself.
bool CheckCfgFileMd5(std::vector<std::string>* failed = nullptr);

// The station's own writes keep the configuration list true: after a write
// to configuration files went through, the entries of the written files take
// the digest of the text the next start will check (their copy as exit packs
// it back, or the .ini read and written in place). A written file is named
// by its path in the tool folder (.dat or .ini) or by its temporary copy. A
// file the list does not cover changes nothing, nor does anything without a
// list; a file new to the list gets an entry for each of its listings, after
// the others. The other entries are left as they are, true or not. False,
// logged, when a covered file cannot be read or its entry cannot be written.
bool RefreshCfgCheckEntries(const std::vector<std::string>& written);
bool RefreshCfgCheckEntry(const std::string& written);

// For writers that reach configuration files through the settings records
// and do not know which files those are: made before the write, it notes the
// text of every listed file; Commit (or the end of its scope), after the
// write, refreshes the entries of the files that changed or appeared
// (RefreshCfgCheckEntries). Threads: the user-interface thread, as the
// writers.
class CCfgCheckKeeper {
public:
    CCfgCheckKeeper();
    ~CCfgCheckKeeper();
    CCfgCheckKeeper(const CCfgCheckKeeper&) = delete;
    CCfgCheckKeeper& operator=(const CCfgCheckKeeper&) = delete;
    // False as RefreshCfgCheckEntries; a second call finds nothing new to do
    // unless the files changed again.
    bool Commit();

private:
    // Folded copy path -> the copy's path and the digest of its next-start text.
    using Digests = std::map<std::string, std::pair<std::string, std::string>>;
    static Digests ListedDigests();
    Digests m_before;
    bool m_committed = false;
};

// The path without prefix and the one character after it when the path starts
// with prefix; the path itself for an empty prefix; empty when the path is
// empty or does not start with prefix.
std::string StripPathPrefix(const std::string& path, const std::string& prefix);
