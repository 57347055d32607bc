/*
 * Generates an in-memory Ed25519 key with OpenSSL and hands out its public half and signatures
 * over given bytes as base64 text. The constructor makes the key once, and both accessors use that
 * same key, so a signature from one object matches only that object's public key.
 */
#pragma once

#include "util/Base64.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace torvela::test {

// An Ed25519 key pair made for a test, as an office makes the one it signs its selector updates with: the public key and signatures in base64.
class KeyPair {
public:
    KeyPair() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            throw std::runtime_error("no Ed25519 key");
        m_key.reset(key);
    }
    std::string publicKey() const {
        unsigned char raw[32];
        // The size goes in as the buffer's capacity and comes back as the number of bytes written.
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size);
        return base64::encode(std::string_view(reinterpret_cast<const char*>(raw), size));
    }
    std::string sign(std::string_view content) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        size_t size = sizeof signature;
        // No digest is named because Ed25519 hashes internally; OpenSSL accepts it only through
        // the one-shot EVP_DigestSign, not through update and final calls.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size());
        return base64::encode(std::string_view(reinterpret_cast<const char*>(signature), size));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};

} // namespace torvela::test
