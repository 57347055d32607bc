#include "inventory/ResultTable.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>

namespace torvela::resultTable {
namespace {

Listing::KeyId keyOf(std::size_t column) {
    static const std::array<Listing::KeyId, 10> ids = [] {
        std::array<Listing::KeyId, 10> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = Listing::keyId(ListingRow::kFields[i]);
        return out;
    }();
    return ids[column];
}

// The price of a result row: the number when it reads as one (as the search converts it).
const std::optional<long long>& price(const Inventory& inventory, std::uint32_t i, std::size_t column) {
    const auto& e = inventory.entry(i);
    return column == kSalePriceColumn ? e.salePrice : e.rentPrice;
}

// Each text's place among the distinct texts of the column. The id column's texts are the ids,
// whose places the inventory keeps; other columns repeat a few texts many times.
std::vector<std::uint32_t> textRanks(const Inventory& inventory, const std::vector<std::uint32_t>& rows,
                                     const std::vector<std::string_view>& texts, std::size_t column) {
    std::vector<std::uint32_t> ranks(texts.size());
    if (column == 0) {
        bool ids = true;
        for (std::size_t k = 0; k < rows.size() && ids; ++k)
            ids = texts[k] == inventory.idText(rows[k]);
        if (ids) {
            const auto& idRanks = inventory.idRanks();
            for (std::size_t k = 0; k < rows.size(); ++k)
                ranks[k] = idRanks[rows[k]];
            return ranks;
        }
    }
    std::unordered_map<std::string_view, std::uint32_t> distinct;
    std::vector<std::string_view> values;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        auto [it, added] = distinct.try_emplace(texts[k], static_cast<std::uint32_t>(values.size()));
        if (added)
            values.push_back(texts[k]);
        ranks[k] = it->second;
    }
    std::vector<std::uint32_t> order(values.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return values[a] < values[b]; });
    std::vector<std::uint32_t> placeOf(values.size());
    for (std::uint32_t place = 0; place < order.size(); ++place)
        placeOf[order[place]] = place;
    for (auto& r : ranks)
        r = placeOf[r];
    return ranks;
}

// By (text, id) as ranks, so the sort moves integers rather than reaching into the records; rows
// equal in both keep their order, as a stable sort of the texts would.
std::vector<std::size_t> sortByRanks(const std::vector<std::uint32_t>& textRanks,
                                     const std::vector<std::uint32_t>& rows, const std::vector<std::uint32_t>& idRanks,
                                     bool descending) {
    struct Item {
        std::uint64_t key;
        std::size_t position;
    };
    std::vector<Item> items(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::uint64_t key = (std::uint64_t{textRanks[k]} << 32) | idRanks[rows[k]];
        items[k] = {descending ? ~key : key, k};
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.key != b.key ? a.key < b.key : a.position < b.position; });
    std::vector<std::size_t> out(items.size());
    for (std::size_t k = 0; k < items.size(); ++k)
        out[k] = items[k].position;
    return out;
}

} // namespace

bool displayed(std::size_t column) {
    return column != 2 && column != 7 && column != kUrlColumn;
}

std::string cell(const Inventory& inventory, std::uint32_t i, std::size_t column) {
    if (column == kSalePriceColumn || column == kSalePriceColumn + 1) {
        if (const auto& n = price(inventory, i, column))
            return std::to_string(*n);
    }
    auto v = inventory.listing(i).view(keyOf(column));
    if (!v)
        return "None"; // a record without the key: its row holds null
    if (column == 2 && v->isString())
        return std::string(inventory.entry(i).haystack[1]); // the folded title
    return v->isString() ? std::string(v->string()) : v->display();
}

std::vector<std::uint32_t> sorted(const Inventory& inventory, const std::vector<std::uint32_t>& rows,
                                  std::size_t column, SortRule rule, bool descending) {
    std::vector<std::string_view> keys;
    keys.reserve(rows.size());
    for (auto i : rows)
        keys.push_back(inventory.idText(i));

    auto apply = [&](const std::vector<std::size_t>& order) {
        std::vector<std::uint32_t> out;
        out.reserve(order.size());
        for (auto k : order)
            out.push_back(rows[k]);
        return out;
    };

    // Prices are numbers already: no text is read while every row has its number.
    if (column == kSalePriceColumn || column == kSalePriceColumn + 1) {
        std::vector<long long> numbers;
        numbers.reserve(rows.size());
        for (auto i : rows) {
            const auto& n = price(inventory, i, column);
            if (!n)
                break;
            numbers.push_back(*n);
        }
        if (numbers.size() == rows.size())
            return apply(sortByNumbers(numbers, keys, rule, descending));
    }

    // Otherwise the texts, read in place where the value is a text.
    std::vector<std::string_view> texts;
    std::deque<std::string> made; // texts that are not in the records as they are
    texts.reserve(rows.size());
    const auto key = keyOf(column);
    for (auto i : rows) {
        auto v = column == 2 || column == kSalePriceColumn || column == kSalePriceColumn + 1
                     ? std::optional<Listing::ValueView>()
                     : inventory.listing(i).view(key);
        if (v && v->isString())
            texts.push_back(v->string());
        else
            texts.push_back(made.emplace_back(cell(inventory, i, column)));
    }
    std::vector<long long> numbers;
    numbers.reserve(rows.size());
    for (auto t : texts) {
        auto n = parseWholeText(t);
        if (!n)
            break;
        numbers.push_back(*n);
    }
    if (numbers.size() == rows.size())
        return apply(sortByNumbers(numbers, keys, rule, descending));
    return apply(sortByRanks(textRanks(inventory, rows, texts, column), rows, inventory.idRanks(),
                             rule == SortRule::Heading && descending));
}

} // namespace torvela::resultTable
