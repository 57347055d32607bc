#include "service/Wrappings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

// The first byte picks a key length; the rest is the file body. Half the time the body is
// sealed first, so the fuzzer also reaches the decrypting steps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const std::string keys[] = {std::string(32, 'a'), std::string(48, 'B'), std::string(64, '7'),
                                       std::string(63, '1'), "zz"};
    const std::string& key = keys[data[0] % 5];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 0x80) {
        auto sealed = torvela::sealDataFile(rest, key, "0123456789abcdef");
        if (!sealed)
            return 0;
        // What we seal unseals to the same text without its trailing blanks, or fails as non-ASCII.
        auto back = torvela::unsealDataFile(*sealed, key);
        const bool ascii = std::all_of(rest.begin(), rest.end(), [](char c) { return (c & 0x80) == 0; });
        std::string_view expected = rest.substr(0, rest.find_last_not_of(" \t\r\n\v\f") + 1);
        if (rest.find_last_not_of(" \t\r\n\v\f") == std::string_view::npos)
            expected = {};
        if (ascii != back.ok() || (back && *back != expected))
            std::abort();
    } else {
        (void)torvela::unsealDataFile(rest, key);
    }
    return 0;
}
