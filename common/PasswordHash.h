// Passwords the station keeps: only their hash in the system's crypt form
// (yescrypt for new ones), compared in a time that depends on the lengths
// only.
#pragma once

#include <string>

namespace pwhash {

// A stored value in the yescrypt form new passwords get
// ("$y$<parameters>$<salt>$<hash>", as the library writes it); anything else,
// "$ecret7" among them, is a password kept in the clear.
bool IsHashed(const std::string& stored);
// The hash of a new password; "" when the system refuses.
std::string Hash(const std::string& password);
// True when password gives the stored hash.
bool Matches(const std::string& password, const std::string& storedHash);
// Equal texts, in a time that depends on the lengths only.
bool SameText(const std::string& a, const std::string& b);

}  // namespace pwhash
