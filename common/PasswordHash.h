// Passwords the station keeps: only their hash in the system's crypt form
// (yescrypt for new ones), compared in a time that depends on the lengths
// only.
#pragma once

#include <string>

namespace pwhash {

// A stored value in one of the system's crypt forms ("$id$...").
bool IsHashed(const std::string& stored);
// The hash of a new password; "" when the system refuses.
std::string Hash(const std::string& password);
// True when password gives the stored hash.
bool Matches(const std::string& password, const std::string& storedHash);
// Equal texts, in a time that depends on the lengths only.
bool SameText(const std::string& a, const std::string& b);

}  // namespace pwhash
