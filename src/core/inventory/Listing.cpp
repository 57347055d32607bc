/*
 * Packs the members of a record into one reference-counted block of bytes and reads them back on
 * demand. ListingBuilder appends encoded members to a buffer, and finish() copies them into a
 * Block carved from the thread's current Chunk. nextMember() is the one decoder: view(), forEach()
 * and toJson() all go through it, while find(), at() and text() use a sorted list of decoded
 * members that the block fills on the first such call. A block's bytes do not change after
 * create(), so set() builds a new block. Members carry key ids from a process-wide table guarded
 * by a shared mutex.
 */
#include "inventory/Listing.h"
#include "util/JsonDepth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

namespace torvela {
namespace {

// Block layout: members in order, each as a varint key, one tag byte and the payload: integers
// as zigzag varints, unsigned as varints, floats as 8 bytes, texts and nested values as a varint
// length and the bytes.
enum Tag : std::uint8_t { TNull, TFalse, TTrue, TInt, TUnsigned, TFloat, TString, TNested };

// Together with std::equal_to<> this lets find() take a string_view as it is, with no temporary
// std::string.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Both directions of the key mapping: `ids` gives the id of a name, names[id] the name. Ids run
// from 0 without gaps, and entries must not be removed or reordered, because records hold bare
// ids.
struct KeyTable {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Listing::KeyId, StringHash, std::equal_to<>> ids;
    std::vector<std::unique_ptr<std::string>> names; // stable addresses for keyName()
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

// Writes a varint at `p`; gives the end.
char* writeVarint(char* p, std::uint64_t v) {
    // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300
    // becomes 0xAC 0x02. A 64-bit value takes up to 10 bytes, which the caller must have reserved.
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

// Reverses writeVarint() and leaves `p` after the last byte: 0xAC 0x02 gives 44 + (2 << 7) = 300.
// It reads on until a byte below 0x80, so `p` must stand on a complete varint.
std::uint64_t getVarint(const char*& p) {
    std::uint64_t v = 0;
    int shift = 0;
    for (;;) {
        auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (b < 0x80)
            return v;
        shift += 7;
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string displayFloat(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ptr);
    // to_chars() writes a whole value such as 85.0 as "85", which gets its ".0" here; "1e+30" has
    // an exponent and stays. NaN and the infinities left earlier, or they would come out as
    // "nan.0" and "inf.0".
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

std::optional<long long> wholeFromFloat(double d) {
    // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 85.0 gives 85;
    // 85.5, NaN and the infinities give none.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18)
        return static_cast<long long>(d);
    return std::nullopt;
}

} // namespace

// ---- keys -------------------------------------------------------------------------------------

Listing::KeyId Listing::keyId(std::string_view key) {
    auto& t = keys();
    {
        std::shared_lock lock(t.mutex);
        if (auto it = t.ids.find(key); it != t.ids.end())
            return it->second;
    }
    std::unique_lock lock(t.mutex);
    // Another thread may have added the key between the two locks; emplace() then changes nothing
    // and `it` is that thread's entry. A new id is the current number of names, so the name must
    // be pushed under this same lock for names[id] to match.
    auto [it, inserted] = t.ids.emplace(std::string(key), static_cast<KeyId>(t.names.size()));
    if (inserted)
        t.names.push_back(std::make_unique<std::string>(key));
    return it->second;
}

// Unlike keyId() it does not add the key, so asking for unknown names leaves the table as it is.
std::optional<Listing::KeyId> Listing::findKey(std::string_view key) {
    auto& t = keys();
    std::shared_lock lock(t.mutex);
    if (auto it = t.ids.find(key); it != t.ids.end())
        return it->second;
    return std::nullopt;
}

// The view stays valid after the lock is released, because each name has its own heap string and
// none is removed. An id that was not handed out gives an empty view.
std::string_view Listing::keyName(KeyId id) {
    auto& t = keys();
    std::shared_lock lock(t.mutex);
    return id < t.names.size() ? std::string_view(*t.names[id]) : std::string_view();
}

// ---- values -----------------------------------------------------------------------------------

std::optional<long long> Listing::ValueView::wholeNumber() const {
    switch (m_kind) {
    case Kind::Integer: return m_int;
    case Kind::Unsigned:
        if (m_unsigned > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(m_unsigned);
    case Kind::Float: return wholeFromFloat(m_float);
    case Kind::String: return parseWholeText(m_bytes);
    default: return std::nullopt;
    }
}

std::string Listing::ValueView::display() const {
    switch (m_kind) {
    case Kind::Null: return "None";
    case Kind::False: return "False";
    case Kind::True: return "True";
    case Kind::Integer: return std::to_string(m_int);
    case Kind::Unsigned: return std::to_string(m_unsigned);
    case Kind::Float: return displayFloat(m_float);
    case Kind::String: return std::string(m_bytes);
    case Kind::Nested: return displayValue(toJson());
    }
    return {};
}

Json Listing::ValueView::toJson() const {
    switch (m_kind) {
    case Kind::Null: return nullptr;
    case Kind::False: return false;
    case Kind::True: return true;
    case Kind::Integer: return m_int;
    case Kind::Unsigned: return m_unsigned;
    case Kind::Float: return m_float;
    case Kind::String: return std::string(m_bytes);
    case Kind::Nested: return parseJsonBounded(m_bytes);
    }
    return nullptr;
}

// Each case must consume exactly the bytes that the matching add method wrote, or the members
// after it are misread. Only the fields of the member's kind are set: a reused `v` may keep old
// values in the others, so check m_kind before reading them. Texts and nested values are views
// into the encoded bytes, not copies.
bool Listing::nextMember(const char*& p, const char* end, KeyId& key, ValueView& v) {
    if (p >= end)
        return false;
    key = static_cast<KeyId>(getVarint(p));
    auto tag = static_cast<Tag>(*p++);
    switch (tag) {
    case TNull: v.m_kind = ValueView::Kind::Null; break;
    case TFalse: v.m_kind = ValueView::Kind::False; break;
    case TTrue: v.m_kind = ValueView::Kind::True; break;
    case TInt: {
        std::uint64_t z = getVarint(p);
        v.m_kind = ValueView::Kind::Integer;
        // Undoes the zigzag of addInteger(): even numbers stand for zero and up, odd ones for
        // negatives. 4 gives 2, and 3 gives 1 ^ -1 = -2.
        v.m_int = static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
        break;
    }
    case TUnsigned:
        v.m_kind = ValueView::Kind::Unsigned;
        v.m_unsigned = getVarint(p);
        break;
    case TFloat:
        v.m_kind = ValueView::Kind::Float;
        // Copied out because the payload can start at any address, while a double read in place
        // needs alignment.
        std::memcpy(&v.m_float, p, sizeof v.m_float);
        p += sizeof v.m_float;
        break;
    case TString:
    case TNested: {
        auto n = static_cast<size_t>(getVarint(p));
        v.m_kind = tag == TString ? ValueView::Kind::String : ValueView::Kind::Nested;
        v.m_bytes = std::string_view(p, n);
        p += n;
        break;
    }
    }
    return true;
}

// ---- records ----------------------------------------------------------------------------------

// Blocks are carved out of chunks, one current chunk per thread: no allocation per record. A
// chunk goes when its last block does (and it is no thread's current chunk).
struct Listing::Chunk {
    static constexpr std::size_t kSize = 1u << 20;
    std::atomic<std::uint32_t> live{1}; // blocks in it, plus one while a thread fills it
    std::size_t used = 0;
    std::size_t capacity = 0;
    char* data() { return reinterpret_cast<char*>(this + 1); }

    static Chunk* make(std::size_t capacity) {
        // Header and data share one allocation, so release() has to run the destructor by hand
        // before it frees the memory.
        auto* c = new (::operator new(sizeof(Chunk) + capacity)) Chunk();
        c->capacity = capacity;
        return c;
    }
    void release() {
        // Acquire-release order makes the other threads' last uses of their blocks happen before
        // the memory is freed.
        if (live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~Chunk();
            ::operator delete(this);
        }
    }
};

namespace {

struct CurrentChunk {
    Listing::Chunk* chunk = nullptr;
    // At thread exit only the thread's own hold goes; blocks still in use elsewhere keep the chunk
    // alive.
    ~CurrentChunk() {
        if (chunk)
            chunk->release();
    }
};

} // namespace

Listing::Block* Listing::Block::create(std::string_view encoded) {
    static thread_local CurrentChunk current;
    // Rounded up to a multiple of 8 so that the next Block header in the chunk is aligned: 101
    // bytes take 104.
    std::size_t bytes = (sizeof(Block) + encoded.size() + 7) & ~std::size_t(7);
    Chunk* chunk;
    if (bytes > Chunk::kSize / 4) { // a large record gets a chunk of its own, held by the block alone
        chunk = Chunk::make(bytes);
    } else {
        // A chunk without enough room keeps its tail unused and loses the thread's hold; it is
        // freed once its blocks are gone.
        if (!current.chunk || current.chunk->used + bytes > current.chunk->capacity) {
            if (current.chunk)
                current.chunk->release();
            current.chunk = Chunk::make(Chunk::kSize);
        }
        chunk = current.chunk;
        chunk->live.fetch_add(1, std::memory_order_relaxed);
    }
    void* at = chunk->data() + chunk->used;
    chunk->used += bytes;
    auto* block = new (at) Block();
    block->chunk = chunk;
    block->size = static_cast<std::uint32_t>(encoded.size());
    if (!encoded.empty())
        std::memcpy(block->bytes(), encoded.data(), encoded.size());
    return block;
}

void Listing::Block::release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Read before the destructor ends the block. The block's memory belongs to the chunk, so
        // nothing is freed before c->release().
        Chunk* c = chunk;
        this->~Block();
        c->release();
    }
}

Listing::Listing(const Listing& other) noexcept : m_block(other.m_block) {
    if (m_block)
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

Listing& Listing::operator=(const Listing& other) noexcept {
    // Raised before the old block is released: in a self-assignment with a count of 1, the other
    // order would destroy the block and then keep pointing to it.
    if (other.m_block)
        other.m_block->refs.fetch_add(1, std::memory_order_relaxed);
    if (m_block)
        m_block->release();
    m_block = other.m_block;
    return *this;
}

Listing& Listing::operator=(Listing&& other) noexcept {
    if (this != &other) {
        if (m_block)
            m_block->release();
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

Listing::~Listing() {
    if (m_block)
        m_block->release();
}

Result<Listing> Listing::fromJson(const Json& object) {
    if (!object.is_object())
        return makeError("listing", "Una propiedad del inventario no es un objeto JSON");
    ListingBuilder b;
    for (const auto& [key, value] : object.items())
        b.add(keyId(key), value);
    return b.finish();
}

// A linear scan up to the key; finish() leaves each key once, so the first hit is the only one. A
// text in the result points into the block and lasts only while some Listing holds that block.
std::optional<Listing::ValueView> Listing::view(KeyId id) const {
    if (!m_block)
        return std::nullopt;
    const char* p = m_block->bytes();
    const char* end = p + m_block->size;
    KeyId key;
    ValueView v;
    while (nextMember(p, end, key, v))
        if (key == id)
            return v;
    return std::nullopt;
}

std::optional<Listing::ValueView> Listing::view(std::string_view key) const {
    auto id = findKey(key);
    return id ? view(*id) : std::nullopt;
}

void Listing::forEach(const std::function<void(KeyId, const ValueView&)>& visit) const {
    forEachMember(visit);
}

const std::vector<std::pair<Listing::KeyId, Json>>& Listing::decodedMembers() const {
    // Runs once per block, whichever copy of the record asks first, and other threads wait until
    // the list is complete. Callers must have checked m_block. Sorting by id lets find() bisect;
    // the record's own order remains in the bytes.
    std::call_once(m_block->decoded, [this] {
        auto& members = m_block->members;
        forEach([&](KeyId key, const ValueView& v) { members.emplace_back(key, v.toJson()); });
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    });
    return m_block->members;
}

const Json* Listing::find(KeyId id) const {
    if (!m_block)
        return nullptr;
    const auto& members = decodedMembers();
    auto it = std::lower_bound(members.begin(), members.end(), id,
                               [](const auto& member, KeyId k) { return member.first < k; });
    return it != members.end() && it->first == id ? &it->second : nullptr;
}

const Json* Listing::find(std::string_view key) const {
    auto id = findKey(key);
    return id ? find(*id) : nullptr;
}

// True for a stored null too, which at() cannot tell from a missing key.
bool Listing::has(std::string_view key) const { return view(key).has_value(); }

const Json& Listing::at(std::string_view key) const {
    const Json* v = find(key);
    return v ? *v : nullJson();
}

// Re-encodes the whole record, keeping the order, with the value put in the old one's place or
// appended. Other copies keep the old block and do not see the change. If this was its last
// holder, references taken earlier from find(), at() or text() end here.
void Listing::set(std::string_view key, Json value) {
    KeyId id = keyId(key);
    ListingBuilder b;
    bool replaced = false;
    forEach([&](KeyId k, const ValueView& v) {
        if (k == id) {
            b.add(k, value);
            replaced = true;
        } else {
            b.add(k, v.toJson());
        }
    });
    if (!replaced)
        b.add(id, value);
    *this = b.finish();
}

const std::string& Listing::text(std::string_view key) const {
    const Json* v = find(key);
    return v && v->is_string() ? v->get_ref<const std::string&>() : emptyText();
}

std::optional<long long> Listing::wholeNumber(std::string_view key) const {
    auto v = view(key);
    return v ? v->wholeNumber() : std::nullopt;
}

std::string Listing::display(std::string_view key) const {
    auto v = view(key);
    return v ? v->display() : displayValue(nullJson());
}

Json Listing::toJson() const {
    Json out = Json::object();
    forEach([&](KeyId id, const ValueView& v) { out[std::string(keyName(id))] = v.toJson(); });
    return out;
}


// ---- builder ----------------------------------------------------------------------------------
// Oversized blocks would make the varint of the size overflow the 32-bit header; records are a
// few kilobytes.

void ListingBuilder::clear() {
    m_bytes.clear();
    m_duplicate = false;
    // A new generation makes the stamps in m_seen stale at once, so the table need not be wiped
    // for each record. 0 marks a key not used yet and must not become a generation.
    if (++m_generation == 0) { // wrapped: forget every stamp
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_generation = 1;
    }
}

char* ListingBuilder::beginMember(Listing::KeyId key, std::uint8_t tag, std::size_t payload) {
    if (key >= m_seen.size())
        m_seen.resize(static_cast<size_t>(key) + 64, 0);
    if (m_seen[key] == m_generation)
        m_duplicate = true;
    m_seen[key] = m_generation;
    // The key varint and the tag need at most 6 of the 11 bytes. endMember() cuts the buffer back
    // to what was written, so it has to follow each call before the next member begins.
    char* p = m_bytes.extend(11 + payload);
    p = writeVarint(p, key);
    *p++ = static_cast<char>(tag);
    return p;
}

void ListingBuilder::addNull(Listing::KeyId key) { endMember(beginMember(key, TNull, 0)); }
void ListingBuilder::addBool(Listing::KeyId key, bool value) { endMember(beginMember(key, value ? TTrue : TFalse, 0)); }

void ListingBuilder::addInteger(Listing::KeyId key, std::int64_t value) {
    char* p = beginMember(key, TInt, 10);
    // Zigzag moves the sign to the lowest bit so that small negatives stay short: -2 becomes 3,
    // one byte, where its plain 64-bit pattern would take ten.
    endMember(writeVarint(p, (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63)));
}

void ListingBuilder::addUnsigned(Listing::KeyId key, std::uint64_t value) {
    endMember(writeVarint(beginMember(key, TUnsigned, 10), value));
}

void ListingBuilder::addFloat(Listing::KeyId key, double value) {
    char* p = beginMember(key, TFloat, sizeof value);
    std::memcpy(p, &value, sizeof value);
    endMember(p + sizeof value);
}

void ListingBuilder::addString(Listing::KeyId key, std::string_view utf8) {
    char* p = writeVarint(beginMember(key, TString, 10 + utf8.size()), utf8.size());
    std::memcpy(p, utf8.data(), utf8.size());
    endMember(p + utf8.size());
}

void ListingBuilder::addNested(Listing::KeyId key, std::string_view jsonText) {
    char* p = writeVarint(beginMember(key, TNested, 10 + jsonText.size()), jsonText.size());
    std::memcpy(p, jsonText.data(), jsonText.size());
    endMember(p + jsonText.size());
}

void ListingBuilder::add(Listing::KeyId key, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: addNull(key); break;
    case Json::value_t::boolean: addBool(key, value.get<bool>()); break;
    case Json::value_t::number_integer: addInteger(key, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: addUnsigned(key, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: addFloat(key, value.get<double>()); break;
    case Json::value_t::string: addString(key, value.get_ref<const std::string&>()); break;
    case Json::value_t::array:
    case Json::value_t::object:
        // Invalid UTF-8 inside the value is replaced, where the default handler would make dump()
        // throw.
        addNested(key, value.dump(-1, ' ', false, Json::error_handler_t::replace));
        break;
    default: addNull(key); break; // binary and discarded values do not occur in parsed JSON
    }
}

Listing ListingBuilder::finish() {
    Listing out;
    if (m_duplicate) {
        // Rare: keep the first position of each key with its last value.
        std::vector<std::pair<Listing::KeyId, Listing::ValueView>> members;
        // The views gathered in `members` point into m_bytes, which must stay untouched until the
        // clear() below.
        const char* p = m_bytes.data();
        const char* end = p + m_bytes.size();
        Listing::KeyId key;
        Listing::ValueView v;
        while (Listing::nextMember(p, end, key, v)) {
            auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
            if (it != members.end())
                it->second = v;
            else
                members.emplace_back(key, v);
        }
        // The second builder gets each key once, so its finish() takes the plain branch and the
        // call goes no deeper.
        ListingBuilder clean;
        for (const auto& [k, value] : members)
            clean.add(k, value.toJson());
        out = clean.finish();
    } else {
        // The block starts with one reference, which `out` takes over without raising the count. A
        // record with no members still gets a block, of size 0.
        out.m_block = Listing::Block::create(m_bytes.view());
    }
    clear();
    return out;
}

// ---- free functions ---------------------------------------------------------------------------

std::optional<long long> parseWholeNumber(const Json& value) {
    // Tested first because is_number_integer() is true for unsigned values too, and those above
    // 2^63 - 1 would then wrap instead of giving none.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float())
        return wholeFromFloat(value.get<double>());
    if (!value.is_string())
        return std::nullopt;
    return parseWholeText(value.get_ref<const std::string&>());
}

std::optional<long long> parseWholeText(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    // from_chars() takes a '-' but no '+', so one plus is dropped: "+5" reads as 5. "+-5" keeps
    // its plus and fails; without it, it would pass for -5.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-')
        s.remove_prefix(1);
    long long out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be used up: "12a" and "12.0" stop early and give none, as does a number
    // outside the range of long long.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    return out;
}

std::string displayValue(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_float: return displayFloat(value.get<double>());
    case Json::value_t::discarded: return "";
    default: return value.dump();
    }
}

ListingRow ListingRow::fromListing(const Listing& listing) {
    // The ten names are interned once, on the first call; after that members are matched by id
    // alone. A field that the record lacks stays null in the row.
    static const std::array<Listing::KeyId, 10> ids = [] {
        std::array<Listing::KeyId, 10> out{};
        for (size_t i = 0; i < kFields.size(); ++i)
            out[i] = Listing::keyId(kFields[i]);
        return out;
    }();
    ListingRow row;
    listing.forEach([&](Listing::KeyId key, const Listing::ValueView& v) {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == key)
                row.values[i] = v.toJson();
    });
    return row;
}

Json ListingRow::toJson() const {
    Json out = Json::array();
    for (const auto& v : values)
        out.push_back(v);
    return out;
}

} // namespace torvela
