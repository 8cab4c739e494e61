// Preconditions of the boot and table code (non-null records, non-zero
// divisors from the flash configuration) are checked in every build: a
// failed one logs what was expected and fails the operation, never the
// process.
#pragma once

#include <string>
#include <string_view>

namespace boot {

// Logs "<where>: check failed: <what>" and returns false when cond is false.
bool Check(bool cond, std::string_view where, std::string_view what);
// Logs "<where>: <text>": the reason for a refusal that one result covers.
void LogRefusal(std::string_view where, const std::string& text);

}  // namespace boot
