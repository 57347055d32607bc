/*
 * Computes the display order of table rows as a list of positions and leaves the cells themselves
 * untouched. A column is first tried as whole numbers and falls back to text when that fails; both
 * ways end in one stable sort that differs only in the value type, the use of the key and the
 * direction.
 */
#include "inventory/TableSort.h"

#include "inventory/Listing.h"
#include "inventory/Text.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace torvela {
namespace {

// The numbers of every cell, or none when one does not read as a whole number.
std::optional<std::vector<long long>> numbers(const std::vector<std::string>& cells) {
    std::vector<long long> out;
    out.reserve(cells.size());
    for (const auto& c : cells) {
        auto n = parseWholeText(c);
        // One unreadable cell sends the whole column to text order, where "10" comes before "9". A
        // column without cells counts as numeric and gives an empty order.
        if (!n)
            return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

std::vector<std::size_t> positions(std::size_t n) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

// The views borrow from `texts`, which must outlive them. The callers below return only positions,
// so no view leaves the call.
std::vector<std::string_view> views(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

// `keys` needs an entry for each value when keyBreaksTies is set; otherwise it is not read.
template <class Value>
std::vector<std::size_t> order(const std::vector<Value>& values, const std::vector<std::string_view>& keys,
                               bool keyBreaksTies, bool descending) {
    auto out = positions(values.size());
    auto less = [&](std::size_t a, std::size_t b) {
        if (values[a] != values[b])
            return values[a] < values[b];
        return keyBreaksTies && keys[a] < keys[b];
    };
    // Descending swaps the arguments instead of reversing the result, so rows equal in value and
    // key keep their original order both ways. Values 5, 7, 5 with keys b, a, a give positions 2,
    // 0, 1 ascending and 1, 0, 2 descending.
    if (descending)
        std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
    else
        std::stable_sort(out.begin(), out.end(), less);
    return out;
}

} // namespace

std::vector<std::size_t> sortByNumbers(const std::vector<long long>& numbers, const std::vector<std::string_view>& keys,
                                       SortRule rule, bool descending) {
    // The refill keeps equal numbers in their order; a heading breaks ties by key.
    if (rule == SortRule::Refill)
        return order(numbers, keys, false, false);
    return order(numbers, keys, true, descending);
}

std::vector<std::size_t> sortByTexts(const std::vector<std::string_view>& texts,
                                     const std::vector<std::string_view>& keys, SortRule rule, bool descending) {
    // Ties go by key under both rules here, unlike the numeric refill, and only a heading can turn
    // the order round.
    return order(texts, keys, true, rule == SortRule::Heading && descending);
}

std::vector<std::size_t> refillOrder(const std::vector<std::string>& cells, const std::vector<std::string>& keys) {
    if (auto nums = numbers(cells))
        return sortByNumbers(*nums, views(keys), SortRule::Refill, false);
    return sortByTexts(views(cells), views(keys), SortRule::Refill, false);
}

std::vector<std::size_t> headingOrder(const std::vector<std::string>& cells, const std::vector<std::string>& keys,
                                      bool descending) {
    if (auto nums = numbers(cells))
        return sortByNumbers(*nums, views(keys), SortRule::Heading, descending);
    return sortByTexts(views(cells), views(keys), SortRule::Heading, descending);
}

std::vector<std::size_t> recordTableHeadingOrder(const std::vector<std::string>& cells,
                                                 const std::vector<std::string>& keys, bool descending) {
    return headingOrder(cells, keys, descending);
}

std::string sortedHeadingCaption(std::string_view caption) {
    return titleCase(caption);
}

} // namespace torvela
