// Private-profile (INI) files: "[section]" lines, then "key=value" lines.
//
// How a file is read:
//   - section and key names match without regard to (ASCII) letter case;
//   - blanks around names and values are ignored, also in the names asked for;
//   - lines whose first non-blank character is ';' are comments;
//   - of two lines with the same key in a section, the first counts; a section
//     that appears twice counts as one, its lines taken in file order;
//   - lines end in CR LF, LF or a lone CR; a UTF-8 byte-order mark at the start
//     is skipped;
//   - a line without '=' inside a section is a key without a value;
//   - a value in one matching pair of double or single quotes is read without
//     them (section lists keep them).
// A missing or unreadable file reads like an empty one.
//
// How a file is written: the key's line is replaced, or added at the end of
// its section, or the section is added at the end of the file (a value that
// would read back otherwise, with blanks at its edges or in one pair of
// quotes, is written in a pair of double quotes); every other
// byte stays as it was; a new section follows the last line without a blank
// line between. New lines take the file's line ending (CR LF for a new file). The new content goes to a temporary file in the same folder, is
// synced, and is renamed over the old one, so that a reader sees the old file
// or the new one and never a part. Writers of one file wait for each other,
// in this process and in others, through an open-file-description lock
// (F_OFD_SETLKW) on the file itself.
//
// Parsed files are kept in a cache that is checked against the file (inode,
// size, last write and change times to the nanosecond) at every read, and not
// trusted while those times are too recent to tell two writes apart, so a
// change made by another object or process shows at the next read (inside a
// ProfileReadScope, below, at the next read after the scope). All functions
// are safe to call from several threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace plat {

// Copies the key's value, or def without its trailing blanks when the file,
// the section or the key is missing, into buf, cut to size - 1 characters and closed by a NUL. Gives the
// number of characters copied, without the NUL.
DWORD GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def, char* buf,
                              DWORD size, const std::string& file);

// Sets the key's value, creating the file, the section and the key as needed.
// The file's folder must exist. Names and values holding a line break, and
// keys that could not be read back as written (holding '=', or starting with
// ';' or '['), fail with ERROR_INVALID_PARAMETER.
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file);

// One key's value for WritePrivateProfileStrings.
struct ProfileWrite {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};
// The writes in their order as one replacement of the file: one sync of the
// file and its folder for all of them, and none at all when they leave the
// file as it was. All or nothing: one name or value that
// WritePrivateProfileString refuses fails the whole with nothing written.
bool WritePrivateProfileStrings(std::vector<ProfileWrite> writes, const std::string& file);

// Removes every key of the section; its header line stays, as do comments
// and every other section. A missing file is created empty. Fails with
// ERROR_INVALID_PARAMETER for an empty name or one holding a line break.
bool ClearPrivateProfileSection(std::string_view section, const std::string& file);

// Copies the section's lines, "key=value" (or the key alone for a line without
// '='), each closed by a NUL, the list closed by one more NUL. Gives the number
// of characters copied, without the last NUL. When the list does not fit, the
// buffer holds what fits, closed by two NULs, and the result is size - 2.
DWORD GetPrivateProfileSection(std::string_view section, char* buf, DWORD size, const std::string& file);

// A value of a section's line as GetPrivateProfileString gives the key's
// value: without one matching pair of double or single quotes around it. A
// value the writer put in quotes (above) reads back as written through this.
std::string_view UnquoteProfileValue(std::string_view value);

// Copies the names of the file's sections in file order, in the same form and
// with the same result as GetPrivateProfileSection, except that a list that
// fills the buffer to its last byte gives size - 2, as Windows does.
DWORD GetPrivateProfileSectionNames(char* buf, DWORD size, const std::string& file);

// The parsed version of file that a read made now would see, or null when the
// file cannot be read. The same object comes back for as long as the file is
// known unchanged, so what a caller derived from the file's values can be kept
// with the version it came from and used again while this still gives it.
std::shared_ptr<const void> ProfileVersion(const std::string& file);

// A load that reads many keys of a few files (a flash part's command table,
// a code configuration) would otherwise check each file against the disk at
// every key. While a scope lives on a thread, each file that thread reads is
// checked once, at its first read in the scope, and the thread's later reads
// of it see that version: the load reads one consistent version of each file.
// A write made by the same thread drops what the scope kept, so the thread
// reads its own writes. Scopes nest; the outermost one's end drops it all.
class ProfileReadScope {
  public:
    ProfileReadScope();
    ~ProfileReadScope();
    ProfileReadScope(const ProfileReadScope&) = delete;
    ProfileReadScope& operator=(const ProfileReadScope&) = delete;
};

}  // namespace plat
