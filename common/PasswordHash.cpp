#include "common/PasswordHash.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace pwhash {

namespace {

// The hash kind new passwords are stored with (yescrypt).
const char kHashPrefix[] = "$y$";
// The characters of crypt's base 64 and the length of a yescrypt hash in
// them (256 bits).
const char kCryptBase64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kYescryptHashChars = 43;

bool IsCryptBase64(std::string_view text) {
    return !text.empty() && text.find_first_not_of(kCryptBase64) == std::string_view::npos;
}

// "$y$<parameters>$<salt>$<hash>", each field in crypt's base 64, the hash
// of its full length.
bool HasYescryptForm(std::string_view stored) {
    const std::string_view prefix(kHashPrefix);
    if (stored.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = stored.substr(prefix.size());
    const std::size_t salt = rest.find('$');
    const std::size_t hash = salt == std::string_view::npos ? salt : rest.find('$', salt + 1);
    if (hash == std::string_view::npos || rest.find('$', hash + 1) != std::string_view::npos) return false;
    return IsCryptBase64(rest.substr(0, salt)) && IsCryptBase64(rest.substr(salt + 1, hash - salt - 1)) &&
           IsCryptBase64(rest.substr(hash + 1)) && rest.size() - hash - 1 == kYescryptHashChars;
}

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

bool IsHashed(const std::string& stored) {
    // A password kept in the clear may start with '$' as well: only the whole
    // form, with a setting the library takes, makes a hash.
    return HasYescryptForm(stored) && ::crypt_checksalt(stored.c_str()) == CRYPT_SALT_OK;
}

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
