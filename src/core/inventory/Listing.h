#pragma once

#include "service/Wrappings.h"
#include "util/Result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// One property of a network's inventory. Values keep their JSON kind (a number 1 is not the text
// "1"; null and the two empty texts stay apart). Keys are interned once for the whole process and
// each record holds a dense array of values indexed by key, which keeps hundreds of thousands of
// records affordable.
class Listing {
public:
    using KeyId = std::uint16_t;

    Listing() = default;
    // `object` must be a JSON object; its members are kept in their order.
    static Result<Listing> fromJson(const Json& object);
    // Parses the text of a JSON array of records.
    static Result<std::vector<Listing>> parseArray(std::string_view text);

    static KeyId keyId(std::string_view key);         // interns the key
    static std::optional<KeyId> findKey(std::string_view key);
    static std::string_view keyName(KeyId id);

    // nullptr when the record lacks the key.
    const Json* find(std::string_view key) const;
    const Json* find(KeyId id) const;
    bool has(std::string_view key) const { return find(key) != nullptr; }
    // The value, or null when the record lacks the key.
    const Json& at(std::string_view key) const;
    void set(std::string_view key, Json value);

    // The text of a string value; empty for anything else.
    const std::string& text(std::string_view key) const;
    // Whole-number parsing as the record's consumers do it: a JSON integer, a float with no
    // fraction, or a text of decimal digits (blanks around and a sign allowed). Anything else: none.
    std::optional<long long> wholeNumber(std::string_view key) const;
    // The value as the program prints it: a text as it is, numbers in decimal (floats with a
    // fraction part, "85.0"), null as "None", true/false as "True"/"False".
    std::string display(std::string_view key) const;

    const std::string& id_mls() const { return text("id_mls"); }
    Json toJson() const;

private:
    std::vector<Json> m_values;       // indexed by KeyId; discarded = absent
    std::vector<KeyId> m_order;       // the record's own member order
};

// Whole-number parsing of a JSON value (see Listing::wholeNumber).
std::optional<long long> parseWholeNumber(const Json& value);
// Python-like printing of a value (see Listing::display).
std::string displayValue(const Json& value);

// The ten-field row that the publish table and the shared state derive from a record.
struct ListingRow {
    static constexpr std::array<std::string_view, 10> kFields = {
        "id_mls", "grupo", "Titulo", "subcategoria", "TypeTransaction",
        "PrecioVenta", "PrecioAlquiler", "departamento", "ciudad", "Property_Url"};

    std::array<Json, 10> values;

    // The record's values unchanged (rows of the whole inventory).
    static ListingRow fromListing(const Listing& listing);
    const Json& operator[](size_t i) const { return values[i]; }
    Json& operator[](size_t i) { return values[i]; }
    std::string id_mls() const { return values[0].is_string() ? values[0].get<std::string>() : values[0].dump(); }
    Json toJson() const;
    bool operator==(const ListingRow& other) const { return values == other.values; }
};

} // namespace torvela
