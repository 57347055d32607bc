#include "inventory/Retrieval.h"
#include "inventory/Search.h"
#include "service/Endpoints.h"
#include "service/Wrappings.h"

#include <cstdint>
#include <cstdlib>

// The token list and the endpoints record as they arrive: a plain JSON file or a service
// envelope. Whatever reads must answer every lookup and print back without a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto tokens = torvela::readTokenList(bytes)) {
        if (!tokens->is_array())
            std::abort();
        const torvela::Json groups = torvela::Json::parse(R"([1, "2", 9, "x", 1001])");
        for (const auto& g : groups)
            (void)torvela::groupKey(*tokens, g);
        (void)torvela::networkPairs(groups, *tokens);
        (void)tokens->dump();
    }

    if (auto records = torvela::decodeEnvelope(bytes)) {
        for (auto consumer : {torvela::EndpointConsumer::SignIn, torvela::EndpointConsumer::WorkLinks}) {
            auto endpoints = torvela::Endpoints::fromRecords(*records, consumer);
            if (!endpoints)
                continue;
            // Every key the consumer needs is there once a non-empty record list is accepted
            // (an empty list leaves no addresses: the first call fails).
            if (records->empty())
                continue;
            for (const auto& key : torvela::endpointKeys(consumer))
                if (!endpoints->get(key))
                    std::abort();
            (void)endpoints->toJson().dump();
        }
    }
    return 0;
}
