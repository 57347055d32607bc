/*
 * Tries the input both as a token under a fixed key and as the key for a fixed token, then aborts
 * unless encrypting it and decrypting the result gives back exactly the same bytes.
 */
#include "service/Wrappings.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
    std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)torvela::decryptFernet(input, key);
    (void)torvela::decryptFernet(
        "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==", input);
    auto token = torvela::fernetEncrypt(input, key, 0, "0123456789abcdef");
    if (!token)
        std::abort();
    auto back = torvela::decryptFernet(*token, key);
    if (!back || *back != input)
        std::abort();
    return 0;
}
