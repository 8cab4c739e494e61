#include "common/PasswordHash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace pwhash {

namespace {

// The hash kind new passwords are stored with (yescrypt).
const char kHashPrefix[] = "$y$";

// crypt_r of the password with setting; empty when the library refuses
// (it answers a failure with a text starting with '*').
std::string CryptWith(const std::string& password, const char* setting) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hashed = ::crypt_r(password.c_str(), setting, data.get());
    if (hashed == nullptr || hashed[0] == '*') return std::string();
    return hashed;
}

}  // namespace

bool SameText(const std::string& a, const std::string& b) {
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

bool IsHashed(const std::string& stored) { return stored.size() > 3 && stored[0] == '$'; }

std::string Hash(const std::string& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: the library takes them from the system.
    if (::crypt_gensalt_rn(kHashPrefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) return std::string();
    return CryptWith(password, setting);
}

bool Matches(const std::string& password, const std::string& storedHash) {
    if (!IsHashed(storedHash)) return false;
    const std::string hashed = CryptWith(password, storedHash.c_str());
    return !hashed.empty() && SameText(hashed, storedHash);
}

}  // namespace pwhash
