// MD5 (RFC 1321): the digest the code-check list holds for each firmware-code file.
#pragma once

#include <cstddef>
#include <string>

// The digest of len bytes at data as 32 lower-case hexadecimal digits
// ("%02x" per byte, digest bytes in order).
void GetMd5String(std::size_t len, std::string& out, const void* data);
