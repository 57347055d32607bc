#include "inventory/ResultTable.h"

#include <deque>

namespace torvela::result_table {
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
    return column == kValorVenta ? e.venta : e.alquiler;
}

} // namespace

bool displayed(std::size_t column) { return column != 2 && column != 7 && column != kUrl; }

std::string cell(const Inventory& inventory, std::uint32_t i, std::size_t column) {
    if (column == kValorVenta || column == kValorVenta + 1) {
        if (const auto& n = price(inventory, i, column))
            return std::to_string(*n);
    }
    auto v = inventory.listing(i).view(keyOf(column));
    if (!v)
        return "None"; // a record without the key: its row holds null
    if (column == 2 && v->isString())
        return std::string(inventory.entry(i).hay[1]); // the folded title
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
    if (column == kValorVenta || column == kValorVenta + 1) {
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
        auto v = column == 2 || column == kValorVenta || column == kValorVenta + 1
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
    return apply(sortByTexts(texts, keys, rule, descending));
}

} // namespace torvela::result_table
