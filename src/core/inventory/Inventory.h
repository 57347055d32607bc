#pragma once

#include "inventory/Listing.h"
#include "inventory/SealedListings.h"
#include "sealed/Buffer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvela {

// The merged inventory of the agent's groups (`data_propiedades`), in group order and file order,
// nothing removed. It does not change while the main window is open, so what every search needs is
// worked out once, as the records arrive: the identity text, the folded texts the keyword looks
// into, the compared fields as small numbers, the prices as numbers, which records share an id_mls
// and which share a whole result row.
class Inventory : public ListingSink {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // Fields the search compares (the record's grupo, subcategoria, categoria, TypeTransaction,
    // departamento, ciudad, id_region, id_ciudad), as ids into the inventory's pool of texts.
    enum Field : std::uint8_t {
        Group,
        Subcategory,
        Category,
        Transaction,
        Department,
        City,
        RegionId,
        CityId,
        kFieldCount
    };

    struct Entry {
        std::string_view id;          // id_mls as text
        std::string_view haystack[4]; // folded Property_Url, Titulo, Description, DescriptionSector
        std::uint32_t field[kFieldCount];
        std::uint16_t textFields = 0; // bit per Field: the value is a JSON text
        bool external = false;        // `status` is "externo" in any letter case
        bool categoryIdNull = true;   // null or absent
        bool regionIdNull = true;
        std::optional<long long> salePrice;
        std::optional<long long> rentPrice;
        std::uint32_t firstSameId;        // first record with the same id text (maybe this one)
        std::uint32_t nextSameId = kNone; // next record with the same id text
        std::uint32_t lastSameId = kNone; // on the first record of an id: the last one so far
        std::uint32_t sameRowAs;          // first record whose result row equals this one's

        bool isText(Field f) const { return textFields & (1u << f); }
    };

    Inventory();
    ~Inventory() override;
    Inventory(Inventory&&) noexcept;
    Inventory& operator=(Inventory&&) noexcept;

    // ListingSink: records arrive one by one; reset() drops those since the last beginGroup().
    void add(Listing&& listing) override;
    void reset() override;
    void beginGroup();

    std::size_t size() const { return m_listings.size(); }
    bool empty() const { return m_listings.empty(); }
    const Listing& listing(std::size_t i) const { return m_listings[i]; }
    const std::vector<Listing>& listings() const { return m_listings; }
    const Entry& entry(std::size_t i) const { return m_entries[i]; }

    // The row of the whole inventory: the record's values unchanged.
    ListingRow row(std::size_t i) const { return ListingRow::fromListing(m_listings[i]); }
    // The row of a search result: the title folded, both prices as numbers (a price that does not
    // read as a whole number stays as it is).
    ListingRow resultRow(std::size_t i) const;
    // id_mls as text (a number written in decimal).
    std::string_view idText(std::size_t i) const { return m_entries[i].id; }
    // The first record whose id text is `id`, or kNone; walk on with entry().nextSameId.
    std::uint32_t findId(std::string_view id) const;

    // The texts behind field ids.
    std::string_view text(std::uint32_t id) const { return id == kNone ? std::string_view() : m_pool.names[id]; }
    // The id of a text in the pool, or kNone when no record has it.
    std::uint32_t textId(std::string_view text) const;
    std::size_t textCount() const { return m_pool.names.size(); }

    // Each record's place in the order of the id texts (equal texts share a place), for sorts
    // that break ties by id without comparing texts. Worked out once, on first use, after the
    // last add(); safe to call from several threads at once.
    const std::vector<std::uint32_t>& idRanks() const;

    // Bytes held for the search besides the records themselves.
    std::size_t indexBytes() const;

private:
    struct IdOrder;
    struct Pool {
        std::unordered_map<std::string_view, std::uint32_t> ids;
        std::vector<std::string_view> names;
    };
    std::string_view keep(std::string_view text); // copies into the arena
    std::uint32_t intern(std::string_view text);
    std::uint32_t internField(int field, std::string_view text);
    void index(std::uint32_t i);
    static ListingRow resultRowOf(const Listing& listing, const Entry& entry);

    std::vector<Listing> m_listings;
    std::vector<Entry> m_entries;
    std::deque<std::unique_ptr<char[]>> m_arena;
    std::size_t m_arenaUsed = 0;
    std::size_t m_arenaBytes = 0;
    Pool m_pool;
    std::unordered_map<std::string_view, std::uint32_t> m_firstById;
    // The last few texts seen per field: neighbouring records often share them.
    struct Recent {
        std::string_view text[4];
        std::uint32_t id[4] = {kNone, kNone, kNone, kNone};
        unsigned next = 0;
    };
    Recent m_recent[kFieldCount];
    std::size_t m_groupStart = 0;
    Buffer m_scratch;
    std::unique_ptr<IdOrder> m_idOrder;
};

} // namespace torvela
