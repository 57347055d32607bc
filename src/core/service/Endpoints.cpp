/*
 * Finds the service addresses that one consumer needs, guided by a table that lists the key names
 * of each consumer. fetch() asks the bootstrap URL, accepts only status 200, unwraps the body with
 * decodeEnvelope() and leaves the checking to fromRecords(). An error at one step goes back to the
 * caller and no later step runs. The finished object holds the values by key for get(), and the
 * key order for toJson().
 */
#include "service/Endpoints.h"

#include <array>

namespace torvela {
namespace {

struct ConsumerInfo {
    EndpointConsumer consumer;
    std::string_view name;
    std::vector<std::string> keys;
};

// Built on the first call and kept until the program ends, so the names and key lists handed out
// by reference stay valid. The size must follow the number of rows: a missing row would be filled
// with a blank one, whose consumer is SignIn (value 0) and whose name is empty.
const std::array<ConsumerInfo, 7>& consumers() {
    static const std::array<ConsumerInfo, 7> table = {{
        {EndpointConsumer::SignIn, "sign-in", {"link_base", "link_upload", "link_images"}},
        {EndpointConsumer::MainWindow, "main", {"link_base", "link_upload", "link_images"}},
        {EndpointConsumer::Profile, "profile", {"link_base", "link_upload"}},
        {EndpointConsumer::Publish, "publish", {"link_base", "link_upload"}},
        {EndpointConsumer::PublishingRun, "run", {"link_base", "link_upload", "link_images"}},
        {EndpointConsumer::WorkLinks,
         "work-links",
         {"link_base", "link_upload", "link_detalle", "link_codigo", "link_general", "link_captar"}},
        {EndpointConsumer::SignUp, "sign-up", {"link_base", "link_upload"}},
    }};
    return table;
}

const ConsumerInfo& info(EndpointConsumer c) {
    for (const auto& i : consumers())
        if (i.consumer == c)
            return i;
    // Reached only by a value outside the enum, since the table has a row for each enumerator.
    return consumers()[0];
}

} // namespace

std::optional<EndpointConsumer> endpointConsumerFromName(std::string_view name) {
    for (const auto& i : consumers())
        if (i.name == name)
            return i.consumer;
    return std::nullopt;
}

std::string_view endpointConsumerName(EndpointConsumer consumer) { return info(consumer).name; }

const std::vector<std::string>& endpointKeys(EndpointConsumer consumer) { return info(consumer).keys; }

Result<Endpoints> Endpoints::fromRecords(const Json& records, EndpointConsumer consumer) {
    if (!records.is_array())
        return makeError("endpoints", "El registro de direcciones del servicio no es una lista");
    Endpoints e;
    e.m_keys = endpointKeys(consumer);
    for (const auto& record : records) {
        for (const auto& key : endpointKeys(consumer)) {
            // A record that is not an object takes the same error as one whose key is absent or
            // not a string. The error leaves at once, so a partly filled Endpoints is never
            // returned.
            auto it = record.is_object() ? record.find(key) : record.end();
            if (!record.is_object() || it == record.end() || !it->is_string())
                return makeError("endpoints", "Falta la dirección '" + key + "' en el registro del servicio");
            e.m_values[key] = it->get<std::string>();
        }
    }
    return e;
}

Result<Endpoints> Endpoints::fetch(const HttpClient& http, const std::string& bootstrapUrl,
                                   EndpointConsumer consumer) {
    auto response = http.get(bootstrapUrl);
    if (!response)
        return response.error();
    if (response->status != 200)
        return makeError("endpoints", "El servicio respondió con el estado " + std::to_string(response->status) +
                                          " al pedir sus direcciones");
    auto records = decodeEnvelope(response->body);
    if (!records)
        return records.error();
    return fromRecords(*records, consumer);
}

Result<std::string> Endpoints::get(std::string_view key) const {
    auto it = m_values.find(key);
    // This is also the result for an object built from an empty list, which has keys but no
    // values.
    if (it == m_values.end())
        return makeError("endpoints", "No hay dirección '" + std::string(key) + "' del servicio");
    return it->second;
}

Json Endpoints::toJson() const {
    Json out = Json::object();
    // Follows m_keys, not the map, whose own order is alphabetical; keys without a value are left
    // out.
    for (const auto& key : m_keys)
        if (auto it = m_values.find(key); it != m_values.end())
            out[key] = it->second;
    return out;
}

} // namespace torvela
