// What a shared library of ours gives its callers: the defined dynamic
// symbols of its ELF image, read from the file (no loading, no tool).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The defined global and weak dynamic symbols, demangled (what
// nm -D --defined-only lists); empty when the file is no 64-bit ELF image.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path);

}  // namespace testsupport
