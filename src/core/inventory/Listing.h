#pragma once

#include "sealed/Buffer.h"
#include "util/Json.h"
#include "util/Result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

class ListingBuilder;

// One property of a network's inventory. Values keep their JSON kind (a number 1 is not the text
// "1"; null and the two empty texts stay apart). Keys are interned once for the whole process.
//
// A record is held as one compact immutable block (members in their order, texts decoded to UTF-8,
// nested arrays and objects as their JSON text), shared between copies: copying a Listing is cheap
// and hundreds of thousands of records cost little more than their JSON text. find/at/text hand out
// references into a decoded copy made on first use (thread-safe, kept while the record lives);
// hot paths use view() instead, which decodes nothing.
class Listing {
public:
    using KeyId = std::uint32_t;

    // A value inside the record, read without decoding the whole record.
    class ValueView {
    public:
        enum class Kind : std::uint8_t { Null, False, True, Integer, Unsigned, Float, String, Nested };

        Kind kind() const { return m_kind; }
        bool isString() const { return m_kind == Kind::String; }
        bool isNull() const { return m_kind == Kind::Null; }
        // The UTF-8 text of a string value; empty for anything else.
        std::string_view string() const { return m_kind == Kind::String ? m_bytes : std::string_view(); }
        std::optional<long long> wholeNumber() const;
        std::string display() const;
        Json toJson() const;

    private:
        friend class Listing;
        friend class ListingBuilder;
        Kind m_kind = Kind::Null;
        std::string_view m_bytes; // string bytes, or the nested value's JSON text
        std::int64_t m_int = 0;
        std::uint64_t m_unsigned = 0;
        double m_float = 0;
    };

    struct Chunk; // where records' blocks are carved from (internal)

    Listing() = default;
    Listing(const Listing& other) noexcept;
    Listing(Listing&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    Listing& operator=(const Listing& other) noexcept;
    Listing& operator=(Listing&& other) noexcept;
    ~Listing();

    // `object` must be a JSON object; its members are kept in their order.
    static Result<Listing> fromJson(const Json& object);
    // Parses the text of a JSON array of records (see ListingParser for a text that arrives in pieces).
    static Result<std::vector<Listing>> parseArray(std::string_view text);

    static KeyId keyId(std::string_view key); // interns the key
    static std::optional<KeyId> findKey(std::string_view key);
    static std::string_view keyName(KeyId id);

    // nullptr when the record lacks the key.
    const Json* find(std::string_view key) const;
    const Json* find(KeyId id) const;
    bool has(std::string_view key) const;
    // The value, or null when the record lacks the key.
    const Json& at(std::string_view key) const;
    // Replaces or appends a member (the record is copied first when it is shared).
    void set(std::string_view key, Json value);

    // The text of a string value; empty for anything else.
    const std::string& text(std::string_view key) const;
    // Whole-number parsing as the record's consumers do it: a JSON integer, a float with no
    // fraction, or a text of decimal digits (blanks around and a sign allowed). Anything else: none.
    std::optional<long long> wholeNumber(std::string_view key) const;
    // The value as the program prints it: a text as it is, numbers in decimal (floats with a
    // fraction part, "85.0"), null as "None", true/false as "True"/"False".
    std::string display(std::string_view key) const;

    const std::string& mlsId() const { return text("id_mls"); }
    Json toJson() const;

    // Allocation-free access for hot paths.
    std::optional<ValueView> view(KeyId id) const;
    std::optional<ValueView> view(std::string_view key) const;
    // Every member in the record's order.
    void forEach(const std::function<void(KeyId, const ValueView&)>& visit) const;
    template <class Visit> void forEachMember(Visit&& visit) const {
        if (!m_block)
            return;
        const char* p = m_block->bytes();
        const char* end = p + m_block->size;
        KeyId key;
        ValueView v;
        while (nextMember(p, end, key, v))
            visit(key, v);
    }
    bool empty() const { return !m_block || m_block->size == 0; }
    // Bytes held by the record's block (for memory accounting).
    std::size_t blockSize() const { return m_block ? m_block->size : 0; }

private:
    friend class ListingBuilder;
    // Each record: this header, then the encoded members, carved out of a shared chunk.
    struct Block {
        std::atomic<std::uint32_t> refs{1};
        std::uint32_t size = 0;
        Chunk* chunk = nullptr;
        std::once_flag decoded;
        std::vector<std::pair<KeyId, Json>> members; // sorted by key, filled on first find()

        char* bytes() { return reinterpret_cast<char*>(this + 1); }
        const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
        static Block* create(std::string_view encoded);
        void release();
    };
    const std::vector<std::pair<KeyId, Json>>& decodedMembers() const;
    // Reads the member at `p` (advancing it); false at `end`.
    static bool nextMember(const char*& p, const char* end, KeyId& key, ValueView& value);

    Block* m_block = nullptr;
};

// Whole-number parsing of a JSON value (see Listing::wholeNumber).
std::optional<long long> parseWholeNumber(const Json& value);
// The same rule for a text: decimal digits, blanks around and a sign allowed.
std::optional<long long> parseWholeText(std::string_view text);
// The printing of a value that Listing::display describes.
std::string displayValue(const Json& value);

// The ten-field row that the publish table and the shared state derive from a record.
struct ListingRow {
    static constexpr std::array<std::string_view, 10> kFields = {
        "id_mls",      "grupo",          "Titulo",       "subcategoria", "TypeTransaction",
        "PrecioVenta", "PrecioAlquiler", "departamento", "ciudad",       "Property_Url"};

    std::array<Json, 10> values;

    // The record's values unchanged (rows of the whole inventory).
    static ListingRow fromListing(const Listing& listing);
    const Json& operator[](size_t i) const { return values[i]; }
    Json& operator[](size_t i) { return values[i]; }
    std::string mlsId() const { return values[0].is_string() ? values[0].get<std::string>() : values[0].dump(); }
    Json toJson() const;
    bool operator==(const ListingRow& other) const { return values == other.values; }
};

// Builds the compact block of one record, member by member (used by the parsers).
class ListingBuilder {
public:
    void clear();
    void addNull(Listing::KeyId key);
    void addBool(Listing::KeyId key, bool value);
    void addInteger(Listing::KeyId key, std::int64_t value);
    void addUnsigned(Listing::KeyId key, std::uint64_t value);
    void addFloat(Listing::KeyId key, double value);
    void addString(Listing::KeyId key, std::string_view utf8);
    // An array or object, as JSON text that parses back to the value.
    void addNested(Listing::KeyId key, std::string_view jsonText);
    void add(Listing::KeyId key, const Json& value);
    // The record; a key given twice keeps its first position and its last value, as JSON objects do.
    Listing finish();

private:
    // Room for a member of `payload` bytes; returns where its payload goes.
    char* beginMember(Listing::KeyId key, std::uint8_t tag, std::size_t payload);
    void endMember(char* end) { m_bytes.resize(static_cast<std::size_t>(end - m_bytes.data())); }
    Buffer m_bytes;
    std::vector<std::uint32_t> m_seen; // by key: the generation of the record that last used it
    std::uint32_t m_generation = 1;
    bool m_duplicate = false;
};

} // namespace torvela
