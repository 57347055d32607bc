#include "service/Wrappings.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto value = torvela::decodeEnvelope(body);
    if (value) {
        // What decodes must encode and decode back to the same value.
        auto again = torvela::decodeEnvelope(torvela::encodeEnvelope(*value));
        if (!again || *again != *value)
            std::abort();
    }
    return 0;
}
