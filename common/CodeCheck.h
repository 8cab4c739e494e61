// The code-check list: MD5 digests that guard the firmware-code files sent to
// drives against accidental change. Its text (the packed CodeCheck.dat is
// read through its temporary text copy) holds one section [CODE_CHECK] with
// pairs FILE<i> (the end of the file's path from a folder boundary on,
// compared without regard to case) and MD5<i> (32 lower-case hexadecimal digits, compared exactly),
// numbered without gaps from 0; the pair count is half the number of keys.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The list as read once; the one place its rule lives.
class CCodeCheckList {
  public:
    // Reads the list at checkListPath (CodeCheck.dat, through its text copy).
    // A list that cannot be read lists nothing. Every code manager reads the
    // list at its Init: what one version of the text copy gave is kept with
    // that version (plat::ProfileVersion) and shared while it stays.
    void Read(const std::string& checkListPath);
    // True when a listed name that ends path (from a folder boundary)
    // carries digest.
    bool Listed(const std::string& path, const std::string& digest) const;

  private:
    using Pairs = std::vector<std::pair<std::string, std::string>>;  // {FILE<i> upper-cased, MD5<i>}
    std::shared_ptr<const Pairs> m_pairs;  // null: nothing listed
};

// The MD5 digest of a file read whole; false when it cannot be read.
bool FileMd5(const std::string& path, std::string& digest);

// 1 when a listed name that ends the code file's path carries the
// file's digest; 0 otherwise (no list, unreadable file, no such pair).
int CheckCodeFileMd5(const std::string& codeFilePath, const std::string& checkListPath);
