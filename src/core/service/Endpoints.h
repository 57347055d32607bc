#pragma once

#include "service/HttpClient.h"
#include "service/Wrappings.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// Each window or tab that talks to the service fetches the endpoints record itself and keeps
// only the keys it reads.
enum class EndpointConsumer { SignIn, MainWindow, Profile, Publish, PublishingRun, WorkLinks, SignUp };

std::optional<EndpointConsumer> endpointConsumerFromName(std::string_view name);
std::string_view endpointConsumerName(EndpointConsumer consumer);
const std::vector<std::string>& endpointKeys(EndpointConsumer consumer);

class Endpoints {
public:
    Endpoints() = default;

    // Walks the records in order, each overwriting the one before: the last record wins. A record
    // without one of the consumer's keys is an error. An empty array gives no addresses at all.
    static Result<Endpoints> fromRecords(const Json& records, EndpointConsumer consumer);
    static Result<Endpoints> fetch(const HttpClient& http, const std::string& bootstrapUrl, EndpointConsumer consumer);

    // The address under `key`, or an error when this consumer has none.
    Result<std::string> get(std::string_view key) const;
    bool has(std::string_view key) const { return m_values.find(key) != m_values.end(); }
    const std::map<std::string, std::string, std::less<>>& values() const { return m_values; }
    Json toJson() const;

private:
    std::map<std::string, std::string, std::less<>> m_values;
    std::vector<std::string> m_keys; // the consumer's keys, in the order it names them
};

} // namespace torvela
