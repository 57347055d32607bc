/*
 * Makes and checks bcrypt hashes through the crypt library, where a check hashes the password
 * again and compares the results.
 */
#include "account/Bcrypt.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>

namespace torvela::bcrypt {

Result<std::string> gensalt(int cost) {
    char* salt = crypt_gensalt_ra("$2b$", static_cast<unsigned long>(cost), nullptr, 0);
    if (!salt)
        return makeError("bcrypt", "No se pudo generar la sal bcrypt");
    std::string out(salt);
    std::free(salt);
    return out;
}

Result<std::string> hashpw(std::string_view password, std::string_view salt) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    std::string pw(password);
    std::string s(salt);
    const char* h = crypt_r(pw.c_str(), s.c_str(), data.get());
    OPENSSL_cleanse(pw.data(), pw.size());
    // The library reports failure as null or as a string starting with '*', which no real hash
    // does.
    if (!h || h[0] == '*')
        return makeError("bcrypt", "No se pudo calcular el hash bcrypt");
    return std::string(h);
}

// A bcrypt hash begins with its own prefix, cost and salt, so it can serve as the salt argument.
// Sizes are compared first because CRYPTO_memcmp reads hash.size() bytes from both.
bool checkpw(std::string_view password, std::string_view hash) {
    auto h = hashpw(password, hash);
    return h && h->size() == hash.size() && CRYPTO_memcmp(h->data(), hash.data(), hash.size()) == 0;
}

} // namespace torvela::bcrypt
