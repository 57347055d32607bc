/*
 * Stores listings as they arrive and builds one search entry for each, at the same position in a
 * parallel vector. add() appends the record and index() derives its entry, copying a text only
 * where the record's own cannot serve and turning compared fields into pool ids. Records with
 * equal id texts form a chain through their entries, which findId() enters and the duplicate-row
 * check walks. The order of ids is worked out only when idRanks() is first asked for, and a later
 * add() discards it.
 */
#include "inventory/Inventory.h"

#include "inventory/Text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

namespace torvela {
namespace {

// 1,048,576 bytes. keep() gives a text longer than a quarter of this, 262,144 bytes, its own
// allocation.
constexpr std::size_t kArenaBlock = 1 << 20;

// Looked up once so that index() compares key ids instead of names. `fields` must follow the order
// of Inventory::Field, because its position is used as the field number.
struct Keys {
    Listing::KeyId mlsId = Listing::keyId("id_mls");
    Listing::KeyId url = Listing::keyId("Property_Url");
    Listing::KeyId title = Listing::keyId("Titulo");
    Listing::KeyId description = Listing::keyId("Description");
    Listing::KeyId sector = Listing::keyId("DescriptionSector");
    Listing::KeyId status = Listing::keyId("status");
    Listing::KeyId salePrice = Listing::keyId("PrecioVenta");
    Listing::KeyId rentPrice = Listing::keyId("PrecioAlquiler");
    Listing::KeyId categoryId = Listing::keyId("id_categoria");
    Listing::KeyId fields[Inventory::kFieldCount] = {Listing::keyId("grupo"),        Listing::keyId("subcategoria"),
                                                     Listing::keyId("categoria"),    Listing::keyId("TypeTransaction"),
                                                     Listing::keyId("departamento"), Listing::keyId("ciudad"),
                                                     Listing::keyId("id_region"),    Listing::keyId("id_ciudad")};
};

const Keys& keys() {
    static const Keys k;
    return k;
}

// Only `a` is folded, so `b` must be given in lower case: "EXTERNO" matches "externo", but not
// with the arguments swapped.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != b[i])
            return false;
    }
    return true;
}

Json numericPrice(const Json& value) {
    auto n = parseWholeNumber(value);
    return n ? Json(*n) : value;
}

} // namespace

// Held through a pointer because neither a once_flag nor an atomic can be moved, while an
// Inventory can. A used once_flag cannot be rearmed either, so add() replaces the whole object.
struct Inventory::IdOrder {
    std::once_flag once;
    std::atomic<bool> ready = false;
    std::vector<std::uint32_t> ranks;
};

Inventory::Inventory() : m_idOrder(std::make_unique<IdOrder>()) {}
Inventory::~Inventory() = default;
Inventory::Inventory(Inventory&&) noexcept = default;
Inventory& Inventory::operator=(Inventory&&) noexcept = default;

std::string_view Inventory::keep(std::string_view text) {
    if (text.empty())
        return {};
    if (text.size() > kArenaBlock / 4) { // a long text gets a block of its own
        auto block = std::make_unique_for_overwrite<char[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        std::string_view out(block.get(), text.size());
        // Keep the current block last so that small texts keep filling it.
        m_arena.insert(m_arena.empty() ? m_arena.end() : m_arena.end() - 1, std::move(block));
        m_arenaBytes += text.size();
        return out;
    }
    if (m_arena.empty() || m_arenaUsed + text.size() > kArenaBlock) {
        m_arena.push_back(std::make_unique_for_overwrite<char[]>(kArenaBlock));
        m_arenaUsed = 0;
        m_arenaBytes += kArenaBlock;
    }
    char* at = m_arena.back().get() + m_arenaUsed;
    std::memcpy(at, text.data(), text.size());
    m_arenaUsed += text.size();
    return {at, text.size()};
}

// Ids are positions in `names`, handed out from 0 without gaps. The map's key is the kept copy,
// since the caller's text may not outlive the call.
std::uint32_t Inventory::intern(std::string_view text) {
    if (auto it = m_pool.ids.find(text); it != m_pool.ids.end())
        return it->second;
    std::string_view kept = keep(text);
    auto id = static_cast<std::uint32_t>(m_pool.names.size());
    m_pool.names.push_back(kept);
    m_pool.ids.emplace(kept, id);
    return id;
}

// A ring of four slots per field spares the hash lookup; a fifth distinct text overwrites the
// first. Testing for kNone first keeps an unused slot from matching an empty text.
std::uint32_t Inventory::internField(int field, std::string_view text) {
    Recent& r = m_recent[field];
    for (int k = 0; k < 4; ++k)
        if (r.id[k] != kNone && r.text[k] == text)
            return r.id[k];
    std::uint32_t id = intern(text);
    // The pool's view is remembered, not the caller's, which may be gone by the next record.
    r.text[r.next] = m_pool.names[id];
    r.id[r.next] = id;
    r.next = (r.next + 1) % 4;
    return id;
}

std::uint32_t Inventory::textId(std::string_view text) const {
    auto it = m_pool.ids.find(text);
    return it == m_pool.ids.end() ? kNone : it->second;
}

// A moved-from inventory has no IdOrder, hence the null test.
void Inventory::add(Listing&& listing) {
    if (!m_idOrder || m_idOrder->ready)
        m_idOrder = std::make_unique<IdOrder>(); // the ranks no longer cover every record
    m_listings.push_back(std::move(listing));
    index(static_cast<std::uint32_t>(m_listings.size() - 1));
}

// Must run once per record in order: the entry is appended at the end and has to land at position
// i. Views returned by v.string() are stored uncopied, so the texts behind them must keep their
// place when m_listings grows.
void Inventory::index(std::uint32_t i) {
    const Keys& k = keys();
    const Listing& l = m_listings[i];
    Entry e;
    // An absent field stays kNone, whereas a null one gets the id of its displayed text, so the
    // two remain distinguishable.
    std::fill(std::begin(e.field), std::end(e.field), kNone);
    e.sameRowAs = i;
    bool hasId = false;
    l.forEachMember([&](Listing::KeyId key, const Listing::ValueView& v) {
        if (key == k.mlsId) {
            hasId = true;
            e.id = v.isString() ? v.string() : keep(v.display());
            return;
        }
        const Listing::KeyId haystackKeys[4] = {k.url, k.title, k.description, k.sector};
        for (int h = 0; h < 4; ++h) {
            if (key == haystackKeys[h]) {
                if (v.isString()) {
                    std::string_view folded = foldInto(v.string(), m_scratch);
                    // An already folded text is shared with the record. Otherwise the folded text
                    // is copied, because the next fold reuses m_scratch.
                    e.haystack[h] = folded == v.string() ? v.string() : keep(folded);
                }
                return;
            }
        }
        if (key == k.status) {
            e.external = v.isString() && equalsIgnoringAsciiCase(v.string(), "externo");
        } else if (key == k.salePrice) {
            e.salePrice = v.wholeNumber();
        } else if (key == k.rentPrice) {
            e.rentPrice = v.wholeNumber();
        } else if (key == k.categoryId) {
            e.categoryIdNull = v.isNull();
        } else {
            for (int f = 0; f < kFieldCount; ++f) {
                if (key == k.fields[f]) {
                    if (f == RegionId)
                        e.regionIdNull = v.isNull();
                    if (v.isString()) {
                        e.field[f] = internField(f, v.string());
                        // The number 5 and the text "5" get the same pool id; this bit is what
                        // tells them apart.
                        e.textFields = static_cast<std::uint16_t>(e.textFields | (1u << f));
                    } else {
                        e.field[f] = internField(f, v.display());
                    }
                    return;
                }
            }
        }
    });
    // Records without id_mls all share this id, and so one chain, together with any whose id text
    // really is "None".
    if (!hasId)
        e.id = "None";

    // Records sharing an id text; only they can share a whole row.
    auto [it, inserted] = m_firstById.emplace(e.id, i);
    e.firstSameId = it->second;
    if (!inserted) {
        std::uint32_t first = it->second;
        // Building rows is costly, so it happens only when the id has been seen before.
        ListingRow mine = resultRowOf(l, e);
        for (std::uint32_t j = first; j != kNone; j = m_entries[j].nextSameId) {
            // Only the first record of each distinct row is compared. If 3 and 7 share a row and 9
            // differs, a new record is checked against 3 and then 9, and sameRowAs never points to
            // a record that itself points elsewhere.
            if (m_entries[j].sameRowAs == j && resultRowOf(m_listings[j], m_entries[j]) == mine) {
                e.sameRowAs = j;
                break;
            }
        }
        // The first record knows the tail, so appending needs no walk and the chain keeps arrival
        // order. After 3 and 7, record 12 is linked from 7 and becomes the tail noted on 3.
        m_entries[m_entries[first].lastSameId].nextSameId = i;
        m_entries[first].lastSameId = i;
    } else {
        e.lastSameId = i;
    }
    m_entries.push_back(e);
}

ListingRow Inventory::resultRow(std::size_t i) const {
    return resultRowOf(m_listings[i], m_entries[i]);
}

// Takes the entry as an argument because index() needs the row before the entry is in m_entries.
// Cell 2 is the title, replaced only if it is text; cells 5 and 6 are the prices.
ListingRow Inventory::resultRowOf(const Listing& l, const Entry& e) {
    ListingRow row = ListingRow::fromListing(l);
    if (row[2].is_string())
        row[2] = std::string(e.haystack[1]);
    row[5] = numericPrice(row[5]);
    row[6] = numericPrice(row[6]);
    return row;
}

std::uint32_t Inventory::findId(std::string_view id) const {
    auto it = m_firstById.find(id);
    return it == m_firstById.end() ? kNone : it->second;
}

void Inventory::beginGroup() {
    m_groupStart = m_listings.size();
}

void Inventory::reset() {
    // Rare (a file read again on the exact path): rebuild the index of what stays.
    std::vector<Listing> keepListings(
        std::make_move_iterator(m_listings.begin()),
        std::make_move_iterator(m_listings.begin() + static_cast<std::ptrdiff_t>(m_groupStart)));
    // Saved because the assignment below sets it back to 0. The kept listings have already been
    // moved out, so they survive that assignment.
    std::size_t groupStart = m_groupStart;
    *this = Inventory();
    m_listings.reserve(keepListings.size());
    for (auto& l : keepListings)
        add(std::move(l));
    m_groupStart = groupStart;
}

// Ids compare as text, not as numbers: "10", "2", "10" sort as "10", "10", "2" and give ranks 0,
// 1, 0.
const std::vector<std::uint32_t>& Inventory::idRanks() const {
    std::call_once(m_idOrder->once, [this] {
        std::vector<std::uint32_t> order(m_entries.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return m_entries[a].id < m_entries[b].id; });
        auto& ranks = m_idOrder->ranks;
        ranks.resize(order.size());
        std::uint32_t rank = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            // The rank grows only when the text changes, so ranks have no gaps and equal ids tie.
            if (k > 0 && m_entries[order[k]].id != m_entries[order[k - 1]].id)
                ++rank;
            ranks[order[k]] = rank;
        }
        m_idOrder->ready = true;
    });
    return m_idOrder->ranks;
}

// An estimate: vectors count by capacity and shared arena blocks at full size, however little of
// them is filled.
std::size_t Inventory::indexBytes() const {
    return m_entries.capacity() * sizeof(Entry) + m_arenaBytes + m_listings.capacity() * sizeof(Listing) +
           (m_firstById.size() + m_pool.ids.size()) * 48;
}

} // namespace torvela
