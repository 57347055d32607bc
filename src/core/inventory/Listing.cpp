#include "inventory/Listing.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace torvela {
namespace {

struct KeyTable {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Listing::KeyId> ids;
    std::vector<std::string> names;
};

KeyTable& keys() {
    static KeyTable t;
    return t;
}

const Json& nullJson() {
    static const Json n;
    return n;
}

const std::string& emptyText() {
    static const std::string e;
    return e;
}

} // namespace

Listing::KeyId Listing::keyId(std::string_view key) {
    auto& t = keys();
    {
        std::shared_lock lock(t.mutex);
        if (auto it = t.ids.find(std::string(key)); it != t.ids.end())
            return it->second;
    }
    std::unique_lock lock(t.mutex);
    auto [it, inserted] = t.ids.emplace(std::string(key), static_cast<KeyId>(t.names.size()));
    if (inserted)
        t.names.emplace_back(key);
    return it->second;
}

std::optional<Listing::KeyId> Listing::findKey(std::string_view key) {
    auto& t = keys();
    std::shared_lock lock(t.mutex);
    if (auto it = t.ids.find(std::string(key)); it != t.ids.end())
        return it->second;
    return std::nullopt;
}

std::string_view Listing::keyName(KeyId id) {
    auto& t = keys();
    std::shared_lock lock(t.mutex);
    return id < t.names.size() ? std::string_view(t.names[id]) : std::string_view();
}

Result<Listing> Listing::fromJson(const Json& object) {
    if (!object.is_object())
        return makeError("listing", "Una propiedad del inventario no es un objeto JSON");
    Listing l;
    for (const auto& [key, value] : object.items())
        l.set(key, value);
    return l;
}

Result<std::vector<Listing>> Listing::parseArray(std::string_view text) {
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return makeError("json", "El inventario no es una lista JSON válida");
    std::vector<Listing> out;
    out.reserve(doc.size());
    for (auto& element : doc) {
        auto l = fromJson(element);
        if (!l)
            return l.error();
        out.push_back(std::move(l).value());
        element = nullptr; // frees the element's memory as we go
    }
    return out;
}

const Json* Listing::find(KeyId id) const {
    if (id >= m_values.size() || m_values[id].is_discarded())
        return nullptr;
    return &m_values[id];
}

const Json* Listing::find(std::string_view key) const {
    auto id = findKey(key);
    return id ? find(*id) : nullptr;
}

const Json& Listing::at(std::string_view key) const {
    const Json* v = find(key);
    return v ? *v : nullJson();
}

void Listing::set(std::string_view key, Json value) {
    KeyId id = keyId(key);
    if (id >= m_values.size())
        m_values.resize(id + 1, Json(Json::value_t::discarded));
    if (m_values[id].is_discarded())
        m_order.push_back(id);
    m_values[id] = std::move(value);
}

const std::string& Listing::text(std::string_view key) const {
    const Json* v = find(key);
    return v && v->is_string() ? v->get_ref<const std::string&>() : emptyText();
}

std::optional<long long> Listing::wholeNumber(std::string_view key) const {
    const Json* v = find(key);
    return v ? parseWholeNumber(*v) : std::nullopt;
}

std::string Listing::display(std::string_view key) const { return displayValue(at(key)); }

Json Listing::toJson() const {
    Json out = Json::object();
    for (KeyId id : m_order)
        out[std::string(keyName(id))] = m_values[id];
    return out;
}

std::optional<long long> parseWholeNumber(const Json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    std::string_view s = value.get_ref<const std::string&>();
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    long long out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    return out;
}

std::string displayValue(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_float: {
        double d = value.get<double>();
        char buf[64];
        auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
        std::string s(buf, ptr);
        if (s.find_first_of(".eninf") == std::string::npos)
            s += ".0";
        return s;
    }
    case Json::value_t::discarded: return "";
    default: return value.dump();
    }
}

ListingRow ListingRow::fromListing(const Listing& listing) {
    ListingRow row;
    for (size_t i = 0; i < kFields.size(); ++i)
        row.values[i] = listing.at(kFields[i]);
    return row;
}

Json ListingRow::toJson() const {
    Json out = Json::array();
    for (const auto& v : values)
        out.push_back(v);
    return out;
}

} // namespace torvela
