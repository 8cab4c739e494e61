// The code-check list: MD5 digests that guard the firmware-code files sent to
// drives against accidental change. Its text (the packed CodeCheck.dat is
// read through its temporary text copy) holds one section [CODE_CHECK] with
// pairs FILE<i> (the end of the file's path from a folder boundary on,
// compared without regard to case) and MD5<i> (32 lower-case hexadecimal digits, compared exactly),
// numbered without gaps from 0; the pair count is half the number of keys.
#pragma once

#include <string>

// 1 when a listed name that ends the code file's path carries the
// file's digest; 0 otherwise (no list, unreadable file, no such pair).
int CheckCodeFileMd5(const std::string& codeFilePath, const std::string& checkListPath);
